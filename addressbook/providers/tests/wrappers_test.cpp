// The provider wrappers over a small fake back end: every buffer the core receives comes from the
// core's heap and every back-end buffer is freed with the back end's; ids pass the provider's
// rule both ways; objects are wrapped by type.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "svabprov.h"
#include "svtest/ab_unsupported.h"
#include "svtest/bench_ab_support.h"

using namespace svabprov;

namespace {

// A chained heap of the allocator contract; two instances stand for the core's and the back
// end's, so a buffer freed by the wrong one is caught.
template <int N>
struct Heap {
  static std::map<void*, std::vector<void*>>& roots() {
    static std::map<void*, std::vector<void*>> m;
    return m;
  }
  static HRESULT allocate(uint32_t size, void** out) {
    *out = std::calloc(1, size ? size : 1);
    roots()[*out];
    return S_OK;
  }
  static HRESULT more(uint32_t size, void* root, void** out) {
    *out = nullptr;
    auto it = roots().find(root);
    if (it == roots().end())
      return E_INVALIDARG;
    *out = std::calloc(1, size ? size : 1);
    it->second.push_back(*out);
    return S_OK;
  }
  static HRESULT free(void* block) {
    auto it = roots().find(block);
    if (it == roots().end()) {
      ADD_FAILURE() << "heap " << N << " frees a block it did not make";
      return E_INVALIDARG;
    }
    for (void* p : it->second)
      std::free(p);
    std::free(block);
    roots().erase(it);
    return S_OK;
  }
  static bool owns(const void* p) { return roots().count(const_cast<void*>(p)) != 0; }
  static constexpr Allocator alloc() { return {allocate, more, free}; }
};
using CoreHeap = Heap<1>;
using BackHeap = Heap<2>;

// The provider's id rule for the tests: the core sees "WRAP" before every back-end id.
class TestPolicy final : public Policy {
 public:
  HRESULT convertId(Toward to, std::span<const uint8_t> id, std::vector<uint8_t>& out) const override {
    if (to == Toward::Core) {
      out.assign({'W', 'R', 'A', 'P'});
      out.insert(out.end(), id.begin(), id.end());
      return S_OK;
    }
    if (id.size() < 4 || std::memcmp(id.data(), "WRAP", 4) != 0)
      return MAPI_E_UNKNOWN_ENTRYID;
    out.assign(id.begin() + 4, id.end());
    return S_OK;
  }
  std::vector<uint8_t> rootEntryId() const override { return {'W', 'R', 'A', 'P', 'r'}; }
};

std::string text(const SBinary& b) { return std::string(reinterpret_cast<const char*>(b.lpb), b.cb); }

int g_live = 0;          // back-end objects alive
std::string g_lastId;    // the id the back end was last asked for
int g_backendCalls = 0;  // calls that reached the back end's list operations
std::vector<std::string> g_deleted;

// Values the back end holds for every object: a display name, its own entry id, a multi-valued
// double and a string list.
HRESULT backendValues(const std::string& key, uint32_t type, const SPropTagArray* tags, uint32_t* count,
                      SPropValue** out) {
  static const double doubles[] = {1.5, -2.25, 1e300};
  static const char* strings[] = {"one", "", "three"};
  void* block = nullptr;
  const uint32_t n = tags ? tags->cValues : 3;
  BackHeap::allocate(sizeof(SPropValue) * n, &block);
  auto* v = static_cast<SPropValue*>(block);
  bool warn = false;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t tag = tags ? tags->aulPropTag[i] : (i == 0 ? PR_DISPLAY_NAME : i == 1 ? PR_ENTRYID : PR_OBJECT_TYPE);
    v[i].ulPropTag = tag;
    void* p = nullptr;
    if (tag == PR_DISPLAY_NAME) {
      BackHeap::more(static_cast<uint32_t>(key.size() + 1), block, &p);
      std::memcpy(p, key.c_str(), key.size() + 1);
      v[i].Value.lpszA = static_cast<char*>(p);
    } else if (tag == PR_ENTRYID) {
      BackHeap::more(static_cast<uint32_t>(key.size()), block, &p);
      std::memcpy(p, key.data(), key.size());
      v[i].Value.bin = {static_cast<uint32_t>(key.size()), static_cast<uint8_t*>(p)};
    } else if (tag == PR_OBJECT_TYPE) {
      v[i].Value.ul = type;
    } else if (tag == propTag(MV_FLAG | PT_DOUBLE, 0x6601)) {
      v[i].Value.MVl.cValues = 3;
      v[i].Value.MVl.lp = reinterpret_cast<int32_t*>(const_cast<double*>(doubles));
    } else if (tag == propTag(PT_MV_STRING8, 0x6602)) {
      v[i].Value.MVszA = {3, const_cast<char**>(strings)};
    } else {
      v[i].ulPropTag = changeType(tag, PT_ERROR);
      v[i].Value.err = MAPI_E_NOT_FOUND;
      warn = true;
    }
  }
  *count = n;
  *out = v;
  return warn ? MAPI_W_ERRORS_RETURNED : S_OK;
}

template <class I>
class Counted : public svabprov::RefCounted<I> {
 public:
  Counted() { ++g_live; }
  ~Counted() override { --g_live; }
  HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
};

class FakeTable final : public Counted<svtest::ab::UnsupportedTable> {
 public:
  explicit FakeTable(std::vector<std::string> rows) : m_rows(std::move(rows)) {}
  HRESULT GetLastError(HRESULT, uint32_t, MAPIERROR**) override { return S_OK; }
  HRESULT SetColumns(SPropTagArray*, uint32_t) override { return S_OK; }
  HRESULT GetRowCount(uint32_t, uint32_t* count) override {
    *count = static_cast<uint32_t>(m_rows.size());
    return S_OK;
  }
  HRESULT SeekRow(Bookmark, int32_t rows, int32_t*) override {
    m_at = static_cast<size_t>(rows);
    return S_OK;
  }
  HRESULT QueryRows(int32_t rows, uint32_t, SRowSet** out) override {
    *out = nullptr;
    if (m_at >= m_rows.size())
      return MAPI_E_NOT_FOUND;  // no row set: passed through
    const size_t n = std::min(m_rows.size() - m_at, static_cast<size_t>(rows));
    void* block = nullptr;
    BackHeap::allocate(static_cast<uint32_t>(sizeOfRowSet(static_cast<uint32_t>(n))), &block);
    auto* set = static_cast<SRowSet*>(block);
    set->cRows = static_cast<uint32_t>(n);
    SPropTagArray tags{1, {PR_ENTRYID}};
    for (size_t i = 0; i < n; ++i)
      backendValues(m_rows[m_at + i], MAPI_MAILUSER, &tags, &set->aRow[i].cValues, &set->aRow[i].lpProps);
    m_at += n;
    *out = set;
    return S_OK;
  }
  HRESULT Abort() override { return S_OK; }

 private:
  std::vector<std::string> m_rows;
  size_t m_at = 0;
};

// Any back-end object: a container, a mail user or an object of another type.
class FakeObject final : public Counted<svtest::ab::UnsupportedContainer> {
 public:
  FakeObject(std::string key, uint32_t type) : m_key(std::move(key)), m_type(type) {}
  HRESULT GetLastError(HRESULT, uint32_t, MAPIERROR**) override { return S_OK; }
  HRESULT SaveChanges(uint32_t) override { return S_OK; }
  HRESULT GetProps(SPropTagArray* tags, uint32_t, uint32_t* count, SPropValue** values) override {
    return backendValues(m_key, m_type, tags, count, values);
  }
  HRESULT OpenProperty(uint32_t, const IID*, uint32_t, uint32_t, IUnknown**) override {
    ++g_backendCalls;
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT GetContentsTable(uint32_t, IMAPITable** out) override {
    *out = new FakeTable({"alice", "bob", "carol"});
    return S_OK;
  }
  HRESULT OpenEntry(uint32_t cb, ENTRYID* id, const IID*, uint32_t, uint32_t* type, IUnknown** out) override;
  HRESULT CopyEntries(ENTRYLIST*, UIParam, IMAPIProgress*, uint32_t) override {
    ++g_backendCalls;
    return S_OK;
  }
  HRESULT DeleteEntries(ENTRYLIST* entries, uint32_t) override {
    ++g_backendCalls;
    EXPECT_TRUE(BackHeap::owns(entries));
    for (uint32_t i = 0; i < entries->cValues; ++i)
      g_deleted.push_back(text(entries->lpbin[i]));
    return S_OK;
  }

 private:
  std::string m_key;
  uint32_t m_type;
};

// Ids of the back end: "r" the root container, "odd" an object of type 5, any other a mail user.
HRESULT openBackend(uint32_t cb, ENTRYID* id, uint32_t* type, IUnknown** out) {
  g_lastId.assign(reinterpret_cast<char*>(id), cb);
  *type = g_lastId == "r" ? MAPI_ABCONT : g_lastId == "odd" ? 5 : MAPI_MAILUSER;
  *out = new FakeObject(g_lastId, *type);
  return S_OK;
}
HRESULT FakeObject::OpenEntry(uint32_t cb, ENTRYID* id, const IID*, uint32_t, uint32_t* type, IUnknown** out) {
  return openBackend(cb, id, type, out);
}

class FakeBook final : public Counted<svtest::ab::UnsupportedBook> {
 public:
  HRESULT GetLastError(HRESULT, uint32_t, MAPIERROR**) override { return S_OK; }
  HRESULT SaveChanges(uint32_t) override { return S_OK; }
  HRESULT OpenEntry(uint32_t cb, ENTRYID* id, const IID*, uint32_t, uint32_t* type, IUnknown** out) override {
    return openBackend(cb, id, type, out);
  }
  HRESULT CompareEntryIDs(uint32_t cb1, ENTRYID* id1, uint32_t cb2, ENTRYID* id2, uint32_t, uint32_t* result) override {
    *result = cb1 == cb2 && std::memcmp(id1, id2, cb1) == 0;
    return S_OK;
  }
  HRESULT CreateOneOff(char*, char*, char*, uint32_t, uint32_t*, ENTRYID**) override { return S_OK; }
  HRESULT NewEntry(UIParam, uint32_t, uint32_t, ENTRYID*, uint32_t, ENTRYID*, uint32_t* cb, ENTRYID** id) override {
    void* p = nullptr;
    BackHeap::allocate(3, &p);
    std::memcpy(p, "new", 3);
    *cb = 3;
    *id = static_cast<ENTRYID*>(p);
    return S_OK;
  }
  HRESULT ResolveName(UIParam, uint32_t, char*, ADRLIST*) override { return S_OK; }
  HRESULT RecipOptions(UIParam, uint32_t, ADRENTRY*) override { return S_OK; }
  HRESULT QueryDefaultRecipOpt(char*, uint32_t, uint32_t*, SPropValue**) override { return S_OK; }
};

// A support object that only counts its references.
class FakeSupport final : public svtest::ab::QuietSupport<Counted<IUABSupport>> {};

ENTRYID* asId(std::string& s) { return reinterpret_cast<ENTRYID*>(s.data()); }

class Wrappers : public ::testing::Test {
 protected:
  void SetUp() override {
    g_live = 0;
    g_backendCalls = 0;
    g_deleted.clear();
    auto* support = new FakeSupport;
    auto* backend = new FakeBook;
    book = new ProviderAddressBook(std::make_unique<TestPolicy>(), CoreHeap::alloc(), BackHeap::alloc());
    ASSERT_EQ(book->logon(std::string(80, 'n'), MAPIUID{}, support, backend), S_OK);
    support->Release();
    backend->Release();
  }
  void TearDown() override {
    book->Release();
    EXPECT_EQ(g_live, 0) << "back-end objects left";
    EXPECT_TRUE(CoreHeap::roots().empty()) << "core buffers left";
    EXPECT_TRUE(BackHeap::roots().empty()) << "back-end buffers left";
  }
  IABContainer* openRoot() {
    std::string id = "WRAPr";
    uint32_t type = 0;
    IUnknown* object = nullptr;
    EXPECT_EQ(book->OpenEntry(5, asId(id), nullptr, 0, &type, &object), S_OK);
    EXPECT_EQ(type, MAPI_ABCONT);
    return static_cast<IABContainer*>(object);
  }
  ProviderAddressBook* book = nullptr;
};

TEST_F(Wrappers, OwnPropertiesAnswerTheDefaultsAndMarkUnknownTags) {
  uint32_t count = 0;
  SPropValue* v = nullptr;
  ASSERT_EQ(book->GetProps(nullptr, 0, &count, &v), S_OK);
  ASSERT_EQ(count, 5u);
  EXPECT_TRUE(CoreHeap::owns(v));
  EXPECT_EQ(v[0].ulPropTag, PR_DISPLAY_NAME);
  EXPECT_EQ(std::string(v[0].Value.lpszA), std::string(64, 'n'));  // cut at 64 characters
  EXPECT_EQ(v[1].ulPropTag, PR_ENTRYID);
  EXPECT_EQ(text(v[1].Value.bin), "WRAPr");
  EXPECT_EQ(v[2].Value.ul, MAPI_ABCONT);
  EXPECT_EQ(v[3].ulPropTag, PR_CONTAINER_FLAGS);
  EXPECT_EQ(v[3].Value.ul, 10u);
  EXPECT_EQ(v[4].ulPropTag, PR_DEPTH);
  EXPECT_EQ(v[4].Value.ul, 0u);
  CoreHeap::free(v);

  SPropTagArray unknown{1, {0x66660003}};
  ASSERT_EQ(book->GetProps(&unknown, 0, &count, &v), MAPI_W_ERRORS_RETURNED);
  EXPECT_EQ(v[0].ulPropTag, 0x6666000Au);
  EXPECT_EQ(v[0].Value.err, MAPI_E_NOT_FOUND);
  CoreHeap::free(v);

  SPropTagArray none{0, {0}};
  EXPECT_EQ(book->GetProps(&none, 0, &count, &v), E_INVALIDARG);
  EXPECT_EQ(book->GetProps(nullptr, MAPI_UNICODE, &count, &v), MAPI_E_BAD_CHARWIDTH);
}

TEST_F(Wrappers, AnObjectNotLoggedOnAnswersNotInitialised) {
  auto* idle = new ProviderAddressBook(std::make_unique<TestPolicy>(), CoreHeap::alloc(), BackHeap::alloc());
  idle->AddRef();
  void* out = nullptr;
  uint32_t count = 0;
  SPropValue* v = nullptr;
  EXPECT_EQ(idle->QueryInterface(IID_IAddrBook, &out), MAPI_E_NOT_INITIALIZED);
  EXPECT_EQ(idle->GetProps(nullptr, 0, &count, &v), MAPI_E_NOT_INITIALIZED);
  EXPECT_EQ(idle->SaveChanges(0), MAPI_E_NOT_INITIALIZED);
  EXPECT_EQ(idle->Release(), 0u);
  EXPECT_EQ(book->logon("x", MAPIUID{}, nullptr, nullptr), E_INVALIDARG);
}

TEST_F(Wrappers, IdsRoundTripThroughContainerTableAndEntry) {
  IABContainer* root = openRoot();
  ASSERT_TRUE(root);
  EXPECT_EQ(g_lastId, "r");  // the back end saw its own id
  void* same = nullptr;
  ASSERT_EQ(root->QueryInterface(IID_IABContainer, &same), S_OK);
  EXPECT_EQ(same, root);
  root->Release();
  EXPECT_EQ(root->QueryInterface(IID_IDistList, &same), E_NOINTERFACE);

  IMAPITable* table = nullptr;
  ASSERT_EQ(root->GetContentsTable(0, &table), S_OK);
  std::vector<std::string> ids;
  SRowSet* rows = nullptr;
  while (table->QueryRows(2, 0, &rows) == S_OK && rows) {
    EXPECT_TRUE(CoreHeap::owns(rows));
    for (uint32_t i = 0; i < rows->cRows; ++i) {
      EXPECT_TRUE(CoreHeap::owns(rows->aRow[i].lpProps));
      ids.push_back(text(rows->aRow[i].lpProps[0].Value.bin));
    }
    freeRowSet(CoreHeap::alloc(), rows);
  }
  EXPECT_EQ(rows, nullptr);  // the back end's answer without a row set passes through
  EXPECT_EQ(ids, (std::vector<std::string>{"WRAPalice", "WRAPbob", "WRAPcarol"}));
  table->Release();

  // An id the core got opens the same back-end entry, through the container and the book.
  uint32_t type = 0;
  IUnknown* user = nullptr;
  ASSERT_EQ(root->OpenEntry(static_cast<uint32_t>(ids[1].size()), asId(ids[1]), nullptr, 0, &type, &user), S_OK);
  EXPECT_EQ(g_lastId, "bob");
  EXPECT_EQ(type, MAPI_MAILUSER);
  uint32_t count = 0;
  SPropValue* v = nullptr;
  ASSERT_EQ(static_cast<IMailUser*>(user)->GetProps(nullptr, 0, &count, &v), S_OK);
  EXPECT_EQ(text(v[1].Value.bin), "WRAPbob");
  CoreHeap::free(v);
  void* asContainer = nullptr;
  EXPECT_EQ(user->QueryInterface(IID_IMAPIContainer, &asContainer), E_NOINTERFACE);
  user->Release();

  uint32_t equal = 0;
  EXPECT_EQ(book->CompareEntryIDs(static_cast<uint32_t>(ids[0].size()), asId(ids[0]),
                                  static_cast<uint32_t>(ids[0].size()), asId(ids[0]), 0, &equal),
            S_OK);
  EXPECT_EQ(equal, 1u);

  // An id without the provider's mark is refused before the back end is asked: OpenEntry answers
  // MAPI_E_INVALID_ENTRYID where the other operations answer the rule's MAPI_E_UNKNOWN_ENTRYID.
  std::string foreign = "bob";
  g_lastId.clear();
  EXPECT_EQ(root->OpenEntry(3, asId(foreign), nullptr, 0, &type, &user), MAPI_E_INVALID_ENTRYID);
  EXPECT_EQ(g_lastId, "");
  EXPECT_EQ(root->OpenEntry(3, asId(foreign), nullptr, 0, nullptr, &user), E_INVALIDARG);

  uint32_t cb = 0;
  ENTRYID* made = nullptr;
  ASSERT_EQ(book->NewEntry(0, 0, 5, asId(ids[0]), 0, nullptr, &cb, &made), S_OK);
  EXPECT_TRUE(CoreHeap::owns(made));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(made), cb), "WRAPnew");
  CoreHeap::free(made);
  root->Release();
}

TEST_F(Wrappers, AnObjectOfAnotherTypeIsReleasedAndRefused) {
  std::string id = "WRAPodd";
  uint32_t type = 0;
  IUnknown* object = reinterpret_cast<IUnknown*>(&type);
  EXPECT_EQ(book->OpenEntry(7, asId(id), nullptr, 0, &type, &object), MAPI_E_INVALID_OBJECT);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(g_live, 2);  // only the back-end book and the support object are left
}

TEST_F(Wrappers, ValuesAreCopiedWholeAndWarningsBecomeSuccess) {
  IABContainer* root = openRoot();
  SPropTagArray* tags = nullptr;
  void* block = nullptr;
  CoreHeap::allocate(static_cast<uint32_t>(sizeOfTagArray(3)), &block);
  tags = static_cast<SPropTagArray*>(block);
  *tags = {3, {propTag(MV_FLAG | PT_DOUBLE, 0x6601)}};
  tags->aulPropTag[1] = propTag(PT_MV_STRING8, 0x6602);
  tags->aulPropTag[2] = 0x66030003;  // the back end has no such value
  uint32_t count = 0;
  SPropValue* v = nullptr;
  ASSERT_EQ(root->GetProps(tags, 0, &count, &v), S_OK);
  ASSERT_EQ(count, 3u);
  ASSERT_EQ(v[0].Value.MVl.cValues, 3u);
  const auto* d = reinterpret_cast<const double*>(v[0].Value.MVl.lp);
  EXPECT_EQ(d[0], 1.5);
  EXPECT_EQ(d[1], -2.25);
  EXPECT_EQ(d[2], 1e300);
  ASSERT_EQ(v[1].Value.MVszA.cValues, 3u);
  EXPECT_STREQ(v[1].Value.MVszA.lp[0], "one");
  EXPECT_STREQ(v[1].Value.MVszA.lp[1], "");
  EXPECT_STREQ(v[1].Value.MVszA.lp[2], "three");
  EXPECT_EQ(v[2].ulPropTag, 0x6603000Au);
  EXPECT_EQ(v[2].Value.err, MAPI_E_NOT_FOUND);
  CoreHeap::free(v);
  CoreHeap::free(tags);

  IUnknown* out = nullptr;
  EXPECT_EQ(root->OpenProperty(PR_CONTAINER_CONTENTS, &IID_IMAPIProp, 0, 0, &out), E_NOINTERFACE);
  EXPECT_EQ(g_backendCalls, 0);
  root->Release();
}

TEST_F(Wrappers, EntryListsReachTheBackEndInItsHeapWithItsIds) {
  IABContainer* root = openRoot();
  ENTRYLIST empty{0, nullptr};
  EXPECT_EQ(root->CopyEntries(&empty, 0, nullptr, 0), S_OK);
  EXPECT_EQ(root->CopyEntries(nullptr, 0, nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(g_backendCalls, 0);

  std::string a = "WRAPalice", b = "WRAPbob";
  SBinary bins[] = {{9, reinterpret_cast<uint8_t*>(a.data())}, {7, reinterpret_cast<uint8_t*>(b.data())}};
  ENTRYLIST list{2, bins};
  EXPECT_EQ(root->DeleteEntries(&list, 0), S_OK);
  EXPECT_EQ(g_deleted, (std::vector<std::string>{"alice", "bob"}));
  std::string bad = "xbob";
  bins[1] = {4, reinterpret_cast<uint8_t*>(bad.data())};
  EXPECT_EQ(root->DeleteEntries(&list, 0), MAPI_E_UNKNOWN_ENTRYID);
  EXPECT_EQ(g_backendCalls, 1);
  root->Release();
}

}  // namespace
