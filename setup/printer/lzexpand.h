// Our expander of the LZ-compressed "_" files of a driver disk.
//
// File layout (little-endian):
//   0   8  magic "SZDD" 88h F0h 27h 33h
//   8   1  compression mode, 'A'
//   9   1  the last character of the expanded file's name (the "_" stands for it)
//   10  4  u32 size of the expanded data
//   14  .. blocks: a flag byte, then eight items, the flag's bits from the lowest: 1 a literal
//          byte; 0 a match of two bytes b0 b1, window offset b0 | (b1 & F0h) << 4, length
//          (b1 & 0Fh) + 3, copied from a 4,096-byte window that starts filled with blanks and
//          takes every expanded byte from offset 4,096 - 16 on, wrapping.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "plat/result.h"

namespace svprnsetup::lz {

inline constexpr uint8_t kMagic[8] = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33};
inline constexpr size_t kHeaderSize = 14;
inline constexpr size_t kWindowSize = 4096;
inline constexpr size_t kWindowStart = kWindowSize - 16;

// The expanded bytes; ERROR_INVALID_DATA (13) for a file that is not of the layout above or
// whose data do not give the size it declares.
plat::Result<std::vector<uint8_t>> expand(std::span<const uint8_t> file);

}  // namespace svprnsetup::lz
