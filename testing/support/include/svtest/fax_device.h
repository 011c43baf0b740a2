// A device registered as the machine's default fax device, as the installation leaves its key.
#pragma once

#include <string>

#include "plat/registry.h"

namespace svtest {

// Device key `key` as the default fax device, its model "MDL" and, when given, its fax printer
// driver "FaxDriver"; false when a key or a value could not be written.
inline bool registerDefaultFaxDevice(const std::string& key, const std::string& model,
                                     const std::string& faxDriver = {}) {
  constexpr char kDevices[] = "Software\\Tarvex\\Sorvana4\\Devices";
  plat::RegKey devices, device;
  return devices.create(plat::HKEY_LOCAL_MACHINE, kDevices) == 0 && devices.writeString("DefaultFaxDevice", key) == 0 &&
         device.create(plat::HKEY_LOCAL_MACHINE, std::string(kDevices) + "\\" + key) == 0 &&
         device.writeString("MDL", model) == 0 &&
         (faxDriver.empty() || device.writeString("FaxDriver", faxDriver) == 0);
}

}  // namespace svtest
