// The address book objects over the address book file.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "plat/wab.h"
#include "plat/wab_dialogs.h"
#include "plat/wab_objects.h"
#include "plat/wabstore.h"

namespace plat::wab {
using namespace plat::mapi;

// --- The allocator: a root block starts with a header that heads the list of the blocks chained
// to it; each chained block starts with the link to the next. ---

namespace {
constexpr uint32_t kRootMark = 0x57414252;  // "RBAW"
struct alignas(16) Link {
  Link* next;
};
struct alignas(16) RootHeader {
  uint32_t mark;
  Link* chain;
};
RootHeader* headerOf(void* block) {
  if (!block)
    return nullptr;
  auto* h = reinterpret_cast<RootHeader*>(static_cast<uint8_t*>(block) - sizeof(RootHeader));
  return h->mark == kRootMark ? h : nullptr;
}
}  // namespace

HRESULT allocateBuffer(uint32_t size, void** out) {
  *out = nullptr;
  void* raw = std::calloc(1, sizeof(RootHeader) + size);
  if (!raw)
    return E_OUTOFMEMORY;
  auto* h = static_cast<RootHeader*>(raw);
  h->mark = kRootMark;
  *out = h + 1;
  return S_OK;
}

HRESULT allocateMore(uint32_t size, void* root, void** out) {
  *out = nullptr;
  RootHeader* h = headerOf(root);
  if (!h)
    return E_INVALIDARG;
  void* raw = std::calloc(1, sizeof(Link) + size);
  if (!raw)
    return E_OUTOFMEMORY;
  auto* link = static_cast<Link*>(raw);
  link->next = h->chain;
  h->chain = link;
  *out = link + 1;
  return S_OK;
}

HRESULT freeBuffer(void* block) {
  RootHeader* h = headerOf(block);
  if (!h)
    return E_INVALIDARG;
  for (Link* l = h->chain; l;) {
    Link* next = l->next;
    std::free(l);
    l = next;
  }
  h->mark = 0;
  std::free(h);
  return S_OK;
}

namespace {

// The store shared by every object of one logon.
struct Book {
  std::unique_ptr<Store> store;
  std::mutex lock;
  std::atomic<uint32_t> refs{1};
  void addRef() { ++refs; }
  void release() {
    if (--refs == 0)
      delete this;
  }
};

constexpr int64_t kRoot = 0;  // the root container, the one without an entry id

using objects::sameIid;
using objects::storeError;

// The value of `tag` for entry `e` (depth for hierarchy rows), its buffers chained to `root`.
void valueOf(const Entry& e, uint32_t tag, uint32_t depth, SPropValue& v, void* root) {
  v = {};
  v.ulPropTag = tag;
  const auto text = [&](const std::string& s) {
    void* p = nullptr;
    if (failed(allocateMore(static_cast<uint32_t>(s.size() + 1), root, &p)))
      return false;
    std::memcpy(p, s.c_str(), s.size() + 1);
    v.Value.lpszA = static_cast<char*>(p);
    return true;
  };
  const auto binary = [&](const std::vector<uint8_t>& b) {
    void* p = nullptr;
    if (failed(allocateMore(static_cast<uint32_t>(b.size()), root, &p)))
      return false;
    std::memcpy(p, b.data(), b.size());
    v.Value.bin = {static_cast<uint32_t>(b.size()), static_cast<uint8_t*>(p)};
    return true;
  };
  bool ok = true;
  switch (tag) {
    case PR_DISPLAY_NAME:
      ok = text(e.name);
      break;
    case PR_ENTRYID:
    case PR_INSTANCE_KEY:
      if (e.id == kRoot) {
        ok = false;
        break;
      }
      ok = binary(entryId(e.id, e.type));
      break;
    case PR_OBJECT_TYPE:
      v.Value.ul = e.type;
      break;
    case PR_DISPLAY_TYPE:
      v.Value.ul = e.type == kList ? 1 : 0;
      break;
    case PR_DEPTH:
      v.Value.ul = depth;
      break;
    case PR_CONTAINER_FLAGS:
      if (e.type != kContainer)
        ok = false;
      else
        v.Value.ul = e.id == kRoot ? AB_SUBCONTAINERS : AB_RECIPIENTS | AB_MODIFIABLE;
      break;
    case PR_EMAIL_ADDRESS:
      ok = !e.email.empty() && text(e.email);
      break;
    case PR_BUSINESS_FAX_NUMBER:
      ok = !e.businessFax.empty() && text(e.businessFax);
      break;
    case PR_HOME_FAX_NUMBER:
      ok = !e.homeFax.empty() && text(e.homeFax);
      break;
    case PR_DEF_CREATE_MAILUSER:
    case PR_DEF_CREATE_DL:
      // A modifiable container's templates: entry 0 of the kind to make.
      ok = e.type == kContainer && e.id != kRoot && binary(entryId(0, tag == PR_DEF_CREATE_DL ? kList : kContact));
      break;
    case PR_WAB_DL_PARENTS: {
      ok = e.type == kList && e.parent != 0;
      if (!ok)
        break;
      const auto parent = entryId(e.parent, kContainer);
      void* array = nullptr;
      void* bytes = nullptr;
      ok = !failed(allocateMore(sizeof(SBinary), root, &array)) &&
           !failed(allocateMore(static_cast<uint32_t>(parent.size()), root, &bytes));
      if (!ok)
        break;
      std::memcpy(bytes, parent.data(), parent.size());
      auto* bin = static_cast<SBinary*>(array);
      *bin = {static_cast<uint32_t>(parent.size()), static_cast<uint8_t*>(bytes)};
      v.Value.MVbin = {1, bin};
      break;
    }
    default:
      ok = false;
  }
  if (!ok) {
    v = {};
    v.ulPropTag = changeType(tag, PT_ERROR);
    v.Value.err = MAPI_E_NOT_FOUND;
  }
}

// A reference on the logon's store, held by every object made from it.
class BookRef {
 public:
  explicit BookRef(Book* book) : m_book(book) { book->addRef(); }
  ~BookRef() { m_book->release(); }
  BookRef(const BookRef&) = delete;
  BookRef& operator=(const BookRef&) = delete;
  Book* operator->() const { return m_book; }
  Book* get() const { return m_book; }

 private:
  Book* m_book;
};

// A contents or hierarchy table, read from the file a page at a time.
class Table final : public objects::TableBase {
 public:
  Table(Book* book, int64_t container, bool hierarchy, bool list = false)
      : TableBase(objects::defaultColumns()),
        m_book(book),
        m_container(container),
        m_hierarchy(hierarchy),
        m_list(list) {}
  HRESULT GetRowCount(uint32_t, uint32_t* count) override {
    if (!count)
      return E_INVALIDARG;
    auto n = rowCount();
    if (!n)
      return n.error() == err::kOutOfMemory ? E_OUTOFMEMORY : MAPI_E_CORRUPT_DATA;
    *count = static_cast<uint32_t>(*n);
    return S_OK;
  }
  HRESULT SeekRow(Bookmark origin, int32_t rows, int32_t* moved) override {
    auto n = rowCount();
    if (!n)
      return MAPI_E_CORRUPT_DATA;
    if (HRESULT h = objects::seek(origin, rows, *n, m_cursor, moved); failed(h))
      return h;
    m_last.reset();
    return S_OK;
  }
  HRESULT QueryPosition(uint32_t* row, uint32_t* numerator, uint32_t* denominator) override {
    if (!row || !numerator || !denominator)
      return E_INVALIDARG;
    auto n = rowCount();
    *row = static_cast<uint32_t>(m_cursor);
    *numerator = static_cast<uint32_t>(m_cursor);
    *denominator = n ? static_cast<uint32_t>(*n) : 0;
    return S_OK;
  }
  HRESULT QueryRows(int32_t rows, uint32_t flags, SRowSet** out) override {
    if (!out || rows < 0)
      return E_INVALIDARG;
    *out = nullptr;
    std::vector<Entry> page;
    if (m_hierarchy) {
      if (m_cursor == 0 && m_container == kRoot && rows > 0) {
        auto top = m_book->store->get(kTopContainer);
        if (!top)
          return MAPI_E_CORRUPT_DATA;
        page.push_back(*top);
      }
    } else {
      std::lock_guard lock(m_book->lock);
      if (m_list) {
        auto got = memberPage(static_cast<size_t>(rows));
        if (!got)
          return got.error() == err::kOutOfMemory ? E_OUTOFMEMORY : MAPI_E_CORRUPT_DATA;
        page = std::move(*got);
      } else {
        // Read on from the last row handed out; after a seek, by position.
        auto got = m_last ? m_book->store->childrenAfter(contentsOf(), m_last->first, m_last->second,
                                                         static_cast<size_t>(rows))
                          : m_book->store->children(contentsOf(), m_cursor, static_cast<size_t>(rows));
        if (!got)
          return got.error() == err::kOutOfMemory ? E_OUTOFMEMORY : MAPI_E_CORRUPT_DATA;
        page = std::move(*got);
      }
    }
    const auto n = static_cast<uint32_t>(page.size());
    if (HRESULT h = rowSet(
            n, [&](size_t i, uint32_t tag, SPropValue& v, void* root) { valueOf(page[i], tag, 0, v, root); }, out);
        failed(h))
      return h;
    if (!(flags & TBL_NOADVANCE) && n) {
      m_cursor += n;
      if (!m_hierarchy && !m_list)
        m_last = std::pair{page.back().name, page.back().id};
    }
    return S_OK;
  }

 private:
  // The root container shows the top container's contacts.
  int64_t contentsOf() const { return m_container == kRoot ? kTopContainer : m_container; }
  Result<size_t> rowCount() {
    if (m_hierarchy)
      return m_container == kRoot ? size_t(1) : size_t(0);
    std::lock_guard lock(m_book->lock);
    if (m_list) {
      auto members = m_book->store->members(m_container);
      if (!members)
        return fail(members.error());
      return members->size();
    }
    return m_book->store->childCount(contentsOf());
  }
  // A list's members from the cursor on, in the order they joined (the lock held).
  Result<std::vector<Entry>> memberPage(size_t rows) {
    auto members = m_book->store->members(m_container);
    if (!members)
      return fail(members.error());
    std::vector<Entry> page;
    for (size_t i = m_cursor; i < members->size() && page.size() < rows; ++i) {
      auto e = m_book->store->get((*members)[i]);
      if (!e)
        return fail(e.error());
      page.push_back(std::move(*e));
    }
    return page;
  }

  BookRef m_book;
  int64_t m_container;
  bool m_hierarchy;
  bool m_list;
  size_t m_cursor = 0;
  std::optional<std::pair<std::string, int64_t>> m_last;  // the last row read, when read in order
};

HRESULT openEntry(Book* book, uint32_t cb, const ENTRYID* id, uint32_t* type, IUnknown** out);

// A container, a distribution list or a mail user: one entry of the file.
// A new entry (number 0) is written by its first SaveChanges; an entry opened as a list's new
// member (`memberOf`) joins that list when it is saved.
class Item final : public objects::PropObject<IABContainer> {
 public:
  Item(Book* book, Entry entry, int64_t memberOf = 0)
      : m_book(book), m_entry(std::move(entry)), m_memberOf(memberOf), m_dirty(m_entry.id == 0) {}
  HRESULT SaveChanges(uint32_t) override {
    if (m_entry.type == kContainer)
      return S_OK;
    std::lock_guard lock(m_book->lock);
    if (m_dirty) {
      if (m_entry.name.empty())
        return MAPI_E_BAD_VALUE;
      if (m_entry.id) {
        if (auto r = m_book->store->update(m_entry); !r)
          return storeError(r.error());
      } else {
        auto added = m_book->store->add(m_entry);
        if (!added)
          return storeError(added.error());
        m_entry.id = *added;
      }
      m_dirty = false;
    }
    if (m_memberOf) {
      if (auto r = m_book->store->addMember(m_memberOf, m_entry.id); !r)
        return storeError(r.error());
    }
    return S_OK;
  }
  HRESULT GetProps(SPropTagArray* tags, uint32_t flags, uint32_t* count, SPropValue** values) override {
    if (HRESULT h = objects::checkGetProps(flags, count, values); failed(h))
      return h;
    std::vector<uint32_t> wanted =
        tags ? std::vector<uint32_t>(tags->aulPropTag, tags->aulPropTag + tags->cValues)
             : std::vector<uint32_t>{PR_DISPLAY_NAME,        PR_ENTRYID,        PR_OBJECT_TYPE, PR_EMAIL_ADDRESS,
                                     PR_BUSINESS_FAX_NUMBER, PR_HOME_FAX_NUMBER};
    void* block = nullptr;
    if (HRESULT h =
            allocateBuffer(static_cast<uint32_t>(sizeof(SPropValue) * (wanted.size() ? wanted.size() : 1)), &block);
        failed(h))
      return h;
    auto* v = static_cast<SPropValue*>(block);
    bool errors = false;
    for (size_t i = 0; i < wanted.size(); ++i) {
      valueOf(m_entry, wanted[i], 0, v[i], block);
      errors |= propType(v[i].ulPropTag) == PT_ERROR;
    }
    *count = static_cast<uint32_t>(wanted.size());
    *values = v;
    return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
  }
  // The name, e-mail address and fax numbers of a contact or list; other properties are not kept.
  HRESULT SetProps(uint32_t count, SPropValue* values, SPropProblemArray** problems) override {
    return objects::setEntryProps(m_entry, count, values, problems, MAPI_E_NO_SUPPORT, m_dirty);
  }
  HRESULT GetContentsTable(uint32_t, IMAPITable** out) override { return table(false, out); }
  HRESULT GetHierarchyTable(uint32_t, IMAPITable** out) override { return table(true, out); }
  HRESULT OpenEntry(uint32_t cb, ENTRYID* id, const IID*, uint32_t, uint32_t* type, IUnknown** out) override {
    return openEntry(m_book.get(), cb, id, type, out);
  }
  HRESULT SetSearchCriteria(void*, ENTRYLIST*, uint32_t) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetSearchCriteria(uint32_t, void**, ENTRYLIST**, uint32_t*) override { return MAPI_E_NO_SUPPORT; }
  // A container makes a new entry from one of its templates. A list takes an existing contact
  // or list as a member (joined when the object is saved), or makes one from a template in the
  // container that holds the list.
  HRESULT CreateEntry(uint32_t cb, ENTRYID* id, uint32_t, IMAPIProp** out) override {
    if (!out)
      return E_INVALIDARG;
    *out = nullptr;
    if (m_entry.type == kContact || m_entry.id == kRoot)
      return MAPI_E_NO_SUPPORT;
    auto parsed = id && cb ? parseEntryId({reinterpret_cast<const uint8_t*>(id), cb}) : std::nullopt;
    if (!parsed || parsed->second == kContainer)
      return MAPI_E_INVALID_ENTRYID;
    const bool list = m_entry.type == kList;
    Entry entry;
    if (parsed->first == 0) {
      entry.type = parsed->second;
      entry.parent = list ? m_entry.parent : m_entry.id;
    } else {
      if (!list)
        return MAPI_E_INVALID_ENTRYID;  // a container makes entries from templates only
      std::lock_guard lock(m_book->lock);
      auto got = m_book->store->get(parsed->first);
      if (!got)
        return storeError(got.error());
      if (got->type != parsed->second || got->id == m_entry.id)
        return MAPI_E_INVALID_ENTRYID;
      entry = std::move(*got);
    }
    auto* item = new (std::nothrow) Item(m_book.get(), std::move(entry), list ? m_entry.id : 0);
    if (!item)
      return E_OUTOFMEMORY;
    *out = item;
    return S_OK;
  }
  // A container (the root: the top container) copies contacts and lists into itself; a list takes
  // them as members.
  HRESULT CopyEntries(ENTRYLIST* entries, UIParam, IMAPIProgress*, uint32_t) override {
    return withEntries(entries, objects::addMembers, objects::copyEntries);
  }
  // A container (the root: the top container) removes the entries it holds; a list lets its
  // members go.
  HRESULT DeleteEntries(ENTRYLIST* entries, uint32_t) override {
    return withEntries(entries, objects::removeMembers, objects::deleteEntries);
  }
  HRESULT ResolveNames(SPropTagArray*, uint32_t, ADRLIST*, void*) override { return MAPI_E_NO_SUPPORT; }

 private:
  using EntriesOp = HRESULT (*)(Store&, int64_t, const std::vector<objects::Named>&);
  // The entries of the list handed, under the book's lock, to `forList` with this list or to
  // `forContainer` with the container whose contents this is; a mail user takes none.
  HRESULT withEntries(ENTRYLIST* entries, EntriesOp forList, EntriesOp forContainer) {
    std::vector<objects::Named> ids;
    if (HRESULT h = objects::namedEntries(entries, named, ids); failed(h))
      return h;
    if (m_entry.type == kContact)
      return MAPI_E_NO_SUPPORT;
    std::lock_guard lock(m_book->lock);
    return m_entry.type == kList ? forList(*m_book->store, m_entry.id, ids)
                                 : forContainer(*m_book->store, contentsOf(), ids);
  }
  static objects::Named named(uint32_t cb, const ENTRYID* id) {
    if (!id || !cb)
      return std::nullopt;
    return parseEntryId({reinterpret_cast<const uint8_t*>(id), cb});
  }
  int64_t contentsOf() const { return m_entry.id == kRoot ? kTopContainer : m_entry.id; }
  bool accepts(const IID& iid) const override { return objects::entryAccepts(m_entry.type, iid); }
  HRESULT table(bool hierarchy, IMAPITable** out) {
    if (!out)
      return E_INVALIDARG;
    *out = nullptr;
    if (m_entry.type == kContact)
      return MAPI_E_NO_SUPPORT;
    auto* t = new (std::nothrow) Table(m_book.get(), m_entry.id, hierarchy, !hierarchy && m_entry.type == kList);
    if (!t)
      return E_OUTOFMEMORY;
    *out = t;
    return S_OK;
  }
  BookRef m_book;
  Entry m_entry;
  int64_t m_memberOf;
  bool m_dirty;
};

HRESULT openEntry(Book* book, uint32_t cb, const ENTRYID* id, uint32_t* type, IUnknown** out) {
  if (!type || !out)
    return E_INVALIDARG;
  *out = nullptr;
  Entry entry;
  if (!id || !cb) {
    entry.id = kRoot;
    entry.type = kContainer;
  } else {
    auto parsed = parseEntryId({reinterpret_cast<const uint8_t*>(id), cb});
    if (!parsed)
      return MAPI_E_INVALID_ENTRYID;
    std::lock_guard lock(book->lock);
    auto got = book->store->get(parsed->first);
    if (!got)
      return got.error() == err::kNotFound ? MAPI_E_NOT_FOUND : MAPI_E_CORRUPT_DATA;
    if (got->type != parsed->second)
      return MAPI_E_NOT_FOUND;
    entry = std::move(*got);
  }
  const uint32_t kind = entry.type;
  auto* item = new (std::nothrow) Item(book, std::move(entry));
  if (!item)
    return E_OUTOFMEMORY;
  *type = kind;
  *out = item;
  return S_OK;
}

class AddressBook final : public objects::AddressBookBase {
 public:
  explicit AddressBook(Book* book) : m_book(book) {}
  HRESULT OpenEntry(uint32_t cb, ENTRYID* id, const IID*, uint32_t, uint32_t* type, IUnknown** out) override {
    return openEntry(m_book.get(), cb, id, type, out);
  }
  HRESULT GetPAB(uint32_t* cb, ENTRYID** id) override {
    if (!cb || !id)
      return E_INVALIDARG;
    return objects::idBuffer(entryId(kTopContainer, kContainer), cb, id);
  }

 private:
  BookRef m_book;
};

}  // namespace

HRESULT openAddressBook(const std::filesystem::path& path, IAddrBook** out) {
  if (!out)
    return E_INVALIDARG;
  *out = nullptr;
  auto store = Store::open(path, true);
  if (!store)
    return store.error() == err::kFileCorrupt   ? MAPI_E_CORRUPT_DATA
           : store.error() == err::kOutOfMemory ? E_OUTOFMEMORY
                                                : MAPI_E_NOT_FOUND;
  auto* book = new (std::nothrow) Book;
  if (!book)
    return E_OUTOFMEMORY;
  book->store = std::move(*store);
  auto* ab = new (std::nothrow) AddressBook(book);
  book->release();  // the address book holds it now
  if (!ab)
    return E_OUTOFMEMORY;
  *out = ab;
  return S_OK;
}

}  // namespace plat::wab
