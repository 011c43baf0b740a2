#include <gtest/gtest.h>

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

  setWindows("98");
  v = machine().windowsVersion();
  EXPECT_EQ(v.release, plat::WindowsVersion::Release::Win98);
  EXPECT_FALSE(v.isNT());
  EXPECT_EQ(v.minor, 10u);

  plat::WindowsVersion nt;
  ASSERT_TRUE(plat::WindowsVersion::fromName("nt4", &nt));
  nt.servicePack = "Service Pack 3";
  ASSERT_TRUE(machine().setWindowsVersion(nt));
  v = machine().windowsVersion();
  EXPECT_EQ(v.release, plat::WindowsVersion::Release::NT4);
  EXPECT_EQ(v.servicePack, "Service Pack 3");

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
