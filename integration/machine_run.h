// What the tests of a machine that svmachine lays out and runs share: svmachine started as a
// child with its output into a file of the test's machine, and the fixture that reads it.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "plat/registry.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace svtest {

// svmachine with the arguments after the first, its output into the file named first.
SV_CHILD(svmachine) { return execWithOutputInto(std::string(SORVANA_BIN_DIR) + "/svmachine", args); }

class MachineRunFixture : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    m_output = (root() / "run.out").string();
  }
  // svmachine started with `args`, its output into the run's file.
  ChildProcess svmachine(std::vector<std::string> args) {
    args.insert(args.begin(), m_output);
    return ChildProcess::start("svmachine", args);
  }
  // The machine laid out, with the lay-out's `options`.
  void layOut(const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{"layout"};
    args.insert(args.end(), options.begin(), options.end());
    ASSERT_EQ(svmachine(args).wait(120000), 0) << output();
  }
  // `svmachine device ...` as the machine's console user; its exit code.
  static std::optional<int> device(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/env", "-u", "SORVANA_USER", std::string(SORVANA_BIN_DIR) + "/svmachine",
                                  "device"};
    argv.insert(argv.end(), args.begin(), args.end());
    return ChildProcess::spawn(argv).wait(120000);
  }
  // What svmachine has printed so far.
  std::string output() const {
    std::ifstream in(m_output);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool printed(const std::string& line, uint32_t ms = 120000) const {
    return eventually([&] { return output().find(line) != std::string::npos; }, ms);
  }
  // The run's programs tracing at every level to the trace viewer's mailslots (which the test
  // makes to read them).
  static void traceToMailslots() {
    plat::RegKey debug;
    ASSERT_EQ(debug.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common\\Debug"), 0u);
    ASSERT_EQ(debug.writeDword("Svdbwin", 1), 0u);
    ASSERT_EQ(debug.writeDword("Monitor", 1), 0u);
    ASSERT_EQ(debug.writeDword("level", 0), 0u);
  }
  // The run stopped as by Ctrl+C, and its end with 0.
  void interruptRun() {
    kill(m_run.pid(), SIGINT);
    ASSERT_EQ(m_run.wait(120000), 0) << output();
  }
  // A run a failed step left going stopped as at its end, so that its services end with it.
  void stopRun() {
    if (m_run.pid() > 0 && m_run.running()) {
      kill(m_run.pid(), SIGINT);
      (void)m_run.wait(120000);  // ended either way by the fixture's machine going
    }
  }

  std::string m_output;
  ChildProcess m_run;  // the run a test starts, when it keeps it here
};

}  // namespace svtest
