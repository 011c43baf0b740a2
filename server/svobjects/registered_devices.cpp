/*
 * Turns the registry's record of installed devices into a list and keeps each device's pool
 * counter. The reader first joins the target lists of the installed versions into one text, then
 * cuts the device keys out of it by position and opens each key for its values. The counter's
 * writer opens the same device keys, and no state is kept between calls.
 */
#include "registered_devices.h"

#include <string_view>

#include "plat/registry.h"
#include "svbase_trace.h"

namespace svs {

namespace {

constexpr char kInstallVersions[] = "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common\\InstallVersions";
constexpr char kDevices[] = "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\";

// Cuts to at most maximum - 1 characters, so 128 keeps 127; a missing value becomes an empty
// string. The maximum must be at least 1, since 0 would wrap around.
std::string limited(std::optional<std::string> value, size_t maximum) {
  std::string text = value.value_or("");
  if (text.size() >= maximum)
    text.resize(maximum - 1);
  return text;
}

}  // namespace

bool readRegisteredDevices(std::vector<RegisteredDevice>& devices) {
  SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "EnumDeviceForReg..ENTRY.\n");
  devices.clear();
  std::string list;
  plat::RegKey versions;
  // Without this key the list stays empty and the function still returns true, with no devices.
  if (versions.open(plat::HKEY_LOCAL_MACHINE, kInstallVersions) == 0) {
    for (const std::string& version : versions.subKeyNames()) {
      plat::RegKey key;
      std::optional<std::string> targets;
      if (key.open(versions.get(), version) == 0)
        targets = key.readString("TargetDevices");
      if (!targets) {
        SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "EnumDeviceForReg..ERROR.\n");
        continue;
      }
      list += limited(targets, 257);
      // The comma closes each version's part, so the number of commas equals the number of keys.
      // "T1,U1" and "V1" join to "T1,U1,V1," with three commas and keys at 0, 3 and 6.
      list += ',';
    }
  } else {
    SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "EnumDeviceForReg..ERROR.\n");
  }
  // Two-character keys, each three characters after the one before; one device per comma.
  size_t count = 0;
  for (char c : list)
    count += c == ',';
  for (size_t i = 0, at = 0; i < count; ++i, at += 3) {
    if (at + 2 > list.size())
      break;
    RegisteredDevice device;
    device.deviceKey = list.substr(at, 2);
    plat::RegKey key;
    if (key.open(plat::HKEY_LOCAL_MACHINE, std::string(kDevices) + device.deviceKey) != 0) {
      SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "EnumDeviceForReg..ERROR.\n");
      return false;
    }
    device.modelName = limited(key.readString("MDL"), 128);
    device.portName = limited(key.readString("Port"), 128);
    device.version = limited(key.readString("Vertion"), 8);
    device.poolStatus = key.readDword("PoolStatus").value_or(0);
    devices.push_back(std::move(device));
  }
  SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "EnumDeviceForReg..EXIT.\n");
  return true;
}

uint16_t modelCode(const std::string& deviceKey) {
  if (deviceKey == "T1")
    return 22;
  if (deviceKey == "U1")
    return 23;
  if (deviceKey == "V1")
    return 24;
  return 1;
}

void writePoolStatus(const std::string& deviceKey, uint32_t n) {
  plat::RegKey key;
  if (key.open(plat::HKEY_LOCAL_MACHINE, std::string(kDevices) + deviceKey, plat::access::kKeyAllAccess) != 0) {
    SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "WriteRegPoolStatus..ERROR.\n");
    return;
  }
  // A device key without the value counts from 0, so a first add of 2 stores 2.
  uint32_t value = n == 0 ? 0 : key.readDword("PoolStatus").value_or(0) + n;
  (void)key.writeDword("PoolStatus", value);
}

}  // namespace svs
