// The desktop manager's folder view of the received faxes in the machine's shell browser, on an
// X server of the test's own through the Qt front end: screenshots of Details and of the
// thumbnails (build/<preset>/screenshots/desktop_view_details.png, desktop_view_thumbnails.png).
#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <cstdlib>
#include <memory>
#include <string>

#include "desktop_display_fixture.h"
#include "plat/files.h"
#include "plat/imaging.h"
#include "plat/ini.h"
#include "plat/ui_qt.h"
#include "shell_browser.h"
#include "svhub4.h"
#include "svtest/xvfb_display.h"

namespace {

using namespace desktoptest;
namespace fs = std::filesystem;
namespace ui = plat::ui;

constexpr uint32_t kLargeIcon = 1339, kDetails = 1341;

class DesktopViewOnADisplay : public DesktopOnADisplay {
 protected:
  // A received fax whose page shows a black band across its top third.
  void addFax(const std::string& name) {
    ASSERT_TRUE(svhub4::InitSVDB());
    char path[600];
    ASSERT_GT(svhub4::GetSorvanaFolderPath(path, sizeof path), 0);
    const std::string file = std::string(path) + "\\Received Faxes\\" + name;
    const fs::path host = machine().pathFromWindows(file);
    fs::create_directories(host.parent_path());
    plat::imaging::Bitmap page;
    ASSERT_EQ(page.create(1728, 2200, 1), plat::imaging::kSuccess);
    page.fillWhite();
    for (uint32_t y = 200; y < 700; ++y)
      std::fill_n(page.imageRow(y), page.bytesPerRow(), 0);
    plat::imaging::SaveOptions options;
    ASSERT_EQ(plat::imaging::savePage(host.string(), page, plat::imaging::kFormatTif, 1, 0, plat::imaging::kSaveNewFile,
                                      options),
              plat::imaging::kSuccess);
    std::vector<uint8_t> r = dbtest::objectRecord(513, name, file);
    plat::storeLe32(r, 674, 1);
    uint32_t id = 0;
    ASSERT_EQ(svhub4::dbApi().SVDBCreateObject(513, svhub4::GetSystemFolderId(26), &id, r.data()), 0u);
    svhub4::ShutdownDB();
  }
  void settle() {
    for (int i = 0; i < 50; ++i)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
};

TEST_F(DesktopViewOnADisplay, TheReceivedFaxesInDetailsAndAsThumbnails) {
  ASSERT_EQ(regsvr32("svhub4.dll"), 0);
  addFax("Fax00001.PGJ");
  addFax("Fax00002.PGJ");
  // Has to be written before the browser opens; the check for a Qt front end below fails
  // otherwise.
  ASSERT_TRUE(plat::WritePrivateProfileString("Display", "FrontEnd", "Qt", machine().settingsFile().string().c_str()));
  (void)desktopFolder();  // COM for the test's thread, ended by the fixture
  {
    auto browser = shellbrowser::Browser::open();
    ASSERT_NE(browser, nullptr);
    ASSERT_NE(ui::qt::frontEnd(), nullptr);
    ASSERT_TRUE(browser->browseTo("My Sorvana"));
    std::string folder;
    // Matched by prefix because the shown name can carry the unread count, as in "Received Faxes
    // (2)".
    for (const ui::TreeItem& item : browser->window().control(shellbrowser::kIdTree)->tree)
      if (item.text.rfind("Received Faxes", 0) == 0)
        folder = "My Sorvana\\" + item.text;
    ASSERT_TRUE(browser->browseTo(folder));
    ASSERT_TRUE(ui::qt::waitShown(browser->window()));
    ns::IOleCommandTarget* commands = nullptr;
    ASSERT_EQ(browser->view()->QueryInterface(ns::IID_IOleCommandTarget, reinterpret_cast<void**>(&commands)),
              com::S_OK);
    const plat::gdi::Rect pane = browser->window().pixelRect(shellbrowser::kIdPane);
    for (const auto& [command, name] :
         std::vector<std::pair<uint32_t, std::string>>{{kDetails, "details"}, {kLargeIcon, "thumbnails"}}) {
      SCOPED_TRACE(name);
      ASSERT_EQ(commands->Exec(&kSvhub4Clsid, command, 0, nullptr, nullptr), com::S_OK);
      settle();
      const fs::path shot = m_shots / ("desktop_view_" + name + ".png");
      // The picture is saved and then loaded back, so the ink count judges the stored file itself.
      ASSERT_TRUE(ui::qt::grabWindow(browser->window(), shot));
      QImage image(QString::fromStdString(shot.string()));
      ASSERT_FALSE(image.isNull());
      // The pane holds ink: the list's header and rows, or the pages' black bands.
      int dark = 0;
      // The 2-pixel inset keeps the pane's edge out of the count.
      for (int y = pane.top + 2; y < pane.bottom - 2; ++y)
        for (int x = pane.left + 2; x < pane.right - 2; ++x)
          dark += qGray(image.pixel(x, y)) < 64;
      // A 1728 x 2200 page scaled to 120 pixels high is about 94 wide and its band about 27 rows,
      // some 2500 dark pixels per fax, well above 1000. Details has only thin text, hence the
      // limit of 50.
      EXPECT_GT(dark, command == kLargeIcon ? 1000 : 50);
    }
    // QueryInterface handed out a reference, which is given back before the browser closes its
    // view.
    commands->Release();
    browser->close();
  }
}

}  // namespace
