// The still-image devices of the image class's driver keys.
#include <cstring>

#include "plat/ascii.h"
#include "plat/sti_devices.h"

namespace plat::sti {

namespace {

// Gives nothing for a key that cannot be opened, has a SubClass other than StillImage, or has a
// missing or malformed USDClass. Other values are optional and get defaults.
std::optional<DeviceRecord> recordOf(const std::string& key) {
  RegKey k;
  const std::string path = std::string(kImageClassKey) + "\\" + key;
  if (k.open(HKEY_LOCAL_MACHINE, path) != 0)
    return std::nullopt;
  const auto subClass = k.readString("SubClass");
  const auto usd = k.readString("USDClass");
  if (!subClass || !equalNoCase(*subClass, "StillImage") || !usd)
    return std::nullopt;
  auto clsid = com::guidFromString(*usd);
  if (!clsid)
    return std::nullopt;
  DeviceRecord r;
  // A key named 0000 gives the class GUID followed by "\0000", the name findDevice looks for.
  r.deviceName = std::string("{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\") + key;
  r.driverKey = path;
  // Falls back from FriendlyName to DriverDesc and then to the key's own name, so it is empty only
  // if a stored text is.
  r.friendlyName = k.readString("FriendlyName").value_or(k.readString("DriverDesc").value_or(key));
  r.vendor = k.readString("Vendor").value_or("");
  r.portName = k.readString("CreateFileName").value_or("");
  r.usdClass = *clsid;
  // Only the value 1 counts; a missing value reads as 0.
  r.wia = k.readDword("WIA").value_or(0) == 1;
  r.usdLibrary = k.readString("USDLibrary").value_or("");
  return r;
}

}  // namespace

std::vector<DeviceRecord> stillImageDevices() {
  std::vector<DeviceRecord> out;
  RegKey cls;
  if (cls.open(HKEY_LOCAL_MACHINE, kImageClassKey) != 0)
    return out;
  for (const std::string& name : cls.subKeyNames())
    if (auto r = recordOf(name))
      out.push_back(*r);
  return out;
}

// Reads the registry anew on each call. The device name matches in any case, the friendly name
// only exactly, and the first match in key order wins where two devices share a friendly name.
std::optional<DeviceRecord> findDevice(const std::string& deviceName) {
  for (const DeviceRecord& r : stillImageDevices())
    if (equalNoCase(r.deviceName, deviceName) || r.friendlyName == deviceName)
      return r;
  return std::nullopt;
}

// Writing to an existing key replaces its values. The first failure ends the work and leaves what
// was already written.
bool installDevice(const std::string& key, const com::CLSID& usdClass, const std::string& friendlyName,
                   const std::string& portName, bool wia, const std::string& usdLibrary) {
  RegKey k, data;
  if (k.create(HKEY_LOCAL_MACHINE, std::string(kImageClassKey) + "\\" + key) != 0)
    return false;
  // Without the delete, installing a device again with no library would keep the old one, and
  // createDriver would go on loading it.
  if (usdLibrary.empty())
    (void)k.deleteValue("USDLibrary");  // none there: nothing to delete
  else if (k.writeString("USDLibrary", usdLibrary) != 0)
    return false;
  return k.writeString("SubClass", "StillImage") == 0 && k.writeString("USDClass", com::guidToString(usdClass)) == 0 &&
         k.writeString("FriendlyName", friendlyName) == 0 && k.writeString("Vendor", "Tarvex") == 0 &&
         k.writeString("CreateFileName", portName) == 0 && k.writeDword("WIA", wia ? 1 : 0) == 0 &&
         data.create(k.get(), "DeviceData") == 0 && data.writeString("DeviceKey", key) == 0;
}

// A device that names its own library gets its driver from there, so the class need not be
// registered; otherwise the class is looked up through COM.
com::HRESULT createDriver(const DeviceRecord& device, const com::IID& iid, void** out) {
  if (!device.usdLibrary.empty())
    return com::createInstanceFromLibrary(device.usdLibrary, device.usdClass, nullptr, iid, out);
  return com::CoCreateInstance(device.usdClass, nullptr, com::CLSCTX_INPROC_SERVER, iid, out);
}

}  // namespace plat::sti
