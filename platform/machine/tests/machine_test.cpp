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
  EXPECT_EQ(machine().systemDir(), root() / "windows" / "system");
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
