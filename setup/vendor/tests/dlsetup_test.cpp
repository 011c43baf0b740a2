// dlsetup and the Windows 9x entries of svvendorsetup on Windows 98: the repair of a printer
// device's registry entries, the start of the CD's setup, the installer script's helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dlsetup.h"
#include "plat/module_testing.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "svvendorsetup.h"
#include "vendor_fixture.h"

namespace fs = std::filesystem;

namespace svsetup::test {
namespace {

using namespace plat;

// The tests pass this as the first word of the command line, and it is also the key under
// HKEY_LOCAL_MACHINE that the repair changes. Its last part spells the parent's path with '&' for
// '\\': ROOT&PARALLELPORT&0000 goes with Enum\\ROOT\\PARALLELPORT\\0000, which SetUp creates too.
constexpr char kDeviceKey[] = "Enum\\LPTENUM\\TARVEXDL100\\ROOT&PARALLELPORT&0000";
constexpr char kPrintersKey[] = "System\\CurrentControlSet\\Control\\Print\\Printers\\";

// A Windows 98 machine with one printer device on LPT1, three ports and an empty CD-ROM drive. The
// tests add the printer and the setup disk themselves, so each decides whether a repair or a start
// of setup is possible.
class DlSetupTest : public VendorTest {
 protected:
  void SetUp() override {
    VendorTest::SetUp();
    setWindows("98");
    cd = drive('E', DriveKind::CdRom);
    RegKey k;
    ASSERT_EQ(k.create(HKEY_LOCAL_MACHINE, kDeviceKey), 0);
    ASSERT_EQ(k.writeString("Manufacturer", "Tarvex"), 0);
    ASSERT_EQ(k.writeString("Model", "DL100"), 0);
    RegKey parent;
    // The port is recorded on the parent without a colon, while the spooler's port and the printer
    // use "LPT1:".
    ASSERT_EQ(parent.create(HKEY_LOCAL_MACHINE, "Enum\\ROOT\\PARALLELPORT\\0000"), 0);
    ASSERT_EQ(parent.writeString("PORTNAME", "LPT1"), 0);
    RegKey lpt;
    ASSERT_EQ(lpt.create(HKEY_LOCAL_MACHINE, "Enum\\LPTENUM"), 0);
    ASSERT_TRUE(AddMonitor("Null Monitor", "nullmon.dll"));
    for (const char* port : {"LPT1:", "LPT2:", "FILE:"})
      ASSERT_TRUE(AddPort(port, "Null Monitor"));
  }
  // A printer on LPT1: with a driver named after the device whose graphics file is `driverFile`,
  // and the PrinterId the driver recorded.
  void addPrinter(const std::string& driverFile) {
    // The asserts here leave just this helper when they fail; the calling test goes on.
    DriverInfo3 d;
    d.name = "Tarvex DL100 Series";
    // The address of the field picks the file: driverPath gets the caller's file, dataFile
    // DL100.DAT and configFile DL100UI.DLL.
    for (std::string* f : {&d.driverPath, &d.dataFile, &d.configFile})
      *f = "C:\\src\\" + std::string(f == &d.driverPath ? driverFile : f == &d.dataFile ? "DL100.DAT" : "DL100UI.DLL");
    for (const char* f : {"DL100.DAT", "DL100UI.DLL"})
      writeFile(machine().driveDir('C') / "src" / f, "x");
    // All three source files must be on the simulated drive C before the driver that names them is
    // added.
    writeFile(machine().driveDir('C') / "src" / driverFile, "x");
    ASSERT_TRUE(AddPrinterDriver(3, d)) << lastError();
    // The driver's name is given in capitals on purpose: it was registered as "Tarvex DL100
    // Series", so the match must ignore case.
    ASSERT_TRUE(AddPrinter({"Inkjet", "LPT1:", "TARVEX DL100 SERIES", 0, {}}));
    HPRINTER p = nullptr;
    ASSERT_TRUE(OpenPrinter("Inkjet", &p));
    // "MDL:DL100" with its closing zero, ten bytes. The model agrees with the Model value that
    // SetUp writes for the device.
    const uint8_t id[] = {'M', 'D', 'L', ':', 'D', 'L', '1', '0', '0', 0};
    EXPECT_EQ(SetPrinterData(p, "PrinterId", reg::kBinary, id, sizeof id), 0u);
    ClosePrinter(p);
  }
  void writeCdSetup(const fs::path& folder) {
    writeProgram(folder / "Setup.exe");
    writeFile(folder / "svmaster.ini", "[Setup]\n");
  }
  // A repaired device has both values: ConfigFlags with exactly these four bytes (0x04000000 read
  // as a little-endian number) and a PrinterID of any content. One without the other counts as not
  // repaired.
  bool deviceFixed() {
    RegKey k;
    EXPECT_EQ(k.open(HKEY_LOCAL_MACHINE, kDeviceKey), 0);
    const auto flags = k.readBinary("ConfigFlags");
    return flags == std::vector<uint8_t>{0, 0, 0, 4} && k.readBinary("PrinterID").has_value();
  }
  // Empty both when the value is missing and when it is blank, so a test can compare it with "" to
  // show that no mark was made.
  std::string pnpInitiated() {
    RegKey k;
    EXPECT_EQ(k.open(HKEY_LOCAL_MACHINE, "Enum\\LPTENUM"), 0);
    return k.readString("PnP Initiated").value_or("");
  }
  std::string line(const fs::path& folder) { return fs::canonical(folder).string() + "||clean"; }

  fs::path cd;
};

TEST_F(DlSetupTest, ThePrinterOfTheDeviceIsRepairedOnlyWithTheInkjetDriver) {
  writeCdSetup(cd);
  const fs::path tempInf = writeFile(machine().windowsDir() / "inf" / "tarvextmp.inf", "");
  struct Case {
    const char* driverFile;
    bool inkjetFixes;  // TDLInstall takes the printer as the device's (else it starts setup)
  } cases[] = {{"TARVEXDL.DRV", true}, {"OTHERMK.DRV", false}};
  // The log of starts grows over the whole test, so the count is carried from case to case.
  size_t startsSoFar = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driverFile);
    addPrinter(c.driverFile);
    // The space after the key leaves the folder part of the command line empty.
    TDLInstall(nullptr, nullptr, (std::string(kDeviceKey) + " ").c_str(), 1);
    EXPECT_FALSE(fs::exists(tempInf));
    EXPECT_EQ(deviceFixed(), c.inkjetFixes);
    if (!c.inkjetFixes) {
      // The program runs in the test's own working folder, not in the folder it was found in.
      EXPECT_EQ(waitForStarts(++startsSoFar).back(), line(fs::current_path()));
      EXPECT_EQ(pnpInitiated(), kDeviceKey);
    }
    // svvendorsetup's repair takes any driver named after the device.
    EXPECT_EQ(SvmVendorInstaller2(nullptr, nullptr, kDeviceKey, 1), 0u);
    EXPECT_TRUE(deviceFixed());
    // Take the repair back, or the next case would find the device already fixed.
    RegKey k;
    ASSERT_EQ(k.open(HKEY_LOCAL_MACHINE, kDeviceKey), 0);
    ASSERT_EQ(k.deleteValue("ConfigFlags"), 0);
    ASSERT_EQ(k.deleteValue("PrinterID"), 0);
    // The printer has to go before its driver, since a driver in use cannot be deleted.
    ASSERT_TRUE(DeletePrinter([] {
      HPRINTER p = nullptr;
      OpenPrinter("Inkjet", &p);
      return p;
    }()));
    ASSERT_TRUE(DeletePrinterDriver("Tarvex DL100 Series"));
  }
  // By now the loop has removed the printer and both values, so the last two calls differ by the
  // key alone: none given is 0, a key without a matching printer is 1.
  EXPECT_EQ(SvmVendorInstaller2(nullptr, nullptr, "", 1), 0u);          // no device key
  EXPECT_EQ(SvmVendorInstaller2(nullptr, nullptr, kDeviceKey, 1), 1u);  // no printer
  EXPECT_TRUE(boxTexts().empty());
}

TEST_F(DlSetupTest, TheSetupIsLookedForInTheFolderThenOnTheCdRomDrives) {
  const fs::path fixed = drive('D', DriveKind::Fixed);
  writeCdSetup(fixed / "disk1");
  writeCdSetup(fixed);  // a fixed drive's root is not searched

  // Nothing can be found yet: the CD is empty and the copies on D: are not looked at without a
  // folder. The first box is answered with Retry, which searches again, and the second with
  // Cancel.
  scriptMessageBoxAnswers({idc::kRetry, idc::kCancel});
  TDLInstall(nullptr, nullptr, kDeviceKey, 1);
  EXPECT_EQ(boxTexts().size(), 2u);  // retried once, then cancelled

  // The folder follows the key after a space and may end in a backslash.
  TDLInstall(nullptr, nullptr, (std::string(kDeviceKey) + " D:\\disk1\\").c_str(), 1);
  // This is the first line in the log, which also shows that the cancelled call above started
  // nothing.
  EXPECT_EQ(waitForStarts(1).back(), line(fs::current_path()));
  writeCdSetup(cd);
  TDLInstall(nullptr, nullptr, kDeviceKey, 1);
  EXPECT_EQ(waitForStarts(2).size(), 2u);

  // The mark cannot be written: nothing is started.
  resetMessageBoxes();
  // Deleted from the leaf upward, so that no key still has subkeys when its turn comes. The CD
  // still holds a setup, so the box below comes from the failed mark and not from the search.
  ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "Enum\\LPTENUM\\TARVEXDL100\\ROOT&PARALLELPORT&0000"), 0);
  ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "Enum\\LPTENUM\\TARVEXDL100"), 0);
  ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "Enum\\LPTENUM"), 0);
  TDLInstall(nullptr, nullptr, kDeviceKey, 1);
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"Unable to write to system registry.\nInstallation is not complete."});
}

TEST_F(DlSetupTest, TheVendorInstallerMarksThePlugAndPlayInstallAndStartsSetup) {
  scriptMessageBoxAnswers({idc::kCancel});
  SvmVendorInstaller(nullptr, nullptr, "LPTENUM\\TARVEXSV100\\0001", 1);
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"Please ensure that the Tarvex Sorvana Setup Disk is accessible."});
  // Cancelling leaves no mark: the search comes before the write to the registry.
  EXPECT_EQ(pnpInitiated(), "");

  writeProgram(cd / "setup.exe");  // without svmaster.ini beside it: not the setup disk
  const fs::path fixed = drive('D', DriveKind::Fixed);
  writeCdSetup(fixed / "sorva");
  writeProgram(fixed / "sorva" / "setup.exe");
  // The first word becomes the mark as it stands, and the rest is the folder to search.
  SvmVendorInstaller(nullptr, nullptr, "LPTENUM\\TARVEXSV100\\0001 D:\\sorva", 1);
  EXPECT_EQ(pnpInitiated(), "LPTENUM\\TARVEXSV100\\0001");
  EXPECT_EQ(waitForStarts(1).back(), line(fs::current_path()));
}

void recordCall(void* window, void* instance, const char* commandLine, int show);
// The command line is copied, as the pointer need not outlive the call.
struct Call {
  void* window;
  void* instance;
  std::string commandLine;
  int show;
};
std::vector<Call> g_calls;
void recordCall(void* window, void* instance, const char* commandLine, int show) {
  g_calls.push_back({window, instance, commandLine ? commandLine : "", show});
}

TEST_F(DlSetupTest, TheScriptHelpersListPortsTestNamesAndCallAVendorSetup) {
  char list[64];
  // Filling the buffer with 'x' shows where the writing stops.
  std::fill(std::begin(list), std::end(list), 'x');
  EXPECT_EQ(DLL_GetPrinterPorts(list), 2u);
  // Each entry is 18 characters and a zero, so two take 38 bytes; the zero that closes the list is
  // byte 39, and byte 40 must still be 'x'. FILE: is left out of the count and the list.
  EXPECT_EQ(std::string(list, 40), std::string("LPT1: Null Monitor\0LPT2: Null Monitor\0\0x", 40));

  addPrinter("TARVEXDL.DRV");
  // The name in use is "Inkjet", so the comparison ignores case.
  EXPECT_EQ(DLL_PrinterNameUnused("INKJET"), 0u);
  EXPECT_EQ(DLL_PrinterNameUnused("Other"), 1u);

  registerTestModule("vendor.dll", {{1, "Setup", reinterpret_cast<void*>(&recordCall)}});
  // Just its address matters, as a recognisable window handle.
  int a = 0;
  EXPECT_EQ(DLL_CallVendorSetup("vendor.dll", "Setup", &a, "LPTENUM\\X"), 1);
  // The result tells whether the library could be loaded: a missing entry still gives 1, a missing
  // library 0. The single recorded call shows that neither of them reached recordCall.
  EXPECT_EQ(DLL_CallVendorSetup("vendor.dll", "Missing", &a, "x"), 1);
  EXPECT_EQ(DLL_CallVendorSetup("none.dll", "Setup", &a, "x"), 0);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].window, &a);
  // The helper passes the same pointer as window and as instance.
  EXPECT_EQ(g_calls[0].instance, &a);
  EXPECT_EQ(g_calls[0].commandLine, "LPTENUM\\X");
  EXPECT_EQ(g_calls[0].show, 1);
  unregisterTestModule("vendor.dll");
}

}  // namespace
}  // namespace svsetup::test
