// The windows of the shell's context menu of a file, through the Qt front end on an X server of
// the test's own: the file's property sheet and the Rename dialog, each grabbed from the screen
// (build/<preset>/screenshots/shell_item_*.png) with every control the model addresses where the
// model places it with the model's text; the user's input on the display renames the file and
// sets its read-only attribute.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <string>

#include "../platform/shell/item_dialogs.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/shell.h"
#include "plat/shell_namespace.h"
#include "plat/ui_model.h"
#include "plat/ui_qt.h"
#include "svtest/machine_fixture.h"
#include "svtest/xvfb_display.h"

namespace {

namespace fs = std::filesystem;
namespace ui = plat::ui;
namespace qt = plat::ui::qt;
namespace ns = plat::shell::ns;
using plat::shell::ItemIdList;
using plat::shell::ShellFolder;

// Drives the shell's context menu commands for one file through real windows on a private X
// display, and checks the outcome both on screen and on disk. The fixture starts the display
// before it connects the Qt front end, and lays out a folder with a single file. The test fetches
// that file's menu, registers a script for each window it expects, and then invokes the verb that
// opens the window. Each script grabs the window, compares it with the model and answers it as a
// user would, so the file system can be checked once the command returns.
class ShellItemDialogsOnADisplay : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    // The skip returns from here, but gtest still runs TearDown, which therefore has to cope with
    // an m_display that was never created.
    if (!svtest::XvfbDisplay::installed())
      GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the dialogs are not shown on a display";
    ui::resetModel();
    m_shots = fs::path(SORVANA_BIN_DIR).parent_path() / "screenshots";
    ASSERT_TRUE(plat::files::createDirectories(m_shots));
    m_display = std::make_unique<svtest::XvfbDisplay>(machine().runDir() / "xdg");
    ASSERT_TRUE(m_display->started()) << "Xvfb did not start";
    ui::setFrontEnd(qt::frontEnd());
    const fs::path folder = machine().pathFromWindows("C:\\Pics");
    ASSERT_TRUE(plat::files::createDirectories(folder));
    // Exactly twelve characters with no newline, which the property sheet later has to show as "12
    // bytes". The temporary stream closes at the end of the statement, so the content is on disk
    // before any test body runs.
    std::ofstream(folder / "photo.tif") << "twelve bytes";
  }
  void TearDown() override {
    // The front end is detached while its X server still runs; only then is the display ended.
    ui::setFrontEnd(nullptr);
    m_display.reset();
    MachineFixture::TearDown();
  }
  // The context menu of one file of C:\Pics.
  ns::IContextMenu* menuOf(const std::string& name) {
    auto list = ShellFolder::desktop().parseDisplayName("C:\\Pics");
    if (!list)
      return nullptr;
    auto folder = ShellFolder::desktop().bindToObject(*list);
    if (!folder)
      return nullptr;
    auto item = folder->parseDisplayName(name);
    void* object = nullptr;
    // The object comes back untyped, so the cast below is right only for the interface requested
    // here. The caller must Release the menu.
    if (!item || folder->getUIObjectOf(0, {*item}, ns::IID_IContextMenu, &object) != plat::shell::S_OK)
      return nullptr;
    return static_cast<ns::IContextMenu*>(object);
  }
  // The screenshot, and each addressed control of the model shown at its place with its text.
  void checkShown(const ui::Dialog& d, const fs::path& shot) {
    QImage image(QString::fromStdString(shot.string()));
    ASSERT_FALSE(image.isNull()) << shot;
    size_t addressed = 0;
    // Controls with id -1 can't be looked up by id and are left out: of three controls with one
    // such id, two must be shown.
    for (const ui::Control& c : d.controls())
      addressed += c.id != -1;
    const auto shown = qt::shownControls(d);
    EXPECT_EQ(shown.size(), addressed) << shot;
    for (const auto& s : shown) {
      EXPECT_EQ(s.rect, d.pixelRect(s.id)) << shot << " " << s.id;
      const ui::Control* m = d.control(s.id);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(s.text, ui::displayText(m->text, m->flags)) << shot << " " << s.id;
      EXPECT_EQ(s.enabled, m->enabled) << s.id;
    }
  }
  std::unique_ptr<svtest::XvfbDisplay> m_display;
  fs::path m_shots;
};

TEST_F(ShellItemDialogsOnADisplay, PropertiesAndRenameOfAFile) {
  ns::IContextMenu* menu = menuOf("photo.tif");
  ASSERT_NE(menu, nullptr);
  bool grabbed = false;
  // Registered before the command is invoked, since the window is answered while InvokeCommand
  // runs.
  ui::scriptSheet("photo.tif Properties", [&](ui::PropertySheet& s) {
    ASSERT_TRUE(qt::waitShown(s));
    const auto sheet = qt::shownSheet(s);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->tabs, std::vector<std::string>{"General"});
    ui::Dialog* page = s.page(0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->text(plat::shell::general_ids::kSize), "12 bytes");
    grabbed = qt::grabWindow(s, m_shots / "shell_item_properties.png");
    checkShown(*page, m_shots / "shell_item_properties.png");
    ASSERT_TRUE(qt::userClick(*page, plat::shell::general_ids::kReadOnly));
    EXPECT_TRUE(qt::shownSheet(s)->applyEnabled);
    ASSERT_TRUE(qt::userPressSheetButton(s, ui::kIdOk));
  });
  ns::CMINVOKECOMMANDINFO properties;
  properties.lpVerb = "properties";
  EXPECT_EQ(menu->InvokeCommand(&properties), plat::shell::S_OK);
  // A failed ASSERT inside the script leaves only the script, and a script that never ran reports
  // nothing; this flag catches the latter.
  EXPECT_TRUE(grabbed);
  auto attributes = plat::files::attributes(machine().pathFromWindows("C:\\Pics\\photo.tif"));
  ASSERT_TRUE(attributes);
  EXPECT_NE(*attributes & plat::files::kAttributeReadOnly, 0u);

  // Cleared so that the second check can't pass on the first window's grab.
  grabbed = false;
  ui::scriptDialog("Rename", [&](ui::Dialog& d) {
    ASSERT_TRUE(qt::waitShown(d));
    grabbed = qt::grabWindow(d, m_shots / "shell_item_rename.png");
    checkShown(d, m_shots / "shell_item_rename.png");
    ASSERT_TRUE(qt::userType(d, plat::shell::rename_ids::kName, "beach.tif"));
    ASSERT_TRUE(qt::userClick(d, ui::kIdOk));
  });
  ns::CMINVOKECOMMANDINFO rename;
  rename.lpVerb = "rename";
  // The file is read-only by now, so this also covers renaming a read-only file.
  EXPECT_EQ(menu->InvokeCommand(&rename), plat::shell::S_OK);
  EXPECT_TRUE(grabbed);
  EXPECT_TRUE(fs::exists(machine().pathFromWindows("C:\\Pics\\beach.tif")));
  // The old name must be gone too, which tells a rename from a copy.
  EXPECT_FALSE(fs::exists(machine().pathFromWindows("C:\\Pics\\photo.tif")));
  menu->Release();
}

}  // namespace
