// The registry calls: predefined roots, the process's key handles, access checks and values.
#include "plat/registry.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>

#include "hive.h"
#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/machine.h"
#include "plat/process_state.h"
#include "plat/registry_testing.h"

namespace fs = std::filesystem;

namespace plat {

namespace {

using registry::Hive;
using registry::KeyRow;
using registry::Statement;
using registry::Transaction;

constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;
constexpr uint32_t kAllRights = 0xFFFFFFFFu;
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
constexpr uintptr_t kFirstHandle = 0x1000;

// A handle resolved for one call: the hive, the key and the rights the handle holds.
struct Target {
  Hive* hive = nullptr;
  int64_t id = 0;
  uint32_t granted = 0;
  bool predefined = false;
};

struct OpenKey {
  fs::path hiveFile;
  int64_t id;
  uint32_t granted;
};

uint64_t fileTimeNow() {
  auto since = Clock::instance().wallTime().time_since_epoch();
  return kUnixEpochAsFileTime +
         static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100);
}

std::string randomBootId() {
  std::random_device rd;
  char text[24];
  std::snprintf(text, sizeof text, "%08x%08x", rd(), rd());
  return text;
}

// The process-wide registry state: the open hives (one connection per hive file) and the
// table of key handles. One lock guards both; a call holds it from start to end.
class Registry {
 public:
  // Never destroyed: handles may be closed at exit.
  static Registry& instance() { return processState<Registry>(); }

  std::mutex lock;

  // Whether keys carry security on this machine (not on the Windows 9x family). machine.ini is
  // read again only when it changed.
  bool secured() {
    fs::path file = Machine::current().settingsFile();
    struct stat st {};
    int64_t stamp =
        ::stat(file.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec : -1;
    if (file != m_settingsFile || stamp != m_settingsStamp) {
      m_settingsFile = file;
      m_settingsStamp = stamp;
      m_secured = Machine::current().windowsVersion().isNT();
    }
    return m_secured;
  }

  std::string bootId() {
    fs::path file = Machine::current().runDir() / "registry-boot";
    std::ifstream in(file);
    std::string id;
    if (in >> id && !id.empty())
      return id;
    return writeBootId(file, /*replace=*/false);
  }

  std::string newBoot() { return writeBootId(Machine::current().runDir() / "registry-boot", /*replace=*/true); }

  Hive* hive(const fs::path& file, Hive::Kind kind, std::string_view owner) {
    auto it = m_hives.find(file);
    if (it != m_hives.end())
      return it->second.get();
    auto h = Hive::open(file, kind, owner, bootId());
    if (!h)
      return nullptr;
    Hive* raw = h.get();
    m_hives.emplace(file, std::move(h));
    if (kind == Hive::Kind::Machine)
      ensurePath(raw, {"SOFTWARE", "Classes"});
    else
      ensurePath(raw, {"Software"});
    return raw;
  }

  Hive* machineHive() { return hive(Machine::current().registryDir() / "machine.db", Hive::Kind::Machine, ""); }
  // HKEY_USERS\.DEFAULT, the default user's settings, always there: written by the
  // administrators, read by every account, as the machine's hive is.
  Hive* defaultUserHive() { return hive(Machine::current().registryDir() / "default.db", Hive::Kind::Machine, ""); }

  Hive* userHive(const std::string& account) {
    std::string file = "user-";
    for (char c : account) {
      unsigned char u = static_cast<unsigned char>(c);
      if (std::isalnum(u) || c == '-' || c == '_' || c == '.') {
        file += asciiLower(c);
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", u);
        file += hex;
      }
    }
    return hive(Machine::current().registryDir() / (file + ".db"), Hive::Kind::User, account);
  }

  void dropVolatileKeys(const std::string& bootId) {
    for (auto& [file, h] : m_hives)
      h->dropVolatileKeysUnless(bootId);
  }

  HKEY addHandle(const fs::path& hiveFile, int64_t id, uint32_t granted) {
    uintptr_t value = m_next;
    m_next += 4;
    m_handles[value] = OpenKey{hiveFile, id, granted};
    return reinterpret_cast<HKEY>(value);
  }

  bool closeHandle(HKEY key) { return m_handles.erase(reinterpret_cast<uintptr_t>(key)) != 0; }

  // The hives loaded below HKEY_USERS, by upper-cased load name: the name as given and the file.
  struct LoadedHive {
    std::string name;
    fs::path file;
  };
  std::map<std::string, LoadedHive> loaded;

  // Closes the connection to a hive file: handles into it become invalid.
  void dropHive(const fs::path& file) { m_hives.erase(file); }

  const OpenKey* handle(HKEY key) const {
    auto it = m_handles.find(reinterpret_cast<uintptr_t>(key));
    return it == m_handles.end() ? nullptr : &it->second;
  }

  Hive* hiveOf(const OpenKey& open) {
    auto it = m_hives.find(open.hiveFile);
    return it == m_hives.end() ? nullptr : it->second.get();
  }

 private:
  std::string writeBootId(const fs::path& file, bool replace) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::string id = randomBootId();
    fs::path tmp = file;
    tmp += "." + id;
    {
      std::ofstream out(tmp, std::ios::trunc);
      out << id << "\n";
    }
    if (replace) {
      fs::rename(tmp, file, ec);
    } else {
      // The first process to make the id wins; the others read its id.
      fs::create_hard_link(tmp, file, ec);
      fs::remove(tmp, ec);
      std::ifstream in(file);
      std::string existing;
      if (in >> existing && !existing.empty())
        id = existing;
    }
    return id;
  }

  void ensurePath(Hive* hive, std::initializer_list<const char*> names) {
    Transaction t(hive->db(), Transaction::Kind::Write);
    int64_t parent = hive->rootId();
    for (const char* name : names) {
      auto row = hive->child(parent, name);
      if (row) {
        parent = row->id;
        continue;
      }
      auto parentRow = hive->key(parent);
      if (!parentRow)
        return;
      parent = hive->insertKey(parent, name, "", false, parentRow->acl, fileTimeNow());
      if (parent == 0)
        return;
    }
    t.commit();
  }

  std::map<fs::path, std::unique_ptr<Hive>> m_hives;
  std::map<uintptr_t, OpenKey> m_handles;
  uintptr_t m_next = kFirstHandle;
  fs::path m_settingsFile;
  int64_t m_settingsStamp = -2;
  bool m_secured = true;
};

uint32_t rightsFor(Registry& reg, const std::string& acl) {
  if (!reg.secured())
    return kAllRights;
  auto list = AccessList::fromText(acl);
  return list ? list->grantedTo(currentAccount(), kKeyGenericMapping) : 0;
}

// Resolves a handle for a call. Predefined roots hold the rights their key's list gives.
LSTATUS resolve(Registry& reg, HKEY key, Target* out) {
  uintptr_t value = reinterpret_cast<uintptr_t>(key);
  if (value == reinterpret_cast<uintptr_t>(HKEY_USERS))
    return static_cast<LSTATUS>(err::kNotSupported);
  if (value == reinterpret_cast<uintptr_t>(HKEY_LOCAL_MACHINE) ||
      value == reinterpret_cast<uintptr_t>(HKEY_CLASSES_ROOT) ||
      value == reinterpret_cast<uintptr_t>(HKEY_CURRENT_USER)) {
    Hive* hive =
        value == reinterpret_cast<uintptr_t>(HKEY_CURRENT_USER) ? reg.userHive(currentAccount()) : reg.machineHive();
    if (!hive)
      return static_cast<LSTATUS>(err::kRegistryIoFailed);
    int64_t id = hive->rootId();
    if (value == reinterpret_cast<uintptr_t>(HKEY_CLASSES_ROOT)) {
      auto software = hive->child(id, "SOFTWARE");
      auto classes = software ? hive->child(software->id, "Classes") : std::nullopt;
      if (!classes)
        return static_cast<LSTATUS>(err::kRegistryIoFailed);
      id = classes->id;
    }
    auto row = hive->key(id);
    if (!row)
      return static_cast<LSTATUS>(err::kRegistryIoFailed);
    *out = Target{hive, id, rightsFor(reg, row->acl), true};
    return 0;
  }
  const OpenKey* open = key ? reg.handle(key) : nullptr;
  if (!open)
    return static_cast<LSTATUS>(err::kInvalidHandle);
  Hive* hive = reg.hiveOf(*open);
  if (!hive)
    return static_cast<LSTATUS>(err::kInvalidHandle);
  *out = Target{hive, open->id, open->granted, false};
  return 0;
}

// Resolves a handle and checks that it holds `needed` and that its key still exists.
LSTATUS resolveFor(Registry& reg, HKEY key, uint32_t needed, Target* out) {
  if (LSTATUS s = resolve(reg, key, out))
    return s;
  if ((out->granted & needed) != needed)
    return static_cast<LSTATUS>(err::kAccessDenied);
  if (!out->predefined && !out->hive->key(out->id))
    return static_cast<LSTATUS>(err::kKeyDeleted);
  return 0;
}

// Splits a subkey path into its parts. A trailing backslash is allowed; an empty part or a
// leading backslash is not.
LSTATUS splitPath(const char* subKey, std::vector<std::string_view>* parts) {
  parts->clear();
  if (!subKey || !*subKey)
    return 0;
  std::string_view path(subKey);
  if (path.front() == '\\')
    return static_cast<LSTATUS>(err::kBadPathname);
  if (path.back() == '\\')
    path.remove_suffix(1);
  while (!path.empty()) {
    size_t bs = path.find('\\');
    std::string_view part = path.substr(0, bs);
    if (part.empty())
      return static_cast<LSTATUS>(err::kBadPathname);
    if (part.size() > kMaxKeyName)
      return static_cast<LSTATUS>(err::kInvalidParameter);
    parts->push_back(part);
    if (bs == std::string_view::npos)
      break;
    path.remove_prefix(bs + 1);
  }
  return 0;
}

uint32_t wantedRights(uint32_t samDesired) {
  return mapGenericAccess(samDesired, kKeyGenericMapping) & ~(access::kKeyWow64_32Key | access::kKeyWow64_64Key);
}

// The rights a new handle holds: what was asked (all that the list allows for MAXIMUM_ALLOWED),
// or nullopt when the list refuses part of it.
std::optional<uint32_t> grantFor(Registry& reg, const KeyRow& row, uint32_t samDesired) {
  uint32_t wanted = wantedRights(samDesired);
  if (!reg.secured())
    return kAllRights;
  uint32_t granted = rightsFor(reg, row.acl);
  if (wanted & access::kMaximumAllowed) {
    wanted &= ~access::kMaximumAllowed;
    if (granted == 0)
      return std::nullopt;
    wanted |= granted;
  }
  if ((wanted & ~granted) != 0)
    return std::nullopt;
  return wanted;
}

std::string_view valueNameOf(const char* name) { return name ? std::string_view(name) : std::string_view(); }

// Copies a name into a character buffer of *cch characters with the terminator.
LSTATUS copyName(const std::string& name, char* out, uint32_t* cch) {
  if (name.size() + 1 > *cch) {
    *cch = static_cast<uint32_t>(name.size());
    return static_cast<LSTATUS>(err::kMoreData);
  }
  std::memcpy(out, name.data(), name.size());
  out[name.size()] = '\0';
  *cch = static_cast<uint32_t>(name.size());
  return 0;
}

// Copies data into a byte buffer as RegQueryValueEx does.
LSTATUS copyData(const std::vector<uint8_t>& data, uint8_t* out, uint32_t* cbData) {
  if (!cbData)
    return out ? static_cast<LSTATUS>(err::kInvalidParameter) : 0;
  if (out) {
    if (data.size() > *cbData) {
      *cbData = static_cast<uint32_t>(data.size());
      return static_cast<LSTATUS>(err::kMoreData);
    }
    if (!data.empty())
      std::memcpy(out, data.data(), data.size());
  }
  *cbData = static_cast<uint32_t>(data.size());
  return 0;
}

// Steps a statement that is to give one row: 0 on the row, `none` when there is no row.
LSTATUS oneRow(Statement& s, uint32_t none) {
  int rc = s.step();
  if (rc == SQLITE_DONE)
    return static_cast<LSTATUS>(none);
  if (rc != SQLITE_ROW)
    return static_cast<LSTATUS>(err::kRegistryIoFailed);
  return 0;
}

// Starts a change of a key's values: the handle must hold KEY_SET_VALUE, and its key must still
// exist once the write transaction is open.
LSTATUS beginValueChange(Registry& reg, HKEY key, Target* target, std::optional<Transaction>* t) {
  if (LSTATUS s = resolve(reg, key, target))
    return s;
  if ((target->granted & access::kKeySetValue) == 0)
    return static_cast<LSTATUS>(err::kAccessDenied);
  t->emplace(target->hive->db(), Transaction::Kind::Write);
  if (!(*t)->ok())
    return static_cast<LSTATUS>(err::kRegistryIoFailed);
  if (!target->hive->key(target->id))
    return static_cast<LSTATUS>(err::kKeyDeleted);
  return 0;
}

// A call on a subkey path below a handle: the handle's key, the path's parts, the call's
// transaction and the handle's key as read inside it.
struct PathCall {
  Target target;
  std::vector<std::string_view> parts;
  std::optional<Transaction> t;
  std::optional<KeyRow> row;
};

// Starts a call on a subkey path: resolves the handle, splits the path, opens the transaction
// and reads the handle's key, which must still exist.
LSTATUS beginPathCall(Registry& reg, HKEY key, const char* subKey, Transaction::Kind kind, PathCall* call) {
  if (LSTATUS s = resolve(reg, key, &call->target))
    return s;
  if (LSTATUS s = splitPath(subKey, &call->parts))
    return s;
  call->t.emplace(call->target.hive->db(), kind);
  if (!call->t->ok())
    return static_cast<LSTATUS>(err::kRegistryIoFailed);
  call->row = call->target.hive->key(call->target.id);
  if (!call->row)
    return static_cast<LSTATUS>(err::kKeyDeleted);
  return 0;
}

// Runs a call's body under the registry lock with a handle that holds `needed` and whose key
// still exists: body(target) gives the call's status.
template <class Body>
LSTATUS withKey(HKEY key, uint32_t needed, Body&& body) {
  Registry& reg = Registry::instance();
  std::lock_guard guard(reg.lock);
  Target target;
  if (LSTATUS s = resolveFor(reg, key, needed, &target))
    return s;
  return body(target);
}

// Runs a change of a key's values under the registry lock, inside the write transaction that
// beginValueChange opened: body(target, transaction) gives the call's status.
template <class Body>
LSTATUS withValueChange(HKEY key, Body&& body) {
  Registry& reg = Registry::instance();
  std::lock_guard guard(reg.lock);
  Target target;
  std::optional<Transaction> t;
  if (LSTATUS s = beginValueChange(reg, key, &target, &t))
    return s;
  return body(target, *t);
}

// Steps the statement for the index-th row of an enumeration (bound as its second parameter,
// after the key): 0 on the row, ERROR_NO_MORE_ITEMS past the last one.
LSTATUS enumRow(Statement& s, const Target& target, uint32_t index) {
  s.bind(1, target.id).bind(2, static_cast<int64_t>(index));
  return oneRow(s, err::kNoMoreItems);
}

LSTATUS openOrCreate(HKEY key, const char* subKey, uint32_t options, uint32_t samDesired, const char* keyClass,
                     const SecurityAttributes* security, bool create, HKEY* result, uint32_t* disposition) {
  if (!result)
    return static_cast<LSTATUS>(err::kInvalidParameter);
  Registry& reg = Registry::instance();
  std::lock_guard guard(reg.lock);
  PathCall call;
  if (LSTATUS s = beginPathCall(reg, key, subKey, create ? Transaction::Kind::Write : Transaction::Kind::Read, &call))
    return s;
  auto& [target, parts, t, row] = call;
  Hive* hive = target.hive;
  bool createdAny = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    auto next = hive->child(row->id, parts[i]);
    if (next) {
      row = std::move(next);
      continue;
    }
    if (!create)
      return static_cast<LSTATUS>(err::kFileNotFound);
    // A new key needs the right to create subkeys in its parent: through the caller's handle
    // for the first level, through the parent's list below.
    bool mayCreate = i == 0 ? (target.granted & access::kKeyCreateSubKey) != 0
                            : (rightsFor(reg, row->acl) & access::kKeyCreateSubKey) != 0;
    if (!mayCreate)
      return static_cast<LSTATUS>(err::kAccessDenied);
    bool makeVolatile = (options & reg::kOptionVolatile) != 0;
    if (row->isVolatile && !makeVolatile)
      return static_cast<LSTATUS>(err::kChildMustBeVolatile);
    bool last = i + 1 == parts.size();
    std::string acl = last && security && security->accessList ? security->accessList->toText() : row->acl;
    uint64_t now = fileTimeNow();
    int64_t id = hive->insertKey(row->id, parts[i], last && keyClass ? keyClass : "", makeVolatile, acl, now);
    if (id == 0)
      return static_cast<LSTATUS>(err::kRegistryIoFailed);
    hive->touch(row->id, now);
    row = KeyRow{id, std::string(parts[i]), last && keyClass ? keyClass : "", makeVolatile, acl, now};
    createdAny = true;
  }
  // A key just made is checked like an existing one, against the list it was given; when that
  // refuses the rights asked for, the transaction is rolled back and nothing is made.
  auto granted = grantFor(reg, *row, samDesired);
  if (!granted)
    return static_cast<LSTATUS>(err::kAccessDenied);
  if (create && !t->commit())
    return static_cast<LSTATUS>(err::kRegistryIoFailed);
  *result = reg.addHandle(hive->file(), row->id, *granted);
  if (disposition)
    *disposition = createdAny ? reg::kCreatedNewKey : reg::kOpenedExistingKey;
  return 0;
}

bool isUsersRoot(HKEY key) { return reinterpret_cast<uintptr_t>(key) == reinterpret_cast<uintptr_t>(HKEY_USERS); }

// The default user's hive below HKEY_USERS, which is neither loaded nor unloaded.
constexpr char kDefaultUser[] = ".DEFAULT";
bool isDefaultUser(std::string_view name) { return toUpperAscii(name) == kDefaultUser; }

// A call on a path below HKEY_USERS: the first part names a loaded hive. *root becomes a new
// handle on that hive's root, holding what its access list gives, and *rest the path below it.
LSTATUS openLoadedRoot(const char* subKey, HKEY* root, std::string* rest) {
  std::string_view path = subKey ? std::string_view(subKey) : std::string_view();
  size_t bs = path.find('\\');
  std::string_view name = path.substr(0, bs);
  *rest = bs == std::string_view::npos ? std::string() : std::string(path.substr(bs + 1));
  if (name.empty())
    return static_cast<LSTATUS>(err::kBadPathname);
  Registry& reg = Registry::instance();
  std::lock_guard guard(reg.lock);
  Hive* hive = nullptr;
  if (isDefaultUser(name)) {
    hive = reg.defaultUserHive();
  } else {
    auto it = reg.loaded.find(toUpperAscii(name));
    if (it == reg.loaded.end())
      return static_cast<LSTATUS>(err::kFileNotFound);
    hive = reg.hive(it->second.file, Hive::Kind::User, "");
  }
  auto row = hive ? hive->key(hive->rootId()) : std::nullopt;
  if (!row)
    return static_cast<LSTATUS>(err::kRegistryIoFailed);
  *root = reg.addHandle(hive->file(), row->id, rightsFor(reg, row->acl));
  return 0;
}

// RegOpenKeyEx and RegCreateKeyEx on HKEY_USERS: HKEY_USERS itself, or a path into a loaded hive.
LSTATUS openBelowUsers(const char* subKey, uint32_t options, uint32_t samDesired, const char* keyClass,
                       const SecurityAttributes* security, bool create, HKEY* result, uint32_t* disposition) {
  if (!result)
    return static_cast<LSTATUS>(err::kInvalidParameter);
  if (!subKey || !*subKey) {
    if (create)
      return static_cast<LSTATUS>(err::kAccessDenied);
    *result = HKEY_USERS;
    return 0;
  }
  HKEY root = nullptr;
  std::string rest;
  if (LSTATUS s = openLoadedRoot(subKey, &root, &rest))
    return create && s == static_cast<LSTATUS>(err::kFileNotFound) ? static_cast<LSTATUS>(err::kAccessDenied) : s;
  LSTATUS s = openOrCreate(root, rest.c_str(), options, samDesired, keyClass, security, create, result, disposition);
  RegCloseKey(root);
  return s;
}

// Whether the calling account may load and unload hives.
bool mayLoadHives(Registry& reg) { return !reg.secured() || isAdministrator(currentAccount()); }

// The write-fault seam of plat/registry_testing.h: the write call after that many more fails once.
std::atomic<long> g_failWritesAfter{-1};

LSTATUS injectedWriteFault() {
  long left = g_failWritesAfter.load();
  while (left >= 0) {
    if (g_failWritesAfter.compare_exchange_weak(left, left - 1))
      return left == 0 ? static_cast<LSTATUS>(err::kRegistryIoFailed) : 0;
  }
  return 0;
}

}  // namespace

void failRegistryWriteAfter(long successes) { g_failWritesAfter = successes < 0 ? -1 : successes; }

LSTATUS RegOpenKeyEx(HKEY key, const char* subKey, uint32_t options, uint32_t samDesired, HKEY* result) {
  if (isUsersRoot(key))
    return openBelowUsers(subKey, options & ~reg::kOptionVolatile, samDesired, nullptr, nullptr, false, result,
                          nullptr);
  return openOrCreate(key, subKey, options & ~reg::kOptionVolatile, samDesired, nullptr, nullptr, false, result,
                      nullptr);
}

LSTATUS RegCreateKeyEx(HKEY key, const char* subKey, uint32_t reserved, const char* keyClass, uint32_t options,
                       uint32_t samDesired, const SecurityAttributes* security, HKEY* result, uint32_t* disposition) {
  (void)reserved;
  if (LSTATUS fault = injectedWriteFault())
    return fault;
  if (isUsersRoot(key))
    return openBelowUsers(subKey, options, samDesired, keyClass, security, true, result, disposition);
  return openOrCreate(key, subKey, options, samDesired, keyClass, security, true, result, disposition);
}

LSTATUS RegQueryValueEx(HKEY key, const char* valueName, uint32_t* reserved, uint32_t* type, uint8_t* data,
                        uint32_t* cbData) {
  if (reserved || (data && !cbData))
    return static_cast<LSTATUS>(err::kInvalidParameter);
  return withKey(key, access::kKeyQueryValue, [&](const Target& target) -> LSTATUS {
    Statement s(target.hive->db(), "SELECT type, data FROM vals WHERE key = ? AND uname = ?");
    s.bind(1, target.id).bind(2, toUpperAscii(valueNameOf(valueName)));
    if (LSTATUS st = oneRow(s, err::kFileNotFound))
      return st;
    if (type)
      *type = static_cast<uint32_t>(s.integer(0));
    return copyData(s.blob(1), data, cbData);
  });
}

LSTATUS RegSetValueEx(HKEY key, const char* valueName, uint32_t reserved, uint32_t type, const uint8_t* data,
                      uint32_t cbData) {
  (void)reserved;
  if (LSTATUS fault = injectedWriteFault())
    return fault;
  std::string_view name = valueNameOf(valueName);
  if (name.size() > kMaxValueName)
    return static_cast<LSTATUS>(err::kInvalidParameter);
  if (!data && cbData)
    return static_cast<LSTATUS>(err::kNoaccess);
  return withValueChange(key, [&](const Target& target, Transaction& t) -> LSTATUS {
    // An update in place keeps the value's row, and with it its place in the creation order.
    Statement upd(target.hive->db(), "UPDATE vals SET name = ?, type = ?, data = ? WHERE key = ? AND uname = ?");
    upd.bind(1, name).bind(2, static_cast<int64_t>(type)).bindBlob(3, data, cbData).bind(4, target.id);
    upd.bind(5, toUpperAscii(name));
    if (upd.step() != SQLITE_DONE)
      return static_cast<LSTATUS>(err::kRegistryIoFailed);
    if (sqlite3_changes(target.hive->db()) == 0) {
      Statement ins(target.hive->db(), "INSERT INTO vals(key, name, uname, type, data) VALUES(?, ?, ?, ?, ?)");
      ins.bind(1, target.id).bind(2, name).bind(3, toUpperAscii(name)).bind(4, static_cast<int64_t>(type));
      ins.bindBlob(5, data, cbData);
      if (ins.step() != SQLITE_DONE)
        return static_cast<LSTATUS>(err::kRegistryIoFailed);
    }
    target.hive->touch(target.id, fileTimeNow());
    return t.commit() ? 0 : static_cast<LSTATUS>(err::kRegistryIoFailed);
  });
}

LSTATUS RegEnumKeyEx(HKEY key, uint32_t index, char* name, uint32_t* cchName, uint32_t* reserved, char* keyClass,
                     uint32_t* cchClass, uint64_t* lastWriteTime) {
  if (!name || !cchName || reserved || (keyClass && !cchClass))
    return static_cast<LSTATUS>(err::kInvalidParameter);
  if (isUsersRoot(key)) {
    // The default user, then the loaded hives in the order of their upper-cased names.
    Registry& reg = Registry::instance();
    std::lock_guard guard(reg.lock);
    if (index > reg.loaded.size())
      return static_cast<LSTATUS>(err::kNoMoreItems);
    const std::string listed =
        index == 0 ? std::string(kDefaultUser) : std::next(reg.loaded.begin(), index - 1)->second.name;
    if (LSTATUS st = copyName(listed, name, cchName))
      return st;
    if (keyClass)
      if (LSTATUS st = copyName("", keyClass, cchClass))
        return st;
    if (lastWriteTime)
      *lastWriteTime = 0;
    return 0;
  }
  return withKey(key, access::kKeyEnumerateSubKeys, [&](const Target& target) -> LSTATUS {
    Statement s(target.hive->db(),
                "SELECT name, class, written FROM keys WHERE parent = ? ORDER BY uname LIMIT 1 OFFSET ?");
    if (LSTATUS st = enumRow(s, target, index))
      return st;
    if (LSTATUS st = copyName(s.text(0), name, cchName))
      return st;
    if (keyClass)
      if (LSTATUS st = copyName(s.text(1), keyClass, cchClass))
        return st;
    if (lastWriteTime)
      *lastWriteTime = static_cast<uint64_t>(s.integer(2));
    return 0;
  });
}

LSTATUS RegEnumValue(HKEY key, uint32_t index, char* valueName, uint32_t* cchValueName, uint32_t* reserved,
                     uint32_t* type, uint8_t* data, uint32_t* cbData) {
  if (!valueName || !cchValueName || reserved || (data && !cbData))
    return static_cast<LSTATUS>(err::kInvalidParameter);
  return withKey(key, access::kKeyQueryValue, [&](const Target& target) -> LSTATUS {
    Statement s(target.hive->db(), "SELECT name, type, data FROM vals WHERE key = ? ORDER BY id LIMIT 1 OFFSET ?");
    if (LSTATUS st = enumRow(s, target, index))
      return st;
    std::vector<uint8_t> bytes = s.blob(2);
    LSTATUS nameStatus = copyName(s.text(0), valueName, cchValueName);
    if (type)
      *type = static_cast<uint32_t>(s.integer(1));
    LSTATUS dataStatus = copyData(bytes, data, cbData);
    return nameStatus ? nameStatus : dataStatus;
  });
}

LSTATUS RegDeleteKey(HKEY key, const char* subKey) {
  if (LSTATUS fault = injectedWriteFault())
    return fault;
  Registry& reg = Registry::instance();
  std::lock_guard guard(reg.lock);
  PathCall call;
  if (LSTATUS s = beginPathCall(reg, key, subKey, Transaction::Kind::Write, &call))
    return s;
  auto& [target, parts, t, row] = call;
  Hive* hive = target.hive;
  int64_t parentId = 0;
  for (auto part : parts) {
    auto next = hive->child(row->id, part);
    if (!next)
      return static_cast<LSTATUS>(err::kFileNotFound);
    parentId = row->id;
    row = std::move(next);
  }
  if (parts.empty()) {
    // Deleting the handle's own key needs DELETE on that handle; a root is never deleted.
    if (target.predefined || (target.granted & access::kDelete) == 0)
      return static_cast<LSTATUS>(err::kAccessDenied);
    Statement p(hive->db(), "SELECT parent FROM keys WHERE id = ?");
    p.bind(1, row->id);
    if (p.step() != SQLITE_ROW)
      return static_cast<LSTATUS>(err::kKeyDeleted);
    parentId = p.integer(0);
  } else if (reg.secured() && (rightsFor(reg, row->acl) & access::kDelete) == 0) {
    return static_cast<LSTATUS>(err::kAccessDenied);
  }
  if (row->id == hive->rootId())
    return static_cast<LSTATUS>(err::kAccessDenied);
  // The Windows 9x family deletes a key with everything below it; the NT family only a key
  // without subkeys.
  if (reg.secured()) {
    Statement children(hive->db(), "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
    children.bind(1, row->id);
    if (children.step() == SQLITE_ROW)
      return static_cast<LSTATUS>(err::kAccessDenied);
  }
  const std::string subtree =
      "WITH RECURSIVE sub(id) AS (SELECT ? UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) ";
  Statement dv(hive->db(), (subtree + "DELETE FROM vals WHERE key IN sub").c_str());
  dv.bind(1, row->id);
  Statement dk(hive->db(), (subtree + "DELETE FROM keys WHERE id IN sub").c_str());
  dk.bind(1, row->id);
  if (dv.step() != SQLITE_DONE || dk.step() != SQLITE_DONE)
    return static_cast<LSTATUS>(err::kRegistryIoFailed);
  hive->touch(parentId, fileTimeNow());
  return t->commit() ? 0 : static_cast<LSTATUS>(err::kRegistryIoFailed);
}

LSTATUS RegDeleteValue(HKEY key, const char* valueName) {
  if (LSTATUS fault = injectedWriteFault())
    return fault;
  return withValueChange(key, [&](const Target& target, Transaction& t) -> LSTATUS {
    Statement s(target.hive->db(), "DELETE FROM vals WHERE key = ? AND uname = ?");
    s.bind(1, target.id).bind(2, toUpperAscii(valueNameOf(valueName)));
    if (s.step() != SQLITE_DONE)
      return static_cast<LSTATUS>(err::kRegistryIoFailed);
    if (sqlite3_changes(target.hive->db()) == 0)
      return static_cast<LSTATUS>(err::kFileNotFound);
    target.hive->touch(target.id, fileTimeNow());
    return t.commit() ? 0 : static_cast<LSTATUS>(err::kRegistryIoFailed);
  });
}

LSTATUS RegQueryInfoKey(HKEY key, char* keyClass, uint32_t* cchClass, uint32_t* reserved, uint32_t* subKeys,
                        uint32_t* maxSubKeyLen, uint32_t* maxClassLen, uint32_t* values, uint32_t* maxValueNameLen,
                        uint32_t* maxValueLen, uint32_t* cbSecurityDescriptor, uint64_t* lastWriteTime) {
  if (reserved || (keyClass && !cchClass))
    return static_cast<LSTATUS>(err::kInvalidParameter);
  return withKey(key, access::kKeyQueryValue, [&](const Target& target) -> LSTATUS {
    Transaction t(target.hive->db(), Transaction::Kind::Read);
    auto row = target.hive->key(target.id);
    if (!row)
      return static_cast<LSTATUS>(err::kKeyDeleted);
    Statement k(target.hive->db(),
                "SELECT COUNT(*), COALESCE(MAX(LENGTH(CAST(name AS BLOB))), 0), "
                "COALESCE(MAX(LENGTH(CAST(class AS BLOB))), 0) FROM keys WHERE parent = ?");
    k.bind(1, target.id);
    Statement v(target.hive->db(),
                "SELECT COUNT(*), COALESCE(MAX(LENGTH(CAST(name AS BLOB))), 0), COALESCE(MAX(LENGTH(data)), 0) "
                "FROM vals WHERE key = ?");
    v.bind(1, target.id);
    if (k.step() != SQLITE_ROW || v.step() != SQLITE_ROW)
      return static_cast<LSTATUS>(err::kRegistryIoFailed);
    if (keyClass)
      if (LSTATUS st = copyName(row->keyClass, keyClass, cchClass))
        return st;
    if (!keyClass && cchClass)
      *cchClass = static_cast<uint32_t>(row->keyClass.size());
    if (subKeys)
      *subKeys = static_cast<uint32_t>(k.integer(0));
    if (maxSubKeyLen)
      *maxSubKeyLen = static_cast<uint32_t>(k.integer(1));
    if (maxClassLen)
      *maxClassLen = static_cast<uint32_t>(k.integer(2));
    if (values)
      *values = static_cast<uint32_t>(v.integer(0));
    if (maxValueNameLen)
      *maxValueNameLen = static_cast<uint32_t>(v.integer(1));
    if (maxValueLen)
      *maxValueLen = static_cast<uint32_t>(v.integer(2));
    if (cbSecurityDescriptor)
      *cbSecurityDescriptor = static_cast<uint32_t>(row->acl.size());
    if (lastWriteTime)
      *lastWriteTime = row->written;
    return 0;
  });
}

LSTATUS RegCloseKey(HKEY key) {
  uintptr_t value = reinterpret_cast<uintptr_t>(key);
  if (value >= 0x80000000u && value <= 0x80000003u)
    return 0;
  Registry& reg = Registry::instance();
  std::lock_guard guard(reg.lock);
  return reg.closeHandle(key) ? 0 : static_cast<LSTATUS>(err::kInvalidHandle);
}

LSTATUS RegSetKeyAccessList(HKEY key, const AccessList& list) {
  Registry& reg = Registry::instance();
  std::lock_guard guard(reg.lock);
  if (!reg.secured())
    return static_cast<LSTATUS>(err::kCallNotImplemented);
  Target target;
  if (LSTATUS s = resolve(reg, key, &target))
    return s;
  if ((target.granted & access::kWriteDac) == 0)
    return static_cast<LSTATUS>(err::kAccessDenied);
  Statement s(target.hive->db(), "UPDATE keys SET acl = ? WHERE id = ?");
  s.bind(1, list.toText()).bind(2, target.id);
  if (s.step() != SQLITE_DONE)
    return static_cast<LSTATUS>(err::kRegistryIoFailed);
  return sqlite3_changes(target.hive->db()) ? 0 : static_cast<LSTATUS>(err::kKeyDeleted);
}

LSTATUS RegGetKeyAccessList(HKEY key, AccessList* list) {
  if (!list)
    return static_cast<LSTATUS>(err::kInvalidParameter);
  Registry& reg = Registry::instance();
  std::lock_guard guard(reg.lock);
  if (!reg.secured())
    return static_cast<LSTATUS>(err::kCallNotImplemented);
  Target target;
  if (LSTATUS s = resolveFor(reg, key, access::kReadControl, &target))
    return s;
  auto row = target.hive->key(target.id);
  if (!row)
    return static_cast<LSTATUS>(err::kKeyDeleted);
  auto parsed = AccessList::fromText(row->acl);
  if (!parsed)
    return static_cast<LSTATUS>(err::kRegistryIoFailed);
  *list = std::move(*parsed);
  return 0;
}

LSTATUS RegLoadKey(HKEY key, const char* subKey, const char* file) {
  if (!isUsersRoot(key) || !subKey || !*subKey || std::strchr(subKey, '\\') || !file || !*file ||
      std::strlen(subKey) > kMaxKeyName)
    return static_cast<LSTATUS>(err::kInvalidParameter);
  Registry& reg = Registry::instance();
  std::lock_guard guard(reg.lock);
  if (!mayLoadHives(reg))
    return kRegPrivilegeNotHeld;
  std::string uname = toUpperAscii(subKey);
  if (reg.loaded.count(uname) || isDefaultUser(subKey))
    return static_cast<LSTATUS>(err::kAlreadyExists);
  fs::path path = Machine::current().pathFromWindows(file);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return static_cast<LSTATUS>(err::kFileNotFound);
  if (!S_ISREG(st.st_mode))
    return static_cast<LSTATUS>(err::kAccessDenied);
  Hive* hive = reg.hive(path, Hive::Kind::User, "");
  if (!hive)
    return static_cast<LSTATUS>(err::kRegistryIoFailed);
  reg.loaded[uname] = Registry::LoadedHive{subKey, hive->file()};
  return 0;
}

LSTATUS RegUnLoadKey(HKEY key, const char* subKey) {
  if (!isUsersRoot(key) || !subKey || !*subKey)
    return static_cast<LSTATUS>(err::kInvalidParameter);
  Registry& reg = Registry::instance();
  std::lock_guard guard(reg.lock);
  if (!mayLoadHives(reg))
    return kRegPrivilegeNotHeld;
  if (isDefaultUser(subKey))
    return static_cast<LSTATUS>(err::kAccessDenied);
  auto it = reg.loaded.find(toUpperAscii(subKey));
  if (it == reg.loaded.end())
    return static_cast<LSTATUS>(err::kFileNotFound);
  reg.dropHive(it->second.file);
  reg.loaded.erase(it);
  return 0;
}

bool registryCreateHiveFile(const std::filesystem::path& file, std::string_view owner) {
  Registry& reg = Registry::instance();
  std::lock_guard guard(reg.lock);
  reg.dropHive(file);
  // Closing the connection at once folds the journal into the file.
  return Hive::open(file, Hive::Kind::User, owner, reg.bootId()) != nullptr;
}

void registrySimulateRestart() {
  Registry& reg = Registry::instance();
  std::lock_guard guard(reg.lock);
  reg.dropVolatileKeys(reg.newBoot());
}

// RegKey

RegKey& RegKey::operator=(RegKey&& other) noexcept {
  if (this != &other) {
    close();
    m_key = other.release();
  }
  return *this;
}

HKEY RegKey::release() {
  HKEY k = m_key;
  m_key = nullptr;
  return k;
}

void RegKey::close() {
  if (m_key)
    RegCloseKey(m_key);
  m_key = nullptr;
}

LSTATUS RegKey::open(HKEY parent, std::string_view path, uint32_t access) {
  close();
  return RegOpenKeyEx(parent, std::string(path).c_str(), 0, access, &m_key);
}

LSTATUS RegKey::create(HKEY parent, std::string_view path, uint32_t access, uint32_t options) {
  close();
  return RegCreateKeyEx(parent, std::string(path).c_str(), 0, nullptr, options, access, nullptr, &m_key, nullptr);
}

namespace {

std::optional<std::vector<uint8_t>> readRaw(HKEY key, std::string_view name, uint32_t* type) {
  if (!key)
    return std::nullopt;
  std::string n(name);
  uint32_t size = 0;
  if (RegQueryValueEx(key, n.c_str(), nullptr, type, nullptr, &size) != 0)
    return std::nullopt;
  std::vector<uint8_t> data(size);
  // The value may grow between the two calls when another process writes it; try again then.
  for (int attempt = 0; attempt < 4; ++attempt) {
    size = static_cast<uint32_t>(data.size());
    LSTATUS s = RegQueryValueEx(key, n.c_str(), nullptr, type, data.empty() ? nullptr : data.data(), &size);
    if (s == 0) {
      data.resize(size);
      return data;
    }
    if (s != static_cast<LSTATUS>(err::kMoreData))
      return std::nullopt;
    data.resize(size);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> RegKey::readString(std::string_view name) const {
  uint32_t type = 0;
  auto data = readRaw(m_key, name, &type);
  if (!data || (type != reg::kSz && type != reg::kExpandSz))
    return std::nullopt;
  std::string text(data->begin(), data->end());
  size_t nul = text.find('\0');
  if (nul != std::string::npos)
    text.resize(nul);
  return text;
}

std::optional<uint32_t> RegKey::readDword(std::string_view name) const {
  uint32_t type = 0;
  auto data = readRaw(m_key, name, &type);
  if (!data || type != reg::kDword || data->size() != 4)
    return std::nullopt;
  return loadLe32(*data, 0);
}

std::optional<std::vector<uint8_t>> RegKey::readBinary(std::string_view name) const {
  uint32_t type = 0;
  auto data = readRaw(m_key, name, &type);
  if (!data || type != reg::kBinary)
    return std::nullopt;
  return data;
}

std::optional<std::vector<std::string>> RegKey::readMultiString(std::string_view name) const {
  uint32_t type = 0;
  auto data = readRaw(m_key, name, &type);
  if (!data || type != reg::kMultiSz)
    return std::nullopt;
  std::vector<std::string> out;
  std::string current;
  for (uint8_t b : *data) {
    if (b != 0) {
      current += static_cast<char>(b);
      continue;
    }
    if (current.empty())
      break;  // the empty string that ends the list
    out.push_back(std::move(current));
    current.clear();
  }
  if (!current.empty())
    out.push_back(std::move(current));
  return out;
}

LSTATUS RegKey::writeString(std::string_view name, std::string_view text, uint32_t type) const {
  std::string data(text);
  return RegSetValueEx(m_key, std::string(name).c_str(), 0, type, reinterpret_cast<const uint8_t*>(data.c_str()),
                       static_cast<uint32_t>(data.size() + 1));
}

LSTATUS RegKey::writeDword(std::string_view name, uint32_t value) const {
  uint8_t data[4];
  storeLe32(data, value);
  return RegSetValueEx(m_key, std::string(name).c_str(), 0, reg::kDword, data, 4);
}

LSTATUS RegKey::writeBinary(std::string_view name, const std::vector<uint8_t>& data) const {
  return RegSetValueEx(m_key, std::string(name).c_str(), 0, reg::kBinary, data.empty() ? nullptr : data.data(),
                       static_cast<uint32_t>(data.size()));
}

LSTATUS RegKey::writeMultiString(std::string_view name, const std::vector<std::string>& texts) const {
  std::string data;
  for (const auto& t : texts) {
    data += t;
    data += '\0';
  }
  data += '\0';
  return RegSetValueEx(m_key, std::string(name).c_str(), 0, reg::kMultiSz,
                       reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()));
}

LSTATUS RegKey::deleteValue(std::string_view name) const { return RegDeleteValue(m_key, std::string(name).c_str()); }

std::vector<std::string> RegKey::subKeyNames() const {
  std::vector<std::string> out;
  char name[kMaxKeyName + 1];
  for (uint32_t i = 0;; ++i) {
    uint32_t cch = sizeof name;
    if (RegEnumKeyEx(m_key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != 0)
      break;
    out.emplace_back(name, cch);
  }
  return out;
}

std::vector<std::string> RegKey::valueNames() const {
  std::vector<std::string> out;
  std::vector<char> name(kMaxValueName + 1);
  for (uint32_t i = 0;; ++i) {
    uint32_t cch = static_cast<uint32_t>(name.size());
    if (RegEnumValue(m_key, i, name.data(), &cch, nullptr, nullptr, nullptr, nullptr) != 0)
      break;
    out.emplace_back(name.data(), cch);
  }
  return out;
}

}  // namespace plat
