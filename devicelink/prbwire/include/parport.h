// What the parallel-port driver and the simulated machine share besides the port request block:
// the system parallel-port driver's internal device controls with the port information record
// they answer, the port's register offsets, and the IEEE 1284 extensibility bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plat/bytes.h"

namespace parport {

// Internal device controls of the system driver's "\Device\ParallelPort<n>".
inline constexpr uint32_t kIoctlAllocate = 0x0016002C;  // pends until the port is this caller's
inline constexpr uint32_t kIoctlGetInfo = 0x00160030;   // answers the information record below
inline constexpr uint32_t kIoctlFree = 0x001600A0;      // frees the port to the longest waiter

// The port information record, little-endian: the base address, the span of the registers, 1
// when a device is attached, and in a record of kInfoSizeWithWaiters bytes also the number of
// allocations waiting for the port.
namespace info {
inline constexpr size_t kSize = 12;
inline constexpr size_t kSizeWithWaiters = 16;
inline constexpr plat::Field kBase = plat::field::le32(0);
inline constexpr plat::Field kSpan = plat::field::le32(4);
inline constexpr plat::Field kAttached = plat::field::le32(8);
inline constexpr plat::Field kWaiting = plat::field::le32(12);
static_assert(kAttached.end() == kSize && kWaiting.end() == kSizeWithWaiters);
}  // namespace info

// Register offsets from the port's base.
namespace reg {
inline constexpr uint32_t kData = 0, kStatus = 1, kControl = 2;
inline constexpr uint32_t kEcpFifo = 0x400;  // also configuration register A in configuration mode
inline constexpr uint32_t kEcpConfigB = 0x401;
inline constexpr uint32_t kEcr = 0x402;
}  // namespace reg

// IEEE 1284 extensibility bytes of a negotiation.
namespace mode {
inline constexpr uint8_t kNibble = 0x00, kDeviceId = 0x04, kEcp = 0x10;
}

}  // namespace parport
