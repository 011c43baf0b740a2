// The status monitor on a machine that `svmachine run` runs: laid out as a person's machine, whose
// installation starts the monitor with Windows, it is started as the console user's logon program
// and shows its window for the machine's devices; `svmachine run` ends it at its stop, through the
// end of the session, and no monitor is left running.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "machine_run.h"
#include "plat/mailslot.h"
#include "plat/registry.h"
#include "plat/window.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

constexpr char kTitle[] = "Tarvex Sorvana Status Monitor";
// The monitor's own trace name, and the one the client library gives its process once it is
// initialised.
constexpr const char* kTraceSlots[] = {"\\\\.\\mailslot\\Svdbwin\\svstatus", "\\\\.\\mailslot\\Svdbwin\\Monitor"};

class StatusMonitorRun : public svtest::MachineRunFixture {
 protected:
  void SetUp() override {
    MachineRunFixture::SetUp();
    layOut({"--with-monitor"});
    plat::RegKey run;
    ASSERT_EQ(run.open(plat::HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Run"), 0u);
    ASSERT_TRUE(run.readString("svstatus")) << "the lay-out did not start the monitor with Windows";
    traceToMailslots();
    for (const char* slot : kTraceSlots) {
      m_traces.push_back(
          plat::createMailslot(slot, 0, 0, plat::MailslotAccess::Everyone));  // the monitor is the user's
      ASSERT_TRUE(m_traces.back());
    }
  }
  void TearDown() override {
    if (HasFailure())
      std::printf("%s\n%s\n", output().c_str(), m_traced.c_str());
    stopRun();
    MachineRunFixture::TearDown();
  }
  bool traced(const std::string& line) {
    return svtest::eventually(
        [&] {
          uint8_t buffer[4096];
          uint32_t read = 0;
          for (const plat::Handle& slot : m_traces)
            while (plat::readMailslot(slot, buffer, &read))
              m_traced += std::string(reinterpret_cast<char*>(buffer), read);
          return m_traced.find(line) != std::string::npos;
        },
        120000);
  }
  std::vector<plat::Handle> m_traces;
  std::string m_traced;
};

TEST_F(StatusMonitorRun, TheRunStartsTheMonitorAndEndsIt) {
  m_run = svmachine({"run", "--for", "600"});
  ASSERT_TRUE(printed("svmachine: started the logon program svstatus")) << output();
  const std::string started = "svmachine: started the logon program svstatus (process ";
  const pid_t monitor = pid_t(std::stol(output().substr(output().find(started) + started.size())));
  plat::HWND window = 0;
  ASSERT_TRUE(svtest::eventually([&] { return (window = plat::FindWindow(nullptr, kTitle)) != 0; }, 60000));
  ASSERT_TRUE(traced("C_MainWindow::C_MainWindow(ENTRY).")) << m_traced;
  // Its monitor object is open at the device server: the registration's online notice.
  ASSERT_TRUE(traced("Monitor....SVSIF_EVENTTYPE_ONLINE")) << m_traced;
  ASSERT_TRUE(printed(": online")) << output();  // the device server watches the device

  interruptRun();
  EXPECT_NE(output().find("svmachine: ended the logon program svstatus"), std::string::npos) << output();
  EXPECT_TRUE(traced("C_MainWindow::OnEndSession(ENTRY).")) << m_traced;
  EXPECT_FALSE(plat::IsWindow(window));
  // The monitor's process has ended with the run (gone, or dead and waiting to be reaped).
  auto ended = [&] {
    std::ifstream stat("/proc/" + std::to_string(monitor) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
  };
  EXPECT_TRUE(ended()) << "svstatus (process " << monitor << ") still runs";
}

}  // namespace
