// The status monitor on a display (an X server of the test's own, the Qt front end), over the
// request server in the test's process and the simulated device on LPT1: the painted status
// window of a device out of paper, the tray entry's menu with its device item, and the Device
// Information dialog it opens. Screenshots go to build/<preset>/screenshots/ and are compared
// with the model: the window's surface pixel for pixel, the menu item by item.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <string>
#include <vector>

#include "monitor.h"
#include "plat/files.h"
#include "plat/ui_model.h"
#include "plat/ui_paint.h"
#include "plat/ui_qt.h"
#include "plat/window.h"
#include "sim/panel.h"
#include "svrequests.h"
#include "svtest/objects_fixture.h"
#include "svtest/shot_pixels.h"
#include "svtest/wait.h"
#include "svtest/xvfb_display.h"

namespace fs = std::filesystem;
using namespace plat;
using namespace plat::ui;

namespace {

constexpr uint32_t kLong = 60000;

void pump() {
  MSG msg;
  while (PeekMessage(&msg, 0, 0, 0, kPmRemove))
    DispatchMessage(&msg);
}

class StatusMonitorOnADisplay : public svtest::ObjectsFixture {
 protected:
  void SetUp() override {
    ObjectsFixture::SetUp();
    if (!svtest::XvfbDisplay::installed())
      GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the monitor is not shown on a display";
    setWindows("XP");
    installPrograms();
    svtest::installServerService();
    resetModel();
    sim::readyToPrint(device());
    m_shots = fs::path(SORVANA_BIN_DIR).parent_path() / "screenshots";
    ASSERT_TRUE(plat::files::createDirectories(m_shots));
    m_display = std::make_unique<svtest::XvfbDisplay>(machine().runDir() / "xdg");
    ASSERT_TRUE(m_display->started()) << "Xvfb did not start";
    setScreen({800, 600, 24});  // the display's screen: the window sits in its lower right corner
    setFrontEnd(qt::frontEnd());
    ASSERT_EQ(RpsInitialize(), 0);
    m_serverRunning = true;
    m_app = std::make_unique<svstatus::C_App>();
    ASSERT_TRUE(m_app->InitInstance());
    ASSERT_EQ(m_app->windows().size(), 1u);
  }
  void TearDown() override {
    if (m_app && IsWindow(svstatus::state().mainWindow))
      (void)SendMessage(svstatus::state().mainWindow, wm::kClose, 0, 0);
    pump();
    m_app.reset();
    if (m_serverRunning) {
      EXPECT_EQ(RpsShutdown(1), 0);
    }
    if (m_display)
      setFrontEnd(nullptr);
    m_display.reset();
    ObjectsFixture::TearDown();
  }
  svstatus::C_MainWindow& window() { return *m_app->windows().front(); }
  // Pumps until line 1 reads so and the picture is one of the five from `firstPicture` on.
  bool shows(const std::string& line1, int firstPicture) {
    return svtest::eventually(
        [&] {
          pump();
          const int picture = window().windowPictureId();
          return window().status().line1 == line1 && picture >= firstPicture && picture < firstPicture + 5;
        },
        kLong);
  }
  // The window's text area, right of the picture and below the caption band, inside the frame
  // and the screenshot.
  static gdi::Rect textArea(const QImage& shot, const gdi::Bitmap& surface) {
    return {20, 16, std::min(surface.width() - 1, shot.width()), std::min(surface.height() - 1, shot.height())};
  }

  fs::path m_shots;
  std::unique_ptr<svtest::XvfbDisplay> m_display;
  std::unique_ptr<svstatus::C_App> m_app;
  bool m_serverRunning = false;
};

TEST_F(StatusMonitorOnADisplay, TheWindowShowsTheConditionWithItsPicture) {
  ASSERT_TRUE(shows("Sorvana Status Monitor (Idle...)  ", 31));
  sim::setPaperOut(device(), true);
  ASSERT_TRUE(shows("Attention:  Printer is out of paper.", 21));
  svstatus::C_MainWindow& w = window();
  (void)updateWindow(w.hwnd());
  ASSERT_TRUE(qt::waitShown(w.hwnd()));
  const fs::path shotPath = m_shots / "svstatus_window.png";
  ASSERT_TRUE(qt::grabWindow(w.hwnd(), shotPath));
  const QImage shot(QString::fromStdString(shotPath.string()));
  const auto surface = windowSurface(w.hwnd());
  ASSERT_TRUE(surface);
  ASSERT_TRUE(qt::writePng(*surface, m_shots / "svstatus_window_model.png"));
  const gdi::Rect frame = *windowRect(w.hwnd());
  EXPECT_EQ(shot.size(), QSize(frame.width(), frame.height()));
  // Without a program folder to find svstatus.ini in, the size is 300 by 50, in the work
  // area's lower right corner.
  EXPECT_EQ(frame, (gdi::Rect{500, 550, 800, 600}));
  // The text area shows what the model painted.
  EXPECT_EQ(svtest::pixelsDiffering(shot, *surface, {0, 0}, textArea(shot, *surface)), 0);
  // Something was written in the text area: not all of it is the window colour.
  int inked = 0;
  for (int x = 50; x < 250; ++x)
    inked += surface->colorAt(x, 30) != gdi::rgb(255, 255, 255);
  EXPECT_GT(inked, 0);
  // The picture area shows one of the attention pictures.
  EXPECT_EQ(surface->colorAt(20, 40), gdi::rgb(230, 160, 0));
}

// Always On Top from the monitor's menu keeps the window above the display's others; a drag of
// its caption band moves it, the window's style back after the release (screenshot
// svstatus_window_moved.png, compared with the surface).
TEST_F(StatusMonitorOnADisplay, AlwaysOnTopAndTheCaptionDragReachTheDisplay) {
  ASSERT_TRUE(shows("Sorvana Status Monitor (Idle...)  ", 31));
  svstatus::C_MainWindow& w = window();
  const HWND h = w.hwnd();
  (void)updateWindow(h);
  ASSERT_TRUE(qt::waitShown(h));
  EXPECT_FALSE(isTopmost(h));
  (void)SendMessage(h, wm::kCommand, 102, 0);  // Always On Top
  pump();
  EXPECT_TRUE(isTopmost(h));
  EXPECT_TRUE(qt::shownPaintedWindow(h)->topmost);

  const gdi::Rect before = *windowRect(h);
  const uint32_t style = windowStyle(h);
  ASSERT_TRUE(qt::userMouse(h, mouse::kLButtonDown, {60, 5}));  // on the title band
  pump();
  ASSERT_TRUE(qt::userMouse(h, wm::kMouseMove, {20, 5}));
  ASSERT_TRUE(qt::userMouse(h, mouse::kLButtonUp, {20, 5}));
  pump();
  const gdi::Rect after = *windowRect(h);
  EXPECT_EQ(after.left, before.left - 40);
  EXPECT_EQ(after.top, before.top);
  EXPECT_EQ(windowStyle(h), style);
  ASSERT_TRUE(qt::waitShown(h));
  const auto shown = qt::shownPaintedWindow(h);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->at, (gdi::Point{after.left, after.top}));
  EXPECT_TRUE(shown->topmost);
  const fs::path shotPath = m_shots / "svstatus_window_moved.png";
  ASSERT_TRUE(qt::grabWindow(h, shotPath));
  const QImage shot(QString::fromStdString(shotPath.string()));
  const auto surface = windowSurface(h);
  ASSERT_TRUE(surface);
  EXPECT_EQ(shot.size(), QSize(after.width(), after.height()));
  EXPECT_EQ(svtest::pixelsDiffering(shot, *surface, {0, 0}, textArea(shot, *surface)), 0);
  (void)SendMessage(h, wm::kCommand, 102, 0);
  pump();
  EXPECT_FALSE(qt::shownPaintedWindow(h)->topmost);
}

// The tray menu lists the device, and its Device Information item opens that dialog. Each step
// of the choice is checked as it happens, so that a failure says which one was missed.
TEST_F(StatusMonitorOnADisplay, TheTrayMenuListsTheDeviceAndOpensTheDeviceInformation) {
  ASSERT_TRUE(shows("Sorvana Status Monitor (Idle...)  ", 31));
  svstatus::C_MainWindow& w = window();
  std::optional<qt::ShownMenu> menu;
  bool grabbed = false, chose = false;
  qt::whenShown([&] {
    menu = qt::shownPopupMenu();
    grabbed = qt::grabShown(m_shots / "svstatus_tray_menu.png");
    chose = qt::userChooseMenuItem(svstatus::cmd::kDeviceInfo);
  });
  const size_t popupsBefore = popupMenuLog().size();
  // The menu is run and answered inside the click.
  ASSERT_TRUE(qt::userClickTrayIcon(w.hwnd(), svstatus::kTrayId, qt::MouseButton::kRight));
  ASSERT_TRUE(menu) << "the menu was not open when its answer ran";
  ASSERT_TRUE(chose) << "Device Information was not on the open menu";
  const std::vector<PopupRecord> popups = popupMenuLog();
  ASSERT_EQ(popups.size(), popupsBefore + 1) << "the click opened no menu";
  EXPECT_EQ(popups.back().chooser, Chooser::kUser);
  ASSERT_EQ(popups.back().choice, svstatus::cmd::kDeviceInfo) << "the display's menu gave no command";
  EXPECT_TRUE(grabbed);
  ASSERT_TRUE(svtest::eventually(
      [&] {
        pump();
        return w.deviceInfo() != nullptr;
      },
      kLong))
      << "the command did not open the dialog";
  std::vector<int> ids;
  for (const qt::ShownMenuItem& item : menu->items)
    ids.push_back(item.id);
  EXPECT_EQ(ids, (std::vector<int>{svstatus::cmd::kScRestore, 102, 40011, 40010, 40013, 0, 1050, 0, 40012, 104}));
  EXPECT_EQ(menu->items[0].text, "Re&store");
  EXPECT_EQ(menu->items[6].text, "SV-5100");
  EXPECT_TRUE(menu->items[6].checked);
  EXPECT_FALSE(menu->items[2].enabled);  // nothing to reconnect

  Dialog& info = *w.deviceInfo();
  EXPECT_EQ(info.caption(), "Tarvex Sorvana Device Information");
  EXPECT_EQ(info.text(1040), "SV-5100");
  // The device link keeps the parallel port's mode in "PortMode": ECP.
  EXPECT_EQ(info.text(1041), "Device connected to:");
  EXPECT_EQ(info.text(1042), "LPT1: (ECP Printer Port)");
  ASSERT_TRUE(qt::waitShown(info));
  EXPECT_TRUE(qt::grabWindow(info, m_shots / "svstatus_device_information.png"));
  EXPECT_TRUE(info.pressEscape());  // Esc leaves it open
  EXPECT_NE(w.deviceInfo(), nullptr);
  ASSERT_TRUE(info.click(kIdOk));
  EXPECT_TRUE(svtest::eventually(
      [&] {
        pump();
        return w.deviceInfo() == nullptr;
      },
      kLong));
}

}  // namespace
