// The tone curves against the values the curve operations must give at telling entries.
#include <gtest/gtest.h>

#include <cmath>

#include "tone_curves.h"

namespace {

using namespace qxkawud::tone;

TEST(ToneCurves, TellingEntriesOfTheCurvesAndTables) {
  // Neutral brightness and contrast leave only the grey curve's gamma of 2.2.
  auto set = ToneTableSet::Create(128, 128);
  ASSERT_TRUE(set);
  set->BuildGreyCurve();
  EXPECT_EQ(set->grey[32768], 47824);
  EXPECT_EQ(set->grey[0], 0);
  // Brightness 129 raises every entry up to 32,767 by 256; above, the rational branch.
  ToneCurveParameters p;
  p.low.fill(0);
  p.middle.fill(32768);
  p.high.fill(65535);
  p.brightness[0] = 129;
  std::vector<CurveEntry> out;
  BuildToneCurves(p, IdentityCurveInput(), out);
  for (uint32_t i : {0u, 1000u, 32767u})
    EXPECT_EQ(out[i].red, i + 256) << i;
  EXPECT_LT(out[65535].red, 65536u);
  EXPECT_GT(out[40000].red, 40000u);
  // Neutral parameters leave the identity; the reversed order mirrors it.
  p.brightness[0] = 128;
  p.order = 1;
  BuildToneCurves(p, IdentityCurveInput(), out);
  EXPECT_EQ(out[0].green, 65535u);
  EXPECT_EQ(out[65535].blue, 0u);
  // The parameters stop at 255; the gain tables and every table sent have their two low bits
  // clear; the index curve passes its fixed points.
  EXPECT_EQ(ToneTableSet::Create(256, 300)->brightness, 255u);
  EXPECT_EQ(set->gain[2][1000], uint16_t(1180) & 0xFFFC);
  const auto& index = IndexCurve();
  EXPECT_EQ(index[7], 2);
  EXPECT_EQ(index[256], 30);
  EXPECT_EQ(index[32768], 38021);
  EXPECT_EQ(index[65535], 65535);
  const std::vector<uint16_t>& sent = set->ResampleForSending(set->grey);
  for (uint32_t k = 0; k < kEntries; k += 97)
    EXPECT_EQ(sent[k], set->grey[index[k] & 0xFFFC] & 0xFFFC) << k;
}

}  // namespace
