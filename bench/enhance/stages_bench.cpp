// The enhancement client's whole stage order on an A4 page at 300 dpi (2,480 x 3,508 pixels),
// beside libvips doing the equivalent stages on the same page in the same run:
// - text enhancement (our adaptive binariser on the page's grey) against vips_moreeq_const1, a
//   fixed threshold;
// - descreen (the diamond mean of 13 pixels) against vips_gaussblur (sigma 0.8);
// - scaling to 250 dpi (2,067 x 2,923; area average) against vips_resize by the same factor;
// - colour matching from the scanner profile into the monitor profile (LittleCMS under both:
//   ours line by line through CS_Tintora, vips_icc_transform with the same two profiles);
// - unsharp mask against vips_sharpen (its defaults).
// Ours takes the page as one band through the library's exports; vips runs on one thread with its
// cache off and writes its result to memory, which makes it compute. The outputs differ in
// kind where the stages differ: a fixed threshold against our neighbourhood mean, a Gaussian
// against our diamond, vips's kernel resize against our area average, vips's sharpen (on the L
// channel of Lab) against our per-channel mask; the colour match agrees within 1.
// The figure to read is items_per_second: input pixels per second.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "colour_engine.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "svbench.h"
#include "svbench_scanned_page.h"
#include "svbench_vips.h"
#include "svenhance.h"
#include "svtest/machine.h"

namespace {

constexpr uint32_t kWidth = svbench::kScannedPageWidth, kHeight = svbench::kScannedPageHeight;
constexpr uint32_t kStride = kWidth * 3;
constexpr uint32_t kOutWidth = 2067, kOutHeight = 2923;
constexpr int64_t kPixels = int64_t(kWidth) * kHeight;

const std::vector<uint8_t>& page() { return svbench::scannedPage(); }

const std::vector<uint8_t>& greyPage() {
  static const std::vector<uint8_t> g = [] {
    const auto& p = page();
    std::vector<uint8_t> v(size_t(kWidth) * kHeight);
    for (size_t i = 0; i < v.size(); ++i)
      v[i] = uint8_t((p[3 * i] + 2 * p[3 * i + 1] + p[3 * i + 2]) / 4);
    return v;
  }();
  return g;
}

// A machine with the device's option key, the binariser in the program folder and the two
// profiles as files for vips.
struct World {
  svtest::TemporaryMachine machine{"bench-enhance-stages"};
  std::string scannerProfile, monitorProfile;
  World() {
    svtest::linkBuiltPrograms(plat::Machine::current().programDir());
    plat::RegKey k;
    (void)k.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\WIA\\1.0\\Devices\\B1");
    (void)k.writeString("ProductId", "QJ-52175B       ");
    namespace c = enhance::colour;
    const auto dir = plat::Machine::current().root();
    scannerProfile = (dir / "scanner.icc").string();
    monitorProfile = (dir / "monitor.icc").string();
    for (auto [path, profile] :
         {std::pair{scannerProfile, c::findProfile(c::kScanner, c::kMaker, c::fourCc("S40B"), 0, {})},
          std::pair{monitorProfile, c::findProfile(c::kMonitor, c::kAny, c::fourCc("Z004"), 0, {})}}) {
      const std::vector<uint8_t> bytes = c::profileBytes(*profile);
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
  }
};

World& world() {
  static World w;
  return w;
}

void BM_StageOrderOurs(benchmark::State& state) {
  (void)world();
  CSImageEnhance* e = nullptr;
  CSTintora* t = nullptr;
  CSClarivue* cv = nullptr;
  (void)CreateImgEnhObj(&e);
  (void)CreateTntrObj(&t);
  (void)CreateClarvoObj(&cv);
  if (!e || !t || !cv || t->Open("B1", "scanner", 0) != 0 || t->CreateTransform(3, 2, 0) != 0 ||
      cv->StartClarivue("QJ-52175B       ", "B1") != 0) {
    state.SkipWithError("the enhancement objects do not start");
    return;
  }
  const auto& in = page();
  const auto& grey = greyPage();
  const uint32_t bitStride = ((kWidth + 31) / 8) & ~3u;
  std::vector<uint8_t> bits(size_t(bitStride) * kHeight + 16);
  std::vector<uint8_t> out((size_t(kStride) + 48) * (kHeight + 6) + 10240);
  for (auto _ : state) {
    (void)cv->Process(grey.data(), bits.data(), kWidth, kHeight);
    _DescreenInfo info{};
    info.bitsPerPixel = 24;
    info.onlyBand = info.lastBand = 1;
    info.scanXResolution = info.scanYResolution = 300;
    info.requestedXResolution = info.requestedYResolution = 600;  // no reduction: the page keeps its size
    info.pixelsPerLine = kWidth;
    info.lines = kHeight;
    info.bytesPerLine = kStride;
    info.data = in.data();
    info.outData = out.data();
    (void)e->DeScreen(&info);
    CS_ImageData image;
    image.width = info.outPixelsPerLine;
    image.lines = info.outLines;
    image.bytesPerLine = info.outBytesPerLine;
    image.channels = 3;
    image.bitsPerPixel = 24;
    image.data = out.data();
    if (e->Scale(&image, kOutWidth, kOutHeight) != 0) {
      state.SkipWithError("scale failed");
      break;
    }
    for (uint32_t y = 0; y < image.lines; ++y)
      (void)t->MatchLine(image.data + size_t(y) * image.bytesPerLine, image.width, image.bytesPerLine, 24);
    (void)e->UnsharpMask(image.data, image.width, image.lines, image.bytesPerLine, 24);
    benchmark::DoNotOptimize(image.data);
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
  (void)cv->EndClarivue();
  (void)t->Close();
  DeleteClarvoObj(cv);
  DeleteTntrObj(t);
  DeleteImgEnhObj(e);
}

void BM_StageOrderVips(benchmark::State& state) {
  World& w = world();
  static const bool started = svbench::startVips("bench_enhance_stages");
  if (!started) {
    state.SkipWithError("libvips does not start");
    return;
  }
  const auto& in = page();
  const auto& grey = greyPage();
  for (auto _ : state) {
    VipsImage* g =
        vips_image_new_from_memory(grey.data(), grey.size(), int(kWidth), int(kHeight), 1, VIPS_FORMAT_UCHAR);
    VipsImage* c = vips_image_new_from_memory(in.data(), in.size(), int(kWidth), int(kHeight), 3, VIPS_FORMAT_UCHAR);
    VipsImage *thresholded = nullptr, *blurred = nullptr, *resized = nullptr, *matched = nullptr, *sharpened = nullptr;
    bool ok =
        g && c && !vips_moreeq_const1(g, &thresholded, 128.0, nullptr) && !vips_gaussblur(c, &blurred, 0.8, nullptr) &&
        !vips_resize(blurred, &resized, double(kOutWidth) / kWidth, "vscale", double(kOutHeight) / kHeight, nullptr) &&
        !vips_icc_transform(resized, &matched, w.monitorProfile.c_str(), "input_profile", w.scannerProfile.c_str(),
                            "intent", VIPS_INTENT_PERCEPTUAL, nullptr) &&
        !vips_sharpen(matched, &sharpened, nullptr);
    size_t n1 = 0, n2 = 0;
    void* a = ok ? vips_image_write_to_memory(thresholded, &n1) : nullptr;
    void* b = ok ? vips_image_write_to_memory(sharpened, &n2) : nullptr;
    ok = ok && a && b;
    g_free(a);
    g_free(b);
    for (VipsImage* i : {g, c, thresholded, blurred, resized, matched, sharpened})
      if (i)
        g_object_unref(i);
    if (!ok) {
      state.SkipWithError(vips_error_buffer());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

BENCHMARK(BM_StageOrderOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StageOrderVips)->Unit(benchmark::kMillisecond)->UseRealTime();
SVBENCH_COMPARE("BM_StageOrderOurs", "BM_StageOrderVips");

}  // namespace
