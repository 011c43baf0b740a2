// The scanner tool's console window on a display (an X server of the test's own, the Qt front
// end): typed lines and the answers painted from the bottom up, the screenshot compared with the
// model's surface pixel for pixel. Screenshots go to build/<preset>/screenshots/.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "plat/files.h"
#include "plat/ui_model.h"
#include "plat/ui_paint.h"
#include "plat/ui_qt.h"
#include "plat/window.h"
#include "scantool.h"
#include "svtest/machine_fixture.h"
#include "svtest/own_display_fixture.h"
#include "svtest/xvfb_display.h"

namespace fs = std::filesystem;
using namespace plat;
using namespace plat::ui;

namespace {

class ScantoolOnADisplay : public svtest::OwnDisplayFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    if (!svtest::XvfbDisplay::installed())
      GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the console is not shown on a display";
    showOnOwnDisplay();
  }
};

// What the steps of the console's own message loop saw (a thread timer drives them).
struct Seen {
  int step = 0;
  fs::path shot;
  std::optional<gdi::Bitmap> surface;
  std::optional<gdi::Rect> frame;
  bool grabbed = false;
};
Seen* seen = nullptr;

void consoleStep(HWND, UINT, uintptr_t timer, uint32_t) {
  const HWND console = FindWindow("SYSTEST", "Systest");
  if (!console)
    return;
  switch (seen->step++) {
    case 0:
      for (char c : std::string("bogus\r"))
        SendMessage(console, wm::kChar, WPARAM(uint8_t(c)), 0);
      for (char c : std::string("abc"))
        SendMessage(console, wm::kChar, WPARAM(uint8_t(c)), 0);
      break;
    case 1:
      (void)updateWindow(console);
      (void)qt::waitShown(console);
      break;
    default:
      KillTimer(0, timer);
      seen->grabbed = qt::grabWindow(console, seen->shot);
      seen->surface = windowSurface(console);
      seen->frame = windowRect(console);
      DestroyWindow(console);
      break;
  }
}

TEST_F(ScantoolOnADisplay, TheConsoleShowsItsLinesFromTheBottomUp) {
  Seen s;
  s.shot = m_shots / "scantool_console.png";
  seen = &s;
  ASSERT_NE(SetTimer(0, 0, 20, consoleStep), 0u);
  EXPECT_EQ(scantool::run("/test"), 0);
  seen = nullptr;
  ASSERT_TRUE(s.grabbed);
  ASSERT_TRUE(s.surface);
  ASSERT_TRUE(s.frame);
  ASSERT_TRUE(qt::writePng(*s.surface, m_shots / "scantool_console_model.png"));
  const QImage shot(QString::fromStdString(s.shot.string()));
  ASSERT_EQ(shot.size(), QSize(s.frame->width(), s.frame->height()));
  int differ = 0;
  for (int y = 0; y < s.surface->height() && y < shot.height(); ++y)
    for (int x = 0; x < s.surface->width() && x < shot.width(); ++x) {
      const auto c = s.surface->colorAt(x, y);
      differ += shot.pixel(x, y) != qRgb(gdi::redOf(c), gdi::greenOf(c), gdi::blueOf(c));
    }
  EXPECT_EQ(differ, 0);
  // Three lines of text at the bottom ("% bogus", the answer, "% abc" being typed), nothing above
  // them, nothing left of the margin.
  const gdi::COLORREF window = getSysColor(sys_color::kWindow);
  auto inkIn = [&](int top, int bottom, int left, int right) {
    int ink = 0;
    for (int y = std::max(top, 0); y < bottom; ++y)
      for (int x = left; x < right; ++x)
        ink += s.surface->colorAt(x, y) != window;
    return ink;
  };
  const int height = s.frame->height(), width = s.frame->width();
  for (int line = 1; line <= 3; ++line) {
    SCOPED_TRACE(line);
    EXPECT_GT(inkIn(height - line * 16, height - (line - 1) * 16, 16, width), 0);
  }
  EXPECT_EQ(inkIn(0, height - 3 * 16, 0, width), 0);
  EXPECT_EQ(inkIn(0, height, 0, 16), 0);
}

}  // namespace
