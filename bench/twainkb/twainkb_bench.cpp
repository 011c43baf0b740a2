// An A4 colour page at 300 dpi (2,480 x 3,508 pixels, 26 MB) acquired through the family KB
// TWAIN source by the platform's TWAIN application in a memory transfer: the source manager, the
// source, KBUSD with its first-pass prefetch and transport, svclient and the request server of
// this process, from the simulated device on LPT1. Against the device API's scan job reading
// the same page (the same job attributes) into a ring buffer in the same run. The figure to read
// is bytes_per_second (real time); the source is meant to reach 0.8 of the scan job.
// BM_TwainKbSourceQuickPauses runs the source with its fixed pauses shortened, which shows what
// share of its time the pauses take.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/kernel.h"
#include "plat/machine.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/twain.h"
#include "qrvpar.h"
#include "sim/device.h"
#include "sim/hardware.h"
#include "svbase.h"
#include "svbench.h"
#include "svclient.h"
#include "svdevapi.h"
#include "svrequests.h"
#include "svtest/kb_scan_world.h"
#include "svtest/machine.h"
#include "svtest/wait.h"
#include "twain_scan.h"

namespace {

namespace fs = std::filesystem;

constexpr char kModel[] = "SV-5100";
constexpr uint32_t kDpi = 300, kPixels = 2480, kLines = 3508;
constexpr int64_t kPageBytes = int64_t(kPixels) * 3 * kLines;

std::unique_ptr<svtest::KbScanWorld> g_world;

svtest::KbScanWorld& world() {
  if (!g_world)
    g_world = std::make_unique<svtest::KbScanWorld>("bench-twainkb");
  return *g_world;
}

// The page acquired through the source, the machine clock running `clockScale` times faster.
void acquire(benchmark::State& state, double clockScale) {
  if (!world().ok) {
    state.SkipWithError("the simulated device is not connected");
    return;
  }
  svtwainscan::Options o;
  o.source = svtest::kKbScanSource;
  o.mechanism = svtwainscan::Mechanism::Memory;
  o.pixelType = plat::twain::TWPT_RGB;
  o.dpi = kDpi;
  o.layout =
      TW_FRAME{{0, 0}, {0, 0}, plat::twain::fix32FromDouble(210 / 25.4), plat::twain::fix32FromDouble(297 / 25.4)};
  std::vector<svtwainscan::Page> pages;
  plat::Clock::instance().setReal(clockScale);
  for (auto _ : state) {
    const svtwainscan::Result r = svtwainscan::acquirePages(o, &pages);
    if (r.outcome != svtwainscan::Outcome::Done || pages.size() != 1 || int64_t(pages[0].rows.size()) != kPageBytes) {
      plat::Clock::instance().setReal(1);
      state.SkipWithError(("the acquisition failed: " + r.message).c_str());
      return;
    }
    benchmark::DoNotOptimize(pages[0].rows.data());
  }
  plat::Clock::instance().setReal(1);
  state.SetBytesProcessed(state.iterations() * kPageBytes);
}

void BM_TwainKbSource(benchmark::State& state) { acquire(state, 1); }

// The same acquisition with the fixed pauses of the path (above all the client library's 250 ms
// after a read that found no data) passing a hundred times faster, too short for the device to
// fill the server's ring while one lasts: the time left is the path's own work beside the
// device's, the difference from BM_TwainKbSource the pauses' share.
void BM_TwainKbSourceQuickPauses(benchmark::State& state) { acquire(state, 100); }

void BM_DeviceApiScanJob(benchmark::State& state) {
  if (!world().ok) {
    state.SkipWithError("the simulated device is not connected");
    return;
  }
  std::vector<uint8_t> page(kPageBytes);
  for (auto _ : state) {
    char model[128] = {};
    std::strcpy(model, kModel);
    uint16_t type = 0;
    MfdDevice* job = nullptr;
    if (MfdOpenDev("LPT1", MFD_JOB_SCAN, &job, &type, model, 0) != 0) {
      state.SkipWithError("the scan job did not open");
      return;
    }
    const std::pair<uint16_t, uint32_t> params[] = {{SVARMID_SCAN_UNIT_TYPE, 1},
                                                    {SVARMID_DATA_FMT, 3},
                                                    {SVARMID_DEVSCAN_PAGE_RESOLUTION_H, kDpi},
                                                    {SVARMID_DEVSCAN_PAGE_RESOLUTION_V, kDpi},
                                                    {SVARMID_DEVSCAN_PAGE_PIXEL_TYPE, kPixels},
                                                    {408, kLines}};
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
  state.SetBytesProcessed(state.iterations() * kPageBytes);
}

BENCHMARK(BM_DeviceApiScanJob)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TwainKbSource)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TwainKbSourceQuickPauses)->Unit(benchmark::kMillisecond)->UseRealTime();
SVBENCH_COMPARE("BM_TwainKbSource", "BM_DeviceApiScanJob");
SVBENCH_COMPARE("BM_TwainKbSourceQuickPauses", "BM_DeviceApiScanJob");

}  // namespace

int main(int argc, char** argv) {
  // The machine is worked as its administrator, who may start the server's service.
  svtest::runAsMachineAdministrator();
  const int code = svbench::runMain(argc, argv);
  g_world.reset();
  return code;
}
