// NETAPI32.DLL of the machine: the logged-on user's workstation facts, user privileges from the
// machine's accounts, and shares kept for the process. The machine has no domain: no domain
// controller, no servers to enumerate.
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "plat/ascii.h"
#include "plat/export_guard.h"
#include "plat/netapi.h"
#include "plat/network.h"
#include "plat/security.h"
#include "plat/text.h"

using namespace plat::netapi;

namespace {

// Answers workstation, user and share queries from the machine's own settings and accounts,
// converting between the narrow strings used inside and the UTF-16 of the interface. The two info
// calls each allocate one Block, fill its record with pointers into its own text area, and hand it
// to the caller, who releases it with NetApiBufferFree. Shares live in a map in memory, guarded by
// a mutex, and are gone when the process ends. The domain and enumeration calls give fixed answers
// and clear the outputs they are given.
std::u16string wide(const std::string& s) {
  if (s.empty())
    return {};
  // One unit per input byte is reserved, then the string is cut to the count really converted. A
  // two-byte character that becomes one unit leaves a spare one to cut, and a failed conversion
  // gives an empty string.
  std::u16string out(s.size(), u'\0');
  const int n = plat::MultiByteToWideChar(plat::GetACP(), 0, s.data(), static_cast<int>(s.size()), out.data(),
                                          static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}
// Null and empty both give an empty string. The last byte of the zeroed buffer is never offered to
// the conversion, so the result stays terminated.
std::string narrow(const char16_t* s) {
  if (!s || !*s)
    return {};
  char out[512] = {};
  plat::WideCharToMultiByte(plat::GetACP(), 0, s, -1, out, sizeof out - 1, nullptr, nullptr);
  return out;
}

// One allocation holding the record and its texts; freed with NetApiBufferFree.
template <class Record>
struct Block {
  Record record;
  char16_t texts[512];
};

template <class Record>
uint8_t* allocate(Block<Record>*& out) {
  // The braces zero the whole block, so record fields that a caller does not fill read as null or
  // 0.
  out = new Block<Record>{};
  return reinterpret_cast<uint8_t*>(out);
}

// Copies the text with its terminator, moves `at` past it and returns where it starts. It does not
// check for room: callers must keep their total within the 512 units of `texts`.
char16_t* copyInto(char16_t*& at, const std::u16string& s) {
  char16_t* start = at;
  std::memcpy(at, s.c_str(), (s.size() + 1) * sizeof(char16_t));
  at += s.size() + 1;
  return start;
}

std::mutex g_sharesLock;
// Callers hold g_sharesLock for as long as they use the returned map.
std::map<std::string, std::string, plat::LessNoCase>& shares() {
  static std::map<std::string, std::string, plat::LessNoCase> s;
  return s;
}

}  // namespace

extern "C" uint32_t NetApiBufferFree(void* buffer) {
  // Every buffer handed out is a Block of at most this size; delete through the same type.
  delete static_cast<Block<UserInfo1>*>(buffer);
  return kNerrSuccess;
}

extern "C" uint32_t NetWkstaUserGetInfo(const char16_t* reserved, uint32_t level, uint8_t** out) {
  (void)reserved;
  return plat::guardExport<uint32_t>(plat::err::kGenFailure, plat::err::kNotEnoughMemory, [&] {
    if (!out || level != 1)
      return plat::err::kInvalidParameter;
    const std::string host = plat::net::computerName();
    Block<UserInfo1>* b;
    *out = allocate(b);
    // The block is always allocated as Block<UserInfo1>, the type NetApiBufferFree deletes, so
    // this record is laid over that one and must fit in it.
    auto* info = reinterpret_cast<WkstaUserInfo1*>(&b->record);
    char16_t* at = b->texts;
    // Cutting each name to 100 bytes bounds the texts: 101 + 101 + 1 + 101 = 304 units at most,
    // out of 512.
    info->userName = copyInto(at, wide(plat::currentAccount().substr(0, 100)));
    info->logonDomain = copyInto(at, wide(host.substr(0, 100)));
    info->otherDomains = copyInto(at, u"");
    info->logonServer = copyInto(at, wide(host.substr(0, 100)));
    return kNerrSuccess;
  });
}

extern "C" uint32_t NetUserGetInfo(const char16_t* server, const char16_t* user, uint32_t level, uint8_t** out) {
  (void)server;
  return plat::guardExport<uint32_t>(plat::err::kGenFailure, plat::err::kNotEnoughMemory, [&] {
    if (!out || !user || level != 1)
      return plat::err::kInvalidParameter;
    std::string name = narrow(user);
    // Drops a domain or host prefix: "HOST\anna" becomes "anna".
    if (auto slash = name.rfind('\\'); slash != std::string::npos)
      name = name.substr(slash + 1);
    // The current account is accepted whatever its kind. Any other name is refused when
    // accountKind gives plain User, and goes on for the other kinds.
    if (!plat::equalNoCase(name, plat::currentAccount()) && plat::accountKind(name) == plat::AccountKind::User)
      return kNerrUserNotFound;
    Block<UserInfo1>* b;
    *out = allocate(b);
    char16_t* at = b->texts;
    b->record.name = copyInto(at, wide(name.substr(0, 100)));
    b->record.privilege = plat::isAdministrator(name) ? kUserPrivAdmin : kUserPrivUser;
    return kNerrSuccess;
  });
}

// The output is cleared even though the call fails, so a caller that frees it regardless passes
// null, which the delete in NetApiBufferFree accepts.
extern "C" uint32_t NetGetDCName(const char16_t*, const char16_t*, uint8_t** out) {
  if (out)
    *out = nullptr;
  return kNerrDcNotFound;
}

// Succeeds with zero entries and no buffer, so a caller's loop over the result simply does not
// run. Each output pointer may be null.
extern "C" uint32_t NetUserEnum(const char16_t*, uint32_t, uint32_t, uint8_t** out, uint32_t, uint32_t* read,
                                uint32_t* total, uint32_t*) {
  if (out)
    *out = nullptr;
  if (read)
    *read = 0;
  if (total)
    *total = 0;
  return kNerrSuccess;
}

extern "C" uint32_t NetServerEnum(const char16_t*, uint32_t, uint8_t** out, uint32_t, uint32_t* read, uint32_t* total,
                                  uint32_t, const char16_t*, uint32_t*) {
  if (out)
    *out = nullptr;
  if (read)
    *read = 0;
  if (total)
    *total = 0;
  return kNerrSuccess;
}

// Unlike the enumerations that succeed empty, this reports the group as not found, whichever name
// is asked for.
extern "C" uint32_t NetLocalGroupGetMembers(const char16_t*, const char16_t*, uint32_t, uint8_t** out, uint32_t,
                                            uint32_t* read, uint32_t* total, uintptr_t*) {
  if (out)
    *out = nullptr;
  if (read)
    *read = 0;
  if (total)
    *total = 0;
  return kNerrGroupNotFound;
}

extern "C" uint32_t NetUserGetLocalGroups(const char16_t*, const char16_t*, uint32_t, uint32_t, uint8_t** out, uint32_t,
                                          uint32_t* read, uint32_t* total) {
  if (out)
    *out = nullptr;
  if (read)
    *read = 0;
  if (total)
    *total = 0;
  return kNerrSuccess;
}

extern "C" uint32_t NetShareAdd(const char16_t* server, uint32_t level, const uint8_t* info, uint32_t* parmError) {
  (void)server;
  (void)parmError;
  return plat::guardExport<uint32_t>(plat::err::kGenFailure, plat::err::kNotEnoughMemory, [&] {
    if (!info || level != 2)
      return plat::err::kInvalidParameter;
    ShareInfo2 share;
    // `info` is a plain byte pointer, so the record is copied out instead of being read in place,
    // which would need it to be aligned.
    std::memcpy(&share, info, sizeof share);
    std::lock_guard lock(g_sharesLock);
    // emplace leaves an existing entry alone, so adding a name twice keeps the first path and
    // reports a duplicate.
    if (!shares().emplace(narrow(share.netName), narrow(share.path)).second)
      return kNerrDuplicateShare;
    return kNerrSuccess;
  });
}

extern "C" uint32_t NetShareDel(const char16_t* server, const char16_t* name, uint32_t reserved) {
  (void)server;
  (void)reserved;
  return plat::guardExport<uint32_t>(plat::err::kGenFailure, [&] {
    std::lock_guard lock(g_sharesLock);
    // erase returns the number of entries removed, 0 or 1, which decides between success and name
    // not found.
    return shares().erase(narrow(name)) ? kNerrSuccess : kNerrNetNameNotFound;
  });
}
