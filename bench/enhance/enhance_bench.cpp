// The enhancement library on an A4 page at 300 dpi, 24-bit (2,480 x 3,508 pixels), beside libvips
// doing the same work on the same pixels into the same 24-bit output:
// - descreen (the mean of a diamond of 13 pixels) against an integer convolution with that
//   diamond (vips_conv); vips_gaussblur is shown too;
// - resampling to 50 % against vips_shrink, the 2 x 2 box that averages like ours (vips_resize is
//   shown too);
// - unsharp mask (each pixel pushed away from the 3 x 3 weighted mean of its neighbours, by a gain
//   that follows the local activity) against an integer 3 x 3 convolution with the sharpening
//   kernel of a fixed gain, which leaves out our activity and gain look-up: the pixels differ
//   where our gain is not 1.
// libvips runs on one thread with its operation cache off, so that every iteration computes.
// The figure to read is items_per_second: input pixels per second.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "svbench.h"
#include "svbench_scanned_page.h"
#include "svbench_vips.h"
#include "svenhance.h"

namespace {

constexpr uint32_t kWidth = svbench::kScannedPageWidth, kHeight = svbench::kScannedPageHeight;
constexpr uint32_t kStride = kWidth * 3;  // a multiple of 4
constexpr int64_t kPixels = int64_t(kWidth) * kHeight;

const std::vector<uint8_t>& page() { return svbench::scannedPage(); }

void startVips() {
  static const bool started = svbench::startVips("bench_enhance");
  (void)started;
}

struct Enhancer {
  CSImageEnhance* e = nullptr;
  Enhancer() { (void)CreateImgEnhObj(&e); }
  ~Enhancer() { (void)DeleteImgEnhObj(e); }
};

// Runs a vips operation on the page and writes its result to memory, which makes it compute.
template <class Op>
void runVips(benchmark::State& state, Op op) {
  startVips();
  const auto& in = page();
  for (auto _ : state) {
    VipsImage* image =
        vips_image_new_from_memory(in.data(), in.size(), int(kWidth), int(kHeight), 3, VIPS_FORMAT_UCHAR);
    VipsImage* out = nullptr;
    if (!image || op(image, &out)) {
      state.SkipWithError(vips_error_buffer());
      if (image)
        g_object_unref(image);
      break;
    }
    size_t size = 0;
    void* bytes = vips_image_write_to_memory(out, &size);
    benchmark::DoNotOptimize(bytes);
    if (vips_image_get_format(out) != VIPS_FORMAT_UCHAR || vips_image_get_bands(out) != 3)
      state.SkipWithError("not a 24-bit output");
    state.SetLabel("out " + std::to_string(vips_image_get_width(out)) + " x " +
                   std::to_string(vips_image_get_height(out)));
    g_free(bytes);
    g_object_unref(out);
    g_object_unref(image);
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

// ---- Descreen: the 600 dpi filter (diamond of radius 2, no reduction), in bands of 128 lines ----

void BM_DescreenOurs(benchmark::State& state) {
  Enhancer e;
  const auto& in = page();
  constexpr uint32_t kBand = 128;
  std::vector<uint8_t> out((size_t(kStride) + 48) * (kBand + 6) + 10240);
  std::vector<uint8_t> result(in.size());
  for (auto _ : state) {
    size_t written = 0;
    for (uint32_t y = 0, index = 0; y < kHeight; y += kBand, ++index) {
      _DescreenInfo info{};
      info.bitsPerPixel = 24;
      info.bandIndex = index;
      info.lastBand = y + kBand >= kHeight;
      info.requestedXResolution = 600;
      info.pixelsPerLine = kWidth;
      info.lines = std::min(kBand, kHeight - y);
      info.bytesPerLine = kStride;
      info.data = in.data() + size_t(y) * kStride;
      info.outData = out.data();
      e.e->DeScreen(&info);
      std::memcpy(result.data() + written, out.data(), size_t(info.outLines) * info.outBytesPerLine);
      written += size_t(info.outLines) * info.outBytesPerLine;
    }
    if (written != in.size())
      state.SkipWithError("descreen lost lines");
    benchmark::DoNotOptimize(result.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

// An integer convolution mask of libvips: `values` row by row, divided by `scale`.
VipsImage* mask(int size, std::initializer_list<double> values, double scale) {
  startVips();
  VipsImage* m = vips_image_new_matrix_from_array(size, size, std::data(values), int(values.size()));
  vips_image_set_double(m, "scale", scale);
  return m;
}

void BM_DescreenVipsDiamond(benchmark::State& state) {
  VipsImage* diamond = mask(5, {0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 1, 0, 0, 0, 1, 0, 0}, 13);
  runVips(state, [diamond](VipsImage* in, VipsImage** out) {
    return vips_conv(in, out, diamond, "precision", VIPS_PRECISION_INTEGER, nullptr);
  });
  g_object_unref(diamond);
}

void BM_DescreenVipsGaussblur(benchmark::State& state) {
  runVips(state, [](VipsImage* in, VipsImage** out) { return vips_gaussblur(in, out, 1.0, nullptr); });
}

// ---- Resampling to 50 % ----

void BM_ResampleHalfOurs(benchmark::State& state) {
  Enhancer e;
  const auto& in = page();
  CS_ImageData image;
  for (auto _ : state) {
    state.PauseTiming();
    (void)image.SetData(in.data(), uint32_t(in.size()), 1);
    image.width = kWidth, image.lines = kHeight, image.bytesPerLine = kStride, image.channels = 3;
    image.bitsPerPixel = 24;
    state.ResumeTiming();
    if (e.e->Scale(&image, kWidth / 2, kHeight / 2) != 0)
      state.SkipWithError("Scale failed");
    benchmark::DoNotOptimize(image.data);
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_ResampleHalfVipsResize(benchmark::State& state) {
  runVips(state, [](VipsImage* in, VipsImage** out) { return vips_resize(in, out, 0.5, nullptr); });
}

void BM_ResampleHalfVipsShrink(benchmark::State& state) {
  runVips(state, [](VipsImage* in, VipsImage** out) { return vips_shrink(in, out, 2.0, 2.0, nullptr); });
}

// ---- Unsharp mask: the whole page as one band ----

void BM_UnsharpMaskOurs(benchmark::State& state) {
  Enhancer e;
  const auto& in = page();
  std::vector<uint8_t> band(in.size());
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(band.data(), in.data(), in.size());
    state.ResumeTiming();
    e.e->UnsharpMask(band.data(), kWidth, kHeight, kStride, 24);
    benchmark::DoNotOptimize(band.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

// Ours at a gain of 1: 2 v - (2 (sides) + diagonals) / 12.
void BM_UnsharpMaskVipsConv3x3(benchmark::State& state) {
  VipsImage* kernel = mask(3, {-1, -2, -1, -2, 24, -2, -1, -2, -1}, 12);
  runVips(state, [kernel](VipsImage* in, VipsImage** out) {
    return vips_conv(in, out, kernel, "precision", VIPS_PRECISION_INTEGER, nullptr);
  });
  g_object_unref(kernel);
}

BENCHMARK(BM_DescreenOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DescreenVipsDiamond)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DescreenVipsGaussblur)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResampleHalfOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResampleHalfVipsResize)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResampleHalfVipsShrink)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnsharpMaskOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnsharpMaskVipsConv3x3)->Unit(benchmark::kMillisecond)->UseRealTime();

SVBENCH_COMPARE("BM_DescreenOurs", "BM_DescreenVipsDiamond");
SVBENCH_COMPARE("BM_ResampleHalfOurs", "BM_ResampleHalfVipsShrink");
SVBENCH_COMPARE("BM_UnsharpMaskOurs", "BM_UnsharpMaskVipsConv3x3");

}  // namespace
