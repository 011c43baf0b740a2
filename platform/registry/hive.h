// One registry hive: a SQLite file of keys and values, shared by every process of the machine.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::registry {

// The stored form of a hive (one file per hive, WAL journal so that readers of other processes
// never wait for a writer):
//
//   meta(name TEXT PRIMARY KEY, value TEXT)    "boot" = the machine start the volatile keys
//                                              belong to
//   keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER (NULL for the root), name TEXT,
//        uname TEXT (plat::toUpperAscii of the name: the lookup and sort key), class TEXT,
//        volatile INTEGER, acl TEXT (AccessList::toText), written INTEGER (100 ns since 1601),
//        UNIQUE(parent, uname))
//   vals(id INTEGER PRIMARY KEY AUTOINCREMENT (the creation order), key INTEGER, name TEXT,
//        uname TEXT, type INTEGER, data BLOB, UNIQUE(key, uname))
//
// Key ids are never reused, so a handle to a deleted key cannot reach a key made later under
// the same name.

struct KeyRow {
  int64_t id = 0;
  std::string name;
  std::string keyClass;
  bool isVolatile = false;
  std::string acl;
  uint64_t written = 0;
};

struct ValueRow {
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

// A prepared statement that finalises itself.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return m_stmt != nullptr; }
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, std::string_view text);
  Statement& bindBlob(int index, const uint8_t* data, size_t size);
  Statement& bindNull(int index);
  // SQLITE_ROW, SQLITE_DONE or an error.
  int step();
  int64_t integer(int column) const;
  std::string text(int column) const;
  std::vector<uint8_t> blob(int column) const;

 private:
  sqlite3_stmt* m_stmt = nullptr;
};

// A transaction that rolls back unless committed.
class Transaction {
 public:
  enum class Kind { Read, Write };
  Transaction(sqlite3* db, Kind kind);
  ~Transaction();
  bool ok() const { return m_open; }
  bool commit();

 private:
  sqlite3* m_db;
  bool m_open = false;
};

class Hive {
 public:
  enum class Kind { Machine, User };

  // Opens (creating where missing) the hive file; nullopt when it cannot be opened. A new hive
  // gets its root with the default access list of its kind; `owner` is the account of a user
  // hive.
  static std::unique_ptr<Hive> open(const std::filesystem::path& file, Kind kind, std::string_view owner,
                                    std::string_view bootId);
  ~Hive();

  sqlite3* db() const { return m_db; }
  int64_t rootId() const { return m_root; }
  const std::filesystem::path& file() const { return m_file; }

  std::optional<KeyRow> key(int64_t id) const;
  std::optional<KeyRow> child(int64_t parent, std::string_view name) const;
  // Inserts a key; 0 on failure.
  int64_t insertKey(int64_t parent, std::string_view name, std::string_view keyClass, bool isVolatile,
                    std::string_view acl, uint64_t now);
  bool touch(int64_t id, uint64_t now);
  // Drops the volatile keys when they belong to another machine start than bootId.
  bool dropVolatileKeysUnless(std::string_view bootId);

 private:
  Hive() = default;
  std::filesystem::path m_file;
  sqlite3* m_db = nullptr;
  int64_t m_root = 0;
};

}  // namespace plat::registry
