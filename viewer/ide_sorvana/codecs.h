// The formats of IDE_Sorvana: each a probe, a whole-picture decode into a 24-bit (or, for BMP,
// its own) packed DIB, and an encoder from a 24-bit picture.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plat/global_memory.h"

namespace sorvana {

// A packed DIB in a global memory block, as a decoder hands it over; freed unless released.
class DibBlock {
 public:
  DibBlock() = default;
  explicit DibBlock(size_t size) : m_block(plat::GlobalAlloc(plat::kGptr, size)), m_size(m_block ? size : 0) {}
  ~DibBlock() {
    if (m_block)
      plat::GlobalFree(m_block);
  }
  DibBlock(DibBlock&& o) noexcept : m_block(o.m_block), m_size(o.m_size) { o.m_block = nullptr; }
  DibBlock& operator=(DibBlock&& o) noexcept {
    std::swap(m_block, o.m_block);
    std::swap(m_size, o.m_size);
    return *this;
  }
  explicit operator bool() const { return m_block != nullptr; }
  uint8_t* data() const { return static_cast<uint8_t*>(plat::GlobalLock(m_block)); }
  size_t size() const { return m_size; }
  plat::HGLOBAL release() {
    plat::HGLOBAL b = m_block;
    m_block = nullptr;
    return b;
  }

 private:
  plat::HGLOBAL m_block = nullptr;
  size_t m_size = 0;
};

// No picture larger than this is decoded, whatever its header says.
inline constexpr uint64_t kMaxPixels = uint64_t(1) << 28;

enum class Format : uint8_t { Jpeg, Png, Tiff, Gif, Bmp, WebP };

struct Probe {
  Format format;
  uint32_t width = 0, height = 0;
  uint32_t bitsPerSample = 8, samplesPerPixel = 3;
  uint32_t pages = 1;
};

// Which format the bytes hold, with the picture's size; nullopt for none of them or a header
// that is damaged or too large.
std::optional<Probe> probe(std::span<const uint8_t> data);

// The packed DIB (header, palette, bottom-up rows) of page `page`, or the plug-in status of the
// failure (-5 truncated, -6 not recognised, -7 corrupt, -8 too large, -9 no such page, -10 no
// memory).
struct Decoded {
  DibBlock dib;
  int32_t status = 0;
};
Decoded decode(Format format, std::span<const uint8_t> data, uint32_t page);

// A picture handed out row by row from the top, as BGR rows of width * 3 bytes.
class RowDecoder {
 public:
  virtual ~RowDecoder() = default;
  // The next row into `row`; false when the data ends early or is damaged.
  virtual bool next(uint8_t* row) = 0;
  uint32_t width = 0, height = 0;
};
// The row decoder of page 0 where the format's library gives rows (JPEG; PNG that is neither
// interlaced nor transparent); null otherwise, and for a damaged or too large picture. A JPEG
// asked for a smaller size (0: the natural size) is decoded at the smallest of 1/2, 1/4 and 1/8
// of its size that still covers the size asked (the library's own downscaling).
std::unique_ptr<RowDecoder> startRows(Format format, std::span<const uint8_t> data, uint32_t wantedWidth = 0,
                                      uint32_t wantedHeight = 0);

// A 24-bit picture (bottom-up BGR rows padded to 4 bytes) as a file of the format (JPEG, PNG,
// TIFF, BMP, WebP); empty on failure.
std::vector<uint8_t> encode(Format format, const uint8_t* bits, uint32_t width, uint32_t height);
// An 8-bit palette picture (bottom-up rows padded to 4 bytes; `palette` holds `colours` blue,
// green, red, reserved entries) as a GIF file; empty on failure.
std::vector<uint8_t> encodeGif(const uint8_t* palette, uint32_t colours, const uint8_t* bits, uint32_t width,
                               uint32_t height);

// A packed 24-bit DIB of the size, its rows zero; dibRow is a row counted from the top.
// Empty when memory runs out.
DibBlock packedDib24(uint32_t width, uint32_t height);
uint8_t* dibRow(const DibBlock& dib, uint32_t width, uint32_t height, uint32_t topRow);

}  // namespace sorvana
