// What the pieces of the drawing layer share: the context's state, fonts, the recording.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "plat/gdi.h"

namespace plat::gdi {

// Sets the values of pixels x0..x1-1 of row y.
void fillSpan(Bitmap& b, int32_t y, int32_t x0, int32_t x1, uint32_t value);

// device = o + s * logical
struct Xform {
  double sx = 1, sy = 1, ox = 0, oy = 0;
};

// --- fonts (font.cpp) ----------------------------------------------------------------------------

struct FontFace;

// A character as one-bit rows (first pixel in the top bit), placed by its offsets from the pen
// position on the baseline (top counts upwards).
struct GlyphImage {
  int32_t left = 0, top = 0, width = 0, rows = 0, pitch = 0;
  std::vector<uint8_t> bits;
};

// A font made for one device scale: metrics and advances in device pixels.
class RealFont {
 public:
  ~RealFont();
  TextMetric tm;  // device pixels
  std::string family;
  double em = 0;      // character height in pixels
  double xScale = 1;  // horizontal stretch of the glyphs
  int32_t underlinePosition = 0, underlineThickness = 1;
  int32_t advance(char16_t c);
  const GlyphImage* image(char16_t c);
  // The font file the face was opened from and the face's index in it.
  std::pair<std::string, int> file() const;
  std::shared_ptr<FontFace> face;

 private:
  std::vector<int32_t> m_advances;  // by UTF-16 unit below 0x3000, -1 until asked
  std::unordered_map<char16_t, GlyphImage> m_images;
};

// The font a description resolves to at a device's scale (pixels per logical unit) and
// resolution; null when no font can be had at all.
std::shared_ptr<RealFont> realizeFont(const LogFont& font, double xScale, double yScale, int32_t dpiY);

// ANSI text of the machine's code page as UTF-16.
std::u16string toUtf16(std::string_view text);

// --- recording (metafile.cpp) -------------------------------------------------------------------

enum class RecordType : uint16_t {
  SaveDc = 1,
  RestoreDc = 2,
  SetMapMode = 3,
  SetWindowOrg = 4,
  SetWindowExt = 5,
  SetViewportOrg = 6,
  SetViewportExt = 7,
  SetTextColor = 8,
  SetBkColor = 9,
  SetBkMode = 10,
  SetRop2 = 11,
  SetTextAlign = 12,
  SetStretchBltMode = 13,
  SetPolyFillMode = 14,
  SelectPen = 15,
  SelectBrush = 16,
  SelectFont = 17,
  MoveTo = 18,
  LineTo = 19,
  Polyline = 20,
  Polygon = 21,
  Rectangle = 22,
  RoundRect = 23,
  Ellipse = 24,
  FillRect = 25,
  PatBlt = 26,
  SetPixel = 27,
  ExtTextOut = 28,
  StretchDib = 29,
  IntersectClipRect = 30,
  ExcludeClipRect = 31,
  SelectClipRect = 32,
  Last = SelectClipRect,
};

struct Record {
  RecordType type{};
  std::vector<int32_t> values;  // the fixed fields
  std::vector<Point> points;    // Polyline, Polygon
  std::string text;             // ExtTextOut
  std::vector<int32_t> dx;      // ExtTextOut: one advance per byte
  std::vector<uint8_t> dib;     // StretchDib: a packed DIB
};

class Recording {
 public:
  Rect frame;  // 0.01 mm
  int32_t dpiX = 96, dpiY = 96;
  std::vector<Record> records;
};

// Plays records into a context.
void playRecords(Dc& dc, const Recording& recording);

}  // namespace plat::gdi
