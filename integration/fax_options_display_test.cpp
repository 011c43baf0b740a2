// The fax printer's Fax Options page on a display: an X server of the test's own (Xvfb) and the
// Qt front end. The printing preferences sheet of the fax printer shows the page, grabbed to
// build/<preset>/screenshots/fax_options.png with every control where the model places it and the
// machine's cover-sheet templates listed; a user's
// click on "Landscape" enables the sheet's Apply, and OK makes the next document of the fax
// printer a landscape one. The printer's device sheet shows its one page, "Device Settings".
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/ini.h"
#include "plat/module_testing.h"
#include "plat/print_job.h"
#include "plat/print_ui.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "plat/ui_model.h"
#include "plat/ui_qt.h"
#include "svtest/machine_fixture.h"
#include "svtest/qt_setting_display.h"
#include "svtest/wait.h"
#include "svtest/xvfb_display.h"

namespace fs = std::filesystem;
using namespace plat::ui;

namespace {

// A stub port monitor, the installed driver libraries and a Qt front end on a virtual display
// together form a printer whose property sheets a test can work as a user would. scriptSheet takes
// a script before the sheet exists; the later call that opens the sheet runs it, and its findings
// come back through captured locals that are checked once that call has returned. The preferences
// sheet has to end with OK before the print job starts, because the job is checked for the choice
// stored there.
constexpr char kFax[] = "Tarvex Sorvana Fax";

int32_t openPort(plat::MonitorText, plat::MonitorPort* port) {
  // The address of a static gives a handle that is non-null and outlives the port. Every open
  // yields the same one, so closePort has nothing to release.
  static int token;
  *port = &token;
  return 1;
}
int32_t closePort(plat::MonitorPort) { return 1; }
// The table is cleared first, so every entry except open and close stays empty.
int32_t initPort(plat::MonitorText, plat::MonitorTable* table) {
  *table = {};
  table->openPort = openPort;
  table->closePort = closePort;
  return 1;
}

class FaxOptionsOnADisplay : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    // The skip leaves SetUp here, but TearDown still runs, with m_xvfb still null.
    if (!svtest::XvfbDisplay::installed())
      GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the page is not shown on a display";
    installPrograms();
    ASSERT_TRUE(svtest::showThroughQt(m_xvfb, m_shots)) << "the display did not start";
    // Each step names what an earlier one made: the monitor its module, the port its monitor, the
    // printer its port and driver. The driver and the printer share the name kFax.
    plat::registerTestModule("uiport.dll", {{0, "InitializeMonitorEx", reinterpret_cast<void*>(&initPort)}});
    ASSERT_TRUE(plat::AddMonitor("Null", "uiport.dll"));
    ASSERT_TRUE(plat::AddPort("NUL1:", "Null"));
    plat::DriverInfo3 driver;
    driver.name = kFax;
    driver.driverPath = (machine().programDir() / "libfaxdrvgfx.so").string();
    driver.configFile = (machine().programDir() / "libfaxdrvui.so").string();
    ASSERT_TRUE(plat::AddPrinterDriver(3, driver)) << plat::lastError();
    ASSERT_TRUE(plat::AddPrinter({kFax, "NUL1:", kFax, 0, {}}));
    // The cover-sheet templates in the program folder, as the lay-out puts them.
    const fs::path templates = machine().programDir() / "Templates";
    ASSERT_TRUE(plat::files::createDirectories(templates));
    for (const char* name : {"TXXCOVE1.cse", "TXXCOVE2.cse", "TXXCOVE3.cse", "cseindex.txt"})
      ASSERT_TRUE(
          plat::files::copy(fs::path(SV_COVER_TEMPLATES) / name, templates / name, plat::files::IfExists::Overwrite));
    plat::RegKey common;
    ASSERT_EQ(common.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common"), 0u);
    ASSERT_EQ(common.writeString("ProgramFolder", machine().programDir().string()), 0u);
  }
  void TearDown() override {
    // The front end is detached before the display it draws on goes away.
    setFrontEnd(nullptr);
    m_xvfb.reset();
    plat::resetModuleSeams();
    MachineFixture::TearDown();
  }
  std::unique_ptr<svtest::XvfbDisplay> m_xvfb;
  fs::path m_shots;
};

TEST_F(FaxOptionsOnADisplay, ThePageShowsItsControlsAndItsChoiceReachesTheNextDocument) {
  const fs::path shot = m_shots / "fax_options.png";
  std::optional<qt::ShownSheet> shown;
  // These start at their failing values, so a script that never ran or stopped early fails the
  // checks below. The list of misplaced controls starts at its passing value and relies on the
  // others to show that.
  bool grabbed = false, clicked = false, pressed = false, applyBefore = true, applyAfter = false, repainted = false;
  std::vector<std::pair<int, std::string>> misplaced;
  std::vector<std::string> templates;
  // A failed ASSERT in here leaves only the script; the test body carries on after the sheet call.
  scriptSheet(kFax, [&](PropertySheet& s) {
    ASSERT_NE(frontEnd(), nullptr);
    Dialog* page = s.page(0);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(qt::waitShown(s));
    shown = qt::shownSheet(s);
    grabbed = qt::grabWindow(s, shot);
    ASSERT_TRUE(qt::writePng(*drawDialog(*page), m_shots / "fax_options_model.png"));
    for (const auto& c : qt::shownControls(*page)) {
      const Control* m = page->control(c.id);
      // The null test comes first because the other comparisons read the model's control.
      // pixelRect turns the model's placement into the pixels the display reports.
      if (m == nullptr || c.rect != Dialog::pixelRect(*m) || c.visible != m->visible || c.enabled != m->enabled)
        misplaced.emplace_back(c.id, c.text);
    }
    templates = page->control(1021)->items;
    applyBefore = shown->applyEnabled;
    clicked = qt::userClick(*page, 1035);  // Landscape
    // A fresh snapshot is taken on each try, since `shown` keeps the state from before the click.
    applyAfter = svtest::eventually([&] {
      const std::optional<qt::ShownSheet> now = qt::shownSheet(s);
      return now && now->applyEnabled;
    });
    // The display shows the change once the front end has repainted the sheet.
    const fs::path changed = m_shots / "fax_options_changed.png";
    // Qt repaints only when its events are processed, so each try runs them, grabs again and
    // compares with the first picture. A failed grab counts as no change.
    repainted = svtest::eventually([&] {
      QCoreApplication::processEvents();
      return qt::grabWindow(s, changed) &&
             QImage(QString::fromStdString(changed.string())) != QImage(QString::fromStdString(shot.string()));
    });
    // OK comes last, as it ends the sheet.
    pressed = qt::userPressSheetButton(s, kIdOk);
  });
  EXPECT_EQ(plat::PrintingPreferences(0, kFax), plat::ddi::kIdOk);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->tabs, (std::vector<std::string>{"Fax Options"}));
  EXPECT_TRUE(grabbed);
  EXPECT_FALSE(QImage(QString::fromStdString(shot.string())).isNull());
  EXPECT_TRUE(misplaced.empty()) << misplaced.size() << " controls differ from the model";
  EXPECT_EQ(templates, (std::vector<std::string>{"Template 1", "Template 2", "Template 3"}));
  EXPECT_TRUE(clicked);
  EXPECT_FALSE(applyBefore);
  EXPECT_TRUE(applyAfter);
  EXPECT_TRUE(repainted);
  EXPECT_TRUE(pressed);
  const std::vector<uint8_t> chosen = plat::spool::userDevMode(kFax);
  ASSERT_EQ(chosen.size(), 460u);
  // In the Windows DEVMODEW layout the device name takes 64 bytes and the next five fields 12,
  // which puts the orientation at 64 + 12 = 76; 2 is landscape.
  EXPECT_EQ(plat::loadLe16(chosen, 76), 2u);  // dmOrientation
  // No settings are passed, so a landscape page can only come from the user's stored choice.
  auto job = plat::PrintJob::start(kFax, "Next");
  ASSERT_TRUE(job) << job.error();
  EXPECT_GT((*job)->device().horzRes, (*job)->device().vertRes);  // a landscape page
  (*job)->abort();

  // The printer's device sheet on the same display (one X connection a process).
  {
    const fs::path shot = m_shots / "fax_device_settings.png";
    std::optional<qt::ShownSheet> shown;
    bool grabbed = false, pressed = false;
    std::vector<std::pair<int, std::string>> misplaced;
    scriptSheet(kFax, [&](PropertySheet& s) {
      Dialog* page = s.page(0);
      ASSERT_NE(page, nullptr);
      ASSERT_TRUE(qt::waitShown(s));
      shown = qt::shownSheet(s);
      grabbed = qt::grabWindow(s, shot);
      ASSERT_TRUE(qt::writePng(*drawDialog(*page), m_shots / "fax_device_settings_model.png"));
      for (const auto& c : qt::shownControls(*page)) {
        const Control* m = page->control(c.id);
        // Text is compared here too, except for controls with id -1, which are held to position
        // and visibility alone.
        if (m == nullptr || c.rect != Dialog::pixelRect(*m) || c.visible != m->visible ||
            (c.id != -1 && c.text != m->text))
          misplaced.emplace_back(c.id, c.text);
      }
      pressed = qt::userPressSheetButton(s, kIdOk);
    });
    plat::HPRINTER printer = nullptr;
    ASSERT_TRUE(plat::OpenPrinter(kFax, &printer));
    EXPECT_TRUE(plat::PrinterProperties(0, printer));
    // Closed before the ASSERT below, which could leave the test early.
    plat::ClosePrinter(printer);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->tabs, (std::vector<std::string>{"Device Settings"}));
    EXPECT_TRUE(grabbed);
    EXPECT_FALSE(QImage(QString::fromStdString(shot.string())).isNull());
    EXPECT_TRUE(misplaced.empty()) << misplaced.size() << " controls differ from the model";
    EXPECT_TRUE(pressed);
  }
}

}  // namespace
