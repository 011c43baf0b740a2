// The device a printer prints to: the printer's driver name, looked for among the device keys
// of the machine.
#include <string>
#include <vector>

#include "device.h"
#include "plat/ascii.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "plat/win32.h"
#include "svbase_trace.h"

namespace svoutput {

namespace {

constexpr const char* kDevicesKey = "SOFTWARE\\Tarvex\\Sorvana4\\Devices";
constexpr size_t kMaxDriverName = 511;

std::string driverOf(const std::string& printerName) {
  std::vector<plat::PrinterInfo2> printers;
  if (!plat::EnumPrinters(&printers))
    return {};
  for (const auto& p : printers)
    if (plat::equalNoCase(p.printerName, printerName))
      return p.driverName;
  return {};
}

}  // namespace

std::string deviceNameOf(const std::string& printerName) {
  const std::string driver = driverOf(printerName);
  if (driver.empty())
    return {};
  plat::RegKey devices;
  if (const plat::LSTATUS rc = devices.open(plat::HKEY_LOCAL_MACHINE, kDevicesKey); rc != 0) {
    SV_TRACE(kTraceModule, 1, "RegOpenKeyEx failed - %d\n", static_cast<int>(rc));
    return {};
  }
  uint32_t subKeys = 0;
  if (const plat::LSTATUS rc = plat::RegQueryInfoKey(devices.get(), nullptr, nullptr, nullptr, &subKeys, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
      rc != 0) {
    SV_TRACE(kTraceModule, 1, "RegQueryInfoKey failed [GetColorAndQuality] - %d\n", static_cast<int>(rc));
    return {};
  }
  for (uint32_t i = 0; i < subKeys; ++i) {
    char name[256];
    uint32_t length = sizeof name;
    if (plat::RegEnumKeyEx(devices.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != 0)
      continue;
    plat::RegKey device;
    if (const plat::LSTATUS rc = device.open(devices.get(), name); rc != 0) {
      SV_TRACE(kTraceModule, 1, "RegOpenKeyEx failed [MDL] - %d\n", static_cast<int>(rc));
      continue;
    }
    const auto value = device.readString("PrinterDriver");
    if (!value || value->size() > kMaxDriverName || *value != driver)
      continue;
    return device.readString("MDL").value_or(std::string());
  }
  return {};
}

}  // namespace svoutput
