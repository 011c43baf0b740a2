// Paging through a folder of 100 photos (JPEG, 1,600 x 1,200, quality 90, 4:2:0) in a viewer
// window of 1,280 x 1,024, beside the image-processing library making each fitted view in the
// same run:
// - Picdesk: the frame shows the next image of its sequence (Next), fitted into its view, with
//   read-ahead on: one iteration is one step, and it ends when the image is shown and painted and
//   the one after it has been decoded ahead in the frame's idle steps, so that each step pays for
//   exactly one decode, as a user paging at leisure sees it.
// - VipsThumbnail: vips_thumbnail of the next file into the view's size, written to memory as
//   24-bit pixels; one worker thread and no operation cache, as the frame decodes on one thread.
// Ratio = ours over the library's speed (iterations per second); the target is at least 1/1.5.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plat/files.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/ui_model.h"
#include "plat/ui_paint.h"
#include "plat/window.h"
#include "svbench.h"
#include "svbench_photo.h"
#include "svbench_viewer.h"
#include "svbench_vips.h"
#include "svtest/machine.h"
#include "viewer/plugin_manager.h"
#include "viewer/viewer_commands.h"
#include "viewer/viewer_frame.h"
#include "viewer/viewer_process.h"

namespace {

namespace ui = plat::ui;
constexpr int kW = 1600, kH = 1200, kPhotos = 100, kWindowW = 1280, kWindowH = 1024;

struct Setup {
  svtest::TemporaryMachine machine{"bench-picdesk"};
  std::vector<std::string> paths;
  std::unique_ptr<viewer::PlugInManager> host;
  bool ok = false;
  Setup() {
    host = svbench::viewerPlugInHost(machine, {"IDE_PGJ.apl", "IDE_Sorvana.apl"});
    if (!host)
      return;
    viewer::RegisterPicdeskResources();
    viewer::viewerProcess().plugins = host.get();
    ui::setScreen({1920, 1200, 24});
    const auto folder = plat::Machine::current().dataDir() / "photos";
    if (!plat::files::createDirectories(folder))
      return;
    for (int i = 0; i < kPhotos; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "photo%03d.jpg", i);
      paths.push_back((folder / name).string());
      if (!svbench::writePhotoJpeg(paths.back(), kW, kH, uint32_t(i)))
        return;
    }
    ok = true;
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

// The frame's thread until the shown image is painted and the next one decoded ahead.
void settle(viewer::Viewer& frame) {
  while (true) {
    svbench::pumpMessages();
    const bool idleWork = frame.IdleStep();
    viewer::Image* image = frame.CurrentImage();
    const bool shown = image && image->IsPageReady(-1) && !frame.view()->renderThreadRunning();
    if (shown && !idleWork) {
      svbench::pumpMessages();
      return;
    }
    if (!idleWork)
      std::this_thread::yield();
  }
}

viewer::ViewerOptions& benchOptions() {
  static viewer::ViewerOptions o = [] {
    viewer::ViewerOptions v;
    viewer::SetDefaultOptions(v);
    v.SSReadAhead = 1;
    return v;
  }();
  return o;
}

// Runs `body(frame, setup)` with a frame on the set-up's host placed at the window's size, and
// closes the frame after it; the benchmark is skipped when the set-up or the frame failed.
template <class Body>
void withShownFrame(benchmark::State& state, Body body) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("the machine, the plug-ins or the photos could not be set up");
    return;
  }
  viewer::Viewer frame(*s.host, benchOptions());
  if (!frame.Create()) {
    state.SkipWithError("the frame could not be made");
    return;
  }
  (void)ui::setWindowPos(frame.hwnd(), 0, 0, kWindowW, kWindowH, ui::swp::kNoZOrder);
  (void)plat::SendMessage(frame.hwnd(), plat::wm::kSize, 0, 0);  // as the system tells a window
  body(frame, s);
  (void)plat::SendMessage(frame.hwnd(), plat::wm::kCommand, viewer::cmd::kExit, 0);
  svbench::pumpMessages();
}

void BM_PageThrough100Photos_Picdesk(benchmark::State& state) {
  withShownFrame(state, [&](viewer::Viewer& frame, const Setup& s) {
    const std::vector<std::string> first{s.paths.front()};
    if (!frame.ViewerOpenFiles(first, 0, viewer::Placement::Replace, 0)) {
      state.SkipWithError("the folder did not open");
      return;
    }
    settle(frame);
    int32_t width = 0;
    for (auto _ : state) {
      if (frame.sequence().current() + 1 >= int32_t(frame.sequence().count()))
        frame.FirstImage();
      else
        frame.NextImage();
      settle(frame);
      width = frame.CurrentImage()->GetWidth(-1);
    }
    state.counters["width"] = width;
    state.counters["area_width"] = frame.AvailableArea(false).cx;
  });
}

void BM_PageThrough100Photos_VipsThumbnail(benchmark::State& state) {
  // The same view area as the frame's.
  withShownFrame(state, [&](viewer::Viewer& frame, const Setup& s) {
    const plat::gdi::Size area = frame.AvailableArea(false);
    size_t next = 0;
    int width = 0;
    for (auto _ : state) {
      width = svbench::vipsThumbnailInMemory(s.paths[next].c_str(), area.cx, area.cy);
      if (width < 0) {
        state.SkipWithError("vips_thumbnail failed");
        return;
      }
      next = (next + 1) % s.paths.size();
    }
    state.counters["width"] = width;
  });
}

const bool vipsReady = svbench::startVips("bench_picdesk");

}  // namespace

BENCHMARK(BM_PageThrough100Photos_Picdesk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);
BENCHMARK(BM_PageThrough100Photos_VipsThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);
SVBENCH_COMPARE("BM_PageThrough100Photos_Picdesk", "BM_PageThrough100Photos_VipsThumbnail");
