// The colour library's exports on small grids whose answers are worked by hand.
#include "cx_fixture.h"
#include "plat/bytes.h"

namespace cxtest {
namespace {

class ColourInit : public ColourFixture {};

TEST_F(ColourInit, MethodAndAdjustmentResult) {
  EXPECT_EQ(init(), 0);
  EXPECT_EQ(PX4InitColorConversion(ctx, 0, nullptr), 4);
  EXPECT_EQ(PX4InitColorConversion(ctx, 4, nullptr), 4);
  EXPECT_EQ(PX4InitColorConversion(ctx, 5, nullptr), -128);
  settings.colorAdjust = 1;
  EXPECT_EQ(init(), 1);
  settings.rgbOutput = 1;
  EXPECT_EQ(init(), 1);
  EXPECT_EQ(PX4InitColorConversion(ctx, 2, nullptr), 3) << "RGB output whatever the plane count";
  settings.rgbOutput = 0;
  items.push_back({200, colourItem(0, {}, constantInk(7))});
  items.erase(items.begin() + 1);
  setPlanes(7);
  EXPECT_EQ(init(), 1);
  EXPECT_EQ(PX4InitColorConversion(ctx, 1, nullptr), 7);
  setPlanes(1);
  EXPECT_EQ(init(), 1);
  EXPECT_EQ(PX4InitColorConversion(ctx, 1, nullptr), 1) << "black only needs no ink grid";
}

TEST_F(ColourInit, FailuresAndTheSlot) {
  write();
  EXPECT_EQ(PX4Init(nullptr, &settings), -128);
  std::strcpy(settings.tableFileName, "none.db");
  ctx = reinterpret_cast<ColorConversionContext*>(&settings);  // must stay untouched
  EXPECT_EQ(PX4Init(&ctx, &settings), -138);
  EXPECT_EQ(ctx, reinterpret_cast<ColorConversionContext*>(&settings));
  ctx = nullptr;
  std::strcpy(settings.tableFileName, "cx.db");
  struct Case {
    const char* what;
    uint16_t number;
    Bytes item;
    int32_t result;
  } cases[] = {
      {"positions not rising", 100, colourItem(1, {0, 128, 128, 255}, Bytes(4 * 4 * 4 * 3, 0)), -128},
      {"positions not ending at 255", 100, colourItem(1, {0, 254}, tetraGrid()), -128},
      {"unknown item format", 100, colourItem(7, {}, tetraGrid()), -138},
      {"grid data cut short", 100, colourItem(1, {0, 255}, Bytes(10, 0)), -138},
      {"ink table in format 2", 200, colourItem(2, {}, constantInk(4), {defaultPositions()}), -138},
      {"more than 32 positions", 100, colourItem(1, std::vector<uint8_t>(33, 0), Bytes()), -128},
  };
  for (auto& c : cases) {
    auto saved = items;
    for (auto& [n, b] : items)
      if (n == c.number)
        b = c.item;
    EXPECT_EQ(init(), c.result) << c.what;
    EXPECT_EQ(ctx, nullptr) << c.what;
    items = saved;
  }
  items.pop_back();
  EXPECT_EQ(init(), -138) << "no ink table";
  EXPECT_EQ(ctx, nullptr);
}

TEST_F(ColourInit, ResetKeepsOrRebuilds) {
  ASSERT_EQ(init(), 0);
  ColorConversionContext* first = ctx;
  struct Case {
    const char* what;
    std::function<void(PrintModeSettings&)> change;
    int32_t result;
    bool kept;
  } cases[] = {
      {"same settings", [](PrintModeSettings&) {}, 2, true},
      {"word at 54", [](PrintModeSettings& s) { s.reserved54 = 9; }, 2, true},
      {"table file name", [](PrintModeSettings& s) { s.tableFileName[0] = 'C'; }, 2, true},
      {"matching mode without adjustment", [](PrintModeSettings& s) { s.matchingMode = 2; }, 2, true},
      {"brightness", [](PrintModeSettings& s) { s.brightness = 5; }, 0, false},
      {"reset key", [](PrintModeSettings& s) { s.resetKey = 1; }, 0, false},
      {"a resolution word", [](PrintModeSettings& s) { s.outputResolutionY = 300; }, 0, false},
  };
  for (auto& c : cases) {
    PrintModeSettings s = settings;
    c.change(s);
    EXPECT_EQ(PX4Reset(&ctx, &s), c.result) << c.what;
    if (c.kept)
      EXPECT_EQ(ctx, first) << c.what;
    else  // built for the new settings (its memory may be the old context's)
      EXPECT_EQ(PX4Reset(&ctx, &s), 2) << c.what;
    PX4Close(ctx);
    ctx = nullptr;
    ASSERT_EQ(PX4Init(&ctx, &settings), 0);
    first = ctx;
  }
  settings.colorAdjust = 1;
  ASSERT_EQ(init(), 1);
  first = ctx;
  EXPECT_EQ(PX4Reset(&ctx, &settings), 3);
  EXPECT_EQ(ctx, first);
  PrintModeSettings s = settings;
  s.matchingMode = 2;
  items.push_back({102, items[0].second});
  write();
  EXPECT_EQ(PX4Reset(&ctx, &s), 1) << "matching mode under adjustment rebuilds";
}

class ColourKernels : public ColourFixture {};

TEST_F(ColourKernels, TetrahedraAndTieRules) {
  ASSERT_EQ(init(), 0);
  // Fractions on positions {0, 255}: 64 -> 16448, 128 -> 32896.
  struct Case {
    uint8_t r, g, b, expected;
    const char* tetrahedron;
  } cases[] = {
      {128, 128, 128, 0, "all equal: T0"},    {64, 64, 128, 25, "T0"},
      {128, 128, 64, 23, "fx = fy > fz: T4"}, {128, 64, 64, 3, "fx > fy = fz: T2"},
      {64, 128, 64, 18, "fy > fx = fz: T3"},
  };
  for (const auto& c : cases) {
    uint32_t out = 0;
    EXPECT_EQ(PX4PixelColorCorrection(2, c.r | (c.g << 8) | (c.b << 16), &out, ctx), 0);
    EXPECT_EQ(out, uint32_t(c.expected) * 0x010101u) << c.tetrahedron;
  }
  uint32_t out = 7;
  EXPECT_EQ(PX4PixelColorCorrection(5, 64 | (64 << 8) | (128 << 16), &out, ctx), 0);
  EXPECT_EQ(out, 3u * 0x010101u) << "type 5 reads R from bits 16-23 (fx > fy = fz)";
  EXPECT_EQ(PX4PixelColorCorrection(3, 0, &out, ctx), -128);
  EXPECT_EQ(out, 0u);
}

TEST_F(ColourKernels, AxisFractionsOnThreePositions) {
  std::vector<uint8_t> pos = {0, 128, 255};
  items[0].second = colourItem(1, pos, planarGrid(3, pos, [](int, int x, int, int) {
                                 return x == 0 ? 0 : x == 128 ? 100 : 200;
                               }));
  ASSERT_EQ(init(), 0);
  struct Case {
    uint8_t r, expected;
  } cases[] = {{64, 50}, {255, 200}, {192, 150}, {128, 100}, {0, 0}};
  for (const auto& c : cases) {
    uint8_t px[3] = {c.r, 0, 0};
    EXPECT_EQ(PX4BitmapColorCorrection(3, px, px, 1, 0, 0, ctx), 0);
    EXPECT_EQ(px[0], c.expected) << int(c.r);
  }
}

TEST_F(ColourKernels, WhiteComesFromTheCacheUntilReplaced) {
  ASSERT_EQ(init(), 0);
  // A white first pixel reuses the call's starting result; a white second pixel probes.
  uint8_t line[6] = {1, 2, 3, 255, 255, 255}, other[3] = {15, 255, 15}, out[8];
  EXPECT_EQ(PX4BitmapColorConversion(3, 13, line, out, 2, 0, 0, 0, ctx), 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), std::vector<uint8_t>({10, 20, 30, 40, 0, 0, 0, 0}))
      << "fresh cache: white has no ink";
  EXPECT_EQ(PX4BitmapColorConversion(3, 13, other, out, 1, 0, 0, 0, ctx), 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>({10, 20, 30, 40}));
  EXPECT_EQ(PX4BitmapColorConversion(3, 13, line, out, 2, 0, 0, 0, ctx), 0);
  EXPECT_EQ(std::vector<uint8_t>(out + 4, out + 8), std::vector<uint8_t>({10, 20, 30, 40}))
      << "same index, replaced: white is interpolated now";
  EXPECT_EQ(PX4BitmapColorConversion(3, 13, line + 3, out, 1, 0, 0, 0, ctx), 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>({0, 0, 0, 0})) << "white first: no probe";
}

TEST_F(ColourKernels, PixelConversionByteOrders) {
  ASSERT_EQ(init(), 0);
  uint32_t out = 0;
  EXPECT_EQ(PX4PixelColorConversion(0, 13, 0x00102030, &out, ctx), 0);
  EXPECT_EQ(out, 0x0A141E28u);
  EXPECT_EQ(PX4PixelColorConversion(0, 15, 0x00102030, &out, ctx), 0);
  EXPECT_EQ(out, 0x281E140Au);
  EXPECT_EQ(PX4PixelColorConversion(0, 13, 0x00FFFFFF, &out, ctx), 0);
  EXPECT_EQ(out, 0u) << "white from the fresh cache";
  EXPECT_EQ(PX4PixelColorConversion(0, 22, 0, &out, ctx), -128) << "grey pixels belong to method 1";
  EXPECT_EQ(PX4PixelColorConversion(0, 5, 0, &out, ctx), -128);
}

TEST_F(ColourKernels, LinesPlanesAndLayouts) {
  ASSERT_EQ(init(), 0);
  std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6, 7, 8, 9}, p[7];
  for (auto& v : p)
    v.assign(3, 0xEE);
  ColorLineDescriptor d{
      0, src.data(), {p[0].data(), p[1].data(), p[2].data(), p[3].data(), p[4].data(), p[5].data(), p[6].data()}};
  EXPECT_EQ(PX4LineColorConversion(&d, 3, 1, 1, 0, ctx), 0);
  EXPECT_EQ(p[0], std::vector<uint8_t>({0xEE, 10, 0xEE})) << "only pixel 1 of the range";
  EXPECT_EQ(p[3][1], 40);
  EXPECT_EQ(p[4][1], 0xEE);
  EXPECT_EQ(PX4LineColorConversion(&d, 3, 2, 2, 0, ctx), -128) << "start + endSkip beyond the width";
  d.layout = 7;
  EXPECT_EQ(PX4LineColorConversion(&d, 3, 0, 0, 0, ctx), 0);
  EXPECT_EQ(p[0][0], 0xEE) << "palette source: nothing written";

  uint8_t grey[2] = {0, 200}, o[8];
  std::memset(o, 0xEE, sizeof o);
  EXPECT_EQ(PX4BitmapColorConversion(9, 12, grey, o, 2, 0, 0, 0, ctx), 0);
  EXPECT_EQ(o[0], 0xEE);
  EXPECT_EQ(PX4BitmapColorConversion(9, 2, grey, o, 2, 0, 0, 0, ctx), -128);
  EXPECT_EQ(PX4BitmapColorConversion(9, 11, grey, o, 2, 0, 0, 0, ctx), 0);
  EXPECT_EQ(o[0], 255) << "black of grey 0 through the default complement";
  EXPECT_EQ(o[1], 19);
  EXPECT_EQ(PX4BitmapColorConversion(9, 9, grey, o, 2, 0, 0, 0, ctx), 0);
  EXPECT_EQ(o[1], 255 - 19);
  uint8_t rgb[3] = {9, 9, 9};
  EXPECT_EQ(PX4BitmapColorConversion(3, 15, rgb, o, 1, 0, 0, 0, ctx), 0);
  EXPECT_EQ(std::vector<uint8_t>(o, o + 4), std::vector<uint8_t>({40, 30, 20, 10}));
  EXPECT_EQ(PX4BitmapColorConversion(3, 16, rgb, o, 1, 0, 0, 0, ctx), -128) << "a four-channel grid has no six inks";
}

TEST_F(ColourKernels, SevenInksThroughTheWideCache) {
  items[1].second = colourItem(0, {}, constantInk(7));
  setPlanes(7);
  ASSERT_EQ(init(), 0);
  std::vector<uint8_t> grey = {0, 0, 0, 9, 0, 0, 0, 9}, p[7];
  for (auto& v : p)
    v.assign(2, 0xEE);
  ColorLineDescriptor d{
      22, grey.data(), {p[0].data(), p[1].data(), p[2].data(), p[3].data(), p[4].data(), p[5].data(), p[6].data()}};
  EXPECT_EQ(PX4LineColorConversion(&d, 2, 0, 0, 0, ctx), 0);
  for (int k = 0; k < 7; ++k)
    EXPECT_EQ(p[k][1], 10 * (k + 1)) << "channel " << k;
  uint8_t rgb[3] = {5, 6, 7}, o[7];
  EXPECT_EQ(PX4BitmapColorConversion(3, 21, rgb, o, 1, 0, 0, 0, ctx), 0);
  EXPECT_EQ(std::vector<uint8_t>(o, o + 7), std::vector<uint8_t>({40, 30, 20, 10, 70, 60, 50}));
}

TEST_F(ColourKernels, BlackOnlyAndToneOnlyPaths) {
  setPlanes(1);
  ASSERT_EQ(init(), 0);
  std::vector<uint8_t> grey = {0, 255, 128}, p3(3, 0xEE);
  ColorLineDescriptor d{9, grey.data(), {nullptr, nullptr, nullptr, p3.data()}};
  EXPECT_EQ(PX4LineColorConversion(&d, 3, 0, 0, 0, ctx), 0);
  EXPECT_EQ(p3, std::vector<uint8_t>({255, 0, 54}));
  d.layout = 3;
  p3.assign(3, 0xEE);
  EXPECT_EQ(PX4LineColorConversion(&d, 1, 0, 0, 0, ctx), 0);
  EXPECT_EQ(p3[0], 0xEE);
  uint32_t out;
  EXPECT_EQ(PX4PixelColorConversion(0, 22, 0x80000000u, &out, ctx), 0);
  EXPECT_EQ(out, uint32_t(255 - 54) << 24);

  setPlanes(4);
  settings.rgbOutput = 1;
  ASSERT_EQ(init(), 0);
  uint8_t rgb[6] = {255, 255, 255, 0, 128, 255}, o[6];
  EXPECT_EQ(PX4BitmapColorConversion(3, 3, rgb, o, 2, 0, 0, 0, ctx), 0);
  // Complements: 0, 54 and 255; K = 0, so C' = 255, M' = 54, Y' = 0.
  EXPECT_EQ(std::vector<uint8_t>(o, o + 6), std::vector<uint8_t>({255, 255, 255, 0, 201, 255}));
  EXPECT_EQ(PX4PixelColorConversion(0, 5, 0x00FF8000u, &out, ctx), 0) << "R 255, G 128, B 0";
  EXPECT_EQ(out, 0x00FFC900u);
  EXPECT_EQ(PX4PixelColorConversion(0, 2, 0xAB123456u, &out, ctx), 0);
  EXPECT_EQ(out, 0x00123456u) << "type 2 has no route and comes back unchanged";
}

TEST_F(ColourKernels, CorrectionOfSharedAndFifteenBitLayouts) {
  ASSERT_EQ(init(), 0);
  uint16_t px = 0x8000 | (16 << 10) | (16 << 5) | 16;  // 16 widens to 132
  uint8_t b[2];
  plat::storeLe16(b, px);
  EXPECT_EQ(PX4BitmapColorCorrection(4, b, b, 1, 0, 0, ctx), 0);
  EXPECT_EQ(b[1] & 0x80, 0) << "bit 15 cleared";
  uint8_t untouched[2] = {7, 7};
  EXPECT_EQ(PX4BitmapColorCorrection(10, untouched, untouched, 2, 0, 0, ctx), 0);
  EXPECT_EQ(untouched[0], 7);
  uint8_t g[1] = {64}, dst[1] = {0xEE};
  EXPECT_EQ(PX4BitmapColorCorrection(9, g, dst, 1, 0, 0, ctx), 0);
  EXPECT_EQ(dst[0], 0) << "grey 64 is a T0 point with value 0";
  EXPECT_EQ(g[0], 64) << "the source stays";
}

TEST_F(ColourKernels, OnDotBlack) {
  ASSERT_EQ(init(), 0);
  // Planes 0-2 with 1 meaning no dot: pixel 3 has a dot in all three, pixel 4 in one.
  uint8_t p0[2] = {0xE7, 0xFF}, p1[2] = {0xEF, 0xFF}, p2[2] = {0xEF, 0xFF}, p3[2] = {0xFF, 0xFF};
  EXPECT_EQ(PX4OnDotBlack(p0, p1, p2, p3, 16, 3, 3, 0, ctx), 0);
  EXPECT_EQ(p3[0], 0x10) << "black at pixel 3; plane 3 cleared outside the range";
  EXPECT_EQ(p3[1], 0x00);
  EXPECT_EQ(p0[0], 0xE0 | 0x08) << "pixels 0-2 kept; pixel 4 keeps its dot; no dots where no ink";
  EXPECT_EQ(p0[1], 0x07);
  EXPECT_EQ(p1[0], 0xE0);
  setPlanes(1);
  ASSERT_EQ(init(), 0);
  uint8_t q[2] = {0x0F, 0xF0};
  EXPECT_EQ(PX4OnDotBlack(nullptr, nullptr, nullptr, q, 16, 3, 3, 0, ctx), 0);
  EXPECT_EQ(q[0], 0x0F ^ 0x1F);
  EXPECT_EQ(q[1], 0xF0 ^ 0xF8);
  settings.rgbOutput = 1;
  setPlanes(4);
  ASSERT_EQ(init(), 0);
  EXPECT_EQ(PX4OnDotBlack(p0, p1, p2, p3, 16, 0, 0, 0, ctx), -128);
}

TEST_F(ColourKernels, ProfileNamesAndSearchData) {
  ASSERT_EQ(init(), 0);
  char name[25] = {};
  ColorSearchRecord s;
  EXPECT_EQ(PX4GetProfileName(ctx, name, 0), 0x31474154u) << "the mode record's tag";
  EXPECT_STREQ(name, "mode name two");
  EXPECT_EQ(PX4GetSearchData(ctx, &s, 0), 0x31474154u);
  EXPECT_EQ(s.key[0], 0xA1);
  EXPECT_EQ(s.key[3], 0xD4);
  EXPECT_EQ(s.valueHigh, 5);
  EXPECT_EQ(s.valueLow, 6);
  items.push_back({1600, profileRecord(84, "profile A", "profile B", "profile C", 0x01020304, 0xFFFF0001, 0x77)});
  ASSERT_EQ(init(0x00020000), 0);
  EXPECT_EQ(PX4GetProfileName(ctx, name, 0), 0x77u);
  EXPECT_STREQ(name, "profile B");
  EXPECT_EQ(PX4GetProfileNameC(ctx, name, 0), 0x31474154u);
  EXPECT_STREQ(name, "mode name two");
  EXPECT_EQ(PX4GetSearchData(ctx, &s, 0), 0x77u);
  EXPECT_EQ(s.key[0], 1);
  EXPECT_EQ(s.valueHigh, -1);
  EXPECT_EQ(s.valueLow, 1);
  EXPECT_EQ(PX4GetSearchDataC(ctx, &s, 0), 0x31474154u);
  EXPECT_EQ(s.key[0], 0xA1);
  items.back().second = profileRecord(83, "a", "b", "c", 0, 0, 0);
  EXPECT_EQ(init(0x00020000), -128) << "profile kind must be 84";
  EXPECT_EQ(ctx, nullptr);
}

TEST_F(ColourKernels, NoCorrectionTableMeansNoCorrection) {
  rec.G[0] = 0;
  ASSERT_EQ(init(), 0);
  uint8_t px[3] = {1, 2, 3}, out[3] = {0, 0, 0};
  EXPECT_EQ(PX4BitmapColorCorrection(3, px, out, 1, 0, 0, ctx), 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), std::vector<uint8_t>({1, 2, 3}));
}

}  // namespace
}  // namespace cxtest
