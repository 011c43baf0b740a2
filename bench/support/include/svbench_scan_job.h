// The device API's scan job, the reference of the benchmarks that read a scanned page through a
// driver: one page of colour rows of the given size and resolution read from the device on LPT1
// into a ring buffer, which a reader thread empties into the page as it fills. The user links
// the device API, svbase and the request server's side of its world.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "plat/bytes.h"
#include "qrvpar.h"
#include "svbase.h"
#include "svdevapi.h"

namespace svbench {

struct ScanJobPage {
  const char* model;  // the device's model name, as the job opens it
  uint32_t dpi, pixels, lines;
  int64_t bytes() const { return int64_t(pixels) * 3 * lines; }
};

// The benchmark of the scan job reading the page once an iteration; skipped when `connected` is
// false (the benchmark's world did not reach the device) or the job does not open.
inline void deviceApiScanJob(benchmark::State& state, bool connected, const ScanJobPage& p) {
  if (!connected) {
    state.SkipWithError("the simulated device is not connected");
    return;
  }
  std::vector<uint8_t> page(size_t(p.bytes()));
  for (auto _ : state) {
    char model[128] = {};
    std::strncpy(model, p.model, sizeof model - 1);
    uint16_t type = 0;
    MfdDevice* job = nullptr;
    if (MfdOpenDev("LPT1", MFD_JOB_SCAN, &job, &type, model, 0) != 0) {
      state.SkipWithError("the scan job did not open");
      return;
    }
    const std::pair<uint16_t, uint32_t> params[] = {{SVARMID_SCAN_UNIT_TYPE, 1},
                                                    {SVARMID_DATA_FMT, 3},
                                                    {SVARMID_DEVSCAN_PAGE_RESOLUTION_H, p.dpi},
                                                    {SVARMID_DEVSCAN_PAGE_RESOLUTION_V, p.dpi},
                                                    {SVARMID_DEVSCAN_PAGE_PIXEL_TYPE, p.pixels},
                                                    {408, p.lines}};
    for (auto [id, v] : params) {
      uint8_t b[4];
      plat::storeLe32(b, v);
      (void)MfdSetParam(job, id, b, 4);
    }
    SvBaseZCBuffer* ring = nullptr;
    (void)SvBaseZCCreate(&ring, 128 * 1024, nullptr);
    (void)MfdStartPage(job);
    size_t got = 0;
    std::thread reader([&] {
      for (;;) {
        uint32_t copied = 0;
        uint16_t end = 0;
        const uint32_t room = uint32_t(std::min<size_t>(32768, page.size() - std::min(got, page.size())));
        if (room == 0 || SvBaseZCGet(ring, page.data() + got, room, &copied, &end) != 0)
          break;
        got += copied;
        if (end)
          break;
      }
    });
    if (MfdTransferData(job, ring) != 0)
      SvBaseZCAbort(ring);
    reader.join();
    SvBaseZCDestroy(ring);
    (void)MfdEndPage(job);
    (void)MfdCloseDev(job, 0);
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(state.iterations() * p.bytes());
}

}  // namespace svbench
