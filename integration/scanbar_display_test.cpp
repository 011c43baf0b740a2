// The scan toolbar's windows on a display (an X server of the test's own, the Qt front end): the
// frame with its tool bar and caption strip, kept on top and its system menu, and the tray icon's
// menu. Screenshots go to
// build/<preset>/screenshots/ and are compared with the model: the bars' surfaces pixel for
// pixel, the menu item by item.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/files.h"
#include "plat/ui_bars.h"
#include "plat/ui_model.h"
#include "plat/ui_paint.h"
#include "plat/ui_qt.h"
#include "plat/window.h"
#include "svtest/machine_fixture.h"
#include "svtest/own_display_fixture.h"
#include "svtest/shot_pixels.h"
#include "svtest/xvfb_display.h"
#include "toolbar.h"

namespace fs = std::filesystem;
using namespace plat;
using namespace plat::ui;

namespace {

class ToolbarOnADisplay : public svtest::OwnDisplayFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    if (!svtest::XvfbDisplay::installed())
      GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the toolbar is not shown on a display";
    installPrograms();  // the resource library beside the program
    showOnOwnDisplay();
    ASSERT_TRUE(m_app.Start());
    pump();
    ASSERT_TRUE(qt::waitShown(m_app.frame->hwnd()));
    ASSERT_TRUE(qt::waitShown(m_app.frame->toolbar()));
  }
  void TearDown() override {
    if (m_display)
      (void)m_app.ExitInstance();
    OwnDisplayFixture::TearDown();
  }
  static void pump() {
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, kPmRemove))
      DispatchMessage(&msg);
  }
  scanbar::ToolbarApp m_app;
};

TEST_F(ToolbarOnADisplay, TheFrameShowsTheEnabledButtonsWithTheirCaptionsBelow) {
  scanbar::MainFrame& frame = *m_app.frame;
  // A fresh user: Save, Photo, the desktop manager, settings and help (fax and e-mail have no
  // printer or mail system here; text and the custom buttons start disabled).
  scanbar::CaptionStrip& strip = frame.strip();
  EXPECT_EQ(strip.placedCount(), 5);
  const int width = strip.slotWidth();
  EXPECT_EQ(strip.caption(scanbar::cmd::kSave)->rect.left, 6);
  EXPECT_EQ(strip.caption(scanbar::cmd::kSettings)->rect.left, 6 + 3 * width + 16);
  EXPECT_FALSE(strip.caption(scanbar::cmd::kFax)->shown);

  const fs::path shotPath = m_shots / "scanbar_frame.png";
  ASSERT_TRUE(qt::grabWindow(frame.hwnd(), shotPath));
  const QImage shot(QString::fromStdString(shotPath.string()));
  const gdi::Rect frameRect = *windowRect(frame.hwnd());
  EXPECT_EQ(shot.size(), QSize(frameRect.width(), frameRect.height()));
  for (HWND part : {frame.toolbar(), strip.hwnd()}) {
    const auto surface = windowSurface(part);
    ASSERT_TRUE(surface);
    const gdi::Rect r = *windowRect(part);
    ASSERT_TRUE(qt::writePng(
        *surface, m_shots / (part == frame.toolbar() ? "scanbar_toolbar_model.png" : "scanbar_captions_model.png")));
    const gdi::Rect whole{0, 0, std::min(r.width(), surface->width()), std::min(r.height(), surface->height())};
    EXPECT_EQ(svtest::pixelsDiffering(shot, *surface, QPoint(r.left - frameRect.left, r.top - frameRect.top), whole),
              0);
  }
}

// AlwaysOnTop keeps the frame above the display's other windows; its system menu (Alt+Space)
// offers Move and Close only (screenshot scanbar_system_menu.png, compared item by item).
TEST_F(ToolbarOnADisplay, AlwaysOnTopAndTheSystemMenuOfTheFrame) {
  scanbar::MainFrame& frame = *m_app.frame;
  const HWND h = frame.hwnd();
  EXPECT_FALSE(isTopmost(h));  // the default setting
  m_app.settings.AlwaysOnTop = 1;
  frame.RecalcLayout(false);
  pump();
  EXPECT_TRUE(isTopmost(h));
  ASSERT_TRUE(qt::waitShown(h));
  EXPECT_TRUE(qt::shownPaintedWindow(h)->topmost);

  std::vector<int> model, shown;
  const std::optional<Menu> menu = systemMenu(h);
  ASSERT_TRUE(menu);
  for (const MenuItem& item : menu->items())
    model.push_back(item.id);
  const fs::path shotPath = m_shots / "scanbar_system_menu.png";
  bool grabbed = false;
  qt::whenShown([&] {
    if (auto menu = qt::shownPopupMenu())
      for (const auto& item : menu->items)
        shown.push_back(item.id);
    grabbed = qt::grabShown(shotPath);
    EXPECT_TRUE(qt::userChooseMenuItem(sc::kMove));
  });
  ASSERT_TRUE(qt::userOpenSystemMenu(h));
  pump();
  EXPECT_EQ(model, (std::vector<int>{sc::kMove, 0, sc::kClose}));
  EXPECT_EQ(shown, model);
  EXPECT_TRUE(grabbed);
  const auto log = popupMenuLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().choice, sc::kMove);
  EXPECT_EQ(log.back().chooser, Chooser::kUser);

  m_app.settings.AlwaysOnTop = 0;
  frame.RecalcLayout(false);
  pump();
  EXPECT_FALSE(isTopmost(h));
  EXPECT_FALSE(qt::shownPaintedWindow(h)->topmost);
}

TEST_F(ToolbarOnADisplay, TheTrayMenuOffersTheScanButtonsActionsAndTheCommands) {
  bool settingsOpened = false;
  m_app.hooks.openSettings = [&](int) { settingsOpened = true; };
  std::optional<qt::ShownMenu> menu;
  bool grabbed = false, chose = false;
  qt::whenShown([&] {
    menu = qt::shownPopupMenu();
    grabbed = qt::grabShown(m_shots / "scanbar_tray_menu.png");
    chose = qt::userChooseMenuItem(scanbar::cmd::kSettings);
  });
  ASSERT_TRUE(qt::userClickTrayIcon(m_app.frame->hwnd(), scanbar::MainFrame::kTrayId, qt::MouseButton::kRight));
  pump();
  EXPECT_TRUE(grabbed);
  EXPECT_TRUE(chose);
  EXPECT_TRUE(settingsOpened);
  ASSERT_TRUE(menu);
  std::vector<int> ids;
  for (const qt::ShownMenuItem& item : menu->items)
    ids.push_back(item.id);
  EXPECT_EQ(ids, (std::vector<int>{0, 0, scanbar::cmd::kShow, scanbar::cmd::kSettings, scanbar::cmd::kAbout, 0,
                                   scanbar::cmd::kExit}));
  EXPECT_TRUE(menu->items[0].popup);

  // The model's record: the push-button action's choices without fax, the photo action (the
  // default) checked; opened from its bottom-right corner with the right button.
  const std::vector<PopupRecord> popups = popupMenuLog();
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0].flags, tpm::kRightButton | tpm::kRightAlign | tpm::kBottomAlign);
  EXPECT_EQ(popups[0].chooser, Chooser::kUser);
  const Menu& shown = popups[0].menu;
  EXPECT_EQ(shown.find(196), nullptr);
  EXPECT_EQ(shown.state(32802).value_or(0) & mf::kChecked, mf::kChecked);
  EXPECT_EQ(shown.state(200).value_or(mf::kChecked) & mf::kChecked, 0u);
}

}  // namespace
