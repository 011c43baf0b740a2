// Fonts and text: metrics against the tables of the fonts themselves (Liberation Sans and Mono of
// fonts-liberation: 2048 units per em; Sans: Windows ascent 1854, descent 434, line gap 67,
// average width 1208, advances 'A' 1366, 'i' 455, 'W' 1933, space 569; Mono: every advance 1229),
// and what text output puts on the pixels.
#include <gtest/gtest.h>

#include <cstring>

#include "gdi_pictures.h"
#include "plat/gdi.h"
#include "svtest/machine_fixture.h"

using namespace plat::gdi;
using gditest::make;

namespace {

LogFont font(const char* face, int32_t height, int32_t width = 0) {
  LogFont f;
  f.height = height;
  f.width = width;
  std::strncpy(f.faceName, face, sizeof f.faceName - 1);
  return f;
}

// The columns that hold ink of a colour, as [first, last + 1).
std::pair<int32_t, int32_t> inkColumns(const Bitmap& b, COLORREF ink) {
  int32_t first = b.width(), last = -1;
  for (int32_t y = 0; y < b.height(); ++y)
    for (int32_t x = 0; x < b.width(); ++x)
      if (b.colorAt(x, y) == ink) {
        first = std::min(first, x);
        last = std::max(last, x);
      }
  return {first, last + 1};
}

class GdiText : public svtest::MachineFixture {};

}  // namespace

TEST_F(GdiText, MetricsComeFromTheFontTables) {
  Bitmap b = make(10, 10, 24);
  auto dc = Dc::onBitmap(b);
  // The names the suite asks for resolve to the metric-compatible faces of the font package.
  dc->selectFont(font("Arial", -20));
  EXPECT_EQ(dc->textFace(), "Liberation Sans");
  TextMetric tm;
  ASSERT_TRUE(dc->getTextMetrics(&tm));
  EXPECT_EQ(tm.ascent, 18);  // 1854 * 20 / 2048 = 18.1
  EXPECT_EQ(tm.descent, 4);  // 434 * 20 / 2048 = 4.2
  EXPECT_EQ(tm.height, 22);
  EXPECT_EQ(tm.internalLeading, 2);  // cell 22 less the em 20
  EXPECT_EQ(tm.externalLeading, 1);  // 67 * 20 / 2048 = 0.65
  EXPECT_EQ(tm.aveCharWidth, 12);    // 1208 * 20 / 2048 = 11.8
  int32_t widths[3];
  ASSERT_TRUE(dc->getCharWidth('A', 'A', widths));
  EXPECT_EQ(widths[0], 13);  // 1366 * 20 / 2048 = 13.3
  Size extent;
  ASSERT_TRUE(dc->getTextExtent("AiW ", &extent));
  EXPECT_EQ(extent, (Size{13 + 4 + 19 + 6, 22}));

  // A positive height is the cell: the em is 22 * 2048 / 2288.
  dc->selectFont(font("Arial", 22));
  ASSERT_TRUE(dc->getTextMetrics(&tm));
  EXPECT_EQ(tm.height, 22);
  EXPECT_EQ(tm.internalLeading, 2);

  // A fixed-pitch face and a given average width (half the natural one halves every advance).
  dc->selectFont(font("Courier New", -20));
  EXPECT_EQ(dc->textFace(), "Liberation Mono");
  ASSERT_TRUE(dc->getCharWidth('i', 'k', widths));
  EXPECT_EQ(widths[0], 12);
  EXPECT_EQ(widths[2], 12);
  dc->selectFont(font("Courier New", -20, 6));
  ASSERT_TRUE(dc->getTextExtent("abcd", &extent));
  EXPECT_EQ(extent.cx, 24);

  // Metrics in logical units under a mapping mode: 0.1 mm at 254 dpi is one pixel.
  Bitmap fine = make(10, 10, 24);
  fine.setDpi(254, 254);
  auto mdc = Dc::onBitmap(fine);
  mdc->setMapMode(mm::kLoMetric);
  mdc->selectFont(font("Arial", -40));
  ASSERT_TRUE(mdc->getTextMetrics(&tm));
  EXPECT_EQ(tm.height, 44);
}

TEST_F(GdiText, TextOutPlacesInkInsideItsCell) {
  Bitmap b = make(60, 30, 24);
  auto dc = Dc::onBitmap(b);
  dc->selectFont(font("Arial", -20));
  dc->setBkMode(kTransparent);
  ASSERT_TRUE(dc->textOut(5, 3, "AiW"));
  const auto [first, end] = inkColumns(b, 0);
  EXPECT_GE(first, 5);
  EXPECT_LE(end, 5 + 36);
  EXPECT_GT(gditest::countColour(b, 0), 50);
  for (int32_t x = 0; x < b.width(); ++x) {
    EXPECT_EQ(b.colorAt(x, 2), 0xFFFFFFu);   // above the cell
    EXPECT_EQ(b.colorAt(x, 25), 0xFFFFFFu);  // below it
  }

  // An opaque background fills exactly the cell of the text: a space 6 wide and 22 high.
  Bitmap c = make(20, 30, 24);
  auto cdc = Dc::onBitmap(c);
  cdc->selectFont(font("Arial", -20));
  cdc->setBkColor(0x0000FF);
  ASSERT_TRUE(cdc->textOut(2, 3, " "));
  EXPECT_EQ(gditest::countColour(c, 0x0000FF), 6 * 22);
  EXPECT_EQ(c.colorAt(2, 3), 0x0000FFu);
  EXPECT_EQ(c.colorAt(7, 24), 0x0000FFu);
  EXPECT_EQ(c.colorAt(8, 3), 0xFFFFFFu);

  // Right and baseline alignment move the cell: its right edge at x, its baseline at y.
  Bitmap d = make(20, 30, 24);
  auto ddc = Dc::onBitmap(d);
  ddc->selectFont(font("Arial", -20));
  ddc->setBkColor(0x0000FF);
  ddc->setTextAlign(ta::kRight | ta::kBaseline);
  ddc->textOut(10, 20, " ");
  EXPECT_EQ(d.colorAt(4, 2), 0x0000FFu);
  EXPECT_EQ(d.colorAt(9, 23), 0x0000FFu);
  EXPECT_EQ(d.colorAt(10, 20), 0xFFFFFFu);
  EXPECT_EQ(d.colorAt(4, 1), 0xFFFFFFu);
}

TEST_F(GdiText, DrawTextBreaksWordsAndAligns) {
  Bitmap b = make(100, 100, 24);
  auto dc = Dc::onBitmap(b);
  dc->selectFont(font("Courier New", -20));  // 12 pixels a character
  TextMetric tm;
  ASSERT_TRUE(dc->getTextMetrics(&tm));
  Rect r{0, 0, 60, 100};
  EXPECT_EQ(dc->drawText("aaa bbb ccc", &r, dt::kWordBreak | dt::kCalcRect), 3 * tm.height);
  EXPECT_EQ(r, (Rect{0, 0, 36, 3 * tm.height}));
  r = {0, 0, 60, 100};
  EXPECT_EQ(dc->drawText("aaa\r\nbbbbbbb", &r, dt::kWordBreak | dt::kCalcRect | dt::kExternalLeading),
            2 * (tm.height + tm.externalLeading));
  EXPECT_EQ(r.right, 84);  // a word wider than the rectangle stays whole
  // Tabs at eight average widths; prefixes dropped unless told otherwise.
  r = {0, 0, 300, 100};
  dc->drawText("a\tb", &r, dt::kExpandTabs | dt::kCalcRect | dt::kSingleLine);
  EXPECT_EQ(r.right, 8 * 12 + 12);
  r = {0, 0, 300, 100};
  dc->drawText("&a&&b", &r, dt::kCalcRect | dt::kSingleLine);
  EXPECT_EQ(r.right, 3 * 12);

  // Centred and right-aligned lines, clipped to the rectangle.
  dc->setBkMode(kTransparent);
  Rect centre{10, 0, 70, 30};
  EXPECT_EQ(dc->drawText("ab", &centre, dt::kCenter | dt::kSingleLine), tm.height);
  auto [first, end] = inkColumns(b, 0);
  EXPECT_GE(first, 10 + 18);
  EXPECT_LE(end, 10 + 18 + 24);
  b.fill(0xFFFFFF);
  Rect right{0, 0, 50, 30};
  dc->drawText("abcdefgh", &right, dt::kRight | dt::kSingleLine);
  std::tie(first, end) = inkColumns(b, 0);
  EXPECT_GE(first, 0);
  EXPECT_LE(end, 50);
  EXPECT_GT(end, 40);
}
