// The copy helper and the support object.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "com.h"
#include "copy.h"
#include "propobject.h"
#include "props.h"
#include "provider.h"
#include "svtest/ab_unsupported.h"
#include "svtest/known_divergence.h"
#include "table.h"

namespace svab {
namespace {

// The property methods of a test object over its PropObject; saving succeeds, the rest is not
// supported.
template <class Base>
class TestProperties : public ComObject<Base>, public PropObject {
 public:
  HRESULT SaveChanges(uint32_t) override { return S_OK; }
  // These methods only pass the interface calls on to PropObject, so the tests run against its
  // real property code and not against a mock.
  HRESULT GetProps(SPropTagArray* t, uint32_t f, uint32_t* c, SPropValue** v) override { return getProps(t, f, c, v); }
  HRESULT GetPropList(uint32_t f, SPropTagArray** t) override { return getPropList(f, t); }
  HRESULT SetProps(uint32_t c, SPropValue* v, SPropProblemArray** p) override { return setProps(c, v, p); }
  HRESULT DeleteProps(SPropTagArray* t, SPropProblemArray** p) override { return deleteProps(t, p); }
};

// A property object behind IMAPIProp, as a provider's mail user would be.
class TestProp final : public TestProperties<svtest::ab::UnsupportedProp<IMAPIProp>> {
 public:
  // Answers two interfaces only. IID_IMailUser is refused here, yet the test below names it as the
  // destination interface and expects success, so that copy must work with the object through
  // IMAPIProp.
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!(iid == IID_IUnknown) && !(iid == IID_IMAPIProp))
      return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IMAPIProp*>(this);
    return S_OK;
  }

  // Values set straight into the store, computed ones included.
  void put(uint32_t tag, int32_t l) {
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.l = l;
    // A failed ASSERT leaves only this helper, not the test that called it, so the test would run
    // on without the value.
    ASSERT_EQ(m_store.set(v), S_OK);
  }
  void put(uint32_t tag, const char* text) {
    SPropValue v{};
    v.ulPropTag = tag;
    // A binary gets the length without the terminator; the text is borrowed for the call to set,
    // and the casts are needed because the value's pointers are not const.
    if (propType(tag) == PT_BINARY)
      v.Value.bin = {static_cast<uint32_t>(std::strlen(text)), reinterpret_cast<uint8_t*>(const_cast<char*>(text))};
    else
      v.Value.lpszA = const_cast<char*>(text);
    ASSERT_EQ(m_store.set(v), S_OK);
  }
};

// Source and destination carry different PR_ENTRYID values, because the copy depends on them: the
// source without one further down gives MAPI_E_NOT_FOUND. PR_ADDRTYPE is set on both sides, so it
// shows whether a value was replaced.
TEST(CopyHelper, CopiesPropertiesButNoBinariesAndRespectsNoReplace) {
  Ref<TestProp> from(new TestProp), to(new TestProp);
  from->put(PR_ENTRYID, "entry-from-0123456789");
  to->put(PR_ENTRYID, "entry-to-000123456789");
  from->put(PR_DISPLAY_NAME, "Ann");
  from->put(PR_ADDRTYPE, "FAX");
  from->put(PR_SERVICE_UID, "binary");
  to->put(PR_ADDRTYPE, "SMTP");
  const uint32_t tags[] = {PR_DISPLAY_NAME, PR_ADDRTYPE, PR_SERVICE_UID};
  SPropTagArray* list = nullptr;
  ASSERT_EQ(makeTagArray(tags, &list), S_OK);
  Buffer<SPropTagArray> owned(list);

  ASSERT_EQ(doCopyProps(&IID_IMAPIProp, from.get(), list, &IID_IMailUser, to.get(), MAPI_NOREPLACE, nullptr), S_OK);
  EXPECT_STREQ(to->store().value(PR_DISPLAY_NAME)->Value.lpszA, "Ann");
  EXPECT_STREQ(to->store().value(PR_ADDRTYPE)->Value.lpszA, "SMTP") << "no replace";
  EXPECT_EQ(to->store().value(PR_SERVICE_UID), nullptr) << "binaries are not copied";
  // The same list without MAPI_NOREPLACE now overwrites the SMTP kept by the first copy.
  ASSERT_EQ(doCopyProps(&IID_IMAPIProp, from.get(), list, &IID_IMAPIProp, to.get(), 0, nullptr), S_OK);
  EXPECT_STREQ(to->store().value(PR_ADDRTYPE)->Value.lpszA, "FAX");

  // The refusals, each with its own code: copying an object onto itself, a destination interface
  // that is not a property object, a container as destination for plain properties, and no tag
  // list at all.
  EXPECT_EQ(doCopyProps(&IID_IMAPIProp, from.get(), list, &IID_IMAPIProp, from.get(), 0, nullptr), E_ACCESSDENIED);
  EXPECT_EQ(doCopyProps(&IID_IMAPIProp, from.get(), list, &IID_IMAPITable, to.get(), 0, nullptr), E_NOINTERFACE);
  EXPECT_EQ(doCopyProps(&IID_IMAPIProp, from.get(), list, &IID_IMAPIContainer, to.get(), 0, nullptr),
            MAPI_E_NO_SUPPORT);
  EXPECT_EQ(doCopyProps(&IID_IMAPIProp, from.get(), nullptr, &IID_IMAPIProp, to.get(), 0, nullptr), E_INVALIDARG);
  Ref<TestProp> anonymous(new TestProp);
  EXPECT_EQ(doCopyProps(&IID_IMAPIProp, anonymous.get(), list, &IID_IMAPIProp, to.get(), 0, nullptr), MAPI_E_NOT_FOUND);

  // DoCopyTo: every tag but the excluded ones.
  Ref<TestProp> third(new TestProp);
  third->put(PR_ENTRYID, "entry-third-123456789");
  SPropTagArray excluded{1, {PR_ADDRTYPE}};
  // The list given here works the opposite way to the one of doCopyProps: it names what stays
  // behind, and the tags to copy come from the source itself.
  ASSERT_EQ(doCopyTo(&IID_IMAPIProp, from.get(), &excluded, &IID_IMAPIProp, third.get(), 0, nullptr), S_OK);
  EXPECT_NE(third->store().value(PR_DISPLAY_NAME), nullptr);
  EXPECT_EQ(third->store().value(PR_ADDRTYPE), nullptr);
}

// A container, list or mail user of a book kept in memory, for the contents copy.
class Book;
// Members are kept as entry ids and looked up in the book, not as references. A list can therefore
// contain itself, as the cycle test needs, without keeping itself alive. The book must outlive its
// entries.
class TestEntry final : public TestProperties<svtest::ab::UnsupportedContainer> {
 public:
  // The id and the object type are set at once because GetContentsTable and OpenEntry read them
  // from the store without checking that they are there.
  TestEntry(Book& book, std::string id, uint32_t type) : m_book(book), m_id(std::move(id)) {
    set(PR_ENTRYID, m_id);
    SPropValue v{};
    v.ulPropTag = PR_OBJECT_TYPE;
    v.Value.l = static_cast<int32_t>(type);
    (void)m_store.set(v);
  }
  void set(uint32_t tag, const std::string& text) {
    SPropValue v{};
    v.ulPropTag = tag;
    if (propType(tag) == PT_BINARY)
      v.Value.bin = {static_cast<uint32_t>(text.size()), reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()))};
    else
      v.Value.lpszA = const_cast<char*>(text.c_str());
    (void)m_store.set(v);
  }
  const std::string& id() const { return m_id; }
  std::vector<std::string> members;

  // Any interface is granted, always as IABContainer, so a mail user passes for a container here
  // and only PR_OBJECT_TYPE tells the kinds apart.
  HRESULT QueryInterface(const IID&, void** out) override {
    AddRef();
    *out = static_cast<IABContainer*>(this);
    return S_OK;
  }
  HRESULT GetContentsTable(uint32_t, IMAPITable** out) override;
  HRESULT OpenEntry(uint32_t cb, ENTRYID* id, const IID*, uint32_t, uint32_t* type, IUnknown** out) override;
  HRESULT CreateEntry(uint32_t cb, ENTRYID* templateId, uint32_t, IMAPIProp** out) override;
  // Links existing entries by id and makes no new ones. This difference from CreateEntry lets the
  // contents test tell a linked member from one copied again.
  HRESULT CopyEntries(ENTRYLIST* entries, UIParam, IMAPIProgress*, uint32_t) override {
    for (uint32_t i = 0; i < entries->cValues; ++i)
      members.emplace_back(reinterpret_cast<char*>(entries->lpbin[i].lpb), entries->lpbin[i].cb);
    return S_OK;
  }

 private:
  Book& m_book;
  std::string m_id;
};

class Book {
 public:
  // The vector holds references to entries on the heap, so the TestEntry& handed out stays valid
  // when later additions make the vector grow. The tests rely on it, as CreateEntry adds entries
  // while a copy is running.
  TestEntry& add(const std::string& id, uint32_t type, const std::string& name) {
    m_entries.emplace_back(new TestEntry(*this, id, type));
    m_entries.back()->set(PR_DISPLAY_NAME, name);
    return *m_entries.back();
  }
  // Gives the first entry with the id, or null; ids are expected to be unique within a book.
  TestEntry* find(const std::string& id) {
    for (auto& e : m_entries)
      if (e->id() == id)
        return e.get();
    return nullptr;
  }
  // Numbers the entries made by CreateEntry, which gives them the ids new-1, new-2 and so on.
  int made = 0;

 private:
  std::vector<Ref<TestEntry>> m_entries;
};

// Lists the members in their own order, which is the order the copy meets them in. Each member id
// must be in the book.
HRESULT TestEntry::GetContentsTable(uint32_t, IMAPITable** out) {
  auto table = TableObject::create();
  for (const auto& m : members) {
    TestEntry* e = m_book.find(m);
    // These are shallow copies whose entry id bytes still belong to the member's store; addRow
    // puts them into the row's own store.
    SPropValue v[2] = {*e->store().value(PR_OBJECT_TYPE), *e->store().value(PR_ENTRYID)};
    (void)table->addRow(SIZE_MAX, 2, v);
  }
  *out = table.release();
  return S_OK;
}

HRESULT TestEntry::OpenEntry(uint32_t cb, ENTRYID* id, const IID*, uint32_t, uint32_t* type, IUnknown** out) {
  TestEntry* e = m_book.find(std::string(reinterpret_cast<char*>(id), cb));
  if (!e)
    return MAPI_E_NOT_FOUND;
  *type = static_cast<uint32_t>(e->store().value(PR_OBJECT_TYPE)->Value.l);
  // The caller gets a reference of its own, beside the one the book holds.
  e->AddRef();
  *out = static_cast<IABContainer*>(e);
  return S_OK;
}

// Makes an entry from a template id: the bytes "tpl-dl" give a distribution list, anything else a
// mail user. The new entry is a member at once but has an empty name, so a right name in the
// result proves that the copy also carried the properties over.
HRESULT TestEntry::CreateEntry(uint32_t cb, ENTRYID* templateId, uint32_t, IMAPIProp** out) {
  const std::string kind(reinterpret_cast<char*>(templateId), cb);
  TestEntry& e =
      m_book.add("new-" + std::to_string(++m_book.made), kind == "tpl-dl" ? MAPI_DISTLIST : MAPI_MAILUSER, "");
  members.push_back(e.id());
  if (kind == "tpl-dl") {
    // A new list names the templates of its own members.
    e.set(PR_DEF_CREATE_MAILUSER, "tpl-user");
    e.set(PR_DEF_CREATE_DL, "tpl-dl");
  }
  e.AddRef();
  *out = static_cast<IMAPIProp*>(static_cast<IABContainer*>(&e));
  return S_OK;
}

// Gives the display names in member order; each member must be in the book, and add has given it a
// name.
std::vector<std::string> namesOf(Book& book, const TestEntry& e) {
  std::vector<std::string> out;
  for (const auto& m : e.members)
    out.push_back(book.find(m)->store().value(PR_DISPLAY_NAME)->Value.lpszA);
  return out;
}

TEST(CopyHelper, ContentsAreCopiedThroughTheTemplatesAndCyclesRefused) {
  Book book;
  TestEntry& source = book.add("src", MAPI_ABCONT, "Source");
  TestEntry& target = book.add("dst", MAPI_ABCONT, "Target");
  // The destination names the templates for new members; their bytes come back to CreateEntry as
  // templateId, which is how the right kind of entry is made.
  target.set(PR_DEF_CREATE_MAILUSER, "tpl-user");
  target.set(PR_DEF_CREATE_DL, "tpl-dl");
  book.add("ann", MAPI_MAILUSER, "Ann");
  book.add("bob", MAPI_MAILUSER, "Bob");
  TestEntry& team = book.add("team", MAPI_DISTLIST, "Team");
  team.members = {"ann", "bob"};
  // Ann is met twice, directly and inside Team. Her direct copy becomes new-1, Team becomes new-2
  // and Bob, within it, new-3; for the second meeting Ann's new-1 is linked into new-2.
  source.members = {"ann", "team"};

  SPropTagArray contents{1, {PR_CONTAINER_CONTENTS}};
  ASSERT_EQ(doCopyProps(&IID_IABContainer, static_cast<IABContainer*>(&source), &contents, &IID_IABContainer,
                        static_cast<IABContainer*>(&target), 0, nullptr),
            S_OK);
  EXPECT_EQ(namesOf(book, target), (std::vector<std::string>{"Ann", "Team"}));
  TestEntry* newTeam = book.find(target.members[1]);
  ASSERT_NE(newTeam, nullptr);
  EXPECT_EQ(newTeam->members[0], target.members[0]) << "a member copied before is linked, not copied again";
  EXPECT_EQ(namesOf(book, *newTeam), (std::vector<std::string>{"Ann", "Bob"}));

  TestEntry& loop = book.add("loop", MAPI_DISTLIST, "Loop");
  // The smallest cycle, a list that is its own member: following members without a check would
  // never end here.
  loop.members = {"loop"};
  // A fresh destination with the same templates, so that the entries copied above play no part in
  // the refusal.
  TestEntry& second = book.add("dst2", MAPI_ABCONT, "Second");
  second.set(PR_DEF_CREATE_MAILUSER, "tpl-user");
  second.set(PR_DEF_CREATE_DL, "tpl-dl");
  source.members = {"loop"};
  EXPECT_EQ(doCopyProps(&IID_IABContainer, static_cast<IABContainer*>(&source), &contents, &IID_IABContainer,
                        static_cast<IABContainer*>(&second), 0, nullptr),
            MAPI_E_FOLDER_CYCLE);
  EXPECT_EQ(doCopyProps(&IID_IMailUser, book.find("ann"), &contents, &IID_IABContainer,
                        static_cast<IABContainer*>(&second), 0, nullptr),
            MAPI_E_NO_SUPPORT)
      << "contents come only from a container or a list";
}

TEST(SupportObject, RegistersEachUidOncePerProviderAndRoutesByIt) {
  auto list = ProviderList::create();
  // Both records are added before the support objects take their addresses, so no later growth of
  // the list can move them.
  list->records().emplace_back();
  list->records().emplace_back();
  auto first = SupportObject::create(list.get(), &list->records().front());
  auto second = SupportObject::create(list.get(), &list->records().back());
  const MAPIUID uid = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
  EXPECT_EQ(first->SetProviderUID(&uid, 0), S_OK);
  EXPECT_EQ(first->SetProviderUID(&uid, 0), MAPI_E_COLLISION);
  EXPECT_EQ(second->SetProviderUID(&uid, 0), S_OK) << "two providers may register one UID";
  EXPECT_EQ(first->SetProviderUID(nullptr, 0), E_INVALIDARG);
  // Without a list and a record there is nowhere to register a UID, although the memory routines
  // below still work.
  auto unbound = SupportObject::create(nullptr, nullptr);
  EXPECT_EQ(unbound->SetProviderUID(&uid, 0), MAPI_E_NO_SUPPORT);

  // The UID is matched at offset 4 of the entry id and takes bytes 4 to 19, so an id needs at
  // least 20 bytes; 19 is one too short and is refused as invalid before any search.
  uint8_t id[24] = {};
  std::memcpy(id + 4, uid.ab, 16);
  ProviderRecord* owner = nullptr;
  EXPECT_EQ(list->route(24, reinterpret_cast<ENTRYID*>(id), &owner), E_ACCESSDENIED)
      << "the first match wins, and it has no provider object";
  EXPECT_EQ(list->route(19, reinterpret_cast<ENTRYID*>(id), &owner), MAPI_E_INVALID_ENTRYID);
  // Changes the first UID byte from 1 to 99, so the id keeps a valid length but matches neither
  // record.
  id[4] = 99;
  EXPECT_EQ(list->route(24, reinterpret_cast<ENTRYID*>(id), &owner), MAPI_E_NOT_FOUND);

  AllocateBufferFn allocate = nullptr;
  AllocateMoreFn more = nullptr;
  FreeBufferFn free = nullptr;
  ASSERT_EQ(unbound->GetMemAllocRoutines(&allocate, &more, &free), S_OK);
  void* block = nullptr;
  // The routines handed out must work as a pair: a block from this allocate is released by this
  // free.
  ASSERT_EQ(allocate(4, &block), S_OK);
  EXPECT_EQ(free(block), S_OK);
  EXPECT_EQ(unbound->GetMemAllocRoutines(&allocate, nullptr, &free), E_INVALIDARG);
}

TEST(ProviderLibraries, AreTakenByTheirBareNameOnly) {
  // Starts as a non-null value that is never used as a module, so the check in the loop shows that
  // a refused name also clears the output.
  plat::HMODULE module = reinterpret_cast<plat::HMODULE>(0x1);
  // The names cover a parent folder, a full path with a drive, an absolute path with forward
  // slashes, a subfolder and a bare "..", so both kinds of separator are tried.
  for (const char* name :
       {"..\\svabmemone.dll", "C:\\x\\svabmemone.dll", "/tmp/libsvabmemone.so", "sub/x.dll", "", ".."}) {
    SV_KNOWN_DIVERGENCE(loadProviderLibrary(name, &module) == MAPI_E_NOT_FOUND,
                        "a provider library is taken by its bare name from the program and system folders only, "
                        "so that no library comes from a folder a user can write");
    EXPECT_EQ(module, nullptr);
  }
}

}  // namespace
}  // namespace svab
