// Bitmaps of the imaging stand-in: creation, copies, depth and order conversions, scaling.
#include <algorithm>
#include <cstring>
#include <new>

#include "plat/imaging.h"

namespace plat::imaging {
namespace {

// Keeps pixels of 1, 8 or 24 bits in one buffer whose rows are padded to four bytes, and reworks
// them. copyTo, scale and convert build a second bitmap through create, carry the resolution over,
// and replace their target only at the end, so a failure leaves it untouched. setColorOrder and
// setRowOrder work in place and keep the order flag in step with the bytes.
inline bool bitWhite(const uint8_t* row, uint32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// Pixel 0 is the top bit of its byte and a set bit is white: x = 10 is byte 1, mask 0x20.
inline void setBit(uint8_t* row, uint32_t x, bool white) {
  const uint8_t mask = static_cast<uint8_t>(0x80u >> (x & 7));
  if (white) {
    row[x >> 3] |= mask;
  } else {
    row[x >> 3] &= static_cast<uint8_t>(~mask);
  }
}

// Grey of a pixel, 0 black to 255 white.
inline uint32_t greyAt(const Bitmap& b, const uint8_t* row, uint32_t x) {
  switch (b.bits()) {
    case 1:
      return bitWhite(row, x) ? 255 : 0;
    case 8:
      return row[x];
    default: {
      const uint8_t* p = row + size_t{x} * 3;
      const uint32_t r = b.colorOrder() == ColorOrder::Rgb ? p[0] : p[2];
      const uint32_t bl = b.colorOrder() == ColorOrder::Rgb ? p[2] : p[0];
      // The weights add up to 1000 and 500 rounds to nearest, so equal channels keep their value
      // and white stays 255.
      return (r * 299 + p[1] * 587 + bl * 114 + 500) / 1000;
    }
  }
}

}  // namespace

int Bitmap::create(uint32_t width, uint32_t height, uint32_t bits, ColorOrder order, RowOrder rows) {
  if (width == 0 || height == 0)
    return kInvalidParameter;
  if ((bits != 1 && bits != 8 && bits != 24) || width > kMaxSide || height > kMaxSide ||
      uint64_t{width} * height > kMaxPixels) {
    return kNotSupported;
  }
  // Rows are rounded up to whole 32-bit words: 33 pixels of 1 bit take (33 + 31) / 32 * 4 = 8
  // bytes.
  const uint32_t stride = static_cast<uint32_t>((uint64_t{width} * bits + 31) / 32 * 4);
  try {
    // Allocated aside and swapped in, so running out of memory leaves the old bitmap intact.
    std::vector<uint8_t> data(size_t{stride} * height, 0);
    m_data.swap(data);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  m_width = width;
  m_height = height;
  m_bits = bits;
  m_stride = stride;
  m_order = order;
  m_rows = rows;
  m_xres = m_yres = 0;
  return kSuccess;
}

int Bitmap::copyTo(Bitmap* out) const {
  if (!out || !valid())
    return kInvalidParameter;
  Bitmap copy;
  const int r = copy.create(m_width, m_height, m_bits, m_order, m_rows);
  if (r != kSuccess)
    return r;
  // Same shape and orders mean the same layout, so one copy covers padding too.
  std::memcpy(copy.data(), data(), dataSize());
  copy.m_xres = m_xres;
  copy.m_yres = m_yres;
  *out = std::move(copy);
  return kSuccess;
}

void Bitmap::fillWhite() { std::fill(m_data.begin(), m_data.end(), uint8_t{0xFF}); }

int Bitmap::scale(uint32_t width, uint32_t height) {
  if (!valid())
    return kInvalidParameter;
  if (width == m_width && height == m_height)
    return kSuccess;
  Bitmap out;
  const int r = out.create(width, height, m_bits, m_order, m_rows);
  if (r != kSuccess)
    return r;
  const size_t pixelBytes = m_bits / 8;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* src = imageRow(static_cast<uint32_t>(uint64_t{y} * m_height / height));
    uint8_t* dst = out.imageRow(y);
    for (uint32_t x = 0; x < width; ++x) {
      // Takes the nearest source pixel by truncation: from 3 columns to 2, x = 1 reads 1 * 3 / 2 =
      // 1. The result stays below m_width.
      const uint32_t sx = static_cast<uint32_t>(uint64_t{x} * m_width / width);
      if (m_bits == 1) {
        setBit(dst, x, bitWhite(src, sx));
      } else {
        std::memcpy(dst + x * pixelBytes, src + sx * pixelBytes, pixelBytes);
      }
    }
  }
  out.m_xres = m_xres;
  out.m_yres = m_yres;
  *this = std::move(out);
  return kSuccess;
}

int Bitmap::convert(uint32_t bits) {
  if (!valid())
    return kInvalidParameter;
  if (bits == m_bits)
    return kSuccess;
  Bitmap out;
  const int r = out.create(m_width, m_height, bits, m_order, m_rows);
  if (r != kSuccess)
    return r;
  for (uint32_t y = 0; y < m_height; ++y) {
    const uint8_t* src = memoryRow(y);
    uint8_t* dst = out.memoryRow(y);
    for (uint32_t x = 0; x < m_width; ++x) {
      const uint32_t grey = greyAt(*this, src, x);
      if (bits == 1) {
        setBit(dst, x, grey >= 128);
      } else if (bits == 8) {
        dst[x] = static_cast<uint8_t>(grey);
      } else if (m_bits == 1 || m_bits == 8) {
        // bits is 24 here, and three equal bytes read the same in either colour order.
        std::memset(dst + size_t{x} * 3, static_cast<int>(grey), 3);
      }
    }
  }
  out.m_xres = m_xres;
  out.m_yres = m_yres;
  *this = std::move(out);
  return kSuccess;
}

void Bitmap::setColorOrder(ColorOrder order) {
  if (order == m_order)
    return;
  m_order = order;
  if (m_bits != 24)
    return;
  for (uint32_t y = 0; y < m_height; ++y) {
    uint8_t* row = memoryRow(y);
    for (uint32_t x = 0; x < m_width; ++x)
      std::swap(row[x * 3], row[x * 3 + 2]);
  }
}

void Bitmap::flip() {
  // Height 0 is kept from wrapping round; the middle row of an odd height stays put.
  for (uint32_t top = 0, bottom = m_height ? m_height - 1 : 0; top < bottom; ++top, --bottom) {
    std::swap_ranges(memoryRow(top), memoryRow(top) + m_stride, memoryRow(bottom));
  }
}

void Bitmap::setRowOrder(RowOrder rows) {
  if (rows == m_rows)
    return;
  flip();
  m_rows = rows;
}

// Unknown flag bits come back cleared.
uint32_t loadLibraries(uint32_t flags) { return flags & (kKitKernel | kKitDisplay | kKitFile | kKitImageList); }

}  // namespace plat::imaging
