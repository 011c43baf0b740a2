// Lines, shapes, fills, clipping, mapping modes and blits on small bitmaps, against pixels worked
// out by hand.
#include <gtest/gtest.h>

#include <cstring>

#include "gdi_pictures.h"
#include "plat/bytes.h"
#include "plat/gdi.h"

using namespace plat::gdi;
using gditest::make;
using gditest::picture;
using Picture = std::vector<std::string>;

namespace {

// A COLORREF keeps red in its low byte, so 0x0000FF is red and 0xFF0000 is blue, as picture()
// reads them. The last field of a brush is its hatch, which solid brushes leave at 0.
const LogPen kBlackPen{ps::kSolid, 0, 0};
const LogPen kNoPen{ps::kNull, 0, 0};
const LogBrush kRed{bs::kSolid, 0x0000FF, 0};
const LogBrush kBlack{bs::kSolid, 0, 0};
const LogBrush kWhite{bs::kSolid, 0xFFFFFF, 0};

// A 1-bit row from a picture: '#' black (0), '.' white (1).
Bitmap rowOf(const char* pixels) {
  const int32_t w = static_cast<int32_t>(std::strlen(pixels));
  // The string must not be empty, since a bitmap of width 0 cannot be created and make() needs a
  // created one to fill.
  Bitmap b = make(w, 1, 1);
  for (int32_t x = 0; x < w; ++x)
    b.setValue(x, 0, pixels[x] == '#' ? 0 : 1);
  return b;
}

}  // namespace

TEST(GdiDrawing, LinesLeaveOutTheirLastPixel) {
  Bitmap b = make(8, 6, 1);
  auto dc = Dc::onBitmap(b);
  dc->selectPen(kBlackPen);
  // Covers x 1 to 5. The end point x = 6 stays white, which is the gap in row 1 of the picture.
  dc->moveTo(1, 1);
  dc->lineTo(6, 1);
  // Sets (0,5), (1,4), (2,3) and (3,2). Its end point (4,1) is black only because the first line
  // has already passed there.
  dc->moveTo(0, 5);
  dc->lineTo(4, 1);
  dc->moveTo(7, 0);
  dc->lineTo(7, 5);
  EXPECT_EQ(picture(b), (Picture{".......#", ".#####.#", "...#...#", "..#....#", ".#.....#", "#......."}));
}

TEST(GdiDrawing, RectangleFramesWithThePenAndFillsWithTheBrush) {
  Bitmap b = make(8, 6, 4);
  auto dc = Dc::onBitmap(b);
  dc->selectPen(kBlackPen);
  dc->selectBrush(kRed);
  // Right and bottom are exclusive, so the frame runs over x 1 to 5 and y 1 to 4, and the brush
  // gets x 2 to 4 and y 2 to 3.
  dc->rectangle(1, 1, 6, 5);
  EXPECT_EQ(picture(b), (Picture{"........", ".#####..", ".#rrr#..", ".#rrr#..", ".#####..", "........"}));

  // Without a pen the area is one pixel smaller on the right and at the bottom.
  Bitmap c = make(8, 6, 4);
  auto dc2 = Dc::onBitmap(c);
  dc2->selectPen(kNoPen);
  dc2->selectBrush(kRed);
  dc2->rectangle(1, 1, 6, 5);
  EXPECT_EQ(picture(c), (Picture{"........", ".rrrr...", ".rrrr...", ".rrrr...", "........", "........"}));

  // A hollow brush leaves the inside as it was.
  Bitmap d = make(5, 4, 1);
  // No pen is selected here, so the black frame comes from the default pen of a new context.
  auto dc3 = Dc::onBitmap(d);
  dc3->selectBrush({bs::kNull, 0, 0});
  dc3->rectangle(0, 0, 5, 4);
  EXPECT_EQ(picture(d), (Picture{"#####", "#...#", "#...#", "#####"}));
}

TEST(GdiDrawing, PenRasterOperationsMeetEachPixelOnce) {
  struct Case {
    int rop2;
    LogBrush brush;
    const char* expected;
  };
  // The row "##.." holds the values 0011. XOR with a white brush (1) gives 1100, or "..##"; AND
  // with white keeps 0011, and OR with white gives 1111. kNot and kNop ignore the brush, so black
  // serves as well there.
  const Case cases[] = {
      {r2::kXorPen, kWhite, "..##"},   {r2::kNot, kBlack, "..##"},        {r2::kMaskPen, kWhite, "##.."},
      {r2::kMergePen, kWhite, "...."}, {r2::kNotCopyPen, kWhite, "####"}, {r2::kBlack, kWhite, "####"},
      {r2::kNop, kBlack, "##.."},
  };
  for (const Case& c : cases) {
    Bitmap b = rowOf("##..");
    auto dc = Dc::onBitmap(b);
    dc->selectPen(kNoPen);
    dc->selectBrush(c.brush);
    dc->setRop2(c.rop2);
    // With no pen the rectangle loses a column and a row, so 5 x 2 covers exactly the 4 x 1
    // bitmap.
    dc->rectangle(0, 0, 5, 2);
    EXPECT_EQ(picture(b)[0], c.expected) << "rop2 " << c.rop2;
  }
  // A framed rectangle under XOR: frame and inside each inverted once.
  Bitmap b = make(5, 4, 1, 0);
  auto dc = Dc::onBitmap(b);
  dc->selectBrush(kWhite);
  dc->selectPen({ps::kSolid, 0, 0xFFFFFF});
  dc->setRop2(r2::kXorPen);
  // One XOR with white turns the black bitmap white. A pixel met twice, such as a corner shared by
  // two sides or an edge painted by both brush and pen, would turn black again and show as '#'.
  dc->rectangle(0, 0, 5, 4);
  EXPECT_EQ(picture(b), (Picture{".....", ".....", ".....", "....."}));
}

TEST(GdiDrawing, BlitRasterOperationsOnPixelValues) {
  // Destination 0011 and source 0101 (0 black, 1 white); patterns from the selected brush.
  struct Case {
    uint32_t rop;
    LogBrush brush;
    const char* expected;
  };
  // With D = 0011 and S = 0101, kSrcErase is S and not D: 0101 & 1100 = 0100, or "#.##".
  // kMergePaint is not S, or D: 1010 | 0011 = 1011, or ".#..". kPatPaint also ORs in the pattern,
  // and a black one adds nothing, so it gives the same row.
  const Case cases[] = {
      {rop::kSrcCopy, kBlack, "#.#."},     {rop::kSrcAnd, kBlack, "###."},     {rop::kSrcPaint, kBlack, "#..."},
      {rop::kSrcInvert, kBlack, "#..#"},   {rop::kSrcErase, kBlack, "#.##"},   {rop::kNotSrcCopy, kBlack, ".#.#"},
      {rop::kNotSrcErase, kBlack, ".###"}, {rop::kMergePaint, kBlack, ".#.."}, {rop::kDstInvert, kBlack, "..##"},
      {rop::kBlackness, kWhite, "####"},   {rop::kWhiteness, kBlack, "...."},  {rop::kPatCopy, kBlack, "####"},
      {rop::kPatInvert, kWhite, "..##"},   {rop::kMergeCopy, kWhite, "#.#."},  {rop::kPatPaint, kBlack, ".#.."},
  };
  for (const Case& c : cases) {
    Bitmap dst = rowOf("##..");
    Bitmap src = rowOf("#.#.");
    auto d = Dc::onBitmap(dst);
    auto s = Dc::onBitmap(src);
    d->selectBrush(c.brush);
    EXPECT_TRUE(d->bitBlt(0, 0, 4, 1, s.get(), 0, 0, c.rop));
    EXPECT_EQ(picture(dst)[0], c.expected) << std::hex << c.rop;
  }
}

TEST(GdiDrawing, BlitsConvertBetweenDepths) {
  Bitmap src = make(4, 1, 24);
  // setValue takes a pixel value and not a colour, so each colour goes through valueOf for the
  // bitmap's depth. Pixel 2 is never set and keeps the white of make().
  src.setValue(0, 0, src.valueOf(0x0000FF));
  src.setValue(1, 0, src.valueOf(0xFF0000));
  src.setValue(3, 0, src.valueOf(0));
  auto s = Dc::onBitmap(src);
  for (const auto& [bits, expected] : {std::pair{4u, "rb.#"}, {1u, "##.#"}, {32u, "rb.#"}, {8u, "??.#"}}) {
    Bitmap dst = make(4, 1, bits);
    auto d = Dc::onBitmap(dst);
    EXPECT_TRUE(d->bitBlt(0, 0, 4, 1, s.get(), 0, 0, rop::kSrcCopy));
    EXPECT_EQ(picture(dst)[0], expected) << bits;
  }
  // Between 32 and 24 bits every colour is kept exactly, the source's edges cut as elsewhere.
  Bitmap wide = make(3, 1, 32);
  wide.setValue(0, 0, 0x010203);
  wide.setValue(1, 0, 0xFEFDFC);
  wide.setValue(2, 0, 0x808080);
  Bitmap narrow = make(4, 1, 24);
  narrow.fill(rgb(9, 9, 9));
  // The blit asks for source columns 1 to 4 but the source ends at column 2, so only destination
  // columns 0 and 1 are written. Both temporary contexts live until the end of the full
  // expression, which keeps the pointer from get() valid during the call.
  EXPECT_TRUE(Dc::onBitmap(narrow)->bitBlt(0, 0, 4, 1, Dc::onBitmap(wide).get(), 1, 0, rop::kSrcCopy));
  EXPECT_EQ(narrow.value(0, 0), 0xFEFDFCu);
  EXPECT_EQ(narrow.value(1, 0), 0x808080u);
  EXPECT_EQ(narrow.colorAt(2, 0), rgb(9, 9, 9));  // past the source's right edge
  // Grey at 8 bits: the nearest grey of the default table.
  Bitmap grey = make(1, 1, 8);
  auto g = Dc::onBitmap(grey);
  // Pixel 0 of the source is pure red. The grey g with the smallest squared distance to it, (255 -
  // g)^2 + 2g^2, is 255 / 3 = 85.
  g->bitBlt(0, 0, 1, 1, s.get(), 0, 0, rop::kSrcCopy);
  EXPECT_EQ(grey.colorAt(0, 0), rgb(85, 85, 85));
}

TEST(GdiDrawing, StretchBltScalesAndMirrors) {
  Bitmap src = make(2, 2, 1);
  src.setValue(0, 0, 0);
  src.setValue(1, 1, 0);
  auto s = Dc::onBitmap(src);
  Bitmap up = make(4, 4, 1);
  Dc::onBitmap(up)->stretchBlt(0, 0, 4, 4, s.get(), 0, 0, 2, 2, rop::kSrcCopy);
  EXPECT_EQ(picture(up), (Picture{"##..", "##..", "..##", "..##"}));
  Bitmap mirrored = make(4, 4, 1);
  // A negative width reads leftwards from x = 2, so source column 1 comes first and column 0
  // second. Source row 0, "#.", therefore arrives as "..##".
  Dc::onBitmap(mirrored)->stretchBlt(0, 0, 4, 4, s.get(), 2, 0, -2, 2, rop::kSrcCopy);
  EXPECT_EQ(picture(mirrored), (Picture{"..##", "..##", "##..", "##.."}));
  Bitmap down = make(1, 1, 1);
  // The centre of the single destination pixel, 0.5, scales by 2 to source position 1, so pixel
  // (1,1) is taken, which is black.
  Dc::onBitmap(down)->stretchBlt(0, 0, 1, 1, s.get(), 0, 0, 2, 2, rop::kSrcCopy);
  EXPECT_EQ(picture(down), (Picture{"#"}));  // the pixel under the centre
  // StretchDIBits takes the rows from the top of the DIB.
  Bitmap dib = make(4, 4, 1);
  // Source row 1 counted from the top is ".#", and it is stretched over two destination rows.
  // Counted from the bottom it would be "#.". The result 1 matches the one source row asked for,
  // not the two rows painted.
  EXPECT_EQ(Dc::onBitmap(dib)->stretchDiBits(0, 0, 2, 2, 0, 1, 2, 1, src, rop::kSrcCopy), 1);
  EXPECT_EQ(picture(dib), (Picture{".#..", ".#..", "....", "...."}));
}

TEST(GdiDrawing, ClipRegionOfRectanglesLetsDrawingThroughOnlyThere) {
  Bitmap b = make(4, 3, 1);
  auto dc = Dc::onBitmap(b);
  // The second rectangle reaches x = 9 on a bitmap 4 wide, so only x 2 and 3 of row 1 can be
  // painted.
  const Rect parts[] = {{0, 0, 1, 1}, {2, 1, 9, 2}};
  EXPECT_EQ(dc->selectClipRects(parts), kComplexRegion);
  dc->fillRect({0, 0, 4, 3}, kBlack);
  EXPECT_EQ(picture(b), (Picture{"#...", "..##", "...."}));
  // An empty list leaves a region that lets nothing through. Lifting the clip altogether takes
  // selectClipRect(nullptr).
  EXPECT_EQ(dc->selectClipRects({}), kNullRegion);
}

TEST(GdiDrawing, ClipRegionsIntersectAndExclude) {
  Bitmap b = make(6, 6, 1);
  auto dc = Dc::onBitmap(b);
  EXPECT_EQ(dc->intersectClipRect(1, 1, 5, 5), kSimpleRegion);
  // Cutting the 2 x 2 hole out of the 4 x 4 square leaves a ring, which no single rectangle can
  // describe, hence the complex region. Its bounding box is still the whole square.
  EXPECT_EQ(dc->excludeClipRect(2, 2, 4, 4), kComplexRegion);
  Rect box;
  EXPECT_EQ(dc->clipBox(&box), kComplexRegion);
  EXPECT_EQ(box, (Rect{1, 1, 5, 5}));
  dc->fillRect({0, 0, 6, 6}, kBlack);
  dc->setPixel(0, 0, 0);  // outside: not drawn
  EXPECT_EQ(dc->getPixel(0, 0), kClrInvalid);
  EXPECT_EQ(picture(b), (Picture{"......", ".####.", ".#..#.", ".#..#.", ".####.", "......"}));
  // State saved and restored with the clip region.
  const int level = dc->saveDc();
  EXPECT_EQ(dc->intersectClipRect(10, 10, 20, 20), kNullRegion);
  EXPECT_TRUE(dc->restoreDc(level));
  EXPECT_EQ(dc->clipBox(&box), kComplexRegion);
  // Restoring a level uses it up, so the same level cannot be restored again.
  EXPECT_FALSE(dc->restoreDc(level));
  // Pixel (0,0) lies outside the ring, so the fill below reaches it only once the clip is lifted.
  dc->selectClipRect(nullptr);
  dc->fillRect({0, 0, 1, 1}, kBlack);
  EXPECT_EQ(b.colorAt(0, 0), 0u);
}

TEST(GdiDrawing, MappingModes) {
  Bitmap b = make(8, 4, 1);
  auto dc = Dc::onBitmap(b);
  dc->setMapMode(mm::kAnisotropic);
  dc->setWindowExt(100, 100);
  dc->setViewportExt(10, 10);
  // 100 logical units map to 10 pixels, so 50 x 30 units become 5 x 3 pixels.
  dc->fillRect({0, 0, 50, 30}, kBlack);
  dc->setViewportOrg(6, 3);
  // The viewport origin is in pixels and is added after scaling: 20 x 10 units become 2 x 1 pixels
  // starting at (6,3).
  dc->fillRect({0, 0, 20, 10}, kBlack);
  EXPECT_EQ(picture(b), (Picture{"#####...", "#####...", "#####...", "......##"}));

  Bitmap metric = make(4, 4, 1);
  metric.setDpi(96, 96);
  auto m = Dc::onBitmap(metric);
  m->setMapMode(mm::kLoMetric);  // 0.1 mm, y upwards
  // 254 units of 0.1 mm are one inch, or 96 pixels at 96 dpi. As y grows upwards, -254 lies below
  // the origin and becomes +96 in device rows.
  Point p[2] = {{254, -254}, {0, 0}};
  m->lpToDp(p);
  EXPECT_EQ(p[0], (Point{96, 96}));
  m->setMapMode(mm::kHiEnglish);
  // Units of 0.001 inch: 1000 is 96 pixels and -500 is half an inch down, or 48.
  Point q[1] = {{1000, -500}};
  m->lpToDp(q);
  EXPECT_EQ(q[0], (Point{96, 48}));
  m->dpToLp(q);
  EXPECT_EQ(q[0], (Point{1000, -500}));

  // Isotropic: the viewport shrinks to keep the units square.
  m->setMapMode(mm::kIsotropic);
  m->setWindowExt(100, 100);
  m->setViewportExt(50, 20);
  // The extents ask for 50/100 across and 20/100 down. The smaller scale is used for both, so 100
  // units give 20 pixels either way.
  Point r[1] = {{100, 100}};
  m->lpToDp(r);
  EXPECT_EQ(r[0], (Point{20, 20}));
}

TEST(GdiDrawing, HatchedBrushes) {
  Bitmap b = make(8, 8, 4);
  auto dc = Dc::onBitmap(b);
  dc->setBkMode(kTransparent);
  // The pattern repeats every 8 pixels with its line in row 4, so an 8 x 8 fill holds one line of
  // 8 black pixels. The transparent mode leaves the gaps white.
  dc->fillRect({0, 0, 8, 8}, {bs::kHatched, 0, hs::kHorizontal});
  EXPECT_EQ(gditest::countColour(b, 0), 8);
  EXPECT_EQ(picture(b)[4], "########");
  dc->setBkMode(kOpaque);
  dc->setBkColor(0x0000FF);
  // In opaque mode the gaps take the background colour. The cross adds a vertical line at x = 4,
  // which is the one black pixel in row 0.
  dc->fillRect({0, 0, 8, 8}, {bs::kHatched, 0, hs::kCross});
  EXPECT_EQ(picture(b)[4], "########");
  EXPECT_EQ(picture(b)[0], "rrrr#rrr");
}

TEST(GdiDrawing, EllipsesPolygonsAndWidePens) {
  Bitmap b = make(10, 10, 1);
  auto dc = Dc::onBitmap(b);
  dc->selectPen(kNoPen);
  dc->selectBrush(kBlack);
  // Without a pen the shape fills columns and rows 0 to 8. Its middle column is 4, so the mirror
  // of x is 8 - x in the loop below.
  dc->ellipse(0, 0, 10, 10);
  const auto pic = picture(b);
  EXPECT_EQ(pic[4][4], '#');
  EXPECT_EQ(pic[0][0], '.');
  EXPECT_EQ(pic[8][8], '.');
  EXPECT_EQ(pic[9], "..........");  // no pen: one pixel less at the bottom
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x)
      EXPECT_EQ(pic[y][x], pic[y][8 - x]) << x << "," << y;

  Bitmap t = make(8, 8, 1);
  auto tdc = Dc::onBitmap(t);
  tdc->selectPen(kNoPen);
  tdc->selectBrush(kBlack);
  const Point triangle[] = {{0, 0}, {8, 0}, {0, 8}};
  tdc->polygon(triangle);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // The slanted edge is the line x + y = 8. A pixel's centre adds 1 to x + y, so sums up to 6
      // are inside and sums from 8 are outside. A sum of 7 puts the centre exactly on the edge and
      // is left unchecked.
      if (x + y <= 6) {
        EXPECT_EQ(t.colorAt(x, y), 0u) << x << "," << y;
      } else if (x + y >= 8) {
        EXPECT_EQ(t.colorAt(x, y), 0xFFFFFFu) << x << "," << y;
      }
    }

  Bitmap w = make(10, 7, 1);
  auto wdc = Dc::onBitmap(w);
  // Width 3 covers rows 2 to 4 around y = 3. Unlike the thin lines above, this one includes its
  // end point x = 8. The outer rows are compared only over x 2 to 7, so the shape of the ends
  // stays open.
  wdc->selectPen({ps::kSolid, 3, 0});
  wdc->moveTo(1, 3);
  wdc->lineTo(8, 3);
  const auto wide = picture(w);
  EXPECT_EQ(wide[1], "..........");
  EXPECT_EQ(wide[2].substr(2, 6), "######");
  EXPECT_EQ(wide[3].substr(1, 8), "########");
  EXPECT_EQ(wide[4].substr(2, 6), "######");
  EXPECT_EQ(wide[5], "..........");
}

TEST(GdiDrawing, DashedPensAndLinesFarOutside) {
  Bitmap b = make(30, 1, 1);
  auto dc = Dc::onBitmap(b);
  dc->selectPen({ps::kDot, 0, 0});
  dc->moveTo(0, 0);
  dc->lineTo(30, 0);
  // The dot pattern is 3 pixels on and 3 off, and 30 pixels hold five such periods.
  EXPECT_EQ(picture(b)[0], "###...###...###...###...###...");
  // A line from far away is cut to the bitmap and still passes through the right pixels.
  Bitmap c = make(4, 4, 1);
  auto cdc = Dc::onBitmap(c);
  // The two ends are 4,000,000,000 apart, more than an int32_t holds, so clipping has to work out
  // the difference in a wider type.
  cdc->moveTo(-2000000000, 2);
  cdc->lineTo(2000000000, 2);
  EXPECT_EQ(picture(c), (Picture{"....", "....", "####", "...."}));
}

TEST(GdiBitmap, PixelsAtEveryDepth) {
  for (const auto& [bits, expected] : {std::pair{1u, rgb(0, 0, 0)},
                                       {4u, rgb(255, 0, 0)},
                                       {8u, rgb(85, 85, 85)},
                                       {24u, rgb(255, 0, 0)},
                                       {32u, rgb(255, 0, 0)}}) {
    Bitmap b = make(3, 2, bits);
    auto dc = Dc::onBitmap(b);
    // setPixel returns the colour that was really stored, which getPixel must then report too: red
    // becomes black at 1 bit and grey 85 at 8 bits.
    EXPECT_EQ(dc->setPixel(2, 1, rgb(255, 0, 0)), expected) << bits;
    EXPECT_EQ(dc->getPixel(2, 1), expected) << bits;
    // At 1 bit the neighbour shares a byte with the pixel just set, so the write must change its
    // own bit alone.
    EXPECT_EQ(dc->getPixel(1, 1), 0xFFFFFFu) << bits;
    EXPECT_EQ(dc->getDeviceCaps(caps::kBitsPixel), int(bits));
  }
  EXPECT_FALSE(Bitmap::create(0, 5, 24).ok());
  EXPECT_FALSE(Bitmap::create(5, 5, 16).ok());
  // Each side fits an int32_t, but the 2^32 pixels do not fit a 32-bit count.
  EXPECT_FALSE(Bitmap::create(1 << 16, 1 << 16, 1).ok());
}

TEST(GdiBitmap, PackedDibsBottomRowFirst) {
  Bitmap b = make(5, 3, 4);
  b.setValue(0, 0, 9);
  b.setValue(4, 2, 12);
  const std::vector<uint8_t> dib = b.toPackedDib();
  // 40 bytes of header, 16 colours of 4 bytes, and 3 rows. Five pixels of 4 bits need 3 bytes,
  // padded to 4, which makes 116 in all.
  ASSERT_EQ(dib.size(), 40u + 16 * 4 + 3 * 4);
  EXPECT_EQ(plat::loadLe32(dib.data() + 8), 3u);  // positive height: bottom row first
  EXPECT_EQ(dib[40 + 64 + 2] >> 4, 12);           // x 4 of the bottom row, first stored
  plat::Result<Bitmap> back = Bitmap::fromPackedDib(dib);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(gditest::sameBitmaps(*back, b));

  // Top row first under a negative height.
  std::vector<uint8_t> topDown = dib;
  // Only the height changes and the rows stay where they are, so the first stored row is now row 0
  // and the 12 from (4,2) is read at (4,0).
  plat::storeLe32(topDown.data() + 8, uint32_t(-3));
  plat::Result<Bitmap> flipped = Bitmap::fromPackedDib(topDown);
  ASSERT_TRUE(flipped.ok());
  EXPECT_EQ(flipped->value(4, 0), 12u);

  // Damaged forms: short, compressed, bad depth, a table larger than the data.
  std::vector<std::vector<uint8_t>> bad(4, dib);
  bad[0].pop_back();
  plat::storeLe32(bad[1].data() + 16, 1);
  plat::storeLe16(bad[2].data() + 14, 16);
  plat::storeLe32(bad[3].data() + 32, 200);
  for (const auto& d : bad)
    EXPECT_EQ(Bitmap::fromPackedDib(d).error(), plat::err::kInvalidData);
}
