// The storage manager: object handles, attributes, the folder tree, its directories and files,
// enumerations, deletion, the scan and the change notification, over the record store.
#include "svstore.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "plat/bytes.h"
#include "plat/export_guard.h"
#include "plat/ini.h"
#include "plat/machine.h"
#include "plat/process.h"
#include "plat/recordstore.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "plat/win32.h"
#include "svcore.h"
#include "svstore_names.h"

namespace fs = std::filesystem;

namespace {

namespace err = plat::err;

constexpr uint32_t kSignature = 0x52624873;
constexpr uint32_t kLockTimeoutMs = 60000;
constexpr uint32_t kPathSize = 260;
constexpr uint32_t kFolderTooDeep = 4313;
constexpr uint32_t kFirstSerial = 256;
constexpr uint32_t kLastSerial = 0xFFFFFF;

constexpr char kCommonKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Common";
constexpr char kDataKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Common\\My Sorvana";
constexpr char kDatabaseKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Database";
// String resources 140 and 141 of the library: the settings file and its section.
constexpr char kSettingsFile[] = "svdb.ini";
constexpr char kSettingsSection[] = "Settings";
constexpr char kNotifierProgram[] = "SvNotify.exe";

uint8_t classOf(uint32_t id) { return static_cast<uint8_t>(id >> 24); }
bool isRoot(uint32_t id) { return id == STMGR_ROOT_ID; }
bool isFolder(uint32_t id) { return classOf(id) == STMGR_CLASS_FOLDER; }
bool isDocument(uint32_t id) { return classOf(id) == STMGR_CLASS_DOCUMENT; }
bool isChildClass(uint8_t c) {
  return c == STMGR_CLASS_FOLDER || c == STMGR_CLASS_DOCUMENT || c == STMGR_CLASS_FAXJOB || c == STMGR_CLASS_FAXLOG;
}

// A file-system failure as the Win32 error number callers expect.
uint32_t systemError(const std::error_code& ec) {
  switch (ec.value()) {
    case ENOENT:
      return err::kFileNotFound;
    case ENOTDIR:
      return err::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return err::kAccessDenied;
    case EEXIST:
      return err::kAlreadyExists;
    case ENOTEMPTY:
      return err::kDirNotEmpty;
    case ENOSPC:
      return err::kDiskFull;
    case ENAMETOOLONG:
      return err::kFilenameExcedRange;
    case EINVAL:
      return err::kInvalidParameter;
    default:
      return err::kGenFailure;
  }
}

struct ObjectHandle {
  uint32_t signature = kSignature;
  uint32_t id = 0;
  uint8_t access = 0;
  uint8_t deny = 0;
  uint16_t marks = 0;
  std::vector<uintptr_t> enumerations;
};

struct Enumeration {
  uintptr_t owner = 0;
  uint16_t flags = 0;
  uint16_t kind = 0;
  uint32_t id = 0;
  uint8_t objectClass = 0;
  uint32_t attribute = 0;
  uint32_t key = 0;
  plat::OdbSearch search = 0;
};

struct Settings {
  uint16_t maxFolderDepth = 10;
  uint16_t openRetryCount = 6;
  uint16_t retryIntervalTime = 5;
};

struct StoreState {
  plat::OdbHandle db = 0;
  bool odbInitialised = false;
  bool opened = false;
  SvBaseMutex* lock = nullptr;
  std::string dataFolder;
  std::string programFolder;
  Settings settings;
  std::map<uintptr_t, ObjectHandle> handles;
  std::map<uintptr_t, Enumeration> enumerations;
};

// The process state. The notification switch and the pending notification outlive a shutdown:
// the switch is on from the library's load.
struct Process {
  std::recursive_mutex api;
  std::unique_ptr<StoreState> store;
  int count = 0;
  uintptr_t nextValue = 0x100;
  bool notifyOn = true;
  bool pending = false;
  uint32_t pendingId = 0;
};

Process& proc() {
  static Process* p = new Process;  // never destroyed: late calls from static destructors are harmless
  return *p;
}

uintptr_t newValue() {
  Process& p = proc();
  // Values stay below 2^32 and never repeat within a run, so a value from an earlier open is
  // never mistaken for a live one.
  uintptr_t v = p.nextValue++;
  if (p.nextValue > 0xFFFFFFF0u)
    p.nextValue = 0x100;
  return v;
}

// ---- store lock ----

class StoreLock {
 public:
  StoreLock(StoreState& s, uint32_t timeoutMs) : m_s(s) {
    m_held = SvCoreMutexTake(s.lock, timeoutMs) == SVBASE_OK;
  }
  ~StoreLock() {
    if (m_held)
      SvCoreMutexRelease(m_s.lock);
  }
  bool held() const { return m_held; }

 private:
  StoreState& m_s;
  bool m_held;
};

// ---- registry and settings ----

std::optional<std::string> readMachineString(const char* key, const char* value) {
  plat::RegKey k;
  if (k.open(plat::HKEY_LOCAL_MACHINE, key) != 0)
    return std::nullopt;
  auto s = k.readString(value);
  if (s && s->size() >= kPathSize)
    s->resize(kPathSize - 1);
  return s;
}

std::string programFolder() { return readMachineString(kCommonKey, "ProgramFolder").value_or(""); }

Settings readSettings(const std::string& programDir) {
  Settings s;
  const char* names[3] = {"MaxFolderDepth", "OpenRetryCount", "RetryIntervalTime"};
  uint16_t* fields[3] = {&s.maxFolderDepth, &s.openRetryCount, &s.retryIntervalTime};
  int found = 0;
  {
    plat::RegKey k;
    if (k.open(plat::HKEY_LOCAL_MACHINE, kDatabaseKey) == 0) {
      for (int i = 0; i < 3; ++i)
        if (auto v = k.readDword(names[i])) {
          *fields[i] = static_cast<uint16_t>(*v);
          ++found;
        }
    }
  }
  if (found == 3)
    return s;
  const std::string ini = (fs::path(programDir) / kSettingsFile).string();
  for (int i = 0; i < 3; ++i)
    *fields[i] = static_cast<uint16_t>(
        plat::GetPrivateProfileInt(kSettingsSection, names[i], *fields[i], ini.c_str()));
  // A key made here lets the users of the machine read and set the values and the
  // administrators do anything, as the installer would have left it.
  plat::AccessList list;
  list.allow(plat::kTrusteeAuthenticatedUsers, plat::access::kKeyRead | plat::access::kKeySetValue);
  list.allow(plat::kTrusteeAdministrators, plat::access::kKeyAllAccess);
  plat::SecurityAttributes sa{SvCoreIsNT() ? &list : nullptr};
  plat::HKEY key = nullptr;
  if (plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, kDatabaseKey, 0, nullptr, plat::reg::kOptionNonVolatile,
                           plat::access::kKeyAllAccess, &sa, &key, nullptr) == 0) {
    plat::RegKey k(key);
    for (int i = 0; i < 3; ++i)
      k.writeDword(names[i], *fields[i]);
  }
  return s;
}

// ---- state checks ----

StoreState* liveStore(uint32_t store) {
  Process& p = proc();
  if (!p.store || !p.store->opened || p.store->db != store)
    return nullptr;
  return p.store.get();
}

ObjectHandle* liveHandle(StoreState& s, StMgrHandle handle) {
  auto it = s.handles.find(reinterpret_cast<uintptr_t>(handle));
  if (it == s.handles.end() || it->second.signature != kSignature)
    return nullptr;
  return &it->second;
}

void notePending(uint32_t id) {
  Process& p = proc();
  p.pending = true;
  p.pendingId = id;
}

void startNotifier(uint32_t id) {
  std::string folder = programFolder();
  std::string cmd = "\"" + folder;
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/')
    cmd += folder.front() == '/' ? "/" : "\\";
  char tail[32];
  std::snprintf(tail, sizeof tail, " -id 0x%08x", id);
  cmd += std::string(kNotifierProgram) + "\"" + tail;
  plat::ProcessInformation info;
  std::error_code ec;
  const char* dir = (!folder.empty() && fs::is_directory(folder, ec)) ? folder.c_str() : nullptr;
  if (plat::CreateProcess(nullptr, cmd.c_str(), plat::kNormalPriorityClass | plat::kCreateNewConsole, dir, &info)) {
    info.process.close();
    info.thread.close();
  }
}

void sendPendingIfOn() {
  Process& p = proc();
  if (p.pending && p.notifyOn) {
    uint32_t id = p.pendingId;
    p.pending = false;
    p.pendingId = 0;
    startNotifier(id);
  }
}

// ---- attribute helpers on the record store ----

std::optional<uint32_t> readDword(StoreState& s, uint32_t id, uint32_t attribute, uint32_t index = 0) {
  uint8_t type = 0;
  uint16_t length = 0;
  uint8_t b[4] = {};
  if (plat::OdbRead(s.db, id, attribute, index, 4, &type, &length, b) != 0 || type != STMGR_TYPE_DWORD ||
      length != 4)
    return std::nullopt;
  return plat::loadLe32(b);
}

uint32_t writeDword(StoreState& s, uint32_t id, uint32_t attribute, uint32_t index, uint32_t value) {
  uint8_t b[4];
  plat::storeLe32(b, value);
  return plat::OdbWrite(s.db, id, attribute, index, STMGR_TYPE_DWORD, 4, b);
}

// The name (attribute 1001) as text, read with a 260-byte buffer.
uint32_t readName(StoreState& s, uint32_t id, std::string* name) {
  char buf[kPathSize] = {};
  uint32_t rc = plat::OdbRead(s.db, id, STMGR_ATTR_NAME, 0, sizeof buf - 1, nullptr, nullptr, buf);
  if (rc != 0)
    return rc;
  *name = std::string(buf, strnlen(buf, sizeof buf));
  return 0;
}

std::optional<uint32_t> storedParent(StoreState& s, uint32_t id) { return readDword(s, id, STMGR_ATTR_PARENT); }

uint32_t parentOf(StoreState& s, uint32_t id) {
  if (auto p = storedParent(s, id))
    return *p;
  return isRoot(id) ? 0 : STMGR_ROOT_ID;
}

// ---- disk paths ----

// The directory of the root (the data folder) or of a folder; with create every missing
// directory is made on the way.
uint32_t folderPath(StoreState& s, uint32_t id, bool create, std::string* out) {
  out->clear();
  std::vector<uint32_t> chain;
  for (uint32_t cur = id; !isRoot(cur); cur = parentOf(s, cur)) {
    if (!isFolder(cur))
      return err::kInvalidParameter;
    if (chain.size() >= s.settings.maxFolderDepth)
      return kFolderTooDeep;
    chain.push_back(cur);
  }
  std::string path = s.dataFolder;
  std::error_code ec;
  if (create) {
    fs::create_directories(path, ec);
    if (ec)
      return systemError(ec);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    std::string name;
    if (uint32_t rc = readName(s, *it, &name); rc != 0)
      return rc;
    // A name that could leave the data folder or address a device never reaches the disk.
    if (!svstore::isStorableName(name))
      return err::kInvalidName;
    if (path.size() + 1 + name.size() + 1 > kPathSize)
      return err::kBufferOverflow;
    path += "/" + name;
    if (create && !fs::is_directory(path, ec)) {
      fs::create_directory(path, ec);
      if (ec)
        return systemError(ec);
    }
  }
  *out = path;
  return 0;
}

// A folder's directory or a document's file; 87 for other objects.
uint32_t objectPath(StoreState& s, uint32_t id, std::string* out) {
  out->clear();
  if (isFolder(id))
    return folderPath(s, id, false, out);
  if (!isDocument(id))
    return err::kInvalidParameter;
  std::string dir;
  if (uint32_t rc = folderPath(s, parentOf(s, id), false, &dir); rc != 0)
    return rc;
  std::string name;
  if (uint32_t rc = readName(s, id, &name); rc != 0)
    return rc;
  if (!svstore::isStorableName(name))
    return err::kInvalidName;
  if (dir.size() + 1 + name.size() + 1 > kPathSize)
    return err::kBufferOverflow;
  *out = dir + "/" + name;
  return 0;
}

// Moves a file or directory; across file systems a file is copied and the original removed.
uint32_t moveEntry(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec.value() == EXDEV && fs::is_regular_file(from)) {
    ec.clear();
    fs::copy_file(from, to, fs::copy_options::none, ec);
    if (!ec)
      fs::remove(from, ec);
  }
  return ec ? systemError(ec) : 0;
}

// ---- tree links ----

uint32_t setParentLocked(StoreState& s, uint32_t child, uint32_t parent, bool moveFiles, int depth = 0) {
  if (parent == 0)
    return 0;
  if (!(isRoot(parent) || isFolder(parent)) || !isChildClass(classOf(child)))
    return err::kInvalidParameter;
  auto old = storedParent(s, child);
  if (old && *old == parent)
    return 0;
  // A folder never goes below itself: the tree would become a loop that no walk leaves.
  if (isFolder(child)) {
    uint32_t cur = parent;
    for (int i = 0; !isRoot(cur) && i < 0x10000; ++i) {
      if (cur == child)
        return err::kInvalidParameter;
      auto up = storedParent(s, cur);
      if (!up)
        break;
      cur = *up;
    }
  }
  if (moveFiles && (isFolder(child) || isDocument(child))) {
    std::string name;
    if (readName(s, child, &name) == 0 && !name.empty()) {
      std::string from;
      std::error_code ec;
      if (objectPath(s, child, &from) == 0 && fs::exists(from, ec)) {
        std::string dir;
        if (uint32_t rc = folderPath(s, parent, false, &dir); rc != 0)
          return rc;
        if (!svstore::isStorableName(name))
          return err::kInvalidName;
        if (uint32_t rc = moveEntry(from, dir + "/" + name); rc != 0)
          return rc;
      }
    }
  }
  if (old)
    plat::OdbDelete(s.db, *old, STMGR_ATTR_CHILDREN, child);
  if (uint32_t rc = writeDword(s, parent, STMGR_ATTR_CHILDREN, child, 0); rc != 0)
    return rc;
  if (uint32_t rc = writeDword(s, child, STMGR_ATTR_PARENT, 0, parent); rc != 0) {
    plat::OdbDelete(s.db, parent, STMGR_ATTR_CHILDREN, child);
    return rc;
  }
  if (!isRoot(parent) && !storedParent(s, parent) && depth < 64)
    return setParentLocked(s, parent, STMGR_ROOT_ID, false, depth + 1);
  return 0;
}

// ---- opening and closing ----

uint32_t newId(StoreState& s, uint8_t objectClass) {
  if (objectClass == STMGR_CLASS_ROOT)
    return STMGR_ROOT_ID;
  StoreLock lock(s, kLockTimeoutMs);
  if (!lock.held())
    return 0;
  uint32_t serial = readDword(s, STMGR_ROOT_ID, STMGR_ATTR_NEXT_SERIAL).value_or(kFirstSerial);
  // The serial has 24 bits; past the last one no id is given, so that the class byte of an id
  // can never change.
  if (serial > kLastSerial)
    return 0;
  if (writeDword(s, STMGR_ROOT_ID, STMGR_ATTR_NEXT_SERIAL, 0, serial + 1) != 0)
    return 0;
  return serial | uint32_t(objectClass) << 24;
}

void endEnumeration(StoreState& s, uintptr_t value) {
  auto it = s.enumerations.find(value);
  if (it == s.enumerations.end())
    return;
  plat::OdbEndSearch(s.db, it->second.search);
  s.enumerations.erase(it);
}

void closeHandle(StoreState& s, uintptr_t value) {
  auto it = s.handles.find(value);
  if (it == s.handles.end())
    return;
  for (uintptr_t e : it->second.enumerations)
    endEnumeration(s, e);
  it->second.signature = 0;
  s.handles.erase(it);
}

uint32_t openObject(StoreState& s, uintptr_t* out, uint8_t mode, uint8_t objectClass, uint32_t objectId,
                    uint8_t accessMask, uint8_t denyMask) {
  *out = 0;
  uint32_t id = 0;
  if (mode == STMGR_OPEN_CREATE) {
    id = newId(s, objectClass);
    if (id == 0)
      return err::kOpenFailed;
  } else if (mode == STMGR_OPEN_EXISTING) {
    id = objectClass == STMGR_CLASS_ROOT ? STMGR_ROOT_ID : objectId;
  } else {
    return err::kInvalidParameter;
  }
  StoreLock lock(s, kLockTimeoutMs);
  if (!lock.held())
    return err::kSemTimeout;
  for (const auto& [v, h] : s.handles)
    if (h.id == id && ((accessMask & h.deny) || (denyMask & h.access)))
      return err::kAccessDenied;
  uintptr_t value = newValue();
  ObjectHandle h;
  h.id = id;
  h.access = accessMask;
  h.deny = denyMask;
  s.handles.emplace(value, std::move(h));
  if ((accessMask & STMGR_ACCESS_WRITE) && !isRoot(id) && !storedParent(s, id)) {
    if (uint32_t rc = setParentLocked(s, id, STMGR_ROOT_ID, false); rc != 0) {
      closeHandle(s, value);
      return rc;
    }
  }
  *out = value;
  return 0;
}

// ---- deletion ----

uint32_t deleteContent(StoreState& s, ObjectHandle& h, bool withDisk) {
  if (withDisk && (isFolder(h.id) || isDocument(h.id))) {
    std::string path;
    std::error_code ec;
    // Only an empty directory goes; a directory still holding files the database does not
    // know is left alone.
    if (objectPath(s, h.id, &path) == 0)
      fs::remove(path, ec);
  }
  if (auto parent = storedParent(s, h.id))
    plat::OdbDelete(s.db, *parent, STMGR_ATTR_CHILDREN, h.id);
  plat::OdbSearch search = 0;
  uint32_t rc = plat::OdbBeginSearch(s.db, h.id, 0, 0, STMGR_SEARCH_OBJECT, &search);
  if (rc == 0) {
    uint32_t first, attribute, index;
    while ((rc = plat::OdbReadSearchResult(s.db, search, &first, &attribute, &index, nullptr, nullptr, nullptr,
                                           nullptr)) == 0)
      plat::OdbDelete(s.db, h.id, attribute, index);
    plat::OdbEndSearch(s.db, search);
  }
  if (rc != err::kNoMatch)
    return rc;
  h.marks |= STMGR_MARK_DELETED;
  return 0;
}

uint32_t deleteTree(StoreState& s, uintptr_t value, bool withDisk, int depth = 0) {
  uint32_t id = s.handles.at(value).id;
  plat::OdbSearch search = 0;
  uint32_t rc = plat::OdbBeginSearch(s.db, id, STMGR_ATTR_CHILDREN, 0, STMGR_SEARCH_ATTRIBUTE, &search);
  if (rc == 0) {
    uint32_t first, attribute, child;
    while ((rc = plat::OdbReadSearchResult(s.db, search, &first, &attribute, &child, nullptr, nullptr, nullptr,
                                           nullptr)) == 0) {
      if (depth > 4096) {
        rc = kFolderTooDeep;
        break;
      }
      uintptr_t cv = 0;
      if ((rc = openObject(s, &cv, STMGR_OPEN_EXISTING, 0, child, 5, 255)) != 0)
        break;
      rc = deleteTree(s, cv, withDisk, depth + 1);
      closeHandle(s, cv);
      if (rc != 0)
        break;
    }
    plat::OdbEndSearch(s.db, search);
  }
  if (rc != err::kNoMatch && rc != 0)
    return rc;
  return deleteContent(s, s.handles.at(value), withDisk);
}

uint32_t scanTree(StoreState& s, uint32_t id, bool repair, uint32_t* found, int depth) {
  uintptr_t v = 0;
  if (uint32_t rc = openObject(s, &v, STMGR_OPEN_EXISTING, 0, id, 255, 255); rc != 0)
    return rc;
  std::string path;
  std::error_code ec;
  bool gone = false;
  if ((isFolder(id) || isDocument(id)) && objectPath(s, id, &path) == 0 && !fs::exists(path, ec)) {
    *found = 1;
    if (repair) {
      if (isDocument(id)) {
        deleteContent(s, s.handles.at(v), false);
        gone = true;
      } else {
        std::string made;
        folderPath(s, id, true, &made);
      }
    }
  }
  uint32_t rc = 0;
  if (!gone && depth < 4096) {
    plat::OdbSearch search = 0;
    rc = plat::OdbBeginSearch(s.db, id, STMGR_ATTR_CHILDREN, 0, STMGR_SEARCH_ATTRIBUTE, &search);
    if (rc == 0) {
      uint32_t first, attribute, child;
      while ((rc = plat::OdbReadSearchResult(s.db, search, &first, &attribute, &child, nullptr, nullptr, nullptr,
                                             nullptr)) == 0)
        if ((rc = scanTree(s, child, repair, found, depth + 1)) != 0)
          break;
      plat::OdbEndSearch(s.db, search);
    }
    if (rc == err::kNoMatch)
      rc = 0;
  }
  closeHandle(s, v);
  return rc;
}

void shutdownState(Process& p) {
  if (!p.store)
    return;
  StoreState& s = *p.store;
  s.handles.clear();
  s.enumerations.clear();
  if (s.opened)
    plat::OdbClose(s.db);
  if (s.odbInitialised)
    plat::OdbShutdown(s.db);
  if (s.lock)
    SvCoreMutexDestroy(s.lock);
  p.store.reset();
  p.count = 0;
}

// Drops one trailing separator; a lone separator is a root and stays.
void trimSeparator(std::string& folder) {
  if (folder.size() >= 2 && (folder.back() == '\\' || folder.back() == '/'))
    folder.pop_back();
}

uint32_t createFolders(const std::string& folder) {
  std::string f = folder;
  trimSeparator(f);
  std::error_code ec;
  fs::create_directories(f, ec);
  return ec ? systemError(ec) : 0;
}

// Runs an export's body in the export guard, under the API lock, on the open store that `store`
// names; a value that names no open store is an invalid handle.
template <class F>
uint32_t onStore(uint32_t store, F body) noexcept {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    Process& p = proc();
    std::lock_guard g(p.api);
    StoreState* s = liveStore(store);
    if (!s)
      return err::kInvalidHandle;
    return body(*s);
  });
}

// The same for an export on an object: `handle` must also be live in that store.
template <class F>
uint32_t onHandle(uint32_t store, StMgrHandle handle, F body) noexcept {
  return onStore(store, [&](StoreState& s) -> uint32_t {
    ObjectHandle* h = liveHandle(s, handle);
    if (!h)
      return err::kInvalidHandle;
    return body(s, *h);
  });
}

}  // namespace

extern "C" {

uint32_t StMgrInitialize(uint32_t* store) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    Process& p = proc();
    std::lock_guard g(p.api);
    if (!store)
      return err::kInvalidParameter;
    if (p.store && p.count > 0) {
      *store = p.store->db;
      return 0;
    }
    auto s = std::make_unique<StoreState>();
    auto data = readMachineString(kDataKey, "Path");
    auto program = readMachineString(kCommonKey, "ProgramFolder");
    if (!data || !program)
      return err::kRegistryIoFailed;
    s->dataFolder = *data;
    s->programFolder = *program;
    trimSeparator(s->programFolder);
    trimSeparator(s->dataFolder);
    s->settings = readSettings(s->programFolder);
    if (uint32_t rc = createFolders(s->programFolder); rc != 0)
      return rc;
    if (uint32_t rc = createFolders(s->dataFolder); rc != 0)
      return rc;
    p.store = std::move(s);
    StoreState& st = *p.store;
    if (uint32_t rc = plat::OdbInitialize(&st.db); rc != 0) {
      p.store.reset();
      return rc;
    }
    st.odbInitialised = true;
    p.count = 1;
    uint32_t rc = plat::OdbOpen(st.db, st.programFolder.c_str(), plat::odb::kOpenExisting);
    if (rc == err::kOpenFailed) {
      if (uint32_t made = createFolders(st.programFolder); made != 0) {
        shutdownState(p);
        return made;
      }
      rc = plat::OdbOpen(st.db, st.programFolder.c_str(), plat::odb::kOpenCreate);
    }
    if (rc != 0) {
      shutdownState(p);
      return err::kOpenFailed;
    }
    st.opened = true;
    st.lock = SvCoreMutexCreate();
    if (!st.lock) {
      shutdownState(p);
      return 100;  // ERROR_TOO_MANY_SEMAPHORES
    }
    *store = st.db;
    return 0;
  });
}

uint32_t StMgrShutdown(void) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    Process& p = proc();
    std::lock_guard g(p.api);
    if (p.count == 0)
      return 0;
    if (--p.count == 0)
      shutdownState(p);
    return 0;
  });
}

uint32_t StMgrEnableNotify(uint32_t on) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    Process& p = proc();
    std::lock_guard g(p.api);
    p.notifyOn = on != 0;
    sendPendingIfOn();
    return 0;
  });
}

uint32_t StMgrOpenObject(uint32_t store, StMgrHandle* handle, uint8_t mode, uint8_t objectClass, uint32_t objectId,
                         uint8_t accessMask, uint8_t denyMask) {
  return onStore(store, [&](StoreState& s) -> uint32_t {
    if (!handle)
      return err::kInvalidParameter;
    *handle = nullptr;
    uintptr_t v = 0;
    uint32_t rc = openObject(s, &v, mode, objectClass, objectId, accessMask, denyMask);
    if (rc == 0)
      *handle = reinterpret_cast<StMgrHandle>(v);
    return rc;
  });
}

uint32_t StMgrCloseObject(uint32_t store, StMgrHandle handle) {
  return onHandle(store, handle, [&](StoreState& s, ObjectHandle&) -> uint32_t {
    {
      StoreLock lock(s, plat::kInfinite);
      closeHandle(s, reinterpret_cast<uintptr_t>(handle));
    }
    sendPendingIfOn();
    return 0;
  });
}

uint32_t StMgrGetId(uint32_t store, StMgrHandle handle, uint32_t* id) {
  return onHandle(store, handle, [&](StoreState&, ObjectHandle& h) -> uint32_t {
    if (!id)
      return err::kInvalidParameter;
    *id = h.id;
    return 0;
  });
}

uint32_t StMgrGetParent(uint32_t store, StMgrHandle handle, uint32_t* parent) {
  return onHandle(store, handle, [&](StoreState& s, ObjectHandle& h) -> uint32_t {
    if (!parent)
      return err::kInvalidParameter;
    *parent = parentOf(s, h.id);
    return 0;
  });
}

uint32_t StMgrReadAttribute(uint32_t store, StMgrHandle handle, uint32_t attribute, uint32_t index, uint16_t size,
                            uint8_t* valueType, uint16_t* length, void* buffer) {
  return onHandle(store, handle, [&](StoreState& s, ObjectHandle& h) -> uint32_t {
    if (!(h.access & STMGR_ACCESS_READ))
      return err::kInvalidAccess;
    return plat::OdbRead(s.db, h.id, attribute, index, size, valueType, length, buffer);
  });
}

uint32_t StMgrWriteAttribute(uint32_t store, StMgrHandle handle, uint8_t operation, uint8_t valueType,
                             uint32_t attribute, uint32_t index, uint16_t length, const void* value) {
  return onHandle(store, handle, [&](StoreState& s, ObjectHandle& h) -> uint32_t {
    if (!(h.access & STMGR_ACCESS_WRITE))
      return err::kInvalidAccess;
    uint32_t rc = 0;
    switch (operation) {
      case STMGR_OP_WRITE:
        if (!value && length > 0)
          return err::kInvalidParameter;
        if (attribute == STMGR_ATTR_NAME && index == 0 && (isFolder(h.id) || isDocument(h.id))) {
          const char* text = static_cast<const char*>(value);
          if (!svstore::isStorableName(std::string_view(text ? text : "", text ? strnlen(text, length) : 0)))
            return err::kInvalidName;
        }
        rc = plat::OdbWrite(s.db, h.id, attribute, index, valueType, length, value);
        break;
      case STMGR_OP_DELETE:
        rc = plat::OdbDelete(s.db, h.id, attribute, index);
        break;
      case STMGR_OP_SKIP:
        return 0;
      case 2:
        return err::kCallNotImplemented;
      default:
        return err::kInvalidParameter;
    }
    if (rc != 0)
      return rc;
    h.marks |= STMGR_MARK_WRITTEN;
    uint32_t parent = parentOf(s, h.id);
    if (!isRoot(parent))
      notePending(parent);
    return 0;
  });
}

uint32_t StMgrWriteMultAttr(uint32_t store, StMgrHandle handle, const StMgrWriteEntry* list) {
  return onHandle(store, handle, [&](StoreState& s, ObjectHandle& h) -> uint32_t {
    if (!list)
      return err::kInvalidParameter;
    for (const StMgrWriteEntry* e = list; e->attribute != 0; ++e)
      if (uint32_t rc = StMgrWriteAttribute(store, handle, e->operation, e->valueType, e->attribute, e->index,
                                            e->length, e->value);
          rc != 0)
        return rc;
    uint32_t parent = parentOf(s, h.id);
    if (!isRoot(parent))
      notePending(parent);
    return 0;
  });
}

uint32_t StMgrReadMultAttr(uint32_t store, StMgrHandle handle, StMgrReadEntry* list) {
  return onHandle(store, handle, [&](StoreState&, ObjectHandle&) -> uint32_t {
    if (!list)
      return err::kInvalidParameter;
    for (StMgrReadEntry* e = list; e->attribute != 0; ++e)
      if (uint32_t rc = StMgrReadAttribute(store, handle, e->attribute, e->index, e->size, &e->valueType, nullptr,
                                           e->buffer);
          rc != 0)
        return rc;
    return 0;
  });
}

uint32_t StMgrBeginEnum(uint32_t store, StMgrHandle handle, uint8_t kind, uint8_t objectClass, uint16_t searchMode,
                        uint32_t attribute, uint32_t key, StMgrEnum* enumeration) {
  return onHandle(store, handle, [&](StoreState& s, ObjectHandle& h) -> uint32_t {
    if (!enumeration || (kind != STMGR_ENUM_CHILDREN && kind != STMGR_ENUM_SEARCH))
      return err::kInvalidParameter;
    *enumeration = nullptr;
    Enumeration e;
    e.owner = reinterpret_cast<uintptr_t>(handle);
    e.kind = kind;
    e.id = h.id;
    if (kind == STMGR_ENUM_CHILDREN) {
      if (!(isRoot(h.id) || isFolder(h.id)) || !isChildClass(objectClass))
        return err::kInvalidParameter;
      e.objectClass = objectClass;
      e.attribute = STMGR_ATTR_CHILDREN;
      e.key = uint32_t(objectClass) << 24;
      searchMode = STMGR_SEARCH_ATTRIBUTE_CLASS;
    } else {
      e.attribute = attribute;
      e.key = key;
    }
    uint32_t rc = plat::OdbBeginSearch(s.db, e.id, e.attribute, e.key, searchMode, &e.search);
    if (rc == err::kNoMatch)
      e.flags |= STMGR_ENUM_END;
    else if (rc != 0)
      return rc;
    uintptr_t v = newValue();
    s.enumerations.emplace(v, e);
    h.enumerations.push_back(v);
    *enumeration = reinterpret_cast<StMgrEnum>(v);
    return 0;
  });
}

uint32_t StMgrReadEnum(uint32_t store, StMgrHandle handle, StMgrEnum enumeration, uint16_t size, uint16_t* flags,
                       uint16_t* reserved, uint16_t* count, uint16_t* entrySize, void* buffer) {
  return onHandle(store, handle, [&](StoreState& s, ObjectHandle&) -> uint32_t {
    auto it = s.enumerations.find(reinterpret_cast<uintptr_t>(enumeration));
    if (it == s.enumerations.end() || it->second.owner != reinterpret_cast<uintptr_t>(handle))
      return err::kInvalidHandle;
    if (!flags || !reserved || !count || !entrySize)
      return err::kInvalidParameter;
    Enumeration& e = it->second;
    *flags = 2;
    *reserved = 0;
    *count = 0;
    *entrySize = e.kind == STMGR_ENUM_CHILDREN ? 4 : 12;
    if (!buffer)
      return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    auto put = [&](uint32_t v) {
      plat::storeLe32(out, v);
      out += 4;
    };
    uint32_t used = 0;
    while (!(e.flags & STMGR_ENUM_END) && used + *entrySize <= size) {
      uint32_t first, attribute, index;
      uint32_t rc =
          plat::OdbReadSearchResult(s.db, e.search, &first, &attribute, &index, nullptr, nullptr, nullptr, nullptr);
      if (rc == err::kNoMatch) {
        e.flags |= STMGR_ENUM_END;
        *flags |= STMGR_ENUM_END;
        break;
      }
      if (rc != 0)
        return rc;
      if (e.kind == STMGR_ENUM_CHILDREN) {
        put(index);
      } else {
        put(first);
        put(attribute);
        put(index);
      }
      used += *entrySize;
      ++*count;
    }
    if (e.flags & STMGR_ENUM_END)
      *flags |= STMGR_ENUM_END;
    return 0;
  });
}

uint32_t StMgrEndEnum(uint32_t store, StMgrHandle handle, StMgrEnum enumeration) {
  return onHandle(store, handle, [&](StoreState& s, ObjectHandle& h) -> uint32_t {
    auto v = reinterpret_cast<uintptr_t>(enumeration);
    auto it = s.enumerations.find(v);
    if (it == s.enumerations.end() || it->second.owner != reinterpret_cast<uintptr_t>(handle))
      return err::kInvalidHandle;
    std::erase(h.enumerations, v);
    endEnumeration(s, v);
    return 0;
  });
}

static uint32_t relink(uint32_t store, StMgrHandle handle, uint32_t parent, bool moveFiles) {
  return onHandle(store, handle, [&](StoreState& s, ObjectHandle& h) -> uint32_t {
    if (!(h.access & STMGR_ACCESS_SET_PARENT))
      return err::kInvalidAccess;
    StoreLock lock(s, kLockTimeoutMs);
    if (!lock.held())
      return err::kSemTimeout;
    h.marks |= STMGR_MARK_CHANGED;
    uint32_t rc = setParentLocked(s, h.id, parent, moveFiles);
    if (!moveFiles)
      notePending(parent);
    else if (rc == 0 && !isRoot(parent))
      notePending(parent);
    return rc;
  });
}

uint32_t StMgrSetParent(uint32_t store, StMgrHandle handle, uint32_t parent) {
  return relink(store, handle, parent, false);
}

uint32_t StMgrMoveObject(uint32_t store, StMgrHandle handle, uint32_t parent) {
  return relink(store, handle, parent, true);
}

uint32_t StMgrCreateDirectory(uint32_t store, StMgrHandle handle) {
  return onHandle(store, handle, [&](StoreState& s, ObjectHandle& h) -> uint32_t {
    if (!isFolder(h.id) && !isRoot(h.id))
      return err::kInvalidParameter;
    std::string path;
    return folderPath(s, h.id, true, &path);
  });
}

uint32_t StMgrStoreFile(uint32_t store, StMgrHandle handle, const char* path) {
  return onHandle(store, handle, [&](StoreState& s, ObjectHandle& h) -> uint32_t {
    if (!isDocument(h.id) || !path)
      return err::kInvalidParameter;
    // Only a plain file is taken in; a directory, a link or a device is not a document.
    std::error_code ec;
    const auto st = fs::symlink_status(path, ec);
    if (!fs::exists(st))
      return err::kFileNotFound;
    if (!fs::is_regular_file(st))
      return err::kInvalidParameter;
    std::string target;
    if (uint32_t rc = objectPath(s, h.id, &target); rc != 0)
      return rc;
    return moveEntry(path, target);
  });
}

uint32_t StMgrGetPathName(uint32_t store, StMgrHandle handle, uint16_t size, char* buffer) {
  return onHandle(store, handle, [&](StoreState& s, ObjectHandle& h) -> uint32_t {
    if (!buffer || size == 0 || !(isFolder(h.id) || isDocument(h.id)))
      return err::kInvalidParameter;
    std::string path;
    if (uint32_t rc = objectPath(s, h.id, &path); rc != 0)
      return rc;
    if (path.size() + 1 > size)
      return err::kBufferOverflow;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 0;
  });
}

static uint32_t deleteObject(uint32_t store, StMgrHandle handle, bool withDisk) {
  return onHandle(store, handle, [&](StoreState& s, ObjectHandle& h) -> uint32_t {
    uint32_t parent = parentOf(s, h.id);
    if (!isRoot(parent))
      notePending(parent);
    return deleteTree(s, reinterpret_cast<uintptr_t>(handle), withDisk);
  });
}

uint32_t StMgrDeleteObject(uint32_t store, StMgrHandle handle) { return deleteObject(store, handle, true); }

uint32_t StMgrDeleteObjectDB(uint32_t store, StMgrHandle handle) { return deleteObject(store, handle, false); }

uint32_t StMgrScanDatabase(uint32_t store, uint32_t repair, uint32_t* found) {
  return onStore(store, [&](StoreState& s) -> uint32_t {
    if (!found)
      return err::kInvalidParameter;
    *found = 0;
    return scanTree(s, STMGR_ROOT_ID, repair != 0, found, 0);
  });
}

uint32_t StMgrBeginOperation(uint32_t store) {
  return onStore(store, [&](StoreState& s) -> uint32_t {
    return plat::OdbBeginTransaction(s.db);
  });
}

uint32_t StMgrEndOperation(uint32_t store) {
  return onStore(store, [&](StoreState& s) -> uint32_t {
    return plat::OdbEndTransaction(s.db);
  });
}

}  // extern "C"
