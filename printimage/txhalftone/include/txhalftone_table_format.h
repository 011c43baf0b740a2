// The typed halftone table of the table database, written once for its two users: the
// halftoning library reads and restores it (ht_tables.cpp), the test table writer makes it.
//
// Header and entries, all little-endian:
//
// | offset | size | field                                                   |
// |--------|------|---------------------------------------------------------|
// | 0      | 4    | magic, kTableMagic                                      |
// | 4      | 4    | total size, header included                             |
// | 8      | 4    | entry count n                                           |
// | 12     | 4    | flags; kFlagScrambled: the body is scrambled            |
// | 16     | 8 n  | n entries: u32 descriptor, u32 value                    |
//
// | descriptor               | value                                                     |
// |--------------------------|-----------------------------------------------------------|
// | kDescName | name length  | offset of a 16-byte, NUL-terminated name field            |
// | kDescInline              | the value itself                                          |
// | kDescNested              | offset of a nested typed table, behind the parent's header |
// | bit 31 clear             | offset of an array: bit 30 signed, bits 26-29 element width - 1, bits 0-25 count |
//
// The scrambled form covers the body (everything behind the 16-byte header, a multiple of 8
// bytes). The writer takes the check of the plain body (below), stores it exclusive-or the last
// 4-byte group, then exclusive-ors every byte but that group with the low byte of a
// right-shifting Galois register (taps kTaps) seeded with that stored group ^ kKeySalt
// (kKeySalt where that is 0) and stepped before each byte. The check runs over every 4-byte
// group g but the last: lane b adds byte b (mod 256); check = rotl(check, 5) + (sum of
// kWeights[b] * byte b) % kModulus + kAddend, from kCheckSeed; the check of the body is the
// four lanes as a little-endian word ^ check. The reader undoes it in the opposite order.
#pragma once

#include <cstdint>

namespace ht::table {

inline constexpr uint32_t kTableMagic = 0x50178516u;
inline constexpr uint32_t kFlagScrambled = 0x80000000u;

inline constexpr uint32_t kDescName = 0x9A000000u;
inline constexpr uint32_t kDescInline = 0xF8000000u;
inline constexpr uint32_t kDescNested = 0xDC000000u;

// The constants of the scrambled form.
inline constexpr uint32_t kKeySalt = 0x5A17C3E9u;
inline constexpr uint32_t kCheckSeed = 0x0D15EA5Eu;
inline constexpr uint32_t kWeights[4] = {3, 5, 7, 11};
inline constexpr uint32_t kModulus = 251;
inline constexpr uint32_t kAddend = 17;
inline constexpr uint32_t kTaps = 0x80200003u;

}  // namespace ht::table
