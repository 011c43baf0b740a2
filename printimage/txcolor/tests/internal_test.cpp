// Tone tables of the colour library.
#include <gtest/gtest.h>

#include "cx_internal.h"

namespace {

TEST(ToneTables, BrightnessCurve) {
  uint8_t t[256];
  cx::brightnessCurve(0, t);
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(t[i], i);
  cx::brightnessCurve(50, t);
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(t[i], std::min(255, 383 * i * 85 / 21760)) << i;
  cx::brightnessCurve(-50, t);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[255], 192);
}

TEST(ToneTables, BalanceCurve) {
  uint8_t t[256];
  cx::balanceCurve(0, t);
  EXPECT_EQ(t[100], 100);
  cx::balanceCurve(25, t);  // s = 63
  EXPECT_EQ(t[100], (63 + 128) * 100 * 127 / 16256);
  cx::balanceCurve(-25, t);  // s = -63
  EXPECT_EQ(t[100], (127 * -63 + 32640) * 100 / 32640);
  for (int v : {51, 100, -51}) {  // s = 129, 254, -129: unchanged
    cx::balanceCurve(v, t);
    EXPECT_EQ(t[100], 100) << v;
  }
}

TEST(ToneTables, InputGamma) {
  uint8_t t[256];
  cx::buildGammaTable(14, t);
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(t[i], i);
  cx::buildGammaTable(33, t);
  EXPECT_EQ(t[77], 77) << "other values count as 1.4";
  cx::buildGammaTable(10, t);
  EXPECT_EQ(t[128], 156);
  EXPECT_EQ(t[255], 255);
  cx::buildGammaTable(22, t);
  EXPECT_EQ(t[128], 86);
  EXPECT_EQ(t[0], 0);
}

TEST(ToneTables, ComplementKinds) {
  ColorConversionContext ctx;
  ctx.mode.complementKind = 2;
  cx::buildComplement(ctx);
  EXPECT_EQ(ctx.complement[3], 252);
  ctx.mode.complementKind = 1;  // without a correction grid: the default curve
  cx::buildComplement(ctx);
  EXPECT_EQ(ctx.complement[3], 251);
  // With an identity correction grid the corrected greys give 255 - i, already even.
  std::vector<uint8_t> pos = {0, 255}, planar;
  for (int c = 0; c < 3; ++c)
    for (int x = 0; x < 2; ++x)
      for (int y = 0; y < 2; ++y)
        for (int z = 0; z < 2; ++z)
          planar.push_back(uint8_t(255 * (c == 0 ? x : c == 1 ? y : z)));
  for (int i = 0; i < 256; ++i)
    ctx.gamma[i] = uint8_t(i);
  ASSERT_EQ(cx::loadGrid(ctx, 1, 3, pos.data(), 2, planar.data(), planar.size()), 0);
  cx::buildComplement(ctx);
  EXPECT_EQ(ctx.complement[3], 252);
  EXPECT_EQ(ctx.complement[0], 255) << "white stays white through the fresh correction cache";
}

TEST(ToneTables, ComplementStepsAreEvenedOut) {
  // Corrected greys stay black up to 128 and then rise steeply: t is flat at 255, then falls by
  // about 2 per level. The backward pass moves one step of the first fall onto level 128; the
  // forward pass moves one onto the sentinel at 255, so the last level keeps one.
  ColorConversionContext ctx;
  for (int i = 0; i < 256; ++i)
    ctx.gamma[i] = uint8_t(i);
  std::vector<uint8_t> pos = {0, 128, 255}, planar;
  for (int c = 0; c < 3; ++c)
    for (int x = 0; x < 3; ++x)
      for (int y = 0; y < 3; ++y)
        for (int z = 0; z < 3; ++z) {
          int a = c == 0 ? x : c == 1 ? y : z;
          planar.push_back(uint8_t(a == 2 ? 255 : 0));
        }
  ASSERT_EQ(cx::loadGrid(ctx, 1, 3, pos.data(), 3, planar.data(), planar.size()), 0);
  ctx.mode.complementKind = 1;
  cx::buildComplement(ctx);
  EXPECT_EQ(ctx.complement[127], 255);
  EXPECT_EQ(ctx.complement[128], 254) << "was 255";
  EXPECT_EQ(ctx.complement[129], 253);
  EXPECT_EQ(ctx.complement[254], 2);
  EXPECT_EQ(ctx.complement[255], 1) << "was 0";
}

TEST(ToneTables, AxisFractionOfThreePositions) {
  ColorConversionContext ctx;
  std::vector<uint8_t> pos = {0, 128, 255}, planar(27 * 3, 0);
  ASSERT_EQ(cx::loadGrid(ctx, 1, 3, pos.data(), 3, planar.data(), planar.size()), 0);
  EXPECT_EQ(ctx.rows[1].grid->axis[64].f, 32768);
  EXPECT_EQ(ctx.rows[1].grid->axis[64].off[0], 0);
  EXPECT_EQ(ctx.rows[1].grid->axis[255].f, 0);
  EXPECT_EQ(ctx.rows[1].grid->axis[255].off[0], int32_t(2 * 9 * 3));
  EXPECT_EQ(cx::loadGrid(ctx, 0, 17, pos.data(), 3, planar.data(), planar.size()), -108) << "over 16 channels";
}

TEST(ColourCache, IndexFromTheLowNibbles) {
  EXPECT_EQ(cx::cacheIndex(cx::cacheKey(0x1F, 0x2E, 0x3D)), 0xEDFu);
  EXPECT_EQ(cx::cacheIndex(cx::cacheKey(255, 255, 255)), cx::cacheIndex(cx::cacheKey(15, 255, 15)));
}

}  // namespace
