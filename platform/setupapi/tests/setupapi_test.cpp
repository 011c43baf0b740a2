// The device-installation queries over the registry entries laid out for hardware.ini.
#include "plat/setupapi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/module.h"
#include "plat/module_testing.h"
#include "plat/newdev.h"
#include "plat/registry.h"
#include "plat/win32.h"
#include "svtest/machine_fixture.h"

namespace {

using plat::HDEVINFO;

// Runs the SetupDi queries and the driver installation calls against registry entries built from a
// hardware.ini that the tests write. The base fixture's attach writes the text and lays out the
// registry, and walk then lists the device interfaces back as paths and instance ids. The derived
// fixture adds one opened device and the path of its driver key, which the driver, co-installer
// and INF update tests fill or inspect. The registry is the state they share, so attach has to
// come before a device list is made. Errors are read through lastError straight after the failing
// call.
class SetupApi : public svtest::MachineFixture {
 protected:
  void attach(const std::string& text) {
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the lay-out reads it. Opening it this way also empties the file, so a second attach
    // replaces the devices of the first.
    std::ofstream(machine().hardwareIni()) << text;
    ASSERT_TRUE(plat::layOutUsbDeviceRegistry());
  }

  struct Found {
    std::string path;
    std::string instance;
  };
  // Walks the present interfaces of the image class the way a caller does: size query, detail,
  // instance id.
  static std::vector<Found> walk(uint32_t flags = plat::digcf::kPresent | plat::digcf::kDeviceInterface) {
    std::vector<Found> out;
    HDEVINFO list = SetupDiGetClassDevsA(&plat::kImageClassGuid, nullptr, nullptr, flags);
    EXPECT_NE(list, plat::kInvalidDevInfo);
    // The loop has no count to go by: it runs until the enumeration fails, and the error check
    // tells the plain end of the list from another failure.
    for (uint32_t i = 0;; ++i) {
      plat::SpDeviceInterfaceData data;
      if (!SetupDiEnumDeviceInterfaces(list, nullptr, &plat::kImageClassGuid, i, &data)) {
        EXPECT_EQ(plat::lastError(), plat::err::kNoMoreItems);
        break;
      }
      // The size query passes no buffer. It has to fail with the insufficient-buffer error and
      // still report the number of bytes needed.
      uint32_t size = 0;
      EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(list, &data, nullptr, 0, &size, nullptr));
      EXPECT_EQ(plat::lastError(), plat::err::kInsufficientBuffer);
      std::vector<uint8_t> block(size);
      auto* detail = reinterpret_cast<plat::SpDeviceInterfaceDetailDataA*>(block.data());
      // cbSize states the size of the structure's fixed part, not of the whole block. The block's
      // length goes separately, as the size argument of the call.
      detail->cbSize = plat::kDeviceInterfaceDetailFixedSize;
      plat::SpDevinfoData dev;
      EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(list, &data, detail, size, nullptr, &dev));
      char id[256];
      EXPECT_TRUE(SetupDiGetDeviceInstanceIdA(list, &dev, id, sizeof id, nullptr));
      // Both texts are copied into strings here, because block and id end with this pass of the
      // loop.
      out.push_back({detail->devicePath, id});
    }
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
    return out;
  }
};

TEST_F(SetupApi, ListsTheAttachedDevicesWithTheirPathsAndInstanceIds) {
  // USB1 has type 25, a composite device with product 7C4D. USB2 names no type and gets the
  // default 22, product 7C40. USB3 has type 24, product 7C42, and brings its own serial instead of
  // a TVX one.
  attach(
      "[USB1]\nModel=SV-5100\nDeviceType=25\n[USB2]\nModel=SV-3000\n[USB3]\nModel=SV-3100\nDeviceType=24\nSerial=ab&"
      "1\n");
  auto found = walk();
  ASSERT_EQ(found.size(), 3u);
  // The expected order follows the hardware ids and not the section numbers: 7C40 from USB2, then
  // 7C42 from USB3, then 7C4D from USB1. Paths are in lower case while instance ids are in upper
  // case.
  EXPECT_EQ(found[0].path, "\\\\.\\usb#vid_5a1c&pid_7c40#tvx0002#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
  EXPECT_EQ(found[0].instance, "USB\\VID_5A1C&PID_7C40\\TVX0002");
  // The file spells the serial "ab&1"; the instance id gives it back in upper case.
  EXPECT_EQ(found[1].instance, "USB\\VID_5A1C&PID_7C42\\AB&1");
  EXPECT_EQ(found[2].path, "\\\\.\\usb#vid_5a1c&pid_7c4d&mi_00#tvx0001#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
  EXPECT_EQ(found[2].instance, "USB\\VID_5A1C&PID_7C4D&MI_00\\TVX0001");

  // The description a caller reads from the instance's key.
  plat::RegKey key;
  ASSERT_EQ(
      key.open(plat::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_5A1C&PID_7C4D&MI_00\\TVX0001"),
      plat::err::kSuccess);
  // No Description is set in the section, so the text is the manufacturer, a space and the model.
  EXPECT_EQ(key.readString("DeviceDesc"), "Tarvex SV-5100");
}

TEST_F(SetupApi, PresentOnlyLeavesOutAnUnpluggedDeviceAndALayOutDropsADetachedOne) {
  attach("[USB1]\nModel=SV-5100\n[USB2]\nModel=SV-3000\nPlugged=0\n");
  // Plugged=0 still writes USB2's keys, with a Linked value of 0. The default flags therefore find
  // one device, and the walk without the present flag finds both.
  EXPECT_EQ(walk().size(), 1u);
  EXPECT_EQ(walk(plat::digcf::kDeviceInterface).size(), 2u);
  const auto devices = plat::readUsbAttachments(machine().hardwareIni());
  // Attachments come in section order, so index 1 is USB2. This changes the registry value alone:
  // hardware.ini still says Plugged=0, yet the next walk counts two present devices.
  ASSERT_TRUE(plat::setUsbDeviceLinked(devices[1], true));
  EXPECT_EQ(walk().size(), 2u);

  // USB1 is gone from the new text, so its old keys must be gone as well. The serial stays
  // TVX0002, because it is made from the section number and not from the position in the list.
  attach("[USB2]\nModel=SV-3000\n");
  auto found = walk(plat::digcf::kDeviceInterface);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].instance, "USB\\VID_5A1C&PID_7C40\\TVX0002");
}

TEST_F(SetupApi, HardwareIniSectionsThatCannotBeAttached) {
  // Nothing is laid out here, the file is just read. USB1 has a type without a product, USB2 a '#'
  // in its serial and USB3 no model, which leaves USB4 with the defaults.
  std::ofstream(machine().hardwareIni())
      << "[USB1]\nModel=A\nDeviceType=21\n[USB2]\nModel=B\nSerial=x#y\n[USB3]\nDeviceType=22\n[USB4]\nModel=D\n";
  auto devices = plat::readUsbAttachments(machine().hardwareIni());
  ASSERT_EQ(devices.size(), 1u);
  // The number is that of the section, although this device is first in the list.
  EXPECT_EQ(devices[0].number, 4u);
  EXPECT_EQ(devices[0].deviceType, 22);
  EXPECT_EQ(devices[0].descriptionText(), "Tarvex D");
}

TEST_F(SetupApi, BadHandlesAndBuffersAreRefused) {
  attach("[USB1]\nModel=SV-3000\n");
  // A null class is refused unless the all-classes flag comes with it, whichever of these two
  // other flags is given.
  EXPECT_EQ(SetupDiGetClassDevsA(nullptr, nullptr, nullptr, plat::digcf::kDeviceInterface), plat::kInvalidDevInfo);
  EXPECT_EQ(SetupDiGetClassDevsA(nullptr, nullptr, nullptr, plat::digcf::kPresent), plat::kInvalidDevInfo);
  // Without the interface flag a class gives a list of its devices.
  HDEVINFO devices = SetupDiGetClassDevsA(&plat::kImageClassGuid, nullptr, nullptr, plat::digcf::kPresent);
  ASSERT_NE(devices, plat::kInvalidDevInfo);
  plat::SpDevinfoData info;
  ASSERT_TRUE(SetupDiEnumDeviceInfo(devices, 0, &info));
  char id[128] = {};
  ASSERT_TRUE(SetupDiGetDeviceInstanceIdA(devices, &info, id, sizeof id, nullptr));
  EXPECT_STREQ(id, "USB\\VID_5A1C&PID_7C40\\TVX0001");
  EXPECT_FALSE(SetupDiEnumDeviceInfo(devices, 1, &info));
  EXPECT_EQ(plat::lastError(), plat::err::kNoMoreItems);
  uint8_t small[4];
  uint32_t propertySize = 0;
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(devices, &info, plat::spdrp::kHardwareId, nullptr, small, sizeof small,
                                                 &propertySize));
  EXPECT_EQ(plat::lastError(), plat::err::kInsufficientBuffer);
  // The id has 21 characters, so sizeof gives 22 and the second terminator makes 23.
  EXPECT_EQ(propertySize, sizeof("USB\\VID_5A1C&PID_7C40") + 1);  // a multi-string's two terminators
  // The lay-out writes no service value. The answer is therefore the error for missing data and
  // not the one for a short buffer, though the buffer is just as small as before.
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(devices, &info, plat::spdrp::kService, nullptr, small, sizeof small,
                                                 &propertySize));
  EXPECT_EQ(plat::lastError(), plat::err::kInvalidData);
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(devices));

  HDEVINFO list = SetupDiGetClassDevsA(&plat::kImageClassGuid, nullptr, nullptr, plat::digcf::kDeviceInterface);
  plat::SpDeviceInterfaceData data;
  // A wrong structure size must be refused. The right size is put back before the next call, so
  // that its failure comes from the interface class alone.
  data.cbSize = 3;
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(list, nullptr, &plat::kImageClassGuid, 0, &data));
  data.cbSize = sizeof data;
  // The list was gathered for the image class; asking it for another interface class ends at index
  // 0 like an exhausted list.
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(list, nullptr, &plat::kUsbDeviceInterfaceGuid, 0, &data));
  EXPECT_EQ(plat::lastError(), plat::err::kNoMoreItems);
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(list, nullptr, &plat::kImageClassGuid, 0, &data));
  plat::SpDevinfoData dev;
  uint32_t size = 0;
  SetupDiGetDeviceInterfaceDetailA(list, &data, nullptr, 0, &size, nullptr);
  std::vector<uint8_t> block(size);
  auto* detail = reinterpret_cast<plat::SpDeviceInterfaceDetailDataA*>(block.data());
  detail->cbSize = plat::kDeviceInterfaceDetailFixedSize;
  // One byte less than the reported size must fail and the exact size must pass, which pins the
  // reported size as the true minimum.
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(list, &data, detail, size - 1, nullptr, nullptr));
  EXPECT_EQ(plat::lastError(), plat::err::kInsufficientBuffer);
  ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(list, &data, detail, size, nullptr, &dev));
  // The seven letters and their terminator fill all 8 bytes. The call needs 30 bytes, 29
  // characters and a terminator, and must leave the buffer as it was when it fails.
  char shortId[8] = "sentine";
  uint32_t needed = 0;
  EXPECT_FALSE(SetupDiGetDeviceInstanceIdA(list, &dev, shortId, sizeof shortId, &needed));
  EXPECT_EQ(plat::lastError(), plat::err::kInsufficientBuffer);
  EXPECT_EQ(needed, sizeof("USB\\VID_5A1C&PID_7C40\\TVX0001"));
  EXPECT_STREQ(shortId, "sentine");

  ASSERT_TRUE(SetupDiDestroyDeviceInfoList(list));
  // The handle value is used again on purpose: a destroyed list has to be recognised and give the
  // invalid-handle error, both here and in the enumeration below.
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(list));
  EXPECT_EQ(plat::lastError(), plat::err::kInvalidHandle);
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(list, nullptr, &plat::kImageClassGuid, 0, &data));
  EXPECT_EQ(plat::lastError(), plat::err::kInvalidHandle);
}

TEST_F(SetupApi, LoadsByItsWindowsName) {
  installPrograms();
  plat::HMODULE lib = plat::LoadLibrary("SetupApi.dll");
  ASSERT_NE(lib, nullptr);
  // A program that binds at run time asks for these entries by text, so the spelling matters; the
  // streamed name shows which one was not found.
  for (const char* entry : {"SetupDiDestroyDeviceInfoList", "SetupDiEnumDeviceInterfaces", "SetupDiGetClassDevsA",
                            "SetupDiGetDeviceInterfaceDetailA", "SetupDiGetDeviceInstanceIdA"})
    EXPECT_NE(plat::GetProcAddress(lib, entry), nullptr) << entry;
  EXPECT_TRUE(plat::FreeLibrary(lib));
}

// The USB device of [USB1] in a device list, with its driver key (NT family) made to hold `values`.
class DeviceInstall : public SetupApi {
 protected:
  void SetUp() override {
    // The base class sets up first, because attach writes into the machine it provides.
    SetupApi::SetUp();
    attach("[USB1]\nModel=SV-100\n");
    // The section has no type or serial, so the id is USB\VID_5A1C&PID_7C40\TVX0001. If the
    // section were refused, at(0) would throw instead of letting the tests run on without a
    // device.
    id = plat::readUsbAttachments(machine().hardwareIni()).at(0).instanceId();
    // A null class works here because of the all-classes flag. The call below then puts the device
    // into the list by its id and fills dev.
    list = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, plat::digcf::kAllClasses);
    ASSERT_TRUE(SetupDiOpenDeviceInfoA(list, id.c_str(), nullptr, 0, &dev));
    plat::RegKey k;
    ASSERT_EQ(k.open(plat::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\" + id), 0);
    // The Driver value holds a path below the Class key, ending in \0000 for the first device. The
    // lay-out for the NT family writes that value but does not create the key it names, and the
    // tests depend on this.
    driverKey = "SYSTEM\\CurrentControlSet\\Control\\Class\\" + k.readString("Driver").value_or("");
  }
  void TearDown() override {
    SetupDiDestroyDeviceInfoList(list);
    plat::resetModuleSeams();
    SetupApi::TearDown();
  }
  plat::RegKey driver() {
    plat::RegKey k;
    // The key is created when missing. When it is already there its values stay, so the update
    // test can read through this method what an installation wrote.
    EXPECT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, driverKey), 0);
    return k;
  }
  std::string id, driverKey;
  HDEVINFO list = plat::kInvalidDevInfo;
  plat::SpDevinfoData dev;
};

TEST_F(DeviceInstall, TheSelectedDriverIsTheOneItsDriverKeyNames) {
  char name[8];
  ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(list, &dev, plat::spdrp::kEnumeratorName, nullptr,
                                                reinterpret_cast<uint8_t*>(name), sizeof name, nullptr));
  EXPECT_STREQ(name, "USB");

  plat::SpDrvinfoDataA info;
  // With no driver key yet, no driver counts as selected. No call selects one later either:
  // writing the three values below is enough.
  EXPECT_FALSE(SetupDiGetSelectedDriverA(list, &dev, &info));
  EXPECT_EQ(plat::lastError(), plat::kErrorNoDriverSelected);

  auto k = driver();
  ASSERT_EQ(k.writeString("InfPath", "oem3.inf"), 0);
  ASSERT_EQ(k.writeString("DriverDesc", "Tarvex SV-100"), 0);
  ASSERT_EQ(k.writeString("MatchingDeviceId", "usb\\vid_5a1c&pid_7c40"), 0);
  ASSERT_TRUE(SetupDiGetSelectedDriverA(list, &dev, &info));
  EXPECT_STREQ(info.description, "Tarvex SV-100");

  uint32_t needed = 0;
  EXPECT_FALSE(SetupDiGetDriverInfoDetailA(list, &dev, &info, nullptr, 0, &needed));
  EXPECT_EQ(plat::lastError(), plat::err::kInsufficientBuffer);
  std::vector<uint8_t> block(needed);
  auto* detail = reinterpret_cast<plat::SpDrvinfoDetailDataA*>(block.data());
  detail->cbSize = plat::kDrvinfoDetailFixedSize;
  EXPECT_FALSE(SetupDiGetDriverInfoDetailA(list, &dev, &info, detail, needed - 1, nullptr));
  ASSERT_TRUE(SetupDiGetDriverInfoDetailA(list, &dev, &info, detail, needed, nullptr));
  // The registry value is the bare name oem3.inf, and the detail gives it with the full path of
  // the INF directory. The hardware id comes from MatchingDeviceId as it was written.
  EXPECT_STREQ(detail->infFileName, "C:\\WINDOWS\\INF\\oem3.inf");
  EXPECT_STREQ(detail->hardwareId, "usb\\vid_5a1c&pid_7c40");
}

// One co-installer call: who was called, whether it was the post-processing pass, and the install
// result handed to it at that moment.
struct CoCall {
  std::string who;
  int32_t post;
  uint32_t result;
};
// The co-installers are plain functions without a context of their own, so their calls are
// collected in a global, which the test clears before use.
std::vector<CoCall> g_coCalls;
template <int N>
uint32_t coInstaller(uint32_t function, void*, plat::SpDevinfoData*, plat::CoInstallerContextData* context) {
  EXPECT_EQ(function, plat::dif::kInstallDevice);
  g_coCalls.push_back({"co" + std::to_string(N), context->postProcessing, context->installResult});
  // In the first pass 1 and 2 ask to be called again and 3 does not. In the second pass 2 replaces
  // the result with access denied, while 1 returns what it was given.
  if (!context->postProcessing)
    return N == 3 ? 0u : plat::kErrorDiPostprocessingRequired;
  return N == 2 ? plat::err::kAccessDenied : context->installResult;
}

TEST_F(DeviceInstall, CoInstallersRunAroundTheInstallAndTheLastWordIsTheirs) {
  // The list entry "coa.dll" names no function and so reaches CoDeviceInstall; the other entries
  // name theirs after the comma.
  plat::registerTestModule("coa.dll", {{1, "CoDeviceInstall", reinterpret_cast<void*>(&coInstaller<1>)},
                                       {2, "Second", reinterpret_cast<void*>(&coInstaller<2>)},
                                       {3, "Third", reinterpret_cast<void*>(&coInstaller<3>)}});
  // Calls in order, those asking for it again last first; a library or entry not found is passed
  // over. The second's post-processing failure is the result the first sees and passes on.
  ASSERT_EQ(driver().writeMultiString("CoInstallers32",
                                      {"coa.dll", "coa.dll, Second", "gone.dll,X", "coa.dll,Missing", "coa.dll,Third"}),
            0);
  g_coCalls.clear();
  EXPECT_FALSE(SetupDiCallClassInstaller(plat::dif::kInstallDevice, list, &dev));
  EXPECT_EQ(plat::lastError(), plat::err::kAccessDenied);
  const std::vector<std::string> calls = [] {
    std::vector<std::string> out;
    for (const CoCall& c : g_coCalls)
      out.push_back(c.who + (c.post ? " post " + std::to_string(c.result) : ""));
    return out;
  }();
  // The three first calls run in list order. The second then sees result 0 and turns it into 5,
  // access denied, which the first sees and which becomes the error of the whole call.
  EXPECT_EQ(calls, (std::vector<std::string>{"co1", "co2", "co3", "co2 post 0", "co1 post 5"}));
  // The device was still installed once, although the call reports failure.
  EXPECT_EQ(plat::pnpLog(), std::vector<std::string>{"install " + id});
}

}  // namespace

namespace {

// A driver update from an outside INF: the devices of the id get the model and are installed
// again; the refusals come before anything is written.
TEST_F(DeviceInstall, ADriverUpdateGivesTheDevicesOfTheIdTheInfsModel) {
  // The model lists two hardware ids, and the device matches the second, which is spelled in mixed
  // case. %Mfg% has to be replaced from the Strings section.
  const std::string inf =
      "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Image\r\nProvider=%Mfg%\r\n"
      "[Manufacturer]\r\n%Mfg%=Tarvex\r\n"
      "[Tarvex]\r\n\"Tarvex SV-100\" = SV100.Install, USB\\VID_5A1C&PID_7C41, USB\\Vid_5a1c&Pid_7c40\r\n"
      "[SV100.Install]\r\n[Strings]\r\nMfg=\"Tarvex\"\r\n";
  std::filesystem::create_directories(machine().pathFromWindows("C:\\src"));
  // Binary mode keeps the \r\n line ends exactly as they stand in the text.
  std::ofstream(machine().pathFromWindows("C:\\src\\sv100.inf"), std::ios::binary) << inf;
  std::ofstream(machine().pathFromWindows("C:\\src\\other.inf"), std::ios::binary)
      << "[Version]\r\nSignature=\"$Windows NT$\"\r\n[Manufacturer]\r\nX=X\r\n[X]\r\n\"Y\" = Y, USB\\VID_0000\r\n";
  struct Case {
    const char* what;
    const char* id;
    const char* inf;
    uint32_t flags;
    uint32_t error;
  } refused[] = {
      {"no device of the id", "USB\\VID_5A1C&PID_7C4F", "C:\\src\\sv100.inf", 1, plat::kErrorNoSuchDevinst},
      {"no model of the id in the INF", "usb\\vid_5a1c&pid_7c40", "C:\\src\\other.inf", 1, plat::kErrorNoCompatDrivers},
      {"flags it does not know", "USB\\VID_5A1C&PID_7C40", "C:\\src\\sv100.inf", 0x10, plat::kErrorInvalidFlags},
      {"no id", "", "C:\\src\\sv100.inf", 1, plat::err::kInvalidParameter},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    // Starting from 7 shows that the call sets the value to 0 even when it refuses.
    int32_t reboot = 7;
    EXPECT_EQ(UpdateDriverForPlugAndPlayDevicesA(0, c.id, c.inf, c.flags, &reboot), 0);
    EXPECT_EQ(plat::lastError(), c.error);
    EXPECT_EQ(reboot, 0);
    plat::RegKey k;
    // Opening has to fail: a refused update leaves no driver key, no copied INF and, as checked
    // after the loop, no log entry.
    EXPECT_NE(k.open(plat::HKEY_LOCAL_MACHINE, driverKey), 0u);
    EXPECT_FALSE(std::filesystem::exists(machine().pathFromWindows("C:\\WINDOWS\\INF\\oem0.inf")));
  }
  EXPECT_TRUE(plat::pnpLog().empty());

  int32_t reboot = 7;
  ASSERT_EQ(UpdateDriverForPlugAndPlayDevicesA(0, "usb\\vid_5a1c&pid_7c40", "C:\\src\\sv100.inf", 1, &reboot), 1);
  EXPECT_EQ(reboot, 0);
  plat::RegKey k = driver();
  // The values name the copy in the INF directory, not the source file. The id is stored in lower
  // case although the INF writes Vid and Pid.
  EXPECT_EQ(k.readString("InfPath"), "oem0.inf");
  EXPECT_EQ(k.readString("InfSection"), "SV100.Install");
  EXPECT_EQ(k.readString("DriverDesc"), "Tarvex SV-100");
  EXPECT_EQ(k.readString("ProviderName"), "Tarvex");
  EXPECT_EQ(k.readString("MatchingDeviceId"), "usb\\vid_5a1c&pid_7c40");
  EXPECT_EQ(plat::pnpLog(), (std::vector<std::string>{"install " + id}));
  // Again: the same copy of the INF serves.
  ASSERT_EQ(UpdateDriverForPlugAndPlayDevicesA(0, "USB\\VID_5A1C&PID_7C40", "C:\\src\\sv100.inf", 0, nullptr), 1);
  // No second copy appears. The repeated call also shows that flags of 0 and a null reboot pointer
  // are accepted.
  EXPECT_FALSE(std::filesystem::exists(machine().pathFromWindows("C:\\WINDOWS\\INF\\oem1.inf")));
}

}  // namespace
