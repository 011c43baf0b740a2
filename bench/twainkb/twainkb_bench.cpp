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
#include "svbench_kb_twain.h"
#include "svbench_scan_job.h"
#include "svbench_world.h"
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

svbench::LateWorld<svtest::KbScanWorld> g_world;

svtest::KbScanWorld& world() { return g_world.get("bench-twainkb"); }

// The page acquired through the source, the machine clock running `clockScale` times faster.
void acquire(benchmark::State& state, double clockScale) {
  if (!svbench::deviceConnected(state, world()))
    return;
  const svtwainscan::Options o = svbench::kbTwainOptions(plat::twain::TWPT_RGB, kDpi, 210 / 25.4, 297 / 25.4);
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
  svbench::deviceApiScanJob(state, world().ok, {kModel, kDpi, kPixels, kLines});
}

BENCHMARK(BM_DeviceApiScanJob)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TwainKbSource)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TwainKbSourceQuickPauses)->Unit(benchmark::kMillisecond)->UseRealTime();
SVBENCH_COMPARE("BM_TwainKbSource", "BM_DeviceApiScanJob");
SVBENCH_COMPARE("BM_TwainKbSourceQuickPauses", "BM_DeviceApiScanJob");

}  // namespace

int main(int argc, char** argv) { return g_world.runAsAdministrator(argc, argv); }
