// SQLite storage of one registry hive.
#include "hive.h"
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "plat/ascii.h"
#include "plat/security.h"
#include "plat/win32.h"

namespace plat::registry {

namespace {

// How long a writer waits for another process's transaction before reporting failure. Writes
// are short, so this is only reached when a process hangs holding the lock.
constexpr int kBusyTimeoutMs = 30000;

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

AccessList defaultRootList(Hive::Kind kind, std::string_view owner) {
  AccessList list{{kTrusteeSystem, access::kKeyAllAccess}, {kTrusteeAdministrators, access::kKeyAllAccess}};
  if (kind == Hive::Kind::Machine)
    list.allow(kTrusteeUsers, access::kKeyRead);
  else
    list.allow(owner, access::kKeyAllAccess);
  return list;
}

}  // namespace

Statement::Statement(sqlite3* db, const char* sql) {
  if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
  }
}

Statement::~Statement() { sqlite3_finalize(m_stmt); }

Statement& Statement::bind(int index, int64_t value) {
  if (m_stmt)
    sqlite3_bind_int64(m_stmt, index, value);
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  if (m_stmt)
    sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bindBlob(int index, const uint8_t* data, size_t size) {
  if (m_stmt)
    sqlite3_bind_blob(m_stmt, index, size ? data : reinterpret_cast<const uint8_t*>(""), static_cast<int>(size),
                      SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bindNull(int index) {
  if (m_stmt)
    sqlite3_bind_null(m_stmt, index);
  return *this;
}

int Statement::step() { return m_stmt ? sqlite3_step(m_stmt) : SQLITE_ERROR; }

int64_t Statement::integer(int column) const { return sqlite3_column_int64(m_stmt, column); }

std::string Statement::text(int column) const {
  const unsigned char* p = sqlite3_column_text(m_stmt, column);
  int n = sqlite3_column_bytes(m_stmt, column);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

std::vector<uint8_t> Statement::blob(int column) const {
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(m_stmt, column));
  int n = sqlite3_column_bytes(m_stmt, column);
  return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}

Transaction::Transaction(sqlite3* db, Kind kind) : m_db(db) {
  m_open = exec(db, kind == Kind::Write ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
  if (m_open)
    exec(m_db, "ROLLBACK");
}

bool Transaction::commit() {
  if (!m_open)
    return false;
  m_open = false;
  if (exec(m_db, "COMMIT"))
    return true;
  exec(m_db, "ROLLBACK");
  return false;
}

std::unique_ptr<Hive> Hive::open(const std::filesystem::path& file, Kind kind, std::string_view owner,
                                 std::string_view bootId) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  // Two processes setting up the same new hive at once would race on the switch to WAL, which
  // answers busy without waiting; a lock beside the hive serialises the set-up.
  std::filesystem::path lockPath = file;
  lockPath += ".lock";
  int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd >= 0)
    ::flock(lockFd, LOCK_EX);
  struct LockRelease {
    int fd;
    ~LockRelease() {
      if (fd >= 0)
        ::close(fd);
    }
  } lockRelease{lockFd};
  std::unique_ptr<Hive> hive(new Hive());
  hive->m_file = file;
  if (sqlite3_open_v2(file.c_str(), &hive->m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK)
    return nullptr;
  sqlite3* db = hive->m_db;
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  if (!exec(db, "PRAGMA journal_mode=WAL") || !exec(db, "PRAGMA synchronous=NORMAL"))
    return nullptr;
  {
    Transaction t(db, Transaction::Kind::Write);
    if (!t.ok())
      return nullptr;
    if (!exec(db,
              "CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value TEXT);"
              "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER, name TEXT,"
              " uname TEXT, class TEXT, volatile INTEGER, acl TEXT, written INTEGER, UNIQUE(parent, uname));"
              "CREATE TABLE IF NOT EXISTS vals(id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER, name TEXT,"
              " uname TEXT, type INTEGER, data BLOB, UNIQUE(key, uname));"))
      return nullptr;
    Statement root(db, "SELECT id FROM keys WHERE parent IS NULL");
    if (root.step() == SQLITE_ROW) {
      hive->m_root = root.integer(0);
    } else {
      Statement ins(
          db, "INSERT INTO keys(parent, name, uname, class, volatile, acl, written) VALUES(NULL, '', '', '', 0, ?, 0)");
      ins.bind(1, defaultRootList(kind, owner).toText());
      if (ins.step() != SQLITE_DONE)
        return nullptr;
      hive->m_root = sqlite3_last_insert_rowid(db);
      Statement boot(db, "INSERT OR REPLACE INTO meta(name, value) VALUES('boot', ?)");
      boot.bind(1, bootId);
      if (boot.step() != SQLITE_DONE)
        return nullptr;
    }
    if (!t.commit())
      return nullptr;
  }
  if (!hive->dropVolatileKeysUnless(bootId))
    return nullptr;
  return hive;
}

Hive::~Hive() { sqlite3_close_v2(m_db); }

std::optional<KeyRow> Hive::key(int64_t id) const {
  Statement s(m_db, "SELECT id, name, class, volatile, acl, written FROM keys WHERE id = ?");
  s.bind(1, id);
  if (s.step() != SQLITE_ROW)
    return std::nullopt;
  return KeyRow{s.integer(0), s.text(1), s.text(2), s.integer(3) != 0, s.text(4), static_cast<uint64_t>(s.integer(5))};
}

std::optional<KeyRow> Hive::child(int64_t parent, std::string_view name) const {
  Statement s(m_db, "SELECT id, name, class, volatile, acl, written FROM keys WHERE parent = ? AND uname = ?");
  s.bind(1, parent).bind(2, toUpperAscii(name));
  if (s.step() != SQLITE_ROW)
    return std::nullopt;
  return KeyRow{s.integer(0), s.text(1), s.text(2), s.integer(3) != 0, s.text(4), static_cast<uint64_t>(s.integer(5))};
}

int64_t Hive::insertKey(int64_t parent, std::string_view name, std::string_view keyClass, bool isVolatile,
                        std::string_view acl, uint64_t now) {
  Statement s(m_db, "INSERT INTO keys(parent, name, uname, class, volatile, acl, written) VALUES(?, ?, ?, ?, ?, ?, ?)");
  s.bind(1, parent)
      .bind(2, name)
      .bind(3, toUpperAscii(name))
      .bind(4, keyClass)
      .bind(5, isVolatile ? 1 : 0)
      .bind(6, acl);
  s.bind(7, static_cast<int64_t>(now));
  if (s.step() != SQLITE_DONE)
    return 0;
  return sqlite3_last_insert_rowid(m_db);
}

bool Hive::touch(int64_t id, uint64_t now) {
  Statement s(m_db, "UPDATE keys SET written = ? WHERE id = ?");
  s.bind(1, static_cast<int64_t>(now)).bind(2, id);
  return s.step() == SQLITE_DONE;
}

bool Hive::dropVolatileKeysUnless(std::string_view bootId) {
  Statement current(m_db, "SELECT value FROM meta WHERE name = 'boot'");
  if (current.step() == SQLITE_ROW && current.text(0) == bootId)
    return true;
  Transaction t(m_db, Transaction::Kind::Write);
  if (!t.ok())
    return false;
  // Another process may have dropped them since the look above.
  Statement again(m_db, "SELECT value FROM meta WHERE name = 'boot'");
  if (again.step() == SQLITE_ROW && again.text(0) == bootId)
    return true;
  // A volatile key has only volatile keys below it, so dropping every volatile key leaves no
  // key without its parent.
  if (!exec(m_db,
            "DELETE FROM vals WHERE key IN (SELECT id FROM keys WHERE volatile = 1);"
            "DELETE FROM keys WHERE volatile = 1;"))
    return false;
  Statement boot(m_db, "INSERT OR REPLACE INTO meta(name, value) VALUES('boot', ?)");
  boot.bind(1, bootId);
  if (boot.step() != SQLITE_DONE)
    return false;
  return t.commit();
}

}  // namespace plat::registry
