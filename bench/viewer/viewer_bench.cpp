// The viewer's pixel library on a 24-bit 4000 x 3000 picture beside image libraries doing the
// same job on the same pixels, each single-threaded:
// - half size with the triangle (bilinear) and the Lanczos3 kernel, beside the image-processing
//   library's resize with the same kernel and no box pre-shrink (gap 0), written to memory;
// - 256 colours with error diffusion: our median cut beside the imaging suite's quantiser (an
//   octree with Floyd-Steinberg diffusion), both ending in an index per pixel and a palette;
// - a quarter turn, beside the image-processing library's rotation written to memory.
// The peers' kernels and quantisers are their own: outputs are alike in size and kind but not
// in every value; times are wall-clock, since the peers work on threads of their own (one at a
// time). Each benchmark reports a check of its output (the mean of the result's first
// channel, or the colours used) beside the timing.
#include <Magick++.h>
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <cstring>
#include <random>
#include <vector>

#include "viewer/dib.h"
#include "viewer/quantize.h"
#include "viewer/resample.h"
#include "viewer/rotate.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

// A photo-like picture: smooth gradients with noise, in blue, green, red rows.
const viewer::Dib& picture() {
  static std::unique_ptr<viewer::Dib> d = [] {
    auto p = viewer::Dib::Create(kWidth, kHeight, 24, 0);
    std::mt19937 rng(5);
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* r = p->row(y);
      for (int x = 0; x < kWidth; ++x) {
        const int n = int(rng() % 17) - 8;
        r[3 * x] = uint8_t(std::clamp(x * 255 / kWidth + n, 0, 255));
        r[3 * x + 1] = uint8_t(std::clamp(y * 255 / kHeight + n, 0, 255));
        r[3 * x + 2] = uint8_t(std::clamp(((x + y) / 16 % 2) * 160 + n + 40, 0, 255));
      }
    }
    return p;
  }();
  return *d;
}

// The same pixels packed without row padding, as the peers take them (4000 x 3 is a multiple of
// four, so the rows are the same bytes).
const std::vector<uint8_t>& packedPixels() {
  static std::vector<uint8_t> px(picture().bits(), picture().bits() + size_t(kWidth) * kHeight * 3);
  return px;
}

double meanFirst(const uint8_t* p, size_t pixels, size_t step) {
  double s = 0;
  for (size_t i = 0; i < pixels; ++i)
    s += p[i * step];
  return s / double(pixels);
}

void initVips() {
  static bool done = [] {
    VIPS_INIT("bench_viewer");
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    return true;
  }();
  (void)done;
}

void BM_OurResample(benchmark::State& state, int filter) {
  const viewer::Dib& src = picture();
  std::unique_ptr<viewer::Dib> out;
  for (auto _ : state) {
    out = viewer::ResampleDib(src, kWidth / 2, kHeight / 2, filter);
    benchmark::DoNotOptimize(out.get());
  }
  if (!out) {
    state.SkipWithError("resample failed");
    return;
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
  state.counters["mean_first"] = meanFirst(out->bits(), size_t(kWidth / 2) * (kHeight / 2), 3);
}
BENCHMARK_CAPTURE(BM_OurResample, triangle, viewer::kFilterTriangle)
    ->Name("Resample/ours_triangle")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_OurResample, lanczos3, viewer::kFilterLanczos3)
    ->Name("Resample/ours_lanczos3")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_VipsResize(benchmark::State& state, VipsKernel kernel) {
  initVips();
  const auto& px = packedPixels();
  std::vector<uint8_t> out(size_t(kWidth / 2) * (kHeight / 2) * 3);
  for (auto _ : state) {
    VipsImage* in = vips_image_new_from_memory(px.data(), px.size(), kWidth, kHeight, 3, VIPS_FORMAT_UCHAR);
    VipsImage* small = nullptr;
    if (vips_resize(in, &small, 0.5, "kernel", kernel, "gap", 0.0, nullptr) != 0) {
      g_object_unref(in);
      state.SkipWithError(vips_error_buffer());
      return;
    }
    size_t size = 0;
    void* mem = vips_image_write_to_memory(small, &size);
    std::memcpy(out.data(), mem, std::min(size, out.size()));
    g_free(mem);
    g_object_unref(small);
    g_object_unref(in);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
  state.counters["mean_first"] = meanFirst(out.data(), size_t(kWidth / 2) * (kHeight / 2), 3);
}
BENCHMARK_CAPTURE(BM_VipsResize, linear, VIPS_KERNEL_LINEAR)
    ->Name("Resample/vips_linear")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_VipsResize, lanczos3, VIPS_KERNEL_LANCZOS3)
    ->Name("Resample/vips_lanczos3")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_OurMedianCut(benchmark::State& state) {
  const viewer::Dib& src = picture();
  viewer::ConvertedPicture out;
  for (auto _ : state) {
    if (!viewer::ConvertToPixelFormat(40, *src.header(), src.bitsSpan(), 136, out, nullptr, nullptr, nullptr, 256)) {
      state.SkipWithError("conversion failed");
      return;
    }
    benchmark::DoNotOptimize(out.bits);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
  state.counters["colours"] = double(out.header->colours.size());
}
BENCHMARK(BM_OurMedianCut)
    ->Name("Quantize256/ours_median_cut")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

void BM_MagickQuantize(benchmark::State& state) {
  static bool init = [] {
    Magick::InitializeMagick(nullptr);
    Magick::ResourceLimits::thread(1);
    return true;
  }();
  (void)init;
  const auto& px = packedPixels();
  size_t colours = 0;
  for (auto _ : state) {
    Magick::Image img(kWidth, kHeight, "BGR", Magick::CharPixel, px.data());
    img.quantizeColors(256);
    img.quantizeDither(true);
    img.quantizeDitherMethod(Magick::FloydSteinbergDitherMethod);
    img.quantize();
    colours = img.colorMapSize();
    benchmark::DoNotOptimize(colours);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
  state.counters["colours"] = double(colours);
}
BENCHMARK(BM_MagickQuantize)
    ->Name("Quantize256/magick_octree")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

void BM_OurQuarterTurn(benchmark::State& state) {
  const viewer::Dib& src = picture();
  std::unique_ptr<viewer::Dib> out;
  for (auto _ : state) {
    out = viewer::RotateDib(src, 90);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
  state.counters["mean_first"] = meanFirst(out->bits(), size_t(kWidth) * kHeight, 3);
}
BENCHMARK(BM_OurQuarterTurn)->Name("QuarterTurn/ours")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VipsRot(benchmark::State& state) {
  initVips();
  const auto& px = packedPixels();
  std::vector<uint8_t> out(px.size());
  for (auto _ : state) {
    VipsImage* in = vips_image_new_from_memory(px.data(), px.size(), kWidth, kHeight, 3, VIPS_FORMAT_UCHAR);
    VipsImage* turned = nullptr;
    if (vips_rot(in, &turned, VIPS_ANGLE_D90, nullptr) != 0) {
      g_object_unref(in);
      state.SkipWithError(vips_error_buffer());
      return;
    }
    size_t size = 0;
    void* mem = vips_image_write_to_memory(turned, &size);
    std::memcpy(out.data(), mem, std::min(size, out.size()));
    g_free(mem);
    g_object_unref(turned);
    g_object_unref(in);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
  state.counters["mean_first"] = meanFirst(out.data(), size_t(kWidth) * kHeight, 3);
}
BENCHMARK(BM_VipsRot)->Name("QuarterTurn/vips")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
