#include <gtest/gtest.h>

#include <random>

#include "random_pictures.h"
#include "viewer/resample.h"

namespace {

using namespace viewer;

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

Pairs pairsOf(const std::vector<Contribution>& c) {
  Pairs p;
  for (const auto& e : c)
    p.push_back({e.index, e.weight});
  return p;
}

TEST(Resample, ContributionsAreUnnormalisedSixteenSixteenWeights) {
  struct {
    int filter;
    int32_t from, to, column;
    Pairs expected;
  } cases[] = {
      {kFilterBox, 4, 2, 0, {{1, 32768}, {0, 32768}, {1, 0}}},
      {kFilterTriangle, 3, 2, 0, {{1, 14563}, {0, 43690}, {1, 14563}}},
      {kFilterTriangle, 3, 2, 1, {{0, 0}, {1, 29127}, {2, 29127}, {2, 0}}},
      {kFilterTriangle, 2, 4, 1, {{0, 32768}, {1, 32768}}},
      {kFilterTriangle, 5, 5, 2, {{1, 0}, {2, 65536}, {3, 0}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pairsOf(ResampleContributions(c.from, c.to, c.filter)[size_t(c.column)]), c.expected)
        << "filter " << c.filter << ", " << c.from << " to " << c.to << ", column " << c.column;
  EXPECT_TRUE(ResampleContributions(4, 2, 7).empty());
  // A source narrower than the kernel reaches keeps every index inside it.
  for (const auto& col : ResampleContributions(2, 7, kFilterLanczos3))
    for (const auto& e : col)
      EXPECT_TRUE(e.index >= 0 && e.index < 2);
}

TEST(Resample, OvershootingKernelsAreClampedOnAHardEdge) {
  auto d = Dib::Create(8, 1, 24, 0);
  for (int x = 4; x < 8; ++x)
    d->row(0)[3 * x] = d->row(0)[3 * x + 1] = d->row(0)[3 * x + 2] = 255;
  for (int filter = 0; filter <= 6; ++filter) {
    auto r = ResampleDib(*d, 21, 1, filter);
    ASSERT_TRUE(r) << filter;
    EXPECT_EQ(r->bitCount(), 24);
    // Far from the edge the picture keeps its black and white: no wrapped value.
    EXPECT_LE(r->row(0)[0], 8) << filter;
    EXPECT_GE(r->row(0)[3 * 20], 247) << filter;
  }
}

TEST(Resample, RefusesWhatItCannotDo) {
  auto d = viewer_test::randomGreyPicture(4, 4, 1);
  EXPECT_FALSE(ResampleDib(*d, 4, 4, 9));
  EXPECT_FALSE(ResampleDib(*d, 50000, 50000, 1));
  d->header()->info.biCompression = 1;
  EXPECT_FALSE(ResampleDib(*d, 2, 2, 1));
  auto e = viewer_test::randomGreyPicture(4, 4, 1);
  EXPECT_FALSE(ResizeDib(*e, 2, 2, 4));
  auto stop = [](void*, int32_t, int32_t) { return 0; };
  EXPECT_FALSE(ResampleDib(*e, 8, 8, 1, stop, nullptr));
  EXPECT_FALSE(ResizeDib(*e, 2, 2, 0, stop, nullptr));
}

TEST(Resize, AreaAverageRoundsColumnsThenRows) {
  auto d = viewer_test::randomGreyPicture(16, 8, 7);
  auto r = ResizeDib(*d, 4, 2, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bitCount(), 8);
  EXPECT_TRUE(IsGreyPalette(r->header()));
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      int sum = 0;
      for (int i = 0; i < 4; ++i) {
        int col = 0;
        for (int j = 0; j < 4; ++j)
          col += d->row(4 * y + j)[4 * x + i];
        sum += (col + 2) >> 2;
      }
      EXPECT_EQ(r->row(y)[x], (sum + 2) >> 2) << x << "," << y;
    }
}

TEST(Resize, SharpeningLeavesAFlatColourAndNearestTakesTheTableColumns) {
  auto flat = Dib::Create(9, 7, 24, 0);
  for (auto& b : flat->bitsSpan())
    b = 77;
  auto s = ResizeDib(*flat, 5, 4, 1);
  ASSERT_TRUE(s);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 15; ++x)
      ASSERT_EQ(s->row(y)[x], 77);

  auto d = Dib::Create(10, 1, 8, 0);
  for (int x = 0; x < 10; ++x)
    d->row(0)[x] = uint8_t(x);
  auto n = ResizeDib(*d, 5, 1, 3);
  EXPECT_EQ(std::vector<uint8_t>(n->bits(), n->bits() + 5), (std::vector<uint8_t>{0, 1, 3, 5, 7}));
  auto b = Dib::Create(10, 1, 1, 2);
  b->bits()[0] = 0b01010101;  // pixels 1, 3, 5, 7, 9 set
  b->bits()[1] = 0b01000000;
  auto nb = ResizeDib(*b, 5, 1, 3);
  EXPECT_EQ(nb->bits()[0], 0b11111000);
  // A side that grows takes the filter whatever the mode: a 4-bit colour picture comes out 24-bit.
  auto p4 = Dib::Create(3, 3, 4, 16);
  p4->header()->colours[1] = {0, 0, 255, 0};
  EXPECT_EQ(ResizeDib(*p4, 6, 2, 3)->bitCount(), 24);
}

TEST(Sharpen, KernelSumsToSixteenAndEdgesAreCopied) {
  SharpenRows s;
  s.Init(3, 3, 8);
  const uint8_t rows[3][3] = {{10, 10, 10}, {10, 100, 10}, {10, 10, 10}};
  uint8_t out[3];
  EXPECT_EQ(s.Push(rows[0], out), 0);
  EXPECT_EQ(s.Push(rows[1], out), 1);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{10, 10, 10}));
  EXPECT_EQ(s.Push(rows[2], out), 1);
  // 28 * 100 - 2 * 40 - 40 = 2680, (2680 + 7) >> 4 = 167.
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{10, 167, 10}));
  EXPECT_EQ(s.Push(rows[2], out), 1);
  EXPECT_EQ(s.Push(rows[2], out), 0);
}

}  // namespace
