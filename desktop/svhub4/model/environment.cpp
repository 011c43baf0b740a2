// The desktop manager's environment: the registry layout under the suite's base key, the device
// list, and the folder skeleton (the root and the system folders) in the document database.
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "model_internal.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/ole.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "registration.h"
#include "svdb_record.h"
#include "svhub4_model.h"
#include "view_settings.h"

namespace svhub4 {
namespace {

using detail::copyOut;

using plat::RegKey;

using detail::kCommonKey;
using detail::kDevicesKey;
using detail::keyPath;
using detail::kFoldersKey;
using detail::kRootKey;
using detail::readText;
constexpr char kDefaultRootName[] = "My Sorvana";  // string 1
constexpr char kShellTempName[] = "ShellTemp";

// The database's folder object types of the skeleton.
constexpr uint16_t kTypeRoot = 257, kTypeShellTemp = 264;

// tableName serves twice: as the registry subkey under kFoldersKey, which stays fixed, and as the
// shown name when the registry holds none.
struct FixedFolder {
  const char* tableName;
  uint32_t itemKind;
  uint16_t objectType;
};

// The system folders, in listing order.
constexpr FixedFolder kFixedFolders[] = {
    {.tableName = "Outbox", .itemKind = 25, .objectType = 259},
    {.tableName = "Received Faxes", .itemKind = 26, .objectType = 258},
    {.tableName = "Sent Faxes", .itemKind = 27, .objectType = 260},
    {.tableName = "Scan to Save", .itemKind = 18, .objectType = 261},
    {.tableName = "Fax Log", .itemKind = 65, .objectType = 262},
};

// One subkey of the devices key. An unusable entry stays in the list but adds nothing to the
// capabilities or the usable count.
struct Device {
  std::string model;
  std::string key;
  uint32_t capabilities = 0;
  bool unusable = false;
};

SystemFolderRow folderRow(uint32_t itemKind, uint32_t objectType) {
  SystemFolderRow row;
  row.itemKind = itemKind;
  row.objectType = objectType;
  return row;
}
SystemFolderRow rootRow() { return folderRow(17, kTypeRoot); }

// State shared by the functions of this file, each of which takes the lock itself. The lock is
// recursive because they call one another while holding it: InitializeMySorvanaFolder reaches
// InitializeEnv, GetDeviceCapabilities and through that ReadDeviceList.
struct Environment {
  std::recursive_mutex lock;
  bool ready = false;
  bool foldersInitialised = false;
  std::vector<SystemFolderRow> folders;  // the runtime table, empty until initialised
  SystemFolderRow root = rootRow();
  // No value means no list is held, and GetDeviceCapabilities and GetDeviceList then read one
  // first.
  std::optional<std::vector<Device>> devices;
  std::array<uint16_t, 4> clipboardFormats{};
};

// The order must match the values of ClipFormat, because GetClipboardFormat uses them as the index
// into the registered ids.
constexpr std::array<const char*, 4> kClipboardFormatNames = {"SV4_DB_ClipFormat", "Preferred DropEffect",
                                                              "Performed DropEffect", "Paste Succeeded"};

Environment& env() {
  static Environment e;
  return e;
}

std::string cut(std::string text, size_t max) {
  if (text.size() > max)
    text.resize(max);
  return text;
}

// Eight digits, year first; month 3 and day 5 end the text in 0305. The remainders keep each field
// to its width, and checkDatedValues compares the result as plain text.
std::string today() {
  const plat::LocalTime t = plat::Clock::instance().localTime();
  char text[16];
  std::snprintf(text, sizeof text, "%04u%02u%02u", t.year % 10000u, t.month % 100u, t.day % 100u);
  return text;
}

// A folder object record of that type and name, as the database takes it.
std::vector<uint8_t> folderRecord(uint16_t type, const std::string& name) {
  // The zero fill also ends the name: at most kNameFieldSize - 1 bytes are copied at offset 26, so
  // a zero byte is left in the field.
  std::vector<uint8_t> r(svdb::kMaxObjectRecordSize, 0);
  plat::storeLe16(r, 24, type);
  std::memcpy(r.data() + 26, name.data(), std::min(name.size(), svdb::kNameFieldSize - 1));
  return r;
}

// The child of parent with that name (0 when none); nullopt when the request fails.
std::optional<uint32_t> childNamed(uint32_t parent, const std::string& name) {
  const SvDbApi& db = dbApi();
  uint32_t id = 0;
  if (!db.SVDBCheckNameExistance || db.SVDBCheckNameExistance(parent, name.c_str(), &id) != 0)
    return std::nullopt;
  return id;
}

// Returns 0 for a missing entry or a failed request. Id 0 therefore stands for "no folder" in the
// rows and in the lookups below.
uint32_t createFolder(uint16_t type, uint32_t parent, const std::string& name) {
  const SvDbApi& db = dbApi();
  uint32_t id = 0;
  // The temporary record lives until the end of this full expression, so its data pointer holds
  // for the length of the call.
  if (!db.SVDBCreateObject || db.SVDBCreateObject(type, parent, &id, folderRecord(type, name).data()) != 0)
    return 0;
  return id;
}

// Scans with 0 to look for damage and with 1 to repair it. With noUi the repair starts without
// asking. Only a repair that was started and failed gives false; a declined one lets the start-up
// go on.
bool scanAndRepair(bool noUi) {
  const SvDbApi& db = dbApi();
  uint32_t found = 0;
  if (!db.SVDBScanDatabase || db.SVDBScanDatabase(0, &found) != 0 || found == 0)
    return true;  // a failed check goes on with the data as it is
  if (!noUi) {
    const int answer = plat::MessageBox(0,
                                        "Data corruption found in the Sorvana database.\nDo you want to repair it?\n"
                                        "Click 'Yes' to start repairing. Otherwise, click 'No'.",
                                        "Warning", plat::mb::kYesNo | plat::mb::kIconExclamation);
    if (answer != plat::idc::kYes)
      return true;
  }
  return db.SVDBScanDatabase(1, &found) == 0;
}

// Builds the runtime table in the order of kFixedFolders, finding or creating each wanted folder
// below the root. A false result keeps foldersInitialised clear, so the next
// InitializeMySorvanaFolder does the work again.
bool initializeSubFolders(Environment& e, bool rootExisted) {
  e.folders.clear();
  const uint32_t caps = GetDeviceCapabilities();
  const uint32_t rootId = e.root.databaseId;
  bool result = true;
  for (const FixedFolder& f : kFixedFolders) {
    SystemFolderRow row = folderRow(f.itemKind, f.objectType);
    const bool faxFolder = f.itemKind == 25 || f.itemKind == 26 || f.itemKind == 27;
    // Fax folders need a fax device and kind 18 needs a scanner; the rest are wanted regardless.
    // With only a scanner present, Outbox, Received Faxes and Sent Faxes get rows without an id,
    // while Scan to Save and Fax Log are looked up or created.
    const bool wanted = faxFolder ? (caps & kCapFax) != 0 : f.itemKind == 18 ? (caps & kCapScanner) != 0 : true;
    const std::string sub = std::string(kFoldersKey) + "\\" + f.tableName;
    if (!wanted) {
      const std::string shown = cut(readText(sub, "FolderName").value_or(""), 258);
      row.name = shown.empty() ? f.tableName : shown;
      e.folders.push_back(row);
      continue;
    }
    RegKey key;
    if (key.create(plat::HKEY_LOCAL_MACHINE, keyPath(sub)) != 0)
      return false;
    if (IsAdministrator())
      (void)OpenKeyToAllUsers(key.get());  // users who cannot write the key still read it
    std::optional<std::string> shown = key.readString("FolderName");
    if (!shown) {
      shown = f.tableName;
      // The name is still known to this process when it cannot be kept.
      (void)key.writeString("FolderName", *shown);
    }
    row.name = cut(*shown, 259);
    // The lookup goes by shown name, not by the stored ID value, so a folder already in the
    // database is taken up again instead of being made twice.
    const std::optional<uint32_t> existing = childNamed(rootId, row.name);
    if (!existing)
      return false;
    uint32_t id = *existing;
    RegKey folders;
    if (id != 0) {
      // A value that is still there under the folder's name means it was added recently, so the
      // announcement is carried over into the rebuilt row.
      if (folders.open(plat::HKEY_LOCAL_MACHINE, keyPath(kFoldersKey), plat::access::kKeyAllAccess) == 0 &&
          !folders.readString(row.name).value_or("").empty())
        row.flags |= kAnnounceFlag;
    } else {
      id = createFolder(f.objectType, rootId, row.name);
      if (id == 0) {
        // One folder that cannot be made does not stop the others. Its row stays with id 0, and
        // the whole initialisation counts as failed.
        result = false;
        e.folders.push_back(row);
        continue;
      }
      // Under a root made just now every folder is new, and none is announced. Under an older root
      // a created folder is an addition: it gets the flag and a value with today's date.
      if (rootExisted) {
        if (folders.create(plat::HKEY_LOCAL_MACHINE, keyPath(kFoldersKey)) == 0)
          (void)folders.writeString(row.name, today());  // the announce flag below does the work here
        row.flags |= kAnnounceFlag;
      }
    }
    (void)key.writeDword("ID", id);  // the runtime row below carries the id in this process
    row.databaseId = id;
    e.folders.push_back(row);
  }
  // This folder gets no row in the table; IsWellKnownKindHidden reports its type, 264, as hidden.
  const std::optional<uint32_t> temp = childNamed(rootId, kShellTempName);
  if (!temp)
    return false;
  if (*temp == 0 && createFolder(kTypeShellTemp, rootId, kShellTempName) == 0)
    result = false;
  return result;
}

// The walk of step 1: a dated value that names a folder without id undoes the initialisation;
// values of an earlier day go.
void checkDatedValues(Environment& e) {
  RegKey folders;
  if (folders.open(plat::HKEY_LOCAL_MACHINE, keyPath(kFoldersKey), plat::access::kKeyAllAccess) != 0)
    return;
  const std::string now = today();
  for (const std::string& name : folders.valueNames()) {
    for (const SystemFolderRow& row : e.folders) {
      if (row.name != name)
        continue;
      // Clearing the flag sends InitializeMySorvanaFolder, the caller, on from its short path to a
      // full rebuild, which tries to give the folder an id.
      if (row.databaseId == 0) {
        e.foldersInitialised = false;
        return;
      }
      if (folders.readString(name).value_or("") != now)
        (void)folders.deleteValue(name);  // stays until the next check when it cannot go
    }
  }
}

}  // namespace

int GetSvRegBase(char* out, int size) { return copyOut(kRegBase, out, size); }

// The buffer is emptied before the registry is read, so a caller that ignores the -1 for a missing
// value does not see old text.
int GetProgramFolder(char* out, int size) {
  copyOut("", out, size);
  const std::optional<std::string> folder = readText(kCommonKey, "ProgramFolder");
  return folder ? copyOut(*folder, out, size) : -1;
}

int GetSorvanaEntryName(char* out, int size) {
  return copyOut(readText(kRootKey, "FolderName").value_or(""), out, size);
}

// Joins the Path and FolderName values: "d:\data" and "Docs" give "d:\data\Docs", and without a
// Path value the result is "c:\Docs". A missing FolderName is a failure, -1.
int GetSorvanaFolderPath(char* out, int size) {
  copyOut("", out, size);
  RegKey k;
  if (k.open(plat::HKEY_LOCAL_MACHINE, keyPath(kRootKey)) != 0)
    return -1;
  std::optional<std::string> name = k.readString("FolderName");
  if (!name)
    return -1;
  std::string path = "c:\\";
  if (const std::optional<std::string> parent = k.readString("Path")) {
    if (name->empty())
      *name = kDefaultRootName;
    if (!parent->empty())
      path = *parent;
  }
  // path has at least one character here, because an empty Path value leaves "c:\" in place. A
  // parent that already ends in a backslash gets no second one.
  if (path.back() != '\\')
    path += '\\';
  return copyOut(path + *name, out, size);
}

// Stores the parent that GetSorvanaFolderPath reads back. The root key must already exist, since
// it is opened and not created, and the path itself is not checked.
bool SetSorvanaFolderParent(const char* path) {
  if (!path)
    return false;
  RegKey k;
  if (k.open(plat::HKEY_LOCAL_MACHINE, keyPath(kRootKey), plat::access::kKeyAllAccess) != 0)
    return false;
  return k.writeString("Path", path) == 0;
}

uint16_t GetOsCode() { return 19; }

plat::HMODULE LoadPartnerLibrary(const char* fileName, const char* subfolder) {
  if (!fileName || !*fileName)
    return nullptr;
  // The module layer looks in the program folder first and then in the system folder, which is
  // the order the suite's libraries are found in.
  std::string name = fileName;
  if (subfolder && *subfolder) {
    char folder[260];
    if (GetProgramFolder(folder, sizeof folder) > 0)
      name = std::string(folder) + "\\" + subfolder + "\\" + fileName;
  }
  plat::HMODULE module = plat::LoadLibrary(name.c_str());
  // The second try is for a name that was given a folder above. Without one, both names are equal
  // and a repeat would ask the same question again.
  if (!module && name != fileName)
    module = plat::LoadLibrary(fileName);
  if (!module) {
    const std::string caption = std::string("Fail to load dll : ") + fileName;
    (void)plat::MessageBox(0, "The specified module could not be found.", caption.c_str(),
                           plat::mb::kOk | plat::mb::kIconHand);
  }
  return module;
}

// Returns the number of subkeys, unusable ones included, or -1 when none is usable. Three subkeys
// of which one lacks MDL give 3, with two entries usable. If the devices key cannot be opened, a
// list read earlier stays in place.
int ReadDeviceList(bool /*force: the list is read afresh on every call*/) {
  Environment& e = env();
  std::lock_guard guard(e.lock);
  RegKey devices;
  if (devices.open(plat::HKEY_LOCAL_MACHINE, keyPath(kDevicesKey), plat::access::kKeyAllAccess) != 0)
    return -1;
  const std::vector<std::string> names = devices.subKeyNames();
  std::vector<Device> list;
  int read = 0;
  bool anyFax = false;
  for (const std::string& name : names) {
    Device d;
    d.key = cut(name, 31);
    RegKey sub;
    std::optional<std::string> model;
    // The order of the tests matters: sub must be open before MDL is read from it. A name over 31
    // characters is unusable because d.key holds only its first 31, which would no longer name the
    // subkey.
    if (name.size() > 31 || sub.open(devices.get(), name) != 0 || !(model = sub.readString("MDL"))) {
      d.unusable = true;
    } else {
      d.model = cut(*model, 259);
      // Asks only whether the value exists; with null for the data pointers its content is never
      // read, so even an empty driver name counts.
      auto present = [&sub](const char* v) {
        uint32_t type = 0;
        return plat::RegQueryValueEx(sub.get(), v, nullptr, &type, nullptr, nullptr) == 0;
      };
      d.capabilities = (present("PrinterDriver") ? kCapPrinter : 0) | (present("ScanDriver") ? kCapScanner : 0) |
                       (present("FaxDriver") ? kCapFax : 0);
      anyFax = anyFax || (d.capabilities & kCapFax) != 0;
      ++read;
    }
    list.push_back(std::move(d));
  }
  if (read > 0 && !anyFax)
    (void)devices.writeString("DefaultFaxDevice", "");  // the options dialog shows none either way
  if (read == 0) {
    e.devices.reset();
    return -1;
  }
  e.devices = std::move(list);
  return static_cast<int>(names.size());
}

// Joins the bits of all usable devices, so a fax device and a separate scanner together report
// both abilities.
uint32_t GetDeviceCapabilities() {
  Environment& e = env();
  std::lock_guard guard(e.lock);
  if (!e.devices)
    (void)ReadDeviceList(false);  // no list leaves the bits at 0
  uint32_t caps = 0;
  if (e.devices)
    for (const Device& d : *e.devices)
      if (!d.unusable)
        caps |= d.capabilities;
  return caps;
}

// Counts the list as it stands and does not read one, so the result is 0 until ReadDeviceList has
// succeeded.
int CountUsableDevices() {
  Environment& e = env();
  std::lock_guard guard(e.lock);
  int n = 0;
  if (e.devices)
    for (const Device& d : *e.devices)
      n += d.unusable ? 0 : 1;
  return n;
}

std::vector<DeviceEntry> GetDeviceList() {
  Environment& e = env();
  std::lock_guard guard(e.lock);
  if (!e.devices)
    (void)ReadDeviceList(false);
  std::vector<DeviceEntry> out;
  if (e.devices)
    for (const Device& d : *e.devices)
      out.push_back(DeviceEntry{d.key, d.model, d.capabilities, d.unusable});
  return out;
}

void FreeDeviceList() {
  std::lock_guard guard(env().lock);
  env().devices.reset();
}

// The answer for types 258 to 261 follows the devices present at the time of the call; the other
// types listed are hidden regardless.
bool IsWellKnownKindHidden(uint32_t objectType) {
  switch (objectType) {
    case 256:
    case 262:
    case 263:
    case 264:
    case 272:
      return true;
    case 258:
    case 259:
    case 260:
      return (GetDeviceCapabilities() & kCapFax) == 0;
    case 261:
      return (GetDeviceCapabilities() & kCapScanner) == 0;
    default:
      return false;
  }
}

bool InitializeEnv() {
  Environment& e = env();
  std::lock_guard guard(e.lock);
  if (e.ready)
    return true;
  if (!LoadImagingKit())
    return false;  // the flag stays clear, so that a later call tries again
  // Registering a name that is already known returns the same id, which lets processes share a
  // format. The ids lie between 0xC000 and 0xFFFF, so 16 bits hold them.
  for (size_t i = 0; i < kClipboardFormatNames.size(); ++i)
    e.clipboardFormats[i] = static_cast<uint16_t>(plat::ole::RegisterClipboardFormat(kClipboardFormatNames[i]));
  e.ready = true;
  return true;
}

uint16_t GetClipboardFormat(ClipFormat which) {
  std::lock_guard guard(env().lock);
  return env().clipboardFormats[static_cast<size_t>(which)];
}

// Returns the folder and device state to its start values. ready and the clipboard formats stay,
// so a later InitializeEnv returns at once.
void UnnitializeEnv() {
  Environment& e = env();
  std::lock_guard guard(e.lock);
  e.foldersInitialised = false;
  // Takes the binding lock while the environment lock is held. Code that runs under the binding
  // lock must not ask for this one, or two threads could block each other.
  UnloadAllLibs(true);
  e.folders.clear();
  e.devices.reset();
  e.root = rootRow();
}

void ResetFolderInitialisation() {
  std::lock_guard guard(env().lock);
  env().foldersInitialised = false;
}

// Needs an open database, as the lookups go through dbApi. It takes the scan mutex, finds the root
// by name, checks the data unless mode is 2, creates what is absent and then fills the table. Once
// that has succeeded, later calls only check the dated values.
bool InitializeMySorvanaFolder(bool noUi, int mode) {
  Environment& e = env();
  std::lock_guard guard(e.lock);
  if (e.foldersInitialised) {
    checkDatedValues(e);
    if (e.foldersInitialised)
      return true;
  }
  // 102 attempts of 100 ms: about ten seconds for another process's check or repair.
  plat::Handle scan = GetMutexTries(kDbScanMutex, 100, 102);
  if (!scan)
    return false;
  // Gives the scan mutex back on every return below, the early failures included.
  struct Release {
    plat::Handle& m;
    ~Release() { EndMutex(m); }
  } release{scan};
  if (!InitializeEnv())
    return false;
  RegKey key;
  if (key.open(plat::HKEY_LOCAL_MACHINE, keyPath(kRootKey), plat::access::kKeyAllAccess) != 0)
    return false;
  if (IsAdministrator())
    (void)OpenKeyToAllUsers(key.get());  // users who cannot write the key still read it
  // The installer writes the root's name; without one the root takes the default name.
  std::string name = cut(key.readString("FolderName").value_or(""), 127);
  if (name.empty())
    name = kDefaultRootName;
  e.root.name = name;
  const std::optional<uint32_t> existing = childNamed(kStoreRootId, name);
  if (!existing)
    return false;
  uint32_t id = *existing;
  // Taken before the root may be created, because initializeSubFolders needs to know whether the
  // root is older than this call.
  const bool rootExisted = id != 0;
  if (mode != 2 && !scanAndRepair(noUi))
    return false;
  bool result = true;
  if (!rootExisted) {
    id = createFolder(kTypeRoot, kStoreRootId, name);
    result = id != 0;
  }
  if (id != 0)
    (void)key.writeDword("ID", id);  // readers without the table find the folders by name too
  key.close();
  // Set even when a later step fails, so a root id other than 0 does not prove that the system
  // folders are ready.
  e.root.databaseId = id;
  if (result)
    result = initializeSubFolders(e, rootExisted);
  e.foldersInitialised = result;
  return result;
}

uint32_t GetRootFolderId() {
  std::lock_guard guard(env().lock);
  return env().root.databaseId;
}

// Once the table has rows it alone decides, and a folder without its device gives 0. Only an empty
// table sends the lookup to the ID value in the registry.
uint32_t GetSystemFolderId(uint32_t itemKind) {
  if (itemKind == 0)
    return 0;
  Environment& e = env();
  std::lock_guard guard(e.lock);
  if (!e.folders.empty()) {
    for (const SystemFolderRow& row : e.folders)
      if (row.itemKind == itemKind)
        return row.databaseId;
    return 0;
  }
  for (const FixedFolder& f : kFixedFolders) {
    if (f.itemKind != itemKind)
      continue;
    RegKey k;
    if (k.open(plat::HKEY_LOCAL_MACHINE, keyPath(std::string(kFoldersKey) + "\\" + f.tableName)) != 0)
      return 0;
    return k.readDword("ID").value_or(0);
  }
  return 0;
}

int GetSystemFolderName(uint32_t itemKind, char* out, int size) {
  copyOut("", out, size);
  if (itemKind == 0)
    return 0;
  Environment& e = env();
  std::lock_guard guard(e.lock);
  std::string name;
  for (const SystemFolderRow& row : e.folders)
    if (row.itemKind == itemKind)
      name = row.name;
  if (name.empty())
    for (const FixedFolder& f : kFixedFolders)
      if (f.itemKind == itemKind)
        name = f.tableName;
  // A name that does not fit is refused, not cut: "Fax Log" has 7 characters and needs a size of
  // at least 8.
  if (name.empty() || !out || static_cast<int>(name.size()) >= size)
    return 0;
  return copyOut(name, out, size);
}

// The pointer leads into the shared state, and the lock is released on return. It must not be kept
// across a rebuild of the table or UnnitializeEnv.
const SystemFolderRow* FindSystemFolderRow(uint32_t itemKind) {
  Environment& e = env();
  std::lock_guard guard(e.lock);
  if (itemKind == 17)
    return &e.root;
  for (const SystemFolderRow& row : e.folders)
    if (row.itemKind == itemKind)
      return &row;
  return nullptr;
}

// Clears the flags in this process only. While the dated registry value remains, a rebuild of the
// table sets the announce flag again.
void ClearSystemFolderFlags(uint32_t itemKind) {
  Environment& e = env();
  std::lock_guard guard(e.lock);
  for (SystemFolderRow& row : e.folders)
    if (row.itemKind == itemKind)
      row.flags = 0;
}

const SystemFolderRow* FindSystemFolderRowById(uint32_t databaseId) {
  Environment& e = env();
  std::lock_guard guard(e.lock);
  // Rows of folders that were not created hold id 0, so without this test a search for 0 would
  // return one of them.
  if (databaseId == 0)
    return nullptr;
  if (databaseId == e.root.databaseId)
    return &e.root;
  for (const SystemFolderRow& row : e.folders)
    if (row.databaseId == databaseId)
      return &row;
  return nullptr;
}

}  // namespace svhub4
