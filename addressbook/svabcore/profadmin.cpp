// Profile administration.
#include "profadmin.h"

#include <cstring>

#include "plat/ascii.h"
#include "profilestore.h"
#include "props.h"
#include "serviceadmin.h"
#include "servicelist.h"

namespace svab {
namespace {

// Guards g_dialog, which is one slot for the whole process and shared by each ProfileAdmin object.
std::mutex g_dialogLock;
AddressBooksDialog g_dialog;

// Runs the installed dialog. *ok is written only when S_OK is returned, so a caller has to look at
// the status first. A false *ok with S_OK means the user did not end with OK.
HRESULT showAddressBooks(UIParam window, IUABServiceAdmin* services, bool* ok) {
  AddressBooksDialog dialog;
  {
    // The function is copied under the lock and called after it is released. The mutex is not
    // recursive, so a dialog that called setAddressBooksDialog while the lock was held would
    // deadlock, and a long-open dialog would block other threads.
    std::lock_guard lock(g_dialogLock);
    dialog = g_dialog;
  }
  if (!dialog)
    return MAPI_E_NO_SUPPORT;
  *ok = dialog(window, services);
  return S_OK;
}

std::string rootPath() { return kProfilesRoot; }

// Overwrites the row's PR_SERVICE_UID with a new 16-byte GUID, so that profiles built from the
// same default section do not share service uids. The property points at the local guid, which is
// valid only until this function returns.
HRESULT giveFreshUid(TableObject& table, size_t row) {
  GUID guid = createGuid();
  SPropValue uid{};
  uid.ulPropTag = PR_SERVICE_UID;
  uid.Value.bin = {16, reinterpret_cast<uint8_t*>(&guid)};
  return table.setRowValues(row, 1, &uid);
}

}  // namespace

// Passing an empty function uninstalls the dialog; showAddressBooks then answers MAPI_E_NO_SUPPORT
// again.
void setAddressBooksDialog(AddressBooksDialog dialog) {
  std::lock_guard lock(g_dialogLock);
  g_dialog = std::move(dialog);
}

HRESULT ProfileAdmin::QueryInterface(const IID& iid, void** out) {
  return answerInterface<IUABProfAdmin>(this, iid, {&IID_IUABProfAdmin}, out);
}

HRESULT ProfileAdmin::loadProfiles() {
  HRESULT h = readProfiles();
  if (failed(h)) {
    // The list read before is no longer what the registry holds: it goes, and the next use reads
    // again.
    std::lock_guard lock(m_lock);
    m_profiles = Ref<TableObject>();
  }
  return h;
}

// Builds the whole table in a local first and puts it in m_profiles only at the end, so another
// thread sees either the former list or the complete new one. Error returns leave m_profiles
// untouched; loadProfiles is what clears it.
HRESULT ProfileAdmin::readProfiles() {
  auto table = TableObject::create();
  plat::RegKey root;
  plat::LSTATUS s = root.open(plat::HKEY_CURRENT_USER, rootPath());
  // A missing root key means that no profile has been made yet, which is an empty list and not an
  // error.
  if (s == plat::err::kFileNotFound) {
    std::lock_guard lock(m_lock);
    m_profiles = table;
    return S_OK;
  }
  if (s != 0)
    return E_FAIL;
  std::string defaultName;
  {
    char buffer[kNameBufferSize] = {};
    // One byte less than the zeroed buffer is offered, so the text stays terminated even if the
    // stored value fills the space. If the read fails, defaultName stays empty and no row is
    // marked as default.
    uint32_t size = sizeof buffer - 1;
    uint32_t type = 0;
    if (plat::RegQueryValueEx(root.get(), kDefaultProfileValue, nullptr, &type, reinterpret_cast<uint8_t*>(buffer),
                              &size) == 0)
      defaultName = buffer;
  }
  for (uint32_t i = 0;; ++i) {
    char name[kNameBufferSize];
    // RegEnumKeyEx replaces size with the length of the name it found, so it must be set to the
    // full buffer again on each pass.
    uint32_t size = sizeof name;
    s = plat::RegEnumKeyEx(root.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (s == plat::err::kNoMoreItems)
      break;
    if (s != 0)
      return E_FAIL;
    SPropValue row[2] = {};
    row[0].ulPropTag = PR_DISPLAY_NAME;
    row[0].Value.lpszA = name;
    row[1].ulPropTag = PR_DEFAULT_PROFILE;
    row[1].Value.b = !defaultName.empty() && plat::equalNoCase(defaultName, name);
    if (HRESULT h = table->addRow(SIZE_MAX, 2, row); failed(h))
      return h;
  }
  std::lock_guard lock(m_lock);
  m_profiles = table;
  return S_OK;
}

// Answers from the cached table, loading it when there is none. Absence is MAPI_E_NOT_FOUND, while
// a failed load keeps its own status; CreateProfile and checkNewName rely on that difference to
// tell a free name from an unreadable registry.
HRESULT ProfileAdmin::exists(const char* name) {
  if (!name)
    return E_INVALIDARG;
  Ref<TableObject> table;
  {
    std::lock_guard lock(m_lock);
    // Taking a reference of its own keeps the table alive if another thread swaps m_profiles after
    // the lock is released.
    table = m_profiles;
  }
  if (!table) {
    if (HRESULT h = loadProfiles(); failed(h))
      return h;
    std::lock_guard lock(m_lock);
    table = m_profiles;
  }
  SPropValue v{};
  v.ulPropTag = PR_DISPLAY_NAME;
  v.Value.lpszA = const_cast<char*>(name);
  return table->findRow(v) >= 0 ? S_OK : MAPI_E_NOT_FOUND;
}

HRESULT ProfileAdmin::GetProfileTable(uint32_t flags, IMAPITable** out) {
  if (!out)
    return E_INVALIDARG;
  *out = nullptr;
  if (flags & MAPI_UNICODE)
    return MAPI_E_BAD_CHARWIDTH;
  // Held across loadProfiles, which takes m_lock again on the same thread; this is one reason the
  // mutex is recursive.
  std::lock_guard lock(m_lock);
  if (!m_profiles)
    if (HRESULT h = loadProfiles(); failed(h))
      return h;
  *out = m_profiles.share();
  return S_OK;
}

HRESULT ProfileAdmin::CreateProfile(const char* name, UIParam window, uint32_t flags) {
  if (flags & MAPI_UNICODE)
    return MAPI_E_BAD_CHARWIDTH;
  if (!name || !*name)
    return E_INVALIDARG;
  HRESULT h = exists(name);
  // Success here means the name is taken, so it is the refusal. Only MAPI_E_NOT_FOUND lets the
  // creation go on.
  if (!failed(h))
    return E_ACCESSDENIED;
  if (h != MAPI_E_NOT_FOUND)
    return h;
  auto table = TableObject::create();
  if (flags & UAB_DEFAULT_SERVICES) {
    ServiceListFile file;
    SRowSet* rows = nullptr;
    if (h = readServiceList(file, kDefaultServicesSection, &rows); failed(h))
      return h;
    RowSetPtr owned(rows);
    for (uint32_t i = 0; i < rows->cRows; ++i) {
      // Each row goes in at index 0, which is why the uid call that follows also addresses row 0.
      if (h = table->addRow(0, rows->aRow[i].cValues, rows->aRow[i].lpProps); failed(h))
        return h;
      if (h = giveFreshUid(*table, 0); failed(h))
        return h;
    }
  }
  ProfileUndo undo;
  if (h = writeUndoable(undo, name, *table); failed(h))
    return h;
  // The reload must come before AdminServices below, which looks the name up in the cached list
  // and would not find the new profile in the old one.
  if (h = loadProfiles(); failed(h))
    return h;
  if (flags & UAB_SHOW_SERVICES) {
    IUABServiceAdmin* services = nullptr;
    if (h = AdminServices(name, 0, &services); failed(h))
      return h;
    Ref<IUABServiceAdmin> owned(services);
    bool ok = false;
    if (h = showAddressBooks(window, services, &ok); failed(h) || !ok) {
      // The service administration object is let go before the profile it works on is removed.
      owned.reset();
      (void)undo.restore();  // the new profile goes again
      (void)loadProfiles();
      return failed(h) ? h : MAPI_E_USER_CANCEL;
    }
    return loadProfiles();
  }
  return S_OK;
}

// If the capture fails, nothing has been written. After success the undo stays with the caller,
// and CreateProfile uses it later when its dialog is cancelled.
HRESULT ProfileAdmin::writeUndoable(ProfileUndo& undo, const std::string& name, TableObject& table) {
  if (HRESULT h = undo.capture({name}); failed(h))
    return h;
  if (HRESULT h = writeProfile(name, table); failed(h)) {
    (void)undo.restore();  // the write's own failure is what the caller hears
    (void)loadProfiles();
    return h;
  }
  return S_OK;
}

HRESULT ProfileAdmin::deleteProfileKey(const std::string& name) {
  plat::RegKey root;
  if (root.open(plat::HKEY_CURRENT_USER, rootPath(), plat::access::kKeyAllAccess) != 0)
    return E_FAIL;
  plat::RegKey key;
  if (key.open(root.get(), name, plat::access::kKeyAllAccess) != 0)
    return E_FAIL;
  // RegDeleteKey refuses a key that still has subkeys, so they go first.
  if (HRESULT h = deleteSubKeys(key.get()); failed(h))
    return h;
  // Windows keeps a deleted key until its last handle is closed, so this one is closed before the
  // delete.
  key.close();
  return plat::RegDeleteKey(root.get(), name.c_str()) == 0 ? S_OK : E_FAIL;
}

HRESULT ProfileAdmin::DeleteProfile(const char* name, uint32_t flags) {
  if (flags & MAPI_UNICODE)
    return MAPI_E_BAD_CHARWIDTH;
  if (HRESULT h = exists(name); failed(h))
    return h;
  ProfileUndo undo;
  if (HRESULT h = undo.capture({name}); failed(h))
    return h;
  if (HRESULT h = deleteProfileKey(name); failed(h)) {
    (void)undo.restore();  // a profile half deleted is put back whole
    (void)loadProfiles();
    return h;
  }
  return loadProfiles();
}

HRESULT ProfileAdmin::EditProfile(const char* name, UIParam window, uint32_t flags) {
  if (flags & MAPI_UNICODE)
    return MAPI_E_BAD_CHARWIDTH;
  IUABServiceAdmin* services = nullptr;
  if (HRESULT h = AdminServices(name, 0, &services); failed(h))
    return h;
  Ref<IUABServiceAdmin> owned(services);
  // The services are read before the dialog opens, so that a cancel can write them back as they
  // were.
  auto snapshot = TableObject::create();
  if (HRESULT h = readProfileServices(name, *snapshot); failed(h))
    return h;
  bool ok = false;
  HRESULT h = showAddressBooks(window, services, &ok);
  if (failed(h))
    return h;
  if (!ok) {
    h = writeProfile(name, *snapshot);
    HRESULT reload = loadProfiles();
    // A failed write-back is reported first, then a failed reload; MAPI_E_USER_CANCEL means that
    // both succeeded.
    return failed(h) ? h : (failed(reload) ? reload : MAPI_E_USER_CANCEL);
  }
  return loadProfiles();
}

HRESULT ProfileAdmin::checkNewName(const char* oldName, const char* newName, uint32_t flags) {
  if (flags & MAPI_UNICODE)
    return MAPI_E_BAD_CHARWIDTH;
  if (!oldName || !newName || !*newName)
    return E_INVALIDARG;
  HRESULT h = exists(newName);
  if (!failed(h))
    return E_ACCESSDENIED;
  return h == MAPI_E_NOT_FOUND ? S_OK : h;
}

// Only newName is looked up in the list. An oldName whose services cannot be read ends as E_FAIL,
// whatever status the read gave.
HRESULT ProfileAdmin::servicesForNewName(const char* oldName, const char* newName, uint32_t flags,
                                         Ref<TableObject>& table) {
  if (HRESULT h = checkNewName(oldName, newName, flags); failed(h))
    return h;
  table = TableObject::create();
  if (failed(readProfileServices(oldName, *table)))
    return E_FAIL;
  return S_OK;
}

HRESULT ProfileAdmin::CopyProfile(const char* oldName, const char* newName, uint32_t flags) {
  Ref<TableObject> table;
  HRESULT h = servicesForNewName(oldName, newName, flags, table);
  if (failed(h))
    return h;
  ProfileUndo undo;
  if (h = writeUndoable(undo, newName, *table); failed(h))
    return h;
  return loadProfiles();
}

HRESULT ProfileAdmin::RenameProfile(const char* oldName, const char* newName, uint32_t flags) {
  Ref<TableObject> table;
  HRESULT h = servicesForNewName(oldName, newName, flags, table);
  if (failed(h))
    return h;
  // Found out from the cached list, ignoring case, before the registry is touched.
  bool wasDefault = false;
  {
    std::lock_guard lock(m_lock);
    for (size_t i = 0; m_profiles && i < m_profiles->rowCount(); ++i) {
      const SPropValue* n = m_profiles->row(i).value(PR_DISPLAY_NAME);
      const SPropValue* d = m_profiles->row(i).value(PR_DEFAULT_PROFILE);
      if (n && d && d->Value.b && plat::equalNoCase(n->Value.lpszA, oldName))
        wasDefault = true;
    }
  }
  ProfileUndo undo;
  // Both names are captured because the steps below write one profile and delete the other.
  if (h = undo.capture({oldName, newName}); failed(h))
    return h;
  // The order is write new, move the default, delete old. Each step runs only if the one before
  // succeeded, so the old profile is not deleted until its replacement is complete.
  h = writeProfile(newName, *table);
  if (!failed(h) && wasDefault) {
    plat::RegKey root;
    h = root.open(plat::HKEY_CURRENT_USER, rootPath(), plat::access::kKeyAllAccess) == 0 &&
                root.writeString(kDefaultProfileValue, newName) == 0
            ? S_OK
            : E_FAIL;
  }
  if (!failed(h))
    h = deleteProfileKey(oldName);
  if (failed(h)) {
    // Half renamed: both profiles and the default go back to what they were.
    (void)undo.restore();
    (void)loadProfiles();
    return h;
  }
  return loadProfiles();
}

// A null name is allowed here and removes the default; any other name must be an existing profile.
HRESULT ProfileAdmin::SetDefaultProfile(const char* name, uint32_t flags) {
  if (flags & MAPI_UNICODE)
    return MAPI_E_BAD_CHARWIDTH;
  if (name)
    if (HRESULT h = exists(name); failed(h))
      return h;
  plat::RegKey root;
  if (root.open(plat::HKEY_CURRENT_USER, rootPath(), plat::access::kKeyAllAccess) != 0)
    return E_FAIL;
  const plat::LSTATUS s = name ? root.writeString(kDefaultProfileValue, name) : root.deleteValue(kDefaultProfileValue);
  if (s != 0)
    return E_FAIL;
  return loadProfiles();
}

HRESULT ProfileAdmin::AdminServices(const char* name, uint32_t flags, IUABServiceAdmin** out) {
  if (!out)
    return E_INVALIDARG;
  *out = nullptr;
  if (flags & MAPI_UNICODE)
    return MAPI_E_BAD_CHARWIDTH;
  std::lock_guard lock(m_lock);
  if (HRESULT h = exists(name); failed(h))
    return h;
  auto admin = ServiceAdmin::create(m_window, name);
  Ref<TableObject> table;
  // The table itself is not used. Fetching it makes a failure show here, before *out is set, and
  // not at the caller's first use of the object.
  if (HRESULT h = admin->serviceTable(table); failed(h))
    return h;
  *out = admin.release();
  return S_OK;
}

}  // namespace svab
