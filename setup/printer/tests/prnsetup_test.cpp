// The printer driver install libraries, each loaded by name as the helper library loads it: the
// install from the suite's printer INF, its result codes, the folders INF paths are kept in, and
// the INF copies freed of the vendor setup entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/files.h"
#include "plat/module.h"
#include "plat/module_testing.h"
#include "plat/spooler.h"
#include "plat/spooler_testing.h"
#include "svprnsetup.h"
#include "svtest/printer_setup.h"

namespace fs = std::filesystem;

namespace svprnsetup::test {
namespace {

using namespace plat;
using svtest::printerInf;
constexpr const char* kInfPath = svtest::kPrinterInfPath;
constexpr const char* kModel = svtest::kPrinterModel;
using NoUiSetupFn = int32_t (*)(const char*, const char*, const char*, const char*);
using InstallByInfFn = int32_t (*)(uintptr_t, const char*, const char*);

class LibraryTest : public svtest::PrinterSetupTest {
 protected:
  void SetUp() override {
    svtest::PrinterSetupTest::SetUp();
    spool::registerNullPortMonitor("nullport.dll");
    ASSERT_TRUE(AddMonitor("Null Port", "nullport.dll"));
    ASSERT_TRUE(AddPort("LPT1:", "Null Port"));
  }
  void TearDown() override {
    for (HMODULE m : m_loaded)
      FreeLibrary(m);
    spoolerShutdown();
    unregisterTestModule("nullport.dll");
    svtest::PrinterSetupTest::TearDown();
  }
  template <class Fn>
  Fn entry(const char* library, const char* name) {
    HMODULE m = LoadLibrary(library);
    EXPECT_NE(m, nullptr) << library;
    m_loaded.push_back(m);
    return m ? procAddress<Fn>(m, name) : nullptr;
  }
  std::vector<std::string> boxes() {
    std::vector<std::string> out;
    for (const auto& b : messageBoxLog())
      out.push_back(b.caption + ": " + b.text);
    return out;
  }
  std::vector<HMODULE> m_loaded;
};

TEST_F(LibraryTest, InstallsTheSuitesPrinterFromItsInf) {
  struct Case {
    const char* release;
    const char* library;
    uint32_t version;
    uint32_t attributes;
  } cases[] = {
      {"XP", "Svprnsetup2k.dll", 3, 0x204},
      {"NT4", "Svprnsetupnt.dll", 2, 0x4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    setWindows(c.release);
    layOutSource();
    auto setup = entry<NoUiSetupFn>(c.library, "NoUISetupPrinter");
    ASSERT_NE(setup, nullptr);
    ASSERT_EQ(setup(kInfPath, "LPT1:", "Tarvex", kModel), 1) << ::testing::PrintToString(boxes());
    for (const char* f : {"svprngx.dll", "svprnui.dll", "SV5100.ppd", "Svprn_nt.hlp"})
      EXPECT_EQ(readText(driverFolder() / f), std::string("file ") + f);
    EXPECT_EQ(readText(machine().systemDir() / "svportmon.dll"), "file svportmon.dll");
    std::vector<DriverInfo3> drivers;
    ASSERT_TRUE(EnumPrinterDrivers(&drivers));
    ASSERT_EQ(drivers.size(), 1u);
    EXPECT_EQ(drivers[0].name, kModel);
    EXPECT_EQ(drivers[0].version, c.version);
    EXPECT_EQ(drivers[0].driverPath, "svprngx.dll");
    EXPECT_EQ(drivers[0].configFile, "svprnui.dll");
    EXPECT_EQ(drivers[0].monitorName, "SVL Language Monitor");
    EXPECT_EQ(drivers[0].defaultDataType, "RAW");
    EXPECT_EQ(drivers[0].dependentFiles,
              (std::vector<std::string>{"svprngx.dll", "svprnui.dll", "SV5100.ppd", "Svprn_nt.hlp"}));
    std::vector<PrinterInfo2> printers;
    ASSERT_TRUE(EnumPrinters(&printers));
    ASSERT_EQ(printers.size(), 1u);
    EXPECT_EQ(printers[0].portName, "LPT1:");
    EXPECT_EQ(printers[0].attributes, c.attributes);
    RegKey windows;
    ASSERT_EQ(windows.open(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows"), 0u);
    EXPECT_EQ(windows.readString("Device"), std::string(kModel) + ",winspool,LPT1:");
    RegKey pnp;
    const bool hasPnp =
        pnp.open(HKEY_LOCAL_MACHINE,
                 std::string("SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\") + kModel + "\\PnPData") == 0;
    EXPECT_EQ(hasPnp, c.version == 3);
    if (hasPnp) {
      EXPECT_EQ(pnp.readString("HardwareID"), "LPTENUM\\TarvexSV-5100");
      EXPECT_EQ(pnp.readString("Manufacturer"), "Tarvex");
      EXPECT_EQ(pnp.readString("OEM URL"), "http://127.0.0.1/support");
    }
    // A second install keeps the printer and succeeds.
    EXPECT_EQ(setup(kInfPath, "LPT1:", "Tarvex", kModel), 1);
    HPRINTER printer = nullptr;
    ASSERT_TRUE(OpenPrinter(kModel, &printer));
    ASSERT_TRUE(DeletePrinter(printer));
    ClosePrinter(printer);
    ASSERT_TRUE(DeletePrinterDriver(kModel));
    ASSERT_TRUE(DeleteMonitor("SVL Language Monitor"));
  }
  EXPECT_TRUE(boxes().empty()) << boxes().front();
}

TEST_F(LibraryTest, ResultCodesBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    std::string inf;
    const char* model;
    int32_t result;
    const char* monitor;  // the monitor then registered, if any
  } cases[] = {
      {"model not in the section", printerInf(), "Sorvana SV-9999", -1, nullptr},
      {"no help file",
       [] {
         std::string inf = printerInf();
         inf.replace(inf.find("HelpFile=Svprn_nt.hlp"), 21, "HelpFile=");
         return inf;
       }(),
       kModel, -2, nullptr},
      {"a driver file outside the driver folder",
       [] {
         std::string inf = printerInf();
         inf.replace(inf.find("DriverFile=svprngx.dll"), 22, "DriverFile=..\\..\\svprngx.dll");
         return inf;
       }(),
       kModel, -2, nullptr},
      {"a plain monitor value", printerInf("Plain Monitor, plain.dll"), kModel, 1, "Plain Monitor"},
      // The key stays the monitor's name, and no library comes with it: the monitor is refused
      // after the files were copied, and no printer is made.
      {"a key the strings lack", printerInf("%Nobody%, nobody.dll"), kModel, 0, nullptr},
  };
  setWindows("XP");
  auto setup = entry<NoUiSetupFn>("Svprnsetup2k.dll", "NoUISetupPrinter");
  ASSERT_NE(setup, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    layOutSource(c.inf);
    EXPECT_EQ(setup(kInfPath, "LPT1:", "Tarvex", c.model), c.result);
    std::vector<std::string> monitors;
    ASSERT_TRUE(EnumMonitors(&monitors));
    std::vector<PrinterInfo2> printers;
    ASSERT_TRUE(EnumPrinters(&printers));
    if (c.monitor == nullptr) {
      EXPECT_EQ(monitors, (std::vector<std::string>{"Null Port"}));
      EXPECT_TRUE(printers.empty());
      EXPECT_EQ(fs::exists(driverFolder() / "svprngx.dll"), c.result == 0);
      continue;
    }
    EXPECT_EQ(monitors, (std::vector<std::string>{"Null Port", c.monitor}));
    EXPECT_EQ(printers.size(), 1u);
    HPRINTER printer = nullptr;
    ASSERT_TRUE(OpenPrinter(kModel, &printer));
    ASSERT_TRUE(DeletePrinter(printer));
    ClosePrinter(printer);
    ASSERT_TRUE(DeletePrinterDriver(kModel));
    ASSERT_TRUE(DeleteMonitor(c.monitor));
  }
  EXPECT_EQ(boxes(), (std::vector<std::string>{"AddMonitor() Error: One of the values passed is not valid.\r\n"}));
}

TEST_F(LibraryTest, InfPathsStayInTheirFolders) {
  setWindows("XP");
  auto install = entry<InstallByInfFn>("Svprnsetup2k.dll", "InstallDriverByInf");
  ASSERT_NE(install, nullptr);
  struct Case {
    const char* what;
    const char* line;
  } cases[] = {
      {"a destination that climbs out", "..\\..\\..\\win.ini,svprngx.dll\r\n"},
      {"a destination with a drive", "C:\\boot.ini,svprngx.dll\r\n"},
      {"a source sub-folder that climbs out", "evil.dll\r\n"},
  };
  writeFile(at("C:\\evil.dll"), "outside");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    layOutSource(printerInf("%Monitor%", c.line));
    resetMessageBoxes();
    EXPECT_EQ(install(0, "SV5100", kInfPath), 0);
    EXPECT_EQ(boxes(), (std::vector<std::string>{"InstInf: InstFilesFromInfSect ERROR:123(0x7b)"}));
    EXPECT_FALSE(fs::exists(machine().windowsDir() / "win.ini"));
    EXPECT_FALSE(fs::exists(driverFolder() / "evil.dll"));
    EXPECT_FALSE(fs::exists(driverFolder() / "svprngx.dll"));  // nothing of the section is copied
  }
}

std::vector<uint8_t> utf16(const std::string& text) {
  std::vector<uint8_t> out = {0xFF, 0xFE};
  for (char c : text) {
    out.push_back(uint8_t(c));
    out.push_back(0);
  }
  return out;
}

TEST_F(LibraryTest, InfCopiesLoseTheirVendorSetupEntry) {
  const fs::path inf = machine().windowsDir() / "inf";
  const std::string withEntry = "[SV5100]\r\nVendorSetup=svvendorsetup.dll\r\nvendorsetup=svvendorsetup.dll\r\n";
  const std::string commented = "[SV5100]\r\nVendorSetup=svvendorsetup.dll\r\n;vendorsetup=svvendorsetup.dll\r\n";
  const auto write = [&](const fs::path& path, const std::vector<uint8_t>& bytes) {
    writeFile(path, std::string(bytes.begin(), bytes.end()));
  };
  write(inf / "oem0.inf", utf16(withEntry));
  write(inf / "oem0.pnf", {1});
  write(inf / "oem1.inf", utf16("[x]\r\nvendorsetup=svvendorsetup.dl\r\n"));  // no full match
  write(inf / "oem1.pnf", {1});
  write(inf / "oem3.inf", utf16(withEntry));                                          // after the first missing number
  write(inf / "q470.inf", std::vector<uint8_t>(withEntry.begin(), withEntry.end()));  // 8-bit: never matches
  auto update = entry<int32_t (*)()>("Svprnsetup2k.dll", "UpdatePrinterInfOnHDD");
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update(), 1);
  const auto bytesOf = [&](const char* name) {
    auto b = files::readAll(inf / name);
    return b ? *b : std::vector<uint8_t>{};
  };
  EXPECT_EQ(bytesOf("oem0.inf"), utf16(commented));
  EXPECT_FALSE(fs::exists(inf / "oem0.pnf"));
  EXPECT_EQ(bytesOf("oem1.inf"), utf16("[x]\r\nvendorsetup=svvendorsetup.dl\r\n"));
  EXPECT_TRUE(fs::exists(inf / "oem1.pnf"));
  EXPECT_EQ(bytesOf("oem3.inf"), utf16(withEntry));
  EXPECT_EQ(bytesOf("q470.inf"), std::vector<uint8_t>(withEntry.begin(), withEntry.end()));
}

}  // namespace
}  // namespace svprnsetup::test
