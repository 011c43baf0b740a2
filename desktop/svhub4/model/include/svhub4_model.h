// The desktop manager's model: its environment (registry, files, devices, the folder skeleton in
// the document database), the database client bound by name, and the machine-wide named objects
// through which its processes take turns. The shell surface of svhub4 links it.
//
// Text operations take an output buffer and its size, empty the buffer first, copy the text only
// when its length is below the size and return the text's full length (a null buffer asks for
// the length).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plat/module.h"
#include "plat/sync.h"

namespace svhub4 {

// ---- Registry and files ----

inline constexpr char kRegBase[] = "Software\\Tarvex\\Sorvana4";
inline constexpr uint32_t kStoreRootId = 0xFF000000u;  // the database's own root

int GetSvRegBase(char* out, int size);
// -1 when the key or the value is missing.
int GetProgramFolder(char* out, int size);
// "Path", a backslash and "FolderName" of the root; -1 when the key or "FolderName" is missing.
int GetSorvanaFolderPath(char* out, int size);
// "FolderName" of the root, 0 when missing.
int GetSorvanaEntryName(char* out, int size);
// Writes "Path" of the root's key, which must exist.
bool SetSorvanaFolderParent(const char* path);

// ---- Devices ----

inline constexpr uint32_t kCapPrinter = 1, kCapFax = 2, kCapScanner = 4;

// Rebuilds the device list from the subkeys of Devices: their number, or -1 when the key cannot
// be opened or no subkey could be read.
int ReadDeviceList(bool force);
// OR of the capability bits of the usable devices (the list is read first when there is none).
uint32_t GetDeviceCapabilities();
int CountUsableDevices();
void FreeDeviceList();
// The entries of the device list as last read, in order (empty when there is none).
struct DeviceListEntry {
  std::string model;
  std::string key;
  uint32_t capabilities = 0;
  bool unusable = false;
};
std::vector<DeviceListEntry> DeviceListEntries();
// Whether a folder of that database object type is left out of listings.
bool IsWellKnownKindHidden(uint32_t objectType);

// The OS code of the machine's Windows version: 19 (XP, the NT family) on this platform.
uint16_t GetOsCode();
inline constexpr uint16_t kOsNtFamily = 0x10;

// ---- Environment and folder skeleton ----

// Once per process: loads the imaging kit's modules and registers the clipboard formats; false
// (and tried again by the next call) when a kit module does not load.
bool InitializeEnv();
void UnnitializeEnv();

// The numbers of the clipboard formats InitializeEnv registered (0 before).
enum class ClipFormat { Database, PreferredDropEffect, PerformedDropEffect, PasteSucceeded };
uint16_t GetClipboardFormat(ClipFormat which);

// Makes sure the root folder and the system folders the devices need exist in the database and
// under Shared\Folders, creating what is missing and never touching what is there. Mode 2 is
// the registration's call, which never scans the database. With noUi clear, damaged data found
// by the scan is repaired only when the user agrees.
bool InitializeMySorvanaFolder(bool noUi, int mode);
// Clears the folders-initialised flag, so that the next call checks the skeleton again.
void ResetFolderInitialisation();

// Database id of the system folder of that item kind (0 when it does not exist); without a
// runtime table the id is read from Shared\Folders.
uint32_t GetSystemFolderId(uint32_t itemKind);
// The display name; the length copied (0 for an unknown kind or a buffer too small).
int GetSystemFolderName(uint32_t itemKind, char* out, int size);
uint32_t GetRootFolderId();

// One row of the folder skeleton, the record that item identifiers embed (540 bytes as stored).
struct SystemFolderRow {
  std::string name;
  std::string secondName;
  uint32_t itemKind = 0;
  uint32_t objectType = 0;
  uint32_t databaseId = 0;
  uint32_t flags = 0;
};
inline constexpr uint32_t kAnnounceFlag = 0x08000000u;
inline constexpr size_t kSystemFolderRowSize = 540;

// The runtime row of that kind (the root is kind 17), or null.
const SystemFolderRow* FindSystemFolderRow(uint32_t itemKind);
// Clears the flags word of the runtime row of that kind (once its creation was announced).
void ClearSystemFolderFlags(uint32_t itemKind);
// The runtime row holding that database id (the root included), or null.
const SystemFolderRow* FindSystemFolderRowById(uint32_t databaseId);

// Loads a partner library of the suite by its file name from the program folder (or the
// system's search order); a failure shows "Fail to load dll : <name>" and gives null.
plat::HMODULE LoadPartnerLibrary(const char* fileName, const char* subfolder);

// ---- Database binding ----

// The database client's entry points, bound by name; an entry is null while the library is not
// loaded or lacks it, and callers treat a null entry like a failed call.
struct SvDbApi {
  uint32_t (*SVDBInitialize)();
  uint32_t (*SVDBShutdown)();
  uint32_t (*SVDBCreateObject)(uint16_t, uint32_t, uint32_t*, const void*);
  uint32_t (*SVDBOpenObject)(uint32_t, uint32_t*, uint8_t, uint8_t);
  uint32_t (*SVDBCloseObject)(uint32_t);
  uint32_t (*SVDBDeleteObject)(uint32_t);
  uint32_t (*SVDBDeleteObjectDB)(uint32_t);
  uint32_t (*SVDBMoveObject)(uint32_t, uint32_t);
  uint32_t (*SVDBCopyObject)(uint32_t, uint32_t, uint32_t*, uint32_t);
  uint32_t (*SVDBReadAttribute)(uint32_t, void*);
  uint32_t (*SVDBWriteAttribute)(uint32_t, const void*, uint32_t);
  uint32_t (*SVDBReadAttrByte)(uint32_t, uint32_t, uint32_t, uint8_t*);
  uint32_t (*SVDBWriteAttrByte)(uint32_t, uint32_t, uint32_t, uint8_t);
  uint32_t (*SVDBReadAttrWord)(uint32_t, uint32_t, uint32_t, uint16_t*);
  uint32_t (*SVDBWriteAttrWord)(uint32_t, uint32_t, uint32_t, uint16_t);
  uint32_t (*SVDBReadAttrDword)(uint32_t, uint32_t, uint32_t, uint32_t*);
  uint32_t (*SVDBWriteAttrDword)(uint32_t, uint32_t, uint32_t, uint32_t);
  uint32_t (*SVDBReadAttrString)(uint32_t, uint32_t, uint32_t, uint16_t, char*);
  uint32_t (*SVDBWriteAttrString)(uint32_t, uint32_t, uint32_t, const char*);
  uint32_t (*SVDBReadAttrStruct)(uint32_t, uint32_t, uint32_t, uint16_t, void*);
  uint32_t (*SVDBWriteAttrStruct)(uint32_t, uint32_t, uint32_t, uint16_t, const void*);
  uint32_t (*SVDBGetObjectType)(uint32_t, uint16_t*);
  uint32_t (*SVDBGetObjectName)(uint32_t, uint16_t, char*);
  uint32_t (*SVDBGetParent)(uint32_t, uint32_t*);
  uint32_t (*SVDBGetPathName)(uint32_t, uint16_t, char*);
  uint32_t (*SVDBCheckNameExistance)(uint32_t, const char*, uint32_t*);
  uint32_t (*SVDBGetWellKnownId)(uint32_t, uint32_t, uint32_t*);
  uint32_t (*SVDBGetFolderDepth)(uint32_t, uint32_t*);
  uint32_t (*SVDBScanDatabase)(uint32_t, uint32_t*);
  uint32_t (*SVDBEstablishEnum)(uint8_t, uint32_t, uint16_t, uint32_t*, uint16_t*);
  uint32_t (*SVDBReleaseEnum)(uint32_t);
  uint32_t (*SVDBGetEnumMember)(uint32_t, uint16_t, uint32_t*);
  uint32_t (*SVDBEstablishAttributeEnum)(uint32_t, uint16_t, uint32_t, uint32_t, uint32_t*, uint16_t*);
  uint32_t (*SVDBReleaseAttributeEnum)(uint32_t);
  uint32_t (*SVDBGetEnumAttribute)(uint32_t, uint16_t, uint32_t*);
  uint32_t (*SVDBRenameObject)(uint32_t, const char*);
  uint32_t (*SVDBEnableNotify)(uint32_t);
  uint32_t (*SVDBGetUnreadFaxCount)(uint32_t, uint32_t*, void*);
};
inline constexpr int kSvDbApiEntries = 38;

// The bound table (all null while the library is not loaded).
const SvDbApi& dbApi();
// Loads the library and binds the table; counts one use on success.
bool LoadSvDbApi();
bool LoadAllLibs();
// Gives back one use; frees the library at zero, or at once when forced.
void UnloadAllLibs(bool force);
// Loads the binding and opens the database; pair every success with ShutdownDB.
bool InitSVDB();
void ShutdownDB();
int SvDbUseCount();
int SvDbOpenCount();
bool SvDbLoaded();

// ---- Named objects ----

inline constexpr char kDbScanMutex[] = "_SV_DbScan_";
inline constexpr char kDbEnumMutex[] = "_SV_DB_Enum_";

// Creates or opens the machine-wide mutex and waits up to `ms` for it: the handle when it was
// obtained (an abandoned mutex counts as obtained), else an empty handle. *waitResult (optional)
// receives the wait's result.
plat::Handle GetMutex(std::string_view name, uint32_t ms, uint32_t* waitResult = nullptr);
// Repeats GetMutex up to `attempts` times.
plat::Handle GetMutexTries(std::string_view name, uint32_t ms, int attempts);
// Releases and closes the mutex.
void EndMutex(plat::Handle& mutex);

}  // namespace svhub4
