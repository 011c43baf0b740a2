// The scanner stacks' lay-out step on a fresh machine: the test TWAIN source in the TWAIN folder,
// the test scanner registered and found as the machine's still-image and WIA device.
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
  const auto devices = plat::sti::stillImageDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_TRUE(devices[0].wia);
  EXPECT_EQ(devices[0].friendlyName, "Sorvana Test Scanner");

  // Its class is registered: the driver is created through COM.
  ASSERT_EQ(plat::com::CoInitialize(nullptr), plat::com::S_OK);
  const plat::com::IID unknown = plat::com::IID_IUnknown;
  void* out = nullptr;
  ASSERT_EQ(plat::com::CoCreateInstance(devices[0].usdClass, nullptr, plat::com::CLSCTX_INPROC_SERVER, unknown, &out),
            plat::com::S_OK);
  static_cast<plat::com::IUnknown*>(out)->Release();
  plat::com::CoFreeUnusedLibraries();
  plat::com::CoUninitialize();
}

}  // namespace
