// The fax log viewer on an X server of the test's own, through the Qt front end, after the fax-log
// upload of the reception service filled the database: the list shows the uploaded entries and
// the screenshot (fax_log_viewer.png in build/<preset>/screenshots/) has every control where the
// model places it.
#include <gtest/gtest.h>

#include <QImage>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fax_database.h"
#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/registry.h"
#include "plat/ui_model.h"
#include "plat/ui_qt.h"
#include "plat/window.h"
#include "svdbapi.h"
#include "svfaxjournal.h"
#include "svtest/child_process.h"
#include "svtest/fax_device.h"
#include "svtest/folder_record.h"
#include "svtest/machine_fixture.h"
#include "svtest/own_display_fixture.h"
#include "svtest/program_folder.h"
#include "svtest/xvfb_display.h"

namespace fs = std::filesystem;
using namespace plat;
using namespace plat::ui;

namespace {

constexpr int kLogList = 1119;

class FaxLogOnADisplay : public svtest::OwnDisplayFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    if (!svtest::XvfbDisplay::installed())
      GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the fax log viewer is not shown on a display";
    installPrograms();
    ASSERT_TRUE(svtest::registerProgramFolder(machine().programDir()));
    ASSERT_TRUE(svtest::registerDefaultFaxDevice("T1", "SV-5100"));
    RegKey db;
    ASSERT_EQ(db.create(HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common\\My Sorvana"), 0u);
    ASSERT_EQ(db.writeString("FolderName", "Sorvana Documents"), 0u);
    ASSERT_EQ(db.writeString("Path", (machine().dataDir() / "My Sorvana").string()), 0u);
    uint32_t root = 0;
    ASSERT_EQ(SVDBCreateObject(257, svfax::kDatabaseTop, &root, svtest::folderRecord(257, "Sorvana Documents").data()),
              0u);
    ASSERT_EQ(SVDBCreateObject(262, root, &m_log, svtest::folderRecord(262, "Fax Log").data()), 0u);
    showOnOwnDisplay();
  }
  void TearDown() override {
    endOwnDisplay();
    if (FindWindow("SVDB_MGR_CLASS", "SVDB_MGR_WND")) {
      auto stop = svtest::ChildProcess::spawn({(machine().programDir() / "svdbserver").string(), "/x"});
      EXPECT_EQ(stop.wait(), 0);
    }
    MachineFixture::TearDown();
  }
  // Checks each shown control against the place the model gives it. The shown control `id` and
  // its model, or nulls unless it is shown exactly once.
  static std::pair<const qt::ShownControl*, const Control*> placedAsModelled(const std::vector<qt::ShownControl>& shown,
                                                                             const std::vector<Control>& model,
                                                                             int id) {
    std::pair<const qt::ShownControl*, const Control*> found{nullptr, nullptr};
    int listed = 0;
    for (const auto& s : shown) {
      const Control* m = nullptr;
      for (const auto& x : model)
        if (x.id == s.id)
          m = &x;
      EXPECT_NE(m, nullptr) << s.id;
      if (!m)
        continue;
      EXPECT_EQ(s.rect, Dialog::pixelRect(*m)) << s.id;
      if (s.id == id) {
        found = {&s, m};
        ++listed;
      }
    }
    EXPECT_EQ(listed, 1);
    return listed == 1 ? found : std::pair<const qt::ShownControl*, const Control*>{nullptr, nullptr};
  }
  // An entry as the fax-log upload makes it from a device record.
  void uploaded(const char* name, uint32_t type, uint16_t minute, uint32_t seconds) {
    svfax::FaxLogRecord r;
    r.deviceKey = "T1";
    r.name = name;
    r.logType = type;
    r.sendStatus = 1;
    r.faxTime = {2026, 12, 28, 9, minute, 0, 0, 0};
    r.created = r.faxTime;
    r.usageTime = seconds;
    r.pages = 3;
    r.faxNumber = "0301234567";
    ASSERT_TRUE(svfax::createObject(m_log, r));
  }

  // Id of the fax log folder, set by SetUp and used as the parent of each uploaded entry.
  uint32_t m_log = 0;
};

TEST_F(FaxLogOnADisplay, TheViewerShowsTheUploadedLog) {
  uploaded("SENDER(5003)", svfax::kLogTypeReception, 10, 75);
  uploaded("(0012)", svfax::kLogTypeTransmission, 20, 42);
  const fs::path shot = m_shots / "fax_log_viewer.png";
  bool grabbed = false;
  std::vector<qt::ShownControl> shown;
  std::vector<Control> model;
  std::vector<HelpRequest> helped;
  scriptDialog("Sorvana Fax Log - SV-5100", [&](Dialog& d) {
    grabbed = qt::waitShown(d) && qt::grabWindow(d, shot);
    shown = qt::shownControls(d);
    model = d.controls();
    resetHelp();
    EXPECT_TRUE(qt::userRightClick(d, kLogList, 0));  // the right button on a row: its help
    helped = helpLog();
    d.click(kIdOk);
  });
  EXPECT_EQ(SvFaxJournal(), 0u);
  ASSERT_TRUE(grabbed);
  ASSERT_EQ(helped.size(), 1u);
  EXPECT_EQ(helped[0].command, help::kContextMenu);
  EXPECT_EQ(helped[0].topic, 0x8068045Fu);
  QImage image(QString::fromStdString(shot.string()));
  ASSERT_FALSE(image.isNull());
  const auto [list, listModel] = placedAsModelled(shown, model, kLogList);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(listModel->rows.size(), 2u);
  EXPECT_EQ(listModel->rows[0][2], "(0012)");
  EXPECT_EQ(listModel->rows[1][2], "SENDER(5003)");
  EXPECT_EQ(listModel->columns.size(), 7u);
}

// Several rows selected, in the window of the settings file's default size with the controls
// laid out for it (screenshot fax_log_viewer_selected.png).
TEST_F(FaxLogOnADisplay, SeveralSelectedRowsShowInTheResizedWindow) {
  uploaded("SENDER(5003)", svfax::kLogTypeReception, 10, 75);
  uploaded("(0012)", svfax::kLogTypeTransmission, 20, 42);
  uploaded("OFFICE(7001)", svfax::kLogTypeReception, 30, 310);
  const fs::path shot = m_shots / "fax_log_viewer_selected.png";
  bool grabbed = false, deleteEnabled = false;
  std::vector<qt::ShownControl> shown;
  std::vector<Control> model;
  gdi::Size size{};
  scriptDialog("Sorvana Fax Log - SV-5100", [&](Dialog& d) {
    EXPECT_TRUE(d.select(kLogList, 0));
    EXPECT_TRUE(d.toggleSelect(kLogList, 2));
    deleteEnabled = d.control(1104)->enabled;
    grabbed = qt::waitShown(d) && qt::grabWindow(d, shot);
    shown = qt::shownControls(d);
    model = d.controls();
    size = d.pixelSize();
    d.click(kIdOk);
  });
  EXPECT_EQ(SvFaxJournal(), 0u);
  ASSERT_TRUE(grabbed);
  EXPECT_TRUE(deleteEnabled);
  EXPECT_EQ(size, (gdi::Size{590, 432}));
  QImage image(QString::fromStdString(shot.string()));
  ASSERT_FALSE(image.isNull());
  const auto [list, listModel] = placedAsModelled(shown, model, kLogList);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->selectedRows, (std::vector<int>{0, 2}));
}

}  // namespace
