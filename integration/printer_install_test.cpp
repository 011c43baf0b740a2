// The suite's printer installed from its INF by the setup helper through the printer install
// library of the system (on Windows 98 by the 9x library from its disks), a job printed through it along the print path
// (spooler stand-in, language monitor svportmon, print API, client library, request server, simulated device on LPT1),
// and the printer removed again.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "plat/module.h"
#include "plat/module_testing.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "plat/spooler_testing.h"
#include "plat/ui.h"
#include "plat/window.h"
#include "sim/device.h"
#include "sim/panel.h"
#include "svclient.h"
#include "svrequests.h"
#include "svtest/objects_fixture.h"
#include "svtest/printer_setup.h"

namespace {

using namespace plat;

using NoUiSetupFn = uint16_t (*)(const char*, const char*, const char*, const char*);
using DelPrinterFn = uint32_t (*)(const char*, uint16_t);

class PrinterInstall : public svtest::ObjectsFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    ObjectsFixture::SetUp();
    setWindows(GetParam());
    installPrograms();
    svtest::installServerService();
    RegKey key;
    ASSERT_EQ(key.create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\T1"), 0u);
    ASSERT_EQ(key.writeString("PrinterDriver", svtest::kPrinterModel), 0u);
    ASSERT_EQ(key.writeString("InfFile", "sv5100.inf"), 0u);
    ASSERT_EQ(key.create(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows"), 0u);
    spool::registerNullPortMonitor("nullport.dll");
    ASSERT_TRUE(AddMonitor("Null Port", "nullport.dll"));
    ASSERT_TRUE(AddPort("LPT1:", "Null Port"));
    sim::readyToPrint(device());
    if (!machine().windowsVersion().isNT()) {
      // On Windows 9x the client library finds the server program by its window, which the
      // request server in this process does not make: a window of that class stands for it.
      (void)RegisterClass(
          {0, [](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }, "SvsDeviceComp"});
      m_serverWindow = CreateWindowEx(0, "SvsDeviceComp", "SVS", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
      ASSERT_NE(m_serverWindow, 0u);
    }
    ASSERT_EQ(RpsInitialize(), 0);
    ASSERT_EQ(SvsifInitialize(), 0u);
    ASSERT_TRUE(svtest::clientReachesTheDevice("LPT1", 30000));
    ASSERT_EQ(SvsifShutdown(), 0u);
    m_helper = LoadLibrary("svsetuphelp.dll");
    ASSERT_NE(m_helper, nullptr);
  }
  void TearDown() override {
    if (m_helper)
      FreeLibrary(m_helper);
    spoolerShutdown();
    EXPECT_EQ(RpsShutdown(1), 0);
    if (m_serverWindow)
      DestroyWindow(m_serverWindow);
    unregisterTestModule("nullport.dll");
    ObjectsFixture::TearDown();
  }
  std::vector<uint8_t> printed() {
    std::lock_guard g(device().mutex());
    return device().printer().printed;
  }
  void writeFile(const std::filesystem::path& path, const std::string& text) {
    (void)files::createDirectories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  HMODULE m_helper = nullptr;
  HWND m_serverWindow = 0;
};

TEST_P(PrinterInstall, TheInstalledPrinterPrintsAndGoesAgain) {
  const Machine& m = machine();
  writeFile(m.pathFromWindows(svtest::kPrinterInfPath), svtest::printerInf());
  writeFile(m.windowsDir() / "INF" / "sv5100.inf", svtest::printerInf());
  for (const char* f : {"svprngx.dll", "svprnui.dll", "SV5100.ppd", "Svprn_nt.hlp", "svportmon.dll"})
    writeFile(m.pathFromWindows(std::string("C:\\SETUP\\") + f), f);
  auto setup = procAddress<NoUiSetupFn>(m_helper, "ihNoUISetupPrinter");
  auto remove = procAddress<DelPrinterFn>(m_helper, "ihNoUIDelPrinter");
  ASSERT_TRUE(setup && remove);
  if (m.windowsVersion().isNT()) {
    ASSERT_EQ(setup(svtest::kPrinterInfPath, "LPT1:", "Tarvex", svtest::kPrinterModel), 1);
  } else {
    // Windows 9x: the install script calls the 9x library itself, from the disks.
    writeFile(m.pathFromWindows(svtest::kPrinterInf9xPath), svtest::printerInf9x(false));
    for (const char* f : {"Disk1\\Disk1.id", "Disk1\\SVPRN9X.DRV", "Disk1\\SVPRN9X.HLP", "Disk2\\Disk2.id",
                          "Disk2\\SVPORTMON.DLL", "Disk2\\ui\\SVPRNUI.DLL"})
      writeFile(m.pathFromWindows(std::string("C:\\DISKS\\") + f), f);
    HMODULE library = LoadLibrary("Svprnsetup9x.dll");
    ASSERT_NE(library, nullptr);
    auto install = procAddress<int32_t (*)(uintptr_t, const char*, const char*, const char*, const char*, const char*,
                                           const char*, int32_t, int32_t*)>(library, "InstallPrinter");
    ASSERT_NE(install, nullptr);
    int32_t restart = 0;
    EXPECT_EQ(install(0, svtest::kPrinterModel, svtest::kPrinterModel, "LPT1:", "", svtest::kPrinterInf9xPath, "Tarvex",
                      1, &restart),
              1);
    // The device on the port tells its maker and model through the system port driver.
    auto deviceId = procAddress<int32_t (*)(const char*, char*, char*)>(library, "GetDeviceID");
    ASSERT_NE(deviceId, nullptr);
    char maker[260] = {}, model[260] = {};
    EXPECT_EQ(deviceId("\\\\.\\LPT1", maker, model), 1);
    EXPECT_STREQ(maker, "Tarvex");
    EXPECT_STRNE(model, "");
    EXPECT_EQ(deviceId("\\\\.\\LPT3", maker, model), -1);  // no such port on this machine
    FreeLibrary(library);
  }

  std::vector<uint8_t> data(200000);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = uint8_t(i * 7 + (i >> 9));
  const Result<uint32_t> job = printDocument(svtest::kPrinterModel, "Report", data);
  ASSERT_TRUE(job.ok()) << job.error();
  EXPECT_TRUE(printed() == data) << printed().size();

  spoolerShutdown();  // the port closes before its printer goes
  ASSERT_EQ(remove(svtest::kPrinterModel, 2), 1u);
  std::vector<PrinterInfo2> printers;
  ASSERT_TRUE(EnumPrinters(&printers));
  EXPECT_TRUE(printers.empty());
  std::vector<DriverInfo3> drivers;
  ASSERT_TRUE(EnumPrinterDrivers(&drivers));
  EXPECT_TRUE(drivers.empty());
  EXPECT_TRUE(messageBoxLog().empty());
}

// NT 4 is left out: the device discovery drives the parallel ports through the port driver's
// services on 2000/XP and through the system port driver on 98/ME only, so the device server of
// an NT 4 machine finds no device on LPT1. Its install and removal are checked on their own
// (setup/helper's tests).
INSTANTIATE_TEST_SUITE_P(Systems, PrinterInstall, ::testing::Values("XP", "98"));

}  // namespace
