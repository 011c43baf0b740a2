// The address book's SQLite file.
#include "plat/wabstore.h"

#include <sqlite3.h>

#include <cstring>
#include <utility>

#include "plat/bytes.h"
#include "plat/files.h"

namespace plat::wab {
namespace {

// Keeps address book entries and list memberships in one SQLite file and hands them out by number.
// Opening a store creates the file if asked and then checks its content; later calls bind and step
// prepared statements and turn SQLite's codes into err values. An entry names its container by
// parent number, while memberships are number pairs in a table of their own. The connection runs
// without SQLite's mutex and one statement is kept between calls, so threads sharing a store must
// take turns. Operations that begin a transaction cannot be called inside another one, because
// SQLite does not nest BEGIN.
constexpr const char* kFormat = "svwab 1";
// The format text in the first INSERT must stay equal to kFormat, or a newly made file fails
// check(). The last INSERT makes entry 1, the container from which the tree grows; its parent 0
// has no row. Parents carry no foreign key, so insert() and check() enforce them.
constexpr const char* kSchema =
    "CREATE TABLE wab_meta (key TEXT PRIMARY KEY, value TEXT);"
    "CREATE TABLE wab_entry (id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, type INTEGER NOT NULL,"
    " name TEXT NOT NULL, email TEXT, business_fax TEXT, home_fax TEXT);"
    "CREATE INDEX wab_entry_parent ON wab_entry (parent, name, id);"
    "CREATE TABLE wab_member (list INTEGER NOT NULL, member INTEGER NOT NULL, PRIMARY KEY (list, member));"
    "INSERT INTO wab_meta VALUES ('format', 'svwab 1');"
    "INSERT INTO wab_entry (id, parent, type, name) VALUES (1, 0, 4, 'Contacts');";

// One prepared statement, finalised by its one owner.
struct Statement {
  sqlite3_stmt* s = nullptr;
  Statement() = default;
  Statement(Statement&& o) noexcept : s(std::exchange(o.s, nullptr)) {}
  Statement& operator=(Statement&& o) noexcept {
    // The swap hands the old statement to the source object, whose destructor finalises it.
    std::swap(s, o.s);
    return *this;
  }
  ~Statement() { sqlite3_finalize(s); }
};

std::string column(sqlite3_stmt* s, int i) {
  const unsigned char* t = sqlite3_column_text(s, i);
  // A NULL column, such as the e-mail address of the entry made by the schema, reads as an empty
  // string. The text is copied because SQLite's pointer dies with the next step, reset or
  // finalise.
  return t ? reinterpret_cast<const char*>(t) : std::string();
}

void bindText(sqlite3_stmt* s, int i, const std::string& t) {
  // SQLITE_TRANSIENT makes SQLite take its own copy, so the string need not outlive the call.
  sqlite3_bind_text(s, i, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
}

// The texts of an entry (name, e-mail address, business and home fax) bound from `first` on.
void bindTexts(sqlite3_stmt* s, int first, const Entry& e) {
  // The order must match the placeholders in the SQL: insert() starts at 3 and fills ?3 to ?6,
  // update() starts at 2 and fills ?2 to ?5.
  bindText(s, first, e.name);
  bindText(s, first + 1, e.email);
  bindText(s, first + 2, e.businessFax);
  bindText(s, first + 3, e.homeFax);
}

uint32_t errorOf(int rc) {
  // Extended result codes keep the primary code in the low byte, so 517 (0x205, a kind of busy) is
  // handled as 5, SQLITE_BUSY.
  switch (rc & 0xFF) {
    case SQLITE_NOMEM:
      return err::kOutOfMemory;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
      return err::kFileCorrupt;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return err::kSharingViolation;
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return err::kAccessDenied;
    case SQLITE_FULL:
      return err::kDiskFull;
    default:
      return err::kGenFailure;
  }
}

}  // namespace

std::vector<uint8_t> entryId(int64_t id, uint32_t type) {
  // The layout is the mark, the type at byte 4 and the number at byte 8, both little-endian. Entry
  // 1 of type 4 gives "SVWB", 04 00 00 00, 01 and seven zero bytes.
  std::vector<uint8_t> out(kEntryIdSize);
  std::memcpy(out.data(), "SVWB", 4);
  storeLe32(out.data() + 4, type);
  storeLe64(out.data() + 8, static_cast<uint64_t>(id));
  return out;
}

// Only the form is checked: size, mark and a known type. The number may be 0, which CreateEntry
// takes as a template, or belong to no entry, so callers still have to look it up and compare the
// stored type.
std::optional<std::pair<int64_t, uint32_t>> parseEntryId(std::span<const uint8_t> id) {
  if (id.size() != kEntryIdSize || std::memcmp(id.data(), "SVWB", 4) != 0)
    return std::nullopt;
  const uint32_t type = loadLe32(id.data() + 4);
  if (type != kContainer && type != kContact && type != kList)
    return std::nullopt;
  return std::pair{static_cast<int64_t>(loadLe64(id.data() + 8)), type};
}

struct Store::Impl {
  sqlite3* db = nullptr;
  mutable Statement after;  // childrenAfter's, finalised before the file is closed
  ~Impl() {
    // Members are destroyed after this body has run, so without this line the close would come
    // first and SQLite would hold the connection open until the statement was finalised.
    after = Statement();
    sqlite3_close_v2(db);
  }

  Result<Statement> prepare(const char* sql) const {
    Statement st;
    if (int rc = sqlite3_prepare_v2(db, sql, -1, &st.s, nullptr); rc != SQLITE_OK)
      return fail(errorOf(rc));
    return st;
  }
  // The one row that `sql` finds for `id` (bound as ?1), the statement standing on it;
  // kNotFound when there is none.
  Result<Statement> rowOf(const char* sql, int64_t id) const {
    auto st = prepare(sql);
    if (!st)
      return fail(st.error());
    sqlite3_bind_int64(st->s, 1, id);
    int rc = sqlite3_step(st->s);
    if (rc == SQLITE_DONE)
      return fail(err::kNotFound);
    if (rc != SQLITE_ROW)
      return fail(errorOf(rc));
    return std::move(*st);
  }
  // `sql` run once over the two numbers `a` and `b` (bound as ?1 and ?2).
  Result<void> runOver(const char* sql, int64_t a, int64_t b) const {
    auto st = prepare(sql);
    if (!st)
      return fail(st.error());
    sqlite3_bind_int64(st->s, 1, a);
    sqlite3_bind_int64(st->s, 2, b);
    if (int rc = sqlite3_step(st->s); rc != SQLITE_DONE)
      return fail(errorOf(rc));
    return {};
  }
  Result<void> exec(const char* sql) const {
    if (int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK)
      return fail(errorOf(rc));
    return {};
  }
  // The number in `e.id` is ignored and SQLite picks a new one, stored through `id` unless that is
  // null. A missing parent becomes kInvalidParameter, so that kNotFound is not mistaken for the
  // entry itself.
  Result<void> insert(const Entry& e, int64_t* id) const {
    auto parent = typeOf(e.parent);
    if (!parent)
      return fail(parent.error() == err::kNotFound ? err::kInvalidParameter : parent.error());
    if (*parent != kContainer || (e.type != kContact && e.type != kList && e.type != kContainer))
      return fail(err::kInvalidParameter);
    auto st = prepare(
        "INSERT INTO wab_entry (parent, type, name, email, business_fax, home_fax) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!st)
      return fail(st.error());
    sqlite3_bind_int64(st->s, 1, e.parent);
    sqlite3_bind_int(st->s, 2, static_cast<int>(e.type));
    bindTexts(st->s, 3, e);
    if (int rc = sqlite3_step(st->s); rc != SQLITE_DONE)
      return fail(errorOf(rc));
    if (id)
      *id = sqlite3_last_insert_rowid(db);
    return {};
  }
  Result<uint32_t> typeOf(int64_t id) const {
    auto st = rowOf("SELECT type FROM wab_entry WHERE id = ?1", id);
    if (!st)
      return fail(st.error());
    return static_cast<uint32_t>(sqlite3_column_int(st->s, 0));
  }
  // The whole file checked before anything in it is used: its pages, its format mark and that
  // every entry has a known type and a container as its parent.
  Result<void> check() const {
    // Each query answers with one value: "ok", the format text, or a count of bad entries that
    // must be 0. Entry 1 is exempt from the parent test because its parent is 0.
    for (const char* sql : {"PRAGMA quick_check", "SELECT value FROM wab_meta WHERE key = 'format'",
                            "SELECT count(*) FROM wab_entry e WHERE e.type NOT IN (4, 6, 8) OR (e.id <> 1 AND NOT "
                            "EXISTS (SELECT 1 FROM wab_entry p WHERE p.id = e.parent AND p.type = 4))"}) {
      auto st = prepare(sql);
      // A missing table makes prepare fail with SQLite's general error, which here means that the
      // file is not an address book.
      if (!st)
        return fail(st.error() == err::kGenFailure ? err::kFileCorrupt : st.error());
      int rc = sqlite3_step(st->s);
      if (rc != SQLITE_ROW)
        return fail(rc == SQLITE_DONE ? err::kFileCorrupt : errorOf(rc));
      const std::string answer = column(st->s, 0);
      if (sql[0] == 'P' ? answer != "ok" : sql[7] == 'v' ? answer != kFormat : answer != "0")
        return fail(err::kFileCorrupt);
    }
    return {};
  }
};

Store::Store(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Store::~Store() = default;

Result<std::unique_ptr<Store>> Store::open(const std::filesystem::path& path, bool create) {
  std::error_code ec;
  bool fresh = false;
  if (!std::filesystem::exists(path, ec)) {
    if (!create)
      return fail(err::kFileNotFound);
    // Made through the file layer so that it is owner-only from its first byte; SQLite gives
    // its journal the file's own permissions.
    auto made = files::open(path, files::Access::Write, files::Share::None, files::Disposition::CreateNew);
    if (!made)
      return fail(made.error());
    fresh = true;
  }
  auto impl = std::make_unique<Impl>();
  if (int rc = sqlite3_open_v2(path.c_str(), &impl->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
      rc != SQLITE_OK)
    return fail(errorOf(rc) == err::kGenFailure ? err::kFileCorrupt : errorOf(rc));
  // A lock held by another connection is waited for up to five seconds before the call fails with
  // kSharingViolation.
  sqlite3_busy_timeout(impl->db, 5000);
  if (fresh) {
    if (auto made = impl->exec(kSchema); !made) {
      // The schema runs without a transaction, so a failure can leave some tables behind. The file
      // is closed and then removed, since the next open would find it existing and reject it in
      // check().
      impl.reset();
      std::filesystem::remove(path, ec);
      return fail(made.error());
    }
  }
  if (auto checked = impl->check(); !checked)
    return fail(checked.error());
  return std::unique_ptr<Store>(new Store(std::move(impl)));
}

Result<int64_t> Store::add(const Entry& entry) {
  int64_t id = 0;
  if (auto r = m_impl->insert(entry, &id); !r)
    return fail(r.error());
  return id;
}

Result<void> Store::addMany(const std::vector<Entry>& entries) {
  // One transaction makes the batch all or nothing: an entry that is refused takes back those
  // inserted before it.
  if (auto r = m_impl->exec("BEGIN"); !r)
    return r;
  for (const Entry& e : entries)
    if (auto r = m_impl->insert(e, nullptr); !r) {
      (void)m_impl->exec("ROLLBACK");
      return r;
    }
  return m_impl->exec("COMMIT");
}

namespace {
// The column order is shared by the SELECTs in get, children and childrenAfter and must change in
// all of them together.
Entry entryOf(sqlite3_stmt* s) {
  Entry e;
  e.id = sqlite3_column_int64(s, 0);
  e.parent = sqlite3_column_int64(s, 1);
  e.type = static_cast<uint32_t>(sqlite3_column_int(s, 2));
  e.name = column(s, 3);
  e.email = column(s, 4);
  e.businessFax = column(s, 5);
  e.homeFax = column(s, 6);
  return e;
}
}  // namespace

Result<Entry> Store::get(int64_t id) const {
  auto st =
      m_impl->rowOf("SELECT id, parent, type, name, email, business_fax, home_fax FROM wab_entry WHERE id = ?1", id);
  if (!st)
    return fail(st.error());
  return entryOf(st->s);
}

Result<void> Store::update(const Entry& e) {
  auto st =
      m_impl->prepare("UPDATE wab_entry SET name = ?2, email = ?3, business_fax = ?4, home_fax = ?5 WHERE id = ?1");
  if (!st)
    return fail(st.error());
  sqlite3_bind_int64(st->s, 1, e.id);
  bindTexts(st->s, 2, e);
  if (int rc = sqlite3_step(st->s); rc != SQLITE_DONE)
    return fail(errorOf(rc));
  // SQLite counts matched rows even when the values stay the same, so saving an unchanged entry
  // succeeds and 0 means there is no such entry. Parent and type are not written.
  if (sqlite3_changes(m_impl->db) == 0)
    return fail(err::kNotFound);
  return {};
}

Result<void> Store::remove(int64_t id) {
  auto type = m_impl->typeOf(id);
  if (!type)
    return fail(type.error());
  if (id == kTopContainer)
    return fail(err::kAccessDenied);
  if (*type == kContainer) {
    auto n = childCount(id);
    if (!n)
      return fail(n.error());
    if (*n)
      return fail(err::kDirNotEmpty);
  }
  // Memberships go on both sides, as list and as member. SQLite may give a deleted highest number
  // to the next entry, which would otherwise inherit the old links. Both statements are prepared
  // before BEGIN, so a failure there leaves no transaction open.
  auto st = m_impl->prepare("DELETE FROM wab_member WHERE list = ?1 OR member = ?1");
  auto del = m_impl->prepare("DELETE FROM wab_entry WHERE id = ?1");
  if (!st || !del)
    return fail(!st ? st.error() : del.error());
  sqlite3_bind_int64(st->s, 1, id);
  sqlite3_bind_int64(del->s, 1, id);
  if (auto r = m_impl->exec("BEGIN"); !r)
    return r;
  int rc = sqlite3_step(st->s);
  if (rc == SQLITE_DONE)
    rc = sqlite3_step(del->s);
  if (rc != SQLITE_DONE) {
    (void)m_impl->exec("ROLLBACK");
    return fail(errorOf(rc));
  }
  return m_impl->exec("COMMIT");
}

Result<std::vector<Entry>> Store::children(int64_t container, size_t after, size_t limit) const {
  // Ordering by id after name fixes the order of equal names, so pages neither repeat nor skip
  // them. With `after` 20 and `limit` 10 this gives rows 21 to 30, but SQLite still steps over the
  // first 20.
  auto st = m_impl->prepare(
      "SELECT id, parent, type, name, email, business_fax, home_fax FROM wab_entry WHERE parent = ?1 "
      "ORDER BY name, id LIMIT ?2 OFFSET ?3");
  if (!st)
    return fail(st.error());
  sqlite3_bind_int64(st->s, 1, container);
  sqlite3_bind_int64(st->s, 2, static_cast<int64_t>(limit));
  sqlite3_bind_int64(st->s, 3, static_cast<int64_t>(after));
  std::vector<Entry> out;
  int rc;
  while ((rc = sqlite3_step(st->s)) == SQLITE_ROW)
    out.push_back(entryOf(st->s));
  if (rc != SQLITE_DONE)
    return fail(errorOf(rc));
  return out;
}

// Continues from a row's name and id instead of a count, so rows added or removed earlier do not
// shift the page. With (Ann, 5), (Bob, 3), (Bob, 9), (Cy, 2), reading after (Bob, 3) gives (Bob,
// 9) and (Cy, 2); comparing names alone would skip the second Bob.
Result<std::vector<Entry>> Store::childrenAfter(int64_t container, const std::string& name, int64_t id,
                                                size_t limit) const {
  // Kept prepared: a table reads on with it a page at a time.
  Statement& st = m_impl->after;
  if (!st.s) {
    auto made = m_impl->prepare(
        "SELECT id, parent, type, name, email, business_fax, home_fax FROM wab_entry WHERE parent = ?1 "
        "AND (name > ?2 OR (name = ?2 AND id > ?3)) ORDER BY name, id LIMIT ?4");
    if (!made)
      return fail(made.error());
    st = std::move(*made);
  }
  sqlite3_bind_int64(st.s, 1, container);
  bindText(st.s, 2, name);
  sqlite3_bind_int64(st.s, 3, id);
  sqlite3_bind_int64(st.s, 4, static_cast<int64_t>(limit));
  std::vector<Entry> out;
  // The limit comes from the caller and may be huge, so it reserves room for at most 256 entries
  // up front.
  out.reserve(limit < 256 ? limit : 256);
  int rc;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW)
    out.push_back(entryOf(st.s));
  // Reset comes before the error check so that a failed read also leaves the kept statement ready;
  // binding new values to a statement not reset fails.
  sqlite3_reset(st.s);
  if (rc != SQLITE_DONE)
    return fail(errorOf(rc));
  return out;
}

Result<size_t> Store::childCount(int64_t container) const {
  auto st = m_impl->prepare("SELECT count(*) FROM wab_entry WHERE parent = ?1");
  if (!st)
    return fail(st.error());
  sqlite3_bind_int64(st->s, 1, container);
  if (int rc = sqlite3_step(st->s); rc != SQLITE_ROW)
    return fail(errorOf(rc));
  return static_cast<size_t>(sqlite3_column_int64(st->s, 0));
}

Result<void> Store::addMember(int64_t list, int64_t member) {
  auto l = m_impl->typeOf(list);
  auto m = m_impl->typeOf(member);
  if (!l || !m)
    return fail(err::kNotFound);
  if (*l != kList || *m == kContainer)
    return fail(err::kInvalidParameter);
  // A pair already present is ignored and counts as success, which matters because an Item adds
  // its membership again on every SaveChanges.
  return m_impl->runOver("INSERT OR IGNORE INTO wab_member (list, member) VALUES (?1, ?2)", list, member);
}

Result<void> Store::removeMember(int64_t list, int64_t member) {
  if (auto r = m_impl->runOver("DELETE FROM wab_member WHERE list = ?1 AND member = ?2", list, member); !r)
    return r;
  if (sqlite3_changes(m_impl->db) == 0)
    return fail(err::kNotFound);
  return {};
}

Result<int64_t> Store::copy(int64_t id, int64_t container) {
  auto e = get(id);
  if (!e)
    return fail(e.error());
  if (e->type == kContainer)
    return fail(err::kInvalidParameter);
  // A copied list gets links to the same member entries; the members themselves are not copied. A
  // contact goes on with an empty vector.
  auto members = e->type == kList ? this->members(id) : Result<std::vector<int64_t>>(std::vector<int64_t>{});
  if (!members)
    return fail(members.error());
  e->parent = container;
  if (auto r = m_impl->exec("BEGIN"); !r)
    return fail(r.error());
  int64_t made = 0;
  auto r = m_impl->insert(*e, &made);
  // The loop stops at the first failure. addMember can look up the new list before COMMIT because
  // a connection sees its own uncommitted rows.
  for (size_t i = 0; r && i < members->size(); ++i)
    r = addMember(made, (*members)[i]);
  if (!r) {
    (void)m_impl->exec("ROLLBACK");
    return fail(r.error());
  }
  if (auto c = m_impl->exec("COMMIT"); !c) {
    (void)m_impl->exec("ROLLBACK");
    return fail(c.error());
  }
  return made;
}

Result<std::vector<int64_t>> Store::members(int64_t list) const {
  // Members come back by ascending entry number, whatever order they were added in.
  auto st = m_impl->prepare("SELECT member FROM wab_member WHERE list = ?1 ORDER BY member");
  if (!st)
    return fail(st.error());
  sqlite3_bind_int64(st->s, 1, list);
  std::vector<int64_t> out;
  int rc;
  while ((rc = sqlite3_step(st->s)) == SQLITE_ROW)
    out.push_back(sqlite3_column_int64(st->s, 0));
  if (rc != SQLITE_DONE)
    return fail(errorOf(rc));
  return out;
}

}  // namespace plat::wab
