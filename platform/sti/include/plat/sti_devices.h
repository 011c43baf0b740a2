// The still-image devices of the machine: the devices of the "Image" setup class whose driver
// key names a still-image driver (USDClass), as plug and play and the driver's installation
// leave them in HKLM. Every scanner stack of the machine finds its devices here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plat/com.h"
#include "plat/registry.h"

namespace plat::sti {

// HKLM: the image class's driver keys, one per device ("0000", "0001", ...).
inline constexpr char kImageClassKey[] =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

struct DeviceRecord {
  std::string deviceName;    // the device's internal name: the class id, a backslash, the key ("{6BDD...}\0000")
  std::string driverKey;     // below HKLM
  std::string friendlyName;  // "FriendlyName", else "DriverDesc"
  std::string vendor;        // "Vendor"
  std::string portName;      // "CreateFileName"
  com::CLSID usdClass{};     // "USDClass"
  bool wia = false;          // "WIA" 1: the driver has the WIA mini-driver view too
  // "USDLibrary": the library whose factory makes the driver, where two drivers register one
  // class id; empty: the class's registration decides.
  std::string usdLibrary;
};

// The keys of the class that name a driver class (USDClass, a braced class id) and have
// SubClass "StillImage", in key order. A key with a malformed class id is left out.
std::vector<DeviceRecord> stillImageDevices();
std::optional<DeviceRecord> findDevice(const std::string& deviceName);

// What an installation writes for a device into driver key `key` ("0000"): the driver class,
// the names, the port and a "DeviceData" subkey. False when the key cannot be written (only
// administrators write HKLM).
// usdLibrary, when given, names the library that makes the device's driver ("USDLibrary").
bool installDevice(const std::string& key, const com::CLSID& usdClass, const std::string& friendlyName,
                   const std::string& portName, bool wia, const std::string& usdLibrary = {});

// A new driver object of the device, asked for iid: from its "USDLibrary" when it names one,
// else through the class's registration. Errors as plat::com::CoCreateInstance.
com::HRESULT createDriver(const DeviceRecord& device, const com::IID& iid, void** out);

}  // namespace plat::sti
