// The device link's lay-out steps on a fresh machine: the default hardware.ini and device list,
// what a machine already has kept, the USB device registry following hardware.ini, and the
// devices registered for the device server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device_setup.h"
#include "machine_setup.h"
#include "plat/ini.h"
#include "plat/registry.h"
#include "plat/setupapi.h"
#include "svtest/machine_fixture.h"

namespace fs = std::filesystem;

namespace {

// Runs the base and device lay-out steps together on the fixture's machine and reads the outcome
// back through the same profile, registry and device-interface calls that other programs would
// use. A test writes whatever files or keys the machine should already have, calls layOut(), then
// checks files and registry. Calling layOut() again on the same machine shows what a repeated
// lay-out keeps and what it brings up to date.
class DeviceSetup : public ::svtest::MachineFixture {
 protected:
  bool layOut() {
    svmachine::LayoutContext c{machine(), SORVANA_BIN_DIR, SORVANA_LIB_DIR, {}};
    std::vector<svmachine::LayoutStep> steps = svmachine::baseSteps();
    for (auto& s : svmachine::deviceSteps())
      steps.push_back(s);
    // The device steps were appended after the base steps, so they have to be merged by their
    // order number. The stable sort keeps a base step ahead of a device step that has the same
    // number.
    std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
    const bool ok = svmachine::layOut(c, steps);
    // Copied on failure too, because the assertions print the report to show which step stopped
    // the lay-out.
    report = c.report;
    return ok;
  }

  // The device paths of the image-class interfaces of present devices, as the USB-interface
  // port finds them on Windows 2000/XP.
  static std::vector<std::string> presentInterfaces() {
    std::vector<std::string> paths;
    plat::HDEVINFO list = SetupDiGetClassDevsA(&plat::kImageClassGuid, nullptr, nullptr,
                                               plat::digcf::kPresent | plat::digcf::kDeviceInterface);
    if (list == plat::kInvalidDevInfo)
      return paths;
    plat::SpDeviceInterfaceData data;
    // The index runs upward from 0 until the enumeration refuses one, so an empty list simply
    // gives no paths.
    for (uint32_t i = 0; SetupDiEnumDeviceInterfaces(list, nullptr, &plat::kImageClassGuid, i, &data); ++i) {
      std::vector<uint8_t> block(512, 0);
      auto* detail = reinterpret_cast<plat::SpDeviceInterfaceDetailDataA*>(block.data());
      // cbSize takes the size of the structure's fixed part, not of the 512-byte block; the
      // block's real size goes to the call as its own argument. An interface whose detail cannot
      // be read is left out, which the callers then notice as a missing path.
      detail->cbSize = plat::kDeviceInterfaceDetailFixedSize;
      if (SetupDiGetDeviceInterfaceDetailA(list, &data, detail, static_cast<uint32_t>(block.size()), nullptr, nullptr))
        paths.emplace_back(detail->devicePath);
    }
    SetupDiDestroyDeviceInfoList(list);
    return paths;
  }

  // A file that cannot be opened reads as an empty string, so comparing it with the expected
  // non-empty text fails.
  static std::string text(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The report of the latest layOut() call; each call replaces it.
  std::vector<std::string> report;
};

TEST_F(DeviceSetup, ANewMachineHasTheDefaultModelOnLpt1AndUsb1) {
  ASSERT_TRUE(layOut()) << ::testing::PrintToString(report);
  const auto usb = plat::readUsbAttachments(machine().hardwareIni());
  ASSERT_EQ(usb.size(), 1u);
  EXPECT_EQ(usb[0].number, 1u);
  EXPECT_EQ(usb[0].model, svmachine::kDefaultModel);
  EXPECT_EQ(usb[0].deviceType, svmachine::kDefaultDeviceType);
  char value[64];
  plat::GetPrivateProfileString("LPT1", "Model", "", value, sizeof value, machine().hardwareIni().string().c_str());
  EXPECT_STREQ(value, svmachine::kDefaultModel);

  // The list names the model for both interfaces, with the device type that the USB port
  // needs for the attached product.
  const std::string list = "SvDiscover.ini";
  // The list is addressed by its bare name, unlike hardware.ini with its full path, so this also
  // checks that the profile calls find it without a folder. The existence check further down pins
  // it to the system folder.
  plat::GetPrivateProfileString("Supported Devices", "Device1", "", value, sizeof value, list.c_str());
  EXPECT_STREQ(value, svmachine::kDefaultModel);
  EXPECT_EQ(plat::GetPrivateProfileInt("Supported Devices", "DeviceNum", 0, list.c_str()), 1u);
  EXPECT_EQ(plat::GetPrivateProfileInt(svmachine::kDefaultModel, "DeviceType", 0, list.c_str()),
            uint32_t(svmachine::kDefaultDeviceType));
  plat::GetPrivateProfileString("Supported Ports", "Port2", "", value, sizeof value, list.c_str());
  EXPECT_STREQ(value, "USB");
  EXPECT_TRUE(fs::exists(machine().systemDir() / "SvDiscover.ini"));

  // Comparing whole vectors demands exactly one present interface, and that its path is the one
  // derived from the hardware.ini entry.
  EXPECT_EQ(presentInterfaces(), std::vector<std::string>{usb[0].devicePath()});
}

TEST_F(DeviceSetup, WhatTheMachineHasIsKeptAndTheUsbRegistryFollowsIt) {
  const std::string hardware = "[LPT1]\n[USB1]\nModel=SV-3000\nDeviceType=22\n[USB2]\nModel=SV-5100\nDeviceType=25\n";
  const std::string list = "[Supported Ports]\nPort1=USB\n";
  // The temporary stream is destroyed at the end of the statement, so the file is written out and
  // closed before the lay-out reads it.
  std::ofstream(machine().hardwareIni()) << hardware;
  // The name is in lower case on purpose: the lay-out has to recognise an existing list whatever
  // the case of its name. The later check for a second spelling relies on a file system that tells
  // the two apart.
  std::ofstream(machine().systemDir() / "svdiscover.ini") << list;
  ASSERT_TRUE(layOut()) << ::testing::PrintToString(report);
  EXPECT_EQ(text(machine().hardwareIni()), hardware);
  EXPECT_EQ(text(machine().systemDir() / "svdiscover.ini"), list);
  EXPECT_FALSE(fs::exists(machine().systemDir() / "SvDiscover.ini"));  // no second list beside it
  // One interface each for USB1 and USB2; the LPT1 section adds none.
  EXPECT_EQ(presentInterfaces().size(), 2u);

  // A device taken out of hardware.ini leaves the registry at the next lay-out; on Windows 98
  // the entries are those of the 9x family.
  std::ofstream(machine().hardwareIni()) << "[LPT1]\n[USB1]\nModel=SV-3000\nDeviceType=22\n";
  ASSERT_TRUE(layOut());
  const auto usb = plat::readUsbAttachments(machine().hardwareIni());
  // The expected path comes from the rewritten file, so USB2's entry must be gone and USB1's must
  // remain. at() throws if no attachment was read, which also covers the plain index used below.
  EXPECT_EQ(presentInterfaces(), std::vector<std::string>{usb.at(0).devicePath()});
  // Only the Windows version changes here; hardware.ini stays as it was, so usb still describes
  // the attached device.
  setWindows("98");
  ASSERT_TRUE(layOut());
  plat::RegKey driver;
  ASSERT_EQ(driver.open(plat::HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Class\\Sorvana\\0000"), 0);
  EXPECT_EQ(driver.readString("CreateFileName"), usb[0].devicePath());
}

// T1 exists beforehand with two values and no port, while T2 does not exist at all. The lay-out
// must fill the gaps of the first and create the second.
TEST_F(DeviceSetup, TheDevicesAreRegisteredForTheDeviceServerKeepingWhatTheirKeysHave) {
  std::ofstream(machine().hardwareIni()) << "[LPT1]\nModel=SV-5100\n[USB1]\nModel=SV-3000\nDeviceType=22\n";
  plat::RegKey before;
  ASSERT_EQ(before.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\T1"), 0u);
  ASSERT_EQ(before.writeString("PrinterDriver", "Sorvana SV-5100"), 0u);
  // The suffix makes this differ from the plain model name in hardware.ini, so an overwritten
  // value would show.
  ASSERT_EQ(before.writeString("MDL", "SV-5100 (kept)"), 0u);
  before.close();
  ASSERT_TRUE(layOut()) << ::testing::PrintToString(report);

  plat::RegKey version;
  ASSERT_EQ(version.open(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common\\InstallVersions\\4.0"),
            0u);
  // LPT1 takes the existing T1 and USB1 gets T2; a third name here would mean that the existing
  // key had been passed over and its device registered again.
  EXPECT_EQ(version.readString("TargetDevices"), "T1,T2");
  const struct {
    const char* key;
    const char* value;
    const char* want;
  } cases[] = {
      {"T1", "MDL", "SV-5100 (kept)"}, {"T1", "PrinterDriver", "Sorvana SV-5100"},
      {"T1", "Port", "LPT1"},          {"T2", "MDL", "SV-3000"},
      {"T2", "Port", "USB1"},          {"T2", "FaxDriver", "Tarvex Sorvana Fax"},
      {"T2", "Vertion", "4.0"},        {"T2", "DeviceSetupDll", "KB2.dll"},
  };
  for (const auto& c : cases) {
    // Names the key and value, such as "T2 Port", in a failure message, since all cases share the
    // same assertion lines.
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    plat::RegKey k;
    ASSERT_EQ(k.open(plat::HKEY_LOCAL_MACHINE, std::string("SOFTWARE\\Tarvex\\Sorvana4\\Devices\\") + c.key), 0u);
    EXPECT_EQ(k.readString(c.value), c.want);
  }
}

}  // namespace
