// What svlink needs of device discovery and of the device list SvDiscover.ini.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace svl {

// One connected supported device (the fields of a discovery record that svlink reads).
struct DeviceEnumRecord {
  uint16_t interface = 0;  // 1 USB, 2 parallel
  std::string portName;    // "LPT1:" .. "LPT3:", "USB"
  std::string modelName;   // the matching "Supported Devices" entry
  std::string deviceId;    // IEEE 1284 device id text, without its length prefix
  uint16_t deviceType = 0;
};

inline constexpr uint32_t kEnumParallel = 0x00010000;
inline constexpr uint32_t kEnumMatchDeviceId = 0x0001;

// Lists the supported devices connected to the parallel ports (at most `room` records) through
// the discovery library's SvLinkEnumDevice with the flags 00010001h, and returns its result: 0
// on success (also with nothing found), non-zero when the enumeration failed. This is where the
// parallel port asks for discovery; the USB-interface port asks with its own flags.
uint16_t enumerateParallelDevices(std::vector<DeviceEnumRecord>& records, uint32_t room);

// The supported-device table: one entry per device of SvDiscover.ini in the system folder.
struct SupportedDeviceEntry {
  std::string modelName;  // at most 63 characters
  uint16_t deviceType = 0;
  std::string modelKey;  // at most 7 characters
};

std::vector<SupportedDeviceEntry> readSupportedDevices();

// The device type of the first entry whose model name is a case-insensitive prefix of `model`;
// 1 (unknown device) when none is, 0 for a null model.
uint16_t supportedDeviceType(const std::vector<SupportedDeviceEntry>& table, const char* model);

}  // namespace svl
