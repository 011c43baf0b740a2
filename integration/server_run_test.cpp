// `svmachine run` on a fresh machine: it lays the machine out, starts the device server as the
// service SvService (the kernel host with the simulated devices on demand), prints the devices'
// states, and stops everything after --for or on Ctrl-C.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plat/process.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

// Runs svmachine with the arguments after the first, its output into the file named first.
SV_CHILD(svmachine_run) {
  const int fd = open(args.at(0).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || dup2(fd, 1) != 1)
    return 126;
  setenv("SORVANA_USER", "Administrator", 1);
  std::string program = std::string(SORVANA_BIN_DIR) + "/svmachine";
  std::vector<char*> argv{program.data()};
  std::vector<std::string> rest(args.begin() + 1, args.end());
  for (auto& a : rest)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  return 127;
}

class ServerRun : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    svtest::MachineFixture::SetUp();
    m_output = (root() / "run.out").string();
  }
  std::string output() {
    std::ifstream in(m_output);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string m_output;
};

TEST_F(ServerRun, StartsTheServiceShowsTheDevicesAndStopsAfterItsTime) {
  auto run = svtest::ChildProcess::start("svmachine_run", {m_output, "run", "--for", "2"});
  ASSERT_EQ(run.wait(120000), 0) << output();
  const std::string out = output();
  EXPECT_NE(out.find("the device server runs as the service SvService"), std::string::npos) << out;
  EXPECT_NE(out.find("svmachine: LPT1 SV-5100: online"), std::string::npos) << out;
  EXPECT_NE(out.find("svmachine: USB1 SV-5100: online"), std::string::npos) << out;
  EXPECT_NE(out.find("svmachine: stopping the device server"), std::string::npos) << out;
  EXPECT_NE(out.find("svmachine: done"), std::string::npos) << out;
}

TEST_F(ServerRun, CtrlCStopsItCleanly) {
  auto run = svtest::ChildProcess::start("svmachine_run", {m_output, "run"});
  ASSERT_TRUE(
      svtest::eventually([&] { return output().find("SV-5100: ") != std::string::npos || !run.running(); }, 60000));
  ASSERT_TRUE(run.running()) << output();
  kill(run.pid(), SIGINT);
  ASSERT_EQ(run.wait(60000), 0) << output();
  EXPECT_NE(output().find("svmachine: stopping the device server"), std::string::npos) << output();
}

}  // namespace
