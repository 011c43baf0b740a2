// The device setup sheet on a display: a machine whose setting asks for windows, an X server of
// the test's own (Xvfb), the Qt front end loaded by the model. Each page is shown with the
// simulated device's values and grabbed to build/<preset>/screenshots/device_setup_*.png; the
// window shows every control where the model places it, with the values the model holds.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <memory>
#include <string>

#include "device_setup_fixture.h"
#include "plat/files.h"
#include "plat/ini.h"
#include "plat/ui_qt.h"
#include "svdevcfg.h"
#include "svdevsetup.h"
#include "svtest/qt_setting_display.h"
#include "svtest/xvfb_display.h"

namespace fs = std::filesystem;
using namespace plat::ui;
namespace ds = devsetup;

namespace {

class DeviceSetupOnADisplay : public svtest::DeviceSetupFixture {
 protected:
  void SetUp() override {
    if (!svtest::XvfbDisplay::installed())
      GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the sheet is not shown on a display";
    DeviceSetupFixture::SetUp();
    ASSERT_TRUE(svtest::showThroughQt(m_xvfb, m_shots, "1024x768x24", 280)) << "the display did not start";
  }
  void TearDown() override {
    setFrontEnd(nullptr);
    m_xvfb.reset();
    if (!IsSkipped())
      DeviceSetupFixture::TearDown();
  }
  std::unique_ptr<svtest::XvfbDisplay> m_xvfb;
  fs::path m_shots;
};

TEST_F(DeviceSetupOnADisplay, EachPageShowsTheDevicesValues) {
  seedSpeedDials({{"01", "0301234567", "Alice Archer"}, {"*000", "0307654321", "Bob Baker"}});
  {
    std::lock_guard g(device().mutex());
    device().settings().values["KT"] = "0301112222";
    device().settings().values["KN"] = "SORVANA OFFICE";
  }
  struct Page {
    const char* shot;
    int id;            // a control that shows a value of the device
    std::string text;  // what it shows
  } pages[] = {{"device_setup_preferences", ds::kDateFormat, "MM/DD/YY"},
               {"device_setup_send_fax", ds::kFaxNumber, "0301112222"},
               {"device_setup_receive_fax", ds::kPcOn, "Print"},
               {"device_setup_speed_dial", -1, ""}};
  // The machine has no address book profile: the Speed Dial page's start runs into the address
  // book's setup and says that the book could not be opened. Both are answered here, so that
  // the display's user is not asked.
  scriptDialog("Setup Windows Address Book", [](Dialog& d) { d.click(kIdCancel); });
  plat::scriptMessageBoxAnswers({plat::idc::kOk});
  std::vector<std::string> tabs;
  std::vector<bool> grabbed;
  scriptSheet(svtest::kSheet, [&](PropertySheet& s) {
    ASSERT_NE(frontEnd(), nullptr);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(pages[i].shot);
      ASSERT_TRUE(s.selectPage(i));
      Dialog* page = s.page(i);
      ASSERT_NE(page, nullptr);
      ASSERT_TRUE(qt::waitShown(s));
      const fs::path shot = m_shots / (std::string(pages[i].shot) + ".png");
      grabbed.push_back(qt::grabWindow(s, shot));
      ASSERT_TRUE(qt::writePng(*drawDialog(*page), m_shots / (std::string(pages[i].shot) + "_model.png")));
      for (const auto& c : qt::shownControls(*page)) {
        SCOPED_TRACE(c.id);
        const Control* m = page->control(c.id);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(c.rect, Dialog::pixelRect(*m));
        EXPECT_EQ(c.visible, m->visible);
        EXPECT_EQ(c.enabled, m->enabled);
        if (c.id == pages[i].id) {
          EXPECT_EQ(c.text, pages[i].text);
        }
      }
      EXPECT_FALSE(QImage(QString::fromStdString(shot.string())).isNull());
    }
    const Control* dials = s.page(3)->control(ds::kSpeedDials);
    ASSERT_GE(dials->rows.size(), 9u);
    EXPECT_EQ(dials->rows[0][2], "Alice Archer");
    EXPECT_EQ(dials->rows[8][1], "0307654321");  // coded dial 0 after the eight one-touch keys
    tabs = qt::shownSheet(s)->tabs;
    ASSERT_TRUE(qt::userPressSheetButton(s, kIdCancel));
  });
  EXPECT_EQ(SvDevCfgMain("T1"), 0u);
  EXPECT_EQ(tabs, (std::vector<std::string>{"Preferences", "Send Fax", "Receive Fax", "Speed Dial"}));
  EXPECT_EQ(grabbed, (std::vector<bool>{true, true, true, true}));
}

}  // namespace
