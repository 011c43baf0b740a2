// JPEG coding in memory over libjpeg-turbo, for plain JPEG files and the separate JPEG library.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "plat/imaging.h"

namespace plat::imaging::jpeg {

inline bool looksLikeJpeg(std::span<const uint8_t> bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// Size and depth (8 for grey, 24 otherwise) from the frame header.
int info(std::span<const uint8_t> bytes, uint32_t* width, uint32_t* height, uint32_t* bits);
// Decodes into a new top-down bitmap of 8 (grey) or 24 (red-green-blue) bits.
int decode(std::span<const uint8_t> bytes, Bitmap* out);
// Encodes an 8- or 24-bit bitmap (either colour order) at libjpeg quality 1..100.
int encode(const Bitmap& image, int quality, std::vector<uint8_t>* out);

}  // namespace plat::imaging::jpeg
