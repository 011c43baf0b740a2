// The scan toolbar's settings windows on a display (an X server of the test's own, the Qt front
// end): every page of the settings sheet, the progress dialog and the about box grabbed to
// build/<preset>/screenshots/scanbar_settings_*.png beside the model's drawing of each
// (*_model.png); the window shows every control where the model places it, with the model's
// texts, visibility and enabled state.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <string>
#include <vector>

#include "lookups.h"
#include "plat/files.h"
#include "plat/registry.h"
#include "plat/ui_model.h"
#include "plat/ui_qt.h"
#include "settings_dialogs.h"
#include "settings_sheet.h"
#include "svtest/machine_fixture.h"
#include "svtest/own_display_fixture.h"
#include "svtest/xvfb_display.h"
#include "toolbar.h"

namespace fs = std::filesystem;
using namespace plat::ui;

namespace {

class SettingsOnADisplay : public svtest::OwnDisplayFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    if (!svtest::XvfbDisplay::installed())
      GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the settings are not shown on a display";
    plat::RegKey k;
    ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, std::string(scanbar::kDevicesKey) + "\\Y0001"), 0u);
    ASSERT_EQ(k.writeString("ScanDriver", "SvScan"), 0u);
    installPrograms();
    showOnOwnDisplay();
    ASSERT_TRUE(m_app.Start());
    m_app.settings.dataSource = "SvScan-Twain";
    m_app.settings.blocks[scanbar::kFaxBlock].setText(scanbar::block::kPrinter, scanbar::block::kPrinterSize,
                                                      "Sorvana Fax");
    env = scanbar::SheetEnvironment::machine(m_app);
    env.faxAvailable = [] { return true; };
    env.faxPrinterCurrent = [](std::string&, std::array<uint8_t, scanbar::block::kDevModeSize>&) { return true; };
    env.twainSources = [](plat::HWND) { return std::optional<std::vector<std::string>>({"SvScan-Twain"}); };
    // Every page may be left without a box that would wait for the display's user.
    env.printerOpens = [](const std::string&) { return true; };
    env.fileExists = [](const std::string&) { return true; };
    env.fileNameUsable = [](const std::string&, const std::string&) { return true; };
  }
  void TearDown() override {
    if (m_display)
      (void)m_app.ExitInstance();
    OwnDisplayFixture::TearDown();
  }
  // The window shows the model's controls; the shot and the model's drawing are written.
  void compare(const Dialog& d, const std::string& shot, bool grabbed) {
    EXPECT_TRUE(grabbed);
    EXPECT_FALSE(QImage(QString::fromStdString((m_shots / (shot + ".png")).string())).isNull());
    ASSERT_TRUE(qt::writePng(*drawDialog(d), m_shots / (shot + "_model.png")));
    const auto shown = qt::shownControls(d);
    EXPECT_FALSE(shown.empty());
    for (const auto& c : shown) {
      SCOPED_TRACE(c.id);
      const Control* m = d.control(c.id);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(c.rect, Dialog::pixelRect(*m));
      EXPECT_EQ(c.visible, m->visible);
      EXPECT_EQ(c.enabled, m->enabled);
      if (m->kind == ControlKind::kStatic || m->kind == ControlKind::kEdit) {
        EXPECT_EQ(c.text, displayText(m->text, m->flags));
      }
    }
  }

  scanbar::ToolbarApp m_app;
  scanbar::SheetEnvironment env;
};

TEST_F(SettingsOnADisplay, EveryPageOfTheSheetShowsTheModel) {
  static const char* const kShots[] = {"fax",      "email",    "save",     "text",       "photo",
                                       "custom_1", "custom_2", "custom_3", "preferences"};
  std::vector<std::string> tabs;
  scriptSheet("Toolbar Settings", [&](PropertySheet& s) {
    ASSERT_EQ(s.pageCount(), 9);
    for (int i = 0; i < s.pageCount(); ++i) {
      SCOPED_TRACE(kShots[i]);
      ASSERT_TRUE(s.selectPage(i));
      ASSERT_TRUE(qt::waitShown(s));
      const std::string shot = std::string("scanbar_settings_") + kShots[i];
      const bool grabbed = qt::grabWindow(s, m_shots / (shot + ".png"));
      compare(*s.page(i), shot, grabbed);
    }
    tabs = qt::shownSheet(s)->tabs;
    ASSERT_TRUE(qt::userPressSheetButton(s, kIdCancel));
  });
  EXPECT_EQ(scanbar::RunSettingsSheet(m_app, env, -1), plat::mfc::IDCANCEL);
  EXPECT_EQ(tabs, (std::vector<std::string>{"Fax", "E-mail", "Save", "Text", "Photo", "Custom 1", "Custom 2",
                                            "Custom 3", "Preferences"}));
}

TEST_F(SettingsOnADisplay, TheProgressDialogAndTheAboutBoxShowTheModel) {
  scanbar::ProgressDialog progress(m_app);
  ASSERT_TRUE(progress.Create());
  progress.Fill(scanbar::cmd::kSave, m_app.settings.blocks[scanbar::kSaveBlock]);
  ASSERT_TRUE(qt::waitShown(*progress.dialog()));
  compare(*progress.dialog(), "scanbar_settings_progress",
          qt::grabWindow(*progress.dialog(), m_shots / "scanbar_settings_progress.png"));
  EXPECT_TRUE(progress.DestroyWindow());

  bool shown = false;
  scriptDialog("About Sorvana Toolbar", [&](Dialog& d) {
    ASSERT_TRUE(qt::waitShown(d));
    compare(d, "scanbar_settings_about", qt::grabWindow(d, m_shots / "scanbar_settings_about.png"));
    shown = true;
    EXPECT_TRUE(qt::userClick(d, kIdOk));
  });
  scanbar::ShowAbout(m_app, env.programPath);
  EXPECT_TRUE(shown);
}

}  // namespace
