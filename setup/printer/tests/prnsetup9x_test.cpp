// The Windows 9x printer install library: our LZ expander against files made by a writer of the
// test's own, the argument checks, and an install from a two-disk INF with the WIN.INI default.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "deviceid.h"
#include "lzexpand.h"
#include "plat/files.h"
#include "plat/ini.h"
#include "plat/module.h"
#include "plat/module_testing.h"
#include "plat/mscms.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "plat/spooler_testing.h"
#include "plat/ui.h"
#include "plat/version.h"
#include "svprnsetup9x.h"
#include "svtest/printer_setup.h"
#include "svtest/setup_test.h"

namespace fs = std::filesystem;

namespace svprnsetup::test {
namespace {

using namespace plat;

// The writer of LZ "_" files: greedy matches of 3 to 18 bytes against the same window the
// expander keeps, only where the copy does not overlap the bytes it writes.
std::vector<uint8_t> lzCompress(const std::vector<uint8_t>& data, char lastChar) {
  // The header is the magic, 'A', the last character of the real file name, then the unpacked size
  // as four bytes, lowest first. For 9000 (0x2328) these are 28 23 00 00. Empty data yields this
  // header and nothing more.
  std::vector<uint8_t> out(lz::kMagic, lz::kMagic + sizeof lz::kMagic);
  out.push_back('A');
  out.push_back(uint8_t(lastChar));
  for (int i = 0; i < 4; ++i)
    out.push_back(uint8_t(data.size() >> (8 * i)));
  // The window starts out as blanks and must be filled, started and advanced just as the expander
  // does it. Match offsets are absolute places in this ring, so a different start would make them
  // point at other bytes.
  std::array<uint8_t, lz::kWindowSize> window;
  window.fill(' ');
  size_t pos = lz::kWindowStart;
  size_t at = 0;
  while (at < data.size()) {
    // A flag byte goes ahead of up to eight items. It is reserved as 0 and its bits are set as the
    // items become known; a set bit means a literal byte, a clear one a two-byte match.
    const size_t flagAt = out.size();
    out.push_back(0);
    for (int bit = 0; bit < 8 && at < data.size(); ++bit) {
      size_t bestLength = 0, bestOffset = 0;
      for (size_t offset = 0; offset < lz::kWindowSize; ++offset) {
        // How far the candidate lies behind the write position, around the ring. With pos 10 and
        // offset 4 it is 6, so at most 6 bytes may match; offset == pos gives 0 and so no match.
        // Adding the window size cancels the unsigned wrap when offset is larger than pos.
        const size_t distance = (pos - offset + lz::kWindowSize) % lz::kWindowSize;
        size_t n = 0;
        // The length is stored less 3 in four bits, which makes 18 the longest match. The distance
        // limit keeps the source from reaching bytes that this same copy would write.
        while (n < 18 && n < distance && at + n < data.size() && window[(offset + n) % lz::kWindowSize] == data[at + n])
          ++n;
        // The strict comparison keeps the lowest offset among matches of equal length.
        if (n > bestLength)
          bestLength = n, bestOffset = offset;
      }
      // A match costs two bytes, so a repeat of one or two bytes is written as a literal instead.
      if (bestLength >= 3) {
        out.push_back(uint8_t(bestOffset));
        // The upper four bits of the offset share this byte with the length. Offset 0xABC with
        // length 10 gives the bytes 0xBC and 0xA7.
        out.push_back(uint8_t(((bestOffset >> 4) & 0xF0) | (bestLength - 3)));
      } else {
        out[flagAt] |= uint8_t(1u << bit);
        out.push_back(data[at]);
        // The search may have ended with 0 or 2 here, but a literal uses up exactly one byte, and
        // the loop below advances by this count.
        bestLength = 1;
      }
      // The bytes just coded enter the window only now, after the search, so that later items can
      // refer to them as the expander will.
      for (size_t k = 0; k < bestLength; ++k) {
        window[pos] = data[at++];
        pos = (pos + 1) % lz::kWindowSize;
      }
    }
  }
  return out;
}

// Text that repeats every 15 bytes, with each stretch of 3000 bytes shifted by 0, 1 or 2 character
// codes. Byte 3000 is 'P' + 1 = 'Q'. The repeats give the writer long matches, and the shifts make
// it start on new text twice within 9000 bytes.
std::vector<uint8_t> sample(size_t n) {
  std::vector<uint8_t> data(n);
  for (size_t i = 0; i < n; ++i)
    data[i] = uint8_t("PRINTER DRIVER "[i % 15] + (i / 3000) % 3);
  return data;
}

TEST(LzExpand, WriterAndExpanderAgreeAndBadFilesAreRefused) {
  // Size 0 is a header alone and 1 a single literal. In the 17 bytes "PRINTER DRIVER PR" the "ER "
  // at 12 repeats the one at 5, a match of the shortest length. 9000 brings in the long matches.
  for (size_t n : {size_t{0}, size_t{1}, size_t{17}, size_t{9000}}) {
    const std::vector<uint8_t> data = sample(n);
    const std::vector<uint8_t> packed = lzCompress(data, 'L');
    // The small samples are left out of this check because the header alone outweighs what they
    // could save.
    if (n == 9000) {
      EXPECT_LT(packed.size(), data.size() / 3);  // the matches were used
    }
    const Result<std::vector<uint8_t>> expanded = lz::expand(packed);
    ASSERT_TRUE(expanded) << n;
    EXPECT_EQ(*expanded, data) << n;
  }
  const std::vector<uint8_t> packed = lzCompress(sample(9000), 'L');
  std::vector<uint8_t> badMagic = packed;
  badMagic[0] = 'X';
  // The size field starts at byte 10, lowest byte first. 9000 is 0x2328, so 0xFF in place of 0x28
  // declares 0x23FF = 9215 bytes.
  std::vector<uint8_t> larger = packed;
  larger[10] = 0xFF;  // declares more than the data give
  // The last two inputs are a file cut off in the middle of its data and one too short to hold a
  // header. All four must end in the same error rather than in partial output.
  for (const std::vector<uint8_t>& bad :
       {badMagic, larger, std::vector<uint8_t>(packed.begin(), packed.begin() + 200), std::vector<uint8_t>(5, 0)}) {
    const Result<std::vector<uint8_t>> r = lz::expand(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), 13u);
  }
}

constexpr const char* kInf = svtest::kPrinterInf9xPath;
constexpr const char* kModel = svtest::kPrinterModel;
using svtest::printerInf9x;

// A Windows 98 machine with a spooler, two ports and the loaded install library. The tests reach
// the library through its exported names, as a setup program would, and judge it by files,
// registry, spooler and message boxes.
class NineXTest : public svtest::SetupTest {
 protected:
  void SetUp() override {
    svtest::SetupTest::SetUp();
    setWindows("98");
    installPrograms();
    // The monitor's module has to be registered before AddMonitor names it, and the monitor has to
    // exist before ports are added to it.
    spool::registerNullPortMonitor("nullport.dll");
    ASSERT_TRUE(AddMonitor("Null Port", "nullport.dll"));
    for (const char* p : {"LPT1:", "LPT2:"})
      ASSERT_TRUE(AddPort(p, "Null Port"));
    m_library = LoadLibrary("Svprnsetup9x.dll");
    ASSERT_NE(m_library, nullptr);
  }
  void TearDown() override {
    // Taken down in the reverse order of SetUp: the library first, then the spooler, then the
    // monitor module the spooler was using, and the base fixture last.
    FreeLibrary(m_library);
    spoolerShutdown();
    unregisterTestModule("nullport.dll");
    svtest::SetupTest::TearDown();
  }
  // Turns a path as the library sees it into the place on the host where the test machine keeps
  // that file.
  fs::path at(const std::string& windowsPath) { return machine().pathFromWindows(windowsPath); }
  // Disk 1 beside the INF, disk 2 in the sibling folder Disk2, with files only in their "_" form.
  void layOutDisks() {
    writeFile(at(kInf), printerInf9x(true));
    writeFile(at("C:\\DISKS\\Disk1\\Disk1.id"), "");
    writeFile(at("C:\\DISKS\\Disk1\\SVPRN9X.DRV"), "driver");
    writeFile(at("C:\\DISKS\\Disk1\\SVPRN9X.HLP"), "help");
    writeFile(at("C:\\DISKS\\Disk2\\Disk2.id"), "");
    const std::vector<uint8_t> monitor = sample(9000);
    const std::vector<uint8_t> packed = lzCompress(monitor, 'L');
    // The packed bytes hold zeros, so the string is built from the iterator range and not from a C
    // string.
    writeFile(at("C:\\DISKS\\Disk2\\SVPORTMON.DL_"), std::string(packed.begin(), packed.end()));
    writeFile(at("C:\\DISKS\\Disk2\\ui\\SVPRNUI.DLL"), "ui");
  }
  // The boxes shown so far, in order, each as "caption: text|". An empty result therefore means
  // that no box appeared, and one comparison checks number, order and wording together.
  std::string boxes() {
    std::string out;
    for (const auto& b : messageBoxLog())
      out += b.caption + ": " + b.text + "|";
    return out;
  }
  template <class Fn>
  Fn entry(const char* name) {
    // The caller spells out the function type, which has to agree with the export's real
    // parameters.
    return procAddress<Fn>(m_library, name);
  }
  HMODULE m_library = nullptr;
};

using InstallFn = int32_t (*)(uintptr_t, const char*, const char*, const char*, const char*, const char*, const char*,
                              int32_t, int32_t*);

TEST_F(NineXTest, ArgumentChecksCreateNothing) {
  layOutDisks();
  auto install = entry<InstallFn>("InstallPrinter");
  ASSERT_NE(install, nullptr);
  // The printer the last case collides with. That case asks for "TAKEN", so names must be compared
  // without regard to case.
  ASSERT_TRUE(AddPrinter({"Taken", "LPT1:", "Other", 0, {}}));
  // Each row spoils a single argument and keeps the rest valid, so its box shows which check
  // refused. The last row also passes "lpt2:" in lower case, which the port check has to accept
  // for the name check to be reached.
  struct Case {
    const char* what;
    const char* inf;
    const char* model;
    const char* printer;
    const char* port;
    const char* pnp;
    std::string box;
  } cases[] = {
      {"no INF", "C:\\DISKS\\none.inf", kModel, "P", "LPT1:", "",
       "Error: Error: INF File cannot be found.\nFilename: C:\\DISKS\\none.inf|"},
      {"no model", kInf, "SV-1", "P", "LPT1:", "",
       "Error: Error: Section or DriverName not found in INF file.\nINF File: C:\\DISKS\\Disk1\\sv9x.inf\nSection: "
       "Tarvex, Driver: SV-1|"},
      {"a serial port", kInf, kModel, "P", "COM1:", "", "Error: Error: Invalid Printer Port.\nPort: COM1:|"},
      {"no plug and play key", kInf, kModel, "P", "LPT1:", nullptr, "Error: Error: NULL is not a valid PnP Key|"},
      {"a name in use", kInf, kModel, "TAKEN", "lpt2:", "",
       "Error: Error: Duplicate Printer Name\nPrinter Name: TAKEN|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetMessageBoxes();
    // Starts at a value that is neither answer, so the 0 expected below proves that the call wrote
    // it even though it failed.
    int32_t restart = 7;
    EXPECT_EQ(install(0, c.model, c.printer, c.port, c.pnp, c.inf, "Tarvex", 1, &restart), 0);
    EXPECT_EQ(restart, 0);
    EXPECT_EQ(boxes(), c.box);
    EXPECT_FALSE(fs::exists(machine().systemDir() / "SVPRN9X.DRV"));
  }
  std::vector<PrinterInfo2> printers;
  ASSERT_TRUE(EnumPrinters(&printers));
  // The one printer is "Taken" from above; no refused call left another behind.
  EXPECT_EQ(printers.size(), 1u);
}

TEST_F(NineXTest, InstallsFromTwoDisksWithTheWinIniDefault) {
  layOutDisks();
  // Lines before and after "device=" and a second section are there to show that changing the
  // default leaves the rest of WIN.INI as it was.
  writeFile(machine().windowsDir() / "WIN.INI", "[windows]\r\nload=\r\ndevice=Old,OLD,LPT1:\r\n[Fonts]\r\nA=a.fon\r\n");
  auto copyFiles = entry<int32_t (*)(int32_t, const char*, const char*, char*, int32_t, char*, int32_t, const char*)>(
      "GetCopyFiles");
  char sources[1024], folders[1024];
  ASSERT_EQ(copyFiles(2, "Tarvex", kModel, sources, 1024, folders, 1024, kInf), 2);
  // The lists are separated by zero bytes, so both sides are built with explicit lengths; a plain
  // C string would end at the first name. Sources keep their sub-folder on the disk.
  EXPECT_EQ(std::string(sources, 27), std::string("SVPORTMON.DLL\0ui\\SVPRNUI.DLL\0", 29).substr(0, 27));
  // Both files go to the system folder. The second entry is "DUP" instead of the same path written
  // again.
  EXPECT_EQ(std::string(folders, 23), std::string("C:\\WINDOWS\\SYSTEM\\\0DUP\0\0", 24).substr(0, 23));

  auto install = entry<InstallFn>("InstallPrinter");
  int32_t restart = 7;
  // The 1 before the last argument asks for the printer to become the default, which the WIN.INI
  // check below relies on. The port is given in lower case and is expected back as written.
  ASSERT_EQ(
      install(0, kModel, "Office Printer", "lpt2:", "Enum\\LPTENUM\\TarvexSV-5100\\0", kInf, "Tarvex", 1, &restart), 1)
      << boxes();
  EXPECT_EQ(restart, 0);
  EXPECT_EQ(readText(machine().systemDir() / "SVPRN9X.DRV"), "driver");
  EXPECT_EQ(readText(machine().systemDir() / "SVPRN9X.HLP"), "help");
  EXPECT_EQ(readText(machine().systemDir() / "SVPRNUI.DLL"), "ui");
  const auto monitor = files::readAll(machine().systemDir() / "SVPORTMON.DLL");
  ASSERT_TRUE(monitor);
  EXPECT_EQ(*monitor, sample(9000));  // expanded from its "_" form byte for byte

  std::vector<DriverInfo3> drivers;
  ASSERT_TRUE(EnumPrinterDrivers(&drivers));
  ASSERT_EQ(drivers.size(), 1u);
  EXPECT_EQ(drivers[0].version, 0x400u);
  EXPECT_EQ(drivers[0].environment, "Windows 4.0");
  // The driver is registered by its bare file name, without the system folder.
  EXPECT_EQ(drivers[0].driverPath, "SVPRN9X.DRV");
  EXPECT_EQ(drivers[0].monitorName, "SVL Language Monitor");
  std::vector<PrinterInfo2> printers;
  ASSERT_TRUE(EnumPrinters(&printers));
  ASSERT_EQ(printers.size(), 1u);
  EXPECT_EQ(printers[0].portName, "lpt2:");
  EXPECT_EQ(printers[0].attributes, spool::kPrinterAttributeEnableBidi);

  // The default line is printer name, driver file name without its extension, and port.
  EXPECT_EQ(readText(machine().windowsDir() / "WIN.INI"),
            "[windows]\r\nload=\r\ndevice=Office Printer,SVPRN9X,lpt2:\r\n[Fonts]\r\nA=a.fon\r\n");
  RegKey device;
  // The key is the plug and play argument of the install call, taken below HKEY_LOCAL_MACHINE.
  ASSERT_EQ(device.open(HKEY_LOCAL_MACHINE, "Enum\\LPTENUM\\TarvexSV-5100\\0"), 0u);
  EXPECT_EQ(device.readBinary("ConfigFlags"), (std::vector<uint8_t>{0, 0, 0, 4}));
  EXPECT_EQ(device.readBinary("PrinterID").value_or(std::vector<uint8_t>{}).size(), 4u);
  RegKey added;
  // Read before InfAddRegs is called further down, so the value must come from the install itself.
  ASSERT_EQ(added.open(HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Printer"), 0u);
  EXPECT_EQ(added.readString("Model"), kModel);
  auto addRegs = entry<int32_t (*)(const char*, const char*, const char*)>("InfAddRegs");
  EXPECT_EQ(addRegs("Tarvex", kModel, kInf), 1);  // the profile calls leave the comment line out
  // A model the INF does not have gives -1, which is distinct from a count of entries.
  EXPECT_EQ(addRegs("Tarvex", "SV-1", kInf), -1);
  auto models = entry<void (*)(const char*, const char*, char*)>("GetPrinterInf");
  char list[256];
  // With the buffer filled by a nonzero byte, the two zeros that end the list must have been
  // written by the call. The 15 characters of the model name and these zeros make the 17 bytes
  // compared.
  std::memset(list, 0x55, sizeof list);
  models(kInf, "Tarvex", list);
  EXPECT_EQ(std::string(list, 17), std::string("Sorvana SV-5100\0\0", 17));
  EXPECT_EQ(boxes(), "");
}

TEST_F(NineXTest, AFileInUseWaitsForTheRestartAndAMissingDiskIsLeftOut) {
  layOutDisks();
  (void)files::removeDirectory(at("C:\\DISKS\\Disk2\\ui"));
  // The file goes before its folder, since a folder has to be empty to be removed.
  ASSERT_TRUE(files::remove(at("C:\\DISKS\\Disk2\\ui\\SVPRNUI.DLL")));
  ASSERT_TRUE(files::removeDirectory(at("C:\\DISKS\\Disk2\\ui")));
  ASSERT_TRUE(files::remove(at("C:\\DISKS\\Disk2\\SVPORTMON.DL_")));
  // With the disk's id file gone too, disk 2 counts as not inserted, which brings up the box
  // expected below.
  ASSERT_TRUE(files::remove(at("C:\\DISKS\\Disk2\\Disk2.id")));
  writeFile(machine().systemDir() / "SVPRN9X.DRV", "old driver");
  // Opened without sharing and held until the test ends, so the install cannot replace the driver
  // in place.
  auto held = files::open(machine().systemDir() / "SVPRN9X.DRV", files::Access::Read, files::Share::None,
                          files::Disposition::OpenExisting);
  ASSERT_TRUE(held);
  auto install = entry<InstallFn>("InstallPrinter");
  int32_t restart = 0;
  // The install still succeeds. A file in use and a disk left out are reported through the restart
  // flag and the box, not through the result.
  ASSERT_EQ(install(0, kModel, "P", "LPT1:", "", kInf, "Tarvex", 0, &restart), 1) << boxes();
  EXPECT_EQ(restart, 1);
  // The new driver waits beside the locked one, under its name with "001" added.
  EXPECT_EQ(readText(machine().systemDir() / "SVPRN9X.DRV001"), "driver");
  char renamed[260] = {};
  // Windows 9x carries out the [Rename] section of WININIT.INI at the next start: the key is the
  // final name, the value the file to move there.
  GetPrivateProfileString("Rename", "C:\\WINDOWS\\SYSTEM\\SVPRN9X.DRV", "", renamed, sizeof renamed, "WININIT.INI");
  EXPECT_STREQ(renamed, "C:\\WINDOWS\\SYSTEM\\SVPRN9X.DRV001");
  // Disk 2 was asked for once and, unanswered, left out.
  EXPECT_EQ(boxes(), "Insert Disk: To continue please insert:\nSorvana Disk 2 Disk|");
  EXPECT_FALSE(fs::exists(machine().systemDir() / "SVPORTMON.DLL"));
}

// Where the fake entry leaves its arguments. The library calls it through a plain function
// pointer, so there is no object to carry them.
std::string g_vendorCall;
void fakeVendorSetup(void* window, void* instance, const char* commandLine, int show) {
  g_vendorCall = std::to_string(reinterpret_cast<uintptr_t>(window)) + "|" + (instance ? "instance" : "none") + "|" +
                 commandLine + "|" + std::to_string(show);
}

TEST_F(NineXTest, VendorSetupEntryIsCalledInItsForm) {
  registerTestModule("vendor.dll", {{0, "Setup", reinterpret_cast<void*>(&fakeVendorSetup)}});
  auto call = entry<int32_t (*)(const char*, const char*, uintptr_t, const char*)>("CallVendorSetup");
  ASSERT_NE(call, nullptr);
  // The window number 42 must arrive unchanged as the handle, together with the library's instance
  // and a show value of 1.
  EXPECT_EQ(call("vendor.dll", "Setup", 42, "/install"), 1);
  EXPECT_EQ(g_vendorCall, "42|instance|/install|1");
  // Cleared so that the empty string at the end shows neither of the next two calls reached the
  // fake.
  g_vendorCall.clear();
  // The result tells whether the library could be loaded, not whether the entry was found: 1 here,
  // 0 for the library that does not exist.
  EXPECT_EQ(call("vendor.dll", "Missing", 42, "/install"), 1);  // nothing called, the library freed
  EXPECT_EQ(call("nothere.dll", "Setup", 42, "/install"), 0);
  EXPECT_EQ(g_vendorCall, "");
  unregisterTestModule("vendor.dll");
}

// The version check before the files: an installed driver of a higher version is kept when the
// user says so; an older one, or one without a version, is replaced without a question.
TEST_F(NineXTest, AnInstalledDriverOfAHigherVersionMayStay) {
  // Gives a file a version by writing a note beside it. An ASSERT that fails in here ends the
  // lambda alone, not the test around it.
  const auto withVersion = [&](const fs::path& file, const char* version) {
    VersionResource r;
    r.codePage = 1252;
    r.strings = {{"FileVersion", version}};
    ASSERT_TRUE(writeVersionNote(file, r));
  };
  struct Case {
    const char* what;
    const char* installed;  // nullptr: no version
    const char* coming;     // on the disk, its "_" form when `packed`
    bool packed;
    std::vector<int> answers;
    bool asked;
    const char* driverAfter;
  } cases[] = {
      {"a higher version, kept", "4.30.1", "4.30.0.12", false, {idc::kYes}, true, "old driver"},
      {"a higher version, replaced", "4.30.1", "4.30.0.12", false, {idc::kNo}, true, "driver"},
      {"against the compressed form", "5", "4.99", true, {idc::kYes}, true, "old driver"},
      {"the same version", "4.30.0.12", "4.30.0.12", false, {}, false, "driver"},
      {"an older version", "4.3", "4.30", false, {}, false, "driver"},
      {"no installed version", nullptr, "4.30", false, {}, false, "driver"},
  };
  auto install = entry<InstallFn>("InstallPrinter");
  ASSERT_NE(install, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    layOutDisks();
    const fs::path disk = at("C:\\DISKS\\Disk1\\SVPRN9X.DRV");
    (void)files::remove(versionNotePath(disk));
    if (c.packed) {
      // The plain file must go, so that the "_" form is the only source for both the version and
      // the contents.
      ASSERT_TRUE(files::remove(disk));
      const std::vector<uint8_t> bytes = {'d', 'r', 'i', 'v', 'e', 'r'};
      // The header's last character completes the name: SVPRN9X.DR_ with 'V' is SVPRN9X.DRV. The
      // bytes unpack to "driver", the same text as the plain file, so the rows can share their
      // expected contents.
      const std::vector<uint8_t> packed = lzCompress(bytes, 'V');
      writeFile(at("C:\\DISKS\\Disk1\\SVPRN9X.DR_"), std::string(packed.begin(), packed.end()));
      withVersion(at("C:\\DISKS\\Disk1\\SVPRN9X.DR_"), c.coming);
    } else {
      withVersion(disk, c.coming);
    }
    // The driver as an earlier install left it.
    writeFile(machine().systemDir() / "SVPRN9X.DRV", "old driver");
    (void)files::remove(versionNotePath(machine().systemDir() / "SVPRN9X.DRV"));
    // Without a version the note stays absent; the one from the row before was removed just above.
    if (c.installed)
      withVersion(machine().systemDir() / "SVPRN9X.DRV", c.installed);
    // The spooler also has to know the driver under this model, as it would after an earlier
    // install, and not just find its file in the system folder.
    DriverInfo3 earlier;
    earlier.version = 0x400;
    earlier.name = kModel;
    earlier.driverPath = "SVPRN9X.DRV";
    ASSERT_TRUE(AddPrinterDriver(3, earlier));
    resetMessageBoxes();
    scriptMessageBoxAnswers(c.answers);
    int32_t restart = 7;
    ASSERT_EQ(install(0, kModel, "P", "LPT1:", "", kInf, "Tarvex", 0, &restart), 1) << boxes();
    EXPECT_EQ(restart, 0);
    EXPECT_EQ(boxes(), c.asked ? "Older File Version: The files about to be copied are older than the files currently "
                                 "on \nyour computer.  It is recommended that you keep your existing \nfiles.  Do wish "
                                 "to keep your existing files?|"
                               : "");
    EXPECT_EQ(readText(machine().systemDir() / "SVPRN9X.DRV"), c.driverAfter);
    HPRINTER printer = nullptr;
    ASSERT_TRUE(OpenPrinter("P", &printer));
    // Each row installs a printer named "P" again, and a name in use is refused. The printer goes
    // before its driver, as a driver still in use cannot be deleted.
    ASSERT_TRUE(DeletePrinter(printer));
    ClosePrinter(printer);
    ASSERT_TRUE(DeletePrinterDriver(kModel));
    (void)files::remove(at("C:\\DISKS\\Disk1\\SVPRN9X.DR_"));
  }
}

// The smallest profile that has the ICC form: a header of 128 bytes with the signature "acsp" at
// offset 36, then a tag count of four zero bytes.
std::string iccProfile() {
  std::string bytes(132, '\0');
  bytes.replace(36, 4, "acsp");
  return bytes;
}

// The files for directory id 23 are registered as colour profiles (Windows 95 and 98) and, on
// Windows 98 and ME, associated with the model's printer; another system registers none, after a
// box.
TEST_F(NineXTest, ColourProfilesAreRegisteredAndOn98Associated) {
  // Four edits add the profile to the INF: its section in CopyFiles, that section's directory id
  // 23, the section itself, and the file's disk. Each count is the length of the text searched
  // for. If a text were not found, replace would throw, so a changed INF cannot slip through
  // unnoticed.
  std::string inf = printerInf9x(false);
  inf.replace(inf.find("CopyFiles=SV5100.Files, @SVPRN9X.HLP"), 36, "CopyFiles=SV5100.Files, @SVPRN9X.HLP, SV5100.ICM");
  inf.replace(inf.find("DefaultDestDir=11"), 17, "DefaultDestDir=11\r\nSV5100.ICM=23");
  inf.replace(inf.find("[SourceDisksNames]"), 18, "[SV5100.ICM]\r\nSV5100.ICM\r\n[SourceDisksNames]");
  inf.replace(inf.find("SVPRN9X.HLP=1"), 13, "SVPRN9X.HLP=1\r\nSV5100.ICM=1");
  struct Case {
    const char* windows;
    bool registered, associated;
    const char* box;
  } cases[] = {
      {"98", true, true, ""},
      {"95", true, false, ""},
      {"ME", true, true, ""},  // 4.90
      {"XP", false, false,
       "Error: Error: Unknown Operating System version found while\ntrying to prepare for the update of the ICM "
       "registry keys.\nPlease call Tarvex customer support.|"},
  };
  auto install = entry<InstallFn>("InstallPrinter");
  ASSERT_NE(install, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.windows);
    // The library was loaded under Windows 98 in SetUp, so these rows hold only if it asks for the
    // system version during the install.
    setWindows(c.windows);
    layOutDisks();
    // Replaces the INF that layOutDisks has just written, so it has to come after that call.
    writeFile(at(kInf), inf);
    writeFile(at("C:\\DISKS\\Disk1\\SV5100.ICM"), iccProfile());
    resetMessageBoxes();
    int32_t restart = 0;
    // The printer is named after the model because the profile is associated with the printer of
    // that name. The install succeeds in the XP row too, in spite of its box.
    ASSERT_EQ(install(0, kModel, kModel, "LPT1:", "", kInf, "Tarvex", 0, &restart), 1) << boxes();
    EXPECT_EQ(boxes(), c.box);
    // The file is copied on each system; only registering and associating depend on the version.
    EXPECT_EQ(readText(machine().systemDir() / "COLOR" / "SV5100.ICM"), iccProfile());
    EXPECT_EQ(installedColorProfiles(),
              c.registered ? std::vector<std::string>{"SV5100.ICM"} : std::vector<std::string>{});
    HPRINTER printer = nullptr;
    ASSERT_TRUE(OpenPrinter(kModel, &printer));
    char profiles[64] = {};
    uint32_t type = 0, needed = 0;
    // GetPrinterData returns 0 on success, so a printer without the value gives false here.
    const bool has = GetPrinterData(printer, kColorProfilesValue, &type, reinterpret_cast<uint8_t*>(profiles),
                                    sizeof profiles, &needed) == 0;
    EXPECT_EQ(has, c.associated);
    if (has) {
      // The value is a list ended by an extra zero: 10 characters and two zeros make 12 bytes.
      EXPECT_EQ(std::string(profiles, needed), std::string("SV5100.ICM\0\0", 12));
    }
    ASSERT_TRUE(DeletePrinter(printer));
    ClosePrinter(printer);
    (void)DeletePrinterDriver(kModel);  // on XP the 9x driver's files are not in that driver folder: none
    if (c.registered) {
      // Takes the profile out again, with its file, so that the next row starts from an empty list
      // and has to copy it anew.
      ASSERT_EQ(UninstallColorProfileA(nullptr, "SV5100.ICM", 1), 1);
    }
  }
}

// The manufacturer and model of an IEEE 1284 device id; a port that is no device path cannot be
// opened.
TEST(DeviceIdTest, ManufacturerAndModelFromTheId) {
  // Both the short and the long key names count, and a value runs to its semicolon, blanks
  // included. With one key missing the other value is still delivered, as in the row without a
  // model.
  struct Case {
    const char* id;
    bool both;
    const char* manufacturer;
    const char* model;
  } cases[] = {
      {"MFG:Tarvex;CMD:NEXA,PCL;MDL:SV-5100;CLS:PRINTER;", true, "Tarvex", "SV-5100"},
      {"MANUFACTURER:Tarvex;MODEL:SV 5100 Plus;", true, "Tarvex", "SV 5100 Plus"},
      {"mfg:Tarvex;mdl:SV-5100;", false, "", ""},  // the keys are case-sensitive
      {"MFG:Tarvex;CMD:NEXA;", false, "Tarvex", ""},
      {"MDL:", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const DeviceIdFields f = deviceIdFields(c.id);
    EXPECT_EQ(f.hasManufacturer && f.hasModel, c.both);
    EXPECT_EQ(f.manufacturer, c.manufacturer);
    EXPECT_EQ(f.model, c.model);
  }
}

TEST_F(NineXTest, GetDeviceIdOfAPortThatCannotBeOpened) {
  auto getDeviceId = entry<int32_t (*)(const char*, char*, char*)>("GetDeviceID");
  ASSERT_NE(getDeviceId, nullptr);
  // The buffers start with text of their own to show that a failed call leaves them untouched, for
  // a port that cannot be opened as well as for a null name.
  char manufacturer[260] = "x", model[260] = "y";
  EXPECT_EQ(getDeviceId("LPT1:", manufacturer, model), -1);
  EXPECT_EQ(getDeviceId(nullptr, manufacturer, model), -1);
  EXPECT_STREQ(manufacturer, "x");
  EXPECT_STREQ(model, "y");
}

}  // namespace
}  // namespace svprnsetup::test
