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
#include <turbojpeg.h>
#include <vips/vips.h>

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
    machine.installPrograms();
    plat::RegKey key;
    if (key.create(plat::HKEY_CURRENT_USER, viewer::kPlugInKey) != 0 ||
        key.writeString("PIFolder", plat::Machine::current().programDir().string()) != 0)
      return;
    host = std::make_unique<viewer::PlugInManager>();
    host->InitHost({"picdesk", "Keldan", "Sorvana Viewer", 1, 1});
    if (!host->RegisterPlugIn(viewer::kAllFamilies, "IDE_PGJ.apl") ||
        !host->RegisterPlugIn(viewer::kAllFamilies, "IDE_Sorvana.apl"))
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
      if (!writeJpeg(paths.back(), uint32_t(i)))
        return;
    }
    ok = true;
  }
  static bool writeJpeg(const std::string& path, uint32_t seed) {
    std::vector<uint8_t> rgb(size_t(kW) * kH * 3);
    uint32_t noise = seed * 7919u + 1;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        noise = noise * 1664525u + 1013904223u;
        uint8_t* p = &rgb[(size_t(y) * kW + x) * 3];
        p[0] = uint8_t((x * 255 / kW + seed * 3 + (noise >> 28)) & 0xFF);
        p[1] = uint8_t((y * 255 / kH + (noise >> 27)) & 0xFF);
        p[2] = uint8_t(((x + y + int(seed) * 13) / 40 % 2 ? 200 : 60) + (noise >> 29));
      }
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const bool done = tjCompress2(tj, rgb.data(), kW, 0, kH, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0) == 0;
    std::vector<uint8_t> bytes(out, out + (done ? size : 0));
    tjFree(out);
    tjDestroy(tj);
    auto f = plat::files::open(path, plat::files::Access::Write, plat::files::Share::None,
                               plat::files::Disposition::CreateAlways);
    return done && f && f->writeAll(bytes).ok();
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void pump() {
  plat::MSG msg;
  while (plat::PeekMessage(&msg, 0, 0, 0, 1))
    plat::DispatchMessage(&msg);
}

// The frame's thread until the shown image is painted and the next one decoded ahead.
void settle(viewer::Viewer& frame) {
  while (true) {
    pump();
    const bool idleWork = frame.IdleStep();
    viewer::Image* image = frame.CurrentImage();
    const bool shown = image && image->IsPageReady(-1) && !frame.view()->renderThreadRunning();
    if (shown && !idleWork) {
      pump();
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

void BM_PageThrough100Photos_Picdesk(benchmark::State& state) {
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
  (void)plat::SendMessage(frame.hwnd(), plat::wm::kCommand, viewer::cmd::kExit, 0);
  pump();
}

void BM_PageThrough100Photos_VipsThumbnail(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("the machine could not be set up");
    return;
  }
  // The same view area as the frame's.
  viewer::Viewer frame(*s.host, benchOptions());
  if (!frame.Create()) {
    state.SkipWithError("the frame could not be made");
    return;
  }
  (void)ui::setWindowPos(frame.hwnd(), 0, 0, kWindowW, kWindowH, ui::swp::kNoZOrder);
  (void)plat::SendMessage(frame.hwnd(), plat::wm::kSize, 0, 0);  // as the system tells a window
  const plat::gdi::Size area = frame.AvailableArea(false);
  size_t next = 0;
  int width = 0;
  for (auto _ : state) {
    VipsImage* out = nullptr;
    if (vips_thumbnail(s.paths[next].c_str(), &out, area.cx, "height", area.cy, nullptr) != 0) {
      state.SkipWithError("vips_thumbnail failed");
      return;
    }
    next = (next + 1) % s.paths.size();
    size_t size = 0;
    void* pixels = vips_image_write_to_memory(out, &size);
    benchmark::DoNotOptimize(pixels);
    width = vips_image_get_width(out);
    g_free(pixels);
    g_object_unref(out);
  }
  state.counters["width"] = width;
  (void)plat::SendMessage(frame.hwnd(), plat::wm::kCommand, viewer::cmd::kExit, 0);
  pump();
}

const bool vipsReady = [] {
  if (VIPS_INIT("bench_picdesk") != 0)
    return false;
  vips_concurrency_set(1);
  vips_cache_set_max(0);
  return true;
}();

}  // namespace

BENCHMARK(BM_PageThrough100Photos_Picdesk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);
BENCHMARK(BM_PageThrough100Photos_VipsThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);
SVBENCH_COMPARE("BM_PageThrough100Photos_Picdesk", "BM_PageThrough100Photos_VipsThumbnail");
