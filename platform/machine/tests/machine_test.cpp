#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "plat/machine.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"

namespace {

class MachineTest : public svtest::MachineFixture {};

TEST_F(MachineTest, LaysOutFoldersBelowTheRoot) {
  EXPECT_TRUE(std::filesystem::is_directory(machine().registryDir()));
  EXPECT_TRUE(std::filesystem::is_directory(machine().systemDir()));
  EXPECT_TRUE(std::filesystem::is_directory(machine().programDir()));
  EXPECT_TRUE(std::filesystem::is_directory(machine().dataDir()));
  EXPECT_TRUE(std::filesystem::is_directory(machine().runDir()));
  EXPECT_TRUE(std::filesystem::is_directory(machine().tempDir()));
  EXPECT_EQ(machine().systemDir(), root() / "windows" / "system");
  EXPECT_EQ(machine().tempDir(), root() / "windows" / "temp");
}

TEST_F(MachineTest, EverythingBelowTheRootIsOwnerOnly) {
  namespace fs = std::filesystem;
  auto mode = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0777u;
  };
  EXPECT_EQ(mode(root()), 0700u);
  for (const fs::path& p : {machine().registryDir(), machine().runDir(), machine().dataDir(), machine().tempDir()})
    EXPECT_EQ(mode(p), 0700u) << p;
  // Files made from now on are the user's alone, whatever the host's mask was.
  std::ofstream(root() / "made.txt") << "x";
  EXPECT_EQ(mode(root() / "made.txt"), 0600u);
  // A folder opened to others is closed again; one that is not a folder is refused.
  ::chmod(machine().dataDir().c_str(), 0777);
  ASSERT_TRUE(machine().ensureLayout());
  EXPECT_EQ(mode(machine().dataDir()), 0700u);
  const fs::path elsewhere = root() / "other";
  std::ofstream(elsewhere) << "";
  EXPECT_FALSE(plat::Machine(elsewhere).ensureLayout());
}

TEST_F(MachineTest, WithoutHomeTheHomeComesFromTheAccountDatabaseNeverTheTemporaryFolder) {
  const std::string saved[] = {std::getenv("SORVANA_MACHINE") ? std::getenv("SORVANA_MACHINE") : "",
                               std::getenv("HOME") ? std::getenv("HOME") : ""};
  unsetenv("SORVANA_MACHINE");
  unsetenv("XDG_STATE_HOME");
  unsetenv("HOME");
  const passwd* pw = getpwuid(geteuid());
  const std::filesystem::path root = plat::Machine::defaultRoot();
  setenv("SORVANA_MACHINE", saved[0].c_str(), 1);
  if (!saved[1].empty())
    setenv("HOME", saved[1].c_str(), 1);
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(root, std::filesystem::path(pw->pw_dir) / ".local" / "state" / "sorvana" / "machine");
  EXPECT_NE(root.string().rfind("/tmp", 0), 0u);
}

TEST_F(MachineTest, WindowsPathsLieBelowTheMachineInAnyCase) {
  namespace fs = std::filesystem;
  const auto& m = machine();
  fs::create_directories(m.drivesDir() / "c" / "My Sorvana" / "Faxes");
  std::ofstream(m.systemDir() / "SvDiscover.ini") << "";
  const fs::path rel = "relative";
  struct Case {
    const char* windows;
    fs::path base;
    fs::path machine;
  } cases[] = {
      {"C:\\WINDOWS\\win.ini", {}, m.windowsDir() / "win.ini"},
      {"c:\\windows\\SYSTEM\\svdiscover.INI", {}, m.systemDir() / "SvDiscover.ini"},  // existing entries
      {"C:\\my sorvana\\FAXES\\new.PGJ", {}, m.drivesDir() / "c" / "My Sorvana" / "Faxes" / "new.PGJ"},
      {"\\My Sorvana\\.\\x\\..\\Faxes", {}, m.drivesDir() / "c" / "My Sorvana" / "Faxes"},
      {"D:/data\\a.ini", {}, m.drivesDir() / "d" / "data" / "a.ini"},
      {"E:", {}, m.drivesDir() / "e"},
      {"C:\\WINDOWSX\\a", {}, m.drivesDir() / "c" / "WINDOWSX" / "a"},
      {"sub\\a.ini", m.windowsDir(), m.windowsDir() / "sub" / "a.ini"},
      {"sub\\..\\..\\a", rel, "a"},
      {"..\\a", {}, fs::path("..") / "a"},
      {"a\\b", {}, fs::path("a") / "b"},
      // A rooted path never climbs out of its drive.
      {"C:\\..\\..\\x", {}, m.drivesDir() / "c" / "x"},
      {"\\..\\..\\WINDOWS\\win.ini", {}, m.windowsDir() / "win.ini"},
      {"C:/WINDOWS/../Program Files/a", {}, m.drivesDir() / "c" / "Program Files" / "a"},
      {"D:\\data\\..\\..\\..\\etc", {}, m.drivesDir() / "d" / "etc"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(m.pathFromWindows(c.windows, c.base), c.machine) << c.windows;
  // A host path stays where it is, its separators of either kind.
  std::string host = m.systemDir().string() + "\\svdiscover.ini";
  EXPECT_EQ(m.pathFromWindows(host), m.systemDir() / "SvDiscover.ini");
  EXPECT_EQ(plat::Machine::appendWindowsPath(m.systemDir(), "SVDISCOVER.ini\\"), m.systemDir() / "SvDiscover.ini");
}

TEST_F(MachineTest, WindowsVersionDefaultsToXpAndPersists) {
  plat::WindowsVersion v = machine().windowsVersion();
  EXPECT_EQ(v.release, plat::WindowsVersion::Release::XP);
  EXPECT_TRUE(v.isNT());
  EXPECT_EQ(v.major, 5u);
  EXPECT_EQ(v.minor, 1u);

  EXPECT_EQ(v.suiteMask, 0u);  // the Professional edition
  v.suiteMask = plat::WindowsVersion::kSuitePersonal;
  ASSERT_TRUE(machine().setWindowsVersion(v));
  EXPECT_EQ(machine().windowsVersion().suiteMask, plat::WindowsVersion::kSuitePersonal);

  setWindows("98");
  v = machine().windowsVersion();
  EXPECT_EQ(v.release, plat::WindowsVersion::Release::Win98);
  EXPECT_EQ(v.suiteMask, 0u);
  EXPECT_FALSE(v.isNT());
  EXPECT_EQ(v.minor, 10u);

  plat::WindowsVersion nt;
  ASSERT_TRUE(plat::WindowsVersion::fromName("nt4", &nt));
  nt.servicePack = "Service Pack 3";
  ASSERT_TRUE(machine().setWindowsVersion(nt));
  v = machine().windowsVersion();
  EXPECT_EQ(v.release, plat::WindowsVersion::Release::NT4);
  EXPECT_EQ(v.servicePack, "Service Pack 3");
  // The second editions of 95 and 98 say " B" and " A", with the blank.
  for (const char* text : {" B", " A ", "\"quoted\"", ""}) {
    nt.servicePack = text;
    ASSERT_TRUE(machine().setWindowsVersion(nt));
    EXPECT_EQ(machine().windowsVersion().servicePack, text);
  }
  {
    std::ofstream out(machine().settingsFile());
    out << "[Windows]\nVersion=98\nServicePack=\" B\"\n";
  }
  EXPECT_EQ(machine().windowsVersion().servicePack, " B");

  EXPECT_FALSE(plat::WindowsVersion::fromName("3.11", &v));
}

TEST_F(MachineTest, SettingTheVersionKeepsOtherSections) {
  {
    std::ofstream out(machine().settingsFile());
    out << "[Other]\nKey=Value\n";
  }
  setWindows("NT4");
  std::ifstream in(machine().settingsFile());
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find("[Other]\nKey=Value"), std::string::npos);
  EXPECT_EQ(machine().windowsVersion().release, plat::WindowsVersion::Release::NT4);
}

SV_CHILD(report_machine) {
  return plat::Machine::current().windowsVersion().release == plat::WindowsVersion::Release::Win2000 ? 0 : 1;
}

TEST_F(MachineTest, ChildProcessesInheritTheMachine) {
  setWindows("2000");
  auto child = svtest::ChildProcess::start("report_machine");
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
