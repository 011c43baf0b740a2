// The trace viewer started by the trace facility prints the lines it receives.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "plat/mailslot.h"
#include "plat/registry.h"
#include "svbase.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

class Svdbwin : public ::svtest::MachineFixture {
 protected:
  void TearDown() override {
    SvBaseDebugInitialize(0, "off");
    MachineFixture::TearDown();
  }

  std::string output() const {
    std::ifstream in(root() / "viewer.out");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Kills the processes running the given program file (by their ids); true when one was found.
  static bool stopProcessesOf(const std::filesystem::path& program) {
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::string pid = entry.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos)
        continue;
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      std::string argv0;
      std::getline(in, argv0, '\0');
      if (argv0 == program.string()) {
        ::kill(std::stoi(pid), SIGKILL);
        found = true;
      }
    }
    return found;
  }

  ::svtest::ChildProcess startViewer(const std::string& name) {
    std::string command = "exec '" + (machine().programDir() / "svdbwin").string() + "' '" + name + "' >> '" +
                          (root() / "viewer.out").string() + "'";
    return ::svtest::ChildProcess::spawn({"/bin/sh", "-c", command});
  }
};

TEST_F(Svdbwin, PrintsEachTraceLineAndRunsOncePerName) {
  installPrograms();
  plat::RegKey debug;
  ASSERT_EQ(debug.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common\\Debug"), 0);
  ASSERT_EQ(debug.writeDword("Svdbwin", 1), 0);
  ASSERT_EQ(debug.writeDword("SvObjects", 1), 0);

  auto viewer = startViewer("Objects");
  ASSERT_TRUE(svtest::eventually([] { return bool(plat::openMailslot("\\\\.\\mailslot\\Svdbwin\\Objects")); }));
  auto second = startViewer("Objects");
  EXPECT_EQ(second.wait(), 0);  // the name is taken: the second viewer leaves at once

  SvBaseDebugInitialize(0x0008, "Objects");
  SvBaseDebugTrace(0x0008, 1, "first %d\n", 1);
  SvBaseDebugTrace(0x0008, 1, "second\n");
  ASSERT_TRUE(svtest::eventually([&] { return output().find("second\n") != std::string::npos; })) << output();
  std::string out = output();
  EXPECT_NE(out.find("]: first 1\n"), std::string::npos) << out;
  EXPECT_LT(out.find("first 1"), out.find("second"));
  EXPECT_TRUE(viewer.running());
}

TEST_F(Svdbwin, TraceFacilityStartsTheViewerFromTheProgramFolder) {
  installPrograms();
  plat::RegKey common;
  ASSERT_EQ(common.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common"), 0);
  ASSERT_EQ(common.writeString("ProgramFolder", machine().programDir().string()), 0);
  plat::RegKey debug;
  ASSERT_EQ(debug.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common\\Debug"), 0);
  ASSERT_EQ(debug.writeDword("Svdbwin", 1), 0);
  ASSERT_EQ(debug.writeDword("SvLink", 1), 0);

  SvBaseDebugInitialize(0x0001, "Started");
  ASSERT_TRUE(svtest::eventually([] { return bool(plat::openMailslot("\\\\.\\mailslot\\Svdbwin\\Started")); }));
  // The facility does not wait for its viewer; the test stops the one it caused to start,
  // found by its program path in this test's own machine folder.
  EXPECT_TRUE(stopProcessesOf(machine().programDir() / "svdbwin"));
}

}  // namespace
