// The toolbar program on a machine of its own: one toolbar per desktop, a second start handing
// over to the running one, the scan button's device type turned into its source, a scan source
// handed over by WM_COPYDATA, and the settings written at the exit.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "plat/html_help.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/sti.h"
#include "plat/sti_devices.h"
#include "plat/sync.h"
#include "plat/ui.h"
#include "plat/window.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"
#include "toolbar.h"

namespace {

using namespace scanbar;

constexpr char kTitle[] = "Tarvex Sorvana Toolbar";
constexpr char kPrefs[] = "Software\\Tarvex\\Sorvana4\\Toolbar\\Preferences";

class Toolbar : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    plat::RegKey device;
    ASSERT_EQ(device.create(plat::HKEY_LOCAL_MACHINE, std::string(kDevicesKey) + "\\Y0001"), 0u);
    ASSERT_EQ(device.writeString("ScanDriver", "SvScan-Twain"), 0u);
    plat::RegKey prefs;
    ASSERT_EQ(prefs.create(plat::HKEY_CURRENT_USER, kPrefs), 0u);
    ASSERT_EQ(prefs.writeDword("PushButtonAction", 0), 0u);  // the button only shows the toolbar
  }
  plat::ProcessInformation start(const std::string& arguments = "") {
    plat::ProcessInformation p;
    const std::string line = "svscanbar.exe" + (arguments.empty() ? "" : " " + arguments);
    EXPECT_TRUE(plat::CreateProcess(nullptr, line.c_str(), plat::kNormalPriorityClass, nullptr, &p));
    return p;
  }
  static uint32_t exitCodeOf(const plat::ProcessInformation& p) {
    EXPECT_EQ(plat::waitForSingleObject(p.process, 60000), plat::wait::kObject0);
    uint32_t code = 99;
    EXPECT_TRUE(plat::GetExitCodeProcess(p.process, &code));
    return code;
  }
  static HWND waitForToolbar() {
    HWND w = 0;
    EXPECT_TRUE(svtest::eventually([&] { return (w = plat::FindWindow(kToolbarClass, kTitle)) != 0; }, 60000));
    return w;
  }
  // The exit command, then the settings it wrote.
  static std::string exitAndReadSource(HWND w, const plat::ProcessInformation& p) {
    EXPECT_TRUE(plat::PostMessage(w, plat::wm::kCommand, cmd::kExit, 0));
    EXPECT_EQ(exitCodeOf(p), 0u);
    plat::RegKey prefs;
    EXPECT_EQ(prefs.open(plat::HKEY_CURRENT_USER, kPrefs), 0u);
    return prefs.readString("DataSource").value_or("<none>");
  }
};

TEST_F(Toolbar, ASecondStartHandsOverAndTheScanButtonNamesTheDevicesSource) {
  const plat::ProcessInformation first = start();
  const HWND w = waitForToolbar();
  ASSERT_NE(w, 0u);
  // A second copy finds the first and ends.
  EXPECT_EQ(exitCodeOf(start()), 1u);
  EXPECT_EQ(plat::FindWindow(kToolbarClass, kTitle), w);

  // Messages whose parameters are pointers of the toolbar's own are dropped when another
  // process sends them: the toolbar lives on.
  for (UINT m : {TOOLBAR_SCAN_REQUEST_MSG, plat::ui::kWmNotify, plat::wm::kEraseBkgnd})
    EXPECT_EQ(plat::SendMessage(w, m, 0xDEAD, 0xBEEF), 0) << m;
  EXPECT_TRUE(plat::IsWindow(w));

  // The scan button of device type 25 ("Y"): the source of the Y device becomes the data source.
  ASSERT_TRUE(plat::PostMessage(w, TOOLBAR_SCAN_BUTTON_MSG, 25, 0));
  EXPECT_EQ(exitAndReadSource(w, first), "SvScan-Twain");
  plat::RegKey position;
  ASSERT_EQ(position.open(plat::HKEY_CURRENT_USER, "Software\\Tarvex\\Sorvana4\\Toolbar\\Position"), 0u);
  EXPECT_EQ(position.readDword("X"), 64u);

  // A copy started by the scan button hands its source over in a 260-byte record.
  const plat::ProcessInformation again = start();
  const HWND w2 = waitForToolbar();
  ASSERT_NE(w2, 0u);
  std::string name = "Other-Twain";
  name.resize(260, '\0');
  plat::CopyDataStruct cd{0, 260, name.data()};
  EXPECT_EQ(plat::SendMessage(w2, plat::wm::kCopyData, 0, reinterpret_cast<LPARAM>(&cd)), 1);
  EXPECT_EQ(exitAndReadSource(w2, again), "Other-Twain");
}

// While another copy holds the start-up mutex, a start ends without a window or a message.
TEST_F(Toolbar, AStartWhileAnotherIsStartingEndsSilently) {
  plat::Handle starting = plat::createMutex(plat::InitialOwner::Yes, "Tarvex Sorvana Toolbar Now Invoking");
  ASSERT_TRUE(starting);
  EXPECT_EQ(exitCodeOf(start()), 1u);
  EXPECT_EQ(plat::FindWindow(kToolbarClass, nullptr), 0u);
}

// A start by the still-image service for a device: its "TwainDS" decides. A source of the
// suite's devices, in its WIA form, is handed to the scan request in TWAIN form; another maker's
// device ends the program with message 190 and no window.
TEST_F(Toolbar, AStartByTheStillImageServiceScansFromTheDevicesSourceOrEndsForAForeignOne) {
  const plat::com::CLSID driver = {0x5C0A7E31, 0x9B42, 0x4D6E, {0xA1, 0xF3, 0x27, 0xC8, 0xE0, 0x4B, 0x6D, 0x19}};
  ASSERT_TRUE(plat::sti::installDevice("0000", driver, "Scanner", "\\\\.\\Usbscan0", true));
  const std::string launch = std::string("/StiDevice:{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000 ") +
                             "/StiEvent:{A6C5A715-8C6E-11D2-977A-0000F87A926F}";
  auto setTwainDs = [](const std::string& text) {
    plat::RegKey data;
    ASSERT_EQ(data.create(plat::HKEY_LOCAL_MACHINE, std::string(plat::sti::kImageClassKey) + "\\0000\\DeviceData"), 0u);
    ASSERT_EQ(data.writeString("TwainDS", text), 0u);
  };

  setTwainDs("WIA-Elsewhere");
  plat::resetMessageBoxes();
  EXPECT_EQ(exitCodeOf(start(launch)), 1u);
  EXPECT_EQ(plat::FindWindow(kToolbarClass, nullptr), 0u);
  const auto boxes = plat::messageBoxLog();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, kTitle);

  setTwainDs("WIA-SvScan");
  const plat::ProcessInformation launched = start(launch);
  const HWND w = waitForToolbar();
  ASSERT_NE(w, 0u);
  EXPECT_EQ(exitAndReadSource(w, launched), "SvScan-Twain");
}

// The registration switches run on XP-class systems only; elsewhere the toolbar starts as usual.
TEST_F(Toolbar, ThePushButtonSwitchesRegisterAndRemoveTheLaunchApplicationOnXpOnly) {
  auto registered = [] {
    plat::RegKey apps;
    if (apps.open(plat::HKEY_LOCAL_MACHINE, plat::sti::kRegisteredApplicationsKey) != 0)
      return std::string("<none>");
    return apps.readString(kTitle).value_or("<none>");
  };
  EXPECT_EQ(exitCodeOf(start("--reg-push-button")), 1u);
  EXPECT_EQ(std::filesystem::path(registered()).filename(), "svscanbar.exe");  // GetModuleFileName's name
  EXPECT_EQ(exitCodeOf(start("--unreg-push-button")), 1u);
  EXPECT_EQ(registered(), "<none>");

  setWindows("2000");
  const plat::ProcessInformation ignored = start("--reg-push-button");
  const HWND w = waitForToolbar();
  ASSERT_NE(w, 0u);
  EXPECT_EQ(registered(), "<none>");
  EXPECT_EQ(exitAndReadSource(w, ignored), "");
}

// The help commands show the compiled help beside "SVTBar.HLP" in the program's folder, owned by
// the frame: one viewer, brought up again by each command.
// The start makes the frame through the single-document template: the document, the frame with
// its view, and the view's initial update laying the frame out under the program's title; the
// exit takes all of them away.
TEST_F(Toolbar, TheStartMakesTheFrameWithItsDocumentAndViewThroughTheTemplate) {
  ToolbarApp app;
  ASSERT_TRUE(app.Start());
  ASSERT_NE(app.frame, nullptr);
  EXPECT_EQ(app.m_pMainWnd, app.frame);
  const HWND frame = app.frame->hwnd();
  EXPECT_EQ(plat::FindWindow(kToolbarClass, kTitle), frame);
  auto* view = dynamic_cast<CTBoxView*>(app.frame->GetActiveView());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(plat::GetParent(view->GetSafeHwnd()), frame);
  auto* document = dynamic_cast<CTBoxDoc*>(view->GetDocument());
  ASSERT_NE(document, nullptr);
  EXPECT_FALSE(document->IsModified());
  EXPECT_GT(app.frame->strip().placedCount(), 0);  // laid out by the initial update
  EXPECT_TRUE(plat::ui::isWindowVisible(frame));
  const HWND viewWindow = view->GetSafeHwnd();
  EXPECT_EQ(app.ExitInstance(), 0);
  EXPECT_EQ(app.frame, nullptr);
  EXPECT_EQ(app.m_pMainWnd, nullptr);
  EXPECT_FALSE(plat::IsWindow(frame));
  EXPECT_FALSE(plat::IsWindow(viewWindow));
}

TEST_F(Toolbar, TheHelpCommandsShowTheCompiledHelpOfTheProgramFolder) {
  std::ofstream(machine().programDir() / "SVTBar.CHM") << "help";
  const plat::ProcessInformation p = start();
  const HWND w = waitForToolbar();
  ASSERT_NE(w, 0u);
  HWND viewer = 0;
  for (const int id : {cmd::kHelp, cmd::kHelpFinder, cmd::kHelpIndex}) {
    ASSERT_TRUE(plat::PostMessage(w, plat::wm::kCommand, plat::WPARAM(id), 0));
    HWND shown = 0;
    ASSERT_TRUE(
        svtest::eventually([&] { return (shown = plat::FindWindow(plat::kHtmlHelpClass, "SVTBar")) != 0; }, 60000))
        << id;
    EXPECT_TRUE(viewer == 0 || shown == viewer) << id;
    viewer = shown;
  }
  EXPECT_EQ(plat::GetWindow(viewer, plat::kGwOwner), w);
  EXPECT_TRUE(plat::PostMessage(w, plat::wm::kCommand, cmd::kExit, 0));
  EXPECT_EQ(exitCodeOf(p), 0u);
  EXPECT_FALSE(plat::IsWindow(viewer));
}

TEST_F(Toolbar, TheHelpFilesExtensionBecomesChmAndTheBufferBoundsIt) {
  ToolbarApp app;
  app.helpFile = ToolbarApp::helpFileOf("C:\\Sorvana\\svscanbar.exe");
  EXPECT_EQ(app.helpFile, "C:\\Sorvana\\SVTBar.HLP");
  struct Case {
    size_t size;
    const char* written;
  } cases[] = {{260, "C:\\Sorvana\\SVTBar.CHM"}, {11, "C:\\Sorvana"}, {1, ""}};
  for (const Case& c : cases) {
    char buffer[260];
    std::memset(buffer, 'x', sizeof buffer);
    app.GetHtmlHelpFile(buffer, c.size);
    EXPECT_STREQ(buffer, c.written) << c.size;
  }
  char untouched[4] = "abc";
  app.GetHtmlHelpFile(untouched, 0);
  app.GetHtmlHelpFile(nullptr, 260);
  EXPECT_STREQ(untouched, "abc");
}

}  // namespace
