// Halftoning and colour conversion of an A4 page at 600 dpi (4960 x 7016 pixels) beside peers
// doing the same job on the same input into the same output:
// - ordered dither: our dither matrix beside the reference printing library's ordered dither and
//   its two fastest modes ("Fast", "VeryFast");
// - error diffusion: our diffusions beside the library's Floyd-Steinberg and a plain serpentine
//   Floyd-Steinberg loop; the component pair on a separable level grid (each plane's level set
//   by its own value) and on a coupled one;
// - RGB to CMYK: our colour grid beside a colour management library converting through an
//   equivalent device link, on a page of gradients (few colours, which our colour cache keeps)
//   and on a page of random colours (which defeat it).
// Each benchmark reports a check of its output beside the timing: the share of pixels with a
// dot for the halftones, and for the colour peer how many bytes differ from ours. Halftone
// patterns differ between methods by nature (another matrix, another diffusion); the dot share
// shows that each renders the same grey. Our methods and the plain loop also check a digest of
// their dots on the first lines: a faster kernel must make exactly the dots it made before.
#include <benchmark/benchmark.h>
#include <gutenprint/gutenprint.h>
// The channel and dither headers rely on the types of the main header.
#include <gutenprint/channel.h>
#include <gutenprint/dither.h>
#include <lcms2.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench_halftone_tables.h"
#include "svbench.h"
#include "svtest/machine.h"
#include "tabledb_writer.h"
#include "txcolor.h"
#include "txhalftone.h"

namespace {

using namespace svtest::tabledb;

constexpr int kWidth = 4960;
constexpr int kHeight = 7016;
constexpr int kDistinctLines = 512;

uint32_t nextRandom(uint32_t& seed) { return seed = seed * 1103515245u + 12345u; }

// A page of smooth gradients with a little texture, one byte per pixel and plane, and a page of
// random colours from a fixed seed.
struct Page {
  std::vector<std::vector<uint8_t>> grey, rgb, randomRgb;
  Page() {
    uint32_t seed = 12345;
    for (int y = 0; y < kDistinctLines; ++y) {
      std::vector<uint8_t> g(kWidth), c(size_t(kWidth) * 3);
      for (int x = 0; x < kWidth; ++x) {
        int noise = int((nextRandom(seed) >> 16) & 7) - 3;
        g[x] = uint8_t(std::clamp(x * 255 / kWidth + noise, 0, 255));
        c[3 * x] = uint8_t(std::clamp(x * 255 / kWidth + noise, 0, 255));
        c[3 * x + 1] = uint8_t(std::clamp(y * 255 / kDistinctLines - noise, 0, 255));
        c[3 * x + 2] = uint8_t(((x / 40 + y / 40) * 37) & 255);
      }
      grey.push_back(std::move(g));
      rgb.push_back(std::move(c));
    }
    uint32_t colourSeed = 2024;
    for (int y = 0; y < kDistinctLines; ++y) {
      std::vector<uint8_t> c(size_t(kWidth) * 3);
      for (auto& v : c)
        v = uint8_t(nextRandom(colourSeed) >> 23);
      randomRgb.push_back(std::move(c));
    }
  }
};
const Page& page() {
  static Page p;
  return p;
}

// The tables live in a machine folder of the benchmark's own, removed when the program ends.
const std::string& tableDirectory() {
  static svtest::TemporaryMachine machine{"bench-printimage"};
  static std::string dir = machine.root().string();
  return dir;
}

// The 8 x 8 ordered matrix of the dither plane, thresholds in sixteenths of a grey step.
constexpr int kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                              {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                              {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                              {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

// One plane per method (all with 1 output bit and 2 levels), a component pair and the colour
// tables of a four-ink mode.
void writeTables() {
  std::vector<int16_t> thresholds(64);
  for (int i = 0; i < 64; ++i)
    thresholds[i] = int16_t(kBayer[i / 8][i % 8] * 64 + 32);
  const TypedTable curves = identityToneCurves();
  TypedTable dither("HTDTM000");
  dither.inlineValue(8).inlineValue(8).inlineValue(1).inlineValue(0).inlineValue(0).inlineValue(4080).arrayI16(
      thresholds);
  std::vector<int8_t> noise(64 * 64);
  uint32_t seed = 99;
  for (auto& n : noise)
    seed = seed * 1664525u + 1013904223u, n = int8_t(int((seed >> 24) % 9) - 4);
  TypedTable nt("HTNOISE000");
  nt.inlineValue(64).inlineValue(64).inlineValue(0).arrayI8(noise);
  const TypedTable coef = diffusionCoefficients({7, 5, 3, 1, 8, 4, 3, 1}, 0);
  TypedTable thr("HTTHRESHOLD001");
  thr.inlineValue(0).arrayI8(std::vector<int8_t>(256, 0));
  TypedTable ed("HTEDCOFTBL000");
  ed.nested(nt).nested(coef).nested(thr);
  std::vector<int16_t> hnoise(64 * 64);
  for (auto& n : hnoise)
    seed = seed * 1664525u + 1013904223u, n = int16_t(int((seed >> 24) % 17) - 8);
  TypedTable hn("HTNOISE000"), ht("HTTHRESHOLD000"), hg("HTERRISZERO000"), hist("HTMDTBL000");
  hn.inlineValue(64).inlineValue(64).inlineValue(0).arrayI16(hnoise);
  ht.inlineValue(0).arrayI16(std::vector<int16_t>(256, 0)).arrayI16(std::vector<int16_t>(256, 0));
  std::vector<int16_t> gates(256, 1);
  gates[0] = 0;
  hg.inlineValue(0).arrayI16(gates).arrayI16(gates);
  hist.nested(hn).nested(ht).nested(hg);
  // The pair's level grid: each plane's level set by its own value (separable), or the earlier
  // plane's by the larger of the two (coupled).
  TypedTable lv("HTTHANDE0000"), grid("HTBINGRID000"), coupled("HTBINGRID000"), empty("HTBINGRID000");
  lv.inlineValue(2).inlineValue(0).arrayI16({0, 0, 128, 255, 255});
  grid.inlineValue(2).inlineValue(0).arrayU8({2, 2}).arrayI16({0, 255, 0, 255}).arrayU8({0, 0, 1, 0, 0, 1, 1, 1});
  coupled.inlineValue(2).inlineValue(0).arrayU8({2, 2}).arrayI16({0, 255, 0, 255}).arrayU8({0, 0, 1, 0, 1, 1, 1, 1});
  auto sep = [&](const TypedTable& g) {
    TypedTable s("HTEDSEPTBL000");
    s.arrayU8({5, 6}).nested(nt).nested(coef).nested(thr).nested(lv).nested(g);
    return s.build();
  };
  ModeRecordSpec r;
  r.tableNumber = 10;
  r.planes[0] = {0, 2, 1, 20, 0, 0};    // dither matrix
  r.planes[1] = {0, 2, 1, 0, 1, 0};     // fixed weights
  r.planes[2] = {0, 2, 1, 0, 3, 0};     // fixed weights, swapping table
  r.planes[3] = {0, 2, 1, 21, 5, 0};    // history threshold
  r.planes[4] = {0, 2, 1, 22, 7, 0};    // table-driven
  r.planes[5] = {0, 2, 1, 23, 306, 0};  // component pair
  r.planes[6] = {0, 2, 1, 24, 306, 0};
  r.G[0] = 0;
  r.G[3] = 200;
  TableDbWriter w;
  w.add(8, 1000, modeItem(1, {r}));
  // A four-ink mode for the colour library.
  ModeRecordSpec c;
  for (int p = 0; p < 4; ++p)
    c.planes[p] = {0, 2, 1, 20, 0, 0};
  c.G[3] = 200;
  w.add(8, 1001, modeItem(1, {c}));
  // The pair again, with the coupled grid.
  ModeRecordSpec coupledMode = r;
  coupledMode.planes[6] = {0, 2, 1, 25, 306, 0};
  w.add(8, 1002, modeItem(1, {coupledMode}));
  w.add(20, 10, curves.build()).add(20, 20, dither.build()).add(20, 21, hist.build()).add(20, 22, ed.build());
  w.add(20, 23, sep(empty)).add(20, 24, sep(grid)).add(20, 25, sep(coupled));
  w.add(16, 200, colourItem(0, {}, planarGrid(4, defaultPositions(), [](int ch, int x, int y, int z) {
                              int k = 255 - std::max(x, std::max(y, z));
                              int v = ch == 0 ? 255 - x : ch == 1 ? 255 - y : ch == 2 ? 255 - z : k;
                              return ch < 3 ? std::max(0, v - k / 2) : k;
                            })));
  w.writeTo(tableDirectory() + "/bench.db");
}

PrintModeSettings settingsFor(uint16_t printMode) {
  static bool written = (writeTables(), true);
  (void)written;
  PrintModeSettings s;
  std::memset(&s, 0, sizeof s);
  s.printMode = printMode;
  std::strcpy(s.tableFileName, "bench.db");
  s.tableDirectory = tableDirectory().c_str();
  s.inputResolutionX = s.inputResolutionY = s.outputResolutionX = s.outputResolutionY = 600;
  s.lineWrapGate = 1;
  s.maxLineWidth = kWidth;
  return s;
}

// The share of pixels with a dot over the first distinct lines of the page, run after the timed
// part: halftone(y, out) writes line y as one bit per pixel into out (cleared before). With an
// expected digest, the lines (and those of `second`, a further output line that halftone() fills
// too) must hash to it: the dots each method made before its kernels were last tuned.
uint64_t digestOf(uint64_t h, const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i)
    h = (h ^ bytes[i]) * 1099511628211u;  // 64-bit FNV-1a
  return h;
}
template <class Halftone>
void reportDots(benchmark::State& state, std::vector<uint8_t>& out, Halftone halftone, uint64_t expected = 0,
                const std::vector<uint8_t>* second = nullptr) {
  int64_t dots = 0;
  uint64_t digest = 14695981039346656037u;
  for (int y = 0; y < kDistinctLines; ++y) {
    std::fill(out.begin(), out.end(), 0);
    halftone(y, out.data());
    for (int x = 0; x < kWidth / 8; ++x)
      dots += std::popcount(out[x]);
    digest = digestOf(digest, out.data(), kWidth / 8);
    if (second)
      digest = digestOf(digest, second->data(), kWidth / 8);
  }
  state.counters["dots_pct"] = 100.0 * double(dots) / (double(kWidth) * kDistinctLines);
  if (expected && digest != expected) {
    char text[96];
    std::snprintf(text, sizeof text, "the dots changed: digest %016llx, expected %016llx", (unsigned long long)digest,
                  (unsigned long long)expected);
    state.SkipWithError(text);
  }
}

// The timed part: `line(y)` for every line of the page an iteration, `planes` planes of pixels a
// line counted; `written` is what the lines write.
template <class Line>
void everyLine(benchmark::State& state, const uint8_t* written, Line line, int planes = 1) {
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y)
      line(y);
    benchmark::DoNotOptimize(written);
  }
  state.SetItemsProcessed(state.iterations() * planes * int64_t(kWidth) * kHeight);
}

// A halftoning context of a print mode, closed when it goes; not ok (the benchmark skipped) when
// it does not initialise.
class Halftoner {
 public:
  Halftoner(benchmark::State& state, uint16_t printMode) : m_settings(settingsFor(printMode)) {
    HT2Open(&m_ctx);
    if (int rc = HT2InitComponent(&m_settings, m_ctx); rc < 0)
      state.SkipWithError(("initialisation failed: " + std::to_string(rc)).c_str());
    else
      m_ok = true;
  }
  ~Halftoner() { HT2Close(m_ctx); }
  bool ok() const { return m_ok; }
  HalftoneContext* ctx() const { return m_ctx; }

 private:
  PrintModeSettings m_settings;
  HalftoneContext* m_ctx = nullptr;
  bool m_ok = false;
};

// One of our single-plane methods, halftoning every line of the page.
void BM_Halftone(benchmark::State& state, int plane, uint64_t expected) {
  const Halftoner h(state, 0);
  if (!h.ok())
    return;
  std::vector<uint8_t> out(kWidth / 8 + 1);
  const Page& pg = page();
  auto line = [&](int y, uint8_t* o) {
    HT2Binary(pg.grey[y % kDistinctLines].data(), o, 128, int16_t(plane), kWidth, 0, 0, 0, 0, 0, uint16_t(y), h.ctx());
  };
  everyLine(state, out.data(), [&](int y) { line(y, out.data()); });
  reportDots(state, out, line, expected);
}
// Each method by its plane, with the digest of its dots.
[[maybe_unused]] const bool kHalftonesRegistered = [] {
  const struct {
    const char* name;
    int plane;
    uint64_t digest;
  } methods[] = {{"Ordered/dither_matrix", 0, 0x0dc401c002726d11u},
                 {"Diffusion/fixed_weight", 1, 0x732adfa1cf5d65b3u},
                 {"Diffusion/fixed_weight_swapping", 2, 0xe806c1d4e3de7288u},
                 {"Diffusion/history_threshold", 3, 0xd4479354d57325c1u},
                 {"Diffusion/table_driven", 4, 0xc6b0f537711375ebu}};
  for (const auto& m : methods)
    benchmark::RegisterBenchmark(m.name, BM_Halftone, m.plane, m.digest)->Unit(benchmark::kMillisecond);
  return true;
}();

// The component pair: both planes of every line, counted as plane pixels like the others.
void BM_HalftoneComponent(benchmark::State& state, uint16_t printMode, uint64_t expected) {
  const Halftoner h(state, printMode);
  if (!h.ok())
    return;
  // Only the pair is halftoned: the other planes get empty spans.
  std::vector<uint8_t> out[8];
  for (auto& o : out)
    o.assign(kWidth / 8 + 1, 0);
  const Page& pg = page();
  auto pair = [&](int y, uint8_t* first, uint8_t* second) {
    const uint8_t* line = pg.grey[y % kDistinctLines].data();
    const uint8_t* srcs[8] = {line, line, line, line, line, line, pg.grey[(y + 7) % kDistinctLines].data(), line};
    uint8_t* outs[8];
    for (int p = 0; p < 8; ++p)
      outs[p] = out[p].data();
    outs[5] = first;
    outs[6] = second;
    int32_t counts[8] = {0, 0, 0, 0, 0, kWidth, kWidth, 0}, starts[8] = {};
    HT2BinaryComponent(srcs, outs, 128, counts, starts, uint32_t(y), h.ctx());
  };
  everyLine(
      state, out[5].data(), [&](int y) { pair(y, out[5].data(), out[6].data()); }, 2);
  // The dots of the first plane of the pair; the digest covers both.
  reportDots(
      state, out[0], [&](int y, uint8_t* o) { pair(y, o, out[6].data()); }, expected, &out[6]);
}
BENCHMARK_CAPTURE(BM_HalftoneComponent, separable, 0, 0x4ac360dada3fb3c3u)
    ->Name("Diffusion/component_pair")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HalftoneComponent, coupled, 2, 0x354b0502dba031deu)
    ->Name("Diffusion/component_pair_coupled")
    ->Unit(benchmark::kMillisecond);

int imageWidth(stp_image_t*) { return kWidth; }
int imageHeight(stp_image_t*) { return kHeight; }

// The reference library's dither of one channel into one bit, with the algorithm by name as its
// printer drivers choose it (from the "DitherAlgorithm" parameter), on 16-bit input.
void referenceDither(benchmark::State& state, const char* algorithm) {
  stp_init();
  stp_vars_t* v = stp_vars_create();
  stp_set_string_parameter(v, "DitherAlgorithm", algorithm);
  stp_image_t image{};
  image.width = imageWidth;
  image.height = imageHeight;
  stp_channel_reset(v);
  stp_channel_add(v, 0, 0, 1.0);
  stp_dither_init(v, &image, kWidth, 600, 600);
  std::vector<unsigned char> out(kWidth / 8 + 16);
  stp_dither_add_channel(v, out.data(), 0, 0);
  double levels[1] = {1.0};
  stp_dither_set_inks_simple(v, 0, 1, levels, 1.0, 1.0);
  std::vector<std::vector<unsigned short>> in;
  for (const auto& g : page().grey) {
    std::vector<unsigned short> w(kWidth);
    for (int x = 0; x < kWidth; ++x)
      w[x] = uint16_t(g[x] * 257);
    in.push_back(std::move(w));
  }
  everyLine(state, out.data(), [&](int y) {
    std::memset(out.data(), 0, out.size());
    stp_dither_internal(v, y, in[y % kDistinctLines].data(), 0, 0, nullptr);
  });
  // The library writes into the buffer it was given; the check copies each line out.
  std::vector<uint8_t> copy(kWidth / 8 + 1);
  reportDots(state, copy, [&](int y, uint8_t* o) {
    std::memset(out.data(), 0, out.size());
    stp_dither_internal(v, y, in[y].data(), 0, 0, nullptr);
    std::memcpy(o, out.data(), kWidth / 8);
  });
  stp_vars_destroy(v);
}

// The library's ordered dither, its fastest modes beside it, and its error diffusion.
[[maybe_unused]] const bool kReferencesRegistered = [] {
  const std::pair<const char*, const char*> algorithms[] = {{"Ordered/library_ordered", "Ordered"},
                                                            {"Ordered/library_fast", "Fast"},
                                                            {"Ordered/library_very_fast", "VeryFast"},
                                                            {"Diffusion/library_floyd", "Floyd"}};
  for (const auto& [name, algorithm] : algorithms)
    benchmark::RegisterBenchmark(name, referenceDither, algorithm)->Unit(benchmark::kMillisecond);
  return true;
}();

// The floor: a plain serpentine Floyd-Steinberg loop with integer weights in sixteenths.
void BM_PlainFloydSteinberg(benchmark::State& state) {
  std::vector<int> cur(kWidth + 2), next(kWidth + 2);
  const Page& pg = page();
  auto line = [&](int y, uint8_t* out) {
    const uint8_t* in = pg.grey[y % kDistinctLines].data();
    std::fill(next.begin(), next.end(), 0);
    std::memset(out, 0, kWidth / 8 + 1);
    bool ltr = (y & 1) == 0;
    for (int i = 0; i < kWidth; ++i) {
      int x = ltr ? i : kWidth - 1 - i, d = ltr ? 1 : -1;
      int v = in[x] * 16 + cur[x + 1];
      int o = v >= 128 * 16 ? 255 : 0;
      if (o)
        out[x >> 3] |= uint8_t(0x80 >> (x & 7));
      int e = (v - o * 16) / 16;
      cur[x + 1 + d] += 7 * e;
      next[x + 1 - d] += 3 * e;
      next[x + 1] += 5 * e;
      next[x + 1 + d] += e;
    }
    std::swap(cur, next);
  };
  std::vector<uint8_t> out(kWidth / 8 + 1);
  for (auto _ : state) {
    std::fill(cur.begin(), cur.end(), 0);
    for (int y = 0; y < kHeight; ++y)
      line(y, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
  std::fill(cur.begin(), cur.end(), 0);
  reportDots(state, out, line, 0x43215088ad78f277u);
}
BENCHMARK(BM_PlainFloydSteinberg)->Name("Diffusion/plain_floyd_steinberg")->Unit(benchmark::kMillisecond);

// The colour benchmarks run on a page (0 gradients, 1 random colours) into four ink planes one
// after the other in one line buffer, or into interleaved C, M, Y, K pixels; both sides read the
// same RGB lines and write the same format.
const std::vector<std::vector<uint8_t>>& colourPage(int which) { return which == 0 ? page().rgb : page().randomRgb; }

ColorConversionContext* colourContext() {
  static ColorConversionContext* ctx = [] {
    PrintModeSettings s = settingsFor(1);
    ColorConversionContext* c = nullptr;
    return PX4Init(&c, &s) >= 0 ? c : nullptr;
  }();
  return ctx;
}

void ourLine(ColorConversionContext* ctx, bool pixels, const uint8_t* rgb, uint8_t* out) {
  if (pixels) {
    PX4BitmapColorConversion(3, 13, rgb, out, kWidth, 0, 0, 0, ctx);
    return;
  }
  ColorLineDescriptor d{3, rgb, {out, out + kWidth, out + 2 * kWidth, out + 3 * kWidth}};
  PX4LineColorConversion(&d, kWidth, 0, 0, 0, ctx);
}

void BM_RgbToCmyk(benchmark::State& state, int pageNumber, bool pixels) {
  ColorConversionContext* ctx = colourContext();
  if (!ctx) {
    state.SkipWithError("colour initialisation failed");
    return;
  }
  std::vector<uint8_t> out(size_t(kWidth) * 4);
  const auto& pg = colourPage(pageNumber);
  everyLine(state, out.data(), [&](int y) { ourLine(ctx, pixels, pg[y % kDistinctLines].data(), out.data()); });
}

// The same conversion as a 17-point device link sampled from our pipeline at the grid points,
// converted by the colour management library with its default flags (its optimisation of 8-bit
// transforms and its cache of the last pixel on). Between the grid points the two differ: ours
// interpolates its grid after the tone tables, the library interpolates the sampled link on a
// grid of its own; the counters give the share of output bytes that differ from ours and the
// largest difference.
void BM_ReferenceDeviceLink(benchmark::State& state, int pageNumber, bool pixels) {
  ColorConversionContext* ctx = colourContext();
  if (!ctx) {
    state.SkipWithError("colour initialisation failed");
    return;
  }
  std::vector<uint8_t> pos = defaultPositions();
  std::vector<cmsUInt16Number> table;
  for (uint8_t r : pos)
    for (uint8_t g : pos)
      for (uint8_t b : pos) {
        // Two pixels so that white is interpolated too rather than taken from the fresh cache.
        uint8_t two[6] = {1, 2, 3, r, g, b}, inks[8];
        PX4BitmapColorConversion(3, 13, two, inks, 2, 0, 0, 0, ctx);
        for (int k = 0; k < 4; ++k)
          table.push_back(cmsUInt16Number(inks[4 + k] * 257));
      }
  cmsContext lc = cmsCreateContext(nullptr, nullptr);
  cmsPipeline* pipe = cmsPipelineAlloc(lc, 3, 4);
  cmsPipelineInsertStage(pipe, cmsAT_BEGIN, cmsStageAllocCLut16bit(lc, 17, 3, 4, table.data()));
  cmsHPROFILE link = cmsCreateProfilePlaceholder(lc);
  cmsSetProfileVersion(link, 4.3);
  cmsSetDeviceClass(link, cmsSigLinkClass);
  cmsSetColorSpace(link, cmsSigRgbData);
  cmsSetPCS(link, cmsSigCmykData);
  cmsWriteTag(link, cmsSigAToB0Tag, pipe);
  cmsHTRANSFORM xf = cmsCreateTransformTHR(lc, link, TYPE_RGB_8, nullptr, pixels ? TYPE_CMYK_8 : TYPE_CMYK_8_PLANAR,
                                           INTENT_PERCEPTUAL, 0);
  if (!xf) {
    state.SkipWithError("device link transform failed");
    return;
  }
  std::vector<uint8_t> out(size_t(kWidth) * 4);
  const auto& pg = colourPage(pageNumber);
  everyLine(state, out.data(), [&](int y) { cmsDoTransform(xf, pg[y % kDistinctLines].data(), out.data(), kWidth); });
  std::vector<uint8_t> ours(out.size());
  int64_t differing = 0;
  int largest = 0;
  for (int y = 0; y < kDistinctLines; ++y) {
    cmsDoTransform(xf, pg[y].data(), out.data(), kWidth);
    ourLine(ctx, pixels, pg[y].data(), ours.data());
    for (size_t i = 0; i < out.size(); ++i) {
      int d = std::abs(int(out[i]) - int(ours[i]));
      differing += d != 0;
      largest = std::max(largest, d);
    }
  }
  state.counters["differing_pct"] = 100.0 * double(differing) / (double(out.size()) * kDistinctLines);
  state.counters["largest_difference"] = largest;
  cmsDeleteTransform(xf);
  cmsCloseProfile(link);
  cmsPipelineFree(pipe);
  cmsDeleteContext(lc);
}

// Registered page by page, ours beside the library in each output format.
[[maybe_unused]] const bool kColourRegistered = [] {
  const char* pages[2] = {"gradient_page", "random_page"};
  const char* formats[2] = {"planes", "pixels"};
  for (int p = 0; p < 2; ++p)
    for (int f = 0; f < 2; ++f) {
      std::string name = std::string("Colour/") + pages[p] + "/" + formats[f];
      benchmark::RegisterBenchmark((name + "/ours_17_point").c_str(), BM_RgbToCmyk, p, f == 1)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((name + "/library_device_link").c_str(), BM_ReferenceDeviceLink, p, f == 1)
          ->Unit(benchmark::kMillisecond);
    }
  return true;
}();

SVBENCH_COMPARE("Ordered/dither_matrix", "Ordered/library_ordered");
SVBENCH_COMPARE("Ordered/dither_matrix", "Ordered/library_fast");
SVBENCH_COMPARE("Ordered/dither_matrix", "Ordered/library_very_fast");
SVBENCH_COMPARE("Diffusion/fixed_weight", "Diffusion/plain_floyd_steinberg");
SVBENCH_COMPARE("Diffusion/fixed_weight_swapping", "Diffusion/plain_floyd_steinberg");
SVBENCH_COMPARE("Diffusion/history_threshold", "Diffusion/plain_floyd_steinberg");
SVBENCH_COMPARE("Diffusion/table_driven", "Diffusion/plain_floyd_steinberg");
SVBENCH_COMPARE("Diffusion/component_pair", "Diffusion/plain_floyd_steinberg");
SVBENCH_COMPARE("Diffusion/component_pair_coupled", "Diffusion/plain_floyd_steinberg");
SVBENCH_COMPARE("Diffusion/plain_floyd_steinberg", "Diffusion/library_floyd");
SVBENCH_COMPARE("Colour/gradient_page/planes/ours_17_point", "Colour/gradient_page/planes/library_device_link");
SVBENCH_COMPARE("Colour/gradient_page/pixels/ours_17_point", "Colour/gradient_page/pixels/library_device_link");
SVBENCH_COMPARE("Colour/random_page/planes/ours_17_point", "Colour/random_page/planes/library_device_link");
SVBENCH_COMPARE("Colour/random_page/pixels/ours_17_point", "Colour/random_page/pixels/library_device_link");

}  // namespace
