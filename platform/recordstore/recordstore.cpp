// The indexed-record store over SQLite: one table of typed values keyed by object, attribute
// and sub-index, with searches that resume after the last match they returned.
#include "plat/recordstore.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "plat/export_guard.h"
#include "plat/process_state.h"
#include "plat/win32.h"

namespace plat {
namespace {

namespace fs = std::filesystem;

// The one table of the store. Values are kept as blobs with their type byte; the primary key
// is the address of a value, so a read or a search step is one index lookup.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS odb_value ("
    "  object INTEGER NOT NULL, attribute INTEGER NOT NULL, subindex INTEGER NOT NULL,"
    "  type INTEGER NOT NULL, value BLOB NOT NULL,"
    "  PRIMARY KEY (object, attribute, subindex)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS odb_format (version INTEGER NOT NULL);";

struct Statement {
  sqlite3_stmt* stmt = nullptr;
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { finalize(); }
  void finalize() {
    sqlite3_finalize(stmt);
    stmt = nullptr;
  }
};

struct Store {
  sqlite3* db = nullptr;
  int transactionDepth = 0;
  // Prepared once per open store; they are reset after each use.
  Statement read, write, erase, nextObject, nextAttribute, nextInRange;

  ~Store() { close(); }
  void close() {
    for (Statement* st : {&read, &write, &erase, &nextObject, &nextAttribute, &nextInRange})
      st->finalize();
    if (db) {
      if (transactionDepth > 0)
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(db);
    }
    db = nullptr;
    transactionDepth = 0;
  }
};

struct Search {
  OdbHandle db;
  uint32_t objectId;
  uint32_t attribute;
  uint32_t key;
  uint32_t mode;
  // The last match handed out; the next step looks for the first one after it, so values
  // deleted meanwhile are simply not found again.
  bool started = false;
  uint32_t lastAttribute = 0;
  uint32_t lastIndex = 0;
};

struct State {
  std::mutex lock;
  uint32_t nextHandle = 1;
  std::map<OdbHandle, std::unique_ptr<Store>> stores;
  std::map<OdbSearch, Search> searches;
};

// Outlives every static destructor that might still call in.
State& state() { return processState<State>(); }

Store* findStore(State& s, OdbHandle db) {
  auto it = s.stores.find(db);
  return it == s.stores.end() ? nullptr : it->second.get();
}

uint32_t newHandle(State& s) {
  uint32_t h = s.nextHandle++;
  if (s.nextHandle == 0)
    s.nextHandle = 1;
  return h;
}

void dropSearchesOf(State& s, OdbHandle db) {
  std::erase_if(s.searches, [db](const auto& e) { return e.second.db == db; });
}

bool prepare(sqlite3* db, Statement& st, const char* sql) {
  return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st.stmt, nullptr) == SQLITE_OK;
}

// Maps an SQLite failure to the error numbers the callers know.
uint32_t sqliteError(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_NOMEM:
      return err::kOutOfMemory;
    case SQLITE_FULL:
      return err::kDiskFull;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return err::kSharingViolation;
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return err::kAccessDenied;
    default:
      return err::kWriteFault;
  }
}

struct Reset {
  sqlite3_stmt* stmt;
  ~Reset() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

// Binds the address of one value (object, attribute, sub-index) to parameters 1 to 3.
void bindAddress(sqlite3_stmt* st, uint32_t objectId, uint32_t attribute, uint32_t index) {
  sqlite3_bind_int64(st, 1, objectId);
  sqlite3_bind_int64(st, 2, attribute);
  sqlite3_bind_int64(st, 3, index);
}

// Finds the next match of a search after its last one.
uint32_t step(Store& store, Search& search, uint32_t* attribute, uint32_t* index) {
  sqlite3_stmt* st = nullptr;
  const int64_t afterAttr = search.started ? int64_t(search.lastAttribute) : int64_t(-1);
  const int64_t afterIndex = search.started ? int64_t(search.lastIndex) : int64_t(-1);
  switch (search.mode) {
    case odb::kSearchObject:
      st = store.nextObject.stmt;
      sqlite3_bind_int64(st, 1, search.objectId);
      sqlite3_bind_int64(st, 2, afterAttr);
      sqlite3_bind_int64(st, 3, afterIndex);
      break;
    case odb::kSearchAttribute:
      st = store.nextAttribute.stmt;
      sqlite3_bind_int64(st, 1, search.objectId);
      sqlite3_bind_int64(st, 2, search.attribute);
      sqlite3_bind_int64(st, 3, afterIndex);
      break;
    case odb::kSearchAttributeClass: {
      st = store.nextInRange.stmt;
      const int64_t low = search.key & 0xFF000000u;
      sqlite3_bind_int64(st, 1, search.objectId);
      sqlite3_bind_int64(st, 2, search.attribute);
      sqlite3_bind_int64(st, 3, std::max(afterIndex, low - 1));
      sqlite3_bind_int64(st, 4, low + 0xFFFFFF);
      break;
    }
    default:
      return err::kInvalidParameter;
  }
  Reset reset{st};
  int rc = sqlite3_step(st);
  if (rc == SQLITE_DONE)
    return err::kNoMatch;
  if (rc != SQLITE_ROW)
    return sqliteError(rc);
  *attribute = static_cast<uint32_t>(sqlite3_column_int64(st, 0));
  *index = static_cast<uint32_t>(sqlite3_column_int64(st, 1));
  search.started = true;
  search.lastAttribute = *attribute;
  search.lastIndex = *index;
  return 0;
}

// Runs a call's body inside the export guard (an allocation failure is ERROR_OUTOFMEMORY, any
// other exception ERROR_GEN_FAILURE), under the state lock on the store that `db` names; a value
// that names no store is an invalid handle.
template <class F>
uint32_t onStore(OdbHandle db, F body) noexcept {
  return guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    State& s = state();
    std::lock_guard g(s.lock);
    Store* store = findStore(s, db);
    if (!store)
      return err::kInvalidHandle;
    return body(s, *store);
  });
}

// The same for a store that must also be open.
template <class F>
uint32_t onOpenStore(OdbHandle db, F body) noexcept {
  return onStore(db, [&](State& s, Store& store) -> uint32_t {
    if (!store.db)
      return err::kInvalidHandle;
    return body(s, store);
  });
}

}  // namespace

uint32_t OdbInitialize(OdbHandle* db) {
  return guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    if (!db)
      return err::kInvalidParameter;
    State& s = state();
    std::lock_guard g(s.lock);
    OdbHandle h = newHandle(s);
    s.stores.emplace(h, std::make_unique<Store>());
    *db = h;
    return 0;
  });
}

uint32_t OdbShutdown(OdbHandle db) {
  return onStore(db, [&](State& s, Store&) -> uint32_t {
    dropSearchesOf(s, db);
    s.stores.erase(db);
    return 0;
  });
}

uint32_t OdbOpen(OdbHandle db, const char* folder, uint32_t mode) {
  return onStore(db, [&](State& s, Store& store) -> uint32_t {
    if (!folder || (mode != odb::kOpenExisting && mode != odb::kOpenCreate))
      return err::kInvalidParameter;
    store.close();
    dropSearchesOf(s, db);
    const fs::path file = fs::path(folder) / odb::kStoreFileName;
    std::error_code ec;
    if (mode == odb::kOpenExisting && !fs::is_regular_file(file, ec))
      return err::kOpenFailed;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (mode == odb::kOpenCreate ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(file.c_str(), &store.db, flags, nullptr) != SQLITE_OK) {
      store.close();
      return err::kOpenFailed;
    }
    sqlite3_busy_timeout(store.db, 10000);
    // Write-ahead logging keeps readers and the one writer apart, and a full sync at each commit
    // means an answered write survives a crash of the process or of the machine.
    bool ok =
        sqlite3_exec(store.db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr) ==
            SQLITE_OK &&
        sqlite3_exec(store.db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK &&
        prepare(store.db, store.read,
                "SELECT type, value FROM odb_value WHERE object=?1 AND attribute=?2 AND subindex=?3") &&
        prepare(store.db, store.write,
                "INSERT OR REPLACE INTO odb_value (object, attribute, subindex, type, value) "
                "VALUES (?1, ?2, ?3, ?4, ?5)") &&
        prepare(store.db, store.erase, "DELETE FROM odb_value WHERE object=?1 AND attribute=?2 AND subindex=?3") &&
        prepare(store.db, store.nextObject,
                "SELECT attribute, subindex FROM odb_value WHERE object=?1 AND "
                "(attribute > ?2 OR (attribute = ?2 AND subindex > ?3)) ORDER BY attribute, subindex LIMIT 1") &&
        prepare(store.db, store.nextAttribute,
                "SELECT attribute, subindex FROM odb_value WHERE object=?1 AND attribute=?2 AND subindex > ?3 "
                "ORDER BY subindex LIMIT 1") &&
        prepare(store.db, store.nextInRange,
                "SELECT attribute, subindex FROM odb_value WHERE object=?1 AND attribute=?2 AND subindex > ?3 "
                "AND subindex <= ?4 ORDER BY subindex LIMIT 1");
    if (!ok) {
      store.close();
      return err::kOpenFailed;
    }
    return 0;
  });
}

uint32_t OdbClose(OdbHandle db) {
  return onStore(db, [&](State& s, Store& store) -> uint32_t {
    dropSearchesOf(s, db);
    store.close();
    return 0;
  });
}

uint32_t OdbRead(OdbHandle db, uint32_t objectId, uint32_t attribute, uint32_t index, uint16_t bufferSize,
                 uint8_t* valueType, uint16_t* length, void* buffer) {
  return onOpenStore(db, [&](State&, Store& store) -> uint32_t {
    if (!buffer && bufferSize > 0)
      return err::kInvalidParameter;
    sqlite3_stmt* st = store.read.stmt;
    Reset reset{st};
    bindAddress(st, objectId, attribute, index);
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE)
      return err::kNoMatch;
    if (rc != SQLITE_ROW)
      return sqliteError(rc);
    const auto type = static_cast<uint8_t>(sqlite3_column_int(st, 0));
    const void* data = sqlite3_column_blob(st, 1);
    const int size = sqlite3_column_bytes(st, 1);
    if (buffer && data)
      std::memcpy(buffer, data, std::min<size_t>(static_cast<size_t>(size), bufferSize));
    if (valueType)
      *valueType = type;
    if (length)
      *length = static_cast<uint16_t>(size);
    return 0;
  });
}

uint32_t OdbWrite(OdbHandle db, uint32_t objectId, uint32_t attribute, uint32_t index, uint8_t valueType,
                  uint16_t length, const void* value) {
  return onOpenStore(db, [&](State&, Store& store) -> uint32_t {
    if (!value && length > 0)
      return err::kInvalidParameter;
    static const uint8_t kEmpty = 0;
    sqlite3_stmt* st = store.write.stmt;
    Reset reset{st};
    bindAddress(st, objectId, attribute, index);
    sqlite3_bind_int(st, 4, valueType);
    sqlite3_bind_blob(st, 5, value ? value : &kEmpty, length, SQLITE_TRANSIENT);
    int rc = sqlite3_step(st);
    return rc == SQLITE_DONE ? 0 : sqliteError(rc);
  });
}

uint32_t OdbDelete(OdbHandle db, uint32_t objectId, uint32_t attribute, uint32_t index) {
  return onOpenStore(db, [&](State&, Store& store) -> uint32_t {
    sqlite3_stmt* st = store.erase.stmt;
    Reset reset{st};
    bindAddress(st, objectId, attribute, index);
    int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE)
      return sqliteError(rc);
    return sqlite3_changes(store.db) > 0 ? 0 : err::kNoMatch;
  });
}

uint32_t OdbBeginSearch(OdbHandle db, uint32_t objectId, uint32_t attribute, uint32_t key, uint32_t mode,
                        OdbSearch* search) {
  if (!search)
    return err::kInvalidParameter;
  *search = 0;
  return onOpenStore(db, [&](State& s, Store& store) -> uint32_t {
    if (mode != odb::kSearchObject && mode != odb::kSearchAttribute && mode != odb::kSearchAttributeClass)
      return err::kInvalidParameter;
    // Looks for a first match without consuming it, so that "no match" is known at the start.
    Search probe{db, objectId, attribute, key, mode};
    uint32_t a = 0, i = 0;
    uint32_t rc = step(store, probe, &a, &i);
    if (rc != 0)
      return rc;
    OdbSearch h = newHandle(s);
    s.searches.emplace(h, Search{db, objectId, attribute, key, mode});
    *search = h;
    return 0;
  });
}

uint32_t OdbReadSearchResult(OdbHandle db, OdbSearch search, uint32_t* first, uint32_t* attribute, uint32_t* index,
                             void* reserved1, void* reserved2, void* reserved3, void* reserved4) {
  if (!first || !attribute || !index || reserved1 || reserved2 || reserved3 || reserved4)
    return err::kInvalidParameter;
  return onOpenStore(db, [&](State& s, Store& store) -> uint32_t {
    auto it = s.searches.find(search);
    if (it == s.searches.end() || it->second.db != db)
      return err::kInvalidHandle;
    uint32_t a = 0, i = 0;
    uint32_t rc = step(store, it->second, &a, &i);
    if (rc != 0)
      return rc;
    *first = it->second.objectId;
    *attribute = a;
    *index = i;
    return 0;
  });
}

uint32_t OdbEndSearch(OdbHandle db, OdbSearch search) {
  return onStore(db, [&](State& s, Store&) -> uint32_t {
    if (search == 0)
      return 0;
    auto it = s.searches.find(search);
    if (it == s.searches.end() || it->second.db != db)
      return err::kInvalidHandle;
    s.searches.erase(it);
    return 0;
  });
}

uint32_t OdbBeginTransaction(OdbHandle db) {
  return onOpenStore(db, [&](State&, Store& store) -> uint32_t {
    if (store.transactionDepth == 0) {
      int rc = sqlite3_exec(store.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK)
        return sqliteError(rc);
    }
    ++store.transactionDepth;
    return 0;
  });
}

uint32_t OdbEndTransaction(OdbHandle db) {
  return onOpenStore(db, [&](State&, Store& store) -> uint32_t {
    if (store.transactionDepth == 0)
      return err::kInvalidFunction;
    if (--store.transactionDepth > 0)
      return 0;
    int rc = sqlite3_exec(store.db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_exec(store.db, "ROLLBACK", nullptr, nullptr, nullptr);
      return sqliteError(rc);
    }
    return 0;
  });
}

}  // namespace plat
