// The requests of the machine's still-image SCSI and USB scanner drivers, as the scanner drivers'
// pass-through transports send them with plat::kernel's calls on a scanner's device name. Our own
// request numbers. A request that carries addresses is sent in place
// (kernel::deviceIoControlInPlace): its addresses are offsets into the request's image, which
// holds the record first and then the memory the addresses reach.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plat/bytes.h"

namespace plat::sti::scanio {

// The SCSI scanner driver.
inline constexpr uint32_t IOCTL_SCSISCAN_CMD = 0x00190012;          // in place: the command record
inline constexpr uint32_t IOCTL_SCSISCAN_SET_TIMEOUT = 0x0019001C;  // in: u32 seconds; out: u32 the previous

// The 44-byte command record (SCSISCAN_CMD), little-endian.
namespace cmd {
inline constexpr size_t kSize = 44;
inline constexpr size_t kRecordSize = 0;       // u32: 44
inline constexpr size_t kFlags = 4;            // u32: kDataIn, kDataOut or 0
inline constexpr size_t kCdbLength = 8;        // u8
inline constexpr size_t kSenseLength = 9;      // u8: 14
inline constexpr size_t kTransferLength = 12;  // u32
inline constexpr size_t kCdb = 16;             // 16 bytes
inline constexpr size_t kStatusAddress = 32;   // u32: the status byte
inline constexpr size_t kSenseAddress = 36;    // u32: the sense buffer
inline constexpr size_t kDataAddress = 40;     // u32: the data of the transfer
inline constexpr uint32_t kDataIn = 0x40, kDataOut = 0x80;
inline constexpr uint8_t kAutoSense = 0x80;  // status byte: sense data came
inline constexpr size_t kSenseSize = 14;
}  // namespace cmd

// The USB scanner driver: control requests of the device's vendor protocol, the wait for a
// device event, and bulk data as reads and writes of the handle.
inline constexpr uint32_t IOCTL_READ_REGISTERS = 0x80002014;        // in place: the register request
inline constexpr uint32_t IOCTL_WRITE_REGISTERS = 0x80002018;       // in place: the register request
inline constexpr uint32_t IOCTL_WAIT_ON_DEVICE_EVENT = 0x80002008;  // out: the 8-byte event record

// The 16-byte register request, little-endian: the value (operation code in the high byte), the
// length of the data and its address, the index.
namespace regs {
inline constexpr size_t kSize = 16;
inline constexpr size_t kValue = 0;        // u16
inline constexpr size_t kLength = 2;       // u16
inline constexpr size_t kDataAddress = 4;  // u32
inline constexpr size_t kIndex = 8;        // u16: 0
inline constexpr size_t kEventSize = 8;
}  // namespace regs

}  // namespace plat::sti::scanio
