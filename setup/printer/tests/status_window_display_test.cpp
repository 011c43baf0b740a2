// The status window of svprnsetup9x on a display (an X server of the test's own, the Qt front
// end): placed on the screen as the library places it, its text painted, the screenshot in
// build/<preset>/screenshots/prnsetup9x_status*.png the same pixels as the model's surface.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <memory>
#include <string>

#include "plat/files.h"
#include "plat/module.h"
#include "plat/ui_model.h"
#include "plat/ui_paint.h"
#include "plat/ui_qt.h"
#include "plat/window.h"
#include "svtest/printer_setup.h"
#include "svtest/xvfb_display.h"

namespace fs = std::filesystem;
using namespace plat;
using namespace plat::ui;

namespace {

// Shows the library's window through the Qt front end on an X server private to the test. SetUp
// may stop early, by a skip or a failed assertion, and gtest still calls TearDown, so the steps
// there first test whether their part was set up.
class StatusWindowOnADisplay : public svtest::PrinterSetupTest {
 protected:
  void SetUp() override {
    // The skip comes before the base SetUp, which is why TearDown leaves out the base TearDown for
    // a skipped test.
    if (!svtest::XvfbDisplay::installed())
      GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the window is not shown on a display";
    svtest::PrinterSetupTest::SetUp();
    setWindows("98");
    m_shots = fs::path(SORVANA_BIN_DIR).parent_path() / "screenshots";
    ASSERT_TRUE(plat::files::createDirectories(m_shots));
    m_display = std::make_unique<svtest::XvfbDisplay>(machine().runDir() / "xdg");
    ASSERT_TRUE(m_display->started()) << "Xvfb did not start";
    setScreen({800, 600, 24});
    setFrontEnd(qt::frontEnd());
    m_library = LoadLibrary("Svprnsetup9x.dll");
    ASSERT_NE(m_library, nullptr);
  }
  void TearDown() override {
    if (m_library) {
      // The window is hidden while its library is still loaded; the front end is then taken away
      // before the display it draws on is closed.
      if (auto hide = procAddress<void (*)()>(m_library, "HideDriverStatusWindow"))
        hide();
      FreeLibrary(m_library);
    }
    if (m_display)
      setFrontEnd(nullptr);
    m_display.reset();
    if (!IsSkipped())
      svtest::PrinterSetupTest::TearDown();
  }
  fs::path m_shots;
  std::unique_ptr<svtest::XvfbDisplay> m_display;
  HMODULE m_library = nullptr;
};

TEST_F(StatusWindowOnADisplay, ShowsTheStepAtTheFootOfTheScreen) {
  auto create = procAddress<uintptr_t (*)(uintptr_t)>(m_library, "CreateDriverStatusWindow");
  auto update = procAddress<void (*)(const char*)>(m_library, "UpdateDriverStatusWindow");
  ASSERT_TRUE(create && update);
  const HWND control = HWND(create(0));
  ASSERT_NE(control, HWND(0));
  const HWND frame = GetParent(control);
  EXPECT_FALSE(isWindowVisible(frame));  // hidden until the first text
  update("Copying SVPRN9X.DRV");
  ASSERT_TRUE(qt::waitShown(frame));
  EXPECT_EQ(GetWindowText(frame), "Install Printer Status");
  EXPECT_EQ(GetWindowText(control), "\n     Copying SVPRN9X.DRV");
  // Centred on the 800 by 600 screen, its top at 600 - 60 - 120.
  EXPECT_EQ(windowRect(frame), (gdi::Rect{175, 420, 625, 540}));

  const fs::path shotPath = m_shots / "prnsetup9x_status.png";
  ASSERT_TRUE(qt::waitShown(control));
  const auto shown = qt::shownPaintedWindow(control);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->shownIn, frame);
  EXPECT_EQ(shown->at, (gdi::Point{0, 0}));
  // The control fills the frame exactly, 450 wide from (800 - 450) / 2 = 175 and 120 high. Only so
  // can a pixel of the frame's screenshot be compared with the same x and y of the control's
  // surface.
  EXPECT_EQ(windowRect(control), (gdi::Rect{175, 420, 625, 540}));
  ASSERT_TRUE(qt::grabWindow(frame, shotPath));
  const auto surface = windowSurface(control);
  ASSERT_TRUE(surface);
  ASSERT_TRUE(qt::writePng(*surface, m_shots / "prnsetup9x_status_model.png"));
  const QImage shot(QString::fromStdString(shotPath.string()));
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), QSize(450, 120));
  // differ counts pixels where the screenshot and the model disagree, inked counts model pixels
  // that are not background. Two blank pictures would agree as well, so the first count proves
  // something only when the second is above zero.
  int differ = 0, inked = 0;
  const gdi::COLORREF face = getSysColor(sys_color::kBtnFace);
  for (int y = 0; y < surface->height() && y < shot.height(); ++y)
    for (int x = 0; x < surface->width() && x < shot.width(); ++x) {
      const auto c = surface->colorAt(x, y);
      differ += shot.pixel(x, y) != qRgb(gdi::redOf(c), gdi::greenOf(c), gdi::blueOf(c));
      inked += c != face;
    }
  EXPECT_EQ(differ, 0);
  EXPECT_GT(inked, 0);  // the text is painted on the face colour
}

}  // namespace
