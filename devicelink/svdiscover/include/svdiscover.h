// Device discovery: the supported devices connected to the parallel ports LPT1 to LPT3 and to
// USB, told from other devices by the device list SvDiscover.ini.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "plat/bytes.h"

// One discovered device, 230 bytes, as the caller's array holds it. The bytes are the record;
// read and write them through decode and encode below (little-endian, field by field):
//
//   offset  width  field
//   0       u16    interface: 1 USB, 2 parallel
//   2       32     port name, zero-terminated: "LPT1:", "LPT2:", "LPT3:" or "USB"
//   34      64     model name, zero-terminated: the matching "Supported Devices" entry
//   98      130    IEEE 1284 device id text without its length prefix, zero-terminated (at most
//                  129 characters); empty when the device id was not read
//   228     u16    device type from the model's "DeviceType"
struct DeviceEnumRecord {
  uint8_t bytes[230];
};
static_assert(sizeof(DeviceEnumRecord) == 230);

namespace svdiscover {

inline constexpr size_t kRecordSize = 230;
inline constexpr size_t kInterfaceOffset = 0;
inline constexpr size_t kPortNameOffset = 2, kPortNameSize = 32;
inline constexpr size_t kModelNameOffset = 34, kModelNameSize = 64;
inline constexpr size_t kDeviceIdOffset = 98, kDeviceIdSize = 130;
inline constexpr size_t kDeviceTypeOffset = 228;

inline constexpr uint16_t kInterfaceUsb = 1;
inline constexpr uint16_t kInterfaceParallel = 2;

// Flags of SvLinkEnumDevice.
inline constexpr uint32_t kEnumParallel = 0x00010000;
inline constexpr uint32_t kEnumUsb = 0x00020000;
inline constexpr uint32_t kEnumOther = 0x00040000;     // enumerates nothing; 0 while "USB" is not supported
inline constexpr uint32_t kMatchDeviceId = 0x0001;     // USB: read the device id, require the model in it
inline constexpr uint32_t kMatchDescription = 0x0002;  // USB: the registry description alone

// Results of SvLinkEnumDevice.
inline constexpr uint16_t kOk = 0;
inline constexpr uint16_t kBadArgument = 1;
inline constexpr uint16_t kNoMemory = 2;
inline constexpr uint16_t kFailed = 3;

// The most records one call fills, whatever the caller's room.
inline constexpr uint32_t kMaxRecords = 10;

// A record's fields in natural types.
struct Record {
  uint16_t interface = 0;
  std::string portName;
  std::string modelName;
  std::string deviceId;
  uint16_t deviceType = 0;
  friend bool operator==(const Record&, const Record&) = default;
};

// The zero-terminated text of a field (up to its size when no terminator is there).
inline std::string getText(const DeviceEnumRecord& r, size_t off, size_t size) {
  size_t n = 0;
  while (n < size && r.bytes[off + n] != 0)
    ++n;
  return std::string(reinterpret_cast<const char*>(r.bytes + off), n);
}
// Writes text cut to size - 1 characters and zero-fills the rest of the field.
inline void putText(DeviceEnumRecord& r, size_t off, size_t size, const std::string& text) {
  const size_t n = text.size() < size ? text.size() : size - 1;
  for (size_t i = 0; i < size; ++i)
    r.bytes[off + i] = i < n ? static_cast<uint8_t>(text[i]) : 0;
}

inline Record decode(const DeviceEnumRecord& r) {
  return Record{plat::loadLe16(r.bytes, kInterfaceOffset), getText(r, kPortNameOffset, kPortNameSize),
                getText(r, kModelNameOffset, kModelNameSize), getText(r, kDeviceIdOffset, kDeviceIdSize),
                plat::loadLe16(r.bytes, kDeviceTypeOffset)};
}
inline void encode(const Record& in, DeviceEnumRecord& r) {
  plat::storeLe16(r.bytes, kInterfaceOffset, in.interface);
  putText(r, kPortNameOffset, kPortNameSize, in.portName);
  putText(r, kModelNameOffset, kModelNameSize, in.modelName);
  putText(r, kDeviceIdOffset, kDeviceIdSize, in.deviceId);
  plat::storeLe16(r.bytes, kDeviceTypeOffset, in.deviceType);
}

}  // namespace svdiscover

extern "C" {

// Lists the supported connected devices into records: parallel ports first (flag 00010000h),
// then USB (00020000h, low 16 bits the match kind: 1 by device id, 2 by registry description).
// *count is the room on entry and the records filled on return (never more than 10).
// Bit 00040000h enumerates nothing and makes the result 0 while "USB" is not a supported port.
// 0 success, also with nothing found; 1 a null argument, no interface bit, or another match
// kind; 2 no memory; 3 the list's file name cannot be formed, USB on a system that is neither
// Windows 98/ME nor 2000/XP, or a failed enumeration step (*count then holds what was found).
uint16_t SvLinkEnumDevice(DeviceEnumRecord* records, uint32_t* count, uint32_t flags);

}  // extern "C"
