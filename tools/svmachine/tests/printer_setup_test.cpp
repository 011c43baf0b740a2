// The printers' lay-out step on a fresh machine: the suite's printer installed by the suite's
// installer libraries from the laid-out INF, once, whatever the number of lay-outs.
#include <gtest/gtest.h>

#include <algorithm>

#include "device_setup.h"
#include "machine_setup.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "plat/spooler.h"
#include "plat/ui.h"
#include "printer_setup.h"
#include "svtest/machine_fixture.h"

namespace {

class PrinterSetup : public ::svtest::MachineFixture {};

TEST_F(PrinterSetup, TheSuitesPrinterIsInstalledByTheInstallers) {
  installPrograms();
  ASSERT_TRUE(plat::setCurrentAccount(plat::kAccountAdministrator));
  std::vector<svmachine::LayoutStep> steps = svmachine::baseSteps();
  for (auto& s : svmachine::deviceSteps())
    steps.push_back(s);
  for (auto& s : svmachine::printerSteps())
    steps.push_back(s);
  std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
  for (int twice = 0; twice < 2; ++twice) {
    svmachine::LayoutContext c{machine(), SORVANA_BIN_DIR, SORVANA_LIB_DIR, {}};
    ASSERT_TRUE(svmachine::layOut(c, steps)) << (c.report.empty() ? "" : c.report.back());
  }
  std::vector<plat::PrinterInfo2> printers;
  ASSERT_TRUE(plat::EnumPrinters(&printers));
  ASSERT_EQ(printers.size(), 1u);
  EXPECT_EQ(printers[0].printerName, svmachine::kPrinterName);
  EXPECT_EQ(printers[0].portName, "LPT1:");
  std::vector<plat::DriverInfo3> drivers;
  ASSERT_TRUE(plat::EnumPrinterDrivers(&drivers));
  ASSERT_EQ(drivers.size(), 1u);
  EXPECT_EQ(drivers[0].monitorName, "SVL Language Monitor");
  std::vector<plat::PortInfo> ports;
  ASSERT_TRUE(plat::EnumPorts(&ports));
  EXPECT_EQ(ports.size(), 3u);
  plat::RegKey device;
  ASSERT_EQ(device.open(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\T1"), 0u);
  EXPECT_EQ(device.readString("PrinterDriver"), svmachine::kPrinterName);
  EXPECT_EQ(device.readString("MDL"), "SV-5100");
  EXPECT_TRUE(plat::messageBoxLog().empty());
}

}  // namespace
