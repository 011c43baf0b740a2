// Small bitmaps as pictures of characters, for comparing drawn pixels with ones worked out by hand.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/gdi.h"

namespace gditest {

using plat::gdi::Bitmap;

inline Bitmap make(int32_t w, int32_t h, uint32_t bits, plat::gdi::COLORREF fill = 0xFFFFFF) {
  plat::Result<Bitmap> b = Bitmap::create(w, h, bits);
  EXPECT_TRUE(b.ok());
  b->fill(fill);
  return std::move(b).value();
}

// One character a pixel: '.' white, '#' black, 'r' red, 'b' blue, '?' anything else.
inline std::vector<std::string> picture(const Bitmap& b) {
  std::vector<std::string> rows;
  for (int32_t y = 0; y < b.height(); ++y) {
    std::string row;
    for (int32_t x = 0; x < b.width(); ++x) {
      const plat::gdi::COLORREF c = b.colorAt(x, y);
      row.push_back(c == 0xFFFFFF ? '.' : c == 0 ? '#' : c == 0x0000FF ? 'r' : c == 0xFF0000 ? 'b' : '?');
    }
    rows.push_back(row);
  }
  return rows;
}

inline bool sameBitmaps(const Bitmap& a, const Bitmap& b) {
  if (a.width() != b.width() || a.height() != b.height() || a.bits() != b.bits())
    return false;
  for (int32_t y = 0; y < a.height(); ++y)
    for (int32_t x = 0; x < a.width(); ++x)
      if (a.value(x, y) != b.value(x, y))
        return false;
  return true;
}

inline int32_t countColour(const Bitmap& b, plat::gdi::COLORREF c) {
  int32_t n = 0;
  for (int32_t y = 0; y < b.height(); ++y)
    for (int32_t x = 0; x < b.width(); ++x)
      n += b.colorAt(x, y) == c;
  return n;
}

}  // namespace gditest
