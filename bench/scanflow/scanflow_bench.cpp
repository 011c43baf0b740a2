// A three-page feeder scan into one multi-page TIFF file through the scan toolbar's scan path
// (its TWAIN link and Save job with file transfers, the image output writer and the page-job
// library), against the platform's TWAIN application acquiring the same three pages (the same
// area, pixel type and resolution) in one memory-transfer acquisition in the same run. Both go
// through the source manager, the family KB source, KBUSD and the request server of this
// process to the simulated device. The outputs differ: the toolbar leaves a TIFF file, the
// application keeps the rows in memory. Medians of real time; the toolbar is meant to reach 0.8
// of the application (items_per_second: pages).
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "plat/global_memory.h"
#include "plat/kernel.h"
#include "plat/machine.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/twain.h"
#include "plat/window.h"
#include "qrvpar.h"
#include "scan_jobs.h"
#include "sim/device.h"
#include "sim/hardware.h"
#include "sim/panel.h"
#include "sim/scanner.h"
#include "svbench.h"
#include "svbench_kb_twain.h"
#include "svbench_world.h"
#include "svclient.h"
#include "svrequests.h"
#include "svtest/kb_scan_world.h"
#include "svtest/machine.h"
#include "svtest/wait.h"
#include "toolbar.h"
#include "twain_scan.h"

namespace {

namespace fs = std::filesystem;

constexpr char kModel[] = "SV-5100";

svbench::LateWorld<svtest::KbScanWorld> g_world;

svtest::KbScanWorld& world() { return g_world.get("bench-scanflow"); }

// Joins the tray's watcher on every way out.
struct Joiner {
  std::thread t;
  ~Joiner() {
    if (t.joinable())
      t.join();
  }
};

constexpr uint16_t kPages = 3;
constexpr uint32_t kScanDpi = 150;
constexpr double kWidth = 8.5, kHeight = 11.0;

// Three sheets in the feeder, and the wait until the device server's feeder state says so; the
// tray reports itself empty once the last sheet has been drawn in (the watcher, joined by the
// caller outside the timed part).
bool loadFeeder(std::thread* tray) {
  sim::Device* d = world().parallel ? world().parallel->device(0) : nullptr;
  if (!d)
    return false;
  {
    std::lock_guard g(d->mutex());
    d->scanner().feederSheets = kPages;
  }
  (void)sim::setAdfStatus(*d, 0);
  SVSIF_HANDLE h = nullptr;
  if (SvsifOpenDevice(SVSIF_CLIENT_SCAN, kModel, &h) != 0)
    return false;
  const bool ready = svtest::eventually([&] {
    uint32_t state = 0;
    return SvsifGetDeviceData(h, 6503, 3, 4, &state) == 0 && state == 2;
  });
  SvsifCloseDevice(h);
  const unsigned before = [&] {
    std::lock_guard g(d->mutex());
    return d->scanner().pagesScanned;
  }();
  *tray = std::thread([d, before] {
    (void)svtest::eventually(
        [&] {
          std::lock_guard g(d->mutex());
          const auto& s = d->scanner();
          return s.pagesScanned - before + 1 >= kPages && (s.scanning || s.pagesScanned - before >= kPages);
        },
        120000);
    (void)sim::setAdfStatus(*d, 0x01);
  });
  return ready;
}

plat::HWND benchWindow() {
  static plat::HWND w = [] {
    plat::WndClass wc;
    wc.className = "ScanFlowBench";
    wc.proc = [](plat::HWND h, plat::UINT m, plat::WPARAM wp, plat::LPARAM l) -> plat::LRESULT {
      if (m == scanbar::TOOLBAR_PROGRESS_MSG && l)
        (void)plat::GlobalFree(reinterpret_cast<plat::HGLOBAL>(l));  // no progress dialog here
      return plat::DefWindowProc(h, m, wp, l);
    };
    (void)plat::RegisterClass(wc);
    return plat::CreateWindowEx(0, "ScanFlowBench", "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  }();
  return w;
}

void BM_ToolbarFeederToTiff(benchmark::State& state) {
  if (!svbench::deviceConnected(state, world()))
    return;
  const fs::path folder = plat::Machine::current().pathFromWindows("C:\\BenchScans");
  fs::create_directories(folder);
  scanbar::ToolbarSettings settings;
  settings.dataSource = svtest::kKbScanSource;
  settings.EnumAllScanners = 1;
  settings.ScanFrom = 1;
  scanbar::DestinationBlock block = settings.defaultBlock(scanbar::kSaveBlock);
  namespace b = scanbar::block;
  block.setU32(b::kOwnSettings, 1);
  block.setText(b::kFolder, b::kTextSize, "C:\\BenchScans\\");
  block.setText(b::kBaseName, b::kTextSize, "bench");
  block.setU32(b::kNamedFiles, 1);
  block.setU32(b::kFileFormat, 2);
  block.setU32(b::kImageType, 1);
  block.setU32(b::kResolution, 2);
  block.setU32(b::kWidth, uint32_t(kWidth * 1000));
  block.setU32(b::kHeight, uint32_t(kHeight * 1000));
  Joiner tray;
  for (auto _ : state) {
    state.PauseTiming();
    if (tray.t.joinable())
      tray.t.join();
    fs::remove_all(folder);
    fs::create_directories(folder);
    block.setU32(b::kNextNumber, 0);
    if (!loadFeeder(&tray.t)) {
      state.SkipWithError("the feeder did not load");
      return;
    }
    state.ResumeTiming();
    scanbar::JobContext context;
    context.settings = &settings;
    scanbar::SaveScanJob job(benchWindow(), block, true, context);
    std::string chosen;
    if (job.Start(false, true, settings.dataSource, 0, &chosen) != 0) {
      state.SkipWithError(("the scan did not start: " + std::to_string(job.lastError())).c_str());
      return;
    }
    plat::MSG msg;
    while (plat::GetMessage(&msg, 0, 0, 0) > 0) {
      if (job.FilterEvent(msg))
        continue;
      if (msg.hwnd == 0 && msg.message == scanbar::TOOLBAR_SCAN_DONE_MSG)
        break;
      plat::DispatchMessage(&msg);
    }
    if (job.lastError() != 0 || job.pagesDone() != kPages) {
      state.SkipWithError(("the scan failed: " + std::to_string(job.lastError())).c_str());
      return;
    }
  }
  if (tray.t.joinable())
    tray.t.join();
  state.SetItemsProcessed(state.iterations() * kPages);
}

void BM_TwainApplicationFeeder(benchmark::State& state) {
  if (!svbench::deviceConnected(state, world()))
    return;
  svtwainscan::Options o = svbench::kbTwainOptions(plat::twain::TWPT_GRAY, kScanDpi, kWidth, kHeight);
  o.pages = kPages;
  o.feeder = true;
  std::vector<svtwainscan::Page> pages;
  Joiner tray;
  for (auto _ : state) {
    state.PauseTiming();
    if (tray.t.joinable())
      tray.t.join();
    if (!loadFeeder(&tray.t)) {
      state.SkipWithError("the feeder did not load");
      return;
    }
    state.ResumeTiming();
    const svtwainscan::Result r = svtwainscan::acquirePages(o, &pages);
    if (r.outcome != svtwainscan::Outcome::Done || pages.size() != kPages) {
      state.SkipWithError(("the acquisition failed: " + r.message).c_str());
      return;
    }
    benchmark::DoNotOptimize(pages[0].rows.data());
  }
  if (tray.t.joinable())
    tray.t.join();
  state.SetItemsProcessed(state.iterations() * kPages);
}

BENCHMARK(BM_TwainApplicationFeeder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToolbarFeederToTiff)->Unit(benchmark::kMillisecond)->UseRealTime();
SVBENCH_COMPARE("BM_ToolbarFeederToTiff", "BM_TwainApplicationFeeder");

}  // namespace

int main(int argc, char** argv) { return g_world.runAsAdministrator(argc, argv); }
