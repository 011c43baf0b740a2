// The suite's printer installed from its INF by the setup helper through the printer install
// library of the system, a job printed through it along the print path (spooler stand-in,
// language monitor svportmon, print API, client library, request server, simulated device on
// LPT1), and the printer removed again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_fixture.h"
#include "plat/module.h"
#include "plat/module_testing.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "plat/spooler_testing.h"
#include "plat/ui.h"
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
  ASSERT_EQ(setup(svtest::kPrinterInfPath, "LPT1:", "Tarvex", svtest::kPrinterModel), 1);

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

// The NT 4 and Windows 9x installs and removals are checked on their own (setup/helper's tests):
// the client library does not reach the device server of those machines in this fixture yet.
INSTANTIATE_TEST_SUITE_P(Systems, PrinterInstall, ::testing::Values("XP"));

}  // namespace
