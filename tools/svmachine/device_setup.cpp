// The device link's lay-out steps: hardware.ini, SvDiscover.ini and the USB device registry.
#include "device_setup.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "plat/ini.h"
#include "plat/setupapi.h"

namespace fs = std::filesystem;

namespace svmachine {

namespace {

// Writes text to a new file; false when it cannot be written.
bool writeNew(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

bool hardware(LayoutContext& c) {
  const fs::path file = c.machine.hardwareIni();
  std::error_code ec;
  if (fs::exists(file, ec)) {
    c.note("hardware: " + file.string() + " kept");
    return true;
  }
  const std::string model = kDefaultModel;
  const std::string text =
      "; The simulated devices attached to this machine's ports (platform/kernel/README.md and\n"
      "; platform/setupapi/README.md).\n"
      "[LPT1]\nModel=" +
      model +
      "\n"
      "[USB1]\nModel=" +
      model + "\nDeviceType=" + std::to_string(kDefaultDeviceType) + "\n";
  if (!writeNew(file, text)) {
    c.note("hardware: cannot write " + file.string());
    return false;
  }
  c.note("hardware: " + file.string() + " (" + model + " on LPT1 and USB1)");
  return true;
}

bool deviceList(LayoutContext& c) {
  // The profile layer finds the file whatever the case of its name, as discovery and the
  // transport do when they read it.
  const fs::path file = plat::profileFilePath("SvDiscover.ini");
  std::error_code ec;
  if (fs::exists(file, ec)) {
    c.note("device list: " + file.string() + " kept");
    return true;
  }
  const std::string model = kDefaultModel;
  const std::string text =
      "[Supported Ports]\nPort1=LPT\nPort2=USB\n"
      "[Supported Devices]\nDeviceNum=1\nDevice1=" +
      model +
      "\n"
      "[" +
      model + "]\nDeviceType=" + std::to_string(kDefaultDeviceType) + "\nModelKey=T1\n";
  fs::create_directories(file.parent_path(), ec);
  if (!writeNew(file, text)) {
    c.note("device list: cannot write " + file.string());
    return false;
  }
  c.note("device list: " + file.string() + " (" + model + ")");
  return true;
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

}  // namespace

std::vector<LayoutStep> deviceSteps() {
  return {
      {150, "hardware", hardware},
      {350, "device list", deviceList},
      {450, "usb devices", usbDevices},
  };
}

}  // namespace svmachine
