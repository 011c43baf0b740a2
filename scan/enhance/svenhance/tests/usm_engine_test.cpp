// The unsharp-mask engine: its checks, the sharpening rule at edges and on 16-bit bands, and the
// smoothing pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "usm_engine.h"

namespace usm {
namespace {

UsmImageDescriptor grey8(uint32_t w, uint32_t h, uint32_t stride) {
  return {.width = w, .lines = h, .channels = 1, .bitsPerSample = 8, .sampleLayout = 1, .variant = 0, .stride = stride};
}

TEST(UsmProcess, ChecksInOrderAndLeavesTheBandOnFailure) {
  struct Case {
    const char* what;
    UsmImageDescriptor d;
    UsmParameterBlock p;
    uint8_t code;
  } cases[] = {
      {"channels 2", {8, 8, 2, 8, 1, 0, 64}, {0, 0, 2}, kUsmBadChannels},
      {"bits 12 (and channels fine)", {8, 8, 1, 12, 1, 0, 64}, {0, 0, 2}, kUsmBadBits},
      {"rgb layout 0", {8, 8, 3, 8, 0, 0, 64}, {0, 0, 2}, kUsmBadLayout},
      {"grey layout 0 is fine", {8, 8, 1, 8, 0, 0, 64}, {0, 0, 0}, kUsmDone},
      {"mode 1 variant 2", {8, 8, 1, 8, 1, 2, 64}, {1, 0, 2}, kUsmBadVariant},
      {"mode 0 ignores the variant", {8, 8, 1, 8, 1, 2, 64}, {0, 0, 0}, kUsmDone},
      {"width 2", {2, 8, 1, 8, 1, 0, 64}, {0, 0, 2}, kUsmTooSmall},
      {"lines 2", {8, 2, 1, 8, 1, 0, 64}, {0, 0, 2}, kUsmTooSmall},
      {"mode 2", {8, 8, 1, 8, 1, 0, 64}, {2, 0, 2}, kUsmBadMode},
      {"mode 1 level 2", {8, 8, 1, 8, 1, 0, 64}, {1, 2, 2}, kUsmBadLevel},
      {"mode 0 ignores the level", {8, 8, 1, 8, 1, 0, 64}, {0, 7, 0}, kUsmDone},
      {"stride x lines above 256 MiB", {8, 8, 1, 8, 1, 0, 33554433}, {0, 0, 2}, kUsmTooLarge},
      {"stride below the pixels", {8, 8, 3, 16, 1, 0, 47}, {0, 0, 2}, kUsmBadStride},
      {"operation 0 after all checks", {8, 8, 3, 16, 1, 0, 48}, {0, 0, 0}, kUsmDone},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> band(64 * 8);
    for (size_t i = 0; i < band.size(); ++i)
      band[i] = uint8_t(i * 37);
    const auto before = band;
    EXPECT_EQ(UsmProcess(band.data(), c.d, c.p), c.code) << c.what;
    EXPECT_EQ(band, before) << c.what;
  }
}

TEST(UsmSharpen, EdgesLeaveMissingNeighboursOutOfTheMeans) {
  std::vector<uint8_t> band = {100, 100, 100, 100, 200, 100, 100, 100, 100};
  ASSERT_EQ(UsmProcess(band.data(), grey8(3, 3, 3), {0, 0, 2}), kUsmDone);
  // Side pixels: mx = 4 x 400 / 3, md = 4 x 200 / 2; corners: mx = 400, md = 800.
  EXPECT_EQ(band, (std::vector<uint8_t>{51, 67, 51, 67, 200, 67, 51, 67, 51}));
}

TEST(UsmSharpen, UniformBandsComeBackUnchanged) {
  for (uint8_t channels : {1, 3})
    for (uint8_t bits : {8, 16}) {
      const uint32_t stride = 6 * channels * bits / 8;
      std::vector<uint8_t> band(size_t(stride) * 5, 0x9C);
      const auto before = band;
      UsmImageDescriptor d{.width = 6,
                           .lines = 5,
                           .channels = channels,
                           .bitsPerSample = bits,
                           .sampleLayout = 1,
                           .variant = 0,
                           .stride = stride};
      EXPECT_EQ(UsmProcess(band.data(), d, {0, 0, 2}), kUsmDone);
      EXPECT_EQ(band, before);
    }
}

// On a 16-bit band an activity below one 8-bit step counts as flat; the same pattern at 8 bits
// is sharpened.
TEST(UsmSharpen, SixteenBitActivityIsOnTheEightBitScale) {
  const uint16_t pattern[9] = {1020, 1000, 1020, 1000, 5000, 1000, 1020, 1000, 1020};
  std::vector<uint8_t> band(18);
  std::memcpy(band.data(), pattern, 18);
  UsmImageDescriptor d{
      .width = 3, .lines = 3, .channels = 1, .bitsPerSample = 16, .sampleLayout = 1, .variant = 0, .stride = 6};
  ASSERT_EQ(UsmProcess(band.data(), d, {0, 0, 2}), kUsmDone);
  uint16_t centre;
  std::memcpy(&centre, band.data() + 8, 2);
  EXPECT_EQ(centre, 5000);  // 3 x |4000 - 4080| / 256 = 0

  std::vector<uint8_t> narrow = {60, 50, 60, 50, 250, 50, 60, 50, 60};
  ASSERT_EQ(UsmProcess(narrow.data(), grey8(3, 3, 3), {0, 0, 2}), kUsmDone);
  EXPECT_NE(narrow[4], 250);
}

// Under the zero curve the weighted rule keeps the interior; the border pixels move halfway to
// their local means.
TEST(UsmSmooth, ZeroCurveChangesOnlyTheBorder) {
  std::vector<uint8_t> band(5 * 5);
  for (size_t i = 0; i < band.size(); ++i)
    band[i] = uint8_t((i * 53) % 256);
  const auto before = band;
  ASSERT_EQ(UsmProcess(band.data(), grey8(5, 5, 5), {0, 0, 1}), kUsmDone);
  for (uint32_t y = 1; y < 4; ++y)
    for (uint32_t x = 1; x < 4; ++x)
      EXPECT_EQ(band[y * 5 + x], before[y * 5 + x]) << x << "," << y;
  // Pixel (0,0): the mean of 0, 53, 9, 62 (its block) is 31; 0 moves to 0 - (0 - 31) / 2 = 15.
  EXPECT_EQ(band[0], 15);
  EXPECT_NE(band, before);
}

TEST(UsmSmooth, WeightedRuleOfCurveA) {
  // Mode 1, variant 0, level 1: preset 2 with curve A. The centre 110 of a 5 x 5 band of 100s:
  // its neighbours stay 100 and each weighs 127 - 30 = 97 at distance 3 x 10, so (255 x 110 +
  // 8 x 97 x 100) / (255 + 776) = 102.47, floored.
  std::vector<uint8_t> band(25, 100);
  band[12] = 110;
  ASSERT_EQ(UsmProcess(band.data(), grey8(5, 5, 5), {1, 1, 1}), kUsmDone);
  EXPECT_EQ(band[12], 102);
  EXPECT_EQ(band[6], 100);  // (255 x 100 + 7 x 127 x 100 + 97 x 110) / 1241 = 100.78
}

TEST(UsmSmooth, RgbSharesOneWeightPerNeighbour) {
  // Curve A again. Each neighbour differs by 10 + 0 + 10 = 20 (weight 107) from the centre.
  std::vector<uint8_t> band(75);
  for (int p = 0; p < 25; ++p)
    band[3 * p] = 100, band[3 * p + 1] = 50, band[3 * p + 2] = 200;
  band[36] = 110, band[37] = 50, band[38] = 210;
  UsmImageDescriptor d{
      .width = 5, .lines = 5, .channels = 3, .bitsPerSample = 8, .sampleLayout = 1, .variant = 0, .stride = 15};
  ASSERT_EQ(UsmProcess(band.data(), d, {1, 1, 1}), kUsmDone);
  // (255 x 110 + 856 x 100) / 1111 = 102.3 and (255 x 210 + 856 x 200) / 1111 = 202.3.
  EXPECT_EQ(band[36], 102);
  EXPECT_EQ(band[37], 50);
  EXPECT_EQ(band[38], 202);
}

}  // namespace
}  // namespace usm
