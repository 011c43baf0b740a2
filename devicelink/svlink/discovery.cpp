// The device list SvDiscover.ini as the port objects read it, and the enumeration of the
// devices on the parallel ports through the discovery library.
#include "discovery.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plat/ascii.h"
#include "plat/ini.h"
#include "svdiscover.h"

namespace svl {

namespace {

constexpr char kIniName[] = "SvDiscover.ini";

std::string profileString(const char* section, const char* key, const char* defaultText, uint32_t size) {
  std::string out(size, '\0');
  const uint32_t n = plat::GetPrivateProfileString(section, key, defaultText, out.data(), size, kIniName);
  out.resize(n);
  return out;
}

}  // namespace

uint16_t enumerateParallelDevices(std::vector<DeviceEnumRecord>& records, uint32_t room) {
  std::array<::DeviceEnumRecord, svdiscover::kMaxRecords> raw{};
  uint32_t count = std::min<uint32_t>(room, static_cast<uint32_t>(raw.size()));
  const uint16_t rc = SvLinkEnumDevice(raw.data(), &count, kEnumParallel | kEnumMatchDeviceId);
  for (uint32_t i = 0; i < count && i < raw.size(); ++i) {
    const svdiscover::Record r = svdiscover::decode(raw[i]);
    records.push_back({r.interface, r.portName, r.modelName, r.deviceId, r.deviceType});
  }
  return rc;
}

std::vector<SupportedDeviceEntry> readSupportedDevices() {
  std::vector<SupportedDeviceEntry> table;
  const uint32_t count = plat::GetPrivateProfileInt("Supported Devices", "DeviceNum", 0, kIniName);
  for (uint32_t i = 1; i <= count; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "Device%u", i);
    SupportedDeviceEntry e;
    e.modelName = profileString("Supported Devices", key, "", 64);
    if (e.modelName.empty())
      break;
    // Leading digits count, as the INI layer reads integers; text or an overlong number never
    // throws out of the library.
    const std::string type = profileString(e.modelName.c_str(), "DeviceType", "0", 4);
    e.deviceType = static_cast<uint16_t>(std::strtoul(type.c_str(), nullptr, 10));
    e.modelKey = profileString(e.modelName.c_str(), "ModelKey", "", 8);
    table.push_back(std::move(e));
  }
  return table;
}

uint16_t supportedDeviceType(const std::vector<SupportedDeviceEntry>& table, const char* model) {
  if (!model)
    return 0;
  for (const auto& e : table)
    if (plat::startsWithNoCase(model, e.modelName))
      return e.deviceType;
  return 1;
}

}  // namespace svl
