// Records and DIB sections of the drawing layer.
#include "viewer/dib_gdi.h"

#include <plat/ui_model.h>

#include <algorithm>
#include <cstring>

#include "viewer/quantize.h"
#include "viewer/rotate.h"

namespace viewer {

namespace gdi = plat::gdi;

namespace {

// The record as the drawing layer takes it: 16-bit rows widened to 24 bits.
std::optional<gdi::Bitmap> sectionOf(const Dib& dib) {
  const DibHeader* h = dib.header();
  if (!h || !dib.bits())
    return std::nullopt;
  // The recursion goes one level deep: the widened copy has 24 bits, so the second call skips this
  // branch and packs it.
  if (dib.bitCount() == 16) {
    auto wide = Dib::Create(dib.width(), dib.height(), 24, 0);
    if (!wide)
      return std::nullopt;
    // Both records keep their rows in the same memory order, so row y goes to row y without a
    // flip.
    for (int32_t y = 0; y < dib.height(); ++y)
      WidenRowTo24(dib.row(y), 16, *h, dib.width(), wide->row(y));
    return sectionOf(*wide);
  }
  // Rows are handed over bottom-up, as a packed DIB keeps them.
  auto bitmap = gdi::Bitmap::fromPackedDib(PackDib(dib));
  if (!bitmap)
    return std::nullopt;
  return std::move(*bitmap);
}

}  // namespace

// A section is built for each call and dropped afterwards, so drawing a record repeatedly repeats
// the packing and, at 16 bits, the widening.
bool DrawDib(const Dib& dib, gdi::Dc& dc, const DibRect& r) {
  auto section = sectionOf(dib);
  if (!section)
    return false;
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  return dc.stretchDiBits(r.left, r.top, w, h, 0, 0, section->width(), section->height(), *section,
                          gdi::rop::kSrcCopy) != gdi::kGdiError;
}

std::optional<gdi::Bitmap> CreateDibSection(const Dib& dib) { return sectionOf(dib); }

std::unique_ptr<Dib> CreateDibFromSection(const gdi::Bitmap& section) {
  if (!section.valid())
    return nullptr;
  const int bits = int(section.bits());
  std::vector<RgbQuad> pal;
  // Deeper sections leave the list empty, which makes the new record one without a colour table.
  if (bits <= 8)
    for (const auto& c : section.palette())
      pal.push_back({c.blue, c.green, c.red, c.reserved});
  auto out = Dib::Create(section.width(), section.height(), bits, int(pal.size()), pal.data());
  if (!out)
    return nullptr;
  // The two row lengths may differ, and copying the shorter one keeps memcpy inside both rows.
  const size_t n = std::min<size_t>(out->stride(), section.stride());
  // The row order is reversed on the way: with height 3, section row 0 lands in record row 2, the
  // top of the picture, and section row 2 in record row 0.
  for (int32_t y = 0; y < section.height(); ++y)
    std::memcpy(out->row(section.height() - 1 - y), section.row(y), n);
  return out;
}

std::optional<gdi::Bitmap> RotateDibSection(const gdi::Bitmap& section, int angle) {
  // RotateDib accepts angle 0 as a turn, so this check is what makes it nullopt here.
  if (angle == 0)
    return std::nullopt;
  auto dib = CreateDibFromSection(section);
  if (!dib)
    return std::nullopt;
  auto turned = RotateDib(*dib, angle);
  if (!turned)
    return std::nullopt;
  return sectionOf(*turned);
}

// ---- tiles and parts ----------------------------------------------------------------------------

namespace {
constexpr gdi::COLORREF kLightGrey = gdi::rgb(192, 192, 192);  // the stock light grey brush

// The % operator keeps the sign of v, so a negative remainder is lifted by m: -3 with m = 10 gives
// 7. The result lies in 0 to m - 1 provided m is positive.
int32_t positiveMod(int64_t v, int32_t m) {
  const int64_t r = v % m;
  return int32_t(r < 0 ? r + m : r);
}
}  // namespace

bool TileBitmap(gdi::Dc& dc, const gdi::Rect* rect, gdi::Bitmap* image, int32_t xOffset, int32_t yOffset) {
  if (!rect)
    return false;
  if (!image || !image->valid()) {
    dc.fillRect(*rect, gdi::LogBrush{gdi::bs::kSolid, kLightGrey, 0});
    return false;
  }
  const int32_t w = image->width(), h = image->height();
  auto source = gdi::Dc::onBitmap(*image);
  // The sum is formed in 64 bits because an offset plus a coordinate can exceed 32 bits.
  const int32_t sy0 = positiveMod(int64_t(yOffset) + rect->top, h);
  const int32_t sx0 = positiveMod(int64_t(xOffset) + rect->left, w);
  // Row bands, each as high as what is left of the picture's rows; then tiles along the band.
  for (int64_t y = rect->top, sy = sy0; y < rect->bottom; sy = 0) {
    // Only the first band starts inside the picture; later ones start at row 0. With h = 10, sy0 =
    // 7 and a rectangle 25 rows high, the bands are 3, 10, 10 and 2 rows. As sy stays below h,
    // every band has at least one row and the loop ends.
    const int32_t bandHeight = int32_t(std::min<int64_t>(h - sy, rect->bottom - y));
    for (int64_t x = rect->left, sx = sx0; x < rect->right; sx = 0) {
      const int32_t tileWidth = int32_t(std::min<int64_t>(w - sx, rect->right - x));
      dc.bitBlt(int32_t(x), int32_t(y), tileWidth, bandHeight, source.get(), int32_t(sx), int32_t(sy),
                gdi::rop::kSrcCopy);
      x += tileWidth;
    }
    y += bandHeight;
  }
  return true;
}

std::optional<gdi::Bitmap> CopyBitmapPart(gdi::Bitmap& bitmap, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!bitmap.valid() || width < 1 || height < 1)
    return std::nullopt;
  const uint32_t screenBits = plat::ui::screen().bitsPerPixel;
  const uint32_t bits = screenBits > 24 ? 32 : screenBits >= 15 ? 24 : bitmap.bits();
  auto part = gdi::Bitmap::create(width, height, bits, bits <= 8 ? bitmap.palette() : std::vector<gdi::RgbQuad>{});
  if (!part)
    return std::nullopt;
  auto to = gdi::Dc::onBitmap(*part);
  auto from = gdi::Dc::onBitmap(bitmap);
  // Only the part that lies inside the bitmap is copied.
  const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
  // Clipping example: x = -5, width 20 and a bitmap 12 wide give left 0 and right 12, so 12
  // columns are copied to column 5 of the part. Adding in 64 bits keeps x + width from
  // overflowing.
  const int64_t right = std::min<int64_t>(int64_t(x) + width, bitmap.width());
  const int64_t bottom = std::min<int64_t>(int64_t(y) + height, bitmap.height());
  // A request wholly outside the bitmap skips the copy and still returns a part of the full size.
  if (left < right && top < bottom)
    to->bitBlt(int32_t(left - x), int32_t(top - y), int32_t(right - left), int32_t(bottom - top), from.get(),
               int32_t(left), int32_t(top), gdi::rop::kSrcCopy);
  return std::move(*part);
}

}  // namespace viewer
