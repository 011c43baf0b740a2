// The scanner stacks' lay-out step on a fresh machine: the test TWAIN source in the TWAIN folder,
// the test scanner registered and found as the machine's still-image and WIA device, and the
// default model's devices installed for their still-image driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "device_setup.h"
#include "layout_fixture.h"
#include "machine_setup.h"
#include "plat/com.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "plat/sti_devices.h"
#include "plat/twain.h"
#include "plat/wia.h"
#include "scanner_setup.h"

namespace fs = std::filesystem;

namespace {

class ScannerSetup : public LayoutFixture {
 protected:
  void layOutScanners() { layOutTwiceWith(svmachine::scannerSteps()); }
};

// The one class of the family KB still-image driver.
constexpr plat::com::CLSID kFamilyKb = {0x2D7E94A1, 0xC85B, 0x4F03, {0x9A, 0x6D, 0xE4, 0x13, 0xB7, 0x0F, 0x2C, 0x58}};

TEST_F(ScannerSetup, TheTestDriversAreWhereTheStacksLook) {
  layOutScanners();
  if (HasFatalFailure())
    return;
  EXPECT_TRUE(fs::exists(fs::path(plat::twain::sourceFolder()) / "svtestsource.ds"));
  EXPECT_TRUE(fs::exists(fs::path(plat::twain::sourceFolder()) / "svtwainkb.ds"));
  // The test scanner, then the default model on LPT1 and USB1, a family KB device of KBUSD.
  const auto devices = plat::sti::stillImageDevices();
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_TRUE(devices[0].wia);
  EXPECT_EQ(devices[0].friendlyName, "Sorvana Test Scanner");
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(devices[i].friendlyName, "SV-5100");
    EXPECT_TRUE(devices[i].usdClass == kFamilyKb);
  }

  // Their classes are registered: the drivers are created through COM.
  ASSERT_EQ(plat::com::CoInitialize(nullptr), plat::com::S_OK);
  const plat::com::IID unknown = plat::com::IID_IUnknown;
  for (const auto& device : devices) {
    SCOPED_TRACE(device.friendlyName);
    void* out = nullptr;
    ASSERT_EQ(plat::com::CoCreateInstance(device.usdClass, nullptr, plat::com::CLSCTX_INPROC_SERVER, unknown, &out),
              plat::com::S_OK);
    static_cast<plat::com::IUnknown*>(out)->Release();
  }
  plat::com::CoFreeUnusedLibraries();
  plat::com::CoUninitialize();
}

// A Q220 of QXKAWUD's family QX-KB and an SV-5100 of KBUSD share the family's class id: each
// device's driver is made by the library that serves its model (only QXKAWUD's objects have the
// WIA mini-driver view), and only the SV-5100's device key carries KBUSD's driver id.
TEST_F(ScannerSetup, DevicesOfOneClassGetTheDriverOfTheirModel) {
  std::ofstream(machine().hardwareIni()) << "[LPT1]\nModel=Sorvana Q220\n[LPT2]\nModel=SV-5100\n";
  layOutScanners();
  if (HasFatalFailure())
    return;
  const auto devices = plat::sti::stillImageDevices();
  ASSERT_EQ(devices.size(), 3u);
  struct Expected {
    const char* model;
    const char* library;
    bool miniDriver;
    const char* deviceKey;
    bool driverId;
  } expected[] = {{"Sorvana Q220", "qxkawud.dll", true, "T1", false}, {"SV-5100", "KBUSD.DLL", false, "T2", true}};
  ASSERT_EQ(plat::com::CoInitialize(nullptr), plat::com::S_OK);
  for (size_t i = 0; i < std::size(expected); ++i) {
    const auto& device = devices[i + 1];
    const Expected& e = expected[i];
    SCOPED_TRACE(e.model);
    EXPECT_EQ(device.friendlyName, e.model);
    EXPECT_TRUE(device.usdClass == kFamilyKb);
    EXPECT_EQ(device.usdLibrary, e.library);
    void* out = nullptr;
    ASSERT_EQ(plat::sti::createDriver(device, plat::com::IID_IUnknown, &out), plat::com::S_OK);
    auto* driver = static_cast<plat::com::IUnknown*>(out);
    void* view = nullptr;
    EXPECT_EQ(driver->QueryInterface(plat::wia::IID_IWiaMiniDrv, &view) == plat::com::S_OK, e.miniDriver);
    if (view)
      static_cast<plat::com::IUnknown*>(view)->Release();
    driver->Release();
    plat::RegKey key;
    ASSERT_EQ(key.open(plat::HKEY_LOCAL_MACHINE, std::string("SOFTWARE\\Tarvex\\Sorvana4\\Devices\\") + e.deviceKey),
              0u);
    EXPECT_EQ(key.readString("MDL").value_or(""), e.model);
    EXPECT_EQ(key.readString("RVID").has_value(), e.driverId);
  }
  plat::com::CoFreeUnusedLibraries();
  plat::com::CoUninitialize();
}

}  // namespace
