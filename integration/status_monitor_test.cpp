// The status monitor over the device server in the test's process and the simulated device on
// LPT1: the window's lines and the tray's tip follow the device through paper out, cover open,
// a paper jam, low ink, a received fax, going offline and coming back; a second copy ends at
// once; the end of the session releases the device without closing its object and ends the
// monitor.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "monitor.h"
#include "plat/html_help.h"
#include "plat/registry.h"
#include "plat/ui_model.h"
#include "plat/window.h"
#include "sim/device.h"
#include "sim/panel.h"
#include "svclient.h"
#include "svrequests.h"
#include "svtest/objects_fixture.h"
#include "svtest/wait.h"

namespace {

using svstatus::C_App;
using svstatus::C_MainWindow;

constexpr uint32_t kLong = 60000;  // a bound on waits, never reached when things work
constexpr char kIdle[] = "Sorvana Status Monitor (Idle...)  ";
constexpr char kIdleTip[] = "Sorvana Status Monitor (Idle...) ";

void pump() {
  plat::MSG msg;
  while (plat::PeekMessage(&msg, 0, 0, 0, plat::kPmRemove))
    plat::DispatchMessage(&msg);
}

std::string trayTip(plat::HWND owner) {
  for (const plat::ui::TrayIcon& icon : plat::ui::trayIcons())
    if (icon.owner == owner && icon.id == svstatus::kTrayId)
      return icon.tip;
  return "<no tray entry>";
}

class StatusMonitor : public svtest::ObjectsFixture {
 protected:
  void SetUp() override {
    ObjectsFixture::SetUp();
    prepareClientMachine();
    setDword("SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common", "ServiceStatus", 1);
    plat::ui::resetModel();
    sim::readyToPrint(device());
    ASSERT_EQ(RpsInitialize(), 0);
    m_serverRunning = true;
  }
  void TearDown() override {
    // The monitor closes as at its Close command: its devices are released and the client
    // library shut down.
    if (m_app && plat::IsWindow(svstatus::state().mainWindow))
      (void)plat::SendMessage(svstatus::state().mainWindow, plat::wm::kClose, 0, 0);
    pump();
    m_app.reset();
    if (m_serverRunning) {
      EXPECT_EQ(RpsShutdown(1), 0);
    }
    ObjectsFixture::TearDown();
  }
  C_MainWindow& start() {
    m_app = std::make_unique<C_App>();
    EXPECT_TRUE(m_app->InitInstance());
    EXPECT_EQ(m_app->windows().size(), 1u);
    return *m_app->windows().front();
  }
  // Pumps the window's messages until the lines and the tray tip are these.
  static bool shows(C_MainWindow& w, const std::string& line1, const std::string& line2, const std::string& tip) {
    return svtest::eventually(
        [&] {
          pump();
          return w.status().line1 == line1 && w.status().line2 == line2 && trayTip(w.hwnd()) == tip;
        },
        kLong);
  }
  static std::string seen(C_MainWindow& w) {
    return "line 1 \"" + w.status().line1 + "\", line 2 \"" + w.status().line2 + "\", tip \"" + trayTip(w.hwnd()) +
           "\", condition " + std::to_string(w.status().condition);
  }

  std::unique_ptr<C_App> m_app;
  bool m_serverRunning = false;
};

TEST_F(StatusMonitor, TheLinesAndTheTipFollowTheDeviceThroughItsConditions) {
  C_MainWindow& w = start();
  EXPECT_EQ(w.status().line1, "Initialising...");
  ASSERT_TRUE(shows(w, kIdle, "", kIdleTip)) << seen(w);
  {
    plat::RegKey common;
    ASSERT_EQ(common.open(plat::HKEY_LOCAL_MACHINE, svstatus::kCommonKey), 0u);
    EXPECT_EQ(common.readDword("ServiceStatus"), 2u);  // a usable device registered
  }

  struct Step {
    const char* what;
    std::function<void(sim::Device&)> act;
    const char* line1;
    const char* line2;
    const char* tip;
  };
  const Step steps[] = {
      {"paper out", [](sim::Device& d) { sim::setPaperOut(d, true); }, "Attention:  Printer is out of paper.",
       "Please add paper.", "Attention:  "},
      {"paper in", [](sim::Device& d) { sim::setPaperOut(d, false); }, kIdle, "", kIdleTip},
      {"cover open", [](sim::Device& d) { sim::setCoverOpen(d, true); }, "Attention:  Printer cover is open.",
       "Please close the cover.", "Attention:  "},
      {"cover closed", [](sim::Device& d) { sim::setCoverOpen(d, false); }, kIdle, "", kIdleTip},
      {"paper jam", [](sim::Device& d) { sim::setPrinterJam(d, true); }, "Warning:  Printer paper jam.",
       "Please check.", "Warning:  "},
      {"jam cleared", [](sim::Device& d) { sim::setPrinterJam(d, false); }, kIdle, "", kIdleTip},
      {"ink low", [](sim::Device& d) { sim::setInkLow(d, true); },
       "Attention:  One or more of the Ink Tank(s) are low.", "   K Ink Tank(s).", "Attention:  "},
      {"ink full", [](sim::Device& d) { sim::setInkLow(d, false); }, kIdle, "", kIdleTip},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act(device());
    EXPECT_TRUE(shows(w, s.line1, s.line2, s.tip)) << seen(w);
  }
  // A received fax is stored by the device: the monitor reads the device again and stays idle.
  sim::ReceivedFax fax;
  ASSERT_NE(sim::simulateReceivedFax(device(), fax), 0);
  EXPECT_TRUE(shows(w, kIdle, "", kIdleTip)) << seen(w);
  // Off the line: the repeated events of the lost device end in the disconnected condition with
  // the initialisation notice; back on the line, the user's Reconnect registers it again.
  device().faults().unplug();
  EXPECT_TRUE(shows(w, "Warning: Device disconnected or turned off.",
                    "Check device, and right-click here to Reconnect.", "Warning:  "))
      << seen(w);
  EXPECT_TRUE(w.noticeShown());
  ASSERT_NE(w.notice(), nullptr);
  EXPECT_NE(w.notice()->text(1043).find("The Tarvex Sorvana hardware could not be initialised."), std::string::npos);
  EXPECT_EQ(w.device().monitorObject, nullptr);
  EXPECT_TRUE(w.commandEnabled(svstatus::cmd::kReconnect));
  device().faults().plug();
  ASSERT_TRUE(plat::PostMessage(w.hwnd(), plat::wm::kCommand, svstatus::cmd::kReconnect, 0));
  EXPECT_TRUE(shows(w, kIdle, "", kIdleTip)) << seen(w);
  EXPECT_FALSE(w.noticeShown());
  EXPECT_FALSE(w.commandEnabled(svstatus::cmd::kReconnect));
  plat::RegKey key;
  ASSERT_EQ(key.open(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\T1"), 0u);
  EXPECT_EQ(key.readDword("PoolStatus"), 0u);
}

TEST_F(StatusMonitor, ASecondCopyEndsAtOnceAndTheFirstKeepsRunning) {
  C_MainWindow& w = start();
  ASSERT_TRUE(shows(w, kIdle, "", kIdleTip)) << seen(w);
  C_App second;
  EXPECT_FALSE(second.InitInstance());
  EXPECT_TRUE(second.windows().empty());
  EXPECT_EQ(plat::FindWindow(nullptr, "Tarvex Sorvana Status Monitor"), w.hwnd());
}

TEST_F(StatusMonitor, TheEndOfTheSessionLeavesTheMonitorObjectOpenAndEndsTheMonitor) {
  C_MainWindow& w = start();
  ASSERT_TRUE(shows(w, kIdle, "", kIdleTip)) << seen(w);
  void* object = w.device().monitorObject;
  ASSERT_NE(object, nullptr);
  const plat::HWND window = w.hwnd();
  EXPECT_EQ(plat::DeliverSystemMessage(window, plat::wm::kQueryEndSession, 0, 0), 1);  // nothing prints
  (void)plat::DeliverSystemMessage(window, plat::wm::kEndSession, 1, 0);
  EXPECT_FALSE(plat::IsWindow(window));
  plat::MSG msg;
  bool quit = false;
  while (plat::PeekMessage(&msg, 0, 0, 0, plat::kPmRemove))
    quit = quit || msg.message == plat::wm::kQuit;
  EXPECT_TRUE(quit);
  // The session's end closes nothing on the server: the object is still open.
  EXPECT_EQ(SvsifCloseDevice(object), 0u);
  EXPECT_EQ(SvsifShutdown(), 0u);
}

TEST_F(StatusMonitor, SuspendReleasesTheDeviceAndResumeRegistersItAgain) {
  C_MainWindow& w = start();
  ASSERT_TRUE(shows(w, kIdle, "", kIdleTip)) << seen(w);
  (void)plat::DeliverSystemMessage(w.hwnd(), plat::wm::kPowerBroadcast, svstatus::PBT_APMSUSPEND, 0);
  EXPECT_EQ(w.device().monitorObject, nullptr);
  sim::setPaperOut(device(), true);  // seen by nobody while suspended
  EXPECT_TRUE(svstatus::state().standby);
  (void)plat::DeliverSystemMessage(w.hwnd(), plat::wm::kPowerBroadcast, svstatus::PBT_APMRESUMESUSPEND, 0);
  EXPECT_TRUE(shows(w, "Attention:  Printer is out of paper.", "Please add paper.", "Attention:  ")) << seen(w);
  EXPECT_NE(w.device().monitorObject, nullptr);
}

// Help and the framework's help command open the compiled help of the program folder, owned by
// the window, and bring the same viewer up again.
TEST_F(StatusMonitor, HelpOpensTheProgramFoldersCompiledHelp) {
  const std::filesystem::path folder = plat::Machine::current().programDir();
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "svstatus.chm") << "help";
  plat::RegKey common;
  ASSERT_EQ(common.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common"), 0u);
  ASSERT_EQ(common.writeString("ProgramFolder", folder.string()), 0u);
  C_MainWindow& w = start();
  plat::ui::resetHtmlHelp();
  for (const int id : {svstatus::cmd::kHelp, svstatus::cmd::kIdHelp})
    ASSERT_TRUE(plat::PostMessage(w.hwnd(), plat::wm::kCommand, plat::WPARAM(id), 0));
  pump();
  const auto log = plat::ui::htmlHelpLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].owner, w.hwnd());
  EXPECT_EQ(log[0].file, folder.string() + "\\svstatus.chm");
  EXPECT_EQ(log[0].command, plat::hh::kDisplayTopic);
  ASSERT_NE(log[0].window, 0u);
  EXPECT_EQ(plat::GetClassName(log[0].window), plat::kHtmlHelpClass);
  EXPECT_EQ(plat::GetWindowText(log[0].window), "svstatus");
  EXPECT_EQ(log[1].window, log[0].window);
}

}  // namespace
