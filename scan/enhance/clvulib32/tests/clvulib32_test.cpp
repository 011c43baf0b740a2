// The binariser through its exports: the job life cycle and its refusals, and ink against paper
// under uneven lighting.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "clvulib32.h"

namespace {

// Words 9 to 11 of a parameter record: ink offset (float), paper level, half width.
std::vector<uint8_t> record(float offset, uint32_t paper, uint32_t radius) {
  std::vector<uint8_t> r(52, 0);
  std::memcpy(r.data() + 32, &offset, 4);
  std::memcpy(r.data() + 36, &paper, 4);
  std::memcpy(r.data() + 40, &radius, 4);
  return r;
}

bool white(const std::vector<uint8_t>& out, uint32_t stride, uint32_t x, uint32_t y) {
  return out[y * stride + x / 8] & (0x80 >> (x % 8));
}

TEST(Clvulib32, AJobNeedsParametersAndEndsOnce) {
  uint8_t grey[8 * 2] = {};
  uint8_t out[8 * 2] = {};
  const ClvuBlock block{grey, out, 8, 2};
  EXPECT_EQ(CLVUBinarize32(12345, &block), 0);
  const uint32_t job = StartCLVUJOB32();
  ASSERT_NE(job, 0u);
  EXPECT_EQ(CLVUBinarize32(job, &block), 0);  // no parameters yet
  EXPECT_EQ(SetCLVUParameter32(job, nullptr), 0);
  const auto r = record(18, 120, 32);
  EXPECT_NE(SetCLVUParameter32(job, r.data()), 0);
  const ClvuBlock odd{grey, out, 6, 2};
  EXPECT_EQ(CLVUBinarize32(job, &odd), 0);
  EXPECT_EQ(CLVUBinarize32(job, nullptr), 0);
  EXPECT_NE(CLVUBinarize32(job, &block), 0);
  EXPECT_NE(EndCLVUJOB32(job), 0);
  EXPECT_EQ(EndCLVUJOB32(job), 0);
  EXPECT_EQ(CLVUBinarize32(job, &block), 0);
}

TEST(Clvulib32, InkIsFoundAgainstItsNeighbourhoodUnderUnevenLight) {
  // Paper that darkens from 230 on the left to 110 on the right, with strokes 60 levels darker
  // than the paper around them; a fixed threshold would lose either side.
  const uint32_t w = 64, h = 16, stride = ((w + 31) / 8) & ~3u;
  std::vector<uint8_t> grey(w * h), out(stride * h, 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const auto paper = uint8_t(230 - x * 120 / w);
      grey[y * w + x] = (x % 16 == 4 || x % 16 == 5) ? uint8_t(paper - 60) : paper;
    }
  const uint32_t job = StartCLVUJOB32();
  const auto r = record(18, 255, 8);
  ASSERT_NE(SetCLVUParameter32(job, r.data()), 0);
  const ClvuBlock block{grey.data(), out.data(), w, h};
  ASSERT_NE(CLVUBinarize32(job, &block), 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      EXPECT_EQ(white(out, stride, x, y), !(x % 16 == 4 || x % 16 == 5)) << x << "," << y;
  (void)EndCLVUJOB32(job);
}

}  // namespace
