// The machine's shell browser with svhub4 registered, on an X server of the test's own through
// the Qt front end: the screenshot of the browser whose tree shows "My Sorvana" and its folders.
#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "desktop_display_fixture.h"
#include "plat/files.h"
#include "plat/ini.h"
#include "plat/ui_qt.h"
#include "shell_browser.h"
#include "svtest/xvfb_display.h"

namespace {

using namespace desktoptest;
namespace fs = std::filesystem;

class DesktopShellOnADisplay : public DesktopOnADisplay {
 protected:
  void SetUp() override {
    DesktopOnADisplay::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    ASSERT_TRUE(
        plat::WritePrivateProfileString("Display", "FrontEnd", "Qt", machine().settingsFile().string().c_str()));
  }
};

TEST_F(DesktopShellOnADisplay, TheBrowsersTreeShowsMySorvanaAndItsFolders) {
  ASSERT_EQ(regsvr32("svhub4.dll"), 0);
  ASSERT_EQ(com::CoInitialize(nullptr), com::S_OK);
  {
    auto browser = shellbrowser::Browser::open();
    ASSERT_NE(browser, nullptr);
    ASSERT_NE(plat::ui::qt::frontEnd(), nullptr);
    (void)browser->browseTo("My Sorvana");  // the tree takes the folders in
    ASSERT_TRUE(plat::ui::qt::waitShown(browser->window()));
    for (int i = 0; i < 50; ++i)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const fs::path shot = m_shots / "desktop_shell_browser.png";
    ASSERT_TRUE(plat::ui::qt::grabWindow(browser->window(), shot));
    QImage image(QString::fromStdString(shot.string()));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), browser->window().pixelSize().cx);

    // The tree, open down to the root's folders, has a line of ink for each of its items: the
    // desktop, "My Sorvana" and at least its three fax folders.
    const plat::gdi::Rect r = plat::ui::Dialog::pixelRect(*browser->window().control(shellbrowser::kIdTree));
    const QRgb paper = image.pixel(r.right - 4, r.bottom - 4);
    int lines = 0;
    bool inLine = false;
    for (int y = r.top + 2; y < r.bottom - 2; ++y) {
      bool ink = false;
      for (int x = r.left + 2; x < r.right - 2 && !ink; ++x)
        ink = image.pixel(x, y) != paper;
      lines += ink && !inLine;
      inLine = ink;
    }
    EXPECT_GE(lines, 5);
    browser->close();
  }
  com::CoFreeUnusedLibraries();
  com::CoUninitialize();
}

}  // namespace
