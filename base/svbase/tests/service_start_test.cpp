// Starting and stopping the device server on both families, against the test service program
// (installed as "SvService") and the test server program (as "SVS.EXE" of the system folder).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "plat/clock.h"
#include "plat/registry.h"
#include "svbase.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

namespace fs = std::filesystem;

class ServiceStartTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    unsetenv("SVTESTSERVER_MODE");
  }
  void TearDown() override {
    unsetenv("SVTESTSERVER_MODE");
    MachineFixture::TearDown();
  }
  std::vector<std::string> log(const char* file) {
    std::ifstream in(machine().runDir() / file);
    std::vector<std::string> lines;
    std::string l;
    while (std::getline(in, l))
      lines.push_back(l);
    return lines;
  }
  // Waits (bounded; the clock may run fast) until the log has at least n lines.
  std::vector<std::string> logOf(const char* file, size_t n) {
    (void)svtest::eventually([&] { return log(file).size() >= n; }, 400000);
    return log(file);
  }
  void installService() {
    installPrograms();
    plat::RegKey key;
    ASSERT_EQ(key.create(plat::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\SvService"), 0);
    key.writeDword("Type", 0x10);
    key.writeDword("Start", 3);
    key.writeDword("ErrorControl", 1);
    key.writeString("ImagePath", "svtestservice.exe", plat::reg::kExpandSz);
  }
  void installServerProgram() {
    fs::create_directories(machine().systemDir());
    fs::create_symlink(fs::path(SORVANA_BIN_DIR) / "svtestserver", machine().systemDir() / "SVS.EXE");
  }
  int count(const std::vector<std::string>& lines, const std::string& prefix) {
    int n = 0;
    for (const auto& l : lines)
      n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
};

TEST_F(ServiceStartTest, NtStartsAStoppedServiceOnceAndWaits) {
  setWindows("XP");
  installService();
  plat::Clock::instance().setReal(20.0);
  uint64_t before = plat::Clock::instance().nowMs();
  EXPECT_EQ(SvBaseStartService(), 1);
  EXPECT_GE(plat::Clock::instance().nowMs() - before, 500u);
  EXPECT_EQ(logOf("svtestservice.log", 1).at(0), "main SvService");
  // Once it runs, a second call starts nothing.
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(SvBaseStartService(), 1);
    plat::Clock::instance().sleep(100);
  }
  EXPECT_EQ(count(log("svtestservice.log"), "main"), 1);
  SvBaseStopService();  // nothing to do for the service
  EXPECT_EQ(count(log("svtestservice.log"), "control"), 0);
}

TEST_F(ServiceStartTest, NtWithoutTheServiceFails) {
  setWindows("2000");
  EXPECT_EQ(SvBaseStartService(), 0);
}

TEST_F(ServiceStartTest, Win9xPostsToAServerWindowThatIsThere) {
  setWindows("98");
  installServerProgram();
  auto server = svtest::ChildProcess::spawn({(fs::path(SORVANA_BIN_DIR) / "svtestserver").string()});
  ASSERT_EQ(logOf("svtestserver.log", 2).size(), 2u);  // started, with its window
  plat::Clock::instance().setReal(20.0);
  EXPECT_EQ(SvBaseStartService(), 1);
  auto lines = logOf("svtestserver.log", 3);
  EXPECT_EQ(count(lines, "start"), 1);  // no second program started
  EXPECT_EQ(lines.at(2), "message 1025");

  SvBaseStopService();
  lines = log("svtestserver.log");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[lines.size() - 2], "message 1026");
  EXPECT_EQ(lines.back(), "message 2");
  EXPECT_EQ(server.wait(), 0);
  SvBaseStopService();  // no window any more: nothing happens
}

TEST_F(ServiceStartTest, Win9xStartsTheServerProgramWhenNoWindowExists) {
  setWindows("95");
  installServerProgram();
  plat::Clock::instance().setReal(20.0);
  EXPECT_EQ(SvBaseStartService(), 1);
  auto lines = logOf("svtestserver.log", 3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "window");
  EXPECT_EQ(lines[2], "message 1025");
  SvBaseStopService();
}

TEST_F(ServiceStartTest, Win9xWithoutTheProgramFails) {
  setWindows("98");
  EXPECT_EQ(SvBaseStartService(), 0);
}

TEST_F(ServiceStartTest, Win9xGivesUpAfterTenLookupsWhenTheWindowNeverComes) {
  setWindows("ME");
  installServerProgram();
  setenv("SVTESTSERVER_MODE", "nowindow", 1);
  plat::Clock::instance().setReal(50.0);
  uint64_t before = plat::Clock::instance().nowMs();
  EXPECT_EQ(SvBaseStartService(), 0);
  uint64_t spent = plat::Clock::instance().nowMs() - before;
  EXPECT_GE(spent, 5000u);
  EXPECT_LT(spent, 60000u);
  EXPECT_EQ(count(logOf("svtestserver.log", 1), "start"), 1);
}

}  // namespace
