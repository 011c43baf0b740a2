// A provider library that serves address entries from memory, built twice (MEMPROV_INDEX 1 and
// 2) as two test providers. Entry identifiers are four zero bytes, the provider's UID and the
// entry's name. Besides the two provider exports it exports what the tests read and steer:
// MemProviderLog (the calls it saw) and MemProviderFailAt (make one step fail once).
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "svabcore.h"
#include "svtest/ab_unsupported.h"

using namespace svab;

#ifndef MEMPROV_INDEX
#error "MEMPROV_INDEX names the provider"
#endif

namespace {

// Plays an address book provider over a small fixed set of entries and notes the calls it
// receives. ABProviderOpen keeps the caller's allocators, reads the source from the profile
// section, registers kUid and hands out a MemProvider. Its OpenEntry turns an identifier back into
// a name and returns a MemObject, whose contents and hierarchy come out as MemTable rows that
// point into the static book. Properties and rows are built with the kept allocators, so a logon
// has to come before them. The log and the armed failure share g_lock; the object count is atomic
// instead.
constexpr uint8_t kIndex = MEMPROV_INDEX;
// The index fills the second and the last byte, so the two builds own different identifiers: A0 01
// ... 01 and A0 02 ... 02. The tests spell these bytes out again to make identifiers, so a change
// here has to be repeated there.
constexpr MAPIUID kUid = {
    {0xA0, kIndex, 0x5E, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, kIndex}};

// Set by ABProviderOpen from its arguments. MemServiceEntry can run before any logon, so it must
// do without these three.
AllocateBufferFn g_allocate = nullptr;
AllocateMoreFn g_more = nullptr;
FreeBufferFn g_free = nullptr;
std::mutex g_lock;
std::string g_log;
std::string g_failAt;
std::atomic<int> g_objects{0};

// Takes g_lock itself, and std::mutex is not recursive: a caller that already holds the lock must
// not log.
void log(const std::string& line) {
  std::lock_guard lock(g_lock);
  g_log += line + "\n";
}

// The test and the clearing happen under one lock, so an armed step fails exactly one call. With
// "contents" armed, the first GetContentsTable answers E_FAIL and the second works again.
bool failHere(const char* step) {
  std::lock_guard lock(g_lock);
  if (g_failAt != step)
    return false;
  g_failAt.clear();
  return true;
}

// The name goes in without a closing zero, because nameOf takes its length from the size of the
// identifier: "ann" gives 4 + 16 + 3 = 23 bytes.
std::vector<uint8_t> idOf(const std::string& name) {
  std::vector<uint8_t> id(4, 0);
  id.insert(id.end(), kUid.ab, kUid.ab + 16);
  id.insert(id.end(), name.begin(), name.end());
  return id;
}

// Undoes idOf: 23 bytes leave a name of 3, starting at offset 20. The size is tested before the
// UID is compared, so a short identifier is not read past its end. A short or foreign identifier
// yields a name that find does not know.
std::string nameOf(uint32_t cb, const ENTRYID* id) {
  if (cb < 20 || std::memcmp(reinterpret_cast<const uint8_t*>(id) + 4, kUid.ab, 16) != 0)
    return {};
  return std::string(reinterpret_cast<const char*>(id) + 20, cb - 20);
}

// One entry of the book: a container, a list or a mail user.
struct Entry {
  // The key of the entry: idOf puts it into the identifier and find returns the first match, so it
  // must be unique within one book.
  std::string name;
  std::string display;
  uint32_t type;
  // Reported for containers; valueOf answers an error value for lists and mail users.
  uint32_t containerFlags;
  std::vector<std::string> members;   // contents of a container or a list
  std::vector<std::string> children;  // sub-containers
};

// The first book holds loops on purpose: "team" contains "nested", which contains "team" and
// itself, so a caller that expands lists must remember what it has visited. Its root is the one
// modifiable container; the second book has none, and the test for a missing PAB depends on that.
std::vector<Entry> book() {
  if (kIndex == 1)
    return {
        {"root",
         "Memory One",
         MAPI_ABCONT,
         AB_RECIPIENTS | AB_SUBCONTAINERS | AB_MODIFIABLE,
         {"ann", "bob", "team"},
         {"friends"}},
        {"friends", "Friends", MAPI_ABCONT, AB_RECIPIENTS, {"cat"}, {}},
        {"ann", "Ann", MAPI_MAILUSER, 0, {}, {}},
        {"bob", "Bob", MAPI_MAILUSER, 0, {}, {}},
        {"cat", "Cat", MAPI_MAILUSER, 0, {}, {}},
        {"team", "Team", MAPI_DISTLIST, 0, {"ann", "nested"}, {}},
        {"nested", "Nested", MAPI_DISTLIST, 0, {"bob", "team", "nested", "cat"}, {}},
    };
  return {
      {"root", "Memory Two", MAPI_ABCONT, AB_RECIPIENTS, {"dan"}, {}},
      {"dan", "Dan", MAPI_MAILUSER, 0, {}, {}},
  };
}

// The entries are built at the first call and not changed afterwards, so the pointers returned
// stay valid while the library is loaded. Table rows and MemObject rely on this and hold no
// copies.
const Entry* find(const std::string& name) {
  static const std::vector<Entry> entries = book();
  for (const auto& e : entries)
    if (e.name == name)
      return &e;
  return nullptr;
}

// The value of one tag of an entry, written into `v` with its data chained on `root`.
bool valueOf(const Entry& e, uint32_t tag, int depth, SPropValue& v, void* root) {
  std::memset(&v, 0, sizeof v);
  v.ulPropTag = tag;
  switch (tag) {
    case PR_DISPLAY_NAME: {
      void* p = nullptr;
      // One byte more than the text, for the closing zero: "Ann" takes 4.
      g_more(static_cast<uint32_t>(e.display.size() + 1), root, &p);
      std::memcpy(p, e.display.c_str(), e.display.size() + 1);
      v.Value.lpszA = static_cast<char*>(p);
      return true;
    }
    case PR_ADDRTYPE: {
      void* p = nullptr;
      g_more(5, root, &p);
      std::memcpy(p, kIndex == 1 ? "MEM1" : "MEM2", 5);
      v.Value.lpszA = static_cast<char*>(p);
      return true;
    }
    case PR_ENTRYID: {
      // The vector dies at the end of this case, so its bytes are copied into memory chained on
      // the root.
      auto id = idOf(e.name);
      void* p = nullptr;
      g_more(static_cast<uint32_t>(id.size()), root, &p);
      std::memcpy(p, id.data(), id.size());
      v.Value.bin = {static_cast<uint32_t>(id.size()), static_cast<uint8_t*>(p)};
      return true;
    }
    case PR_OBJECT_TYPE:
      v.Value.l = static_cast<int32_t>(e.type);
      return true;
    case PR_CONTAINER_FLAGS:
      // Leaves the switch for the error value below, so "ann" has no container flags instead of
      // flags of zero.
      if (e.type != MAPI_ABCONT)
        break;
      v.Value.l = static_cast<int32_t>(e.containerFlags);
      return true;
    case PR_DEPTH:
      v.Value.l = depth;
      return true;
    default:
      break;
  }
  // The property number in the upper half stays and the type in the lower half becomes PT_ERROR,
  // so the caller can still tell which column failed: 0x12340003 becomes 0x12340000 | PT_ERROR.
  v.ulPropTag = (tag & 0xFFFF0000u) | PT_ERROR;
  v.Value.err = MAPI_E_NOT_FOUND;
  return false;
}

// The values share one block and their data is chained on it, so one free of the result releases
// everything. A missing property still yields a full array, with MAPI_W_ERRORS_RETURNED as status;
// when the block cannot be had, the outputs stay untouched.
HRESULT valuesOf(const Entry& e, const std::vector<uint32_t>& tags, int depth, uint32_t* count, SPropValue** out) {
  void* block = nullptr;
  if (HRESULT h = g_allocate(static_cast<uint32_t>(sizeof(SPropValue) * tags.size()), &block); h != S_OK)
    return h;
  auto* values = static_cast<SPropValue*>(block);
  bool all = true;
  // valueOf stands left of the && so that it runs for each tag, also after one has failed; turned
  // round, later values would stay unwritten.
  for (size_t i = 0; i < tags.size(); ++i)
    all = valueOf(e, tags[i], depth, values[i], block) && all;
  *count = static_cast<uint32_t>(tags.size());
  *out = values;
  return all ? S_OK : MAPI_W_ERRORS_RETURNED;
}

using svtest::ab::tagsOf;

// A fake's reference count; every object alive counts in g_objects.
template <class I>
class Counted : public I {
 public:
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override {
    // The result of the decrement is kept in a local, because the member is gone once the object
    // has deleted itself.
    uint32_t n = --m_refs;
    if (!n) {
      --g_objects;
      delete this;
    }
    return n;
  }

 protected:
  Counted() { ++g_objects; }
  // Virtual because Release deletes through this base; the rows of a MemTable are destroyed that
  // way.
  virtual ~Counted() = default;

 private:
  // Starts at one, which belongs to whoever receives the new object; so results of new go out
  // without an AddRef.
  std::atomic<uint32_t> m_refs{1};
};

// A table of entries (with a depth each).
class MemTable final : public Counted<svtest::ab::RowTable<std::pair<const Entry*, int>>> {
 public:
  explicit MemTable(std::vector<std::pair<const Entry*, int>> rows) { m_rows = std::move(rows); }
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!(iid == IID_IUnknown) && !(iid == IID_IMAPITable))
      return E_NOINTERFACE;
    AddRef();
    *out = this;
    return S_OK;
  }
  HRESULT QueryRows(int32_t rows, uint32_t, SRowSet** out) override {
    if (failHere("queryrows"))
      return E_FAIL;
    // The smaller of what is asked and what is left. With 3 rows and the cursor at 2, asking for
    // 10 gives 1. A negative request counts as zero, and capping the cursor keeps the unsigned
    // subtraction from wrapping.
    const size_t n =
        std::min<size_t>(static_cast<size_t>(std::max(rows, 0)), m_rows.size() - std::min(m_cursor, m_rows.size()));
    void* block = nullptr;
    if (HRESULT h =
            g_allocate(static_cast<uint32_t>(sizeof(uint32_t) * 2 + sizeof(SRow) * std::max<size_t>(n, 1)), &block);
        h != S_OK)
      return h;
    auto* set = static_cast<SRowSet*>(block);
    set->cRows = static_cast<uint32_t>(n);
    // Each row gets a block of its own from valuesOf, not one chained on the set, so the rows have
    // to be freed one by one along with the set.
    for (size_t i = 0; i < n; ++i) {
      auto [e, depth] = m_rows[m_cursor + i];
      (void)valuesOf(*e, m_columns, depth, &set->aRow[i].cValues, &set->aRow[i].lpProps);
    }
    // Moves by the rows handed out, so repeated calls walk the table until a set with no rows
    // marks its end.
    m_cursor += n;
    *out = set;
    return S_OK;
  }
  HRESULT Abort() override { return S_OK; }
};

// Lists a parent directly before its own children, one depth lower. The recursion has no guard
// against loops, so the children lists, unlike the members, must stay free of them. Names the book
// does not hold are passed over.
void addChildren(const Entry& e, int depth, bool deep, std::vector<std::pair<const Entry*, int>>& rows) {
  for (const auto& c : e.children)
    if (const Entry* child = find(c)) {
      rows.emplace_back(child, depth);
      if (deep)
        addChildren(*child, depth + 1, deep, rows);
    }
}

// A container, a list or a mail user: all have the container's slot layout here.
class MemObject final : public Counted<svtest::ab::UnsupportedContainer> {
 public:
  explicit MemObject(const Entry& e) : m_entry(e) {}
  HRESULT QueryInterface(const IID& iid, void** out) override {
    AddRef();
    *out = this;
    (void)iid;
    return S_OK;
  }
  HRESULT SaveChanges(uint32_t) override { return S_OK; }
  HRESULT GetProps(SPropTagArray* tags, uint32_t, uint32_t* count, SPropValue** values) override {
    return valuesOf(m_entry, tagsOf(tags), 0, count, values);
  }
  HRESULT GetContentsTable(uint32_t, IMAPITable** out) override {
    if (failHere("contents"))
      return E_FAIL;
    std::vector<std::pair<const Entry*, int>> rows;
    for (const auto& m : m_entry.members)
      if (const Entry* e = find(m))
        rows.emplace_back(e, 0);
    *out = new MemTable(std::move(rows));
    return S_OK;
  }
  HRESULT GetHierarchyTable(uint32_t flags, IMAPITable** out) override {
    std::vector<std::pair<const Entry*, int>> rows;
    addChildren(m_entry, 0, flags & CONVENIENT_DEPTH, rows);
    *out = new MemTable(std::move(rows));
    return S_OK;
  }
  // Only notes the request, for example "delete root ann"; the book itself stays as it is.
  HRESULT DeleteEntries(ENTRYLIST* entries, uint32_t) override {
    std::string line = "delete " + m_entry.name;
    for (uint32_t i = 0; i < entries->cValues; ++i)
      line += " " + nameOf(entries->lpbin[i].cb, reinterpret_cast<ENTRYID*>(entries->lpbin[i].lpb));
    log(line);
    return S_OK;
  }

 private:
  const Entry& m_entry;
};

class MemProvider final : public svtest::ab::UnsupportedBook {
 public:
  MemProvider() { ++g_objects; }
  HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override {
    uint32_t n = --m_refs;
    if (!n) {
      --g_objects;
      // The test of a logon with a missing library looks for this word to see that an opened
      // provider was let go.
      log("released");
      delete this;
    }
    return n;
  }
  HRESULT GetProps(SPropTagArray* tags, uint32_t, uint32_t* count, SPropValue** values) override {
    if (failHere("getprops"))
      return E_FAIL;
    return valuesOf(*find("root"), tagsOf(tags), 0, count, values);
  }
  HRESULT OpenEntry(uint32_t cb, ENTRYID* id, const IID*, uint32_t, uint32_t* type, IUnknown** out) override {
    if (failHere("openentry"))
      return E_FAIL;
    const Entry* e = find(nameOf(cb, id));
    if (!e)
      return MAPI_E_NOT_FOUND;
    log("open " + e->name);
    *type = e->type;
    *out = new MemObject(*e);
    return S_OK;
  }
  HRESULT Advise(uint32_t cb, ENTRYID* id, uint32_t, IMAPIAdviseSink*, uint32_t* connection) override {
    *connection = 100 + m_nextConnection++;
    log("advise " + nameOf(cb, id) + " " + std::to_string(*connection));
    return S_OK;
  }
  HRESULT Unadvise(uint32_t connection) override {
    log("unadvise " + std::to_string(connection));
    return S_OK;
  }
  HRESULT NewEntry(UIParam, uint32_t, uint32_t cb, ENTRYID* id, uint32_t, ENTRYID*, uint32_t*, ENTRYID**) override {
    log("newentry " + nameOf(cb, id));
    return S_OK;
  }
  HRESULT Details(UIParam*, void*, void*, uint32_t cb, ENTRYID* id, void*, void*, char*, uint32_t) override {
    log("details " + nameOf(cb, id));
    return S_OK;
  }
  HRESULT PrepareRecips(uint32_t, SPropTagArray*, ADRLIST* list) override {
    if (failHere("prepare"))
      return E_FAIL;
    // Each entry's display name is replaced by the provider's view of it.
    for (uint32_t i = 0; i < list->cRows; ++i) {
      ADRENTRY& entry = list->aRow[i];
      // A row whose entry is known is replaced whole by three values, the display name second;
      // other values it had, such as the recipient type, are gone from it.
      for (uint32_t k = 0; k < entry.cValues; ++k)
        if (entry.lpProps[k].ulPropTag == PR_ENTRYID) {
          const Entry* e =
              find(nameOf(entry.lpProps[k].Value.bin.cb, reinterpret_cast<ENTRYID*>(entry.lpProps[k].Value.bin.lpb)));
          if (!e)
            continue;
          uint32_t count = 0;
          SPropValue* values = nullptr;
          (void)valuesOf(*e, {PR_ENTRYID, PR_DISPLAY_NAME, PR_ADDRTYPE}, 0, &count, &values);
          g_free(entry.lpProps);
          entry.lpProps = values;
          entry.cValues = count;
          // Needed because the array being walked has just been replaced.
          break;
        }
    }
    return S_OK;
  }

 private:
  std::atomic<uint32_t> m_refs{1};
  // Advise adds 100, so the first connection is 101. That keeps the provider's numbers apart from
  // the core's 1, 2, 3 in the tests.
  uint32_t m_nextConnection = 1;
};

}  // namespace

extern "C" {

HRESULT ABProviderOpen(void*, IUABSupport* support, IProfSect* section, UIParam, uint32_t flags,
                       AllocateBufferFn allocate, AllocateMoreFn more, FreeBufferFn free, IAddrBook** out) {
  g_allocate = allocate;
  g_more = more;
  g_free = free;
  std::string source;
  SPropTagArray tags{1, {PR_UAB_SOURCE}};
  uint32_t count = 0;
  SPropValue* values = nullptr;
  if (section->GetProps(&tags, 0, &count, &values) == S_OK)
    source = values[0].Value.lpszA;
  // The source text has been copied into a string by now, so the values can go.
  free(values);
  log("open flags=" + std::to_string(flags) + " source=" + source);
  // Comes after the log line, so a logon made to fail here is still seen, and before the provider
  // exists, so there is nothing to release.
  if (failHere("open"))
    return E_FAIL;
  if (HRESULT h = support->SetProviderUID(&kUid, 0); h != S_OK)
    return h;
  *out = new MemProvider;
  return S_OK;
}

HRESULT MemServiceEntry(void*, UIParam, uint32_t flags, uint32_t context, uint32_t count, SPropValue* values,
                        IProfSect* section, IUABSupport* support) {
  std::string line =
      "entry " + std::to_string(context) + " flags=" + std::to_string(flags) + " count=" + std::to_string(count);
  if (context == MSG_SERVICE_SET_SOURCE && count == 1)
    line += " source=" + std::string(values[0].Value.lpszA);
  log(line);
  // The step name is built from the context number: context 2 answers to "entry2".
  if (failHere(("entry" + std::to_string(context)).c_str()))
    return E_FAIL;
  if (support->SetProviderUID(&kUid, 0) != MAPI_E_NO_SUPPORT)
    return E_FAIL;  // a service entry's support object is bound to no provider
  if (context == MSG_SERVICE_SET_SOURCE && section) {
    SPropValue source{};
    source.ulPropTag = PR_UAB_SOURCE;
    source.Value.lpszA = values[0].Value.lpszA;
    if (HRESULT h = section->SetProps(1, &source, nullptr); h != S_OK)
      return h;
    // Setting the property alone does not reach the profile; saving the section writes it.
    return section->SaveChanges(0);
  }
  return S_OK;
}

// The calls seen since the last read, one per line; the text stays valid until the next call.
const char* MemProviderLog() {
  static std::string last;
  std::lock_guard lock(g_lock);
  // The log is taken and emptied under one lock, so a line added meanwhile shows up in one read,
  // not in two or none.
  last = std::exchange(g_log, {});
  return last.c_str();
}

// Makes the named step fail once: "open", "getprops", "openentry", "contents", "queryrows",
// "prepare", "entry2", "entry3", "entry16".
void MemProviderFailAt(const char* step) {
  std::lock_guard lock(g_lock);
  // Null or an empty text disarms a failure that has not struck yet.
  g_failAt = step ? step : "";
}

// The provider's objects still alive.
int MemProviderObjects() { return g_objects.load(); }

}  // extern "C"
