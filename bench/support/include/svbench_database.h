// The document database as the benchmarks of its clients use it: the client's own walk of a
// folder, their reference, and the end of the server they started. The user links svdbapi and
// the platform's window and machine layers.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "plat/clock.h"
#include "plat/window.h"
#include "svdb_record.h"
#include "svdbapi.h"

namespace svbench {

// The benchmark of the database client walking `folder` of `count` members once an iteration:
// its list, every member and its record.
inline void clientWalk(benchmark::State& state, uint32_t folder, int count) {
  std::vector<uint8_t> record(svdb::kMaxObjectRecordSize);
  for (auto _ : state) {
    uint32_t list = 0, id = 0;
    uint16_t members = 0;
    if (SVDBEstablishEnum(8, folder, 1, &list, &members) != 0 || members != count) {
      state.SkipWithError("enumeration failed");
      return;
    }
    for (uint16_t i = 0; i < members; ++i)
      if (SVDBGetEnumMember(list, i, &id) != 0 || SVDBReadAttribute(id, record.data()) != 0)
        state.SkipWithError("member failed");
    SVDBReleaseEnum(list);
    benchmark::DoNotOptimize(record.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// Asks the database server the benchmarks started to end, and waits up to four seconds for its
// window to go.
inline void endDatabaseServer() {
  if (plat::HWND w = plat::FindWindow(svdb::kWindowClass, svdb::kWindowTitle)) {
    plat::PostMessage(w, plat::wm::kDestroy, 0, 0);
    for (int i = 0; i < 200 && plat::IsWindow(w); ++i)
      plat::Clock::instance().sleep(20);
  }
}

}  // namespace svbench
