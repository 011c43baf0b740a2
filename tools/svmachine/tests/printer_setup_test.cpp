// The printers' lay-out steps on a fresh machine: the suite's printer installed by the suite's
// installer libraries from the laid-out INF, the fax printer on FILE: and the PDF printer on its
// file port, once, whatever the number of lay-outs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "device_setup.h"
#include "layout_fixture.h"
#include "machine_setup.h"
#include "plat/ini.h"
#include "plat/print_job.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "plat/spooler.h"
#include "plat/ui.h"
#include "printer_setup.h"

namespace {

class PrinterSetup : public LayoutFixture {
 protected:
  // The base, device and printer steps, twice.
  void layOutTwice() { layOutTwiceWith(svmachine::printerSteps()); }
};

TEST_F(PrinterSetup, TheSuitesPrinterIsInstalledByTheInstallers) {
  ASSERT_NO_FATAL_FAILURE(layOutTwice());
  // The PDF printer, the suite's printer and the fax printer, each once.
  std::vector<plat::PrinterInfo2> printers;
  ASSERT_TRUE(plat::EnumPrinters(&printers));
  std::sort(printers.begin(), printers.end(),
            [](const auto& a, const auto& b) { return a.printerName < b.printerName; });
  ASSERT_EQ(printers.size(), 3u);
  EXPECT_EQ(printers[0].printerName, svmachine::kPdfPrinterName);
  EXPECT_EQ(printers[0].portName, svmachine::kPdfPort);
  EXPECT_EQ(printers[0].driverName, svmachine::kPdfPrinterName);
  EXPECT_EQ(printers[1].printerName, svmachine::kPrinterName);
  EXPECT_EQ(printers[1].portName, "LPT1:");
  EXPECT_EQ(printers[2].printerName, svmachine::kFaxPrinterName);
  EXPECT_EQ(printers[2].portName, "FILE:");
  EXPECT_EQ(printers[2].driverName, svmachine::kFaxPrinterName);
  std::vector<plat::DriverInfo3> drivers;
  ASSERT_TRUE(plat::EnumPrinterDrivers(&drivers));
  ASSERT_EQ(drivers.size(), 3u);
  for (const plat::DriverInfo3& d : drivers)
    EXPECT_EQ(d.monitorName, d.name == svmachine::kPrinterName ? "SVL Language Monitor" : "") << d.name;
  std::vector<plat::PortInfo> ports;
  ASSERT_TRUE(plat::EnumPorts(&ports));
  EXPECT_EQ(ports.size(), 5u);  // LPT1: to LPT3:, FILE: and the PDF printer's file
  // The PDF printer is the spooler's in the profile, and its device answers.
  EXPECT_EQ(plat::devicesEntry(svmachine::kPdfPrinterName), "winspool," + std::string(svmachine::kPdfPort));
  char entry[260] = {};
  plat::GetPrivateProfileString("devices", svmachine::kPdfPrinterName, "", entry, sizeof entry, "win.ini");
  EXPECT_EQ(std::string(entry), plat::devicesEntry(svmachine::kPdfPrinterName));
  EXPECT_TRUE(plat::printerDevice(svmachine::kPdfPrinterName));
  // The fax driver's compiled help lies beside its files, in the driver folder's "3".
  char driverFolder[260] = {};
  uint32_t needed = 0;
  ASSERT_TRUE(plat::GetPrinterDriverDirectory(driverFolder, sizeof driverFolder, &needed));
  EXPECT_TRUE(
      std::filesystem::is_regular_file(machine().pathFromWindows(std::string(driverFolder) + "\\3\\SVFax.chm")));
  plat::RegKey device;
  ASSERT_EQ(device.open(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\T1"), 0u);
  EXPECT_EQ(device.readString("PrinterDriver"), svmachine::kPrinterName);
  EXPECT_EQ(device.readString("MDL"), "SV-5100");
  EXPECT_TRUE(plat::messageBoxLog().empty());
}

// Windows 9x: the 9x install library from the two disks, the default printer in WIN.INI; no fax
// printer.
TEST_F(PrinterSetup, OnWindows9xThePrinterComesFromTheDisks) {
  setWindows("98");
  ASSERT_NO_FATAL_FAILURE(layOutTwice());
  std::vector<plat::PrinterInfo2> printers;
  ASSERT_TRUE(plat::EnumPrinters(&printers));
  ASSERT_EQ(printers.size(), 1u);
  EXPECT_EQ(printers[0].printerName, svmachine::kPrinterName);
  EXPECT_EQ(printers[0].portName, "LPT1:");
  std::vector<plat::DriverInfo3> drivers;
  ASSERT_TRUE(plat::EnumPrinterDrivers(&drivers));
  ASSERT_EQ(drivers.size(), 1u);
  EXPECT_EQ(drivers[0].monitorName, "SVL Language Monitor");
  std::ifstream in(machine().windowsDir() / "WIN.INI", std::ios::binary);
  const std::string winIni{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_NE(winIni.find("device=Sorvana SV-5100,SVPRN9X,LPT1:\r\n"), std::string::npos) << winIni;
  EXPECT_TRUE(std::filesystem::exists(machine().systemDir() / "SVPRN9X.DRV"));
  plat::RegKey device;
  ASSERT_EQ(device.open(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\T1"), 0u);
  EXPECT_EQ(device.readString("PrinterDriver"), svmachine::kPrinterName);
  EXPECT_TRUE(plat::messageBoxLog().empty());
}

}  // namespace
