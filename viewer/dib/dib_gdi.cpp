// Records and DIB sections of the drawing layer.
#include "viewer/dib_gdi.h"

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
  if (dib.bitCount() == 16) {
    auto wide = Dib::Create(dib.width(), dib.height(), 24, 0);
    if (!wide)
      return std::nullopt;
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
  if (bits <= 8)
    for (const auto& c : section.palette())
      pal.push_back({c.blue, c.green, c.red, c.reserved});
  auto out = Dib::Create(section.width(), section.height(), bits, int(pal.size()), pal.data());
  if (!out)
    return nullptr;
  const size_t n = std::min<size_t>(out->stride(), section.stride());
  for (int32_t y = 0; y < section.height(); ++y)
    std::memcpy(out->row(section.height() - 1 - y), section.row(y), n);
  return out;
}

std::optional<gdi::Bitmap> RotateDibSection(const gdi::Bitmap& section, int angle) {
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

}  // namespace viewer
