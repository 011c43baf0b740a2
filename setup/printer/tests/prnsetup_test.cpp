// The printer driver install libraries, each loaded by name as the helper library loads it: the
// install from the suite's printer INF, its result codes, the folders INF paths are kept in, and
// the INF copies freed of the vendor setup entry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plat/files.h"
#include "plat/module.h"
#include "plat/module_testing.h"
#include "plat/mscms.h"
#include "plat/setupapi.h"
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

// Each test gets a spooler with the null port LPT1: to print to. The library handles taken through
// entry() belong to the fixture, so a test never frees them itself.
class LibraryTest : public svtest::PrinterSetupTest {
 protected:
  // The base has to be set up before the port is added. A fatal failure while adding it ends
  // SetUp, and gtest then skips the test body but still runs TearDown.
  void SetUp() override {
    svtest::PrinterSetupTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(svtest::addNullPortLpt1());
  }
  // Teardown runs in the reverse order of use: the libraries go first, the spooler is shut down
  // next, and nullport.dll is unregistered only when the spooler no longer runs. The base comes
  // last.
  void TearDown() override {
    for (HMODULE m : m_loaded)
      FreeLibrary(m);
    spoolerShutdown();
    unregisterTestModule("nullport.dll");
    svtest::PrinterSetupTest::TearDown();
  }
  // Failure is reported with EXPECT because ASSERT needs a function returning void. The caller
  // therefore gets nullptr for a library that does not load and must check the pointer before
  // calling it. Every call stores one handle, which pairs with one FreeLibrary in TearDown.
  template <class Fn>
  Fn entry(const char* library, const char* name) {
    HMODULE m = LoadLibrary(library);
    EXPECT_NE(m, nullptr) << library;
    m_loaded.push_back(m);
    return m ? procAddress<Fn>(m, name) : nullptr;
  }
  // Flattens the logged boxes so that a whole log can be compared in one step. Caption "InstInf"
  // with the text "InstFilesFromInfSect ERROR:123(0x7b)" becomes "InstInf: InstFilesFromInfSect
  // ERROR:123(0x7b)".
  std::vector<std::string> boxes() {
    std::vector<std::string> out;
    for (const auto& b : messageBoxLog())
      out.push_back(b.caption + ": " + b.text);
    return out;
  }
  std::vector<HMODULE> m_loaded;
};

// Both builds go through the same INF in one test, against the same spooler. A round must remove
// its printer, driver and monitor, or the counts of one driver and one printer fail in the next.
TEST_F(LibraryTest, InstallsTheSuitesPrinterFromItsInf) {
  struct Case {
    const char* release;
    const char* library;
    // The driver model version, 3 for 2000/XP and 2 for NT 4. It also decides below whether plug
    // and play data is expected.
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
    // Each source file holds "file " and its own name, so comparing the text shows that the right
    // file arrived under the right name, not merely that some file exists.
    for (const char* f : {"svprngx.dll", "svprnui.dll", "SV5100.ppd", "Svprn_nt.hlp"})
      EXPECT_EQ(readText(driverFolder() / f), std::string("file ") + f);
    // The language monitor's library goes to the system folder, not to the driver folder with the
    // others.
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
    // The dependent files repeat the driver, configuration, data and help files, and the
    // comparison fixes their order too.
    EXPECT_EQ(drivers[0].dependentFiles,
              (std::vector<std::string>{"svprngx.dll", "svprnui.dll", "SV5100.ppd", "Svprn_nt.hlp"}));
    std::vector<PrinterInfo2> printers;
    ASSERT_TRUE(EnumPrinters(&printers));
    ASSERT_EQ(printers.size(), 1u);
    EXPECT_EQ(printers[0].portName, "LPT1:");
    EXPECT_EQ(printers[0].attributes, c.attributes);
    RegKey windows;
    ASSERT_EQ(windows.open(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows"), 0u);
    // The Device value of the user's hive names the default printer as "name,winspool,port", so
    // the install is also expected to make the new printer the default.
    EXPECT_EQ(windows.readString("Device"), std::string(kModel) + ",winspool,LPT1:");
    RegKey pnp;
    const bool hasPnp =
        pnp.open(HKEY_LOCAL_MACHINE,
                 std::string("SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\") + kModel + "\\PnPData") == 0;
    // The PnPData key must exist after the 2000/XP install and must be absent after the NT 4 one.
    // An unexpected key fails here as much as a missing one.
    EXPECT_EQ(hasPnp, c.version == 3);
    if (hasPnp) {
      EXPECT_EQ(pnp.readString("HardwareID"), "LPTENUM\\TarvexSV-5100");
      EXPECT_EQ(pnp.readString("Manufacturer"), "Tarvex");
      EXPECT_EQ(pnp.readString("OEM URL"), "http://127.0.0.1/support");
    }
    // The driver record at level 6 (2000/XP) with what the INF says of the driver.
    DriverInfo6 record;
    HPRINTER opened = nullptr;
    ASSERT_TRUE(OpenPrinter(kModel, &opened));
    ASSERT_TRUE(GetPrinterDriver(opened, &record));
    ClosePrinter(opened);
    EXPECT_EQ(record.mfgName, hasPnp ? "Tarvex" : "");
    EXPECT_EQ(record.provider, hasPnp ? "Tarvex" : "");
    EXPECT_EQ(record.oemUrl, hasPnp ? "http://127.0.0.1/support" : "");
    EXPECT_EQ(record.hardwareId, hasPnp ? "LPTENUM\\TarvexSV-5100" : "");
    EXPECT_EQ(record.driverVersion, hasPnp ? 0x0004001E0000000Cull : 0u);
    // A second install keeps the printer and succeeds.
    EXPECT_EQ(setup(kInfPath, "LPT1:", "Tarvex", kModel), 1);
    // The removal goes from the printer to its driver and then to the monitor, since Windows does
    // not delete a driver that a printer still uses. The handle must still be closed after
    // DeletePrinter.
    HPRINTER printer = nullptr;
    ASSERT_TRUE(OpenPrinter(kModel, &printer));
    ASSERT_TRUE(DeletePrinter(printer));
    ClosePrinter(printer);
    ASSERT_TRUE(DeletePrinterDriver(kModel));
    ASSERT_TRUE(DeleteMonitor("SVL Language Monitor"));
  }
  // gtest evaluates the streamed part only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(boxes().empty()) << boxes().front();
}

// A result of -1 or -2 comes before any file is copied, 0 comes after the copy when a later step
// fails, and 1 is success. The refused cases stand first, so no earlier round can have left
// svprngx.dll behind for them.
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
         // The length 21 is that of the text searched for and must change with it. If the suite's
         // INF no longer holds that text, find gives npos and replace throws, so the case cannot
         // quietly run on an unchanged INF.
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
    // No expected monitor also means no printer, so there is nothing to remove and the round ends
    // early.
    if (c.monitor == nullptr) {
      EXPECT_EQ(monitors, (std::vector<std::string>{"Null Port"}));
      EXPECT_TRUE(printers.empty());
      // The driver file tells the two kinds of failure apart: it must be there for result 0 and
      // absent for -1 and -2.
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
  // The loop does not clear the log, so this single box stands for all five cases. The refusals
  // with -1 and -2 show no box of their own.
  EXPECT_EQ(boxes(), (std::vector<std::string>{"AddMonitor() Error: One of the values passed is not valid.\r\n"}));
}

// A file-list line has the form "destination,source". A path that leaves its folder makes the
// whole install fail with 0 and the same error box, whichever side of the copy it is on.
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
  // The file really exists one level above C:\SETUP, so the third case must fail because of its
  // path and not because the source is missing.
  writeFile(at("C:\\evil.dll"), "outside");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    layOutSource(printerInf("%Monitor%", c.line));
    // The log must be emptied in each round, because the check below expects exactly one box.
    resetMessageBoxes();
    EXPECT_EQ(install(0, "SV5100", kInfPath), 0);
    EXPECT_EQ(boxes(), (std::vector<std::string>{"InstInf: InstFilesFromInfSect ERROR:123(0x7b)"}));
    EXPECT_FALSE(fs::exists(machine().windowsDir() / "win.ini"));
    EXPECT_FALSE(fs::exists(driverFolder() / "evil.dll"));
    EXPECT_FALSE(fs::exists(driverFolder() / "svprngx.dll"));  // nothing of the section is copied
  }
}

// Little-endian UTF-16 with its byte-order mark, for ASCII text only: each character becomes its
// own byte and a zero, so "A" gives 41 00.
std::vector<uint8_t> utf16(const std::string& text) {
  std::vector<uint8_t> out = {0xFF, 0xFE};
  for (char c : text) {
    out.push_back(uint8_t(c));
    out.push_back(0);
  }
  return out;
}

// The update walks oem0.inf, oem1.inf and so on until a number is missing. Here oem2.inf does not
// exist, so oem3.inf keeps its entry although it would match.
TEST_F(LibraryTest, InfCopiesLoseTheirVendorSetupEntry) {
  const fs::path inf = machine().windowsDir() / "inf";
  // The two entries differ only in case. The search is case-sensitive, so the lower-case line
  // alone gets a semicolon in front and the other one stays as it is.
  const std::string withEntry = "[SV5100]\r\nVendorSetup=svvendorsetup.dll\r\nvendorsetup=svvendorsetup.dll\r\n";
  const std::string commented = "[SV5100]\r\nVendorSetup=svvendorsetup.dll\r\n;vendorsetup=svvendorsetup.dll\r\n";
  const auto write = [&](const fs::path& path, const std::vector<uint8_t>& bytes) {
    writeFile(path, std::string(bytes.begin(), bytes.end()));
  };
  write(inf / "oem0.inf", utf16(withEntry));
  write(inf / "oem0.pnf", {1});
  // The value lacks its last letter, so a match on the beginning alone would show up as a changed
  // file or a deleted .pnf.
  write(inf / "oem1.inf", utf16("[x]\r\nvendorsetup=svvendorsetup.dl\r\n"));  // no full match
  write(inf / "oem1.pnf", {1});
  write(inf / "oem3.inf", utf16(withEntry));                                          // after the first missing number
  write(inf / "q470.inf", std::vector<uint8_t>(withEntry.begin(), withEntry.end()));  // 8-bit: never matches
  auto update = entry<int32_t (*)()>("Svprnsetup2k.dll", "UpdatePrinterInfOnHDD");
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update(), 1);
  // A missing file reads as an empty list, so a wrongly deleted INF fails the comparison instead
  // of stopping the test.
  const auto bytesOf = [&](const char* name) {
    auto b = files::readAll(inf / name);
    return b ? *b : std::vector<uint8_t>{};
  };
  EXPECT_EQ(bytesOf("oem0.inf"), utf16(commented));
  // The .pnf is Windows' precompiled form of the INF. It has to go with the change, or the old
  // entry could still be read from it; an unchanged INF keeps its own.
  EXPECT_FALSE(fs::exists(inf / "oem0.pnf"));
  EXPECT_EQ(bytesOf("oem1.inf"), utf16("[x]\r\nvendorsetup=svvendorsetup.dl\r\n"));
  EXPECT_TRUE(fs::exists(inf / "oem1.pnf"));
  EXPECT_EQ(bytesOf("oem3.inf"), utf16(withEntry));
  EXPECT_EQ(bytesOf("q470.inf"), std::vector<uint8_t>(withEntry.begin(), withEntry.end()));
}

// The driver's date and version from "DriverVer", as the level-6 record carries them.
TEST_F(LibraryTest, DriverVerGivesTheRecordsDateAndVersion) {
  // A FILETIME counts units of 100 ns from 1 January 1601: 147,008 days times 864,000,000,000
  // units a day.
  constexpr uint64_t kJuly2003 = 127014912000000000ull;  // 1 July 2003, 00:00, as a FILETIME
  // Date and version are read independently. Month 13 gives date 0, yet "1..3.4" still yields 1,
  // 0, 3 and 4, its empty part counting as 0. "1.2" leaves the last two parts 0, and 31 December
  // 1600 lies before the first FILETIME day, so it also gives 0.
  struct Case {
    const char* driverVer;  // nullptr: no entry
    uint64_t date;
    uint64_t version;
  } cases[] = {
      {"07/01/2003,4.30.0.12", kJuly2003, 0x0004001E0000000Cull},
      {nullptr, 0, 0},
      {"  07/01/2003 ,  1.2", kJuly2003, 0x0001000200000000ull},
      {"13/01/2003,1..3.4", 0, 0x0001000000030004ull},
      {"12/31/1600,0.0.0.1", 0, 1},
  };
  setWindows("XP");
  auto setup = entry<NoUiSetupFn>("Svprnsetup2k.dll", "NoUISetupPrinter");
  ASSERT_NE(setup, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driverVer ? c.driverVer : "none");
    std::string inf = printerInf();
    const size_t at = inf.find("DriverVer=");
    // The replaced stretch runs through the line's own "\r\n", hence the + 2. With nullptr the
    // whole line vanishes and no blank line is left in its place.
    inf.replace(at, inf.find("\r\n", at) + 2 - at, c.driverVer ? std::string("DriverVer=") + c.driverVer + "\r\n" : "");
    layOutSource(inf);
    ASSERT_EQ(setup(kInfPath, "LPT1:", "Tarvex", kModel), 1);
    HPRINTER printer = nullptr;
    ASSERT_TRUE(OpenPrinter(kModel, &printer));
    DriverInfo6 record;
    ASSERT_TRUE(GetPrinterDriver(printer, &record));
    EXPECT_EQ(record.driverDate, c.date);
    EXPECT_EQ(record.driverVersion, c.version);
    // Printer and driver are removed so that the next round's record comes from its own INF. The
    // monitor stays registered, and the next install must still return 1.
    ASSERT_TRUE(DeletePrinter(printer));
    ClosePrinter(printer);
    ASSERT_TRUE(DeletePrinterDriver(kModel));
  }
}

// The smallest profile header: 128 bytes and a tag count of 0, with the ICC signature "acsp" at
// offset 36.
std::string iccProfile() {
  std::string bytes(132, '\0');
  bytes.replace(36, 4, "acsp");
  return bytes;
}

// The profiles of the colour section: installed and associated with the printer; one that is no
// profile is shown twice and the install goes on. The NT 4 build has no colour management.
TEST_F(LibraryTest, ColourProfilesAreInstalledAndAssociated) {
  std::string inf = printerInf();
  inf.replace(inf.find("CopyFiles=SV5100.Files, SV5100.Monitor"), 38,
              "CopyFiles=SV5100.Files, SV5100.Monitor, TARVEX_COLOR_PROFILE");
  // The brackets in the search text make it hit the section's heading and not the mention of the
  // same name in CopyFiles.
  inf.replace(inf.find("[SV5100.Monitor]"), 16,
              "[TARVEX_COLOR_PROFILE]\r\nsv5100.icm\r\nnotes.icm\r\n[SV5100.Monitor]");
  inf.replace(inf.find("SV5100.Monitor=66002"), 20, "TARVEX_COLOR_PROFILE=66003\r\nSV5100.Monitor=66002");
  // A file of a copy section also needs its [SourceDisksFiles] entry, as getSectionFilesOnDisk
  // gives 0 at the first file without one.
  inf.replace(inf.find("svportmon.dll=1"), 15, "svportmon.dll=1\r\nsv5100.icm=1\r\nnotes.icm=1");
  for (const char* library : {"Svprnsetup2k.dll", "Svprnsetupnt.dll"}) {
    SCOPED_TRACE(library);
    const bool nt4 = std::string(library) == "Svprnsetupnt.dll";
    setWindows(nt4 ? "NT4" : "XP");
    layOutSource(inf);
    writeFile(at("C:\\SETUP\\sv5100.icm"), iccProfile());
    writeFile(at("C:\\SETUP\\notes.icm"), "not a profile");
    // The 2000/XP round leaves two boxes, which would otherwise fail the NT 4 round's check for
    // none.
    resetMessageBoxes();
    auto setup = entry<NoUiSetupFn>(library, "NoUISetupPrinter");
    ASSERT_NE(setup, nullptr);
    // Still 1 with notes.icm in the list: a profile that cannot be installed does not fail the
    // printer install.
    ASSERT_EQ(setup(kInfPath, "LPT1:", "Tarvex", kModel), 1);
    EXPECT_EQ(readText(at("C:\\WINDOWS\\system\\spool\\drivers\\color\\sv5100.icm")),
              iccProfile());  // the file queue copies them either way
    HPRINTER printer = nullptr;
    ASSERT_TRUE(OpenPrinter(kModel, &printer));
    char profiles[64] = {};
    uint32_t type = 0, needed = 0;
    const uint32_t got = GetPrinterData(printer, kColorProfilesValue, &type, reinterpret_cast<uint8_t*>(profiles),
                                        sizeof profiles, &needed);
    if (nt4) {
      EXPECT_TRUE(installedColorProfiles().empty());
      EXPECT_NE(got, 0u);
      EXPECT_TRUE(boxes().empty());
    } else {
      EXPECT_EQ(installedColorProfiles(), (std::vector<std::string>{"sv5100.icm"}));
      EXPECT_EQ(got, 0u);
      // The value is a list of strings closed by an extra zero: 10 characters and 2 zeros make 12
      // bytes. The explicit length is needed because a plain literal would end at the first zero.
      EXPECT_EQ(std::string(profiles, needed), std::string("sv5100.icm\0\0", 12));
      // The box text is compared letter by letter, so the capital in "Color" counts here, while
      // the file itself was read through "color".
      const std::string path = "C:\\WINDOWS\\system\\spool\\drivers\\Color\\notes.icm";
      EXPECT_EQ(boxes(),
                (std::vector<std::string>{"NoUISetupPrn ERROR: InstallColorProfile Error : 2011(0x7DB)\nProf:" + path +
                                              "\n\nErrMsg:" + plat::systemMessageText(2011).value_or(""),
                                          "NoUISetupPrn ERROR: AssociateColorProfile Error : 2015(0x7DF)\nProf:" +
                                              path + "\nDevice:" + kModel}));
      // Without this the NT 4 round would find sv5100.icm still installed where it expects an
      // empty list. The last argument asks for the file to be deleted as well, so that round has
      // to copy its own.
      ASSERT_EQ(UninstallColorProfileA(nullptr, "sv5100.icm", 1), 1);
    }
    ASSERT_TRUE(DeletePrinter(printer));
    ClosePrinter(printer);
    ASSERT_TRUE(DeletePrinterDriver(kModel));
    ASSERT_TRUE(DeleteMonitor("SVL Language Monitor"));
  }
}

// The INF copied into the system's INF folder and the plug and play driver updates, for a
// device of the model's id that is attached and for none.
TEST_F(LibraryTest, InfCopiesAndPlugAndPlayUpdates) {
  setWindows("XP");
  std::string inf = printerInf();
  // The model gets the id of the USB device attached below, so that an update by that id finds a
  // device.
  inf.replace(inf.find("LPTENUM\\TarvexSV-5100"), 21, "USB\\VID_5A1C&PID_7C40");
  layOutSource(inf);
  writeFile(machine().hardwareIni(), "[USB1]\nModel=SV-5100\n");
  ASSERT_TRUE(layOutUsbDeviceRegistry());
  auto installInf = entry<int32_t (*)(uintptr_t, const char*)>("Svprnsetup2k.dll", "InstallInf");
  auto installInfEx = entry<int32_t (*)(uintptr_t, const char*, char*)>("Svprnsetup2k.dll", "InstallInfEx");
  auto updatePnp = entry<int32_t (*)(const char*, const char*, const char*)>("Svprnsetup2k.dll", "UpdatePnPDriver");
  auto myUpdate = entry<int32_t (*)(const char*, const char*, const char*)>("Svprnsetup2k.dll",
                                                                            "MyUpdateDriverForPlugAndPlayDevices");
  ASSERT_TRUE(installInf && installInfEx && updatePnp && myUpdate);

  char name[260];
  // The fill leaves no zero in the buffer, so the string comparison passes only if the library
  // ends the name itself. The function takes no length, so the caller must provide enough room.
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(installInfEx(0, kInfPath, name), 1);
  EXPECT_STREQ(name, "C:\\WINDOWS\\INF\\oem0.inf");
  EXPECT_EQ(installInf(0, kInfPath), 1);  // the same copy again
  EXPECT_EQ(readText(machine().windowsDir() / "INF" / "oem0.inf"), inf);
  // Installing an INF with the same content reuses oem0.inf and does not take the next number.
  EXPECT_FALSE(fs::exists(machine().windowsDir() / "INF" / "oem1.inf"));
  EXPECT_EQ(installInf(0, "C:\\SETUP\\none.inf"), 0);

  // The lambdas capture nothing, so they convert to plain function pointers, and the two library
  // entries are passed in as arguments.
  struct Case {
    const char* what;
    // Zero means different things here: UpdatePnPDriver gives it when no device was updated, while
    // the other function gives it for success and an error code otherwise.
    int32_t result;
    int32_t (*call)(decltype(updatePnp), decltype(myUpdate));
  } cases[] = {
      // The model's id loses its enumerator's prefix, and no device has what is left.
      {"UpdatePnPDriver", 0, [](auto update, auto) { return update(kInfPath, "Tarvex", kModel); }},
      {"UpdatePnPDriver, a model not in the INF", 0,
       [](auto update, auto) { return update(kInfPath, "Tarvex", "Sorvana SV-9999"); }},
      {"an id of no device", int32_t(kErrorNoSuchDevinst),
       [](auto, auto my) { return my(kInfPath, kModel, "LPTENUM\\TarvexSV-5100"); }},
      {"the attached device's id", 0, [](auto, auto my) { return my(kInfPath, kModel, "USB\\VID_5A1C&PID_7C40"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(updatePnp, myUpdate), c.result);
  }
  // One entry for the whole test shows that the attached device was updated once, and that neither
  // the copied INFs nor the other three cases installed anything.
  EXPECT_EQ(pnpLog(), (std::vector<std::string>{"install USB\\VID_5A1C&PID_7C40\\TVX0001"}));
}

}  // namespace
}  // namespace svprnsetup::test
