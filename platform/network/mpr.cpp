// MPR.DLL of the machine: the user's connected network drives (machine.ini [NetworkDrives]), the
// logged-on user, and a connection dialog that a headless machine cannot show.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "plat/export_guard.h"
#include "plat/netapi.h"
#include "plat/network.h"
#include "plat/security.h"

using namespace plat::mpr;

namespace {

// Lists the network drives to a caller through an open, fetch and close cycle, and reports the
// current account. Opening takes a snapshot of the drives into a heap-allocated Enumeration, whose
// address is the caller's handle. Each fetch copies records from the position in `next` and moves
// it on, so repeated calls go through the snapshot once. Closing deletes the Enumeration, so a
// handle must not be used after that.
struct Enumeration {
  std::vector<std::pair<std::string, std::string>> drives;
  size_t next = 0;
};

}  // namespace

extern "C" uint32_t WNetOpenEnumA(uint32_t scope, uint32_t type, uint32_t usage, const NetResource* container,
                                  void** handle) {
  (void)usage;
  return plat::guardExport<uint32_t>(plat::err::kGenFailure, plat::err::kNotEnoughMemory, [&] {
    if (!handle)
      return plat::err::kInvalidParameter;
    // Any other scope, type or container still succeeds with an empty list, and the first fetch
    // then reports no more items. The unique_ptr frees the object if reading the drives throws,
    // and `*handle` is written only at the end.
    auto e = std::make_unique<Enumeration>();
    // Connected drives have no containers below them.
    if (scope == kResourceConnected && !container && (type == 0 || type == kResourceTypeDisk))
      e->drives = plat::net::networkDrives();
    *handle = e.release();
    return plat::err::kSuccess;
  });
}

extern "C" uint32_t WNetEnumResourceA(void* handle, uint32_t* count, void* buffer, uint32_t* bufferSize) {
  return plat::guardExport<uint32_t>(plat::err::kGenFailure, [&] {
    auto* e = static_cast<Enumeration*>(handle);
    if (!e || !count || !buffer || !bufferSize)
      return plat::err::kInvalidParameter;
    if (e->next >= e->drives.size())
      return kNoMoreItems;
    const uint32_t wanted = *count;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t placed = 0;
    size_t records = 0;
    // Records grow up from the start while texts grow down from the end. In a 1000-byte buffer, a
    // drive "F:" puts its 3 bytes at 997.
    size_t textAt = *bufferSize;  // texts fill the buffer from its end
    while (e->next < e->drives.size() && placed < wanted) {
      const auto& [local, remote] = e->drives[e->next];
      const char* provider = "Microsoft Windows Network";
      const size_t need = local.size() + remote.size() + std::strlen(provider) + 3;
      // Checked before anything is written, so a record and its three terminated texts go in whole
      // or not at all.
      if ((records + 1) * sizeof(NetResource) + need > textAt)
        break;
      auto put = [&](const std::string& s) {
        textAt -= s.size() + 1;
        std::memcpy(out + textAt, s.c_str(), s.size() + 1);
        return reinterpret_cast<char*>(out + textAt);
      };
      NetResource r{};
      r.scope = kResourceConnected;
      r.type = kResourceTypeDisk;
      r.usage = kResourceUsageConnectable;
      r.localName = put(local);
      r.remoteName = put(remote);
      r.provider = put(provider);
      std::memcpy(out + records * sizeof(NetResource), &r, sizeof r);
      ++records;
      ++placed;
      ++e->next;
    }
    // Nothing placed means that the next drive does not fit, or that the caller asked for zero.
    // `next` has not moved, so a retry with a larger buffer gets the same drive.
    if (!placed)
      return kMoreData;
    *count = placed;
    return plat::err::kSuccess;
  });
}

extern "C" uint32_t WNetCloseEnum(void* handle) {
  std::unique_ptr<Enumeration> gone(static_cast<Enumeration*>(handle));
  return gone ? plat::err::kSuccess : plat::err::kInvalidHandle;
}

extern "C" uint32_t WNetGetUserA(const char* name, char* user, uint32_t* length) {
  (void)name;
  return plat::guardExport<uint32_t>(plat::err::kGenFailure, [&] {
    if (!user || !length)
      return plat::err::kInvalidParameter;
    const std::string account = plat::currentAccount();
    // The length must cover the terminator: for the account "anna", 4 is refused and becomes 5,
    // the size to retry with.
    if (*length <= account.size()) {
      *length = static_cast<uint32_t>(account.size() + 1);
      return kMoreData;
    }
    std::memcpy(user, account.c_str(), account.size() + 1);
    return plat::err::kSuccess;
  });
}

// A headless machine shows no dialog: the user cancels.
extern "C" uint32_t WNetConnectionDialog(plat::HWND owner, uint32_t type) {
  (void)owner;
  (void)type;
  return 1223;
}
