// WTSAPI32.DLL of the machine: the terminal-services exports that the suite loads by name, each
// a guarded call into the session table (platform/process) and the message boxes (sv_plat_ui).
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "plat/export_guard.h"
#include "plat/process.h"
#include "plat/ui.h"
#include "plat/win32.h"
#include "plat/wtsapi.h"

using plat::wtsapi::SessionInfoA;

namespace {

// The one server the machine has; its handle is this object's address.
char g_localServer;

// Accepts the current-server constant as well as the handle WTSOpenServerA gives out; any other
// value is refused by the callers.
bool isServer(void* server) { return server == plat::wtsapi::kCurrentServer || server == &g_localServer; }

}  // namespace

extern "C" void* WTSOpenServerA(const char* serverName) {
  return plat::guardWin32Export<void*>(nullptr, [&]() -> void* {
    // Only a null or empty name opens the local server. Any other name fails with a bad network
    // path.
    if (serverName && *serverName) {
      plat::setLastError(plat::err::kBadNetPath);
      return nullptr;
    }
    return &g_localServer;
  });
}

// Nothing to release: the handle is the address of a static object, so it stays usable after
// closing.
extern "C" void WTSCloseServer(void*) {}

extern "C" plat::BOOL WTSEnumerateSessionsA(void* server, uint32_t reserved, uint32_t version, SessionInfoA** sessions,
                                            uint32_t* count) {
  return plat::guardWin32Export<plat::BOOL>(0, [&]() -> plat::BOOL {
    if (!isServer(server) || reserved != 0 || version != 1 || !sessions || !count) {
      plat::setLastError(plat::err::kInvalidParameter);
      return 0;
    }
    std::vector<plat::SessionInfo> table;
    if (!plat::WTSEnumerateSessions(&table))
      return 0;
    // Each name counts with its end mark, so "Console" and "Tcp" need 8 + 4 = 12 bytes.
    size_t textBytes = 0;
    for (const auto& s : table)
      textBytes += s.winStationName.size() + 1;
    // Records first, then the names they point at: one block, freed by WTSFreeMemory.
    const size_t recordBytes = table.size() * sizeof(SessionInfoA);
    // The records stand at the front, where the block's alignment suits them; the characters
    // behind need none. The extra byte keeps the request above zero when there are no sessions.
    auto* block = static_cast<uint8_t*>(::operator new(recordBytes + textBytes + 1));
    auto* records = reinterpret_cast<SessionInfoA*>(block);
    char* text = reinterpret_cast<char*>(block + recordBytes);
    for (size_t i = 0; i < table.size(); ++i) {
      std::memcpy(text, table[i].winStationName.c_str(), table[i].winStationName.size() + 1);
      // The record points at the name just copied into the same block, so names and records live
      // and die together.
      new (&records[i]) SessionInfoA{table[i].sessionId, text, static_cast<uint32_t>(table[i].state)};
      text += table[i].winStationName.size() + 1;
    }
    *sessions = records;
    *count = static_cast<uint32_t>(table.size());
    return 1;
  });
}

// Must stay the counterpart of the ::operator new in WTSEnumerateSessionsA; a null pointer is
// accepted and does nothing.
extern "C" void WTSFreeMemory(void* memory) { ::operator delete(memory); }

extern "C" plat::BOOL WTSSendMessageA(void* server, uint32_t sessionId, const char* title, uint32_t titleLength,
                                      const char* message, uint32_t messageLength, uint32_t style,
                                      uint32_t timeoutSeconds, uint32_t* response, plat::BOOL wait) {
  return plat::guardWin32Export<plat::BOOL>(0, [&]() -> plat::BOOL {
    // A null text is allowed only with length 0. The response pointer is required even when the
    // caller does not wait.
    if (!isServer(server) || !response || (!title && titleLength) || (!message && messageLength)) {
      plat::setLastError(plat::err::kInvalidParameter);
      return 0;
    }
    // The length is an upper limit: "Hello" with a length of 10 stops at its end mark after 5, and
    // with 3 gives "Hel".
    const std::string t = title ? std::string(title, strnlen(title, titleLength)) : std::string();
    const std::string m = message ? std::string(message, strnlen(message, messageLength)) : std::string();
    int answer = 0;
    if (!plat::WTSSendMessage(sessionId, t.c_str(), m.c_str(), style, timeoutSeconds, &answer, wait != 0))
      return 0;
    *response = static_cast<uint32_t>(answer);
    return 1;
  });
}
