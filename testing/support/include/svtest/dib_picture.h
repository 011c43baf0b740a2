// A picture of the viewer's own kind drawn by a test from a function of its pixels. The user
// links the viewer.
#pragma once

#include <cstdint>
#include <memory>

#include "viewer/dib.h"

namespace svtest {

// A 24-bit picture whose pixel (x, y) (from the top) is colour(x, y) as 0xRRGGBB.
template <class F>
std::unique_ptr<viewer::Dib> dibPicture(int32_t w, int32_t h, F colour) {
  auto dib = viewer::Dib::Create(w, h, 24, 0);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = dib->row(h - 1 - y);
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t c = colour(x, y);
      row[x * 3] = uint8_t(c);
      row[x * 3 + 1] = uint8_t(c >> 8);
      row[x * 3 + 2] = uint8_t(c >> 16);
    }
  }
  return dib;
}

}  // namespace svtest
