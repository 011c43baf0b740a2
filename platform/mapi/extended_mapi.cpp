// Extended messaging of the stand-in mail system: profiles in the user's registry, their
// administration, sessions, and each session's address book over the personal address book
// files of the profile's services (entry ids carry the service UID before the file's own id).
#include "plat/extended_mapi.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "plat/ascii.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/wab.h"
#include "plat/wab_dialogs.h"
#include "plat/wab_objects.h"
#include "plat/wabstore.h"

namespace {

using namespace plat::mapi;
namespace wab = plat::wab;

// Answers the Extended MAPI entry points from profiles kept as registry keys and from the address
// book files they name. A caller first raises this counter with MAPIInitialize, since logon and
// profile administration are refused while it is zero; a logon then yields a session, the session
// an address book, and the book its containers, lists and mail users. Administration objects read
// the registry again when asked, while an open address book keeps the services it found. Objects
// made from one book share those services, each with one store and one lock, and tables hold
// copied rows that don't follow later changes.
std::atomic<int> g_initialised{0};

using wab::objects::sameIid;
// Folds ASCII letters only; other characters must match exactly.
bool iequals(std::string_view a, std::string_view b) { return plat::toLowerAscii(a) == plat::toLowerAscii(b); }

// Writes two digits per byte, high half first, so the 16 bytes give 32 characters. The result
// names a service's registry key, and uidOf must be able to read it back.
std::string hexOf(const MAPIUID& uid) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : uid.ab) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

// Reverses hexOf and takes capitals as well. A wrong length or a character that is no hex digit
// yields nothing, which is how servicesOf tells service keys from other subkeys.
std::optional<MAPIUID> uidOf(const std::string& hex) {
  if (hex.size() != 32)
    return std::nullopt;
  MAPIUID uid{};
  for (size_t i = 0; i < 16; ++i) {
    const auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9')
        return c - '0';
      if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
      if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
      return -1;
    };
    const int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
    // Digits are 0 to 15, so the -1 of a bad character has to be caught here, before the two
    // halves are combined.
    if (hi < 0 || lo < 0)
      return std::nullopt;
    // The shift binds tighter than the or: "4f" gives hi 4 and lo 15, and 4 << 4 | 15 is 79, or
    // 0x4f.
    uid.ab[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return uid;
}

// Each byte is the low eight bits of its own draw; uniqueness rests on the 128 random bits.
MAPIUID newUid() {
  std::random_device random;
  MAPIUID uid{};
  for (auto& b : uid.ab)
    b = static_cast<uint8_t>(random());
  return uid;
}

// --- Profiles in the registry ---

struct Service {
  // servicesOf fills this struct by position, so the order of the fields has to match its
  // push_back.
  uint32_t order = 0;  // services stand in the order they were made
  MAPIUID uid{};
  // Compared with kPersonalAddressBook when a session opens its address book; services of other
  // kinds are passed over there.
  std::string kind;
  std::string displayName;
  // A Windows path, or empty for the default address book file.
  std::string file;
};

// Runs before a caller's name is turned into a std::string or a registry path, so null stops here.
// A name of 64 characters passes, one of 65 doesn't.
bool validProfileName(const char* name) {
  if (!name || !*name || std::strlen(name) > 64)
    return false;
  return std::strpbrk(name, "\\/") == nullptr;  // one key below the profiles, never a path
}

// A profiles key that can't be opened reads as no profiles, which is also the state before the
// first one is made.
std::vector<std::string> profileNames() {
  plat::RegKey key;
  if (key.open(plat::HKEY_CURRENT_USER, kProfilesKey) != 0)
    return {};
  return key.subKeyNames();
}

// Returns the registry's spelling, not the caller's: with a key "Work", asking for "WORK" gives
// "Work". Callers go on with that spelling in key paths and in the default value.
std::optional<std::string> findProfile(const std::string& name) {
  for (const auto& p : profileNames())
    if (iequals(p, name))
      return p;
  return std::nullopt;
}

// Empty when there is no default. The value isn't matched against the existing profiles here;
// MAPILogonEx does that through findProfile.
std::string defaultProfile() {
  plat::RegKey key;
  if (key.open(plat::HKEY_CURRENT_USER, kProfilesKey) != 0)
    return {};
  return key.readString("DefaultProfile").value_or("");
}

std::vector<Service> servicesOf(const std::string& profile) {
  plat::RegKey key;
  if (key.open(plat::HKEY_CURRENT_USER, std::string(kProfilesKey) + "\\" + profile) != 0)
    return {};
  std::vector<Service> out;
  for (const auto& sub : key.subKeyNames()) {
    auto uid = uidOf(sub);
    plat::RegKey s;
    // A subkey that isn't named by a UID, or can't be opened, is left out instead of failing the
    // whole list.
    if (!uid || s.open(key.get(), sub) != 0)
      continue;
    // Missing values become 0 or an empty string. A service without an Order thus sorts ahead of
    // those CreateMsgService numbers, which start at 1.
    out.push_back({s.readDword("Order").value_or(0), *uid, s.readString("Service").value_or(""),
                   s.readString("DisplayName").value_or(""), s.readString("File").value_or("")});
  }
  // Key names are random UIDs, so only Order tells which service came first; equal numbers keep
  // the order of the keys. Callers see the result, because GetPAB answers with the first service
  // of an open address book.
  std::stable_sort(out.begin(), out.end(), [](const Service& a, const Service& b) { return a.order < b.order; });
  return out;
}

// --- Values and tables ---

using Datum = std::variant<uint32_t, bool, std::string, std::vector<uint8_t>>;
using Row = std::vector<std::pair<uint32_t, Datum>>;

// `tag`'s value of `row`, its buffers chained to `root`; an error value when the row has none.
void valueOf(const Row& row, uint32_t tag, SPropValue& v, void* root) {
  v = {};
  v.ulPropTag = tag;
  // The whole tag has to match, type included, so a property asked for under another type counts
  // as missing.
  const auto it = std::find_if(row.begin(), row.end(), [&](const auto& p) { return p.first == tag; });
  bool ok = it != row.end();
  if (ok) {
    const Datum& d = it->second;
    if (const auto* n = std::get_if<uint32_t>(&d)) {
      v.Value.ul = *n;
    } else if (const auto* b = std::get_if<bool>(&d)) {
      v.Value.b = *b ? 1 : 0;
    } else if (const auto* s = std::get_if<std::string>(&d)) {
      void* p = nullptr;
      // One byte beyond the length holds the terminator that c_str supplies. Chained to the root,
      // the text is released together with it.
      ok = !failed(wab::allocateMore(static_cast<uint32_t>(s->size() + 1), root, &p));
      if (ok) {
        std::memcpy(p, s->c_str(), s->size() + 1);
        v.Value.lpszA = static_cast<char*>(p);
      }
    } else if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&d)) {
      void* p = nullptr;
      // An empty value still asks for one byte, so the allocation never has size zero; the count
      // stored below remains 0.
      ok = !failed(wab::allocateMore(static_cast<uint32_t>(bytes->size() ? bytes->size() : 1), root, &p));
      if (ok) {
        std::memcpy(p, bytes->data(), bytes->size());
        v.Value.bin = {static_cast<uint32_t>(bytes->size()), static_cast<uint8_t*>(p)};
      }
    }
  }
  if (!ok) {
    v = {};
    // Only the type part changes to PT_ERROR. The property's id stays, so the caller can tell
    // which of the requested values is absent.
    v.ulPropTag = changeType(tag, PT_ERROR);
    v.Value.err = MAPI_E_NOT_FOUND;
  }
}

// The values of `tags` (or of every value of the row) in one root block.
HRESULT valuesOf(const Row& row, const SPropTagArray* tags, uint32_t* count, SPropValue** values) {
  // Without a tag array the row's own tags are used in row order, so a caller can learn what the
  // entry has.
  std::vector<uint32_t> wanted;
  if (tags)
    wanted.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
  else
    for (const auto& p : row)
      wanted.push_back(p.first);
  // The value array is the root block and valueOf chains strings and binaries to it, so freeing
  // *values releases everything. Room for one element is requested even when no tag is wanted.
  void* block = nullptr;
  if (HRESULT h =
          wab::allocateBuffer(static_cast<uint32_t>(sizeof(SPropValue) * std::max<size_t>(wanted.size(), 1)), &block);
      failed(h))
    return h;
  auto* v = static_cast<SPropValue*>(block);
  bool errors = false;
  for (size_t i = 0; i < wanted.size(); ++i) {
    valueOf(row, wanted[i], v[i], block);
    errors |= propType(v[i].ulPropTag) == PT_ERROR;
  }
  *count = static_cast<uint32_t>(wanted.size());
  *values = v;
  // The warning is a success code: the array is handed over in full, and the caller finds the gaps
  // by their PT_ERROR type.
  return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

using wab::objects::Object;

// A table over rows made when it is opened.
class Table final : public wab::objects::TableBase {
 public:
  Table(std::vector<Row> rows, std::vector<uint32_t> columns)
      : TableBase(std::move(columns)), m_rows(std::move(rows)) {}
  HRESULT GetRowCount(uint32_t, uint32_t* count) override {
    if (!count)
      return E_INVALIDARG;
    *count = static_cast<uint32_t>(m_rows.size());
    return S_OK;
  }
  HRESULT SeekRow(Bookmark origin, int32_t rows, int32_t* moved) override {
    return wab::objects::seek(origin, rows, m_rows.size(), m_cursor, moved);
  }
  HRESULT QueryPosition(uint32_t* row, uint32_t* numerator, uint32_t* denominator) override {
    if (!row || !numerator || !denominator)
      return E_INVALIDARG;
    *row = *numerator = static_cast<uint32_t>(m_cursor);
    *denominator = static_cast<uint32_t>(m_rows.size());
    return S_OK;
  }
  HRESULT QueryRows(int32_t rows, uint32_t flags, SRowSet** out) override {
    if (!out || rows < 0)
      return E_INVALIDARG;
    *out = nullptr;
    // The cursor must not pass the row count, or this unsigned subtraction would wrap. With 10
    // rows and the cursor at 7, a request for 5 gives min(5, 3) = 3 rows; at the end it gives 0.
    const size_t n = std::min(static_cast<size_t>(rows), m_rows.size() - m_cursor);
    const size_t first = m_cursor;
    // The callback gets positions within this batch, and `first` turns them into positions in
    // m_rows: with first 7, i = 2 reads row 9.
    if (HRESULT h = rowSet(
            n, [&](size_t i, uint32_t tag, SPropValue& v, void* root) { valueOf(m_rows[first + i], tag, v, root); },
            out);
        failed(h))
      return h;
    // Reached only when the row set is complete, so a failed query leaves the cursor in place.
    // TBL_NOADVANCE lets a caller look at rows and then read them again.
    if (!(flags & TBL_NOADVANCE))
      m_cursor += n;
    return S_OK;
  }

 private:
  // Not changed after construction, so row numbers keep their meaning while the table lives.
  std::vector<Row> m_rows;
  size_t m_cursor = 0;
};

// Takes the rows by value so that the table owns them. It checks `out` itself, which lets callers
// such as Root pass theirs straight on.
HRESULT makeTable(std::vector<Row> rows, std::vector<uint32_t> columns, IMAPITable** out) {
  if (!out)
    return E_INVALIDARG;
  *out = new (std::nothrow) Table(std::move(rows), std::move(columns));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// --- The session's address book ---

// One service's file, shared by the objects made from it.
struct ServiceBook {
  // Stands in the entry ids of this service; parseAbId finds the book by it.
  MAPIUID uid{};
  std::string displayName;
  // Owned here, while the objects made from the address book hold the ServiceBook by shared_ptr.
  // The store therefore outlives the address book for as long as an item opened from it is still
  // in use.
  std::unique_ptr<wab::Store> store;
  // Held around every use of `store` by those objects. It isn't recursive, so a method that holds
  // it must not call another that locks the same service, such as openEntry.
  std::mutex lock;
};
using Services = std::vector<std::shared_ptr<ServiceBook>>;

// Lays an id out as four zero bytes, the 16-byte service UID and, from kAbIdHeader on, the file's
// own entry id. With an entry number of 0 the result is a template id, which names a type to
// create and no stored entry.
std::vector<uint8_t> abId(const MAPIUID& uid, int64_t id, uint32_t type) {
  std::vector<uint8_t> out(kAbIdHeader, 0);
  std::memcpy(out.data() + 4, uid.ab, 16);
  const auto own = wab::entryId(id, type);
  out.insert(out.end(), own.begin(), own.end());
  return out;
}

// The service an id names and the file's entry number and type.
struct Named {
  std::shared_ptr<ServiceBook> service;
  // 0 in a template id.
  int64_t id;
  uint32_t type;
};
std::optional<Named> parseAbId(const Services& services, uint32_t cb, const ENTRYID* id) {
  // The exact size is required first, so that the reads at fixed offsets below stay within the
  // buffer.
  if (!id || cb != kAbEntryIdSize)
    return std::nullopt;
  const auto* bytes = reinterpret_cast<const uint8_t*>(id);
  for (const auto& s : services)
    if (std::memcmp(bytes + 4, s->uid.ab, 16) == 0) {
      // The UID alone settles the service; if the rest can't be parsed, no other service is tried.
      // Nothing is looked up in the store here, so an id that parses may still name an entry that
      // is gone.
      auto own = wab::parseEntryId({bytes + kAbIdHeader, wab::kEntryIdSize});
      if (!own)
        return std::nullopt;
      return Named{s, own->first, own->second};
    }
  return std::nullopt;
}

// Builds the one description of an entry that both tables and GetProps use. The stored type goes
// out unchanged as PR_OBJECT_TYPE, so the wab type numbers have to agree with MAPI's object types.
Row entryRow(const ServiceBook& s, const wab::Entry& e, uint32_t depth) {
  const auto id = abId(s.uid, e.id, e.type);
  Row row{{PR_DISPLAY_NAME, e.name},
          {PR_ENTRYID, id},
          {PR_INSTANCE_KEY, id},
          {PR_OBJECT_TYPE, e.type},
          {PR_DISPLAY_TYPE, uint32_t(e.type == wab::kList ? 1 : 0)},
          {PR_DEPTH, depth},
          {PR_ADDRTYPE, std::string(e.type == wab::kContact ? "SMTP" : "")}};
  if (e.type == wab::kContainer) {
    // Relies on PR_DISPLAY_NAME being the first element above. The top container shows the
    // service's display name, which lets a user tell several address books apart.
    row[0].second = e.id == wab::kTopContainer ? s.displayName : e.name;
    row.emplace_back(PR_CONTAINER_FLAGS, uint32_t(AB_RECIPIENTS | AB_MODIFIABLE));
    // Entry number 0 makes these template ids: a caller reads them from the container and hands
    // them back to CreateEntry.
    row.emplace_back(PR_DEF_CREATE_MAILUSER, abId(s.uid, 0, wab::kContact));
    row.emplace_back(PR_DEF_CREATE_DL, abId(s.uid, 0, wab::kList));
  }
  // An empty field adds no value, so asking for it gives an error value and not an empty string.
  if (!e.email.empty())
    row.emplace_back(wab::PR_EMAIL_ADDRESS, e.email);
  if (!e.businessFax.empty())
    row.emplace_back(wab::PR_BUSINESS_FAX_NUMBER, e.businessFax);
  if (!e.homeFax.empty())
    row.emplace_back(wab::PR_HOME_FAX_NUMBER, e.homeFax);
  return row;
}

using wab::objects::storeError;

using wab::objects::defaultColumns;

// Declared ahead because Item and Root open entries through it, while it in turn creates both.
HRESULT openEntry(const Services& services, uint32_t cb, ENTRYID* id, uint32_t* type, IUnknown** out);

using wab::objects::PropObject;

// One entry of a service's file: a container, a distribution list or a mail user. A new entry
// (id 0) is written by its first SaveChanges; `list` is the list it then joins, if any.
class Item final : public PropObject<IABContainer> {
 public:
  // `list` is nonzero only for an entry that CreateEntry makes inside a distribution list.
  Item(Services services, std::shared_ptr<ServiceBook> service, wab::Entry entry, int64_t list = 0)
      : m_services(std::move(services)), m_service(std::move(service)), m_entry(std::move(entry)), m_list(list) {}

  HRESULT SaveChanges(uint32_t) override {
    if (m_entry.type == wab::kContainer)
      return S_OK;
    if (m_entry.name.empty())
      return MAPI_E_BAD_VALUE;
    std::lock_guard lock(m_service->lock);
    if (m_entry.id) {
      if (auto r = m_service->store->update(m_entry); !r)
        return storeError(r.error());
      return S_OK;
    }
    auto added = m_service->store->add(m_entry);
    if (!added)
      return storeError(added.error());
    m_entry.id = *added;
    if (m_list)
      if (auto r = m_service->store->addMember(m_list, m_entry.id); !r)
        return storeError(r.error());
    return S_OK;
  }
  HRESULT GetProps(SPropTagArray* tags, uint32_t flags, uint32_t* count, SPropValue** values) override {
    if (HRESULT h = wab::objects::checkGetProps(flags, count, values); failed(h))
      return h;
    Row row = entryRow(*m_service, m_entry, 0);
    if (!m_entry.id)  // not saved yet: no id
      std::erase_if(row, [](const auto& p) { return p.first == PR_ENTRYID || p.first == PR_INSTANCE_KEY; });
    return valuesOf(row, tags, count, values);
  }
  HRESULT SetProps(uint32_t count, SPropValue* values, SPropProblemArray** problems) override {
    bool changed = false;
    return wab::objects::setEntryProps(m_entry, count, values, problems, MAPI_E_NO_ACCESS, changed);
  }
  HRESULT GetContentsTable(uint32_t, IMAPITable** out) override {
    if (!out)
      return E_INVALIDARG;
    *out = nullptr;
    if (m_entry.type == wab::kContact)
      return MAPI_E_NO_SUPPORT;
    std::vector<Row> rows;
    std::lock_guard lock(m_service->lock);
    if (m_entry.type == wab::kList) {
      auto members = m_service->store->members(m_entry.id);
      if (!members)
        return storeError(members.error());
      for (int64_t m : *members)
        if (auto e = m_service->store->get(m))
          rows.push_back(entryRow(*m_service, *e, 0));
    } else {
      auto children = m_service->store->children(m_entry.id, 0, SIZE_MAX);
      if (!children)
        return storeError(children.error());
      for (const auto& e : *children)
        rows.push_back(entryRow(*m_service, e, 0));
    }
    return makeTable(std::move(rows), defaultColumns(), out);
  }
  HRESULT GetHierarchyTable(uint32_t, IMAPITable** out) override {
    if (!out)
      return E_INVALIDARG;
    *out = nullptr;
    if (m_entry.type != wab::kContainer)
      return MAPI_E_NO_SUPPORT;
    return makeTable({}, defaultColumns(), out);
  }
  HRESULT OpenEntry(uint32_t cb, ENTRYID* id, const IID*, uint32_t, uint32_t* type, IUnknown** out) override {
    return openEntry(m_services, cb, id, type, out);
  }
  HRESULT SetSearchCriteria(void*, ENTRYLIST*, uint32_t) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetSearchCriteria(uint32_t, void**, ENTRYLIST**, uint32_t*) override { return MAPI_E_NO_SUPPORT; }
  // A new mail user or list from a template id of this service; in a list it joins the list.
  HRESULT CreateEntry(uint32_t cb, ENTRYID* templateId, uint32_t, IMAPIProp** out) override {
    if (!out)
      return E_INVALIDARG;
    *out = nullptr;
    if (m_entry.type == wab::kContact)
      return MAPI_E_NO_SUPPORT;
    auto named = parseAbId(m_services, cb, templateId);
    if (!named || named->service != m_service || named->id != 0 ||
        (named->type != wab::kContact && named->type != wab::kList))
      return MAPI_E_INVALID_ENTRYID;
    wab::Entry e;
    e.type = named->type;
    e.parent = m_entry.type == wab::kList ? m_entry.parent : m_entry.id;
    auto* item =
        new (std::nothrow) Item(m_services, m_service, std::move(e), m_entry.type == wab::kList ? m_entry.id : 0);
    if (!item)
      return E_OUTOFMEMORY;
    *out = item;
    return S_OK;
  }
  // A list takes the entries as members; a container takes nothing from elsewhere.
  HRESULT CopyEntries(ENTRYLIST* entries, UIParam, IMAPIProgress*, uint32_t) override {
    return withEntries(entries, wab::kList, wab::objects::addMembers);
  }
  HRESULT DeleteEntries(ENTRYLIST* entries, uint32_t) override {
    return withEntries(entries, wab::kContainer, wab::objects::deleteEntries);
  }
  HRESULT ResolveNames(SPropTagArray*, uint32_t, ADRLIST*, void*) override { return MAPI_E_NO_SUPPORT; }

 private:
  bool accepts(const IID& iid) const override { return wab::objects::entryAccepts(m_entry.type, iid); }
  using EntriesOp = HRESULT (*)(wab::Store&, int64_t, const std::vector<wab::objects::Named>&);
  // The entries of the list (ids of this service's file) handed, under the service's lock, to
  // `op` with this entry when it is of the `kind` that takes them.
  HRESULT withEntries(ENTRYLIST* entries, uint32_t kind, EntriesOp op) {
    std::vector<wab::objects::Named> ids;
    if (HRESULT h = wab::objects::namedEntries(
            entries, [this](uint32_t cb, const ENTRYID* id) { return named(cb, id); }, ids);
        failed(h))
      return h;
    if (m_entry.type != kind)
      return MAPI_E_NO_SUPPORT;
    std::lock_guard lock(m_service->lock);
    return op(*m_service->store, m_entry.id, ids);
  }
  // An id of this service's file as the shared entry operations take it.
  wab::objects::Named named(uint32_t cb, const ENTRYID* id) const {
    auto n = parseAbId(m_services, cb, id);
    if (!n || n->service != m_service)
      return std::nullopt;
    return std::pair{n->id, n->type};
  }
  Services m_services;
  std::shared_ptr<ServiceBook> m_service;
  wab::Entry m_entry;
  int64_t m_list;
};

// The root container: the top container of every service in its hierarchy, no contents.
class Root final : public PropObject<IABContainer> {
 public:
  explicit Root(Services services) : m_services(std::move(services)) {}
  HRESULT SaveChanges(uint32_t) override { return S_OK; }
  HRESULT GetProps(SPropTagArray* tags, uint32_t flags, uint32_t* count, SPropValue** values) override {
    if (HRESULT h = wab::objects::checkGetProps(flags, count, values); failed(h))
      return h;
    const Row row{
        {PR_DISPLAY_NAME, std::string()}, {PR_OBJECT_TYPE, MAPI_ABCONT}, {PR_CONTAINER_FLAGS, AB_SUBCONTAINERS}};
    return valuesOf(row, tags, count, values);
  }
  HRESULT SetProps(uint32_t, SPropValue*, SPropProblemArray**) override { return MAPI_E_NO_ACCESS; }
  HRESULT GetContentsTable(uint32_t, IMAPITable** out) override { return makeTable({}, defaultColumns(), out); }
  HRESULT GetHierarchyTable(uint32_t, IMAPITable** out) override {
    std::vector<Row> rows;
    for (const auto& s : m_services) {
      std::lock_guard lock(s->lock);
      if (auto top = s->store->get(wab::kTopContainer))
        rows.push_back(entryRow(*s, *top, 0));
    }
    return makeTable(std::move(rows), defaultColumns(), out);
  }
  HRESULT OpenEntry(uint32_t cb, ENTRYID* id, const IID*, uint32_t, uint32_t* type, IUnknown** out) override {
    return openEntry(m_services, cb, id, type, out);
  }
  HRESULT SetSearchCriteria(void*, ENTRYLIST*, uint32_t) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetSearchCriteria(uint32_t, void**, ENTRYLIST**, uint32_t*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT CreateEntry(uint32_t, ENTRYID*, uint32_t, IMAPIProp**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT CopyEntries(ENTRYLIST*, UIParam, IMAPIProgress*, uint32_t) override { return MAPI_E_NO_SUPPORT; }
  HRESULT DeleteEntries(ENTRYLIST*, uint32_t) override { return MAPI_E_NO_SUPPORT; }
  HRESULT ResolveNames(SPropTagArray*, uint32_t, ADRLIST*, void*) override { return MAPI_E_NO_SUPPORT; }

 private:
  bool accepts(const IID& iid) const override {
    return sameIid(iid, IID_IMAPIProp) || sameIid(iid, IID_IMAPIContainer) || sameIid(iid, IID_IABContainer);
  }
  Services m_services;
};

HRESULT openEntry(const Services& services, uint32_t cb, ENTRYID* id, uint32_t* type, IUnknown** out) {
  if (!type || !out)
    return E_INVALIDARG;
  *out = nullptr;
  // Either a zero length or a null pointer asks for the root, so a null id with a nonzero length
  // isn't an error.
  if (!cb || !id) {
    auto* root = new (std::nothrow) Root(services);
    if (!root)
      return E_OUTOFMEMORY;
    *type = MAPI_ABCONT;
    *out = static_cast<IABContainer*>(root);
    return S_OK;
  }
  auto named = parseAbId(services, cb, id);
  // Entry number 0 marks a template id, which is meant for CreateEntry and has nothing stored to
  // open.
  if (!named || !named->id)
    return MAPI_E_UNKNOWN_ENTRYID;
  // The lock covers the lookup alone. The item then works on its own copy of the entry and takes
  // the lock again when it needs the store.
  plat::Result<wab::Entry> got = [&] {
    std::lock_guard lock(named->service->lock);
    return named->service->store->get(named->id);
  }();
  if (!got)
    return storeError(got.error());
  // The type inside the id has to match the stored one. An id made for a mail user whose number
  // now leads to a list is treated as not found, so a caller isn't given an object of another
  // kind.
  if (got->type != named->type)
    return MAPI_E_NOT_FOUND;
  // Read before the entry is moved into the item below.
  const uint32_t kind = got->type;
  auto* item = new (std::nothrow) Item(services, named->service, std::move(*got));
  if (!item)
    return E_OUTOFMEMORY;
  *type = kind;
  *out = static_cast<IABContainer*>(item);
  return S_OK;
}

class AddressBook final : public wab::objects::AddressBookBase {
 public:
  explicit AddressBook(Services services) : m_services(std::move(services)) {}
  HRESULT OpenEntry(uint32_t cb, ENTRYID* id, const IID*, uint32_t, uint32_t* type, IUnknown** out) override {
    return openEntry(m_services, cb, id, type, out);
  }
  // The personal address book: the first service's top container.
  HRESULT GetPAB(uint32_t* cb, ENTRYID** id) override {
    if (!cb || !id)
      return E_INVALIDARG;
    *cb = 0;
    *id = nullptr;
    if (m_services.empty())
      return S_OK;
    return wab::objects::idBuffer(abId(m_services.front()->uid, wab::kTopContainer, wab::kContainer), cb, id);
  }

 private:
  Services m_services;
};

// --- Administration and sessions ---

class ServiceAdmin final : public Object<IMsgServiceAdmin> {
 public:
  explicit ServiceAdmin(std::string profile) : m_profile(std::move(profile)) {}
  HRESULT GetLastError(HRESULT, uint32_t, MAPIERROR**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetMsgServiceTable(uint32_t, IMAPITable** out) override {
    std::vector<Row> rows;
    // Read from the registry and not from an open address book, so a service is listed even if its
    // file can't be opened.
    for (const auto& s : servicesOf(m_profile))
      rows.push_back({{PR_DISPLAY_NAME, s.displayName},
                      {PR_SERVICE_NAME, s.kind},
                      {PR_SERVICE_UID, std::vector<uint8_t>(std::begin(s.uid.ab), std::end(s.uid.ab))}});
    return makeTable(std::move(rows), {PR_DISPLAY_NAME, PR_SERVICE_NAME, PR_SERVICE_UID}, out);
  }
  HRESULT CreateMsgService(const char* service, const char* displayName, UIParam, uint32_t) override {
    if (!service)
      return E_INVALIDARG;
    if (std::strcmp(service, kPersonalAddressBook) != 0)
      return MAPI_E_NOT_FOUND;
    // One above the highest number in use: with services 1 and 3 the new one gets 4, and the first
    // of a profile gets 1. This puts it last in servicesOf.
    uint32_t order = 1;
    for (const auto& s : servicesOf(m_profile))
      order = std::max(order, s.order + 1);
    plat::RegKey key;
    // The new UID isn't returned; a caller finds it in the service table and passes it to
    // ConfigureMsgService.
    if (key.create(plat::HKEY_CURRENT_USER, serviceKey(newUid())) != 0)
      return MAPI_E_NO_ACCESS;
    // The writes stop at the first that fails. An empty File selects the default address book
    // until ConfigureMsgService names another.
    const bool ok =
        key.writeDword("Order", order) == 0 && key.writeString("Service", service) == 0 &&
        key.writeString("DisplayName", displayName && *displayName ? displayName : kPersonalAddressBookName) == 0 &&
        key.writeString("File", "") == 0;
    return ok ? S_OK : MAPI_E_NO_ACCESS;
  }
  HRESULT DeleteMsgService(const MAPIUID* uid) override {
    if (!uid)
      return E_INVALIDARG;
    // Removes the registration only; the address book file isn't touched.
    return plat::RegDeleteKey(plat::HKEY_CURRENT_USER, serviceKey(*uid).c_str()) == 0 ? S_OK : MAPI_E_NOT_FOUND;
  }
  HRESULT CopyMsgService(const MAPIUID*, const char*, const IID*, const IID*, void*, UIParam, uint32_t) override {
    return MAPI_E_NO_SUPPORT;
  }
  // The display name and the file (PR_AB_FILE) of a service.
  HRESULT ConfigureMsgService(const MAPIUID* uid, UIParam, uint32_t, uint32_t count, SPropValue* values) override {
    if (!uid || (count && !values))
      return E_INVALIDARG;
    plat::RegKey key;
    // Opened and not created, so an unknown UID is refused instead of making a new service. Full
    // access is asked for because values are written below.
    if (key.open(plat::HKEY_CURRENT_USER, serviceKey(*uid), plat::access::kKeyAllAccess) != 0)
      return MAPI_E_NOT_FOUND;
    for (uint32_t i = 0; i < count; ++i) {
      const SPropValue& v = values[i];
      const char* name = v.ulPropTag == PR_DISPLAY_NAME ? "DisplayName" : v.ulPropTag == PR_AB_FILE ? "File" : nullptr;
      // Other tags are skipped, and null text is stored as an empty string, which for File means
      // the default address book. An address book that is already open keeps its file; the change
      // counts from the next OpenAddressBook.
      if (name && key.writeString(name, v.Value.lpszA ? v.Value.lpszA : "") != 0)
        return MAPI_E_NO_ACCESS;
    }
    return S_OK;
  }
  HRESULT OpenProfileSection(const MAPIUID*, const IID*, uint32_t, IMAPIProp**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT MsgServiceTransportOrder(uint32_t, SBinary*, uint32_t) override { return MAPI_E_NO_SUPPORT; }
  HRESULT AdminProviders(const MAPIUID*, uint32_t, IUnknown**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SetPrimaryIdentity(const MAPIUID*, uint32_t) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetProviderTable(uint32_t, IMAPITable**) override { return MAPI_E_NO_SUPPORT; }

 private:
  // Must build the same path that servicesOf reads, with the UID in the form uidOf accepts.
  std::string serviceKey(const MAPIUID& uid) const {
    return std::string(kProfilesKey) + "\\" + m_profile + "\\" + hexOf(uid);
  }
  // Spelled as in the registry, since it comes from findProfile.
  std::string m_profile;
};

class ProfAdmin final : public Object<IProfAdmin> {
 public:
  HRESULT GetLastError(HRESULT, uint32_t, MAPIERROR**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetProfileTable(uint32_t, IMAPITable** out) override {
    const std::string standard = defaultProfile();
    std::vector<Row> rows;
    // Compared without case, like profile names elsewhere, so a default stored as "work" still
    // marks the profile "Work".
    for (const auto& p : profileNames())
      rows.push_back({{PR_DISPLAY_NAME, p}, {PR_DEFAULT_PROFILE, iequals(p, standard)}});
    return makeTable(std::move(rows), {PR_DISPLAY_NAME, PR_DEFAULT_PROFILE}, out);
  }
  HRESULT CreateProfile(const char* name, const char*, UIParam, uint32_t) override {
    if (!validProfileName(name))
      return E_INVALIDARG;
    // Needed before the create below, because creating a registry key that exists just opens it
    // and would report success for a profile already there.
    if (findProfile(name))
      return MAPI_E_NO_ACCESS;  // there already
    plat::RegKey key;
    if (key.create(plat::HKEY_CURRENT_USER, std::string(kProfilesKey) + "\\" + name) != 0)
      return MAPI_E_NO_ACCESS;
    return S_OK;
  }
  HRESULT DeleteProfile(const char* name, uint32_t) override {
    if (!validProfileName(name))
      return E_INVALIDARG;
    auto found = findProfile(name);
    if (!found)
      return MAPI_E_NOT_FOUND;
    const std::string key = std::string(kProfilesKey) + "\\" + *found;
    // Services go first, since Windows' RegDeleteKey refuses a key that still has subkeys.
    // Failures here are passed over; the delete of the profile's own key decides the outcome.
    for (const auto& s : servicesOf(*found))
      (void)plat::RegDeleteKey(plat::HKEY_CURRENT_USER, (key + "\\" + hexOf(s.uid)).c_str());
    if (plat::RegDeleteKey(plat::HKEY_CURRENT_USER, key.c_str()) != 0)
      return MAPI_E_NO_ACCESS;
    // Done after the profile is gone, so that a later logon by default isn't sent to a missing
    // name. The result doesn't affect the deletion's own.
    if (iequals(defaultProfile(), *found))
      (void)SetDefaultProfile(nullptr, 0);
    return S_OK;
  }
  HRESULT ChangeProfilePassword(const char*, const char*, const char*, uint32_t) override { return MAPI_E_NO_SUPPORT; }
  HRESULT CopyProfile(const char*, const char*, const char*, UIParam, uint32_t) override { return MAPI_E_NO_SUPPORT; }
  HRESULT RenameProfile(const char*, const char*, const char*, UIParam, uint32_t) override { return MAPI_E_NO_SUPPORT; }
  // Null clears the default.
  HRESULT SetDefaultProfile(const char* name, uint32_t) override {
    plat::RegKey key;
    if (key.create(plat::HKEY_CURRENT_USER, kProfilesKey) != 0)
      return MAPI_E_NO_ACCESS;
    if (!name)
      return key.deleteValue("DefaultProfile") == 0 ? S_OK : MAPI_E_NOT_FOUND;
    // The profile has to exist, and its registry spelling is stored, whatever case the caller
    // used.
    auto found = findProfile(name);
    if (!found)
      return MAPI_E_NOT_FOUND;
    return key.writeString("DefaultProfile", *found) == 0 ? S_OK : MAPI_E_NO_ACCESS;
  }
  HRESULT AdminServices(const char* name, const char*, UIParam, uint32_t, IMsgServiceAdmin** out) override {
    if (!out)
      return E_INVALIDARG;
    *out = nullptr;
    if (!validProfileName(name))
      return E_INVALIDARG;
    // The administration object keeps the found spelling and reads the registry itself on later
    // calls, so changes made elsewhere are seen.
    auto found = findProfile(name);
    if (!found)
      return MAPI_E_NOT_FOUND;
    *out = new (std::nothrow) ServiceAdmin(*found);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
};

class Session final : public Object<IMAPISession> {
 public:
  explicit Session(std::string profile) : m_profile(std::move(profile)) {}
  HRESULT GetLastError(HRESULT, uint32_t, MAPIERROR**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetMsgStoresTable(uint32_t, IMAPITable** out) override {
    return makeTable({}, {PR_DISPLAY_NAME, PR_ENTRYID}, out);  // no message stores
  }
  HRESULT OpenMsgStore(UIParam, uint32_t, ENTRYID*, const IID*, uint32_t, IUnknown**) override {
    return MAPI_E_NO_SUPPORT;
  }
  // An address book over the profile's personal address book services; a file that cannot be
  // opened leaves its service out.
  HRESULT OpenAddressBook(UIParam, const IID* iid, uint32_t, IAddrBook** out) override {
    if (!out)
      return E_INVALIDARG;
    *out = nullptr;
    // Logging off prevents new address books; one opened earlier has its own services and keeps
    // working.
    if (m_loggedOff)
      return MAPI_E_END_OF_SESSION;
    if (iid && !sameIid(*iid, IID_IAddrBook) && !sameIid(*iid, IID_IUnknown))
      return E_NOINTERFACE;
    // May stay empty. The address book is made all the same, with nothing in its root hierarchy
    // and an empty id from GetPAB.
    Services services;
    for (const auto& s : servicesOf(m_profile)) {
      if (s.kind != kPersonalAddressBook)
        continue;
      // The registry holds a Windows path, which has to be turned into one of this machine before
      // the store can open it.
      const std::filesystem::path file =
          s.file.empty() ? defaultAddressBook() : plat::Machine::current().pathFromWindows(s.file);
      auto store = wab::Store::open(file, true);
      if (!store)
        continue;
      auto book = std::make_shared<ServiceBook>();
      book->uid = s.uid;
      book->displayName = s.displayName;
      // The ServiceBook takes over the store, and from here on it is reached through the shared
      // pointer and used under its lock.
      book->store = std::move(*store);
      services.push_back(std::move(book));
    }
    *out = new (std::nothrow) AddressBook(std::move(services));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT OpenProfileSection(const MAPIUID*, const IID*, uint32_t, IMAPIProp**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetStatusTable(uint32_t, IMAPITable**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT OpenEntry(uint32_t, ENTRYID*, const IID*, uint32_t, uint32_t*, IUnknown**) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT CompareEntryIDs(uint32_t, ENTRYID*, uint32_t, ENTRYID*, uint32_t, uint32_t*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT Advise(uint32_t, ENTRYID*, uint32_t, IMAPIAdviseSink*, uint32_t*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT Unadvise(uint32_t) override { return MAPI_E_NO_SUPPORT; }
  HRESULT MessageOptions(UIParam, uint32_t, char*, IUnknown*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT QueryDefaultMessageOpt(char*, uint32_t, uint32_t*, SPropValue**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT EnumAdrTypes(uint32_t, uint32_t*, char***) override { return MAPI_E_NO_SUPPORT; }
  HRESULT QueryIdentity(uint32_t*, ENTRYID**) override { return MAPI_E_NO_SUPPORT; }
  // Only sets the flag that OpenAddressBook tests; the object itself lives until it is released.
  HRESULT Logoff(UIParam, uint32_t, uint32_t) override {
    m_loggedOff = true;
    return S_OK;
  }
  HRESULT SetDefaultStore(uint32_t, uint32_t, ENTRYID*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT AdminServices(uint32_t, IMsgServiceAdmin** out) override {
    if (!out)
      return E_INVALIDARG;
    *out = new (std::nothrow) ServiceAdmin(m_profile);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT ShowForm(UIParam, IUnknown*, IUnknown*, const IID*, uint32_t, IUnknown*, uint32_t, uint32_t, uint32_t,
                   uint32_t, char*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT PrepareForm(const IID*, IUnknown*, uint32_t*) override { return MAPI_E_NO_SUPPORT; }

 private:
  static std::filesystem::path defaultAddressBook() {
    const std::filesystem::path folder = plat::Machine::current().dataDir() / "addressbook";
    (void)plat::files::createDirectories(folder);  // there already, or the open says why not
    return folder / "default.wab";
  }
  std::string m_profile;
  bool m_loggedOff = false;
};

}  // namespace

extern "C" {

// Counts nested calls, so each needs its own MAPIUninitialize before the library counts as closed
// again.
HRESULT MAPIInitialize(void*) {
  ++g_initialised;
  return S_OK;
}

void MAPIUninitialize() {
  // Lowers the counter but never below zero. A plain decrement on an extra call would leave -1,
  // and the next MAPIInitialize would then reach only 0 and logon would still be refused.
  int held = g_initialised.load();
  // A failed exchange reloads `held` with the current value, so the test for zero is made again
  // with what another thread left.
  while (held > 0 && !g_initialised.compare_exchange_weak(held, held - 1)) {
  }
}

HRESULT MAPILogonEx(UIParam, const char* profile, const char*, uint32_t flags, IMAPISession** out) {
  if (!out)
    return E_INVALIDARG;
  *out = nullptr;
  // The counter is tested at logon only; a session already made doesn't look at it again.
  if (g_initialised.load() <= 0)
    return MAPI_E_NOT_INITIALIZED;
  if (flags & MAPI_UNICODE)
    return MAPI_E_BAD_CHARWIDTH;
  // A given name wins over the default. The default is used only if no name came and
  // MAPI_USE_DEFAULT is set; with neither, the logon fails without asking the user.
  std::string wanted = profile && *profile ? profile : "";
  if (wanted.empty() && (flags & MAPI_USE_DEFAULT))
    wanted = defaultProfile();
  // Covers a default read from the registry as well as the caller's name, before either is looked
  // up.
  if (wanted.empty() || !validProfileName(wanted.c_str()))
    return MAPI_E_LOGON_FAILED;
  // A default that names a deleted profile ends here as a failed logon.
  auto found = findProfile(wanted);
  if (!found)
    return MAPI_E_LOGON_FAILED;
  *out = new (std::nothrow) Session(*found);
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT MAPIAdminProfiles(uint32_t, IProfAdmin** out) {
  if (!out)
    return E_INVALIDARG;
  *out = nullptr;
  // Profiles live in the registry and need no session, but the library must have been initialised,
  // as for a logon.
  if (g_initialised.load() <= 0)
    return MAPI_E_NOT_INITIALIZED;
  *out = new (std::nothrow) ProfAdmin;
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT MAPIAllocateBuffer(uint32_t size, void** out) { return out ? wab::allocateBuffer(size, out) : E_INVALIDARG; }

// The new block belongs to `root` and goes with it; it isn't to be freed by itself.
HRESULT MAPIAllocateMore(uint32_t size, void* root, void** out) {
  return out ? wab::allocateMore(size, root, out) : E_INVALIDARG;
}

// Null is accepted and reported as success, so callers can free a pointer that was never filled.
uint32_t MAPIFreeBuffer(void* buffer) { return buffer ? static_cast<uint32_t>(wab::freeBuffer(buffer)) : 0; }

void FreeProws(SRowSet* rows) {
  if (!rows)
    return;
  // Each row's values are a root block of their own, so they are freed one by one, and before the
  // set that holds the pointers and the count. A caller that keeps a row sets its lpProps to null,
  // and it is skipped.
  for (uint32_t i = 0; i < rows->cRows; ++i)
    if (rows->aRow[i].lpProps)
      wab::freeBuffer(rows->aRow[i].lpProps);
  wab::freeBuffer(rows);
}

}  // extern "C"
