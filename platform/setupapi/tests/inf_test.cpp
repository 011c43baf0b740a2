// Our INF reader through the INF calls, and a printer installed from an INF and removed again.
#include "plat/inf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plat/gdi.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "plat/version.h"
#include "plat/win32.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat;

// Drives the INF calls, the file queue, the spooler and the OEM copies against the fixture's
// machine, and checks results, error codes and what is left on disk and in the registry. Most
// tests write an INF through the fixture's open, walk it with an InfContext and read it with field
// and text. The printer test feeds what it read from the INF to the spooler calls and then undoes
// each step. The table-driven tests reuse one machine for their cases, so a case either clears
// what the last one left or builds on it.
const HINF kInvalidInf = reinterpret_cast<HINF>(~uintptr_t{0});

class Inf : public svtest::MachineFixture {
 protected:
  // Writes the INF into the machine's drive C and opens it.
  HINF open(const std::string& text, uint32_t style = kInfStyleWin4, uint32_t* errorLine = nullptr) {
    const std::filesystem::path folder = machine().pathFromWindows("C:\\src");
    std::filesystem::create_directories(folder);
    // Binary mode keeps the line ends as the test wrote them. The stream is a temporary, closed at
    // the end of this statement, so the text is on disk before the INF is opened. Each call
    // overwrites the INF of the call before.
    std::ofstream(folder / "printer.inf", std::ios::binary) << text;
    return SetupOpenInfFileA("C:\\src\\printer.inf", nullptr, style, errorLine);
  }

  // Reads one field of the line the context stands on; index 0 is the key and the values start at
  // 1. The size reported must count the terminator.
  static std::string field(const InfContext& c, uint32_t index) {
    char buffer[512] = {};
    uint32_t needed = 0;
    EXPECT_TRUE(SetupGetStringFieldA(&c, index, buffer, sizeof buffer, &needed));
    EXPECT_EQ(needed, std::strlen(buffer) + 1);
    return buffer;
  }

  // Reads the values of the line with this key as one text, joined by commas.
  static std::string text(HINF inf, const char* section, const char* key) {
    char buffer[512] = {};
    EXPECT_TRUE(SetupGetLineTextA(nullptr, inf, section, key, buffer, sizeof buffer, nullptr)) << section << key;
    return buffer;
  }
};

// The sections form a chain: the manufacturer line names the section "Maker", its model line names
// "TEST.GPD", and that one names the file list and the data section. "%Maker%=Maker" has a
// substituted key, "Tarvex", and a plain value, the section's name.
constexpr const char* kPrinterInf =
    "; a printer INF\r\n"
    "[Version]\r\n"
    "Signature=\"$Windows NT$\"\r\n"
    "Provider=%Maker%\r\n"
    "Class=Printer\r\n"
    "[Manufacturer]\r\n"
    "%Maker%=Maker\r\n"
    "[Maker]\r\n"
    "\"Test Model\" = TEST.GPD, LPTENUM\\TestModel\r\n"
    "[TEST.GPD]\r\n"
    "CopyFiles=DriverFiles\r\n"
    "DataSection=Data\r\n"
    "[Data]\r\n"
    "DriverFile=libsvtestgfx.so\r\n"
    "DataFile=test.gpd\r\n"
    "ConfigFile=libsvtestgfx.so\r\n"
    "[DriverFiles]\r\n"
    "libsvtestgfx.so\r\n"
    "test.gpd\r\n"
    "[DestinationDirs]\r\n"
    "DefaultDestDir=66000\r\n"
    "Other=%Sys%, \"sub dir\"\r\n"
    "[Strings]\r\n"
    "Maker=\"Tarvex\"\r\n"
    "Sys=11\r\n";

TEST_F(Inf, LinesFieldsAndSubstitutions) {
  HINF inf = open(std::string(kPrinterInf) +
                  "[Syntax]\r\n"
                  "  key = \"quoted, \"\"kept\"\" ; here\" , two  words ,, %maker% ; a comment\r\n"
                  "joined = one, \\\r\n"
                  "   two\r\n"
                  "dirs = %10%\\inf, %%, %unknown%, %1%\r\n"
                  "just, fields\r\n"
                  "[syntax]\r\n"
                  "number = 0x1F, -12, twelve\r\n");
  ASSERT_NE(inf, kInvalidInf) << std::hex << lastError();
  InfContext c{};
  // Section and key are written in another case than in the INF, so this also shows that lookups
  // ignore case.
  ASSERT_TRUE(SetupFindFirstLineA(inf, "SYNTAX", "KEY", &c));
  // The key is not counted, but the empty field between the two commas is.
  EXPECT_EQ(SetupGetFieldCount(&c), 4u);
  EXPECT_EQ(field(c, 0), "key");
  // Inside quotes a doubled quote stands for one, and neither the comma nor the semicolon ends the
  // field.
  EXPECT_EQ(field(c, 1), "quoted, \"kept\" ; here");
  // Blanks around an unquoted field are dropped, those inside it stay.
  EXPECT_EQ(field(c, 2), "two  words");
  EXPECT_EQ(field(c, 3), "");
  // "%maker%" finds the string "Maker" in spite of its case.
  EXPECT_EQ(field(c, 4), "Tarvex");
  setLastError(0xDEADBEEF);
  // The line has fields up to 4, so 5 is refused as a bad parameter, not for the missing buffer.
  EXPECT_FALSE(SetupGetStringFieldA(&c, 5, nullptr, 0, nullptr));
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  // Too small a buffer: the size needed, nothing written.
  char small[4] = {'x', 'x', 'x', 'x'};
  uint32_t needed = 0;
  EXPECT_FALSE(SetupGetStringFieldA(&c, 4, small, sizeof small, &needed));
  EXPECT_EQ(lastError(), err::kInsufficientBuffer);
  // "Tarvex" has 6 characters, and the terminator makes 7.
  EXPECT_EQ(needed, 7u);
  EXPECT_EQ(small[0], 'x');

  // The backslash at the end of the line joins the next one to it.
  EXPECT_EQ(text(inf, "Syntax", "joined"), "one,two");
  // Id 10 is the Windows folder and 1 the folder the INF was opened from; "%%" is one percent
  // sign, and an unknown name stays as written.
  EXPECT_EQ(text(inf, "Syntax", "dirs"), "C:\\WINDOWS\\inf,%,%unknown%,C:\\src");
  EXPECT_EQ(text(inf, "Manufacturer", "Tarvex"), "Maker");  // keys are substituted too
  // The context still stands on "key". A null key matches any line, so this moves to "joined", and
  // the next two steps to "dirs" and to "just, fields".
  ASSERT_TRUE(SetupFindNextMatchLineA(&c, nullptr, &c));
  ASSERT_TRUE(SetupFindNextLine(&c, &c));
  ASSERT_TRUE(SetupFindNextLine(&c, &c));
  // A line without "=" has an empty key, and its values start at 1 all the same.
  EXPECT_EQ(field(c, 0), "");
  EXPECT_EQ(field(c, 1), "just");
  // Sections of one name are one section.
  ASSERT_TRUE(SetupFindNextLine(&c, &c));
  int32_t value = 0;
  EXPECT_TRUE(SetupGetIntField(&c, 1, &value));
  // Hexadecimal is accepted: 0x1F is 31.
  EXPECT_EQ(value, 31);
  EXPECT_TRUE(SetupGetIntField(&c, 2, &value));
  EXPECT_EQ(value, -12);
  EXPECT_FALSE(SetupGetIntField(&c, 3, &value));
  EXPECT_EQ(lastError(), err::kInvalidData);
  EXPECT_FALSE(SetupFindNextLine(&c, &c));
  EXPECT_EQ(lastError(), inf::kErrorLineNotFound);
  // Four lines in "[Syntax]", the continued one counted once, and one in "[syntax]".
  EXPECT_EQ(SetupGetLineCountA(inf, "syntax"), 5);
  // -1 tells a section that is not there from one without lines.
  EXPECT_EQ(SetupGetLineCountA(inf, "none"), -1);
  EXPECT_FALSE(SetupFindFirstLineA(inf, "Syntax", "absent", &c));
  EXPECT_EQ(lastError(), inf::kErrorLineNotFound);
  SetupCloseInfFile(inf);
  // The context outlives the INF, but the closed handle is refused.
  EXPECT_FALSE(SetupFindFirstLineA(inf, "Syntax", nullptr, &c));
  EXPECT_EQ(lastError(), err::kInvalidHandle);
}

TEST_F(Inf, DestinationDirectories) {
  HINF inf = open(kPrinterInf);
  ASSERT_NE(inf, kInvalidInf);
  char path[300];
  // "DriverFiles" has no entry of its own in "[DestinationDirs]", so DefaultDestDir applies, and
  // its id 66000 is the printer driver directory.
  ASSERT_TRUE(SetupGetTargetPathA(inf, nullptr, "DriverFiles", path, sizeof path, nullptr));
  char driverDir[300];
  ASSERT_TRUE(GetPrinterDriverDirectory(driverDir, sizeof driverDir, nullptr));
  EXPECT_STREQ(path, driverDir);
  // "%Sys%" becomes 11, the system folder, and the second field is a folder below it.
  ASSERT_TRUE(SetupGetTargetPathA(inf, nullptr, "Other", path, sizeof path, nullptr));
  EXPECT_STREQ(path, "C:\\WINDOWS\\system\\sub dir");
  // Id 12 cannot be redirected; 66000 can, and the new folder then replaces the printer driver
  // directory for this INF.
  EXPECT_FALSE(SetupSetDirectoryIdA(inf, 12, "D:\\x"));
  ASSERT_TRUE(SetupSetDirectoryIdA(inf, 66000, "D:\\drivers"));
  ASSERT_TRUE(SetupGetTargetPathA(inf, nullptr, "DriverFiles", path, sizeof path, nullptr));
  EXPECT_STREQ(path, "D:\\drivers");
  SetupCloseInfFile(inf);
}

TEST_F(Inf, BadFilesAreRefusedWithTheLineAtFault) {
  // An error of 0 means that the INF opens; a line of 0 means that no single line is at fault, as
  // with a wrong signature, which only kInfStyleWin4 refuses here.
  struct Case {
    const char* text;
    uint32_t style;
    uint32_t error;
    uint32_t line;
  } cases[] = {
      {"key=value\n[Version]\n", kInfStyleOldNt, inf::kErrorExpectedSectionName, 1},
      {"[Version]\nSignature=$Chicago$\n\n[bad\n", kInfStyleWin4, inf::kErrorBadSectionNameLine, 4},
      {"[Version]\nSignature=$Chicago$\n", kInfStyleWin4, 0, 0},
      {"[Version]\nSignature=$Unknown$\n", kInfStyleWin4, inf::kErrorWrongInfStyle, 0},
      {"[Version]\nSignature=$Unknown$\n", kInfStyleOldNt, 0, 0},
  };
  for (const Case& c : cases) {
    // Starts with a value that no case expects, so the check fails if the call leaves the line
    // unset, on success too.
    uint32_t line = 0xDEADBEEF;
    HINF inf = open(c.text, c.style, &line);
    // The last error is read only after a refusal; an INF that opened counts as 0.
    EXPECT_EQ(inf == kInvalidInf ? lastError() : 0u, c.error) << c.text;
    EXPECT_EQ(line, c.line) << c.text;
    SetupCloseInfFile(inf);
  }
  // One character over the limit, as is the field below, so a limit that is off by one shows up.
  const std::string longName = "[" + std::string(inf::kMaxSectionName + 1, 's') + "]\n";
  EXPECT_EQ(open(longName, kInfStyleOldNt), kInvalidInf);
  EXPECT_EQ(lastError(), inf::kErrorSectionNameTooLong);
  const std::string longField = "[S]\nk=" + std::string(inf::kMaxField + 1, 'f') + "\n";
  EXPECT_EQ(open(longField, kInfStyleOldNt), kInvalidInf);
  EXPECT_EQ(lastError(), inf::kErrorGeneralSyntax);
  EXPECT_EQ(SetupOpenInfFileA("C:\\src\\none.inf", nullptr, kInfStyleWin4, nullptr), kInvalidInf);
  EXPECT_EQ(lastError(), err::kFileNotFound);
}

// Every subkey below a key of the print configuration.
std::vector<std::string> subKeys(const char* below) {
  RegKey key;
  // A key that is not there gives an empty list too, so an empty result means that nothing is
  // registered, whether or not the key remains.
  if (key.open(HKEY_LOCAL_MACHINE, std::string("System\\CurrentControlSet\\Control\\Print\\") + below) != 0)
    return {};
  return key.subKeyNames();
}

TEST_F(Inf, AnInfInstallsADriverAPortAndAPrinterAndRemovalLeavesNothing) {
  const std::filesystem::path source = machine().pathFromWindows("C:\\src");
  std::filesystem::create_directories(source);
  // The driver has to be a real library under the name the INF gives; the data file only has to
  // exist.
  std::filesystem::copy_file(SV_TEST_GFX_DRIVER, source / "libsvtestgfx.so");
  std::ofstream(source / "test.gpd") << "*GPD";
  HINF inf = open(kPrinterInf);
  ASSERT_NE(inf, kInvalidInf);

  // As an installer does: the model's install section, its data section, its files.
  InfContext c{};
  ASSERT_TRUE(SetupFindFirstLineA(inf, "Maker", "Test Model", &c));
  // The model's line has the install section as field 1 and the hardware id as field 2.
  const std::string install = field(c, 1);
  EXPECT_EQ(install, "TEST.GPD");
  const std::string data = text(inf, install.c_str(), "DataSection");
  DriverInfo3 driver;
  driver.name = "Test Model";
  driver.driverPath = "C:\\src\\" + text(inf, data.c_str(), "DriverFile");
  driver.dataFile = "C:\\src\\" + text(inf, data.c_str(), "DataFile");
  driver.configFile = "C:\\src\\" + text(inf, data.c_str(), "ConfigFile");
  // CopyFiles names the section of the file list, and a null key takes its first line. The context
  // is on that line already, so the loop reads before it moves on.
  ASSERT_TRUE(SetupFindFirstLineA(inf, text(inf, install.c_str(), "CopyFiles").c_str(), nullptr, &c));
  std::vector<std::string> copied;
  do
    copied.push_back(field(c, 1));
  while (SetupFindNextLine(&c, &c));
  EXPECT_EQ(copied, (std::vector<std::string>{"libsvtestgfx.so", "test.gpd"}));
  SetupCloseInfFile(inf);

  ASSERT_TRUE(AddPrinterDriver(3, driver)) << lastError();
  ASSERT_TRUE(AddMonitor("Null Monitor", "nullmon.dll"));
  ASSERT_TRUE(AddPort("TEST1:", "Null Monitor"));
  ASSERT_TRUE(AddPrinter({"Test Model", "TEST1:", "Test Model", 0, {}}));
  const std::filesystem::path folder = gdi::printerDriverDirectory();
  EXPECT_TRUE(std::filesystem::exists(folder / "libsvtestgfx.so"));
  EXPECT_TRUE(std::filesystem::exists(folder / "test.gpd"));
  std::vector<DriverInfo3> drivers;
  ASSERT_TRUE(EnumPrinterDrivers(&drivers));
  ASSERT_EQ(drivers.size(), 1u);
  // The driver was added with full paths in C:\src; it is listed with the bare names of the copies
  // in the driver directory.
  EXPECT_EQ(drivers[0].driverPath, "libsvtestgfx.so");
  EXPECT_EQ(drivers[0].dataFile, "test.gpd");

  // In use, neither the driver nor the port nor the monitor goes.
  EXPECT_FALSE(DeletePrinterDriver("Test Model"));
  EXPECT_EQ(lastError(), spool::kErrorPrinterDriverInUse);
  EXPECT_FALSE(DeletePort("TEST1:"));
  EXPECT_EQ(lastError(), spool::kErrorBusy);
  EXPECT_FALSE(DeleteMonitor("Null Monitor"));
  EXPECT_EQ(lastError(), spool::kErrorPrintMonitorInUse);

  HPRINTER printer = nullptr;
  ASSERT_TRUE(OpenPrinter("Test Model", &printer));
  // Deleting goes through an open handle, which still has to be closed afterwards. With the
  // printer gone the driver and the port are free, and the monitor once its port is deleted.
  ASSERT_TRUE(DeletePrinter(printer));
  ClosePrinter(printer);
  ASSERT_TRUE(DeletePrinterDriver("Test Model"));
  ASSERT_TRUE(DeletePort("TEST1:"));
  ASSERT_TRUE(DeleteMonitor("Null Monitor"));
  // Looks at the registry itself, as a later installation would find it, not at what the calls
  // report.
  for (const char* below : {"Printers", "Drivers", "Ports", "Monitors"})
    EXPECT_TRUE(subKeys(below).empty()) << below;
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(Inf, DriverFilesMustExistAndNamesAreChecked) {
  DriverInfo3 driver;
  driver.name = "X";
  driver.driverPath = "C:\\src\\missing.dll";
  EXPECT_FALSE(AddPrinterDriver(3, driver));
  EXPECT_EQ(lastError(), err::kFileNotFound);
  // The last part of this path is "..", no name for a file, so the path is refused as a parameter
  // and not as a missing file.
  driver.driverPath = "C:\\src\\..";
  EXPECT_FALSE(AddPrinterDriver(3, driver));
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  // The level is what fails here: 4 is not accepted, though the same unusable path is still set.
  driver.driverPath = "x.dll";
  EXPECT_FALSE(AddPrinterDriver(4, driver));
  EXPECT_EQ(lastError(), spool::kErrorInvalidLevel);
  // A name of 260 characters is too long; level 2 passes the level check, so the name is reached.
  driver.name = std::string(260, 'n');
  EXPECT_FALSE(AddPrinterDriver(2, driver));
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  EXPECT_FALSE(DeletePrinterDriver("none"));
  EXPECT_EQ(lastError(), spool::kErrorUnknownPrinterDriver);
  // None of the refused calls may leave a driver key behind.
  EXPECT_TRUE(subKeys("Drivers").empty());
}

}  // namespace

namespace {

// Id 11 sends "a.dll" to the system folder, where the test below looks for its target.
constexpr const char* kFilesInf =
    "[Version]\r\nSignature=\"$Windows NT$\"\r\n"
    "[Install]\r\nCopyFiles=Files\r\n[Files]\r\na.dll\r\n"
    "[DestinationDirs]\r\nDefaultDestDir=11\r\n[SourceDisksFiles]\r\na.dll=1\r\n";

// What newerCallback answers and how often it was asked; globals, because the queue calls a plain
// function. Each case sets both before its commit.
uint32_t g_newerAnswer = 0;
int g_newerCalls = 0;
uint32_t newerCallback(void* context, uint32_t notification, uintptr_t a, uintptr_t b) {
  // Answers only the question about a newer target. The rest goes to the default callback, with
  // the context that was made for it.
  if (notification == kSpFileNotifyTargetNewer) {
    ++g_newerCalls;
    return g_newerAnswer;
  }
  return SetupDefaultQueueCallbackA(context, notification, a, b);
}

// With kSpCopyNewer a file of a higher version stays unless the callback wants it replaced;
// the version note travels with the copy.
TEST_F(Inf, CopyNewerKeepsAFileOfAHigherVersion) {
  struct Case {
    const char* what;
    uint16_t target;  // major version there; 0: no file, 99: a file without a note
    uint16_t source;  // 0: a source without a note
    uint32_t flags;
    bool ownCallback;  // asked about the newer file, it answers g_newerAnswer = 1
    bool replaced;
    int asked;
  } cases[] = {
      {"nothing there", 0, 2, kSpCopyNewer, false, true, 0},
      {"an older file", 1, 2, kSpCopyNewer, false, true, 0},
      {"the same version", 2, 2, kSpCopyNewer, false, true, 0},
      {"a newer file, the default callback", 3, 2, kSpCopyNewer, false, false, 0},
      {"a newer file, a callback that wants it replaced", 3, 2, kSpCopyNewer, true, true, 1},
      {"a newer file without the flag", 3, 2, 0, false, true, 0},
      {"a source without a version", 3, 0, kSpCopyNewer, false, true, 0},
      {"a target without a version", 99, 2, kSpCopyNewer, false, true, 0},
  };
  // Only the major version differs between the notes, so it alone decides which file is newer.
  const auto note = [](uint16_t major) {
    VersionResource r;
    setFileVersion(&r.fixed, major, 0, 0, 0);
    return r;
  };
  const std::filesystem::path target = machine().systemDir() / "a.dll";
  const std::filesystem::path source = machine().pathFromWindows("C:\\src\\a.dll");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HINF inf = open(kFilesInf);
    ASSERT_NE(inf, kInvalidInf);
    // The cases share one machine, so the target and both notes of the case before must go first;
    // a note left over would give a file a version the case does not mean it to have.
    std::filesystem::remove(target);
    std::filesystem::remove(versionNotePath(target));
    std::filesystem::remove(versionNotePath(source));
    std::ofstream(source) << "new";
    if (c.source != 0) {
      ASSERT_TRUE(writeVersionNote(source, note(c.source)));
    }
    if (c.target != 0) {
      std::filesystem::create_directories(target.parent_path());
      std::ofstream(target) << "old";
      // 99 leaves the file without a note, so there is no version to compare and the copy goes
      // ahead.
      if (c.target != 99) {
        ASSERT_TRUE(writeVersionNote(target, note(c.target)));
      }
    }
    HSPFILEQ queue = SetupOpenFileQueue();
    ASSERT_TRUE(SetupInstallFilesFromInfSectionA(inf, nullptr, queue, "Install", nullptr, c.flags));
    void* context = SetupInitDefaultQueueCallbackEx(0, 0, 0, 0, nullptr);
    g_newerAnswer = 1;
    g_newerCalls = 0;
    // The commit succeeds also when the newer file is kept; skipping a file is not an error.
    ASSERT_TRUE(SetupCommitFileQueueA(0, queue, c.ownCallback ? newerCallback : SetupDefaultQueueCallbackA, context));
    SetupTermDefaultQueueCallback(context);
    SetupCloseFileQueue(queue);
    SetupCloseInfFile(inf);
    std::ifstream in(target);
    const std::string held((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(held, c.replaced ? "new" : "old");
    EXPECT_EQ(g_newerCalls, c.asked);
    FixedFileInfo fixed;
    const bool hasNote = fileFixedInfo(target, &fixed);
    // The note must belong to the file that is there now. With target 3 and source 0 the file is
    // replaced, 0 is expected, and the old note of version 3 must be gone.
    const uint16_t expected = c.replaced ? c.source : c.target;
    EXPECT_EQ(hasNote, expected != 0 && expected != 99);
    if (hasNote) {
      // The major version is the upper half of the word: version 3.0 is 0x00030000.
      EXPECT_EQ(fixed.fileVersionMS >> 16, expected);
    }
  }
}

// Copies of an INF in the INF folder: the first free number, an existing copy of the same bytes
// reused, the buffer rules.
TEST_F(Inf, OemCopiesTakeTheFirstFreeNumberAndAreReused) {
  const std::filesystem::path folder = machine().windowsDir() / "INF";
  std::filesystem::create_directories(folder);
  // Numbers 0 and 2 are taken, so new copies must get 1 and then 3. The upper case of the second
  // name checks that it counts as a copy too.
  std::ofstream(folder / "oem0.inf") << "taken";
  std::ofstream(folder / "OEM2.INF") << "taken too";
  const auto write = [&](const char* name, const char* text) {
    std::filesystem::create_directories(machine().pathFromWindows("C:\\src"));
    std::ofstream(machine().pathFromWindows(std::string("C:\\src\\") + name), std::ios::binary) << text;
  };
  write("a.inf", "[Version]\r\nSignature=\"$Windows NT$\"\r\n; a\r\n");
  write("b.inf", "[Version]\r\nSignature=\"$Windows NT$\"\r\n; b\r\n");
  // The same bytes as OEM2.INF, so that copy is found and nothing is written.
  write("c.inf", "taken too");
  // The cases run in order and build on each other: the first makes oem1.inf, which the next two
  // find again. The fourth makes oem3.inf and then fails on its buffer of 10, and the fifth gets
  // that same copy instead of a new oem4.inf.
  struct Case {
    const char* what;
    const char* inf;
    uint32_t style;
    uint32_t size;
    int32_t result;
    uint32_t error;
    const char* name;  // the answer, and (when it succeeds) the component's text
  } cases[] = {
      {"the first free number", "C:\\src\\a.inf", 0, 260, 1, 0, "C:\\WINDOWS\\INF\\oem1.inf"},
      {"the same bytes again", "C:\\src\\a.inf", 0, 260, 1, 0, "C:\\WINDOWS\\INF\\oem1.inf"},
      {"the same bytes, no overwrite", "C:\\src\\a.inf", kSpCopyNoOverwrite, 260, 0, 80, ""},
      {"other bytes, a buffer too small", "C:\\src\\b.inf", 0, 10, 0, 122, ""},
      {"the copy made though", "C:\\src\\b.inf", 0, 260, 1, 0, "C:\\WINDOWS\\INF\\oem3.inf"},
      {"a copy that is there under another case", "C:\\src\\c.inf", 0, 260, 1, 0, "C:\\WINDOWS\\INF\\OEM2.INF"},
      {"no such INF", "C:\\src\\none.inf", 0, 260, 0, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char name[260] = {};
    char* component = nullptr;
    uint32_t needed = 0;
    EXPECT_EQ(SetupCopyOEMInfA(c.inf, nullptr, kSpostPath, c.style, name, c.size, &needed, &component), c.result);
    if (c.result == 0) {
      // The numbers in the table are Win32 codes: 80 the file exists, 122 the buffer is too small,
      // 2 the file is not found.
      EXPECT_EQ(lastError(), c.error);
      continue;
    }
    EXPECT_STREQ(name, c.name);
    EXPECT_EQ(needed, std::strlen(c.name) + 1);
    // The component must be the part after the last backslash, in the spelling of the file that
    // was found.
    EXPECT_STREQ(component, std::strrchr(c.name, '\\') + 1);
  }
  // The copy holds the source's bytes unchanged, line ends included, also after the later calls
  // that reused it.
  std::ifstream in(folder / "oem1.inf", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}),
            "[Version]\r\nSignature=\"$Windows NT$\"\r\n; a\r\n");
}

}  // namespace
