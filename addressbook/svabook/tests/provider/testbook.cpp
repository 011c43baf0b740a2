// A writable in-memory provider library for the tests of svabook: one top-level container
// "Test Contacts" (modifiable) with a sub-container "Work", mail users with fax numbers and
// distribution lists. Its entry editor is a dialog of its own ("Test Entry Properties"), shown
// by NewEntry and Details. Besides the provider exports it exports TestBook* to fill and read it.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "plat/ui_model.h"
#include "svabcore.h"
#include "svabprov.h"
#include "svtest/ab_unsupported.h"
#include "testbook.h"

using namespace svab;

namespace {

// Keeps a small address book in one process-wide map of items and serves it through COM-style
// objects. The provider turns an entry id into a key and opens an object for it; objects hand out
// tables, and tables hold keys and depths that are looked up again when rows are read. Because
// keys rather than pointers are kept, a change made through TestBook* shows in objects already
// open. ABProviderOpen has to run before properties or rows are read, since it stores the
// allocators their results are built with. The map and the counters are shared state behind one
// lock.
constexpr MAPIUID kUid = {{0x7E, 0x57, 0xB0, 0x0C, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};

// Set by ABProviderOpen. Results go back in memory from these functions so that the caller can
// free them with its own matching one; g_more ties a block to a root block, and both go when the
// root is freed.
AllocateBufferFn g_allocate = nullptr;
AllocateMoreFn g_more = nullptr;
FreeBufferFn g_free = nullptr;
std::recursive_mutex g_lock;

// The key is stored in the item as well as in the map, and the two must agree: idOf builds entry
// ids from this field, while find looks in the map.
struct Item {
  std::string key;
  uint32_t type = MAPI_MAILUSER;
  uint32_t flags = 0;  // containers: PR_CONTAINER_FLAGS
  std::map<uint32_t, std::string> texts;
  std::vector<std::string> members;   // containers and lists
  std::vector<std::string> children;  // containers
};
std::map<std::string, Item>& items() {
  static std::map<std::string, Item> m;
  return m;
}
// The number for the next key, and the count of QueryRows calls since the last reset.
int g_next = 1;
uint32_t g_queries = 0;

// Takes no lock itself; its callers hold it. Numbering restarts at 1, so a key or entry id kept
// from before a reset, such as "e1", can name another entry afterwards.
void resetBook() {
  auto& m = items();
  m.clear();
  Item top{"pab", MAPI_ABCONT, AB_RECIPIENTS | AB_SUBCONTAINERS | AB_MODIFIABLE, {{PR_DISPLAY_NAME, "Test Contacts"}},
           {},    {"work"}};
  Item work{"work", MAPI_ABCONT, AB_RECIPIENTS | AB_MODIFIABLE, {{PR_DISPLAY_NAME, "Work"}}, {}, {}};
  m["pab"] = top;
  m["work"] = work;
  g_next = 1;
  g_queries = 0;
}

// Layout of an entry id: 4 zero bytes, the 16 bytes of kUid, then the key without a terminator.
// For "pab" that makes 23 bytes, with the key from offset 20.
std::vector<uint8_t> idOf(const std::string& key) {
  std::vector<uint8_t> id(4 + 16 + key.size(), 0);
  std::copy(kUid.ab, kUid.ab + 16, id.begin() + 4);
  std::copy(key.begin(), key.end(), id.begin() + 20);
  return id;
}

// The reverse of idOf. A null id, one under 20 bytes or one with another provider's UID gives an
// empty key, which callers then fail to find; the first 4 bytes are not compared.
std::string keyOf(uint32_t cb, const void* id) {
  if (!id || cb < 20 || std::memcmp(static_cast<const uint8_t*>(id) + 4, kUid.ab, 16) != 0)
    return {};
  return std::string(static_cast<const char*>(id) + 20, cb - 20);
}

// The pointer leads into the map. It survives the insertion of other items, as std::map nodes do
// not move, but not a reset, so it must not be kept once the lock is released.
Item* find(const std::string& key) {
  auto it = items().find(key);
  return it == items().end() ? nullptr : &it->second;
}

// One byte more than the text is copied, for the terminator. The copy belongs to root and must not
// be freed by itself.
char* copyText(const std::string& s, void* root) {
  void* p = nullptr;
  g_more(static_cast<uint32_t>(s.size() + 1), root, &p);
  std::memcpy(p, s.c_str(), s.size() + 1);
  return static_cast<char*>(p);
}

// Fills one value. What the item lacks is reported inside the value: the tag keeps its property
// number but gets the type PT_ERROR, so 0x3A24001E comes back as 0x3A24000A with MAPI_E_NOT_FOUND.
void valueOf(const Item& e, uint32_t tag, int depth, SPropValue& v, void* root) {
  std::memset(&v, 0, sizeof v);
  v.ulPropTag = tag;
  // Texts are looked up by the whole tag, type included. A text that is not there drops through to
  // the error value at the end.
  if ((tag & 0xFFFF) == PT_STRING8) {
    auto it = e.texts.find(tag);
    if (it != e.texts.end()) {
      v.Value.lpszA = copyText(it->second, root);
      return;
    }
  } else if (tag == PR_ENTRYID) {
    auto id = idOf(e.key);
    void* p = nullptr;
    g_more(static_cast<uint32_t>(id.size()), root, &p);
    std::memcpy(p, id.data(), id.size());
    v.Value.bin = {static_cast<uint32_t>(id.size()), static_cast<uint8_t*>(p)};
    return;
  } else if (tag == PR_OBJECT_TYPE) {
    v.Value.l = static_cast<int32_t>(e.type);
    return;
  } else if (tag == PR_CONTAINER_FLAGS && e.type == MAPI_ABCONT) {
    v.Value.l = static_cast<int32_t>(e.flags);
    return;
  } else if (tag == PR_DEPTH) {
    v.Value.l = depth;
    // The id handed out for creating mail users is the container's key behind "template:", for
    // instance "template:work". No item has such a key; CreateEntry recognises it by comparing the
    // text.
    return;
  } else if (tag == PR_DEF_CREATE_MAILUSER && e.type == MAPI_ABCONT && (e.flags & AB_MODIFIABLE)) {
    auto id = idOf("template:" + e.key);
    void* p = nullptr;
    g_more(static_cast<uint32_t>(id.size()), root, &p);
    std::memcpy(p, id.data(), id.size());
    v.Value.bin = {static_cast<uint32_t>(id.size()), static_cast<uint8_t*>(p)};
    return;
  }
  v.ulPropTag = (tag & 0xFFFF0000u) | PT_ERROR;
  v.Value.err = MAPI_E_NOT_FOUND;
}

// Gives one value for each tag, in the order asked, and S_OK even when some of them are error
// values. Texts and ids hang on the same block, so the caller frees everything with one call.
HRESULT valuesOf(const Item& e, const std::vector<uint32_t>& tags, int depth, uint32_t* count, SPropValue** out) {
  void* block = nullptr;
  // Room for at least one value, so that an empty tag list still yields a block to free.
  if (HRESULT h = g_allocate(static_cast<uint32_t>(sizeof(SPropValue) * std::max<size_t>(tags.size(), 1)), &block);
      h != S_OK)
    return h;
  auto* values = static_cast<SPropValue*>(block);
  for (size_t i = 0; i < tags.size(); ++i)
    valueOf(e, tags[i], depth, values[i], block);
  *count = static_cast<uint32_t>(tags.size());
  *out = values;
  return S_OK;
}

using svtest::ab::tagsOf;

template <class I>
class Com : public svabprov::RefCounted<I> {
 public:
  HRESULT QueryInterface(const IID&, void** out) override {
    // The interface id is not looked at: the caller gets this same object for whatever it asks,
    // with one more reference to release.
    this->AddRef();
    *out = this;
    return S_OK;
  }
};

// A snapshot of keys and depths, taken when the table is made. Which rows exist is fixed then,
// while their values are read from the book at each query.
class Table final : public Com<svtest::ab::RowTable<std::pair<std::string, int>>> {
 public:
  explicit Table(std::vector<std::pair<std::string, int>> rows) { m_rows = std::move(rows); }
  HRESULT QueryRows(int32_t rows, uint32_t, SRowSet** out) override {
    std::lock_guard lock(g_lock);
    ++g_queries;
    // The inner min keeps the unsigned subtraction from wrapping when the cursor is past the end.
    // With 5 rows, the cursor at 3 and 10 rows asked, 2 are left and n is 2; a negative request
    // counts as 0.
    const size_t left = m_rows.size() - std::min(m_cursor, m_rows.size());
    const size_t n = std::min<size_t>(static_cast<size_t>(std::max(rows, 0)), left);
    void* block = nullptr;
    if (HRESULT h =
            g_allocate(static_cast<uint32_t>(sizeOfRowSet(static_cast<uint32_t>(std::max<size_t>(n, 1)))), &block);
        h != S_OK)
      return h;
    auto* set = static_cast<SRowSet*>(block);
    set->cRows = 0;
    for (size_t i = 0; i < n; ++i) {
      const auto& [key, depth] = m_rows[m_cursor + i];
      Item* e = find(key);
      // A key without an item is left out. cRows counts the rows really written, whereas the
      // cursor moves over the skipped keys too, so a call can return fewer than n rows.
      if (!e)
        continue;
      set->aRow[set->cRows].ulAdrEntryPad = 0;
      (void)valuesOf(*e, m_columns, depth, &set->aRow[set->cRows].cValues, &set->aRow[set->cRows].lpProps);
      ++set->cRows;
    }
    m_cursor += n;
    *out = set;
    return S_OK;
  }
  HRESULT Abort() override { return S_OK; }
};

// Lists a container before its own children, the depth growing by one per level: seen from "Test
// Contacts", "Work" has depth 0 and a container added to "Work" has depth 1. The recursion ends
// because a container becomes a child just once, when it is created.
void addChildren(const Item& e, int depth, bool deep, std::vector<std::pair<std::string, int>>& rows) {
  for (const auto& c : e.children)
    if (const Item* child = find(c)) {
      rows.emplace_back(c, depth);
      if (deep)
        addChildren(*child, depth + 1, deep, rows);
    }
}

// A number is used up even when the entry is cancelled or not saved, so the keys may have gaps.
std::string newKey() { return "e" + std::to_string(g_next++); }

// A container, a list or a mail user; a mail user being created is not in the book until saved.
class Object final : public Com<svtest::ab::UnsupportedContainer> {
 public:
  // A container key marks the object as not yet saved. The new entry gets its key at once, so
  // PR_ENTRYID can be read before SaveChanges, while m_key stays empty until then.
  Object(std::string key, std::string container = {}) : m_key(std::move(key)), m_container(std::move(container)) {
    if (!m_container.empty())
      m_pending.key = newKey();
  }
  // For an entry already in the book there is nothing to do, since SetProps writes straight into
  // it. A new one is stored and added to its container here.
  HRESULT SaveChanges(uint32_t) override {
    std::lock_guard lock(g_lock);
    if (m_container.empty())
      return S_OK;
    // If the container is gone, the pending item stays as it is and the object remains unsaved.
    Item* c = find(m_container);
    if (!c)
      return MAPI_E_NOT_FOUND;
    items()[m_pending.key] = m_pending;
    c->members.push_back(m_pending.key);
    m_key = m_pending.key;
    // From here on the object works on the stored item, and a second save does not add the member
    // again.
    m_container.clear();
    return S_OK;
  }
  HRESULT GetProps(SPropTagArray* tags, uint32_t, uint32_t* count, SPropValue** values) override {
    std::lock_guard lock(g_lock);
    // An unsaved object answers from its pending item, a saved one from the book.
    const Item* e = m_container.empty() ? find(m_key) : &m_pending;
    if (!e)
      return MAPI_E_NOT_FOUND;
    return valuesOf(*e, tagsOf(tags), 0, count, values);
  }
  HRESULT SetProps(uint32_t count, SPropValue* values, SPropProblemArray** problems) override {
    std::lock_guard lock(g_lock);
    if (problems)
      *problems = nullptr;
    Item* e = m_container.empty() ? find(m_key) : &m_pending;
    if (!e)
      return MAPI_E_NOT_FOUND;
    // Text values with a pointer are taken over as copies; others are passed over without an
    // error.
    for (uint32_t i = 0; i < count; ++i)
      if ((values[i].ulPropTag & 0xFFFF) == PT_STRING8 && values[i].Value.lpszA)
        e->texts[values[i].ulPropTag] = values[i].Value.lpszA;
    return S_OK;
  }
  HRESULT GetContentsTable(uint32_t, IMAPITable** out) override {
    std::lock_guard lock(g_lock);
    // An unsaved object still has an empty key, so it gets MAPI_E_NOT_FOUND here.
    const Item* e = find(m_key);
    if (!e)
      return MAPI_E_NOT_FOUND;
    std::vector<std::pair<std::string, int>> rows;
    for (const auto& m : e->members)
      rows.emplace_back(m, 0);
    *out = new Table(std::move(rows));
    return S_OK;
  }
  HRESULT GetHierarchyTable(uint32_t flags, IMAPITable** out) override {
    std::lock_guard lock(g_lock);
    const Item* e = find(m_key);
    if (!e)
      return MAPI_E_NOT_FOUND;
    std::vector<std::pair<std::string, int>> rows;
    // Without CONVENIENT_DEPTH just the direct children are listed.
    addChildren(*e, 0, flags & CONVENIENT_DEPTH, rows);
    *out = new Table(std::move(rows));
    return S_OK;
  }
  HRESULT CreateEntry(uint32_t cb, ENTRYID* id, uint32_t, IMAPIProp** out) override {
    // The id must be the template id of this very container; the new object then remembers the
    // container and joins it when saved.
    if (keyOf(cb, id) != "template:" + m_key)
      return MAPI_E_INVALID_ENTRYID;
    *out = new Object({}, m_key);
    return S_OK;
  }
  HRESULT DeleteEntries(ENTRYLIST* entries, uint32_t) override {
    std::lock_guard lock(g_lock);
    Item* e = find(m_key);
    if (!e)
      return MAPI_E_NOT_FOUND;
    for (uint32_t i = 0; i < entries->cValues; ++i) {
      const std::string key = keyOf(entries->lpbin[i].cb, entries->lpbin[i].lpb);
      // Takes out all occurrences of the key, but from this container's members alone. The item
      // itself stays in the book and in other lists, and TestBookFind still sees it.
      e->members.erase(std::remove(e->members.begin(), e->members.end(), key), e->members.end());
    }
    return S_OK;
  }

 private:
  std::string m_key;
  std::string m_container;
  Item m_pending;
};

// The entry editor: a contact or a group, its name, numbers, e-mail and members (names
// separated by ";"). True when it ended with OK.
bool editEntry(plat::HWND owner, Item& e, bool isNew) {
  using K = plat::ui::ControlKind;
  namespace cf = plat::ui::cf;
  const plat::ui::DialogTemplate tmpl{testbook::kEditorCaption,
                                      200,
                                      130,
                                      "MS Sans Serif",
                                      8,
                                      {{K::kRadioButton, testbook::kContact, "&Contact", 7, 7, 60, 10, cf::kGroup},
                                       {K::kRadioButton, testbook::kGroup, "&Group", 70, 7, 60, 10, 0},
                                       {K::kEdit, testbook::kName, "", 70, 22, 120, 12, 0},
                                       {K::kEdit, testbook::kBusinessFax, "", 70, 38, 120, 12, 0},
                                       {K::kEdit, testbook::kHomeFax, "", 70, 54, 120, 12, 0},
                                       {K::kEdit, testbook::kEmail, "", 70, 70, 120, 12, 0},
                                       {K::kEdit, testbook::kMembers, "", 70, 86, 120, 12, 0},
                                       {K::kButton, plat::ui::kIdOk, "OK", 88, 108, 50, 14, cf::kDefault},
                                       {K::kButton, plat::ui::kIdCancel, "Cancel", 143, 108, 50, 14, 0}}};
  // Parallel to ids below: the same index pairs a property with its edit field, so both arrays
  // must change together, along with the count of 4 in the loops.
  const uint32_t fields[] = {PR_DISPLAY_NAME, testbook::kBusinessFaxTag, testbook::kHomeFaxTag, testbook::kEmailTag};
  const int ids[] = {testbook::kName, testbook::kBusinessFax, testbook::kHomeFax, testbook::kEmail};
  auto d = plat::ui::Dialog::create(tmpl, owner, [&](plat::ui::Dialog& dlg, const plat::ui::Notification& n) {
    if (n.code == plat::ui::Notify::kInit) {
      dlg.setCheck(e.type == MAPI_DISTLIST ? testbook::kGroup : testbook::kContact, 1);
      // The kind can be chosen for a new entry only; OK likewise leaves the type of an existing
      // one alone.
      dlg.enable(testbook::kContact, isNew);
      dlg.enable(testbook::kGroup, isNew);
      for (int i = 0; i < 4; ++i)
        dlg.setText(ids[i], e.texts.count(fields[i]) ? e.texts[fields[i]] : "");
      return true;
    }
    return false;
  });
  if (!d || d->runModal() != plat::ui::kIdOk)
    return false;
  // Locked only after the dialog has ended, so other threads can call TestBook* while it is open.
  std::lock_guard lock(g_lock);
  if (isNew)
    e.type = d->checked(testbook::kGroup) == 1 ? MAPI_DISTLIST : MAPI_MAILUSER;
  for (int i = 0; i < 4; ++i) {
    const std::string value = d->text(ids[i]);
    // An emptied field removes the property, so that GetProps reports it as not found instead of
    // returning an empty text.
    if (value.empty())
      e.texts.erase(fields[i]);
    else
      e.texts[fields[i]] = value;
  }
  if (e.type == MAPI_DISTLIST) {
    e.members.clear();
    const std::string names = d->text(testbook::kMembers);
    size_t at = 0;
    // With "Ann;Bob" the parts are 0 to 3 and 4 to 7, then at becomes 8 and the loop ends. An
    // empty box gives one empty part, which matches nothing.
    while (at <= names.size()) {
      size_t end = names.find(';', at);
      if (end == std::string::npos)
        end = names.size();
      const std::string name = names.substr(at, end - at);
      // Names must match exactly, blanks included: "Ann; Bob" looks for " Bob". When several
      // entries share a name they all become members.
      for (const auto& [key, item] : items())
        if (!name.empty() && item.texts.count(PR_DISPLAY_NAME) && item.texts.at(PR_DISPLAY_NAME) == name &&
            item.type != MAPI_ABCONT)
          e.members.push_back(key);
      at = end + 1;
    }
  }
  return true;
}

class Provider final : public Com<svtest::ab::UnsupportedBook> {
 public:
  HRESULT GetProps(SPropTagArray* tags, uint32_t, uint32_t* count, SPropValue** values) override {
    std::lock_guard lock(g_lock);
    // Relies on the book having been filled, which ABProviderOpen sees to; "pab" is not removed
    // afterwards.
    return valuesOf(*find("pab"), tagsOf(tags), 0, count, values);
  }
  // Lists and mail users are opened as the same class as containers; the caller tells them apart
  // by the type returned.
  HRESULT OpenEntry(uint32_t cb, ENTRYID* id, const IID*, uint32_t, uint32_t* type, IUnknown** out) override {
    std::lock_guard lock(g_lock);
    const std::string key = keyOf(cb, id);
    const Item* e = find(key);
    if (!e)
      return MAPI_E_NOT_FOUND;
    *type = e->type;
    *out = static_cast<IABContainer*>(new Object(key));
    return S_OK;
  }
  HRESULT NewEntry(UIParam window, uint32_t, uint32_t cb, ENTRYID* container, uint32_t, ENTRYID*, uint32_t* cbNew,
                   ENTRYID** newId) override {
    const std::string key = keyOf(cb, container);
    Item made;
    made.key = newKey();
    if (!find(key))
      return MAPI_E_NOT_FOUND;
    // The entry is not in the book yet, so a cancel leaves nothing to undo.
    if (!editEntry(static_cast<plat::HWND>(window), made, true))
      return MAPI_E_USER_CANCEL;
    std::lock_guard lock(g_lock);
    items()[made.key] = made;
    find(key)->members.push_back(made.key);
    // The id is optional and is handed out only when both pointers are given. It is a block of its
    // own, which the caller frees.
    if (cbNew && newId) {
      auto id = idOf(made.key);
      void* p = nullptr;
      g_allocate(static_cast<uint32_t>(id.size()), &p);
      std::memcpy(p, id.data(), id.size());
      *cbNew = static_cast<uint32_t>(id.size());
      *newId = static_cast<ENTRYID*>(p);
    }
    return S_OK;
  }
  HRESULT Details(UIParam* window, void*, void*, uint32_t cb, ENTRYID* id, void*, void*, char*, uint32_t) override {
    // The dialog edits a copy, so Cancel leaves the stored entry untouched, and the lock is free
    // while the dialog is open.
    Item copy;
    {
      std::lock_guard lock(g_lock);
      Item* e = find(keyOf(cb, id));
      if (!e || e->type == MAPI_ABCONT)
        return MAPI_E_NO_SUPPORT;
      copy = *e;
    }
    if (!editEntry(static_cast<plat::HWND>(*window), copy, false))
      return MAPI_E_USER_CANCEL;
    std::lock_guard lock(g_lock);
    items()[copy.key] = copy;
    return S_OK;
  }
  // Replaces the properties of each recipient found in the book by the tags asked for. A row
  // without an entry id, or with one that is not known here, keeps what it has.
  HRESULT PrepareRecips(uint32_t, SPropTagArray* tags, ADRLIST* list) override {
    std::lock_guard lock(g_lock);
    for (uint32_t i = 0; i < list->cRows; ++i) {
      ADRENTRY& entry = list->aRow[i];
      for (uint32_t k = 0; k < entry.cValues; ++k)
        if (entry.lpProps[k].ulPropTag == PR_ENTRYID) {
          const Item* e = find(keyOf(entry.lpProps[k].Value.bin.cb, entry.lpProps[k].Value.bin.lpb));
          if (!e)
            break;
          uint32_t count = 0;
          SPropValue* values = nullptr;
          if (valuesOf(*e, tagsOf(tags), 0, &count, &values) != S_OK)
            return E_OUTOFMEMORY;
          // Freed only now, because the entry id used for the lookup lies in the old array.
          g_free(entry.lpProps);
          entry.lpProps = values;
          entry.cValues = count;
          // Needed because the loop has been walking the array just freed.
          break;
        }
    }
    return S_OK;
  }
};

}  // namespace

extern "C" {

HRESULT ABProviderOpen(void*, IUABSupport* support, IProfSect*, UIParam, uint32_t, AllocateBufferFn allocate,
                       AllocateMoreFn more, FreeBufferFn free, IAddrBook** out) {
  g_allocate = allocate;
  g_more = more;
  g_free = free;
  {
    std::lock_guard lock(g_lock);
    // An existing book is kept, so a test may fill it with TestBookAdd before the provider is
    // opened, and opening again loses nothing.
    if (items().empty())
      resetBook();
  }
  // Tells the host which UID marks this provider's entry ids; idOf puts the same bytes into each
  // id.
  if (HRESULT h = support->SetProviderUID(&kUid, 0); h != S_OK)
    return h;
  *out = new Provider;
  return S_OK;
}

HRESULT TestBookServiceEntry(void*, UIParam, uint32_t, uint32_t, uint32_t, SPropValue*, IProfSect*, IUABSupport*) {
  return S_OK;
}

void TestBookReset() {
  std::lock_guard lock(g_lock);
  resetBook();
}

// Returns the new key, or "" when the container is not known. The pointer is valid until the next
// call, so a caller that needs several keys must copy them.
const char* TestBookAdd(const char* container, uint32_t type, const char* name) {
  static std::string last;
  std::lock_guard lock(g_lock);
  if (items().empty())
    resetBook();
  Item* c = find(container ? container : "");
  if (!c)
    return "";
  Item e;
  e.key = newKey();
  e.type = type;
  if (type == MAPI_ABCONT)
    e.flags = AB_RECIPIENTS | AB_MODIFIABLE;
  e.texts[PR_DISPLAY_NAME] = name ? name : "";
  items()[e.key] = e;
  (type == MAPI_ABCONT ? c->children : c->members).push_back(e.key);
  last = e.key;
  return last.c_str();
}

// A null value stores an empty text, which GetProps then returns as a value and not as an error.
// An unknown key is ignored.
void TestBookSet(const char* key, uint32_t tag, const char* value) {
  std::lock_guard lock(g_lock);
  if (Item* e = find(key ? key : ""))
    e->texts[tag] = value ? value : "";
}

// The member's key is not checked. One without an item counts in TestBookMemberCount but gets no
// row in a table.
void TestBookAddMember(const char* list, const char* member) {
  std::lock_guard lock(g_lock);
  if (Item* e = find(list ? list : ""))
    e->members.push_back(member ? member : "");
}

// The key of the first entry with the display name; "" when none.
const char* TestBookFind(const char* name) {
  // Keeps the text alive after the return, until the next call of this function.
  static std::string last;
  std::lock_guard lock(g_lock);
  last.clear();
  for (const auto& [key, item] : items())
    if (item.texts.count(PR_DISPLAY_NAME) && item.texts.at(PR_DISPLAY_NAME) == (name ? name : ""))
      last = key;
  return last.c_str();
}

// A text value of an entry; "" when it has none.
const char* TestBookValue(const char* key, uint32_t tag) {
  static std::string last;
  std::lock_guard lock(g_lock);
  last.clear();
  if (const Item* e = find(key ? key : ""); e && e->texts.count(tag))
    last = e->texts.at(tag);
  return last.c_str();
}

// 0 stands for an unknown key.
uint32_t TestBookType(const char* key) {
  std::lock_guard lock(g_lock);
  const Item* e = find(key ? key : "");
  return e ? e->type : 0;
}

// Counts the members, not the sub-containers, which are held in children.
uint32_t TestBookMemberCount(const char* key) {
  std::lock_guard lock(g_lock);
  const Item* e = find(key ? key : "");
  return e ? static_cast<uint32_t>(e->members.size()) : 0;
}

// Counts the calls on all tables together, including those that returned no rows.
uint32_t TestBookQueries() {
  std::lock_guard lock(g_lock);
  return g_queries;
}

}  // extern "C"
