// The generated page of the test scanner drivers (the still-image, WIA and TWAIN ones): a
// deterministic pattern that each driver writes straight into the buffers of its stack, and that
// tests and benchmarks generate beside it to compare byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace plat::testpage {

enum class PixelKind : uint8_t { BlackWhite, Grey, Colour };
enum class ChannelOrder : uint8_t { Rgb, Bgr };

constexpr uint16_t bitsPerPixel(PixelKind k) { return k == PixelKind::Colour ? 24 : k == PixelKind::Grey ? 8 : 1; }
// The bytes of one row without padding.
constexpr size_t rowBytes(uint32_t width, PixelKind k) { return (size_t(width) * bitsPerPixel(k) + 7) / 8; }

// A4 (210 x 297 mm) in pixels at a resolution, rounded to the nearest pixel.
constexpr uint32_t a4Width(uint32_t dpi) { return uint32_t((2100ull * dpi + 127) / 254); }
constexpr uint32_t a4Height(uint32_t dpi) { return uint32_t((2970ull * dpi + 127) / 254); }

namespace detail {
// One colour row with the red and blue channels at fixed places, so that the loop vectorises.
template <size_t R, size_t B>
inline void fillColour(uint32_t y, uint32_t width, uint8_t band, uint8_t* p) {
  const auto yr = uint8_t(y), yg = uint8_t(y * 3), yb = uint8_t(y >> 2);
  for (uint32_t x = 0; x < width; ++x, p += 3) {
    p[R] = uint8_t(uint8_t(x) + yr) | band;
    p[1] = uint8_t(uint8_t(x >> 1) ^ yg);
    p[B] = uint8_t(uint8_t(x * 5) - yb);
  }
}
}  // namespace detail

// Row y of the page, width pixels, into out (at least rowBytes bytes; bytes past them are left).
// Colour is a diagonal gradient per channel, grey its sum, black-and-white a checkerboard of
// 8-pixel squares (a set bit is white), each crossed by a line every 64 rows.
inline void fillRow(uint32_t y, uint32_t width, PixelKind kind, ChannelOrder order, std::span<uint8_t> out) {
  uint8_t* p = out.data();
  const auto band = uint8_t((y & 63) == 0 ? 0xFF : 0);
  switch (kind) {
    case PixelKind::Colour:
      if (order == ChannelOrder::Rgb)
        detail::fillColour<0, 2>(y, width, band, p);
      else
        detail::fillColour<2, 0>(y, width, band, p);
      return;
    case PixelKind::Grey:
      for (uint32_t x = 0; x < width; ++x)
        p[x] = uint8_t(uint8_t(x + y) | band);
      return;
    case PixelKind::BlackWhite: {
      const size_t bytes = rowBytes(width, kind);
      const uint8_t square = ((y >> 3) & 1) ? 0xFF : 0x00;
      for (size_t i = 0; i < bytes; ++i)
        p[i] = uint8_t((i & 1 ? square : uint8_t(~square)) | band);
      if (const uint32_t tail = width % 8)
        p[bytes - 1] &= uint8_t(0xFF << (8 - tail));
      return;
    }
  }
}

}  // namespace plat::testpage
