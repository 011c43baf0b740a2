// A printed page as a scanner sees it at 300 dpi: A4 (2,480 x 3,508), 24-bit rows without
// padding, a colour gradient under a halftone dot screen, with noise. Made once a program.
#pragma once

#include <cstdint>
#include <vector>

namespace svbench {

inline constexpr uint32_t kScannedPageWidth = 2480, kScannedPageHeight = 3508;

inline const std::vector<uint8_t>& scannedPage() {
  static const std::vector<uint8_t> p = [] {
    constexpr uint32_t stride = kScannedPageWidth * 3;
    std::vector<uint8_t> v(size_t(stride) * kScannedPageHeight);
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < kScannedPageHeight; ++y)
      for (uint32_t x = 0; x < kScannedPageWidth; ++x) {
        const bool dot = (x % 6 < 3) == (y % 6 < 3);
        for (uint32_t c = 0; c < 3; ++c) {
          seed = seed * 1103515245u + 12345u;
          const uint32_t tone = (x * (c + 1) / 10 + y / 14) & 255;
          const uint32_t v8 = (dot ? tone : 255 - tone / 2) + (seed >> 28);
          v[size_t(y) * stride + x * 3 + c] = uint8_t(v8 > 255 ? 255 : v8);
        }
      }
    return v;
  }();
  return p;
}

}  // namespace svbench
