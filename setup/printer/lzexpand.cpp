// Our expander of the LZ-compressed "_" files (the layout is in lzexpand.h).
#include "lzexpand.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "plat/bytes.h"
#include "plat/win32.h"

namespace svprnsetup::lz {

// Expands a whole file in memory: put sends each byte both to the output and to the ring window
// that later matches copy from.
plat::Result<std::vector<uint8_t>> expand(std::span<const uint8_t> file) {
  if (file.size() < kHeaderSize || std::memcmp(file.data(), kMagic, sizeof kMagic) != 0 || file[8] != 'A')
    return plat::Error{plat::err::kInvalidData};
  const uint32_t size = plat::loadLe32(file, 10);
  std::vector<uint8_t> out;
  // Seventeen input bytes (a flag byte and eight matches) give at most 8 * 18 = 144, under nine
  // times, so an overstated size cannot reserve more.
  out.reserve(std::min<size_t>(size, file.size() * 9));
  std::array<uint8_t, kWindowSize> window;
  window.fill(' ');
  size_t pos = kWindowStart;
  const auto put = [&](uint8_t c) {
    out.push_back(c);
    window[pos] = c;
    pos = (pos + 1) % kWindowSize;
  };
  size_t at = kHeaderSize;
  // The declared size bounds the output: data past it are not expanded.
  while (at < file.size() && out.size() < size) {
    const uint8_t flags = file[at++];
    for (int bit = 0; bit < 8 && at < file.size() && out.size() < size; ++bit) {
      if (flags & (1u << bit)) {
        put(file[at++]);
        continue;
      }
      if (at + 1 >= file.size())
        return plat::Error{plat::err::kInvalidData};
      const size_t offset = file[at] | ((file[at + 1] & 0xF0u) << 4);
      const size_t length = (file[at + 1] & 0x0Fu) + 3u;
      at += 2;
      // Goes byte by byte because a match may overlap its own output: an offset one behind pos
      // repeats that byte length times.
      for (size_t k = 0; k < length && out.size() < size; ++k)
        put(window[(offset + k) % kWindowSize]);
    }
  }
  // Input that ends early lands here.
  if (out.size() != size)
    return plat::Error{plat::err::kInvalidData};
  return out;
}

}  // namespace svprnsetup::lz
