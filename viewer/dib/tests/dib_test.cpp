#include <gtest/gtest.h>

#include <plat/bytes.h>

#include "viewer/dib.h"

namespace {

using namespace viewer;

int formatOf(int bits, std::vector<RgbQuad> colours) {
  DibHeader h;
  h.info.biWidth = 4;
  h.info.biHeight = 2;
  h.info.biBitCount = uint16_t(bits);
  h.colours = std::move(colours);
  return GetDibPixelFormat(&h);
}

TEST(Dib, PixelFormatCodesAndPaletteLengths) {
  const RgbQuad black{0, 0, 0, 0}, white{255, 255, 255, 0}, red{0, 0, 255, 0};
  EXPECT_EQ(formatOf(1, {black, white}), 65);
  EXPECT_EQ(formatOf(1, {black, red}), 129);
  EXPECT_EQ(formatOf(16, {}), 37);
  EXPECT_EQ(formatOf(24, {}), 40);
  EXPECT_EQ(formatOf(32, {}), 0);
  EXPECT_EQ(GetDibPixelFormat(nullptr), 0);
  // A header that claims more entries than it carries reads the missing ones as black.
  EXPECT_EQ(formatOf(8, {white}), 72);

  struct {
    int bits;
    uint32_t clrUsed;
    uint32_t length;
  } cases[] = {{8, 300, 256}, {8, 0, 256}, {24, 0, 0}, {4, 0, 16}, {1, 0, 2}, {8, 17, 17}, {24, 5, 5}};
  for (const auto& c : cases) {
    BitmapInfoHeader h;
    h.biBitCount = uint16_t(c.bits);
    h.biClrUsed = c.clrUsed;
    EXPECT_EQ(PaletteLength(h), c.length) << c.bits << " bits, biClrUsed " << c.clrUsed;
  }
}

TEST(Dib, EncoderFormatChoiceTakesTheCheapestLaterEntry) {
  struct {
    int source;
    std::vector<int> list;
    int chosen;
  } cases[] = {
      {72, {40, 65}, 40}, {40, {136, 40}, 40},  {37, {40, 136}, 40}, {72, {40, 0, 65}, 0},   {40, {99, 40}, 0},
      {40, {}, -1},       {65, {129, 68}, 129}, {136, {40, 72}, 40}, {129, {132, 132}, 132},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChooseEncoderPixelFormat(c.source, c.list.data(), int(c.list.size())), c.chosen) << c.source;
  int loss = -1;
  EXPECT_EQ(PixelFormatCost(40, 37, &loss), 1);
  EXPECT_EQ(loss, 1);
  EXPECT_EQ(PixelFormatCost(37, 40, &loss), 1);
  EXPECT_EQ(loss, 0);
  EXPECT_EQ(PixelFormatCost(40, 41), -1);
}

TEST(Dib, GammaTablesTruncateTheRoundedFactors) {
  GammaTable g;
  g.Set(2.0);
  EXPECT_EQ(g.map8(128), 180);
  EXPECT_EQ(g.map8(255), 255);
  EXPECT_EQ(g.map5(16), 22);
  GammaTable one;
  one.Set(0.0);
  EXPECT_EQ(one.gamma(), 1.0);
  EXPECT_EQ(one.map8(33), 32);
  EXPECT_EQ(one.map8(255), 255);

  auto d16 = Dib::Create(2, 1, 16, 0);
  ASSERT_TRUE(d16);
  plat::storeLe16(d16->bits(), 0x8000 | 16 << 10 | 16 << 5 | 16);
  d16->ApplyGamma(2.0);
  EXPECT_EQ(plat::loadLe16(d16->bits()), 22 << 10 | 22 << 5 | 22);  // bit 15 comes out 0

  const RgbQuad pal[2] = {{128, 128, 128, 0}, {0, 0, 255, 0}};
  auto d8 = Dib::Create(2, 1, 8, 2, pal);
  auto lp = d8->CreatePalette(2.0);
  ASSERT_TRUE(lp);
  ASSERT_EQ(lp->entries.size(), 2u);
  EXPECT_EQ(lp->entries[0], (PaletteEntry{180, 180, 180, 0}));
  EXPECT_EQ(lp->entries[1], (PaletteEntry{255, 0, 0, 0}));
  EXPECT_FALSE(Dib::Create(2, 1, 24, 0)->CreatePalette(1.0));
}

TEST(Dib, CreateRefusesWhatCannotBeLaidOut) {
  EXPECT_FALSE(Dib::Create(0, 5, 8, 0));
  EXPECT_FALSE(Dib::Create(5, 5, 7, 0));
  EXPECT_FALSE(Dib::Create(5, 5, 8, 257));
  EXPECT_FALSE(Dib::Create(1 << 30, 1 << 30, 24, 0));
  auto d = Dib::Create(3, -2, 4, 3);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->height(), 2);
  EXPECT_EQ(d->stride(), 4u);
  EXPECT_EQ(d->header()->info.biClrUsed, 3u);
  EXPECT_EQ(Dib::Create(3, 2, 8, 256)->header()->info.biClrUsed, 0u);
}

TEST(Dib, PackedDibsAreCheckedAgainstTheirBlock) {
  const RgbQuad pal[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  auto d = Dib::Create(10, 3, 1, 2, pal);
  d->bits()[0] = 0xA5;
  std::vector<uint8_t> packed = PackDib(*d);
  ASSERT_EQ(packed.size(), 40u + 8u + 12u);
  auto back = Dib::AttachGlobal(packed);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->ownsBits());
  EXPECT_TRUE(back->hasGlobalBlock());
  EXPECT_EQ(back->bits()[0], 0xA5);
  EXPECT_EQ(GetDibPixelFormat(back->header()), 65);

  auto damaged = [&](auto change) {
    std::vector<uint8_t> b = packed;
    change(b);
    return Dib::AttachGlobal(std::move(b)) == nullptr;
  };
  EXPECT_TRUE(damaged([](auto& b) { b.resize(30); }));                         // short header
  EXPECT_TRUE(damaged([](auto& b) { b.pop_back(); }));                         // short rows
  EXPECT_TRUE(damaged([](auto& b) { plat::storeLe32(b.data(), 4000); }));      // biSize past the block
  EXPECT_TRUE(damaged([](auto& b) { plat::storeLe32(b.data(), 12); }));        // a core header
  EXPECT_TRUE(damaged([](auto& b) { plat::storeLe32(b.data() + 32, 200); }));  // colours past the block
  EXPECT_TRUE(damaged([](auto& b) { plat::storeLe16(b.data() + 14, 3); }));    // no such depth
  EXPECT_TRUE(damaged([](auto& b) { plat::storeLe32(b.data() + 16, 1); }));    // compressed
  EXPECT_TRUE(damaged([](auto& b) { plat::storeLe32(b.data() + 4, 0); }));     // no width
  EXPECT_TRUE(damaged([](auto& b) { plat::storeLe32(b.data() + 8, 0x80000000u); }));
  EXPECT_FALSE(damaged([](auto& b) { plat::storeLe32(b.data() + 8, uint32_t(-3)); }));  // top-down
}

TEST(Dib, CropCountsRowsFromTheTop) {
  // 8-bit, 4 x 3: pixel value = 10 * row-from-top + column.
  auto d = Dib::Create(4, 3, 8, 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      d->row(2 - y)[x] = uint8_t(10 * y + x);
  auto top = CropDib(*d, {0, 0, 4, 1});
  ASSERT_TRUE(top);
  EXPECT_EQ(top->height(), 1);
  EXPECT_EQ(std::vector<uint8_t>(top->bits(), top->bits() + 4), (std::vector<uint8_t>{0, 1, 2, 3}));
  auto mid = CropDib(*d, {1, 1, 3, 3});
  ASSERT_TRUE(mid);
  EXPECT_EQ(mid->row(1)[0], 11);  // the top row of the crop is its last in memory
  EXPECT_EQ(mid->row(0)[1], 22);

  // 1 and 4 bits copy pixel by pixel from any column.
  auto b1 = Dib::Create(12, 1, 1, 2);
  b1->bits()[0] = 0b00010110;
  b1->bits()[1] = 0b10000000;
  auto c1 = CropDib(*b1, {3, 0, 9, 1});
  ASSERT_TRUE(c1);
  EXPECT_EQ(c1->bits()[0], 0b10110100);
  auto b4 = Dib::Create(5, 1, 4, 16);
  b4->bits()[0] = 0x12, b4->bits()[1] = 0x34, b4->bits()[2] = 0x50;
  auto c4 = CropDib(*b4, {1, 0, 4, 1});
  EXPECT_EQ(c4->bits()[0], 0x23);
  EXPECT_EQ(c4->bits()[1], 0x40);

  // A rectangle that leaves the picture, or is empty, is refused; a stop frees the result.
  EXPECT_FALSE(CropDib(*d, {0, 0, 5, 1}));
  EXPECT_FALSE(CropDib(*d, {0, 2, 4, 4}));
  EXPECT_FALSE(CropDib(*d, {-1, 0, 2, 1}));
  EXPECT_FALSE(CropDib(*d, {2, 0, 2, 1}));
  std::vector<int> seen;
  auto stopAtHalf = [](void* c, int32_t done, int32_t) {
    static_cast<std::vector<int>*>(c)->push_back(done);
    return done < 50 ? 1 : 0;
  };
  EXPECT_FALSE(CropDib(*d, {0, 0, 4, 3}, stopAtHalf, &seen));
  EXPECT_EQ(seen, (std::vector<int>{33, 66}));
}

}  // namespace
