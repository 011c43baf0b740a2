// The storage manager's shared state and the steps its parts call on each other: the process
// and store state, the store lock, the object and enumeration tables, the export wrappers, and
// one section of declarations for each source file that defines them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plat/export_guard.h"
#include "plat/recordstore.h"
#include "plat/result.h"
#include "plat/win32.h"
#include "svcore.h"
#include "svstore.h"

namespace stmgr {

namespace err = plat::err;

inline constexpr uint32_t kSignature = 0x52624873;
inline constexpr uint32_t kLockTimeoutMs = 60000;
inline constexpr uint32_t kPathSize = 260;
inline constexpr uint32_t kFolderTooDeep = 4313;

inline constexpr char kCommonKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Common";
inline constexpr char kDataKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Common\\My Sorvana";
inline constexpr char kDatabaseKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Database";

inline uint8_t classOf(uint32_t id) { return static_cast<uint8_t>(id >> 24); }
inline bool isRoot(uint32_t id) { return id == STMGR_ROOT_ID; }
inline bool isFolder(uint32_t id) { return classOf(id) == STMGR_CLASS_FOLDER; }
inline bool isDocument(uint32_t id) { return classOf(id) == STMGR_CLASS_DOCUMENT; }
inline bool isChildClass(uint8_t c) {
  return c == STMGR_CLASS_FOLDER || c == STMGR_CLASS_DOCUMENT || c == STMGR_CLASS_FAXJOB || c == STMGR_CLASS_FAXLOG;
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

// The root's value that holds the token of the last operation whose moves were journaled.
inline constexpr uint32_t kAttrMoveToken = 0xFFFF0001u;

// A move of a disk entry made inside the open operation.
struct JournalMove {
  std::string from;
  std::string to;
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
  // Operations begun and not ended (StMgrBeginOperation nests), the moves made in the outer one
  // and its token in the move journal.
  int operationDepth = 0;
  std::vector<JournalMove> moves;
  uint32_t moveToken = 0;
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

// The store lock: taken for the handle table with its conflict test, the id counter and the
// parent links.
class StoreLock {
 public:
  StoreLock(StoreState& s, uint32_t timeoutMs) : m_s(s) { m_held = SvCoreMutexTake(s.lock, timeoutMs) == SVBASE_OK; }
  ~StoreLock() {
    if (m_held)
      (void)SvCoreMutexRelease(m_s.lock);  // held by this thread, so the release cannot fail
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  bool held() const { return m_held; }

 private:
  StoreState& m_s;
  bool m_held;
};

// ---- store.cpp: the process state, opening and closing the store ----

Process& proc();
// A new value for a handle or an enumeration.
uintptr_t newValue();
// The open store that `store` names, or nullptr.
StoreState* liveStore(uint32_t store);

// ---- settings.cpp: the registry values and the settings file ----

// A text value of HKLM, cut to 259 characters; nullopt when the key or value is missing.
std::optional<std::string> readMachineString(const char* key, const char* value);
std::string programFolder();
// The three settings from the registry, else from the settings file in programDir (and then
// written back to the registry).
Settings readSettings(const std::string& programDir);

// ---- notify.cpp: the change notification ----

// Remembers a change of folder id; a later change replaces one not sent yet.
void notePending(uint32_t id);
// Starts the notifier for the pending change when the switch is on.
void sendPendingIfOn();

// ---- attributes.cpp: values of the record store ----

std::optional<uint32_t> readDword(StoreState& s, uint32_t id, uint32_t attribute, uint32_t index = 0);
uint32_t writeDword(StoreState& s, uint32_t id, uint32_t attribute, uint32_t index, uint32_t value);
// The name (attribute 1001) as text, read with a 260-byte buffer.
plat::Result<std::string> readName(StoreState& s, uint32_t id);
std::optional<uint32_t> storedParent(StoreState& s, uint32_t id);
// The stored parent, else the default one: the root for any object but the root, 0 for the root.
uint32_t parentOf(StoreState& s, uint32_t id);

// ---- objects.cpp: object handles ----

ObjectHandle* liveHandle(StoreState& s, StMgrHandle handle);
uint32_t openObject(StoreState& s, uintptr_t* out, uint8_t mode, uint8_t objectClass, uint32_t objectId,
                    uint8_t accessMask, uint8_t denyMask);
// Ends the handle's enumerations and frees it; nothing for a value that is not open.
void closeHandle(StoreState& s, uintptr_t value);

// ---- enumerations.cpp ----

void endEnumeration(StoreState& s, uintptr_t value);

// ---- tree.cpp: the parent and child links ----

// Links child under parent (store lock held); with moveFiles the child's directory or file
// moves along when it exists on disk.
uint32_t setParentLocked(StoreState& s, uint32_t child, uint32_t parent, bool moveFiles, int depth = 0);

// ---- paths.cpp: the disk paths of folders and documents ----

// The directory of the root (the data folder) or of a folder; with create every missing
// directory is made on the way.
plat::Result<std::string> folderPath(StoreState& s, uint32_t id, bool create);
// A folder's directory or a document's file; 87 for other objects.
plat::Result<std::string> objectPath(StoreState& s, uint32_t id);

// ---- journal.cpp: the move journal ----

// Moves a disk entry; inside an operation the move is journaled first (outside one, a plain
// move).
plat::Result<void> journaledMove(StoreState& s, const std::string& from, const std::string& to);
// The outer operation's end: committed, the journal goes; not committed, the moves are undone.
void operationEnded(StoreState& s, bool committed);
// Settles a journal left by a crash: the moves of an operation that did not commit are undone.
// False when something could not be put back (the journal stays).
bool recoverMoves(StoreState& s);
// Whether a journal is on disk.
bool journalLeft(const StoreState& s);

// ---- deletion.cpp ----

// An object's own content: its disk entry (withDisk), its link in its parent and its values.
uint32_t deleteContent(StoreState& s, ObjectHandle& h, bool withDisk);

// ---- export wrappers ----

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

}  // namespace stmgr
