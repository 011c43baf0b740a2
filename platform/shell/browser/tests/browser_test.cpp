// The shell browser with a namespace extension registered by regsvr32: its folders in the tree,
// the extension's view in the pane with its menu merged, an extension that fails, and exact
// reference counts up to the library's unloading.
#include <gtest/gtest.h>

#include <string>

#include "plat/com.h"
#include "plat/module.h"
#include "plat/process.h"
#include "plat/sync.h"
#include "plat/window.h"
#include "probe_namespace.h"
#include "shell_browser.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace shellbrowser;
namespace com = plat::com;
namespace ui = plat::ui;

class BrowserTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    svtest::MachineFixture::SetUp();
    installPrograms();
    plat::ProcessInformation pi;
    ASSERT_TRUE(
        plat::CreateProcess(nullptr, "regsvr32.exe /s svshellprobe.dll", plat::kCreateNewConsole, nullptr, &pi));
    ASSERT_EQ(plat::waitForSingleObject(pi.process, 30000), plat::wait::kObject0);
    uint32_t code = 1;
    ASSERT_TRUE(plat::GetExitCodeProcess(pi.process, &code));
    ASSERT_EQ(code, 0u);
    ASSERT_EQ(com::CoInitialize(nullptr), com::S_OK);
  }
  void TearDown() override {
    com::CoUninitialize();
    svtest::MachineFixture::TearDown();
  }
  std::string probePath() { return com::serverLibraryOf("svshellprobe.dll").hostPath; }
  probe_ns::ProbeCountsFn counts() {
    return plat::procAddress<probe_ns::ProbeCountsFn>(plat::GetModuleHandle(probePath().c_str()), "ProbeCounts");
  }
};

std::vector<std::string> treeTexts(const ui::Dialog& d) {
  std::vector<std::string> out;
  for (const ui::TreeItem& item : d.control(kIdTree)->tree)
    out.push_back(item.text);
  return out;
}

TEST_F(BrowserTest, TheExtensionsViewShowsItsItemsInTheBrowser) {
  auto browser = Browser::open();
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(treeTexts(browser->window()), (std::vector<std::string>{"Desktop", "Probe Folder", "Crash Folder"}));
  EXPECT_EQ(plat::GetModuleHandle(probePath().c_str()), nullptr);  // nothing loaded before a folder is opened

  ASSERT_TRUE(browser->browseTo("probe folder"));
  HWND viewWindow = 0;
  ASSERT_EQ(browser->view()->GetWindow(&viewWindow), com::S_OK);
  EXPECT_EQ(plat::GetParent(viewWindow), browser->window().hwnd());
  const ui::Dialog* view = ui::Dialog::fromHandle(viewWindow);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->control(1)->rows, (std::vector<std::vector<std::string>>{{"Alpha"}, {"Beta"}}));
  EXPECT_EQ(browser->window().text(kIdAddress), "Probe Folder");
  EXPECT_EQ(browser->window().caption(), "Exploring - Probe Folder");
  // The view's popup sits before the browser's Help menu.
  std::vector<std::string> menus;
  for (const ui::MenuItem& popup : browser->menu().items())
    menus.push_back(popup.text);
  EXPECT_EQ(menus, (std::vector<std::string>{"&File", "&Edit", "&View", "&Tools", "&Probe", "&Help"}));
  EXPECT_NE(browser->menu().find(probe_ns::kProbeCommand), nullptr);
  EXPECT_EQ(browser->references(), 2u);  // the view holds the browser

  // An extension that throws is an error to the browser, which stays on its folder.
  EXPECT_FALSE(browser->browseTo("Crash Folder"));
  EXPECT_EQ(browser->window().text(kIdStatus), "Cannot open \"Crash Folder\": 0x8000FFFF");
  EXPECT_EQ(browser->window().text(kIdAddress), "Probe Folder");
  EXPECT_FALSE(browser->browseTo("No Such Folder"));

  auto probeCounts = counts();
  ASSERT_NE(probeCounts, nullptr);
  uint32_t objects = 0, addRefs = 0, releases = 0;
  probeCounts(&objects, &addRefs, &releases);
  EXPECT_EQ(objects, 2u);  // the folder and its view

  browser->close();
  EXPECT_EQ(browser->references(), 1u);
  EXPECT_EQ(browser->menu().find(probe_ns::kProbeCommand), nullptr);
  probeCounts(&objects, &addRefs, &releases);
  EXPECT_EQ(objects, 0u);
  // Each object was made with one count: every AddRef was matched by a Release, and each
  // object's first count by one more. Made: the probe folder and its view, the crash folder, and
  // the listing the tree asks of each folder once it is bound (their items are no folders, so the
  // tree stays as it was; the desktop's enumerator is the desktop's own).
  EXPECT_GT(addRefs, 0u);
  EXPECT_EQ(releases, addRefs + 5);
  com::CoFreeUnusedLibraries();
  EXPECT_EQ(plat::GetModuleHandle(probePath().c_str()), nullptr);
}

}  // namespace
