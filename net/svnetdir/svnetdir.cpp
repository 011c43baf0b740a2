// The network directory: handles, the server list of multi-user mode (Windows XP) and the
// single-user answers of the other systems, over the socket library and, on Windows XP, the
// network-management and network-provider libraries, all loaded by name.
#include "svnetdir.h"

#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/export_guard.h"
#include "plat/machine.h"
#include "plat/netapi.h"
#include "plat/network.h"
#include "plat/text.h"
#include "plat/winsock.h"
#include "svbase_trace.h"

namespace {

using namespace plat::winsock;

constexpr uint16_t kTrace = SVBASE_TRACE_SVNETDIR;
constexpr uint16_t kMagic = 0x0911;
// Stored in the machine's byte order, without htons. 9119 is 0x239F, so the record holds the bytes
// 9F 23, which a reader expecting network order takes as 0x9F23, or 40739. Swapping it here would
// change the record format callers receive.
constexpr uint16_t kServicePort = 9119;
constexpr size_t kEnumBuffer = 0x28000;

// One server of the multi-user list. Names are cut to 47 characters when the entry is built, so
// that with the closing zero they fit the 48-byte name field. userName is copied from listUser at
// build time and isn't updated afterwards.
struct ServerEntry {
  std::string name;  // at most 47 characters
  SockAddrIn address{};
  std::string connectionName;
  std::string userName;
  uint16_t loggedIn = 1;
  std::string remoteName;
};

// Everything here is shared by all handles and touched only with lock held. useCount moves
// together with the length of handles: the first NosInitialize loads the libraries and the last
// NosShutdown unloads them. hostName survives unloading and is set again by the next successful
// load.
struct State {
  std::mutex lock;  // the list, its rebuilds and the cursors
  int useCount = 0;
  std::list<std::unique_ptr<NosHandle>> handles;
  plat::HMODULE socketLibrary = nullptr;
  Api sockets;
  plat::HMODULE netapi = nullptr;
  plat::HMODULE mpr = nullptr;
  std::string hostName;
  std::string listUser;
  std::vector<ServerEntry> servers;
};

// The object is created on first use and never destroyed, so an export called late in process exit
// still finds a live mutex.
State& state() {
  static State* s = new State;
  return *s;
}

// Asks for the exact release, so systems newer than Windows XP take the single-user path too.
bool multiUserSystem() {
  const auto v = plat::Machine::current().windowsVersion();
  return v.release == plat::WindowsVersion::Release::XP;
}

}  // namespace

// Callers hold only a pointer to this; the list in State owns it. singleUser and multiUser are
// opposites, fixed when the handle is made. Each cursor is the index of the entry the next "Next"
// call returns, and the two advance independently.
struct NosHandle {
  uint16_t magic = kMagic;
  size_t connectionCursor = 0;
  size_t serverCursor = 0;
  uint16_t singleUser = 1;
  uint16_t multiUser = 0;
};

namespace {

// Compares the pointer with the known handles before reading through it, so a closed, null or
// made-up handle is never dereferenced. The magic is read only from an object the list still owns.
NosHandle* findHandle(State& st, NosHandle* h) {
  for (const auto& p : st.handles)
    if (p.get() == h)
      return p->magic == kMagic ? h : nullptr;
  return nullptr;
}

// Cuts the text to size - 1 bytes and fills the rest with zeros, so the field always ends in a
// zero and carries no old bytes. "PC1" into 4 bytes fits exactly; into 3 bytes it becomes "PC".
// size must be at least 1, otherwise size - 1 wraps round.
void copyText(uint8_t* to, size_t size, const std::string& text) {
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(to, text.data(), n);
  std::memset(to + n, 0, size - n);
}

// The first address of a name with the service port field; zero when it does not resolve.
SockAddrIn addressOf(State& st, const std::string& name) {
  SockAddrIn a{};
  a.family = kAfInet;
  a.port = kServicePort;
  // The HostEnt belongs to the socket library and can be overwritten by the next lookup, so the
  // four address bytes are copied out at once.
  if (HostEnt* h = st.sockets.gethostbyname(name.c_str()); h && h->length == 4 && h->addresses && h->addresses[0])
    std::memcpy(a.address, h->addresses[0], 4);
  return a;
}

std::string loggedOnUser(State& st, bool* ok) {
  auto getUser = plat::procAddress<plat::mpr::WNetGetUserFn>(st.mpr, "WNetGetUserA");
  char user[64] = {};
  // In and out: the call reads the buffer size from it. A name that doesn't fit makes the call
  // fail, which is reported through ok as an unreadable user.
  uint32_t length = sizeof user;
  *ok = getUser && getUser(nullptr, user, &length) == 0;
  return *ok ? std::string(user) : std::string();
}

// True when the logged-on user differs from the one the list was built for (or cannot be read).
bool userChanged(State& st) {
  bool ok = false;
  const std::string user = loggedOnUser(st, &ok);
  if (ok && plat::equalNoCase(user, st.listUser))
    return false;
  st.listUser = user;
  return true;
}

// Empty pieces are dropped, so the leading double backslash leaves nothing behind:
// \\SRV1\TARVEX_WRK\sub gives SRV1, TARVEX_WRK and sub, with the server at index 0 and the share
// at index 1.
std::vector<std::string> splitAtBackslashes(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (c == '\\') {
      if (!part.empty())
        parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty())
    parts.push_back(part);
  return parts;
}

// Walks the connected disk resources below container, where null means the root, and appends an
// entry for each matching share. Duplicates are left for buildServerList to remove. A missing
// entry point or a refused enumeration simply adds nothing.
void addDrives(State& st, const plat::mpr::NetResource* container, int depth, std::vector<uint8_t>& buffer) {
  auto openEnum = plat::procAddress<plat::mpr::WNetOpenEnumFn>(st.mpr, "WNetOpenEnumA");
  auto nextResources = plat::procAddress<plat::mpr::WNetEnumResourceFn>(st.mpr, "WNetEnumResourceA");
  auto closeEnum = plat::procAddress<plat::mpr::WNetCloseEnumFn>(st.mpr, "WNetCloseEnum");
  if (!openEnum || !nextResources || !closeEnum)
    return;
  void* e = nullptr;
  if (openEnum(plat::mpr::kResourceConnected, plat::mpr::kResourceTypeDisk, plat::mpr::kResourceUsageConnectable,
               container, &e) != 0)
    return;
  for (;;) {
    // Both values are overwritten by the call, so they're set afresh each round. 0xFFFFFFFF asks
    // for as many entries as the buffer holds.
    uint32_t count = 0xFFFFFFFF;
    uint32_t size = static_cast<uint32_t>(buffer.size());
    // Any nonzero result ends the walk, whether the entries have run out or the call failed.
    // Servers found so far stay in the list.
    if (nextResources(e, &count, buffer.data(), &size) != 0)
      break;
    for (uint32_t i = 0; i < count; ++i) {
      plat::mpr::NetResource r;
      // The record is copied out of the byte buffer, but its string pointers still lead to the
      // enumeration's own memory, so the names must be taken before that memory is reused.
      std::memcpy(&r, buffer.data() + i * sizeof r, sizeof r);
      // The first call has depth 0 and descends at depths 0 and 1, so the deepest call has depth
      // 2. A container met there isn't opened but goes through the share test below like a plain
      // resource.
      if ((r.usage & plat::mpr::kResourceUsageContainer) && r.provider &&
          plat::equalNoCase(r.provider, "Microsoft Network") && depth < 2) {
        addDrives(st, &r, depth + 1, buffer);
        continue;
      }
      const auto parts = splitAtBackslashes(r.remoteName ? r.remoteName : "");
      // Only the second piece is compared, regardless of case. A drive mapped to a folder inside
      // the share therefore counts as well, while one mapped to another share of the same server
      // doesn't.
      if (parts.size() < 2 || !plat::equalNoCase(parts[1], "TARVEX_WRK"))
        continue;
      ServerEntry s;
      s.name = parts[0].substr(0, 47);
      s.address = addressOf(st, s.name);
      s.connectionName = s.name;
      s.remoteName = std::string(r.remoteName).substr(0, 47);
      s.userName = st.listUser;
      st.servers.push_back(s);
    }
  }
  closeEnum(e);
}

// Builds the list from nothing: local host first, then the drive servers, then duplicates out. The
// caller holds the lock, has loaded the libraries and has already stored the current user in
// listUser, since every entry copies it.
void buildServerList(State& st) {
  st.servers.clear();
  // The cursors index the old list, so a rebuild sends every open handle back to the start, not
  // only the one whose call caused it.
  for (auto& h : st.handles)
    h->connectionCursor = h->serverCursor = 0;
  char host[64] = {};
  if (st.sockets.gethostname(host, sizeof host) == 0) {
    ServerEntry local;
    local.name = std::string(host).substr(0, 47);
    local.address = addressOf(st, local.name);
    local.connectionName = local.name;
    local.userName = st.listUser;
    st.servers.push_back(local);
  }
  std::vector<uint8_t> buffer;
  // Without memory for the enumeration buffer the list still gets built, with the local host
  // alone, and the calling export doesn't fail.
  try {
    buffer.resize(kEnumBuffer);
  } catch (const std::bad_alloc&) {
    buffer.clear();
  }
  if (!buffer.empty())
    addDrives(st, nullptr, 0, buffer);
  // The first entry of a name wins and keeps its spelling; comparison ignores case. Because the
  // local host was added first, a drive connected to this same machine can't displace it from
  // index 0.
  std::vector<ServerEntry> unique;
  for (auto& s : st.servers) {
    bool seen = false;
    for (const auto& u : unique)
      seen = seen || plat::equalNoCase(u.name, s.name);
    if (!seen)
      unique.push_back(std::move(s));
  }
  st.servers = std::move(unique);
  SV_TRACE(kTrace, 2, "server list: %zu servers\n", st.servers.size());
}

// userChanged must stay on the left. It also stores the new user, and with the operands swapped an
// empty list would be rebuilt with the previous user's name in its entries. If the user can't be
// read, it returns true every time, so each call rebuilds.
void refreshIfNeeded(State& st) {
  if (userChanged(st) || st.servers.empty())
    buildServerList(st);
}

// Also clears up after a load that stopped halfway, since each library is released only if its
// handle is set. WSACleanup has to run before its library is freed, and the function table is
// emptied because its pointers would lead into unloaded code.
void unloadAll(State& st) {
  if (st.socketLibrary) {
    if (st.sockets.WSACleanup)
      st.sockets.WSACleanup();
    plat::FreeLibrary(st.socketLibrary);
  }
  if (st.netapi)
    plat::FreeLibrary(st.netapi);
  if (st.mpr)
    plat::FreeLibrary(st.mpr);
  st.socketLibrary = st.netapi = st.mpr = nullptr;
  st.sockets = Api{};
  st.servers.clear();
  st.listUser.clear();
}

// Stops at the first failure with 2 and releases nothing itself, so the caller must follow a
// failure with unloadAll. The single-user branch leaves netapi and mpr null; exports that need
// them return early for single-user handles.
uint16_t loadLibraries(State& st, bool multiUser) {
  st.socketLibrary = plat::LoadLibrary(multiUser ? "WSOCK32.DLL" : "SVSOCKEMU.DLL");
  uint8_t data[400] = {};
  if (!st.socketLibrary || !bindApi(st.socketLibrary, &st.sockets) || st.sockets.WSAStartup(0x0101, data) != 0)
    return 2;
  if (multiUser) {
    char host[64] = {};
    if (st.sockets.gethostname(host, sizeof host) != 0)
      return 2;
    st.hostName = host;
    // All of these are looked up at the start, so one missing name fails NosInitialize with 2. The
    // MPR functions aren't checked here but where they are used, and lacking the enumeration ones
    // only leaves the drive servers out.
    static constexpr const char* kNetapi[] = {"NetApiBufferFree",     "NetUserGetInfo", "NetGetDCName",
                                              "NetUserEnum",          "NetShareAdd",    "NetShareDel",
                                              "NetWkstaUserGetInfo",  "NetServerEnum",  "NetLocalGroupGetMembers",
                                              "NetUserGetLocalGroups"};
    st.netapi = plat::LoadLibrary("NETAPI32.DLL");
    if (!st.netapi)
      return 2;
    for (const char* name : kNetapi)
      if (!plat::GetProcAddress(st.netapi, name))
        return 2;
    st.mpr = plat::LoadLibrary("MPR.DLL");
    if (!st.mpr)
      return 2;
  } else {
    // Cut to 63 characters so that the name and its closing zero fit the 64-byte text fields.
    st.hostName = plat::net::computerName().substr(0, 63);
    if (st.hostName.empty())
      return 2;
  }
  return 0;
}

// Runs an export body on a checked handle under the mutex: 3 before NosInitialize, 1 for a bad
// handle.
template <class F>
uint16_t withHandle(NosHandle* handle, F&& body) {
  // The mutex stays held for the whole body and isn't recursive, so a body must not call another
  // export that takes it. The use count is tested before the handle, which is why any pointer
  // gives 3 while nothing is initialised and a wrong one gives 1 afterwards.
  return plat::guardExport<uint16_t>(2, 5, [&] {
    State& st = state();
    std::lock_guard lock(st.lock);
    if (st.useCount == 0)
      return uint16_t{3};
    NosHandle* h = findHandle(st, handle);
    if (!h)
      return uint16_t{1};
    return static_cast<uint16_t>(body(st, *h));
  });
}

// On code pages with double-byte characters the texts are not converted (they stay empty), and
// the administrator and domain tests find nothing.
bool doubleByteCodePage() {
  const uint32_t cp = plat::GetACP();
  // The counter is an int because a uint8_t would wrap from 0xFF to 0 and the loop would never
  // end. Code page 1252 has no lead bytes and gives false; 932 has them from 0x81 on and gives
  // true.
  for (int b = 0x80; b <= 0xFF; ++b)
    if (plat::IsDBCSLeadByteEx(cp, static_cast<uint8_t>(b)))
      return true;
  return false;
}

std::string fromWide(const char16_t* s) {
  if (!s || !*s)
    return {};
  char out[64] = {};
  // Only 63 of the 64 zeroed bytes are offered, so the text stays terminated even if the
  // conversion fills all it was given.
  plat::WideCharToMultiByte(plat::GetACP(), 0, s, -1, out, sizeof out - 1, nullptr, nullptr);
  return out;
}

std::u16string toWide(const std::string& s) {
  if (s.empty())
    return {};
  // One UTF-16 unit per input byte is enough room, as no character needs more units than bytes.
  // The string is then shrunk to the count actually written, or to nothing if the conversion
  // failed.
  std::u16string out(s.size(), u'\0');
  const int n = plat::MultiByteToWideChar(plat::GetACP(), 0, s.data(), static_cast<int>(s.size()), out.data(),
                                          static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

struct Workstation {
  std::string user, domain, server;
  bool ok = false;
};

// When anything fails, the result has empty texts and ok false, so callers can copy the texts out
// without a test but must check ok before using them in a lookup.
Workstation workstation(State& st) {
  Workstation w;
  auto get = plat::procAddress<plat::netapi::NetWkstaUserGetInfoFn>(st.netapi, "NetWkstaUserGetInfo");
  auto free = plat::procAddress<plat::netapi::NetApiBufferFreeFn>(st.netapi, "NetApiBufferFree");
  uint8_t* buffer = nullptr;
  if (doubleByteCodePage() || !get || !free || get(nullptr, 1, &buffer) != 0 || !buffer)
    return w;
  plat::netapi::WkstaUserInfo1 info;
  std::memcpy(&info, buffer, sizeof info);
  // The texts in info point into the buffer the API allocated, so they're converted before it is
  // freed.
  w = {fromWide(info.userName), fromWide(info.logonDomain), fromWide(info.logonServer), true};
  free(buffer);
  return w;
}

bool hasAdminPrivilege(State& st, const std::string& server, const std::string& user) {
  auto get = plat::procAddress<plat::netapi::NetUserGetInfoFn>(st.netapi, "NetUserGetInfo");
  auto free = plat::procAddress<plat::netapi::NetApiBufferFreeFn>(st.netapi, "NetApiBufferFree");
  uint8_t* buffer = nullptr;
  const std::u16string wServer = toWide(server), wUser = toWide(user);
  // An empty server is passed as null, which asks the local machine.
  if (!get || !free || get(server.empty() ? nullptr : wServer.c_str(), wUser.c_str(), 1, &buffer) != 0 || !buffer)
    return false;
  plat::netapi::UserInfo1 info;
  std::memcpy(&info, buffer, sizeof info);
  free(buffer);
  return info.privilege == plat::netapi::kUserPrivAdmin;
}

// A null target means the caller doesn't want that text. Any other target must have 64 bytes,
// because all 64 are written even for an empty text.
void putText(char* out, const std::string& text) {
  if (out)
    copyText(reinterpret_cast<uint8_t*>(out), 64, text);
}

}  // namespace

extern "C" {

uint16_t NosInitialize(NosHandle** handle) {
  return plat::guardExport<uint16_t>(2, 5, [&] {
    if (!handle)
      return uint16_t{1};
    State& st = state();
    std::lock_guard lock(st.lock);
    const bool multiUser = multiUserSystem();
    if (st.useCount == 0) {
      // A failed load is undone completely and the use count stays 0, so a later NosInitialize
      // tries again from the beginning. The caller's handle variable isn't written.
      if (uint16_t rc = loadLibraries(st, multiUser)) {
        SV_TRACE(kTrace, 1, "NosInitialize: the libraries could not be loaded\n");
        unloadAll(st);
        return rc;
      }
    }
    auto h = std::make_unique<NosHandle>();
    h->singleUser = multiUser ? 0 : 1;
    h->multiUser = multiUser ? 1 : 0;
    *handle = h.get();
    // Ownership goes to the list here; the caller's raw pointer was taken just before, because h
    // is empty after the move.
    st.handles.push_back(std::move(h));
    ++st.useCount;
    if (multiUser)
      refreshIfNeeded(st);
    return uint16_t{0};
  });
}

uint16_t NosShutdown(NosHandle* handle) {
  return withHandle(handle, [&](State& st, NosHandle& h) {
    // This destroys the handle, so h must not be read from here on; only its address is used for
    // the comparison.
    st.handles.remove_if([&](const auto& p) { return p.get() == &h; });
    if (--st.useCount == 0)
      unloadAll(st);
    return 0;
  });
}

uint16_t NosGetServers(NosHandle* handle, void* records, uint16_t capacity, uint16_t* count) {
  return withHandle(handle, [&](State& st, NosHandle& h) -> uint16_t {
    if (!records || !count)
      return 1;
    auto* out = static_cast<uint8_t*>(records);
    auto put = [&](size_t i, const std::string& name, const SockAddrIn& a) {
      uint8_t* r = out + i * NOS_SERVER_RECORD_SIZE;
      std::memset(r, 0, NOS_SERVER_RECORD_SIZE);
      copyText(r, NOS_SERVER_NAME_SIZE, name);
      // 16 is the size of the socket address that follows at offset 50: family 2, port 2, address
      // 4 and zero 8 bytes, ending at 66.
      plat::storeLe16(r + 48, 16);
      plat::storeLe16(r + 50, kAfInet);
      plat::storeLe16(r + 52, a.port);
      std::memcpy(r + 54, a.address, 4);
    };
    if (h.singleUser) {
      if (capacity == 0)
        return 1;
      // Here an unresolved name is an error, 8. In multi-user mode a server that doesn't resolve
      // stays in the list with a zero address.
      HostEnt* e = st.sockets.gethostbyname(st.hostName.c_str());
      if (st.hostName.empty() || !e || e->length != 4 || !e->addresses || !e->addresses[0])
        return 8;
      SockAddrIn a{};
      a.port = kServicePort;
      std::memcpy(a.address, e->addresses[0], 4);
      put(0, st.hostName, a);
      *count = 1;
      return 0;
    }
    refreshIfNeeded(st);
    // A short buffer isn't an error: with 3 servers and a capacity of 2, two records are written
    // and count is 2. Count reports what was copied, not how many exist, and a capacity of 0 gives
    // 18.
    const size_t n = std::min<size_t>(capacity, st.servers.size());
    if (n == 0)
      return 18;
    for (size_t i = 0; i < n; ++i)
      put(i, st.servers[i].name, st.servers[i].address);
    *count = static_cast<uint16_t>(n);
    return 0;
  });
}

uint16_t NosGetFirstServer(NosHandle* handle, char* name) {
  return withHandle(handle, [&](State& st, NosHandle& h) -> uint16_t {
    if (!name)
      return 1;
    if (h.singleUser) {
      copyText(reinterpret_cast<uint8_t*>(name), NOS_SERVER_NAME_SIZE, st.hostName);
      return 0;
    }
    refreshIfNeeded(st);
    if (st.servers.empty())
      return 18;
    copyText(reinterpret_cast<uint8_t*>(name), NOS_SERVER_NAME_SIZE, st.servers[0].name);
    // Set after the refresh, because a rebuild puts the cursors back to 0.
    h.serverCursor = 1;
    return 0;
  });
}

uint16_t NosGetNextServer(NosHandle* handle, char* name) {
  return withHandle(handle, [&](State& st, NosHandle& h) -> uint16_t {
    if (!name)
      return 1;
    // Doesn't refresh, so a walk isn't restarted by its own Next calls. A rebuild through another
    // handle does reset the cursor, and the next call then returns entry 0 again.
    if (h.singleUser || h.serverCursor >= st.servers.size())
      return 18;
    copyText(reinterpret_cast<uint8_t*>(name), NOS_SERVER_NAME_SIZE, st.servers[h.serverCursor++].name);
    return 0;
  });
}

uint16_t NosGetFirstConnection(NosHandle* handle, NosConnectionRecord* record) {
  return withHandle(handle, [&](State& st, NosHandle& h) -> uint16_t {
    if (!record)
      return 1;
    auto put = [&](const std::string& server, const std::string& user, uint16_t flag) {
      copyText(record->bytes, 64, server);
      copyText(record->bytes + 64, 64, user);
      plat::storeLe16(record->bytes + 128, flag);
    };
    if (h.singleUser) {
      put(st.hostName, "Sorvana", 1);
      return 0;
    }
    refreshIfNeeded(st);
    if (st.servers.empty())
      return 12;
    put(st.servers[0].connectionName, st.servers[0].userName, st.servers[0].loggedIn);
    h.connectionCursor = 1;
    return 0;
  });
}

uint16_t NosGetNextConnection(NosHandle* handle, NosConnectionRecord* record) {
  return withHandle(handle, [&](State& st, NosHandle& h) -> uint16_t {
    if (!record)
      return 1;
    if (h.singleUser || h.connectionCursor >= st.servers.size())
      return 12;
    const ServerEntry& s = st.servers[h.connectionCursor++];
    copyText(record->bytes, 64, s.connectionName);
    copyText(record->bytes + 64, 64, s.userName);
    plat::storeLe16(record->bytes + 128, s.loggedIn);
    return 0;
  });
}

uint16_t NosGetLocalHostName(NosHandle* handle, char* text, uint16_t size) {
  return withHandle(handle, [&](State& st, NosHandle& h) -> uint16_t {
    if (!text || size == 0)
      return 1;
    std::string name = st.hostName;
    // Multi-user mode asks the socket library each time instead of using the name kept at the
    // start.
    if (h.multiUser) {
      char host[64] = {};
      if (st.sockets.gethostname(host, sizeof host) != 0)
        return 14;
      name = host;
    }
    copyText(reinterpret_cast<uint8_t*>(text), size, name);
    return 0;
  });
}

uint16_t NosRefreshServerList(void) {
  return plat::guardExport<uint16_t>(0, [] {
    if (!multiUserSystem())
      return uint16_t{0};
    State& st = state();
    std::lock_guard lock(st.lock);
    // Without an open handle the libraries are loaded for the rebuild alone.
    const bool loaded = st.useCount > 0;
    if (!loaded && loadLibraries(st, true) != 0) {
      unloadAll(st);
      return uint16_t{0};
    }
    (void)userChanged(st);  // remembers the user the list is built for
    // Rebuilds even if the user is the same, which is how newly connected drives get into an
    // existing list. If no handle is open, the list is dropped again with the libraries below.
    buildServerList(st);
    if (!loaded)
      unloadAll(st);
    return uint16_t{0};
  });
}

uint16_t NosGetServerVersion(NosHandle* handle, const char* server, uint16_t* version) {
  (void)server;
  return withHandle(handle, [&](State&, NosHandle& h) -> uint16_t {
    if (!version)
      return 1;
    *version = h.singleUser ? 1 : 0;
    return 0;
  });
}

// Neither of these looks at its handle, so both return 0 even before NosInitialize.
uint16_t NosLogin(NosHandle*, const char*, const char*, const char*) { return 0; }
uint16_t NosLogOut(NosHandle*, const char*) { return 0; }

// Uses its own reference to MPR.DLL and doesn't take the mutex, so other exports keep working
// while the dialog is open. A drive connected there isn't added to an existing list until the next
// rebuild.
uint16_t NosMapShare(uint32_t unused, uint32_t ownerWindow) {
  (void)unused;
  return plat::guardExport<uint16_t>(0, [&] {
    plat::HMODULE mpr = plat::LoadLibrary("MPR.DLL");
    if (!mpr)
      return uint16_t{0};
    if (auto dialog = plat::procAddress<plat::mpr::WNetConnectionDialogFn>(mpr, "WNetConnectionDialog"))
      (void)dialog(ownerWindow, plat::mpr::kResourceTypeDisk);  // the user's choice is the system's
    plat::FreeLibrary(mpr);
    return uint16_t{0};
  });
}

uint16_t NosShareDirectory(NosHandle* handle, const char* folder, const char* shareName, const char* remark) {
  return withHandle(handle, [&](State& st, NosHandle& h) -> uint16_t {
    if (h.singleUser || !folder || !shareName)
      return 1;
    auto add = plat::procAddress<plat::netapi::NetShareAddFn>(st.netapi, "NetShareAdd");
    std::u16string wName = toWide(shareName), wPath = toWide(folder), wRemark = toWide(remark ? remark : "");
    std::u16string wHost = toWide(st.hostName);
    // The structure holds bare pointers into wName, wRemark and wPath, and the byte copy below
    // repeats only those pointers. The strings must therefore live until the call returns.
    plat::netapi::ShareInfo2 info{wName.data(), 0, wRemark.data(), 1, 0xFFFFFFFF, 0, wPath.data(), nullptr};
    uint8_t bytes[sizeof info];
    std::memcpy(bytes, &info, sizeof info);
    uint32_t parmError = 0;
    if (uint32_t rc = add ? add(wHost.c_str(), 2, bytes, &parmError) : 2)
      SV_TRACE(kTrace, 1, "NosShareDirectory: refused with %u\n", rc);
    return 0;
  });
}

uint16_t NosUnShareDirectory(NosHandle* handle, const char* shareName) {
  return withHandle(handle, [&](State& st, NosHandle& h) -> uint16_t {
    if (h.singleUser || !shareName)
      return 1;
    auto del = plat::procAddress<plat::netapi::NetShareDelFn>(st.netapi, "NetShareDel");
    const std::u16string wName = toWide(shareName);
    // A refusal, or a missing entry point counted as 2, goes to the trace only; the caller still
    // gets 0.
    if (uint32_t rc = del ? del(nullptr, wName.c_str(), 0) : 2)
      SV_TRACE(kTrace, 1, "NosUnShareDirectory: refused with %u\n", rc);
    return 0;
  });
}

uint16_t NosIsUserLocalAdmin(NosHandle* handle, char* logonServer, char* userName, uint32_t* isAdmin) {
  return withHandle(handle, [&](State& st, NosHandle& h) -> uint16_t {
    if (!isAdmin)
      return 1;
    *isAdmin = 0;
    if (h.singleUser)
      return 16;
    // The logon server comes without leading backslashes, so they're added for the lookup. The
    // lookup is skipped when ok is false, as the server name would then be backslashes alone.
    const Workstation w = workstation(st);
    putText(userName, w.user);
    putText(logonServer, w.server);
    *isAdmin = w.ok && hasAdminPrivilege(st, "\\\\" + w.server, w.user) ? 1 : 0;
    return 0;
  });
}

uint16_t NosGetDomainInfo(NosHandle* handle, char* logonDomain, char* logonServer, char* user, char* hostName,
                          uint32_t* isDomainController, uint32_t* isAdmin) {
  return withHandle(handle, [&](State& st, NosHandle& h) -> uint16_t {
    // The outputs are cleared before the mode test, so a caller that gets 7 finds empty texts and
    // zeros. With 1 or 3 this body never runs and they stay as they were.
    for (char* t : {logonDomain, logonServer, user, hostName})
      putText(t, "");
    if (isDomainController)
      *isDomainController = 0;
    if (isAdmin)
      *isAdmin = 0;
    if (h.singleUser)
      return 7;
    const Workstation w = workstation(st);
    putText(user, w.user);
    putText(logonDomain, w.domain);
    putText(logonServer, w.server);
    putText(hostName, st.hostName);
    // The machine belongs to no domain, so no domain controller is ever the local host.
    if (isAdmin)
      *isAdmin = w.ok && (hasAdminPrivilege(st, "\\\\" + w.server, w.user) ||
                          hasAdminPrivilege(st, "", w.domain + "\\" + w.user))
                     ? 1
                     : 0;
    return 0;
  });
}

}  // extern "C"
