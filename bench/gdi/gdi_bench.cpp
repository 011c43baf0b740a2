// The drawing layer's cost beside cairo drawing the same directly, in the same run:
//  - an A4 page at 200 dpi (1654 x 2339) filled with one colour and then covered by a blit of
//    another page of the same size, at 32 bits (cairo: RGB24 surfaces, a rectangle fill and a
//    paint with the source operator) and at 1 bit (cairo: A1 surfaces, a slow path of cairo's);
//    beside them pixman, the rasteriser under cairo, filling and compositing with the source
//    operator directly (x8r8g8b8 and a1 images), and the floor: a memset of the target and a
//    memcpy of the page's bytes;
//  - 1,000 lines of 64 characters in a 28-pixel Liberation Sans (10 points at 200 dpi) on such a
//    page, without anti-aliasing (cairo: the toy font API with the same face and size, as its
//    users set it up). The layer puts each character at a whole pixel with rounded advances,
//    cairo at unrounded ones, so the two pages differ by a pixel here and there.
// The pages and the texts are made before the timed part.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pixman.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plat/gdi.h"
#include "svbench.h"
#include "svtest/machine.h"

namespace {

using namespace plat::gdi;

constexpr int32_t kWidth = 1654, kHeight = 2339;  // A4 at 200 dpi
constexpr int kLines = 1000, kLineHeight = 30, kLinesPerPage = kHeight / kLineHeight;

svtest::TemporaryMachine& machine() {
  static svtest::TemporaryMachine m("gdibench");
  return m;
}

std::vector<std::string> lines() {
  std::vector<std::string> out;
  for (int i = 0; i < kLines; ++i) {
    char text[80];
    std::snprintf(text, sizeof text, "Line %04d: The quick brown fox jumps over the lazy dog 0123456789", i);
    out.emplace_back(text);
  }
  return out;
}

Bitmap page(uint32_t bits) {
  Bitmap b = std::move(Bitmap::create(kWidth, kHeight, bits)).value();
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x)
      b.setValue(x, y, ((x / 16 + y / 16) & 1) ? (bits == 1 ? 1u : 0x336699u) : 0u);
  return b;
}

void BM_FillAndBlit_Gdi(benchmark::State& state) {
  const uint32_t bits = static_cast<uint32_t>(state.range(0));
  Bitmap source = page(bits);
  Bitmap target = std::move(Bitmap::create(kWidth, kHeight, bits)).value();
  auto src = Dc::onBitmap(source);
  auto dst = Dc::onBitmap(target);
  for (auto _ : state) {
    dst->fillRect({0, 0, kWidth, kHeight}, {bs::kSolid, 0xFFFFFF, 0});
    dst->bitBlt(0, 0, kWidth, kHeight, src.get(), 0, 0, rop::kSrcCopy);
    benchmark::DoNotOptimize(target.row(kHeight - 1)[0]);
  }
  if (std::memcmp(target.pixels().data(), source.pixels().data(), source.pixels().size()) != 0)
    state.SkipWithError("the blit did not copy the page");
}

void BM_FillAndBlit_Cairo(benchmark::State& state) {
  const cairo_format_t format = state.range(0) == 1 ? CAIRO_FORMAT_A1 : CAIRO_FORMAT_RGB24;
  cairo_surface_t* source = cairo_image_surface_create(format, kWidth, kHeight);
  cairo_surface_t* target = cairo_image_surface_create(format, kWidth, kHeight);
  {
    cairo_t* cr = cairo_create(source);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    for (int32_t y = 0; y < kHeight; y += 16)
      for (int32_t x = (y / 16 & 1) * 16; x < kWidth; x += 32)
        cairo_rectangle(cr, x, y, 16, 16);
    cairo_set_source_rgb(cr, 0.2, 0.4, 0.6);
    cairo_fill(cr);
    cairo_destroy(cr);
  }
  cairo_t* cr = cairo_create(target);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  for (auto _ : state) {
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, 0, 0, kWidth, kHeight);
    cairo_fill(cr);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_paint(cr);
    cairo_surface_flush(target);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(target)[0]);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(target);
  cairo_surface_destroy(source);
}

void BM_FillAndBlit_Pixman(benchmark::State& state) {
  const pixman_format_code_t format = state.range(0) == 1 ? PIXMAN_a1 : PIXMAN_x8r8g8b8;
  pixman_image_t* source = pixman_image_create_bits(format, kWidth, kHeight, nullptr, 0);
  pixman_image_t* target = pixman_image_create_bits(format, kWidth, kHeight, nullptr, 0);
  const size_t bytes = size_t(pixman_image_get_stride(source)) * kHeight;
  std::memset(pixman_image_get_data(source), 0x5A, bytes);
  const pixman_color_t white{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  const pixman_rectangle16_t whole{0, 0, uint16_t(kWidth), uint16_t(kHeight)};
  for (auto _ : state) {
    pixman_image_fill_rectangles(PIXMAN_OP_SRC, target, &white, 1, &whole);
    pixman_image_composite32(PIXMAN_OP_SRC, source, nullptr, target, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    benchmark::DoNotOptimize(pixman_image_get_data(target)[0]);
  }
  // The words wholly inside the page's width (an a1 row's last word has bits past it, which
  // neither side draws).
  const size_t stride = size_t(pixman_image_get_stride(source)),
               compared = size_t(kWidth) * PIXMAN_FORMAT_BPP(format) / 32 * 4;
  for (int32_t y = 0; y < kHeight; ++y)
    if (std::memcmp(reinterpret_cast<uint8_t*>(pixman_image_get_data(target)) + y * stride,
                    reinterpret_cast<uint8_t*>(pixman_image_get_data(source)) + y * stride, compared) != 0) {
      state.SkipWithError("the composite did not copy the page");
      break;
    }
  pixman_image_unref(target);
  pixman_image_unref(source);
}

// The floor: the target's bytes set, then the page's bytes copied over them.
void BM_FillAndBlit_Floor(benchmark::State& state) {
  const size_t stride = state.range(0) == 1 ? (kWidth + 31) / 32 * 4 : size_t(kWidth) * 4;
  std::vector<uint8_t> source(stride * kHeight, 0x5A), target(stride * kHeight);
  for (auto _ : state) {
    std::memset(target.data(), 0xFF, target.size());
    benchmark::ClobberMemory();
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
}

void BM_TextLines_Gdi(benchmark::State& state) {
  machine();
  const std::vector<std::string> text = lines();
  Bitmap target = std::move(Bitmap::create(kWidth, kHeight, 32)).value();
  auto dc = Dc::onBitmap(target);
  LogFont font;
  font.height = -28;
  std::strcpy(font.faceName, "Liberation Sans");
  dc->selectFont(font);
  dc->setBkMode(kTransparent);
  dc->textOut(0, 0, "warm");  // the font is found and opened once, outside the timing
  for (auto _ : state) {
    target.fill(0xFFFFFF);
    for (int i = 0; i < kLines; ++i)
      dc->textOut(20, (i % kLinesPerPage) * kLineHeight, text[size_t(i)]);
    benchmark::DoNotOptimize(target.row(0)[0]);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_TextLines_Cairo(benchmark::State& state) {
  const std::vector<std::string> text = lines();
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_t* cr = cairo_create(target);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, options);
  cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 28);
  cairo_font_extents_t extents;
  cairo_font_extents(cr, &extents);
  cairo_move_to(cr, 0, 30);
  cairo_show_text(cr, "warm");
  for (auto _ : state) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (int i = 0; i < kLines; ++i) {
      cairo_move_to(cr, 20, (i % kLinesPerPage) * kLineHeight + extents.ascent);
      cairo_show_text(cr, text[size_t(i)].c_str());
    }
    cairo_surface_flush(target);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(target)[0]);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
  cairo_font_options_destroy(options);
  cairo_destroy(cr);
  cairo_surface_destroy(target);
}

}  // namespace

BENCHMARK(BM_FillAndBlit_Gdi)->Arg(32)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillAndBlit_Cairo)->Arg(32)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillAndBlit_Pixman)->Arg(32)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillAndBlit_Floor)->Arg(32)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextLines_Gdi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextLines_Cairo)->Unit(benchmark::kMillisecond);

SVBENCH_COMPARE("BM_FillAndBlit_Gdi", "BM_FillAndBlit_Cairo");
SVBENCH_COMPARE("BM_FillAndBlit_Gdi", "BM_FillAndBlit_Pixman");
SVBENCH_COMPARE("BM_FillAndBlit_Gdi", "BM_FillAndBlit_Floor");
SVBENCH_COMPARE("BM_TextLines_Gdi", "BM_TextLines_Cairo");
