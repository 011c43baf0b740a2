// svunplug9x on a Windows 98 machine: the USB device's key, the storage and disk devices above
// it, their driver keys and the driver files only they use go; what other devices use stays.
#include <gtest/gtest.h>

#include <filesystem>

#include "plat/registry.h"
#include "svunplug9x.h"
#include "tools_fixture.h"

namespace fs = std::filesystem;

namespace svsetup::test {
namespace {

using namespace plat;

constexpr char kDevice[] = "VID_5A1C&PID_7C40";
constexpr char kClass[] = "System\\CurrentControlSet\\Services\\Class\\";

class Unplug9xTest : public ToolsTest {
 protected:
  void SetUp() override {
    ToolsTest::SetUp();
    WindowsVersion v;
    ASSERT_TRUE(WindowsVersion::fromName("98", &v));
    ASSERT_TRUE(machine().setWindowsVersion(v));
    key("ENUM\\USB\\VID_5A1C&PID_7C40\\TVX0001", "USB\\0000");
    key("ENUM\\USB\\VID_5A1C&PID_7C40\\TVX0002", "USB\\0001");
    key("ENUM\\SVUSBDISK\\DISK\\0000USB&VID_5A1C&PID_7C40&TVX0001", "DiskDrive\\0001");
    key("ENUM\\SCSI\\TARVEX__DISK\\SVUSBDISK&DISK&0000USB&VID_5A1C&PID_7C40&TVX0001&0", "DiskDrive\\0002");
    key("ENUM\\SCSI\\OTHER_DISK\\MF&CHILD0000&0", "DiskDrive\\0009");
    key(std::string(kClass) + "USB\\0000", "");
    key(std::string(kClass) + "USB\\0001", "");
    classValue("DiskDrive\\0001", "NTMPDriver", "svusbdisk.sys");
    classValue("DiskDrive\\0002", "PortDriver", "svdisk.pdr");
    classValue("DiskDrive\\0003", "PortDriver", "SVDISK.PDR");  // another device of the class
    ntmp = writeFile(machine().windowsDir() / "system32" / "drivers" / "svusbdisk.sys", "driver");
    port = writeFile(machine().systemDir() / "iosubsys" / "svdisk.pdr", "port driver");
  }
  void key(const std::string& path, const std::string& driver) {
    RegKey k;
    ASSERT_EQ(k.create(HKEY_LOCAL_MACHINE, path), 0);
    if (!driver.empty()) {
      ASSERT_EQ(k.writeString("Driver", driver), 0);
    }
  }
  void classValue(const std::string& driverKey, const char* name, const std::string& value) {
    RegKey k;
    ASSERT_EQ(k.create(HKEY_LOCAL_MACHINE, kClass + driverKey), 0);
    ASSERT_EQ(k.writeString(name, value), 0);
  }
  static bool exists(const std::string& path) {
    RegKey k;
    return k.open(HKEY_LOCAL_MACHINE, path) == 0;
  }
  int run(const std::string& arguments) {
    ProcessInformation info;
    const fs::path program = fs::path(SORVANA_BIN_DIR) / "svunplug9x";
    const std::string cl = "\"" + program.string() + "\" " + arguments;
    if (!CreateProcess(program.c_str(), cl.c_str(), 0, nullptr, &info))
      return -2;
    if (waitForSingleObject(info.process, 60000) != wait::kObject0)
      return -3;
    uint32_t code = 0;
    GetExitCodeProcess(info.process, &code);
    return static_cast<int>(code);
  }
  fs::path ntmp, port;
};

TEST_F(Unplug9xTest, TheProgramNeedsExactlyTwoArgumentsAndRemovesTheStack) {
  EXPECT_EQ(run(kDevice), 255);  // -1 as an exit status
  EXPECT_EQ(run(std::string(kDevice) + " TVX0001 extra"), 255);
  EXPECT_TRUE(exists("ENUM\\USB\\VID_5A1C&PID_7C40\\TVX0001"));

  EXPECT_EQ(run(std::string(kDevice) + " TVX0001"), 0);
  EXPECT_FALSE(exists("ENUM\\USB\\VID_5A1C&PID_7C40\\TVX0001"));
  EXPECT_TRUE(exists("ENUM\\USB\\VID_5A1C&PID_7C40\\TVX0002"));  // another instance keeps the id
  EXPECT_FALSE(exists("ENUM\\SVUSBDISK"));                       // emptied, so gone
  EXPECT_FALSE(exists("ENUM\\SCSI\\TARVEX__DISK"));
  EXPECT_TRUE(exists("ENUM\\SCSI\\OTHER_DISK\\MF&CHILD0000&0"));
  for (const char* gone : {"USB\\0000", "DiskDrive\\0001", "DiskDrive\\0002"})
    EXPECT_FALSE(exists(std::string(kClass) + gone)) << gone;
  for (const char* kept : {"USB\\0001", "DiskDrive\\0003"})
    EXPECT_TRUE(exists(std::string(kClass) + kept)) << kept;
  EXPECT_FALSE(fs::exists(ntmp));
  EXPECT_TRUE(fs::exists(port)) << "still named by another device of its class";
}

TEST_F(Unplug9xTest, TheExportRemovesWhatThereIsAndSaysWhenNothingWas) {
  EXPECT_EQ(RemoveStorageDriverStack(kDevice, ""), 0u);
  EXPECT_EQ(RemoveStorageDriverStack(kDevice, "NOSUCH"), 0u);
  EXPECT_EQ(RemoveStorageDriverStack(nullptr, "TVX0001"), 0u);

  // Without a driver of its own the USB device's class key stays; the devices above it go.
  RegKey usb;
  ASSERT_EQ(usb.open(HKEY_LOCAL_MACHINE, "ENUM\\USB\\VID_5A1C&PID_7C40\\TVX0001", access::kKeyAllAccess), 0);
  ASSERT_EQ(usb.deleteValue("Driver"), 0);
  usb.close();
  EXPECT_EQ(RemoveStorageDriverStack(kDevice, "TVX0001"), 1u);
  EXPECT_TRUE(exists(std::string(kClass) + "USB\\0000"));
  EXPECT_FALSE(exists("ENUM\\SVUSBDISK"));

  // The last instance takes the device id's key with it; no storage device is no obstacle.
  EXPECT_EQ(RemoveStorageDriverStack(kDevice, "TVX0002"), 1u);
  EXPECT_FALSE(exists("ENUM\\USB\\VID_5A1C&PID_7C40"));
  EXPECT_FALSE(exists(std::string(kClass) + "USB\\0001"));
}

// A driver file is named by its file name alone: a value that climbs out of the driver folder
// deletes nothing, while its driver key still goes.
TEST_F(Unplug9xTest, ADriverValueWithAFolderPartDeletesNoFile) {
  const fs::path outside = writeFile(machine().windowsDir() / "win.ini", "[windows]\n");
  classValue("DiskDrive\\0001", "NTMPDriver", "..\\..\\win.ini");
  EXPECT_EQ(RemoveStorageDriverStack(kDevice, "TVX0001"), 1u);
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(ntmp));
  EXPECT_FALSE(exists(std::string(kClass) + "DiskDrive\\0001"));
}

}  // namespace
}  // namespace svsetup::test
