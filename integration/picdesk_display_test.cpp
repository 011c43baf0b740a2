// The viewer's main window on a display, through the Qt front end on an X server of the test's
// own: the frame with its menu bar, toolbar, status bar and a picture, the toolbar's customise
// dialog and the Options sheet, each grabbed from the screen and compared with the model. The
// screenshots go to build/<preset>/screenshots/.
#include <gtest/gtest.h>

// Before Qt's headers, whose keyword macros clash with the viewer's containers.
#include "viewer/dib.h"
#include "viewer/page_writer.h"
#include "viewer/plugin_manager.h"
#include "viewer/viewer_commands.h"
#include "viewer/viewer_frame.h"
#include "viewer/viewer_process.h"

#include "picdesk_fixture.h"

#include <QImage>
#include <filesystem>
#include <string>

#include "plat/files.h"
#include "plat/registry.h"
#include "plat/ui_bars.h"
#include "plat/ui_model.h"
#include "plat/ui_paint.h"
#include "plat/ui_qt.h"
#include "svtest/machine_fixture.h"
#include "svtest/shot_pixels.h"
#include "svtest/wait.h"
#include "svtest/xvfb_display.h"

namespace fs = std::filesystem;
namespace gdi = plat::gdi;
namespace ui = plat::ui;
namespace qt = plat::ui::qt;
using namespace viewer;

namespace {

class PicdeskOnADisplay : public svtest::PicdeskDisplayFixture {
 protected:
  void SetUp() override {
    PicdeskDisplayFixture::SetUp();
    startPlugInHost({"IDE_PGJ.apl", "IDE_Sorvana.apl"});
    RegisterPicdeskResources();
    viewerProcess().plugins = m_plugins.get();
  }
};

}  // namespace

TEST_F(PicdeskOnADisplay, TheMainWindowTheToolbarCustomisationAndTheOptionsSheet) {
  if (!svtest::XvfbDisplay::installed())
    GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the viewer is not shown on a display";
  const fs::path photo = machine().dataDir() / "photo.png";
  {
    auto dib = Dib::Create(320, 200, 24, 0);
    for (int32_t y = 0; y < 200; ++y)
      for (int32_t x = 0; x < 320; ++x) {
        uint8_t* p = dib->row(y) + x * 3;
        p[0] = uint8_t(x * 255 / 320), p[1] = uint8_t(y * 255 / 200), p[2] = uint8_t((x / 40 + y / 40) % 2 * 200);
      }
    ASSERT_EQ(SaveDib(*m_plugins, *dib, kPng, nullptr, photo.string().c_str(), nullptr, nullptr), 0);
  }
  svtest::XvfbDisplay display(machine().runDir() / "xdg", "1024x768x24");
  ASSERT_TRUE(display.started()) << "Xvfb did not start";
  ui::setFrontEnd(qt::frontEnd());
  ui::setScreen({1024, 768, 24});

  ViewerOptions options;
  SetDefaultOptions(options);
  options.ViewerBGColor = gdi::rgb(64, 64, 64);
  Viewer frame(*m_plugins, options);
  ASSERT_TRUE(frame.Create());
  const std::vector<std::string> names{photo.string()};
  ASSERT_TRUE(frame.ViewerOpenFiles(names, 0, Placement::Replace, 0));
  ASSERT_TRUE(svtest::eventually([&] {
    pump();
    return frame.CurrentImage()->IsPageReady(-1) && !frame.view()->renderThreadRunning();
  }));
  pump();
  ASSERT_TRUE(qt::waitShown(frame.hwnd()));
  for (plat::HWND w : {frame.hwnd(), frame.toolbar().hwnd(), frame.statusBar(), frame.view()->window()})
    ASSERT_TRUE(qt::waitShown(w));

  // The main window: each bar and the picture where the model has them.
  const fs::path mainShot = m_shots / "picdesk_main_window.png";
  ASSERT_TRUE(qt::grabWindow(frame.hwnd(), mainShot));
  const QImage shot(QString::fromStdString(mainShot.string()));
  const gdi::Rect frameRect = *ui::windowRect(frame.hwnd());
  ASSERT_EQ(shot.size(), QSize(frameRect.width(), frameRect.height()));
  for (plat::HWND part : {frame.toolbar().hwnd(), frame.statusBar(), frame.view()->window()}) {
    const auto surface = ui::windowSurface(part);
    ASSERT_TRUE(surface);
    const gdi::Rect r = *ui::windowRect(part);
    EXPECT_EQ(svtest::pixelsDiffering(shot, *surface, QPoint(r.left - frameRect.left, r.top - frameRect.top),
                                      {0, 0, std::min(surface->width(), frameRect.right - r.left), surface->height()}),
              0)
        << plat::GetClassName(part);
  }
  const auto menu = qt::shownMenuBar(frame.hwnd());
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->size(), 5u);
  EXPECT_EQ((*menu)[0].text, "&File");
  EXPECT_EQ((*menu)[4].text, "&Help");

  // The toolbar's customise dialog, as the user sees it.
  bool grabbed = false;
  std::vector<std::string> available;
  ui::scriptDialog(ui::kCustomizeCaption, [&](ui::Dialog& d) {
    grabbed = qt::waitShown(d) && qt::grabWindow(d, m_shots / "picdesk_toolbar_customise.png");
    available = d.control(ui::customize::kAvailable)->items;
    d.click(ui::customize::kClose);
  });
  ASSERT_TRUE(plat::SendMessage(frame.hwnd(), plat::wm::kCommand, cmd::kCustomise, 0) == 0);
  EXPECT_TRUE(grabbed);
  // The buttons marked hidden are offered there, with the separator.
  EXPECT_EQ(available.size(), 12u);
  EXPECT_NE(std::find(available.begin(), available.end(), "Reload"), available.end());

  // The Options sheet with its Viewer page and the colour button.
  grabbed = false;
  int checks = 0;
  ui::scriptSheet("Options", [&](ui::PropertySheet& s) {
    grabbed = qt::waitShown(s) && qt::grabWindow(s, m_shots / "picdesk_options.png");
    if (ui::Dialog* page = s.page(0)) {
      checks = page->checked(178) + page->checked(180) + page->checked(182);
      EXPECT_NE(page->control(1054)->picture, nullptr);  // the colour button draws itself
    }
    s.pressCancel();
  });
  (void)plat::SendMessage(frame.hwnd(), plat::wm::kCommand, cmd::kOptions, 0);
  EXPECT_TRUE(grabbed);
  EXPECT_EQ(checks, 3);
  EXPECT_EQ(frame.lastSheetResult(), 0);
  (void)plat::SendMessage(frame.hwnd(), plat::wm::kCommand, cmd::kExit, 0);
  pump();
}
