// The device-independent bitmap as the scanner stacks pass it: a BITMAPINFOHEADER (40 bytes: size
// u32, width i32, height i32 (positive: bottom-up), planes u16, bit count u16, compression u32,
// image size u32, x and y pixels per metre i32, colours used u32, colours important u32), the
// colour table (2 or 256 entries of 4 bytes for 1 and 8 bits, a grey ramp; none for 24), then
// the rows, each padded to 4 bytes.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "plat/bytes.h"

namespace plat::dib {

inline constexpr size_t kDibHeaderSize = 40;
inline constexpr size_t kFileHeaderSize = 14;  // "BM", file size u32, 0 u32, offset of the rows u32
inline constexpr uint64_t kDibLimit = 0x7FFFFFFF;

struct DibLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  bool bottomUp = true;
  uint16_t bitCount = 24;
  uint32_t paletteEntries = 0;
  uint32_t stride = 0;    // bytes per stored row
  size_t bitsOffset = 0;  // where the rows begin
  size_t totalSize = 0;   // header, table and rows
};

// The layout of an uncompressed bottom-up DIB of these dimensions: nullopt for a width or height
// of 0, a bit count other than 1, 8 or 24, or a total over 2 GB.
// The layout a header describes: nullopt for a header size below 40, a width or height of 0, a
// bit count other than 1, 8 or 24, compression, or a total larger than `bytes` (parseDib).
// writeDibHeader writes the header and a grey colour table for `layout` into the start of `out`.
inline std::optional<DibLayout> dibLayout(uint32_t width, uint32_t height, uint16_t bitCount) {
  if (width == 0 || height == 0 || (bitCount != 1 && bitCount != 8 && bitCount != 24))
    return std::nullopt;
  DibLayout d;
  d.width = width;
  d.height = height;
  d.bitCount = bitCount;
  d.paletteEntries = bitCount == 24 ? 0 : (1u << bitCount);
  const uint64_t stride = ((uint64_t(width) * bitCount + 31) / 32) * 4;
  const uint64_t total = kDibHeaderSize + 4ull * d.paletteEntries + stride * height;
  if (total > kDibLimit)
    return std::nullopt;
  d.stride = uint32_t(stride);
  d.bitsOffset = kDibHeaderSize + 4ull * d.paletteEntries;
  d.totalSize = size_t(total);
  return d;
}

inline std::optional<DibLayout> parseDib(std::span<const uint8_t> b) {
  if (b.size() < kDibHeaderSize)
    return std::nullopt;
  const uint32_t headerSize = loadLe32(b, 0);
  const auto width = int32_t(loadLe32(b, 4));
  const auto height = int32_t(loadLe32(b, 8));
  const uint16_t bitCount = loadLe16(b, 14);
  const uint32_t compression = loadLe32(b, 16);
  const uint32_t coloursUsed = loadLe32(b, 32);
  if (headerSize < kDibHeaderSize || headerSize > b.size() || width <= 0 || height == 0 || height == INT32_MIN ||
      compression != 0)
    return std::nullopt;
  auto d = dibLayout(uint32_t(width), uint32_t(height < 0 ? -height : height), bitCount);
  if (!d)
    return std::nullopt;
  if (coloursUsed != 0 && bitCount != 24) {
    if (coloursUsed > d->paletteEntries)
      return std::nullopt;
    d->paletteEntries = coloursUsed;
  }
  d->bottomUp = height > 0;
  const uint64_t offset = uint64_t(headerSize) + 4ull * d->paletteEntries;
  const uint64_t total = offset + uint64_t(d->stride) * d->height;
  if (total > b.size())
    return std::nullopt;
  d->bitsOffset = size_t(offset);
  d->totalSize = size_t(total);
  return d;
}

inline void writeDibHeader(const DibLayout& d, uint32_t dpi, std::span<uint8_t> out) {
  const auto perMetre = uint32_t(std::lround(dpi / 0.0254));
  storeLe32(out, 0, kDibHeaderSize);
  storeLe32(out, 4, d.width);
  storeLe32(out, 8, d.bottomUp ? d.height : uint32_t(-int32_t(d.height)));
  storeLe16(out, 12, 1);
  storeLe16(out, 14, d.bitCount);
  storeLe32(out, 16, 0);
  storeLe32(out, 20, uint32_t(d.stride * d.height));
  storeLe32(out, 24, perMetre);
  storeLe32(out, 28, perMetre);
  storeLe32(out, 32, d.paletteEntries);
  storeLe32(out, 36, 0);
  for (uint32_t i = 0; i < d.paletteEntries; ++i) {
    const auto grey = uint8_t(d.paletteEntries == 2 ? (i ? 255 : 0) : i);
    const size_t at = kDibHeaderSize + 4 * i;
    out[at] = out[at + 1] = out[at + 2] = grey;
    out[at + 3] = 0;
  }
}

}  // namespace plat::dib
