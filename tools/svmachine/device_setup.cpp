// The device link's lay-out steps: hardware.ini, SvDiscover.ini and the USB device registry.
#include "device_setup.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "plat/ini.h"
#include "plat/registry.h"
#include "plat/setupapi.h"

namespace fs = std::filesystem;

namespace svmachine {

namespace {

constexpr char kVersionKey[] = "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common\\InstallVersions\\4.0";
constexpr char kDevicesKey[] = "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\";
// The device setup library of the simulated devices' family.
constexpr char kDeviceSetupLibrary[] = "KB2.dll";

// Writes text to a new file; false when it cannot be written.
bool writeNew(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

// A layout file written once: one that exists is kept; `what` and `detail` name it in the notes.
bool writeOnce(LayoutContext& c, const fs::path& file, const std::string& what, const std::string& detail,
               const std::string& text) {
  std::error_code ec;
  if (fs::exists(file, ec)) {
    c.note(what + ": " + file.string() + " kept");
    return true;
  }
  if (!writeNew(file, text)) {
    c.note(what + ": cannot write " + file.string());
    return false;
  }
  c.note(what + ": " + file.string() + " (" + detail + ")");
  return true;
}

bool hardware(LayoutContext& c) {
  const std::string model = kDefaultModel;
  const std::string text =
      "; The simulated devices attached to this machine's ports (platform/kernel/README.md and\n"
      "; platform/setupapi/README.md).\n"
      "[LPT1]\nModel=" +
      model +
      "\n"
      "[USB1]\nModel=" +
      model + "\nDeviceType=" + std::to_string(kDefaultDeviceType) + "\n";
  return writeOnce(c, c.machine.hardwareIni(), "hardware", model + " on LPT1 and USB1", text);
}

bool deviceList(LayoutContext& c) {
  // The profile layer finds the file whatever the case of its name, as discovery and the
  // transport do when they read it.
  const fs::path file = plat::profileFilePath("SvDiscover.ini");
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  const std::string model = kDefaultModel;
  const std::string text =
      "[Supported Ports]\nPort1=LPT\nPort2=USB\n"
      "[Supported Devices]\nDeviceNum=1\nDevice1=" +
      model +
      "\n"
      "[" +
      model + "]\nDeviceType=" + std::to_string(kDefaultDeviceType) + "\nModelKey=T1\n";
  return writeOnce(c, file, "device list", model, text);
}

bool usbDevices(LayoutContext& c) {
  if (!plat::layOutUsbDeviceRegistry()) {
    c.note("usb devices: cannot write the registry entries of the USB devices");
    return false;
  }
  const size_t n = plat::readUsbAttachments(c.machine.hardwareIni()).size();
  c.note("usb devices: registry entries of " + std::to_string(n) + " USB device(s) of " +
         c.machine.hardwareIni().string());
  return true;
}

bool registeredDevices(LayoutContext& c) {
  const std::vector<RegisteredDevice> devices = registerDevices(c.machine);
  std::string list;
  for (const RegisteredDevice& d : devices)
    list += (list.empty() ? "" : ", ") + d.key + " " + d.model + " on " + d.port;
  plat::RegKey version;
  const std::string targets = version.open(plat::HKEY_LOCAL_MACHINE, kVersionKey) == 0
                                  ? version.readString("TargetDevices").value_or("")
                                  : std::string();
  c.note("registered devices: " + (list.empty() ? std::string("none") : list) + "; TargetDevices \"" + targets + "\"");
  return true;
}

}  // namespace

std::vector<RegisteredDevice> registerDevices(const plat::Machine& machine) {
  const std::string ini = machine.hardwareIni().string();
  std::vector<RegisteredDevice> devices;
  std::string keys;
  for (const char* port : {"LPT1", "LPT2", "LPT3", "USB1", "USB2"}) {
    char model[64] = {};
    plat::GetPrivateProfileString(port, "Model", "", model, sizeof model, ini.c_str());
    if (!model[0])
      continue;
    std::string key = "T";  // built in place: GCC 12 warns on a literal joined to a temporary
    key += std::to_string(devices.size() + 1);
    devices.push_back({key, port, model});
    keys += (keys.empty() ? "" : ",") + key;
    // The device's key as the installation leaves it; a key made before (by the printer's
    // installation, or on a machine laid out before the device setup was built) gets the values
    // it lacks and keeps the ones it has.
    plat::RegKey k;
    if (k.open(plat::HKEY_LOCAL_MACHINE, kDevicesKey + key, plat::access::kKeyAllAccess) != 0 &&
        k.create(plat::HKEY_LOCAL_MACHINE, kDevicesKey + key) != 0)
      continue;
    const std::pair<const char*, std::string> values[] = {
        {"MDL", model},
        {"FaxDriver", "Tarvex Sorvana Fax"},  // the device's fax printer driver: it takes faxes
        {"Port", port},
        {"Vertion", "4.0"},
        {"DeviceSetupDll", kDeviceSetupLibrary},
    };
    for (const auto& [name, value] : values)
      if (!k.readString(name))
        (void)k.writeString(name, value);  // a value that cannot be written leaves the key as it was
  }
  plat::RegKey version;
  if (version.create(plat::HKEY_LOCAL_MACHINE, kVersionKey) == 0 && !version.readString("TargetDevices"))
    (void)version.writeString("TargetDevices", keys);  // the device server then finds no device
  return devices;
}

std::vector<LayoutStep> deviceSteps() {
  return {
      {150, "hardware", hardware},
      {350, "device list", deviceList},
      {450, "usb devices", usbDevices},
      {460, "registered devices", registeredDevices},
  };
}

}  // namespace svmachine
