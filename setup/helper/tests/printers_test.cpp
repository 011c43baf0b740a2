// Printer installation without the wizard, the printer install libraries reached by name, the
// removal of what was installed, the pending-delete list with its WININIT.INI form, and the USB
// port monitor with the printer queries.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "helper_fixture.h"
#include "helper_internal.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/module_testing.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "plat/spooler_testing.h"
#include "svsetuphelp.h"
#include "svtest/printer_setup.h"

namespace fs = std::filesystem;

namespace svsetup::test {
namespace {

using namespace plat;

// Calls the ih entry points, and in one test an install library directly, against a simulated
// machine, then reads back what they left in files, registry, spooler lists and message boxes. A
// test usually picks a system with setWindows, lays out source files, makes the call and compares.
// Install and removal tests go further: they take a snapshot before the install and expect the
// same one after removal, the pending-delete run and removeOutsideSetupKeys. That comparison holds
// only if makeEmptyPrinting ran before the first snapshot. Spooler and registered modules are
// shared state, so the two fixtures shut them down in TearDown.
constexpr char kSource[] = "C:\\SETUP\\";
constexpr char kWindowsKey[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
// The value names under this key are the paths of the files waiting for deletion. The key lies
// below an uninstall key whose full path is spelled out again in removeOutsideSetupKeys, so the
// two must change together.
constexpr char kPendingKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{C41F7E23-95D0-4B8A-8E12-3F7C60B9D581}\\DeleteDrivers";

class PrinterTest : public HelperTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first. The wrapper below matters because a failed ASSERT inside
    // a helper function only leaves that helper; ASSERT_NO_FATAL_FAILURE makes it end SetUp as
    // well.
    HelperTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(svtest::addNullPortLpt1());
  }
  void TearDown() override {
    // Undoes SetUp from the end: the spooler stops before the module behind its port is
    // unregistered, and the base fixture goes last.
    spoolerShutdown();
    unregisterTestModule("nullport.dll");
    HelperTest::TearDown();
  }
  fs::path at(const std::string& windowsPath) { return machine().pathFromWindows(windowsPath); }
  void source(const std::vector<std::string>& names) {
    // The text names the file, so a copy can be traced to its source: SV5100.ppd holds "file
    // SV5100.ppd". Writing again also restores files that an earlier case changed or took away.
    for (const std::string& n : names)
      writeFile(at(kSource + n), "file " + n);
  }
  static fs::path driverFolder() { return Machine::current().systemDir() / "spool" / "drivers" / "w32x86"; }
  // The name is compared with case, unlike the helper's own lookups, so a test must pass the
  // spelling used at installation.
  std::optional<DriverInfo3> driver(const std::string& name) {
    std::vector<DriverInfo3> all;
    EXPECT_TRUE(EnumPrinterDrivers(&all));
    for (const DriverInfo3& d : all)
      if (d.name == name)
        return d;
    return std::nullopt;
  }
  // The default printer entry has the form "name,winspool,port". A missing key and a missing value
  // both give "(none)", so before and after can be compared even where no default was set.
  static std::string device() {
    RegKey key;
    if (key.open(HKEY_CURRENT_USER, kWindowsKey) != 0)
      return "(none)";
    return key.readString("Device").value_or("(none)");
  }
  // A missing key reads as an empty set, so this cannot tell an absent list from an empty one.
  static std::set<std::string> pending() {
    RegKey key;
    std::set<std::string> out;
    if (key.open(HKEY_LOCAL_MACHINE, kPendingKey) == 0)
      for (const std::string& v : key.valueNames())
        out.insert(v);
    return out;
  }
};

// The order carries meaning: entry 0 is expected as the driver's path and entry 1 in the subfolder
// named after the driver version. Moving an entry changes what the test checks.
const std::vector<std::string> kFaxNt4 = {"faxdrvgfxnt.dll", "faxdrvspoolnt.dll", "SVFxNTUi.dll",
                                          "SVFxNT.ppd",      "SVFAX.hlp",         "SVFAX.chm"};
const std::vector<std::string> kFax2k = {"faxdrvgfx.dll", "faxdrvspool.dll", "faxdrvui.dll",
                                         "SVFx2k.ppd",    "SVFAX.hlp",       "SVFAX.chm"};
const std::vector<std::string> kNtPrinter = {"svprngx.DLL", "svprnum.DLL", "svprnui.DLL", "SV5100.ppd", "Svprn_nt.hlp"};

TEST_F(PrinterTest, FileSetsVersionsMonitorAndDefaultByKindAndSystem) {
  struct Case {
    const char* release;
    uint16_t kind;
    // 0 makes the new printer the default, and 1 must leave the default as it was.
    uint16_t keepDefault;
    uint32_t version;
    std::vector<std::string> files;  // as the source holds them; the second is the user-mode file
    // The expected dependents are the source list without its second entry; the driver file itself
    // stays among them.
    std::vector<std::string> dependents;
    const char* monitor;
  } cases[] = {
      {"NT4", 1, 0, 2, kFaxNt4, {"faxdrvgfxnt.dll", "SVFxNTUi.dll", "SVFxNT.ppd", "SVFAX.hlp", "SVFAX.chm"}, ""},
      {"XP", 1, 1, 3, kFax2k, {"faxdrvgfx.dll", "faxdrvui.dll", "SVFx2k.ppd", "SVFAX.hlp", "SVFAX.chm"}, ""},
      {"XP", 2, 0, 3, kNtPrinter, {"svprngx.DLL", "svprnui.DLL", "SV5100.ppd", "Svprn_nt.hlp"}, "SVL Language Monitor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.release) + " kind " + std::to_string(c.kind));
    setWindows(c.release);
    source(c.files);
    // Names such as "Printer 1NT4" and "Printer 1XP" keep the cases apart. A repeated name would
    // take the path for an existing printer, which returns 0 instead of 1.
    const std::string name = "Printer " + std::to_string(c.kind) + c.release;
    // Read anew for each case, because a case with keepDefault 0 changes the default that the next
    // one starts from.
    const std::string before = device();
    ASSERT_EQ(ihNoUIAddNTPrinter(kSource, name.c_str(), "LPT1:", c.kind, "SV5100.ppd", c.keepDefault), 1u);
    for (size_t i = 0; i < c.files.size(); ++i) {
      // For XP, faxdrvspool.dll (i = 1) is looked for in w32x86/3 and the other five files
      // directly in w32x86.
      const fs::path in = i == 1 ? driverFolder() / std::to_string(c.version) : driverFolder();
      EXPECT_EQ(readText(in / c.files[i]), "file " + c.files[i]) << c.files[i];
    }
    // The user-mode file must not also remain one level up, where the other files lie.
    EXPECT_FALSE(fs::exists(driverFolder() / c.files[1]));
    const std::optional<DriverInfo3> d = driver(name);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->version, c.version);
    EXPECT_EQ(d->environment, "Windows NT x86");
    EXPECT_EQ(d->driverPath, c.files[0]);
    EXPECT_EQ(d->dependentFiles, c.dependents);
    EXPECT_EQ(d->monitorName, c.monitor);
    EXPECT_EQ(d->defaultDataType, "RAW");
    HPRINTER printer = nullptr;
    ASSERT_TRUE(OpenPrinter(name.c_str(), &printer));
    PrinterInfo2 info;
    ASSERT_TRUE(GetPrinter(printer, &info));
    ClosePrinter(printer);
    EXPECT_EQ(info.portName, "LPT1:");
    EXPECT_EQ(info.driverName, name);
    // After the first case the default is "Printer 1NT4,winspool,LPT1:"; the second keeps it, and
    // the third replaces it with "Printer 2XP,winspool,LPT1:".
    EXPECT_EQ(device(), c.keepDefault == 0 ? name + ",winspool,LPT1:" : before);
  }
  EXPECT_TRUE(boxTexts().empty());
}

TEST_F(PrinterTest, AFailedStepLeavesNoPrinter) {
  setWindows("XP");
  source(kNtPrinter);
  // A name that already exists: the driver is brought up to date, no box, result 0.
  ASSERT_EQ(ihNoUIAddNTPrinter(kSource, "SV", "LPT1:", 2, "SV5100.ppd", 1), 1u);
  // The changed text shows whether the second call really copies again: with the old text, a
  // skipped copy would look the same.
  writeFile(at(std::string(kSource) + "svprngx.DLL"), "newer");
  EXPECT_EQ(ihNoUIAddNTPrinter(kSource, "SV", "LPT1:", 2, "SV5100.ppd", 1), 0u);
  EXPECT_EQ(readText(driverFolder() / "svprngx.DLL"), "newer");
  EXPECT_TRUE(boxTexts().empty());

  struct Case {
    const char* what;
    // The name is taken relative to the driver folder, so three steps up from w32x86 would leave
    // it. Such names and names with a drive must be refused.
    const char* dataFile;
    const char* missing;  // a source file taken away
  } cases[] = {
      {"a source file missing", "SV5100.ppd", "Svprn_nt.hlp"},
      {"a data file outside the driver folder", "..\\..\\..\\win.ini", nullptr},
      {"a data file with a drive", "C:\\boot.ini", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Restores the help file that the first case removed, so that the later cases can fail only
    // because of their data file name.
    source(kNtPrinter);
    if (c.missing) {
      ASSERT_TRUE(files::remove(at(std::string(kSource) + c.missing)));
    }
    EXPECT_EQ(ihNoUIAddNTPrinter(kSource, "Other", "LPT1:", 2, c.dataFile, 0), 0u);
    // Neither half may remain: a driver record without its printer would be a leftover just as
    // much as the printer itself.
    EXPECT_EQ(ihIsPrinterExist("Other"), 0u);
    EXPECT_FALSE(driver("Other"));
  }
  // The count covers all three cases, so the two refused data file names fail without a box.
  EXPECT_EQ(boxTexts().size(), 1u);  // the failed copy of the missing file
}

TEST_F(PrinterTest, NineXFaxEntryAddsDriverAndPrinterOnly) {
  setWindows("98");
  // The driver is named without a folder and no source folder is passed, so the file is put in the
  // system folder beforehand.
  writeFile(machine().systemDir() / "SVFAX.DRV", "driver");
  const std::string before = device();
  ASSERT_EQ(ihNoUIAdd9xFaxEntry("SVFAX.DRV", "Sorvana Fax", "LPT1:"), 1);
  const std::optional<DriverInfo3> d = driver("Sorvana Fax");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->version, 0u);
  EXPECT_EQ(d->environment, "Windows 4.0");
  EXPECT_EQ(d->driverPath, "SVFAX.DRV");
  // On this system one file serves as driver, data and configuration file alike.
  EXPECT_EQ(d->dataFile, "SVFAX.DRV");
  EXPECT_EQ(d->configFile, "SVFAX.DRV");
  // The printer is found although the case differs from the name it was added under.
  EXPECT_EQ(ihIsPrinterExist("sorvana fax"), 1u);
  EXPECT_EQ(device(), before);
  EXPECT_EQ(ihNoUIAdd9xFaxEntry("SVFAX.DRV", "Sorvana Fax", "LPT1:"), 0);  // exists: no box
  EXPECT_TRUE(boxTexts().empty());
}

// The double is passed as a plain function pointer and cannot capture anything, so it reports
// through these globals. The test resets the counter before its call.
int32_t g_installCalls;
std::string g_installArgs;
int32_t fakeNoUiSetup(const char* inf, const char* port, const char* mfg, const char* model) {
  ++g_installCalls;
  g_installArgs = std::string(inf) + "|" + port + "|" + mfg + "|" + model;
  // A negative result, so the test can see how the helper narrows it.
  return -2;
}

TEST_F(PrinterTest, CompanionCallsByLibraryAndSystem) {
  setWindows("XP");
  registerTestModule("svprnsetup2k.dll", {{0, "NoUISetupPrinter", reinterpret_cast<void*>(&fakeNoUiSetup)}});
  g_installCalls = 0;
  // As 32 bits, -2 is 0xFFFFFFFE; only the low 16 bits come back, so the caller sees 65534 and not
  // a negative number.
  EXPECT_EQ(ihNoUISetupPrinter("a.inf", "LPT1:", "Tarvex", "SV-5100"), 0xFFFE);
  EXPECT_EQ(g_installArgs, "a.inf|LPT1:|Tarvex|SV-5100");
  // Entries the library does not have, and the NT 4 library that is not there.
  EXPECT_EQ(ihUpdatePrinterInfOnHDD(), 0);
  EXPECT_EQ(ihCreateRegAppFlag(1, 2), 0);
  // Makes the load fail even if the installed programs include this library.
  hideModule("svprnsetupnt.dll");
  setWindows("NT4");
  EXPECT_EQ(ihUpdatePrinterInfOnHDD(), 0);  // not on NT 4, no box
  EXPECT_EQ(ihInstallInf("a.inf", "Install"), 0);
  unregisterTestModule("svprnsetup2k.dll");
  // Lifts the hiding again, so that it does not carry over into later tests.
  resetModuleSeams();
  const std::string folder = ownFolder();
  // The boxes stand in call order. The same wording serves for an entry the loaded library lacks
  // and for a library that does not load; the NT 4 call of ihUpdatePrinterInfOnHDD adds none.
  EXPECT_EQ(boxTexts(), (std::vector<std::string>{
                            "ihUpdatePrinterInfOnHDD ERROR: Setup FAIL to load dll :" + folder + "\\Svprnsetup2k.dll",
                            "CreateRegAppFlag ERROR: Setup FAIL to load dll :" + folder + "\\Svprnsetup2k.dll",
                            "ihInstallInf Error: Setup FAIL to load dll :" + folder + "\\Svprnsetupnt.dll"}));
  EXPECT_EQ(g_installCalls, 1);
}

// The registry's key paths and the driver folder's files: what an install may add and a removal
// must take away again.
std::set<std::string> keysBelow(HKEY root, const std::string& path) {
  // Only key paths are gathered, not values, so a value left behind or changed in a surviving key
  // does not show in a comparison.
  std::set<std::string> out;
  RegKey key;
  if (key.open(root, path) != 0)
    return out;
  out.insert(path);
  // The root is passed as an empty path, and its children are joined without a backslash;
  // otherwise the paths would begin with one and could not be opened on the next level.
  for (const std::string& child : key.subKeyNames())
    for (const std::string& k : keysBelow(root, path.empty() ? child : path + "\\" + child))
      out.insert(k);
  return out;
}

std::set<std::string> filesBelow(const fs::path& folder) {
  std::set<std::string> out;
  // With the error code, a folder that cannot be opened gives an empty set instead of an
  // exception. Folders are listed as well as files, but contents are not compared.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    out.insert(fs::relative(it->path(), folder).string());
  return out;
}

struct Snapshot {
  std::set<std::string> machineKeys, userKeys, files;
  bool operator==(const Snapshot&) const = default;
};

// What one snapshot has that the other lacks, for the failure message.
std::string difference(const Snapshot& a, const Snapshot& b) {
  std::string out;
  // Called as difference(after, before), "+ " marks what the removal left behind and "- " what it
  // took away too much.
  const auto side = [&](const std::set<std::string>& x, const std::set<std::string>& y, const char* sign) {
    for (const std::string& s : x)
      if (!y.count(s))
        out += std::string(sign) + s + "\n";
  };
  for (auto [x, y] : {std::pair{&a.machineKeys, &b.machineKeys}, {&a.userKeys, &b.userKeys}, {&a.files, &b.files}}) {
    side(*x, *y, "+ ");
    side(*y, *x, "- ");
  }
  return out;
}

Snapshot snapshot() {
  // Only the Windows folder is walked for files, so the sources under C:\SETUP do not enter the
  // comparison.
  return {keysBelow(HKEY_LOCAL_MACHINE, ""), keysBelow(HKEY_CURRENT_USER, ""),
          filesBelow(Machine::current().windowsDir())};
}

// What a machine has before any printer: the spooler's lists, the uninstall keys, the driver
// folder.
void makeEmptyPrinting(const fs::path& driverFolder) {
  // An install would otherwise create these shared parents and a removal would leave them, which
  // would show up as a difference.
  for (const char* k :
       {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "System\\CurrentControlSet\\Control\\Print\\Drivers",
        "System\\CurrentControlSet\\Control\\Print\\Printers"}) {
    RegKey key;
    ASSERT_EQ(key.create(HKEY_LOCAL_MACHINE, k), 0u);
  }
  ASSERT_TRUE(files::createDirectories(driverFolder));
}

// The outside setup removes the pending list's key and its uninstall key at the end.
void removeOutsideSetupKeys() {
  // The subkey goes first, since on the NT family RegDeleteKey refuses a key that still has
  // subkeys. The results are ignored because there may be no list to remove.
  RegDeleteKey(HKEY_LOCAL_MACHINE, kPendingKey);
  RegDeleteKey(HKEY_LOCAL_MACHINE,
               "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{C41F7E23-95D0-4B8A-8E12-3F7C60B9D581}");
}

TEST_F(PrinterTest, RemovalLeavesTheMachineAsBeforeTheInstall) {
  for (const char* release : {"NT4", "XP"}) {
    SCOPED_TRACE(release);
    setWindows(release);
    source(kNtPrinter);
    ASSERT_NO_FATAL_FAILURE(makeEmptyPrinting(driverFolder()));
    // Taken inside the loop, so whatever the first system's round leaves behind is not counted
    // against the second.
    const Snapshot before = snapshot();
    ASSERT_EQ(ihNoUIAddNTPrinter(kSource, "SV-5100", "LPT1:", 2, "SV5100.ppd", 1), 1u);
    // Proves that the snapshot notices an install; without this, the equality at the end could
    // hold for no reason.
    ASSERT_NE(snapshot(), before);
    ASSERT_EQ(ihNoUIDelPrinter("sv-5100", 2), 1u);
    EXPECT_EQ(ihIsPrinterExist("SV-5100"), 0u);
    EXPECT_FALSE(driver("SV-5100"));
    std::vector<std::string> monitors;
    ASSERT_TRUE(EnumMonitors(&monitors));
    // The language monitor has gone with the last driver that used it, while the port's monitor
    // stays.
    EXPECT_EQ(monitors, (std::vector<std::string>{"Null Port"}));
    // The user-mode file of the version folder waits in the pending-delete list.
    EXPECT_EQ(pending().size(), 1u);
    ASSERT_EQ(ihDoMyDeletePendingFiles(), 1u);
    removeOutsideSetupKeys();
    // The empty version folder made for the user-mode file is the only trace.
    Snapshot after = snapshot();
    // Version folder 2 belongs to NT4 and 3 to XP. It is taken out of the result only, so anything
    // else left over still fails the test.
    after.files.erase("system/spool/drivers/w32x86/" + std::string(release[0] == 'N' ? "2" : "3"));
    EXPECT_EQ(after, before) << difference(after, before);
  }
  EXPECT_TRUE(boxTexts().empty());
}

// The suite's printer installed from its INF by the install library of each system, and removed.
class InfPrinterTest : public svtest::PrinterSetupTest {
 protected:
  void SetUp() override {
    svtest::PrinterSetupTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(svtest::addNullPortLpt1());
    ASSERT_NO_FATAL_FAILURE(makeEmptyPrinting(driverFolder()));
    // The device's key names its INF, whose copy the outside setup left in the INF folder.
    RegKey device;
    // Written before the snapshots are taken, so this key counts as part of the machine and must
    // survive the removal.
    ASSERT_EQ(device.create(HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Devices\\T1"), 0u);
    ASSERT_EQ(device.writeString("PrinterDriver", svtest::kPrinterModel), 0u);
    ASSERT_EQ(device.writeString("InfFile", "sv5100.inf"), 0u);
  }
  void TearDown() override {
    spoolerShutdown();
    unregisterTestModule("nullport.dll");
    svtest::PrinterSetupTest::TearDown();
  }
};

TEST_F(InfPrinterTest, InstallAndRemovalLeaveTheMachineAsItWas) {
  for (const char* release : {"XP", "NT4"}) {
    SCOPED_TRACE(release);
    setWindows(release);
    layOutSource();
    // The INF is there before the snapshot, so a removal that deletes it would fail the
    // comparison.
    writeFile(machine().windowsDir() / "INF" / "sv5100.inf", svtest::printerInf());
    const Snapshot before = snapshot();
    ASSERT_EQ(ihNoUISetupPrinter(svtest::kPrinterInfPath, "LPT1:", "Tarvex", svtest::kPrinterModel), 1);
    ASSERT_EQ(ihIsPrinterExist(svtest::kPrinterModel), 1u);
    ASSERT_EQ(ihNoUIDelPrinter(svtest::kPrinterModel, 2), 1u);
    EXPECT_EQ(ihIsPrinterExist(svtest::kPrinterModel), 0u);
    ASSERT_EQ(ihDoMyDeletePendingFiles(), 1u);
    removeOutsideSetupKeys();
    const Snapshot after = snapshot();
    EXPECT_EQ(after, before) << difference(after, before);
  }
  // Collected by hand, since boxTexts belongs to HelperTest and this fixture has another base.
  std::vector<std::string> boxes;
  for (const auto& b : messageBoxLog())
    boxes.push_back(b.caption + ": " + b.text);
  // The text after the check is evaluated only on failure, when there is at least one box, so
  // front() is never called on an empty list.
  EXPECT_TRUE(boxes.empty()) << boxes.front();
}

TEST_F(InfPrinterTest, NineXInstallAndRemovalLeaveTheMachineAsItWas) {
  setWindows("98");
  writeFile(at(svtest::kPrinterInf9xPath), svtest::printerInf9x(false));
  writeFile(machine().windowsDir() / "INF" / "sv9x.inf", svtest::printerInf9x(false));
  // The content of these files is their own path below C:\DISKS, which later tells from which disk
  // and folder an installed file came.
  for (const char* f : {"Disk1\\Disk1.id", "Disk1\\SVPRN9X.DRV", "Disk1\\SVPRN9X.HLP", "Disk2\\Disk2.id",
                        "Disk2\\SVPORTMON.DLL", "Disk2\\ui\\SVPRNUI.DLL"})
    writeFile(at(std::string("C:\\DISKS\\") + f), f);
  RegKey device;
  ASSERT_EQ(device.open(HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Devices\\T1", access::kKeyAllAccess), 0u);
  // Points the device at the 9x INF in place of the one from SetUp.
  ASSERT_EQ(device.writeString("InfFile", "sv9x.inf"), 0u);
  // Has to exist before the snapshot, or the folder itself would count as something the install
  // left.
  ASSERT_TRUE(files::createDirectories(machine().systemDir()));
  const Snapshot before = snapshot();
  HMODULE library = LoadLibrary("Svprnsetup9x.dll");
  ASSERT_NE(library, nullptr);
  // The entry is called straight from the library, so its signature is spelled out here and must
  // match the exported function exactly.
  auto install = procAddress<int32_t (*)(uintptr_t, const char*, const char*, const char*, const char*, const char*,
                                         const char*, int32_t, int32_t*)>(library, "InstallPrinter");
  ASSERT_NE(install, nullptr);
  int32_t restart = 0;
  // The printer is called "Office" while the driver has the model's name. The removal below is
  // given the model and must still take "Office" away.
  ASSERT_EQ(install(0, svtest::kPrinterModel, "Office", "LPT1:", "", svtest::kPrinterInf9xPath, "Tarvex", 0, &restart),
            1);
  // The install pointer leads into this library and must not be used after this line.
  FreeLibrary(library);
  // The file from the ui subfolder of the second disk lands directly in the system folder.
  EXPECT_EQ(readText(machine().systemDir() / "SVPRNUI.DLL"), "Disk2\\ui\\SVPRNUI.DLL");
  ASSERT_EQ(ihNoUIDelPrinter(svtest::kPrinterModel, 2), 1u);
  EXPECT_EQ(ihIsPrinterExist("Office"), 0u);
  // The driver took its files, all in the system folder, with it: nothing waits in the list.
  EXPECT_EQ(ihDoMyDeletePendingFiles(), 0u);
  removeOutsideSetupKeys();
  const Snapshot after = snapshot();
  EXPECT_EQ(after, before) << difference(after, before);
  EXPECT_TRUE(messageBoxLog().empty());
}

TEST_F(PrinterTest, AMonitorAnotherDriverUsesStays) {
  setWindows("XP");
  source(kNtPrinter);
  ASSERT_EQ(ihNoUIAddNTPrinter(kSource, "First", "LPT1:", 2, "SV5100.ppd", 1), 1u);
  // A bare driver record naming the same monitor is enough to keep it in use; no printer belongs
  // to it.
  ASSERT_TRUE(AddPrinterDriver({"Second", "SVL Language Monitor"}));
  // Monitor names are matched without regard to case.
  EXPECT_EQ(ihIsMonitorInUse("svl language monitor", "First"), 1u);
  EXPECT_EQ(ihIsMonitorInUse("Null Port", "First"), 0u);
  ASSERT_EQ(ihNoUIDelPrinter("First", 2), 1u);
  std::vector<std::string> monitors;
  ASSERT_TRUE(EnumMonitors(&monitors));
  EXPECT_EQ(monitors, (std::vector<std::string>{"Null Port", "SVL Language Monitor"}));
}

TEST_F(PrinterTest, PendingDeleteListAndItsWininitForm) {
  EXPECT_EQ(ihDeleteFileOnReboot(nullptr, 0), 0u);
  // A file that does not exist counts as done and is not put in the list, which is why the next
  // call finds nothing to do.
  EXPECT_EQ(ihDeleteFileOnReboot("C:\\nothing.dll", 0), 1u);
  EXPECT_EQ(ihDoMyDeletePendingFiles(), 0u);  // no list yet
  struct Case {
    const char* release;
    const char* wininit;  // null: no WININIT.INI
    // In the third case blank lines before [rename] are dropped and a lone line feed becomes CR
    // LF. The new NUL line goes directly under [rename], above the existing entry, and the text
    // after it is kept, its blank last line included.
    const char* expected;
  } cases[] = {
      {"98", nullptr, "[rename]\r\nNUL=C:\\LOCKED.DLL\r\n"},
      {"98", "[other]\r\na=b\r\n", "[other]\r\na=b\r\n[rename]\r\nNUL=C:\\LOCKED.DLL\r\n"},
      {"98", "\r\n[x]\n\ny=1\r\n[rename]\r\nC:\\A.DLL=C:\\A.001\r\n\r\n",
       "[x]\r\ny=1\r\n[rename]\r\nNUL=C:\\LOCKED.DLL\r\nC:\\A.DLL=C:\\A.001\r\n\r\n"},
  };
  const fs::path wininit = machine().windowsDir() / "WININIT.INI";
  const fs::path locked = at("C:\\LOCKED.DLL");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wininit ? c.wininit : "(none)");
    setWindows(c.release);
    (void)files::remove(wininit);
    (void)files::removeDirectory(locked);
    writeFile(at("C:\\GONE.DLL"), "x");
    writeFile(locked, "x");
    // Both paths must exist as files at this point, since a missing one would not enter the list.
    ASSERT_EQ(ihDeleteFileOnReboot("C:\\GONE.DLL", 0), 1u);
    ASSERT_EQ(ihDeleteFileOnReboot("C:\\LOCKED.DLL", 0), 1u);
    // A file that cannot be deleted now: a folder of its name stands in for one in use.
    ASSERT_TRUE(files::remove(locked));
    ASSERT_TRUE(files::createDirectory(locked));
    if (c.wininit)
      writeFile(wininit, c.wininit);
    ASSERT_EQ(ihDoMyDeletePendingFiles(), 1u);
    EXPECT_FALSE(fs::exists(at("C:\\GONE.DLL")));
    EXPECT_EQ(readText(wininit), c.expected);
    // The backup holds the old text byte for byte, without the tidying done in the new file.
    EXPECT_EQ(readText(machine().windowsDir() / "WININIT.BAK"), c.wininit ? c.wininit : "");
    EXPECT_EQ(pending(), (std::set<std::string>{"C:\\GONE.DLL", "C:\\LOCKED.DLL"}));  // the list stays
  }
  // On the NT family the file waits for the session manager instead.
  setWindows("XP");
  // Builds on the last case: the list still has both paths, GONE.DLL no longer exists and
  // LOCKED.DLL is still a folder, so exactly one entry is expected.
  ASSERT_EQ(ihDoMyDeletePendingFiles(), 1u);
  RegKey session;
  ASSERT_EQ(session.open(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager"), 0u);
  // The buffer is filled with 0xEE, so bytes the query did not write would stand out. The value
  // needs 20 bytes: 17 for the path and 3 zeros.
  std::vector<uint8_t> raw(64, 0xEE);
  uint32_t size = uint32_t(raw.size());
  ASSERT_EQ(RegQueryValueEx(session.get(), "PendingFileRenameOperations", nullptr, nullptr, raw.data(), &size), 0u);
  raw.resize(size);
  // The entries are pairs of source and target, and an empty target means delete at the next
  // start. The three zeros end the path, the empty target and the whole list; they are added
  // separately because a literal would be cut at its first zero.
  const std::string pair = std::string("\\??\\C:\\LOCKED.DLL") + std::string(3, '\0');
  EXPECT_EQ(std::string(raw.begin(), raw.end()), pair);
  EXPECT_TRUE(boxTexts().empty());
}

// ---- the USB port monitor: a double that makes the port "USB001" ----

int32_t fakeAddPort(MonitorText, uintptr_t, MonitorText monitor) {
  return AddPort("USB001", spool::monitorText(monitor).c_str()) ? 1 : 0;
}
int32_t fakeInitialize(MonitorText, MonitorTable* table) {
  *table = {};
  // Only this entry is filled; the rest of the table stays empty.
  table->addPort = reinterpret_cast<void*>(&fakeAddPort);
  return 1;
}

TEST_F(PrinterTest, UsbPortMonitorAndItsPort) {
  registerTestModule("svupmon.dll", {{0, "InitializeMonitorEx", reinterpret_cast<void*>(&fakeInitialize)}});
  EXPECT_EQ(ihIsExistUSBPortMonitor(), 0u);
  EXPECT_EQ(ihAddUSBPort(), 1u);  // the monitor is installed on the way
  EXPECT_EQ(ihIsExistUSBPortMonitor(), 1u);
  // Adding a monitor that is already there also reports success.
  EXPECT_EQ(ihAddUSBPortMonitor(), 1u);
  // Here 0 means found and 0xFFFF not found, the reverse of the calls that return 1 for success.
  EXPECT_EQ(ihFindUSBPort("usb001"), 0);
  EXPECT_EQ(ihFindUSBPort("USB002"), 0xFFFF);
  EXPECT_EQ(ihEnumPorts(), 0u);
  EXPECT_EQ(ihDelUSBPortMonitor(), spool::kErrorPrintMonitorInUse);  // its port is there
  EXPECT_EQ(ihDelUSBPort("USB001"), 1u);
  // A second deletion returns the spooler's error code instead of passing quietly as success.
  EXPECT_EQ(ihDelUSBPort("USB001"), spool::kErrorUnknownPort);
  EXPECT_EQ(ihDelUSBPortMonitor(), 1u);
  EXPECT_EQ(ihIsExistUSBPortMonitor(), 0u);
  EXPECT_EQ(ihFindUSBPort("USB001"), 0xFFFF);  // installs the monitor even so
  EXPECT_EQ(ihIsExistUSBPortMonitor(), 1u);
  unregisterTestModule("svupmon.dll");
  EXPECT_TRUE(boxTexts().empty());
}

// The same calls with the suite's own USB port monitor library from the program folder, on both
// families: each port it is asked for gets the next free name.
TEST_F(PrinterTest, TheSuitesUsbPortMonitorMakesItsPorts) {
  for (const char* release : {"XP", "98"}) {
    SCOPED_TRACE(release);
    setWindows(release);
    EXPECT_EQ(ihAddUSBPort(), 1u);  // installs the monitor on the way
    EXPECT_EQ(ihAddUSBPort(), 1u);
    EXPECT_EQ(ihFindUSBPort("USB001"), 0);
    EXPECT_EQ(ihFindUSBPort("usb002"), 0);
    // Leaves a gap: USB002 exists and USB001 is free. The next port must fill it, so USB003 must
    // not appear.
    EXPECT_EQ(ihDelUSBPort("USB001"), 1u);
    EXPECT_EQ(ihAddUSBPort(), 1u);  // USB001 again
    EXPECT_EQ(ihFindUSBPort("USB001"), 0);
    EXPECT_EQ(ihFindUSBPort("USB003"), 0xFFFF);
    EXPECT_EQ(ihDelUSBPortMonitor(), spool::kErrorPrintMonitorInUse);
    // Both ports have to go before the monitor can. The round thus ends empty, and the next system
    // starts again at USB001.
    EXPECT_EQ(ihDelUSBPort("USB001"), 1u);
    EXPECT_EQ(ihDelUSBPort("USB002"), 1u);
    EXPECT_EQ(ihDelUSBPortMonitor(), 1u);
    EXPECT_EQ(ihIsExistUSBPortMonitor(), 0u);
  }
  EXPECT_TRUE(boxTexts().empty());
}

TEST_F(PrinterTest, PrinterQueries) {
  ASSERT_TRUE(AddPrinterDriver({"Ours", ""}));
  ASSERT_TRUE(AddPrinterDriver({"Ours Too", ""}));
  ASSERT_TRUE(AddPrinterDriver({"Foreign", ""}));
  // Three results are told apart: 0xFFFFFFFF for no printer, 1 for no job and 0 for a job still
  // waiting.
  EXPECT_EQ(ihIsRemainPrintJob("Ours"), 0xFFFFFFFFu);  // no printer of the driver
  // The four printers share one port and differ in what the queries look at: B's driver name is in
  // another case, C is foreign and offline, D is marked for deletion.
  ASSERT_TRUE(AddPrinter({"A", "LPT1:", "Ours", 0, {}}));
  ASSERT_TRUE(AddPrinter({"B", "LPT1:", "ours too", 0, {}}));
  ASSERT_TRUE(AddPrinter({"C", "LPT1:", "Foreign", 0, {}, spool::kPrinterAttributeWorkOffline}));
  ASSERT_TRUE(AddPrinter({"D", "LPT1:", "Ours", spool::kPrinterStatusPendingDeletion, {}}));

  // The filler shows that the call really writes the name.
  char name[64] = "sentinel";
  // Looks for a printer on the port whose driver is neither of the two named. A, B and D match
  // them without regard to case, which leaves C.
  EXPECT_EQ(ihCheckUSBPortInvalidUse("OURS", "Ours Too", "lpt1:", name), 1);
  EXPECT_STREQ(name, "C");
  // With Ours and Foreign allowed, B is the odd one out. The name buffer may be null.
  EXPECT_EQ(ihCheckUSBPortInvalidUse("Ours", "Foreign", "LPT1:", nullptr), 1);  // B
  EXPECT_EQ(ihCheckUSBPortInvalidUse("Ours", "Ours Too", "LPT2:", nullptr), 0);
  EXPECT_EQ(ihIsPrinterExist("a"), 1u);
  // A printer waiting for deletion counts as gone here, although it can still be opened below.
  EXPECT_EQ(ihIsPrinterExist("D"), 0u);
  EXPECT_EQ(ihIsPrinterExist("E"), 0u);

  EXPECT_EQ(ihIsRemainPrintJob("Ours"), 1u);
  HPRINTER d = nullptr;
  ASSERT_TRUE(OpenPrinter("D", &d));
  // The job is put on D, so the result 0 that follows shows that printers marked for deletion are
  // still searched for jobs.
  ASSERT_NE(StartDocPrinter(d, "queued"), 0u);
  EXPECT_EQ(ihIsRemainPrintJob("ours"), 0u);
  ClosePrinter(d);

  EXPECT_EQ(ihSetPrinterOffline2Online("Foreign"), 1u);
  // No printer of this driver is offline, and that counts as success too.
  EXPECT_EQ(ihSetPrinterOffline2Online("Ours"), 1u);
  std::vector<PrinterInfo2> printers;
  ASSERT_TRUE(EnumPrinters(&printers));
  for (const PrinterInfo2& p : printers)
    EXPECT_EQ(p.attributes & spool::kPrinterAttributeWorkOffline, 0u) << p.printerName;
}

}  // namespace
}  // namespace svsetup::test
