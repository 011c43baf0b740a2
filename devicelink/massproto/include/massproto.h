// The USB mass-storage class protocol as the driver and the simulated device both speak it: the
// interface protocols, the class requests, and the Bulk-Only command block wrapper and command
// status wrapper as field tables, so that the two sides cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plat/bytes.h"

namespace massproto {

// Interface protocols of class 8.
inline constexpr uint8_t kProtocolCbi = 0x00;             // Control/Bulk/Interrupt with the interrupt status
inline constexpr uint8_t kProtocolCbiNoInterrupt = 0x01;  // ... without it
inline constexpr uint8_t kProtocolBulkOnly = 0x50;

// Class requests to the interface.
inline constexpr uint8_t kRequestAdsc = 0x00;       // CBI: the command block
inline constexpr uint8_t kRequestGetMaxLun = 0xFE;  // Bulk-Only
inline constexpr uint8_t kRequestBulkReset = 0xFF;  // Bulk-Only mass-storage reset

// ---------------------------------------------------------------------------------------------
// Command block wrapper (31 bytes, little-endian), host to device:
//   0  u32  signature 43425355h
//   4  u32  tag, echoed by the status wrapper
//   8  u32  data transfer length
//   12 u8   flags: 80h data to the host
//   13 u8   logical unit (bits 3-0)
//   14 u8   command block length, 1 to 16
//   15      the command block, 16 bytes
namespace cbw {
inline constexpr uint32_t kSignatureValue = 0x43425355;
inline constexpr size_t kSize = 31;
inline constexpr size_t kMaxBlockLength = 16;
inline constexpr uint8_t kFlagToHost = 0x80;
inline constexpr uint8_t kLunMask = 0x0F;
inline constexpr plat::Field kSignature = plat::field::le32(0);
inline constexpr plat::Field kTag = plat::field::le32(4);
inline constexpr plat::Field kLength = plat::field::le32(8);
inline constexpr plat::Field kFlags = plat::field::u8(12);
inline constexpr plat::Field kLun = plat::field::u8(13);
inline constexpr plat::Field kBlockLength = plat::field::u8(14);
inline constexpr plat::Field kBlock = plat::field::bytes(15, kMaxBlockLength);
static_assert(kBlock.end() == kSize);
}  // namespace cbw

// Command status wrapper (13 bytes, little-endian), device to host:
//   0  u32  signature 53425355h
//   4  u32  the command's tag
//   8  u32  residue: the data transfer length less the data processed
//   12 u8   status: 0 passed, 1 failed, 2 phase error
namespace csw {
inline constexpr uint32_t kSignatureValue = 0x53425355;
inline constexpr size_t kSize = 13;
inline constexpr uint8_t kPassed = 0, kFailed = 1;
inline constexpr plat::Field kSignature = plat::field::le32(0);
inline constexpr plat::Field kTag = plat::field::le32(4);
inline constexpr plat::Field kResidue = plat::field::le32(8);
inline constexpr plat::Field kStatus = plat::field::u8(12);
static_assert(kStatus.end() == kSize);
}  // namespace csw

}  // namespace massproto
