/*
 * Checks how picture records and the drawing layer's bitmaps work together: drawing, conversion in
 * both directions, turning, tiling and copying parts. The tests build tiny pictures whose pixels
 * can be told apart, run one operation and read single pixels back. Records keep their bottom row
 * first while bitmaps are addressed from the top, so several checks would fail if a conversion
 * mixed up the row order. The last test also changes the screen depth, which is shared state, and
 * resets it at the end.
 */
#include <gtest/gtest.h>
#include <plat/bytes.h>

#include <cstring>

#include <plat/ui_model.h>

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
  // The rectangle gives left, top, right and bottom, so this one is 3 x 2, the picture's own size,
  // and its top-left pixel lands on (1, 1).
  ASSERT_TRUE(DrawDib(*d, *dc, {1, 1, 4, 3}));
  EXPECT_EQ(target->colorAt(1, 1), gdi::rgb(255, 0, 0));
  EXPECT_EQ(target->colorAt(3, 1), gdi::rgb(0, 0, 255));
  EXPECT_EQ(target->colorAt(2, 2), gdi::rgb(0, 0, 0));
  // Just outside the rectangle, so it must keep the black of the new bitmap.
  EXPECT_EQ(target->colorAt(0, 0), gdi::rgb(0, 0, 0));
  // Twice as wide: every column doubled.
  ASSERT_TRUE(DrawDib(*d, *dc, {0, 0, 6, 2}));
  EXPECT_EQ(target->colorAt(0, 0), gdi::rgb(255, 0, 0));
  EXPECT_EQ(target->colorAt(1, 0), gdi::rgb(255, 0, 0));
  EXPECT_EQ(target->colorAt(5, 1), gdi::rgb(128, 128, 128));
  Dib empty;
  // A record without a picture is refused.
  EXPECT_FALSE(DrawDib(empty, *dc, {0, 0, 3, 2}));
}

TEST(DibOnTheDrawingLayer, SectionsAndRecordsCarryTheSameRows) {
  auto d = sample();
  auto section = CreateDibSection(*d);
  ASSERT_TRUE(section);
  EXPECT_EQ(section->colorAt(0, 0), gdi::rgb(255, 0, 0));  // the section keeps the top row first
  auto back = CreateDibFromSection(*section);
  ASSERT_TRUE(back);
  // The round trip must give back the same bytes, not just the same colours.
  EXPECT_EQ(std::vector<uint8_t>(back->bitsSpan().begin(), back->bitsSpan().end()),
            std::vector<uint8_t>(d->bitsSpan().begin(), d->bitsSpan().end()));

  // 16-bit records become 24-bit sections.
  auto d16 = Dib::Create(1, 1, 16, 0);
  // Only the five red bits are set. They are widened by a shift, 31 * 8 = 248, so full red does
  // not become 255.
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
  // A turn by 0 is refused here, whereas RotateDib accepts it and makes a copy.
  EXPECT_FALSE(RotateDibSection(*section, 0));
}

// A 3 x 2 picture of six colours, the value of each pixel telling where it came from.
gdi::Bitmap tile() {
  auto b = gdi::Bitmap::create(3, 2, 24).value();
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x)
      b.setValue(x, y, uint32_t(0x100000 * (x + 1) + 0x10 * (y + 1)));
  return b;
}

TEST(DibOnTheDrawingLayer, TilesRepeatFromTheOffsetAndStayInsideTheRectangle) {
  gdi::Bitmap picture = tile();
  struct {
    int32_t xOffset, yOffset;
  } offsets[] = {{0, 0}, {2, 1}, {-1, -3}, {7, 5}, {INT32_MIN, INT32_MAX}};
  for (const auto& o : offsets) {
    auto target = gdi::Bitmap::create(9, 6, 24).value();
    target.fill(gdi::rgb(1, 2, 3));
    auto dc = gdi::Dc::onBitmap(target);
    const gdi::Rect rect{1, 1, 8, 5};
    ASSERT_TRUE(TileBitmap(*dc, &rect, &picture, o.xOffset, o.yOffset));
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 9; ++x) {
        const bool inside = x >= 1 && x < 8 && y >= 1 && y < 5;
        // The pattern is anchored at the target's origin, not at the rectangle's corner. The
        // second remainder keeps negative positions in range: -1 % 3 is -1, plus 3 gives 2. The
        // sums are 64-bit because INT32_MAX + y would overflow.
        const int64_t sx = ((int64_t(o.xOffset) + x) % 3 + 3) % 3, sy = ((int64_t(o.yOffset) + y) % 2 + 2) % 2;
        const uint32_t expected = inside ? picture.value(int32_t(sx), int32_t(sy)) : target.valueOf(gdi::rgb(1, 2, 3));
        EXPECT_EQ(target.value(x, y), expected) << x << "," << y << " offsets " << o.xOffset << "," << o.yOffset;
      }
  }

  auto target = gdi::Bitmap::create(4, 4, 24).value();
  auto dc = gdi::Dc::onBitmap(target);
  // Without a rectangle nothing may be drawn.
  EXPECT_FALSE(TileBitmap(*dc, nullptr, &picture, 0, 0));
  EXPECT_EQ(target.colorAt(0, 0), gdi::rgb(0, 0, 0));
  const gdi::Rect rect{0, 0, 2, 2};
  // Without a picture the call also reports failure, yet the rectangle is filled with light grey,
  // and the pixel at (2, 2) just outside it stays black.
  EXPECT_FALSE(TileBitmap(*dc, &rect, nullptr, 0, 0));
  EXPECT_EQ(target.colorAt(1, 1), gdi::rgb(192, 192, 192));
  EXPECT_EQ(target.colorAt(2, 2), gdi::rgb(0, 0, 0));
}

TEST(DibOnTheDrawingLayer, PartsAreCopiedAtTheScreensDepthWithBlackOutside) {
  gdi::Bitmap picture = tile();
  struct {
    uint32_t screenBits, partBits;
  } depths[] = {{8, 24}, {16, 24}, {24, 24}, {32, 32}};
  for (const auto& d : depths) {
    plat::ui::setScreen({1024, 768, d.screenBits});
    // The part starts at (1, 1) and is 3 x 2, so only its first two pixels in the top row lie
    // inside the picture.
    auto part = CopyBitmapPart(picture, 1, 1, 3, 2);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->bits(), d.partBits);
    EXPECT_EQ(part->width(), 3);
    EXPECT_EQ(part->colorAt(0, 0), picture.colorAt(1, 1));
    EXPECT_EQ(part->colorAt(1, 0), picture.colorAt(2, 1));
    EXPECT_EQ(part->colorAt(2, 0), gdi::rgb(0, 0, 0));  // outside the picture
    EXPECT_EQ(part->colorAt(0, 1), gdi::rgb(0, 0, 0));
  }
  auto grey = gdi::Bitmap::create(2, 2, 8).value();
  // The copy below covers source columns -1 and 0, so this 77 in column 1 would show up only if
  // the part were shifted by one.
  grey.setValue(1, 0, 77);
  plat::ui::setScreen({1024, 768, 8});
  auto part = CopyBitmapPart(grey, -1, 0, 2, 1);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->bits(), 8u);
  EXPECT_EQ(part->value(1, 0), 0u);
  EXPECT_EQ(part->colorAt(0, 0), gdi::rgb(0, 0, 0));
  // A part wholly outside the picture is still created, all black, while an empty or negative size
  // is refused.
  EXPECT_EQ(CopyBitmapPart(grey, 5, 5, 1, 1)->colorAt(0, 0), gdi::rgb(0, 0, 0));
  EXPECT_FALSE(CopyBitmapPart(grey, 0, 0, 0, 1));
  EXPECT_FALSE(CopyBitmapPart(grey, 0, 0, 1, -1));
  // Puts the screen back so that its depth does not carry over into other tests.
  plat::ui::resetModel();
}

}  // namespace
