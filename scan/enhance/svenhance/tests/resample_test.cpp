// The resampler's weight tables and the bounds of its divisors.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "enhance_internal.h"

namespace enhance {
namespace {

// Cuts the weights of target i out of the list shared by all targets, so a wrong offset or count
// shows up as well as a wrong weight.
std::vector<uint32_t> weightsOf(const ResampleAxis& a, uint32_t i) {
  return std::vector<uint32_t>(a.weights.begin() + a.offset[i], a.weights.begin() + a.offset[i] + a.count[i]);
}

TEST(ResampleAxis, ShrinkingWeighsTheCoveredSourceSamples) {
  // In halves of a source sample, target 0 covers units 0 to 3: all of sample 0 (weight 2) and
  // half of sample 1 (weight 1).
  const ResampleAxis a = resampleAxis(3, 2);
  EXPECT_EQ(a.divisor, 3u);
  EXPECT_EQ(a.first, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(weightsOf(a, 0), (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(weightsOf(a, 1), (std::vector<uint32_t>{1, 2}));
  // 7 to 3: the weights of every target add up to m.
  const ResampleAxis b = resampleAxis(7, 3);
  EXPECT_EQ(b.first, (std::vector<uint32_t>{0, 2, 4}));
  EXPECT_EQ(weightsOf(b, 0), (std::vector<uint32_t>{3, 3, 1}));
  EXPECT_EQ(weightsOf(b, 1), (std::vector<uint32_t>{2, 3, 2}));
  EXPECT_EQ(weightsOf(b, 2), (std::vector<uint32_t>{1, 3, 3}));
}

TEST(ResampleAxis, EnlargingInterpolatesWithTheEndsAligned) {
  const ResampleAxis a = resampleAxis(2, 5);
  EXPECT_EQ(a.divisor, 65536u);
  EXPECT_EQ(a.first, (std::vector<uint32_t>{0, 0, 0, 0, 1}));
  // The step is (2 - 1) / (5 - 1), a quarter of a sample, or 16,384 of 65,536. The end targets
  // fall on source samples and take a single weight, so their entries stay 0.
  EXPECT_EQ(a.upper, (std::vector<uint32_t>{0, 16384, 32768, 49152, 0}));
  EXPECT_EQ(weightsOf(a, 0), std::vector<uint32_t>{65536});
  EXPECT_EQ(weightsOf(a, 4), std::vector<uint32_t>{65536});
  EXPECT_EQ(weightsOf(a, 1), (std::vector<uint32_t>{49152, 16384}));
  // With one source sample m - 1 is 0, so every target sits on sample 0 and needs no second
  // weight.
  const ResampleAxis one = resampleAxis(1, 4);
  EXPECT_EQ(one.first, (std::vector<uint32_t>{0, 0, 0, 0}));
  EXPECT_EQ(one.count, (std::vector<uint32_t>{1, 1, 1, 1}));
}

TEST(Resampler, RefusesSizesDepthsAndDivisorsBeyondTheBounds) {
  struct Case {
    uint32_t sw, sl, tw, tl, bits, error;
  } cases[] = {
      {0, 1, 1, 1, 8, kResampleBadSize},
      {1, 1, 1, 0, 8, kResampleBadSize},
      {4, 4, 2, 2, 32, kResampleBadSize},
      {4, 4, 2, 2, 1, kResampleBadSize},
      {16777217, 1, 1, 1, 8, kResampleDivisorTooLarge},
      {65537, 1, 1, 1, 16, kResampleDivisorTooLarge},
      {1, 65537, 1, 1, 48, kResampleDivisorTooLarge},
  };
  // The oversized cases lie one above the bound for their depth, in the width and in the lines.
  // Depth 1 is refused too; Scale expands such bands to 8 bits first.
  for (const Case& c : cases) {
    auto r = Resampler::create(c.sw, c.sl, c.tw, c.tl, c.bits);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error) << c.sw << "x" << c.sl << " bits " << c.bits;
  }
  // The bound itself is accepted.
  EXPECT_TRUE(Resampler::create(65536, 1, 1, 1, 16).ok());
}

}  // namespace
}  // namespace enhance

namespace enhance {
namespace {

TEST(Divider, DividesExactlyAtEveryMultipleAndBetween) {
  std::mt19937 rng(8);
  std::vector<uint32_t> divisors = {1, 2, 3, 7, 13, 255, 65536, 8699840, 16777216, 0xFFFFFFFFu, 0x80000001u};
  for (int i = 0; i < 40; ++i)
    divisors.push_back(std::uniform_int_distribution<uint32_t>(2, 0xFFFFFFFFu)(rng));
  for (uint32_t d : divisors) {
    const Divider divide(d);
    // For the largest divisor d + 1 wraps to 0, which is still a valid dividend.
    std::vector<uint32_t> values = {0, 1, d - 1, d, d + 1, 0xFFFFFFFFu, 0xFFFFFFFEu};
    for (int i = 0; i < 2000; ++i) {
      // The quotient steps up exactly at multiples of d, so k x d and the value just below it are
      // where a result off by one would show. The limit on k keeps the product within 32 bits.
      const uint64_t k = std::uniform_int_distribution<uint64_t>(0, 0xFFFFFFFFu / d)(rng);
      values.push_back(uint32_t(k * d));
      if (k * d > 0)
        values.push_back(uint32_t(k * d - 1));
      values.push_back(std::uniform_int_distribution<uint32_t>()(rng));
    }
    for (uint32_t n : values)
      ASSERT_EQ(divide(n), n / d) << n << " / " << d;
  }
}

}  // namespace
}  // namespace enhance
