// Folder listings: the root's system folders, a folder's child folders, its documents and the
// outbox's fax jobs, each read under the machine-wide enumeration lock.
#include "enum_list.h"

namespace svhub4 {
namespace {

using namespace plat::com;

// The enumeration lock, given back when the listing's database calls are done.
class EnumLock {
 public:
  EnumLock() : m_mutex(GetMutexTries(kDbEnumMutex, kEnumLockWaitMs, kEnumLockAttempts)) {}
  ~EnumLock() { EndMutex(m_mutex); }
  EnumLock(const EnumLock&) = delete;
  EnumLock& operator=(const EnumLock&) = delete;
  bool held() const { return static_cast<bool>(m_mutex); }

 private:
  plat::Handle m_mutex;
};

enum Maker { kFolderMaker, kDocumentMaker, kJobMaker };

// The database stays open for the length of one listing.
class OpenDatabase {
 public:
  OpenDatabase() : m_open(InitSVDB()) {}
  ~OpenDatabase() {
    if (m_open)
      ShutdownDB();
  }
  OpenDatabase(const OpenDatabase&) = delete;
  OpenDatabase& operator=(const OpenDatabase&) = delete;
  bool open() const { return m_open; }

 private:
  bool m_open;
};

}  // namespace

CEnumIDList::CEnumIDList(uint32_t folderId, uint32_t flags, uint32_t folderType, HRESULT* result)
    : m_folderId(folderId), m_flags(flags), m_folderType(folderType) {
  const bool made = createEnumList();
  if (!made)
    m_items.clear();
  if (result)
    *result = made ? S_OK : E_OUTOFMEMORY;
}

bool CEnumIDList::createEnumList() {
  OpenDatabase db;
  if (!db.open())
    return false;
  if (m_folderType == 17 || (m_folderId != 0 && m_folderId == GetRootFolderId())) {
    if (!InitializeMySorvanaFolder(true, 0))
      return false;
    return createRootFolderList();
  }
  if ((m_flags & kEnumFolders) != 0 && !createMemberList(1, 1, kFolderMaker))
    return false;
  if ((m_flags & kEnumNonFolders) != 0) {
    if (m_folderType == 25)
      return createMemberList(17, 0, kJobMaker);
    return createMemberList(8, 1, kDocumentMaker);
  }
  return true;
}

bool CEnumIDList::createRootFolderList() {
  (void)ReadDeviceList(false);  // no devices: the fax and scan rows carry no id and are skipped
  for (uint32_t kind : {25u, 26u, 27u, 18u, 65u}) {
    const uint32_t id = GetSystemFolderId(kind);
    if (id == 0)
      continue;
    MadeItem item;
    {
      // The root's rows are made even when another process keeps the lock past its waits.
      EnumLock lock;
      item = CPidlManager::MakeFolderItem(id, nullptr, 0);
    }
    if (item.status < 0)
      return false;
    if (item.status > 0)
      m_items.push_back(std::move(item.list));
  }
  return true;
}

bool CEnumIDList::createMemberList(uint8_t objectClass, uint16_t reserved, int maker) {
  if (maker == kFolderMaker)
    (void)ReadDeviceList(false);  // the folder maker asks which fax and scan folders are shown
  EnumLock lock;
  if (!lock.held())
    return false;
  const SvDbApi& db = dbApi();
  uint32_t handle = 0;
  uint16_t count = 0;
  if (!db.SVDBEstablishEnum || db.SVDBEstablishEnum(objectClass, m_folderId, reserved, &handle, &count) != 0)
    return false;
  bool ok = true;
  m_items.reserve(m_items.size() + count);
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t member = 0;
    if (!db.SVDBGetEnumMember || db.SVDBGetEnumMember(handle, i, &member) != 0 || member == 0) {
      ok = false;
      continue;
    }
    MadeItem item = maker == kFolderMaker     ? CPidlManager::MakeFolderItem(member, nullptr, 0)
                    : maker == kDocumentMaker ? CPidlManager::MakeDocumentItem(member, m_folderType, nullptr)
                                              : CPidlManager::MakeJobItem(member);
    if (item.status < 0) {
      ok = false;
      break;
    }
    if (item.status > 0)
      m_items.push_back(std::move(item.list));
  }
  if (db.SVDBReleaseEnum)
    (void)db.SVDBReleaseEnum(handle);  // the server drops a list of a client that is gone
  return ok;
}

HRESULT CEnumIDList::Next(uint32_t count, ItemIdList* out, uint32_t* fetched) {
  if (count > 1 && !fetched)
    return E_INVALIDARG;
  if (count > 0 && !out)
    return E_INVALIDARG;
  uint32_t given = 0;
  while (given < count && m_current < m_items.size())
    out[given++] = m_items[m_current++];
  if (fetched)
    *fetched = given;
  return given == count ? S_OK : S_FALSE;
}

HRESULT CEnumIDList::Skip(uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (m_current >= m_items.size())
      return S_FALSE;
    ++m_current;
  }
  return S_OK;
}

HRESULT CEnumIDList::Reset() {
  m_current = 0;
  return S_OK;
}

}  // namespace svhub4
