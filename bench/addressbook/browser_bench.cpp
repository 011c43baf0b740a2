// The browser of svabook over 10,000 contacts: reading the container (its first rows come with
// the first batched read), and the prefix search and sort of the browser's rows against the same
// search and sort over a sorted std::vector of the same names.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "browser.h"
#include "svbench.h"
#include "table.h"

namespace {

using namespace svab;
constexpr int kContacts = 10000;

std::string nameOf(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "Contact %05d", (i * 7919) % kContacts);  // not in order
  return name;
}

#define SV_NO(...) \
  override { return MAPI_E_NO_SUPPORT; }

// A container whose contents table is the one given, behind an address book that opens it.
class Container final : public NoPropsObject<IABContainer> {
 public:
  explicit Container(Ref<TableObject> table) : m_table(std::move(table)) {}
  HRESULT QueryInterface(const IID&, void**) SV_NO() HRESULT GetContentsTable(uint32_t, IMAPITable** out) override {
    *out = m_table.share();
    return S_OK;
  }
  HRESULT GetHierarchyTable(uint32_t, IMAPITable**) SV_NO() HRESULT
      OpenEntry(uint32_t, ENTRYID*, const IID*, uint32_t, uint32_t*, IUnknown**) SV_NO() HRESULT
      SetSearchCriteria(void*, ENTRYLIST*, uint32_t) SV_NO() HRESULT
      GetSearchCriteria(uint32_t, void**, ENTRYLIST**, uint32_t*) SV_NO() HRESULT
      CreateEntry(uint32_t, ENTRYID*, uint32_t, IMAPIProp**) SV_NO() HRESULT
      CopyEntries(ENTRYLIST*, UIParam, IMAPIProgress*, uint32_t) SV_NO() HRESULT DeleteEntries(ENTRYLIST*, uint32_t)
          SV_NO() HRESULT ResolveNames(SPropTagArray*, uint32_t, ADRLIST*, void*) SV_NO()

              private : Ref<TableObject> m_table;
};

class Book final : public NoPropsObject<IAddrBook> {
 public:
  explicit Book(Ref<TableObject> table) : m_table(std::move(table)) {}
  HRESULT QueryInterface(const IID&, void**) SV_NO() HRESULT
      OpenEntry(uint32_t, ENTRYID*, const IID*, uint32_t, uint32_t* type, IUnknown** out) override {
    *type = MAPI_ABCONT;
    *out = new Container(m_table);
    return S_OK;
  }
  HRESULT CompareEntryIDs(uint32_t, ENTRYID*, uint32_t, ENTRYID*, uint32_t, uint32_t*) SV_NO() HRESULT
      Advise(uint32_t, ENTRYID*, uint32_t, IMAPIAdviseSink*, uint32_t*) SV_NO() HRESULT Unadvise(uint32_t)
          SV_NO() HRESULT CreateOneOff(char*, char*, char*, uint32_t, uint32_t*, ENTRYID**) SV_NO() HRESULT
      NewEntry(UIParam, uint32_t, uint32_t, ENTRYID*, uint32_t, ENTRYID*, uint32_t*, ENTRYID**) SV_NO() HRESULT
      ResolveName(UIParam, uint32_t, char*, ADRLIST*) SV_NO() HRESULT Address(UIParam*, void*, ADRLIST**)
          SV_NO() HRESULT Details(UIParam*, void*, void*, uint32_t, ENTRYID*, void*, void*, char*, uint32_t)
              SV_NO() HRESULT RecipOptions(UIParam, uint32_t, ADRENTRY*) SV_NO() HRESULT
      QueryDefaultRecipOpt(char*, uint32_t, uint32_t*, SPropValue**) SV_NO() HRESULT GetPAB(uint32_t*, ENTRYID**)
          SV_NO() HRESULT SetPAB(uint32_t, ENTRYID*) SV_NO() HRESULT GetDefaultDir(uint32_t*, ENTRYID**) SV_NO() HRESULT
      SetDefaultDir(uint32_t, ENTRYID*) SV_NO() HRESULT GetSearchPath(uint32_t, SRowSet**) SV_NO() HRESULT
      SetSearchPath(uint32_t, SRowSet*) SV_NO() HRESULT PrepareRecips(uint32_t, SPropTagArray*, ADRLIST*) SV_NO()

          private : Ref<TableObject> m_table;
};

// The container of 10,000 mail users, each with a business fax and an e-mail address.
Ref<TableObject> contacts() {
  auto table = TableObject::create();
  for (int i = 0; i < kContacts; ++i) {
    char fax[32], mail[48];
    std::snprintf(fax, sizeof fax, "555 %d", i);
    std::snprintf(mail, sizeof mail, "c%d@example.com", i);
    std::string name = nameOf(i);
    uint8_t id[24] = {};
    std::memcpy(id + 20, &i, 4);
    SPropValue v[5] = {};
    v[0].ulPropTag = PR_DISPLAY_NAME, v[0].Value.lpszA = name.data();
    v[1].ulPropTag = PR_ENTRYID, v[1].Value.bin = {24, id};
    v[2].ulPropTag = PR_OBJECT_TYPE, v[2].Value.l = static_cast<int32_t>(MAPI_MAILUSER);
    v[3].ulPropTag = 0x3A24001E, v[3].Value.lpszA = fax;
    v[4].ulPropTag = 0x3003001E, v[4].Value.lpszA = mail;
    (void)table->addRow(SIZE_MAX, 5, v);
  }
  return table;
}

std::vector<svabook::Entry>& browserRows(IAddrBook* book) {
  static std::vector<svabook::Entry> rows;
  if (rows.empty()) {
    svabook::Reader reader(book, UABFreeProws);
    (void)reader.contents({}, true, rows);
  }
  return rows;
}

Book& book() {
  static Book* b = new Book(contacts());  // lives to the end of the program
  return *b;
}

const std::vector<std::string> kPrefixes = {"Contact 0", "Contact 12", "Contact 5000", "Contact 9999", "Contact 4"};

void BrowserOpenContainer(benchmark::State& state) {
  uint32_t queries = 0;
  size_t rows = 0;
  for (auto _ : state) {
    std::vector<svabook::Entry> read;
    svabook::Reader reader(&book(), UABFreeProws);
    (void)reader.contents({}, true, read);
    queries = reader.queries();
    rows = read.size();
    benchmark::DoNotOptimize(read.data());
  }
  // One batch reads the whole container: its first rows show after the first read.
  if (queries != 1 || rows != static_cast<size_t>(kContacts))
    state.SkipWithError("the container was not read in one batch");
  state.counters["reads"] = queries;
  state.SetItemsProcessed(state.iterations() * kContacts);
}
BENCHMARK(BrowserOpenContainer);

void BrowserSortAndSearch(benchmark::State& state) {
  const auto& rows = browserRows(&book());
  for (auto _ : state) {
    auto order = svabook::sortOrder(rows, 0, false, svabook::compareRecipRows);
    std::vector<svabook::Entry> sorted;
    sorted.reserve(rows.size());
    for (size_t i : order)
      sorted.push_back(rows[i]);
    int found = 0;
    for (const auto& p : kPrefixes)
      found += svabook::findByPrefix(sorted, p);
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kContacts);
}
BENCHMARK(BrowserSortAndSearch);

void VectorSortAndSearch(benchmark::State& state) {
  std::vector<std::string> names;
  for (const auto& r : browserRows(&book()))
    names.push_back(r.name);
  for (auto _ : state) {
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    int found = 0;
    for (const auto& p : kPrefixes) {
      auto it = std::lower_bound(sorted.begin(), sorted.end(), p);
      found += (it != sorted.end() && it->compare(0, p.size(), p) == 0) ? static_cast<int>(it - sorted.begin()) : -1;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kContacts);
}
BENCHMARK(VectorSortAndSearch);

SVBENCH_COMPARE("BrowserSortAndSearch", "VectorSortAndSearch");

}  // namespace
