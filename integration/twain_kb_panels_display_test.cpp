// The family KB TWAIN source's window "Ravelin" with the settings panels on a display: shown
// through the Qt front end on an X server of the test's own while the platform's TWAIN
// application acquires with the source's window, a screenshot of the window and the drawings
// of it and both panels (build/<preset>/screenshots/), the user's choices kept in the device's settings key and found
// again the next time, and a feeder page scanned with them.
#include <filesystem>
#include <memory>

#include "kbui.h"
#include "plat/files.h"
#include "plat/ini.h"
#include "plat/ui_model.h"
#include "plat/ui_qt.h"
#include "plat/window.h"
#include "sim/device.h"
#include "sim/panel.h"
#include "sim/scanner.h"
#include "svtest/qt_setting_display.h"
#include "svtest/xvfb_display.h"
#include "twain_kb_fixture.h"
#include "twain_scan.h"

namespace {

namespace fs = std::filesystem;
using namespace plat::ui;
namespace gdi = plat::gdi;

class TwainKbPanelsOnADisplay : public svtest::TwainKbFixture {
 protected:
  void SetUp() override {
    TwainKbFixture::SetUp();
    if (!svtest::XvfbDisplay::installed())
      GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the panels are not shown on a display";
    ASSERT_TRUE(svtest::showThroughQt(m_xvfb, m_shots, "800x600x24", 260)) << "the display did not start";
    resetModel();
  }
  void TearDown() override {
    setFrontEnd(nullptr);
    m_xvfb.reset();
    TwainKbFixture::TearDown();
  }

  // One acquisition with the source's window; `user` acts on the window and its two panels.
  svtwainscan::Result acquire(const std::function<void(Dialog&, Dialog&, Dialog&)>& user,
                              std::vector<svtwainscan::Page>* pages) {
    scriptDialog(kbui::kCaption, [&](Dialog& host) {
      Dialog* halftone = Dialog::fromHandle(plat::FindWindowEx(host.hwnd(), 0, nullptr, "HalfTone"));
      Dialog* main = Dialog::fromHandle(plat::FindWindowEx(host.hwnd(), 0, nullptr, "qt610ui"));
      ASSERT_TRUE(halftone && main);
      user(host, *halftone, *main);
    });
    svtwainscan::Options o;
    o.source = svtest::kKbSource;
    o.mechanism = svtwainscan::Mechanism::Memory;
    o.pixelType = plat::twain::TWPT_GRAY;
    o.dpi = 100;
    o.showUi = true;
    o.layout = TW_FRAME{{0, 0}, {0, 0}, plat::twain::fix32FromDouble(1.0), plat::twain::fix32FromDouble(1.0)};
    return svtwainscan::acquirePages(o, pages);
  }

  // The window as the screen shows it (grab: false for the panels, which the source's window's
  // screenshot holds) beside the model's drawing.
  void shoot(Dialog& d, const std::string& name, bool grab) {
    ASSERT_TRUE(qt::waitShown(d));
    if (grab) {
      ASSERT_TRUE(qt::grabWindow(d, m_shots / (name + ".png")));
    }
    auto drawing = drawDialog(d);
    ASSERT_TRUE(drawing.ok());
    ASSERT_TRUE(qt::writePng(*drawing, m_shots / (name + "_model.png")));
  }

  std::unique_ptr<svtest::XvfbDisplay> m_xvfb;
  fs::path m_shots;
};

TEST_F(TwainKbPanelsOnADisplay, ThePanelsShowTheirChoicesKeepThemAndTheFeederScansWithThem) {
  ASSERT_NE(frontEnd(), nullptr);
  {
    std::lock_guard g(device().mutex());
    device().scanner().feederSheets = 2;
  }
  (void)sim::setAdfStatus(device(), 0);
  std::vector<svtwainscan::Page> pages;
  // First: the feeder (family KB starts from it), Legal, halftone choice 2, then Scan.
  svtwainscan::Result r = acquire(
      [&](Dialog& host, Dialog& halftone, Dialog& main) {
        shoot(host, "twain_kb_window", true);
        shoot(main, "twain_kb_main_panel", false);
        shoot(halftone, "twain_kb_halftone_panel", false);
        // The panels are the window's children, inside it: the halftone panel above the main one.
        const int32_t below = halftone.pixelSize().cy;
        EXPECT_EQ(qt::shownInside(halftone, host), (gdi::Rect{6, 0, 6 + halftone.pixelSize().cx, below}));
        EXPECT_EQ(qt::shownInside(main, host),
                  (gdi::Rect{6, below, 6 + main.pixelSize().cx, below + main.pixelSize().cy}));
        EXPECT_EQ(main.control(kbui::id::kImageSource)->selection, 1);
        EXPECT_TRUE(main.select(kbui::id::kPaperSize, 7));  // Legal
        EXPECT_TRUE(halftone.select(kbui::id::kHalftoneList, 2));
        EXPECT_TRUE(host.click(kIdOk));
      },
      &pages);
  ASSERT_EQ(r.outcome, svtwainscan::Outcome::Done) << r.message;
  ASSERT_EQ(pages.size(), 1u);
  {
    std::lock_guard g(device().mutex());
    EXPECT_EQ(device().scanner().unit, sim::ScannerUnit::kFeeder);
  }
  plat::RegKey k;
  ASSERT_EQ(
      k.open(plat::HKEY_CURRENT_USER, std::string(kbui::kPanelKey) + "\\" + machine().programDir().filename().string()),
      0u);
  EXPECT_EQ(k.readDword("PaperSize ADF"), 8u);
  EXPECT_EQ(k.readDword("Halftone"), 2u);
  // Next time the panels start from what was kept; closing the window scans nothing.
  r = acquire(
      [&](Dialog& host, Dialog& halftone, Dialog& main) {
        EXPECT_EQ(main.control(kbui::id::kImageSource)->selection, 1);
        EXPECT_EQ(main.control(kbui::id::kPaperSize)->selection, 7);
        EXPECT_EQ(halftone.control(kbui::id::kHalftoneList)->selection, 2);
        EXPECT_TRUE(host.click(kIdCancel));
      },
      &pages);
  EXPECT_EQ(r.outcome, svtwainscan::Outcome::Cancelled) << r.message;
}

}  // namespace
