// The scanner stacks' lay-out step on a fresh machine: the test TWAIN source in the TWAIN folder,
// the test scanner registered and found as the machine's still-image and WIA device, and the
// default model's devices installed for their still-image driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "device_setup.h"
#include "machine_setup.h"
#include "plat/com.h"
#include "plat/security.h"
#include "plat/sti_devices.h"
#include "plat/twain.h"
#include "scanner_setup.h"
#include "svtest/machine_fixture.h"

namespace fs = std::filesystem;

namespace {

class ScannerSetup : public ::svtest::MachineFixture {};

// The one class of the family KB still-image driver.
constexpr plat::com::CLSID kFamilyKb = {0x2D7E94A1, 0xC85B, 0x4F03, {0x9A, 0x6D, 0xE4, 0x13, 0xB7, 0x0F, 0x2C, 0x58}};

TEST_F(ScannerSetup, TheTestDriversAreWhereTheStacksLook) {
  installPrograms();
  ASSERT_TRUE(plat::setCurrentAccount(plat::kAccountAdministrator));
  std::vector<svmachine::LayoutStep> steps = svmachine::baseSteps();
  for (auto& s : svmachine::deviceSteps())
    steps.push_back(s);
  for (auto& s : svmachine::scannerSteps())
    steps.push_back(s);
  std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
  for (int twice = 0; twice < 2; ++twice) {
    svmachine::LayoutContext c{machine(), SORVANA_BIN_DIR, SORVANA_LIB_DIR, {}};
    ASSERT_TRUE(svmachine::layOut(c, steps)) << (c.report.empty() ? "" : c.report.back());
  }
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

}  // namespace
