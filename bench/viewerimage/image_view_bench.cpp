// Time to the first painted screen of a 24-megapixel JPEG (6,000 x 4,000, quality 90, 4:2:0) in
// a 1,280 x 1,024 view, beside the image-processing library making the same fitted view in the
// same run:
// - ImageView: the image object opens the file (mapped), the view's render thread decodes it
//   through IDE_Sorvana's progressive rows (at the decoder's own reduction) and the page decoder's
//   area reducer into a 1,280 x 853 24-bit bitmap, while the window's thread takes its messages
//   and paints; the iteration ends when the whole fitted page has been painted into the window.
// - VipsThumbnail: vips_thumbnail of the same file into 1,280 x 1,024 (the same 1,280 x 853
//   result, shrink-on-load included), written to memory as 24-bit pixels; one worker thread and
//   no operation cache, as the view decodes on one thread.
// Ratio = ours over the library's speed (iterations per second); the target is at least 1/1.5.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <vips/vips.h>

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
#include "viewer/image.h"
#include "viewer/image_view.h"
#include "viewer/plugin_manager.h"

namespace {

namespace ui = plat::ui;
constexpr int kW = 6000, kH = 4000, kViewW = 1280, kViewH = 1024;

plat::LRESULT frameProc(plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
  return plat::DefWindowProc(h, m, w, l);
}

struct Setup {
  svtest::TemporaryMachine machine{"bench-viewer-image"};
  std::string path;
  std::unique_ptr<viewer::PlugInManager> host;
  plat::HWND frame = 0;
  bool ok = false;
  Setup() {
    machine.installPrograms();
    plat::RegKey key;
    if (key.create(plat::HKEY_CURRENT_USER, viewer::kPlugInKey) != 0 ||
        key.writeString("PIFolder", plat::Machine::current().programDir().string()) != 0)
      return;
    host = std::make_unique<viewer::PlugInManager>();
    host->InitHost({"picdesk", "Keldan", "Sorvana Viewer", 1, 1});
    if (!host->RegisterPlugIn(viewer::kAllFamilies, "IDE_Sorvana.apl"))
      return;
    path = (plat::Machine::current().dataDir() / "photo.jpg").string();
    if (!writeJpeg())
      return;
    if (!plat::RegisterClass({0, frameProc, "BenchFrame"}))
      return;
    frame = plat::CreateWindowEx(0, "BenchFrame", "Viewer", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
    ok = frame && ui::setWindowPos(frame, 0, 0, kViewW, kViewH, ui::swp::kNoZOrder);
    ui::showWindow(frame, ui::sw::kShowNormal);
  }
  bool writeJpeg() {
    std::vector<uint8_t> rgb(size_t(kW) * kH * 3);
    uint32_t noise = 1;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        noise = noise * 1664525u + 1013904223u;
        uint8_t* p = &rgb[(size_t(y) * kW + x) * 3];
        p[0] = uint8_t((x * 255 / kW + (noise >> 28)) & 0xFF);
        p[1] = uint8_t((y * 255 / kH + (noise >> 27)) & 0xFF);
        p[2] = uint8_t(((x + y) / 40 % 2 ? 200 : 60) + (noise >> 29));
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

void BM_FirstScreen24Mp_ImageView(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("the machine, the plug-in or the window could not be set up");
    return;
  }
  viewer::ImageView view(s.frame);
  int32_t width = 0;
  for (auto _ : state) {
    viewer::Image image(*s.host, s.path.c_str());
    view.SetImage(&image, viewer::set_image::kNoRepaint, 0);
    view.SetFitBox(kViewW, kViewH);
    if (!view.DecodeSome(1, true)) {
      state.SkipWithError("the decode did not begin");
      return;
    }
    view.StartRenderThread();
    while (view.renderThreadRunning()) {
      pump();
      std::this_thread::yield();
    }
    view.StopRenderThread();
    view.CenterInParent();
    ui::invalidateRect(view.window(), nullptr, false);
    ui::updateWindow(view.window());  // the whole fitted page painted
    pump();
    width = image.GetWidth(0);
    view.SetImage(nullptr, viewer::set_image::kNoRepaint, 0);
  }
  state.counters["width"] = width;
}

void BM_FirstScreen24Mp_VipsThumbnail(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("the machine could not be set up");
    return;
  }
  int width = 0;
  for (auto _ : state) {
    VipsImage* out = nullptr;
    if (vips_thumbnail(s.path.c_str(), &out, kViewW, "height", kViewH, nullptr) != 0) {
      state.SkipWithError("vips_thumbnail failed");
      return;
    }
    size_t size = 0;
    void* pixels = vips_image_write_to_memory(out, &size);
    benchmark::DoNotOptimize(pixels);
    width = vips_image_get_width(out);
    g_free(pixels);
    g_object_unref(out);
  }
  state.counters["width"] = width;
}

const bool vipsReady = [] {
  if (VIPS_INIT("bench_viewer_image") != 0)
    return false;
  vips_concurrency_set(1);
  vips_cache_set_max(0);
  return true;
}();

}  // namespace

BENCHMARK(BM_FirstScreen24Mp_ImageView)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstScreen24Mp_VipsThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();
SVBENCH_COMPARE("BM_FirstScreen24Mp_ImageView", "BM_FirstScreen24Mp_VipsThumbnail");
