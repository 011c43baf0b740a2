// The status monitor on a machine that `svmachine run` runs: with its Run value written, it is
// started as the console user's logon program and shows its window for the machine's devices;
// `svmachine run` ends it at its stop, through the end of the session.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plat/mailslot.h"
#include "plat/registry.h"
#include "plat/window.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

constexpr char kTitle[] = "Tarvex Sorvana Status Monitor";
constexpr char kTraceSlot[] = "\\\\.\\mailslot\\Svdbwin\\svstatus";

// svmachine with the arguments after the first, its output into the file named first.
SV_CHILD(monitor_machine) { return svtest::execWithOutputInto(std::string(SORVANA_BIN_DIR) + "/svmachine", args); }

class StatusMonitorRun : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    m_output = (root() / "run.out").string();
    auto layout = svtest::ChildProcess::start("monitor_machine", {m_output, "layout"});
    ASSERT_EQ(layout.wait(120000), 0) << output();
    // The monitor starts with Windows once its Run value is there, as its "Load on Windows
    // Startup" command writes it.
    plat::RegKey run;
    ASSERT_EQ(run.create(plat::HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Run"), 0u);
    ASSERT_EQ(run.writeString("svstatus", "\"" + (machine().programDir() / "svstatus.exe").string() + "\""), 0u);
    plat::RegKey debug;
    ASSERT_EQ(debug.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common\\Debug"), 0u);
    ASSERT_EQ(debug.writeDword("Svdbwin", 1), 0u);
    ASSERT_EQ(debug.writeDword("Monitor", 1), 0u);
    ASSERT_EQ(debug.writeDword("level", 0), 0u);
    m_traces = plat::createMailslot(kTraceSlot, 0, 0, plat::MailslotAccess::Everyone);  // the monitor is the user's
    ASSERT_TRUE(m_traces);
  }
  void TearDown() override {
    if (HasFailure())
      std::printf("%s\n%s\n", output().c_str(), m_traced.c_str());
    if (m_run.pid() > 0 && m_run.running()) {
      kill(m_run.pid(), SIGINT);
      (void)m_run.wait(120000);  // ended either way by the fixture's machine going
    }
    MachineFixture::TearDown();
  }
  std::string output() {
    std::ifstream in(m_output);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool printed(const std::string& line, uint32_t ms = 120000) {
    return svtest::eventually([&] { return output().find(line) != std::string::npos; }, ms);
  }
  bool traced(const std::string& line) {
    return svtest::eventually(
        [&] {
          uint8_t buffer[4096];
          uint32_t read = 0;
          while (plat::readMailslot(m_traces, buffer, &read))
            m_traced += std::string(reinterpret_cast<char*>(buffer), read);
          return m_traced.find(line) != std::string::npos;
        },
        120000);
  }
  std::string m_output;
  svtest::ChildProcess m_run;
  plat::Handle m_traces;
  std::string m_traced;
};

TEST_F(StatusMonitorRun, TheRunStartsTheMonitorAndEndsIt) {
  m_run = svtest::ChildProcess::start("monitor_machine", {m_output, "run", "--for", "600"});
  ASSERT_TRUE(printed("svmachine: started the logon program svstatus")) << output();
  plat::HWND window = 0;
  ASSERT_TRUE(svtest::eventually([&] { return (window = plat::FindWindow(nullptr, kTitle)) != 0; }, 60000));
  ASSERT_TRUE(traced("C_MainWindow::C_MainWindow(ENTRY).")) << m_traced;
  ASSERT_TRUE(printed(": online")) << output();  // the device server watches the device

  kill(m_run.pid(), SIGINT);
  ASSERT_EQ(m_run.wait(120000), 0) << output();
  EXPECT_NE(output().find("svmachine: ended the logon program svstatus"), std::string::npos) << output();
  EXPECT_TRUE(traced("C_MainWindow::OnEndSession(ENTRY).")) << m_traced;
  EXPECT_FALSE(plat::IsWindow(window));
}

}  // namespace
