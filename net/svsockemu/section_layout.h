// The shared section of the socket emulation: 27 slots, one per socket, then the count of sockets
// in use. Every field is a little-endian 32-bit word read and written through plat/bytes.h.
//
// | offset in a slot | width | field |
// |---|---|---|
// | 0 | D | data buffer (D = 40,000; 5,000 in the older build) |
// | D + 0 | 4 | datagram bytes waiting |
// | D + 4 | 4 | stream bytes waiting |
// | D + 8 | 4 | read offset into the data buffer |
// | D + 12 | 4 | socket number, 1 to 27; 0 marks a free slot |
// | D + 16 | 4 | type: 1 stream, 2 datagram |
// | D + 20 | 4 | protocol as given |
// | D + 24 | 4 | port: the bound address's port field; the socket number until bound |
// | D + 28 | 4 | owner window |
// | D + 32 | 4 | window message for events |
// | D + 36 | 4 | event mask as given |
// | D + 40 | 4 | peer socket number: the partner, the last connection waiting to be accepted
// |   |   | (listening socket), or the last datagram sender |
// | D + 44 | 4 | connected flag |
// | D + 48 | 4 | bound flag |
// | D + 52 | 4 | listening flag |
// | D + 56 | 4 | selected flag |
//
// Slot k starts at k x (D + 60) and is socket k + 1; the count lies after the 27th slot.
#pragma once

#include <cstddef>
#include <cstdint>

namespace svsockemu {

#ifndef SVSOCKEMU_DATA_SIZE
#define SVSOCKEMU_DATA_SIZE 40000
#endif

inline constexpr uint32_t kDataSize = SVSOCKEMU_DATA_SIZE;
inline constexpr uint32_t kSlots = 27;
inline constexpr uint32_t kSlotSize = kDataSize + 60;
inline constexpr size_t kCountOffset = size_t{kSlots} * kSlotSize;
inline constexpr size_t kSectionSize = kCountOffset + 4;

enum Field : uint32_t {
  kDatagramBytes = kDataSize + 0,
  kStreamBytes = kDataSize + 4,
  kReadOffset = kDataSize + 8,
  kNumber = kDataSize + 12,
  kType = kDataSize + 16,
  kProtocol = kDataSize + 20,
  kPort = kDataSize + 24,
  kWindow = kDataSize + 28,
  kMessage = kDataSize + 32,
  kEvents = kDataSize + 36,
  kPeer = kDataSize + 40,
  kConnected = kDataSize + 44,
  kBound = kDataSize + 48,
  kListening = kDataSize + 52,
  kSelected = kDataSize + 56,
};

static_assert(kDataSize != 40000 || kSectionSize == 1081624);
static_assert(kDataSize != 5000 || kSectionSize == 136624);

}  // namespace svsockemu
