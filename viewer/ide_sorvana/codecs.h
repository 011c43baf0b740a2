// The formats of IDE_Sorvana: each a probe, a whole-picture decode into a 24-bit (or, for BMP,
// its own) packed DIB, and an encoder from a 24-bit picture.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sorvana {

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
  std::vector<uint8_t> dib;
  int32_t status = 0;
};
Decoded decode(Format format, std::span<const uint8_t> data, uint32_t page);

// A 24-bit picture (bottom-up BGR rows padded to 4 bytes) as a file of the format; empty on
// failure.
std::vector<uint8_t> encode(Format format, const uint8_t* bits, uint32_t width, uint32_t height);

// A packed 24-bit DIB of the size with its rows filled by rows(y, out) from the top (BGR).
std::vector<uint8_t> packedDib24(uint32_t width, uint32_t height);
uint8_t* dibRow(std::vector<uint8_t>& dib, uint32_t width, uint32_t height, uint32_t topRow);

}  // namespace sorvana
