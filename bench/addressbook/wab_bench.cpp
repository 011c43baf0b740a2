// svabwab's contents table against SQLite: 10,000 contacts of the personal address book file
// read through the provider (its address book, container and table wrappers over the file's
// objects) with QueryRows in batches of 50, and the same rows read from the same file with one
// SQLite statement, 50 at a time into a vector of the same fields. Both sides hand out the entry
// id, the display name and the business fax of every row.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "plat/module_testing.h"
#include "plat/wab.h"
#include "plat/wabstore.h"
#include "svabcore.h"
#include "svbench.h"
#include "svtest/bench_ab_support.h"

namespace {

namespace fs = std::filesystem;
using namespace plat::mapi;

constexpr int kRows = 10000;
constexpr int kBatch = 50;
constexpr MAPIUID kUid = {{0x5A, 0xB1, 0x0E, 0x11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};

// The file, made once in a folder of its own that is removed when the program ends.
struct BenchFolder {
  fs::path path = fs::temp_directory_path() / ("svwab-bench-" + std::to_string(::getpid()));
  ~BenchFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

fs::path benchFile() {
  static BenchFolder holder;
  static const fs::path file = [] {
    const fs::path folder = holder.path;
    fs::create_directories(folder);
    const fs::path f = folder / "bench.wab";
    auto store = plat::wab::Store::open(f, true);
    std::vector<plat::wab::Entry> entries;
    for (int i = 0; i < kRows; ++i) {
      plat::wab::Entry e;
      e.parent = plat::wab::kTopContainer;
      char name[32], fax[32];
      std::snprintf(name, sizeof name, "Contact %05d", i);
      std::snprintf(fax, sizeof fax, "555-%04d", i);
      e.name = name;
      e.businessFax = fax;
      entries.push_back(std::move(e));
    }
    if (!store || !(*store)->addMany(entries))
      std::fprintf(stderr, "bench file not made\n");
    return f;
  }();
  return file;
}

// The profile section and support object the provider is opened with.
class Section final : public UnsupportedProps<IMAPIProp> {
 public:
  HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT GetLastError(HRESULT, uint32_t, MAPIERROR**) override { return S_OK; }
  HRESULT SaveChanges(uint32_t) override { return S_OK; }
  HRESULT GetProps(SPropTagArray*, uint32_t, uint32_t* count, SPropValue** out) override {
    void* block = nullptr;
    plat::wab::allocateBuffer(3 * sizeof(SPropValue), &block);
    auto* v = static_cast<SPropValue*>(block);
    m_path = benchFile().string();
    v[0].ulPropTag = PR_DISPLAY_NAME;
    v[0].Value.lpszA = const_cast<char*>("Bench Book");
    v[1].ulPropTag = svab::PR_UAB_SOURCE;
    v[1].Value.lpszA = m_path.data();
    v[2].ulPropTag = PR_SERVICE_UID;
    v[2].Value.bin = {16, const_cast<uint8_t*>(kUid.ab)};
    *count = 3;
    *out = v;
    return S_OK;
  }

 private:
  std::string m_path;
};

class Support final : public svtest::ab::QuietSupport<> {
 public:
  HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
};

}  // namespace

extern "C" HRESULT ABProviderOpen(void*, svab::IUABSupport*, IProfSect*, UIParam, uint32_t, AllocateBufferFn,
                                  AllocateMoreFn, FreeBufferFn, IAddrBook**);
extern "C" HRESULT WABOpen(IAddrBook**, plat::wab::IWABObject**, plat::wab::WabParam*, uint32_t);

namespace {

void freeRows(SRowSet* set) {
  for (uint32_t i = 0; i < set->cRows; ++i)
    plat::wab::freeBuffer(set->aRow[i].lpProps);
  plat::wab::freeBuffer(set);
}

void ProviderQueryRows(benchmark::State& state) {
  Section section;
  Support support;
  IAddrBook* book = nullptr;
  // The address book library as the provider finds it by name; the benchmark's machine has no
  // program folder of its own.
  plat::registerTestModule("WAB32.DLL", {{1, "WABOpen", reinterpret_cast<void*>(&WABOpen)}});
  // The core's allocator stands in by the file's own: each side still copies every buffer.
  if (ABProviderOpen(nullptr, &support, &section, 0, 0, plat::wab::allocateBuffer, plat::wab::allocateMore,
                     plat::wab::freeBuffer, &book) != S_OK) {
    state.SkipWithError("provider not opened");
    return;
  }
  std::vector<uint8_t> id(4, 0);
  id.insert(id.end(), kUid.ab, kUid.ab + 16);
  const auto own = plat::wab::entryId(plat::wab::kTopContainer, plat::wab::kContainer);
  id.insert(id.end(), own.begin(), own.end());
  uint32_t type = 0;
  IUnknown* object = nullptr;
  if (book->OpenEntry(static_cast<uint32_t>(id.size()), reinterpret_cast<ENTRYID*>(id.data()), nullptr, 0, &type,
                      &object) != S_OK) {
    state.SkipWithError("container not opened");
    book->Release();
    return;
  }
  auto* container = static_cast<IABContainer*>(object);
  for (auto _ : state) {
    IMAPITable* table = nullptr;
    if (container->GetContentsTable(0, &table) != S_OK) {
      state.SkipWithError("no table");
      break;
    }
    uint32_t columns[] = {3, PR_ENTRYID, PR_DISPLAY_NAME, plat::wab::PR_BUSINESS_FAX_NUMBER};
    (void)table->SetColumns(reinterpret_cast<SPropTagArray*>(columns), 0);
    int64_t read = 0;
    while (true) {
      SRowSet* set = nullptr;
      if (failed(table->QueryRows(kBatch, 0, &set)) || !set) {
        state.SkipWithError("QueryRows failed");
        break;
      }
      const uint32_t n = set->cRows;
      read += n;
      if (n)
        benchmark::DoNotOptimize(set->aRow[0].lpProps);
      freeRows(set);
      if (n == 0)
        break;
    }
    table->Release();
    if (read != kRows)
      state.SkipWithError("not every row was read");
  }
  container->Release();
  book->Release();
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(ProviderQueryRows);

struct Out {
  std::vector<uint8_t> entryId;
  std::string name;
  std::string fax;
};

void SqliteRows(benchmark::State& state) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(benchFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    state.SkipWithError("file not opened");
    return;
  }
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, type, name, business_fax FROM wab_entry WHERE parent = 1 ORDER BY name, id", -1,
                       &st, nullptr);
    int64_t read = 0;
    bool more = true;
    while (more) {
      std::vector<Out> batch;
      batch.reserve(kBatch);
      while (batch.size() < kBatch) {
        if (sqlite3_step(st) != SQLITE_ROW) {
          more = false;
          break;
        }
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
        const auto* fax = reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
        batch.push_back(Out{plat::wab::entryId(sqlite3_column_int64(st, 0), sqlite3_column_int(st, 1)),
                            name ? name : "", fax ? fax : ""});
      }
      read += static_cast<int64_t>(batch.size());
      benchmark::DoNotOptimize(batch.data());
    }
    sqlite3_finalize(st);
    if (read != kRows)
      state.SkipWithError("not every row was read");
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(SqliteRows);

SVBENCH_COMPARE("ProviderQueryRows", "SqliteRows");

}  // namespace
