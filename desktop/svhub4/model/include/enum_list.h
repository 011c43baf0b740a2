// The listing of one folder of the namespace as item id lists: read whole from the database at
// construction, under the machine-wide enumeration lock, and handed out as copies.
#pragma once

#include <cstdint>
#include <vector>

#include "item_ids.h"
#include "plat/com.h"

namespace svhub4 {

// The shell's enumeration flags this listing reads.
inline constexpr uint32_t kEnumFolders = 0x20, kEnumNonFolders = 0x40;

class CEnumIDList {
 public:
  // Builds the listing of folderId, a folder of item kind folderType (17 the root, 25 the
  // outbox). *result is S_OK, or E_OUTOFMEMORY when the listing failed for any reason.
  CEnumIDList(uint32_t folderId, uint32_t flags, uint32_t folderType, plat::com::HRESULT* result);

  // Hands out up to `count` copies into `out` (at least `count` entries): S_OK when all were
  // handed out, S_FALSE when the listing ended first; E_INVALIDARG for a count above 1 without
  // `fetched`.
  plat::com::HRESULT Next(uint32_t count, ItemIdList* out, uint32_t* fetched);
  plat::com::HRESULT Skip(uint32_t count);
  plat::com::HRESULT Reset();
  plat::com::HRESULT Clone() const { return plat::com::E_NOTIMPL; }

  size_t size() const { return m_items.size(); }

 private:
  bool createEnumList();
  bool createRootFolderList();
  bool createMemberList(uint8_t objectClass, uint16_t reserved, int maker);

  uint32_t m_folderId;
  uint32_t m_flags;
  uint32_t m_folderType;
  std::vector<ItemIdList> m_items;
  size_t m_current = 0;
};

// Attempts of 200 ms on the enumeration lock: about 10.4 s before a listing gives up.
inline constexpr uint32_t kEnumLockWaitMs = 200;
inline constexpr int kEnumLockAttempts = 52;

}  // namespace svhub4
