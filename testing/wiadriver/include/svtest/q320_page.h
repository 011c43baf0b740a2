// The simulated Q320's page of a window, as the WIA scanner driver's tests expect it: one-inch
// cells (at the window's resolution, from the bed's origin) whose three values rotate down the
// page and across the line; samples of 16 bits in the host's byte order, as the Q320 delivers
// them. The user links the driver's objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "device.h"

namespace svtest {

inline std::vector<uint8_t> q320Page(uint8_t type, uint8_t depth, uint32_t dpi, uint32_t left, uint32_t top,
                                     uint32_t pixels, uint32_t lines, uint32_t bytesPerLine) {
  static constexpr uint8_t colour[3] = {192, 96, 0}, grey[3] = {64, 255, 160}, lineArt[3] = {0, 1, 1};
  std::vector<uint8_t> page(size_t(bytesPerLine) * lines, 0);
  for (uint32_t l = 0; l < lines; ++l) {
    uint8_t* row = page.data() + size_t(l) * bytesPerLine;
    for (uint32_t x = 0; x < pixels; ++x) {
      const uint32_t k = ((left + x) / dpi + (top + l) / dpi) % 3;
      if (type == qxkawud::kBinary && lineArt[k])
        row[x / 8] |= uint8_t(0x80 >> (x % 8));
      else if (type == qxkawud::kGrey && depth == 8)
        row[x] = grey[k];
      else if (type == qxkawud::kGrey)
        row[2 * x + 1] = grey[k];
      for (uint32_t ch = 0; type == qxkawud::kColour && ch < 3; ++ch) {
        if (depth == 24)
          row[3 * x + ch] = colour[(k + ch) % 3];
        else
          row[6 * x + 2 * ch + 1] = colour[(k + ch) % 3];
      }
    }
  }
  return page;
}

}  // namespace svtest
