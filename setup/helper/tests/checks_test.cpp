// System checks and file utilities.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "helper_fixture.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/mailslot.h"
#include "plat/version.h"
#include "plat/win32.h"
#include "svsetuphelp.h"
#include "svtest/known_divergence.h"

namespace fs = std::filesystem;

namespace svsetup::test {
namespace {

// Checks the helper's exports for system detection, privileges, path handling, tree removal and
// versioned file installation against an emulated machine. Each fixture test first puts the
// machine into a known state, such as a Windows release, files, links or version notes, then calls
// the exports and compares the results with what the machine holds afterwards. The hex parser
// needs no machine and is tested without the fixture. Tree removal returns 0 even where it refuses
// to delete, so those tests rely on the files that remain.
class ChecksTest : public HelperTest {};

TEST_F(ChecksTest, OsCodesOfEveryEmulatedRelease) {
  // The service pack letter shows in the extended code: 95 gives 1, but 101 with B or C, and 98
  // with A gives 201. The suite code tells XP Home (1300) from other XP (1301), and the last row
  // shows that the Home flag changes nothing on 2000.
  struct Case {
    const char* release;
    const char* servicePack;
    uint16_t os, ext, suite;
    uint32_t ready;
    bool home = false;  // the Home edition's suite flag
  } cases[] = {
      {"95", "", 1, 1, 0, 1},
      {"95", "xB", 1, 101, 0, 1},
      {"95", "xC", 1, 101, 0, 1},
      {"98", "", 2, 2, 0, 1},
      {"98", "xA", 2, 201, 0, 1},
      {"ME", "", 2, 3, 0, 1},
      {"NT4", "Service Pack 6", 11, 11, 0, 1},
      {"2000", "", 12, 12, 12, 0},
      {"XP", "Service Pack 2", 12, 13, 1301, 0},
      {"XP", "Service Pack 2", 12, 13, 1300, 0, true},
      {"2000", "", 12, 12, 12, 0, true},
  };
  for (const auto& c : cases) {
    plat::WindowsVersion v;
    ASSERT_TRUE(plat::WindowsVersion::fromName(c.release, &v));
    // Set after fromName, so the table's service pack replaces whatever the named release brings
    // along.
    v.servicePack = c.servicePack;
    v.suiteMask = c.home ? plat::WindowsVersion::kSuitePersonal : 0;
    ASSERT_TRUE(machine().setWindowsVersion(v));
    SCOPED_TRACE(std::string(c.release) + c.servicePack + (c.home ? " Home" : ""));
    EXPECT_EQ(ihOSDetection(), c.os);
    EXPECT_EQ(ihOSDetectionEx(), c.ext);
    EXPECT_EQ(ihDetectXPSuite(), c.suite);
    // No "Wmi" or "TermService" runs on the fresh machine.
    EXPECT_EQ(ihIsWindowsReady(), c.ready);
  }
}

TEST_F(ChecksTest, MailslotSelfTest) {
  EXPECT_EQ(ihCheckMailslotCanBeUsed(), 1u);
  // While another process holds the self-test mailslot, the check cannot create its own.
  plat::Handle other = plat::createMailslot("\\\\.\\mailslot\\__TarvexSV4_MSlotCheck", 0, 0);
  // This creation also shows that the successful check above closed its mailslot, since a name
  // that is still in use could not be created again.
  ASSERT_TRUE(other);
  EXPECT_EQ(ihCheckMailslotCanBeUsed(), 0u);
}

TEST(Hex, ParsesLikeTheScriptExpects) {
  // Leading blanks and a 0x prefix in either case are skipped, and parsing stops at the first
  // character that is no hex digit: "12g4" gives 0x12, and "zz" stops at once and gives 0.
  struct {
    const char* text;
    uint32_t value;
  } cases[] = {{"1f", 31}, {"0x1F", 31}, {"  0XfFfFfFfF", 0xFFFFFFFF}, {"12g4", 0x12}, {"", 0}, {"zz", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(ihHex2DWORD(c.text), c.value) << c.text;
  EXPECT_EQ(ihHex2DWORD(nullptr), 0u);
}

TEST_F(ChecksTest, PrivilegesAndShortPaths) {
  EXPECT_EQ(ihSetHivePrivilege(nullptr, 1), 0u);
  // Has to follow the failing call directly, before another call can change the last error.
  EXPECT_EQ(plat::lastError(), plat::err::kInvalidParameter);
  EXPECT_EQ(ihSetHivePrivilege("SeRestorePrivilege", 1), 1u);
  EXPECT_EQ(ihSetHivePrivilege("SeNoSuchPrivilege", 1), 0u);

  writeFile(machine().pathFromWindows("C:\\Program Files\\Sv\\a.txt"), "x");
  // The export works in place, so the path must be in a writable buffer. Here the short form
  // equals the long one.
  char path[256] = "C:\\Program Files\\Sv\\a.txt";
  EXPECT_EQ(ihGetShortPathName(path), 1);
  EXPECT_STREQ(path, "C:\\Program Files\\Sv\\a.txt");
  char missing[256] = "C:\\Nowhere\\b.txt";
  EXPECT_EQ(ihGetShortPathName(missing), 0);
  // On failure the caller's buffer keeps its text.
  EXPECT_STREQ(missing, "C:\\Nowhere\\b.txt");
}

TEST_F(ChecksTest, TreeRemovalStaysInsideTheTree) {
  fs::path tree = machine().pathFromWindows("C:\\Program Files\\Sorvana");
  fs::path outside = machine().pathFromWindows("C:\\Keep");
  writeFile(tree / "a.txt", "a");
  writeFile(tree / "sub" / "deep" / "b.txt", "b");
  writeFile(outside / "kept.txt", "k");
  // One link to a folder and one to a file, both inside the tree and pointing out of it. Following
  // either while deleting would destroy kept.txt.
  ASSERT_EQ(::symlink(outside.c_str(), (tree / "sub" / "link").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "kept.txt").c_str(), (tree / "filelink").c_str()), 0);

  const fs::path before = plat::files::currentDirectory();
  EXPECT_EQ(ihRemoveDirectory("C:\\Program Files\\Sorvana"), 0);
  // symlink_status looks at the entry itself, so a link left behind at this path would also be
  // noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  SV_KNOWN_DIVERGENCE(fs::exists(outside / "kept.txt"),
                      "tree removal removes a link as a link and never enters it, so that it cannot delete files "
                      "outside the tree it was given");
  // The process is left in the folder's parent.
  EXPECT_EQ(plat::files::currentDirectory(), plat::files::resolvedPath(tree.parent_path()));
  // Undoes the directory change made by the removal, so the rest of the test runs from where it
  // began.
  ASSERT_TRUE(plat::files::setCurrentDirectory(before));

  // A link given as the folder itself is not followed either.
  ASSERT_EQ(::symlink(outside.c_str(), machine().pathFromWindows("C:\\Alias").c_str()), 0);
  EXPECT_EQ(ihRemoveDirectory("C:\\Alias"), 0);
  EXPECT_TRUE(fs::exists(outside / "kept.txt"));
}

TEST_F(ChecksTest, TreeRemovalRefusesTheMachinesOwnFolders) {
  writeFile(machine().systemDir() / "keep.dll", "k");
  writeFile(machine().pathFromWindows("C:\\keep.txt"), "k");
  // "C:\\WINDOWS\\.." is another spelling of the drive's root; the refusal has to hold for the
  // folder a path leads to, not just for its text.
  for (const char* folder : {"C:\\", "C:\\WINDOWS", "C:\\WINDOWS\\SYSTEM", "C:\\WINDOWS\\..", "D:\\"}) {
    (void)plat::files::createDirectories(machine().pathFromWindows(folder));
    // A refusal also returns 0, so the checks on the surviving files below carry the test.
    EXPECT_EQ(ihRemoveDirectory(folder), 0);
  }
  SV_KNOWN_DIVERGENCE(fs::exists(machine().systemDir() / "keep.dll"),
                      "the machine's drives, its Windows and system folders and the machine folder are never "
                      "removed, whatever a setup script asks");
  EXPECT_TRUE(fs::exists(machine().systemDir() / "keep.dll"));
  EXPECT_TRUE(fs::exists(machine().pathFromWindows("C:\\keep.txt")));
  EXPECT_TRUE(fs::exists(machine().pathFromWindows("D:\\")));
}

}  // namespace
}  // namespace svsetup::test

namespace svsetup::test {
namespace {

TEST_F(ChecksTest, VersionInstallForcesAndReportsFailuresByGroup) {
  // Writes a file whose content is its own Windows path and attaches a version resource of
  // major.0.0.0, which makes source and target differ in both content and version.
  auto put = [&](const char* windowsPath, int major) {
    fs::path p = writeFile(machine().pathFromWindows(windowsPath), windowsPath);
    plat::VersionResource r;
    plat::setFileVersion(&r.fixed, static_cast<uint16_t>(major), 0, 0, 0);
    EXPECT_TRUE(plat::writeVersionNote(p, r));
    return p;
  };
  put("C:\\Src\\svcore.dll", 4);
  fs::path target = put("C:\\WINDOWS\\SYSTEM\\svcore.dll", 5);
  char message[256] = "";
  // An older source over a newer target still installs.
  EXPECT_EQ(ihVerInstallFile("C:\\Src", "svcore.dll", "C:\\WINDOWS\\SYSTEM", "svcore.dll", message), 1);
  plat::FixedFileInfo fixed;
  ASSERT_TRUE(plat::fileFixedInfo(target, &fixed));
  // The major version is in the high 16 bits, so 4.0 reads 0x00040000; the 5.0 target would read
  // 0x00050000.
  EXPECT_EQ(fixed.fileVersionMS, 0x00040000u);
  EXPECT_STREQ(message, "");

  EXPECT_EQ(ihVerInstallFile("C:\\Src", "none.dll", "C:\\WINDOWS\\SYSTEM", "none.dll", message), 0);
  EXPECT_STREQ(message, "The file none.dll cannot be read from the installation source.");
  // C:\Nowhere was never created, so the source can be read but the target cannot be written,
  // which gives the second group of message.
  EXPECT_EQ(ihVerInstallFile("C:\\Src", "svcore.dll", "C:\\Nowhere", "svcore.dll", message), 0);
  EXPECT_STREQ(message, "The file svcore.dll cannot be created: the disk is full or the name cannot be used.");
  // The same install that succeeded above now fails only because of the read-only attribute, which
  // gives the third group.
  ASSERT_TRUE(plat::files::setAttributes(target, plat::files::kAttributeReadOnly));
  EXPECT_EQ(ihVerInstallFile("C:\\Src", "svcore.dll", "C:\\WINDOWS\\SYSTEM", "svcore.dll", message), 0);
  EXPECT_STREQ(message, "The file svcore.dll cannot replace the installed one: it is protected or in use.");
}

}  // namespace
}  // namespace svsetup::test
