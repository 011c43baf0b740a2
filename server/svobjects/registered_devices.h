// The devices the installation registered: every installed version's "TargetDevices" list and
// each device key's values under HKLM "SOFTWARE\Tarvex\Sorvana4\Devices".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace svs {

struct RegisteredDevice {
  std::string deviceKey;  // two characters, e.g. "T1"
  std::string modelName;  // "MDL"
  std::string portName;   // "Port"
  std::string version;    // "Vertion" (read, not used)
  uint32_t poolStatus = 0;
};

// Reads every registered device, in list order (a device listed by two versions appears twice).
// False when a listed device key cannot be opened; `devices` then holds what was read before it.
bool readRegisteredDevices(std::vector<RegisteredDevice>& devices);

// The model code of a device key: "T1" 22, "U1" 23, "V1" 24, any other 1.
uint16_t modelCode(const std::string& deviceKey);

// "PoolStatus" of a device key: n = 0 writes 0, otherwise adds n to the stored value.
void writePoolStatus(const std::string& deviceKey, uint32_t n);

}  // namespace svs
