// The spooler's own library "spoolss.dll" as the printer drivers' user interfaces call it: a
// driver that works in the spooler for a client leaves the client's identity for the spooler's
// own (RevertToPrinterSelf, which hands out a token of the client's) and takes it back
// (ImpersonatePrinterClient with that token, which the call consumes).
//
// The machine's accounts belong to processes, not threads (platform/security), so the switch
// changes nothing the spooler checks: it keeps the tokens honest (each taken back once, on the
// thread that reverted) for the drivers that rely on the pair.
#include <cstdint>
#include <string>
#include <thread>

#include "plat/export_guard.h"
#include "plat/handle_table.h"
#include "plat/security.h"
#include "plat/win32.h"

namespace {

struct ClientToken {
  std::string account;
  std::thread::id thread;
};

plat::HandleTable<ClientToken, void*>& tokens() {
  static plat::HandleTable<ClientToken, void*> t(0x5D00);
  return t;
}

}  // namespace

// A token of the calling thread's client, or null with the last error.
extern "C" void* RevertToPrinterSelf() {
  return plat::guardWin32Export(static_cast<void*>(nullptr), [] {
    return tokens().add(ClientToken{plat::currentAccount(), std::this_thread::get_id()});
  });
}

// Takes the client's identity back with a token RevertToPrinterSelf gave this thread; false with
// ERROR_INVALID_HANDLE for any other token (one already used, another thread's, none).
extern "C" int32_t ImpersonatePrinterClient(void* token) {
  return plat::guardWin32Export(int32_t{0}, [&]() -> int32_t {
    const bool own = tokens()
                         .with(token, [](const ClientToken& t) { return t.thread == std::this_thread::get_id(); })
                         .value_or(false);
    if (!own || !tokens().take(token)) {
      plat::setLastError(plat::err::kInvalidHandle);
      return 0;
    }
    plat::setLastError(0);
    return 1;
  });
}
