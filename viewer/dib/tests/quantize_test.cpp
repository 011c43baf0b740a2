#include <gtest/gtest.h>

#include <plat/bytes.h>

#include <random>
#include <set>

#include "random_pictures.h"
#include "viewer/quantize.h"

namespace {

using namespace viewer;

TEST(ColorCube, LevelCountsFollowTheColoursAsked) {
  struct {
    int colours;
    int blue, green, red, total;
  } cases[] = {{256, 6, 7, 6, 252}, {240, 5, 8, 6, 240}, {16, 2, 3, 2, 12}, {8, 2, 2, 2, 8}, {7, 0, 0, 0, 0}};
  for (const auto& c : cases) {
    ColorCubeQuantizer q;
    q.Init(c.colours, 0, 4, 24);
    EXPECT_EQ(q.colourCount(), c.total) << c.colours;
    EXPECT_EQ(q.levels(0), c.blue);
    EXPECT_EQ(q.levels(1), c.green);
    EXPECT_EQ(q.levels(2), c.red);
  }
  ColorCubeQuantizer none;
  EXPECT_FALSE(none.Init(7, 1, 4, 24));  // nothing to dither between
}

// The cube's colour of a mapped index.
RgbQuad colourOf(const ColorCubeQuantizer& q, uint8_t index) {
  RgbQuad pal[256];
  q.GetPalette(pal);
  return pal[index];
}

TEST(ColorCube, ModeZeroAndOrderedDitherUseTheColourIndex) {
  ColorCubeQuantizer q;
  ASSERT_TRUE(q.Init(256, 0, 2, 24));
  const uint8_t row[6] = {255, 255, 255, 230, 0, 0};
  uint8_t out[2];
  q.MapRow(row, out, 0);
  EXPECT_EQ(colourOf(q, out[0]), (RgbQuad{255, 255, 255, 0}));
  EXPECT_EQ(colourOf(q, out[1]).blue, 204);  // 230 lies in level 4 of 6
  // At a cell whose blue matrix holds 0 the offset is 16575 / 650 = 25: 230 moves to level 5.
  ColorCubeQuantizer o;
  ASSERT_TRUE(o.Init(256, 1, 8, 24));
  uint8_t line[24] = {};
  for (int x = 0; x < 8; ++x)
    line[3 * x] = 230;
  uint8_t dithered[8];
  o.MapRow(line, dithered, 0);
  EXPECT_EQ(colourOf(o, dithered[0]).blue, 255);
  EXPECT_EQ(colourOf(o, dithered[3]).blue, 204);  // matrix value 40
}

TEST(ColorCube, FiveBitOrderedDitherBumpsBlackOnlyWhereTheMatrixIsZero) {
  ColorCubeQuantizer q;
  ASSERT_TRUE(q.Init(65536, 3, 8, 24));
  uint8_t white[24], black[24] = {};
  std::fill(std::begin(white), std::end(white), 255);
  std::vector<std::pair<int, uint16_t>> bumped;
  for (int y = 0; y < 8; ++y) {
    uint8_t out[16];
    q.MapRow(white, out, y);
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(plat::loadLe16(out + 2 * x), 32767);
    q.MapRow(black, out, y);
    for (int x = 0; x < 8; ++x)
      if (uint16_t v = plat::loadLe16(out + 2 * x))
        bumped.push_back({y * 8 + x, v});
  }
  // Red takes matrix 0, green 1, blue 2, each at cell row (y + 1) mod 8.
  EXPECT_EQ(bumped, (std::vector<std::pair<int, uint16_t>>{{2 * 8 + 0, 1 << 5}, {6 * 8 + 6, 1}, {7 * 8 + 0, 1 << 10}}));
}

TEST(ColorCube, ErrorDiffusionKeepsTheMeanOfAFlatGrey) {
  ColorCubeQuantizer q;
  ASSERT_TRUE(q.Init(8, 2, 64, 24));
  std::vector<uint8_t> row(64 * 3, 100), out(64);
  int64_t sum = 0;
  for (int y = 0; y < 64; ++y) {
    q.MapRow(row.data(), out.data(), y);
    for (uint8_t i : out)
      sum += colourOf(q, i).green;
  }
  EXPECT_NEAR(double(sum) / (64 * 64), 100.0, 2.0);
}

TEST(MedianCut, FlatPictureGivesItsCellCentre) {
  MedianCutQuantizer q;
  ASSERT_TRUE(q.Init(236, true, 16));
  std::vector<uint8_t> white(16 * 3, 255), out(16, 9);
  for (int y = 0; y < 4; ++y)
    q.Prescan(white.data());
  q.FinishPass1();
  RgbQuad pal[256];
  ASSERT_EQ(q.GetPalette(pal), 1);
  EXPECT_EQ(pal[0], (RgbQuad{252, 254, 252, 0}));
  q.MapRow(white.data(), out.data(), 16);
  q.MapRow(white.data(), out.data(), 16);
  EXPECT_EQ(out, std::vector<uint8_t>(16, 0));
}

TEST(MedianCut, FewDistinctColoursEachGetABoxOfTheirOwn) {
  const uint8_t colours[4][3] = {{10, 200, 30}, {250, 20, 120}, {90, 90, 250}, {0, 0, 0}};
  std::vector<uint8_t> row(32 * 3);
  for (int x = 0; x < 32; ++x)
    std::copy(colours[x % 4], colours[x % 4] + 3, &row[3 * size_t(x)]);
  MedianCutQuantizer q;
  ASSERT_TRUE(q.Init(16, false, 32));
  q.Prescan(row.data());
  q.FinishPass1();
  RgbQuad pal[256];
  ASSERT_EQ(q.GetPalette(pal), 4);
  std::vector<uint8_t> out(32);
  q.MapRow(row.data(), out.data(), 32);
  for (int x = 0; x < 32; ++x) {
    const RgbQuad c = pal[out[size_t(x)]];
    EXPECT_NEAR(c.blue, colours[x % 4][0], 4) << x;
    EXPECT_NEAR(c.green, colours[x % 4][1], 2) << x;
    EXPECT_NEAR(c.red, colours[x % 4][2], 4) << x;
  }
}

TEST(Convert, GreyLevelsAndPaletteCopies) {
  auto d = Dib::Create(3, 1, 24, 0);
  const uint8_t rgb[9] = {0, 0, 255, 0, 255, 0, 255, 0, 0};
  std::copy(rgb, rgb + 9, d->bits());
  ConvertedPicture out;
  ASSERT_EQ(ConvertToPixelFormat(40, *d->header(), d->bitsSpan(), 72, out), 1);
  ASSERT_FALSE(out.same());
  EXPECT_EQ(out.header->info.biClrUsed, 256u);
  EXPECT_EQ(std::vector<uint8_t>(out.bits, out.bits + 3), (std::vector<uint8_t>{76, 149, 29}));

  const RgbQuad bw[2] = {{0, 0, 0, 0}, {200, 200, 200, 0}};
  auto one = Dib::Create(8, 1, 1, 2, bw);
  one->bits()[0] = 0b10100000;
  ASSERT_EQ(ConvertToPixelFormat(65, *one->header(), one->bitsSpan(), 68, out), 1);
  EXPECT_EQ(out.header->info.biBitCount, 4);
  EXPECT_EQ(out.header->colour(1), bw[1]);
  EXPECT_EQ(out.bits[0], 0x10);
  EXPECT_EQ(out.bits[1], 0x10);
  EXPECT_EQ(out.bits[2], 0x00);

  // The same code hands back the inputs themselves.
  ASSERT_EQ(ConvertToPixelFormat(40, *d->header(), d->bitsSpan(), 40, out), 1);
  EXPECT_TRUE(out.same());
  EXPECT_EQ(out.bits, d->bits());
  // Refused: a target outside the eight, bits shorter than the header says.
  EXPECT_EQ(ConvertToPixelFormat(40, *d->header(), d->bitsSpan(), 41, out), 0);
  EXPECT_EQ(ConvertToPixelFormat(40, *d->header(), d->bitsSpan().first(4), 72, out), 0);
}

TEST(Convert, EveryTargetFromEverySourceGivesItsDepthAndCode) {
  auto src24 = viewer_test::randomPicture24(13, 5, 1);
  const int codes[] = {37, 40, 65, 68, 72, 129, 132, 136};
  // A source of every code, made from the same picture.
  std::vector<std::unique_ptr<Dib>> sources;
  for (int code : codes) {
    ConvertedPicture c;
    ASSERT_EQ(ConvertToPixelFormat(40, *src24->header(), src24->bitsSpan(), code, c), 1) << code;
    sources.push_back(c.same() ? Dib::Create(13, 5, 24, 0, nullptr, src24->bits()) : std::move(c.owned));
  }
  const std::set<int> greyFree = {129, 132, 136};
  for (size_t s = 0; s < sources.size(); ++s)
    for (int target : codes) {
      const Dib& src = *sources[s];
      ConvertedPicture out;
      int calls = 0;
      auto count = [](void* c, int32_t, int32_t) { return ++*static_cast<int*>(c), 1; };
      ASSERT_EQ(ConvertToPixelFormat(GetDibPixelFormat(src.header()), *src.header(), src.bitsSpan(), target, out, count,
                                     &calls),
                1)
          << codes[s] << " -> " << target;
      const int bits = target == 37 ? 16 : target == 40 ? 24 : target & 15 ? target & 15 : 8;
      EXPECT_EQ(out.header->info.biBitCount, bits == 0 ? 8 : bits) << codes[s] << " -> " << target;
      const int got = GetDibPixelFormat(out.header);
      if (!greyFree.count(target)) {
        EXPECT_EQ(got, target) << codes[s] << " -> " << target;
      }
    }
}

TEST(ReduceColors, RefusalsAndResults) {
  auto d = viewer_test::randomPicture24(20, 6, 2);
  const RgbQuad fixed[236] = {};
  EXPECT_FALSE(ReduceColors(*d, 2, 16, 0));
  EXPECT_FALSE(ReduceColors(*d, 1, 8, 1));
  EXPECT_FALSE(ReduceColors(*d, 1, 8, 257));
  EXPECT_FALSE(ReduceColors(*d, 0, 16, 5));
  EXPECT_FALSE(ReduceColors(*d, 1, 8, 240, fixed));
  EXPECT_FALSE(ReduceColors(*d, 0, 12, 240));
  for (int type = 0; type < 4; ++type) {
    auto r = ReduceColors(*d, type, 8, 240);
    ASSERT_TRUE(r) << type;
    EXPECT_EQ(r->bitCount(), 8);
    EXPECT_EQ(r->header()->info.biClrUsed, 240u);
    EXPECT_EQ(r->header()->info.biClrImportant, 240u);
  }
  auto r16 = ReduceColors(*d, 1, 16, 0);
  ASSERT_TRUE(r16);
  EXPECT_EQ(r16->bitCount(), 16);
  // Two-pass reduction asked for fewer colours than it would pick writes no entry past the
  // result's table.
  auto few = ReduceColors(*d, 3, 8, 8);
  ASSERT_TRUE(few);
  EXPECT_EQ(few->header()->colours.size(), 8u);
  for (int32_t y = 0; y < few->height(); ++y)
    for (int32_t x = 0; x < few->width(); ++x)
      EXPECT_LT(few->row(y)[x], 8);
}

TEST(ReduceColors, TooFewColoursForACubeStillGiveOneByteAPixel) {
  // From 2 to 7 colours the cube is empty: every pixel maps to index 0 of an 8-bit result.
  auto d = viewer_test::randomPicture24(20, 6, 2);
  for (int colours = 2; colours <= 7; ++colours) {
    auto r = ReduceColors(*d, 0, 8, colours);
    ASSERT_TRUE(r) << colours;
    EXPECT_EQ(r->bitCount(), 8);
    for (int32_t y = 0; y < r->height(); ++y)
      for (int32_t x = 0; x < r->width(); ++x)
        ASSERT_EQ(r->row(y)[x], 0) << colours << " at " << x << "," << y;
  }
}

TEST(HalftonePalette, TwoHundredFortyCubeEntries) {
  LogicalPalette p = CreateHalftonePalette(1.0);
  ASSERT_EQ(p.entries.size(), 240u);
  EXPECT_EQ(p.palVersion, 0x300);
  EXPECT_EQ(p.entries[0], (PaletteEntry{0, 0, 0, 0}));
  EXPECT_EQ(p.entries[48 * 1 + 6 * 1 + 1], (PaletteEntry{51, 36, 64, 0}));
  EXPECT_EQ(p.entries[239], (PaletteEntry{255, 255, 255, 0}));
  EXPECT_EQ(CreateHalftonePalette(2.0).entries[48 * 2], (PaletteEntry{0, 0, 180, 0}));
}

}  // namespace
