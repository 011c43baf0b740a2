// A screenshot's pixels against a bitmap of the window model: how many differ where the bitmap
// is meant to show, and where it shows at all. The user links the Qt front end (and so Qt).
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <cstdint>
#include <optional>

#include "plat/gdi.h"

namespace svtest {

// The colour as the screenshot holds it.
inline QRgb shotColour(plat::gdi::COLORREF c) {
  return qRgb(plat::gdi::redOf(c), plat::gdi::greenOf(c), plat::gdi::blueOf(c));
}

// The pixels of the bitmap's rectangle r that the screenshot shows otherwise, the bitmap's
// corner at `at`.
inline int pixelsDiffering(const QImage& shot, const plat::gdi::Bitmap& b, QPoint at, const plat::gdi::Rect& r) {
  int differ = 0;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x)
      differ += shot.pixel(at.x() + x, at.y() + y) != shotColour(b.colorAt(x, y));
  return differ;
}
// The same over the whole bitmap.
inline int pixelsDiffering(const QImage& shot, const plat::gdi::Bitmap& b, QPoint at) {
  return pixelsDiffering(shot, b, at, {0, 0, b.width(), b.height()});
}

// Where the picture lies in the image, searched inside r; nothing when it is not there.
inline std::optional<QPoint> findPicture(const QImage& image, const plat::gdi::Bitmap& picture, QRect r) {
  r = r.intersected(image.rect());
  for (int y = r.top(); y + picture.height() <= r.bottom() + 1; ++y)
    for (int x = r.left(); x + picture.width() <= r.right() + 1; ++x) {
      bool same = true;
      for (int py = 0; py < picture.height() && same; ++py)
        for (int px = 0; px < picture.width() && same; ++px)
          same = image.pixel(x + px, y + py) == shotColour(picture.colorAt(px, py));
      if (same)
        return QPoint(x, y);
    }
  return std::nullopt;
}

}  // namespace svtest
