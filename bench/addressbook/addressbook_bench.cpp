// The address book's table object against a plain std::vector of the same rows: reading 10,000
// rows of three columns (an entry identifier, a display name, an object type) in batches of
// 100, and finding the row of one display name (the last row, so that every row is looked at).
// Both sides copy the same values out: the table hands out row sets of property values from the
// chained allocator, the vector side copies each row into an output vector of the same fields.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "memory.h"
#include "props.h"
#include "svbench.h"
#include "table.h"

namespace {

using namespace svab;

constexpr int kRows = 10000;
constexpr int kBatch = 100;

struct Row {
  std::vector<uint8_t> entryId;
  std::string name;
  int32_t objectType;
  int32_t depth;
};

std::vector<Row> rows() {
  std::vector<Row> out;
  for (int i = 0; i < kRows; ++i) {
    Row r;
    r.entryId.assign(24, 0);
    std::memcpy(r.entryId.data() + 20, &i, 4);
    char name[32];
    std::snprintf(name, sizeof name, "Entry %05d", i);
    r.name = name;
    r.objectType = 6;
    r.depth = i;
    out.push_back(std::move(r));
  }
  return out;
}

Ref<TableObject> tableOf(const std::vector<Row>& source) {
  auto table = TableObject::create();
  for (const auto& r : source) {
    SPropValue v[4] = {};
    v[0].ulPropTag = PR_ENTRYID;
    v[0].Value.bin = {static_cast<uint32_t>(r.entryId.size()), const_cast<uint8_t*>(r.entryId.data())};
    v[1].ulPropTag = PR_DISPLAY_NAME;
    v[1].Value.lpszA = const_cast<char*>(r.name.c_str());
    v[2].ulPropTag = PR_OBJECT_TYPE;
    v[2].Value.l = r.objectType;
    v[3].ulPropTag = PR_DEPTH;
    v[3].Value.l = r.depth;
    (void)table->addRow(SIZE_MAX, 4, v);
  }
  const uint32_t columns[] = {PR_ENTRYID, PR_DISPLAY_NAME, PR_OBJECT_TYPE};
  (void)table->setColumns(columns);
  return table;
}

void TableQueryRows(benchmark::State& state) {
  const auto source = rows();
  auto table = tableOf(source);
  for (auto _ : state) {
    (void)table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
    int64_t read = 0;
    while (true) {
      SRowSet* set = nullptr;
      if (failed(table->QueryRows(kBatch, 0, &set))) {
        state.SkipWithError("QueryRows failed");
        return;
      }
      const uint32_t n = set->cRows;
      read += n;
      benchmark::DoNotOptimize(set->aRow[0].lpProps);
      freeProws(set);
      if (n == 0)
        break;
    }
    if (read != kRows)
      state.SkipWithError("not every row was read");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(TableQueryRows);

struct Out {
  std::vector<uint8_t> entryId;
  std::string name;
  int32_t objectType;
};

void VectorRows(benchmark::State& state) {
  const auto source = rows();
  for (auto _ : state) {
    for (size_t first = 0; first < source.size(); first += kBatch) {
      std::vector<Out> batch;
      batch.reserve(kBatch);
      for (size_t i = first; i < first + kBatch && i < source.size(); ++i)
        batch.push_back(Out{source[i].entryId, source[i].name, source[i].objectType});
      benchmark::DoNotOptimize(batch.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(VectorRows);

void TableFindRow(benchmark::State& state) {
  const auto source = rows();
  auto table = tableOf(source);
  std::string wanted = source.back().name;
  SPropValue v{};
  v.ulPropTag = PR_DISPLAY_NAME;
  v.Value.lpszA = wanted.data();
  for (auto _ : state) {
    long at = table->findRow(v);
    if (at != kRows - 1)
      state.SkipWithError("row not found");
    benchmark::DoNotOptimize(at);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(TableFindRow);

void VectorFindRow(benchmark::State& state) {
  const auto source = rows();
  std::string wanted = source.back().name;
  for (auto _ : state) {
    long at = -1;
    for (size_t i = 0; i < source.size(); ++i)
      if (std::strcmp(source[i].name.c_str(), wanted.c_str()) == 0) {
        at = static_cast<long>(i);
        break;
      }
    if (at != kRows - 1)
      state.SkipWithError("row not found");
    benchmark::DoNotOptimize(at);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(VectorFindRow);

SVBENCH_COMPARE("TableQueryRows", "VectorRows");
SVBENCH_COMPARE("TableFindRow", "VectorFindRow");

}  // namespace
