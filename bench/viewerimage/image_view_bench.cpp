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
    host = svbench::viewerPlugInHost(machine, {"IDE_Sorvana.apl"});
    if (!host)
      return;
    path = (plat::Machine::current().dataDir() / "photo.jpg").string();
    if (!svbench::writePhotoJpeg(path, kW, kH, 0))
      return;
    if (!plat::RegisterClass({0, frameProc, "BenchFrame"}))
      return;
    frame = plat::CreateWindowEx(0, "BenchFrame", "Viewer", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
    ok = frame && ui::setWindowPos(frame, 0, 0, kViewW, kViewH, ui::swp::kNoZOrder);
    ui::showWindow(frame, ui::sw::kShowNormal);
  }
};

Setup& setup() {
  static Setup s;
  return s;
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
      svbench::pumpMessages();
      std::this_thread::yield();
    }
    view.StopRenderThread();
    view.CenterInParent();
    ui::invalidateRect(view.window(), nullptr, false);
    ui::updateWindow(view.window());  // the whole fitted page painted
    svbench::pumpMessages();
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
    width = svbench::vipsThumbnailInMemory(s.path.c_str(), kViewW, kViewH);
    if (width < 0) {
      state.SkipWithError("vips_thumbnail failed");
      return;
    }
  }
  state.counters["width"] = width;
}

const bool vipsReady = svbench::startVips("bench_viewer_image");

}  // namespace

BENCHMARK(BM_FirstScreen24Mp_ImageView)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstScreen24Mp_VipsThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();
SVBENCH_COMPARE("BM_FirstScreen24Mp_ImageView", "BM_FirstScreen24Mp_VipsThumbnail");
