#include <gtest/gtest.h>
#include <plat/bytes.h>

#include <cstring>

#include "viewer/dib_gdi.h"

namespace {

using namespace viewer;
namespace gdi = plat::gdi;

// A 3 x 2 24-bit record: the top row red, green, blue; the bottom row white, black, grey.
std::unique_ptr<Dib> sample() {
  auto d = Dib::Create(3, 2, 24, 0);
  const uint8_t top[9] = {0, 0, 255, 0, 255, 0, 255, 0, 0}, bottom[9] = {255, 255, 255, 0, 0, 0, 128, 128, 128};
  std::memcpy(d->row(1), top, 9);
  std::memcpy(d->row(0), bottom, 9);
  return d;
}

TEST(DibOnTheDrawingLayer, DrawsAtItsOwnSizeOrStretchedWhole) {
  auto d = sample();
  auto target = gdi::Bitmap::create(8, 4, 24);
  ASSERT_TRUE(target);
  auto dc = gdi::Dc::onBitmap(*target);
  ASSERT_TRUE(DrawDib(*d, *dc, {1, 1, 4, 3}));
  EXPECT_EQ(target->colorAt(1, 1), gdi::rgb(255, 0, 0));
  EXPECT_EQ(target->colorAt(3, 1), gdi::rgb(0, 0, 255));
  EXPECT_EQ(target->colorAt(2, 2), gdi::rgb(0, 0, 0));
  EXPECT_EQ(target->colorAt(0, 0), gdi::rgb(0, 0, 0));
  // Twice as wide: every column doubled.
  ASSERT_TRUE(DrawDib(*d, *dc, {0, 0, 6, 2}));
  EXPECT_EQ(target->colorAt(0, 0), gdi::rgb(255, 0, 0));
  EXPECT_EQ(target->colorAt(1, 0), gdi::rgb(255, 0, 0));
  EXPECT_EQ(target->colorAt(5, 1), gdi::rgb(128, 128, 128));
  Dib empty;
  EXPECT_FALSE(DrawDib(empty, *dc, {0, 0, 3, 2}));
}

TEST(DibOnTheDrawingLayer, SectionsAndRecordsCarryTheSameRows) {
  auto d = sample();
  auto section = CreateDibSection(*d);
  ASSERT_TRUE(section);
  EXPECT_EQ(section->colorAt(0, 0), gdi::rgb(255, 0, 0));  // the section keeps the top row first
  auto back = CreateDibFromSection(*section);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::vector<uint8_t>(back->bitsSpan().begin(), back->bitsSpan().end()),
            std::vector<uint8_t>(d->bitsSpan().begin(), d->bitsSpan().end()));

  // 16-bit records become 24-bit sections.
  auto d16 = Dib::Create(1, 1, 16, 0);
  plat::storeLe16(d16->bits(), 31 << 10);
  auto s16 = CreateDibSection(*d16);
  ASSERT_TRUE(s16);
  EXPECT_EQ(s16->bits(), 24u);
  EXPECT_EQ(s16->colorAt(0, 0), gdi::rgb(248, 0, 0));

  // A quarter turn of a section: the top-left pixel goes to the top-right corner.
  auto turned = RotateDibSection(*section, 90);
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->width(), 2);
  EXPECT_EQ(turned->height(), 3);
  EXPECT_EQ(turned->colorAt(1, 0), gdi::rgb(255, 0, 0));
  EXPECT_FALSE(RotateDibSection(*section, 0));
}

}  // namespace
