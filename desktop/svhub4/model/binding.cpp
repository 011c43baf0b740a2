// The database client bound by name under a use count, and the open count of InitSVDB.
#include <array>
#include <mutex>

#include "svhub4_model.h"

namespace svhub4 {
namespace {

// Binding order: the table's members in the same order.
constexpr std::array<const char*, kSvDbApiEntries> kEntryNames = {
    "SVDBInitialize",           "SVDBShutdown",           "SVDBCreateObject",
    "SVDBOpenObject",           "SVDBCloseObject",        "SVDBDeleteObject",
    "SVDBDeleteObjectDB",       "SVDBMoveObject",         "SVDBCopyObject",
    "SVDBReadAttribute",        "SVDBWriteAttribute",     "SVDBReadAttrByte",
    "SVDBWriteAttrByte",        "SVDBReadAttrWord",       "SVDBWriteAttrWord",
    "SVDBReadAttrDword",        "SVDBWriteAttrDword",     "SVDBReadAttrString",
    "SVDBWriteAttrString",      "SVDBReadAttrStruct",     "SVDBWriteAttrStruct",
    "SVDBGetObjectType",        "SVDBGetObjectName",      "SVDBGetParent",
    "SVDBGetPathName",          "SVDBCheckNameExistance", "SVDBGetWellKnownId",
    "SVDBGetFolderDepth",       "SVDBScanDatabase",       "SVDBEstablishEnum",
    "SVDBReleaseEnum",          "SVDBGetEnumMember",      "SVDBEstablishAttributeEnum",
    "SVDBReleaseAttributeEnum", "SVDBGetEnumAttribute",   "SVDBRenameObject",
    "SVDBEnableNotify",         "SVDBGetUnreadFaxCount"};

// Process-wide state behind the functions below. LoadSvDbApi fills library and table together and
// UnloadAllLibs clears them together, so a null library goes with a table of null entries. The
// mutex is recursive because InitSVDB and ShutdownDB call UnloadAllLibs while they hold it.
struct Binding {
  std::recursive_mutex lock;  // the view thread and the worker threads share the counts
  plat::HMODULE library = nullptr;
  int useCount = 0;
  int openCount = 0;
  SvDbApi table{};
};

Binding& binding() {
  static Binding b;
  return b;
}

// Fills the table member by member in binding order.
void bindTable(Binding& b) {
  auto bind = [&b](auto& entry, int index) {
    entry = plat::procAddress<std::remove_reference_t<decltype(entry)>>(b.library, kEntryNames[index]);
  };
  SvDbApi& t = b.table;
  int i = 0;
  // The comma operator runs these left to right, so SVDBInitialize takes index 0, SVDBShutdown
  // index 1 and so on. Only the index ties a member to its name: one out of place puts a function
  // behind the wrong signature without a compile error.
  bind(t.SVDBInitialize, i++), bind(t.SVDBShutdown, i++), bind(t.SVDBCreateObject, i++), bind(t.SVDBOpenObject, i++),
      bind(t.SVDBCloseObject, i++), bind(t.SVDBDeleteObject, i++), bind(t.SVDBDeleteObjectDB, i++),
      bind(t.SVDBMoveObject, i++), bind(t.SVDBCopyObject, i++), bind(t.SVDBReadAttribute, i++),
      bind(t.SVDBWriteAttribute, i++), bind(t.SVDBReadAttrByte, i++), bind(t.SVDBWriteAttrByte, i++),
      bind(t.SVDBReadAttrWord, i++), bind(t.SVDBWriteAttrWord, i++), bind(t.SVDBReadAttrDword, i++),
      bind(t.SVDBWriteAttrDword, i++), bind(t.SVDBReadAttrString, i++), bind(t.SVDBWriteAttrString, i++),
      bind(t.SVDBReadAttrStruct, i++), bind(t.SVDBWriteAttrStruct, i++), bind(t.SVDBGetObjectType, i++),
      bind(t.SVDBGetObjectName, i++), bind(t.SVDBGetParent, i++), bind(t.SVDBGetPathName, i++),
      bind(t.SVDBCheckNameExistance, i++), bind(t.SVDBGetWellKnownId, i++), bind(t.SVDBGetFolderDepth, i++),
      bind(t.SVDBScanDatabase, i++), bind(t.SVDBEstablishEnum, i++), bind(t.SVDBReleaseEnum, i++),
      bind(t.SVDBGetEnumMember, i++), bind(t.SVDBEstablishAttributeEnum, i++), bind(t.SVDBReleaseAttributeEnum, i++),
      bind(t.SVDBGetEnumAttribute, i++), bind(t.SVDBRenameObject, i++), bind(t.SVDBEnableNotify, i++),
      bind(t.SVDBGetUnreadFaxCount, i++);
}

}  // namespace

// Hands out the live table without taking the lock. Entries are null while the library is not
// loaded, so callers test an entry before they call it.
const SvDbApi& dbApi() { return binding().table; }

bool LoadSvDbApi() {
  Binding& b = binding();
  std::lock_guard guard(b.lock);
  if (!b.library) {
    b.library = LoadPartnerLibrary("svdbapi.dll", nullptr);
    if (!b.library)
      return false;
    bindTable(b);
  }
  ++b.useCount;
  return true;
}

bool LoadAllLibs() { return LoadSvDbApi(); }

// Gives back one use, or with force drops the library whatever the count. After two loads the
// first plain call leaves the count at 1 and the library in place; the second frees it.
void UnloadAllLibs(bool force) {
  Binding& b = binding();
  std::lock_guard guard(b.lock);
  if (b.useCount == 0 && !b.library)
    return;
  --b.useCount;
  if (!force && b.useCount > 0)
    return;
  if (b.library) {
    // A library that is loaded through our own handle cannot fail to be freed.
    (void)plat::FreeLibrary(b.library);
    b.library = nullptr;
    // The old entries would point into the freed library, so they go back to null for the callers'
    // tests.
    b.table = SvDbApi{};
  }
  b.useCount = 0;
}

bool InitSVDB() {
  if (!LoadAllLibs())
    return false;
  Binding& b = binding();
  std::lock_guard guard(b.lock);
  if (!b.table.SVDBInitialize || b.table.SVDBInitialize() != 0) {
    // Gives back the use taken by LoadAllLibs, so a failed InitSVDB must not be followed by
    // ShutdownDB.
    UnloadAllLibs(false);
    return false;
  }
  ++b.openCount;
  return true;
}

// Pairs with one successful InitSVDB. SVDBShutdown runs before the use is given back, since giving
// back the last use unloads the function.
void ShutdownDB() {
  Binding& b = binding();
  std::lock_guard guard(b.lock);
  if (b.openCount > 0 && b.table.SVDBShutdown) {
    // Closing has nothing to report that the caller could act on.
    (void)b.table.SVDBShutdown();
    --b.openCount;
  }
  UnloadAllLibs(false);
}

int SvDbUseCount() {
  std::lock_guard guard(binding().lock);
  return binding().useCount;
}
int SvDbOpenCount() {
  std::lock_guard guard(binding().lock);
  return binding().openCount;
}
bool SvDbLoaded() {
  std::lock_guard guard(binding().lock);
  return binding().library != nullptr;
}

// ---- Named objects ----

plat::Handle GetMutex(std::string_view name, uint32_t ms, uint32_t* waitResult) {
  plat::Handle mutex = plat::createMutex(plat::InitialOwner::No, name);
  if (!mutex)
    return {};
  const uint32_t r = plat::waitForSingleObject(mutex, ms);
  if (waitResult)
    *waitResult = r;
  // An abandoned mutex belongs to the waiter too: its last owner ended without releasing it.
  // Treating it as a failure would leave this thread owning a mutex that nobody releases.
  if (r == plat::wait::kObject0 || r == plat::wait::kAbandoned0)
    return mutex;
  return {};
}

// Each try waits up to ms, so 102 tries of 100 ms give up after about 10.2 seconds. With attempts
// at 0 or below nothing is tried and the handle is empty.
plat::Handle GetMutexTries(std::string_view name, uint32_t ms, int attempts) {
  for (int i = 0; i < attempts; ++i) {
    if (plat::Handle m = GetMutex(name, ms))
      return m;
  }
  return {};
}

// Must run on the thread that took the mutex, since ownership belongs to a thread. An empty handle
// is accepted.
void EndMutex(plat::Handle& mutex) {
  if (mutex)
    (void)plat::releaseMutex(mutex);  // only our own takes reach here
  mutex = plat::Handle();
}

}  // namespace svhub4
