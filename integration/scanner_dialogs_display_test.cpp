// The scanner stacks' dialogs on a display: the TWAIN source manager's "Select Source" and the
// still-image service's chooser "Still Image Event", each shown through the Qt front end on an X
// server of the test's own (Xvfb) while its script runs, with a screenshot beside the model's
// drawing (build/<preset>/screenshots/) and the shown controls compared with the model's.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "plat/com.h"
#include "plat/files.h"
#include "plat/ini.h"
#include "plat/module.h"
#include "plat/security.h"
#include "plat/sti.h"
#include "plat/sti_devices.h"
#include "plat/sync.h"
#include "plat/twain.h"
#include "plat/ui_model.h"
#include "plat/ui_qt.h"
#include "plat/window.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/qt_setting_display.h"
#include "svtest/wait.h"
#include "svtest/xvfb_display.h"

namespace fs = std::filesystem;
using namespace plat::ui;

namespace {

constexpr plat::com::CLSID kTestScanner = {
    0x5C0A7E31, 0x9B42, 0x4D6E, {0xA1, 0xF3, 0x27, 0xC8, 0xE0, 0x4B, 0x6D, 0x19}};

class ScannerDialogsOnADisplay : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    if (!svtest::XvfbDisplay::installed())
      GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the dialogs are not shown on a display";
    installPrograms();
    ASSERT_TRUE(svtest::showThroughQt(m_xvfb, m_shots, "800x600x24", 260)) << "the display did not start";
    resetModel();
  }

  void TearDown() override {
    setFrontEnd(nullptr);
    m_xvfb.reset();
    MachineFixture::TearDown();
  }

  // While the dialog's script runs: shown, grabbed beside the model's drawing, its list as the
  // model holds it; then the given input.
  void lookAt(Dialog& d, const std::string& name, int list, const std::vector<std::string>& items) {
    ASSERT_TRUE(qt::waitShown(d));
    ASSERT_TRUE(qt::grabWindow(d, m_shots / (name + ".png")));
    auto drawing = drawDialog(d);
    ASSERT_TRUE(drawing.ok());
    ASSERT_TRUE(qt::writePng(*drawing, m_shots / (name + "_model.png")));
    EXPECT_EQ(d.control(list)->items, items);
    bool listShown = false;
    for (const qt::ShownControl& c : qt::shownControls(d))
      if (c.id == list) {
        listShown = true;
        EXPECT_EQ(c.rect, Dialog::pixelRect(*d.control(list)));
      }
    EXPECT_TRUE(listShown);
  }

  std::unique_ptr<svtest::XvfbDisplay> m_xvfb;
  fs::path m_shots;
};

TEST_F(ScannerDialogsOnADisplay, TheTwainSourceSelection) {
  ASSERT_NE(frontEnd(), nullptr);
  fs::create_directories(plat::twain::sourceFolder());
  fs::create_symlink(fs::path(SORVANA_LIB_DIR) / "svtestsource.ds",
                     fs::path(plat::twain::sourceFolder()) / "svtestsource.ds");
  plat::HMODULE dsm = plat::LoadLibrary("TWAIN_32.DLL");
  auto entry = dsm ? plat::procAddress<decltype(&DSM_Entry)>(dsm, plat::ordinalName(1)) : nullptr;
  ASSERT_TRUE(entry);
  TW_IDENTITY app{}, id{};
  plat::HWND parent = 1;
  ASSERT_EQ(entry(&app, nullptr, plat::twain::DG_CONTROL, plat::twain::DAT_PARENT, plat::twain::MSG_OPENDSM, &parent),
            plat::twain::TWRC_SUCCESS);
  scriptDialog("Select Source", [&](Dialog& d) {
    lookAt(d, "twain_select_source", 100, {"Sorvana Test Source"});
    d.click(kIdOk);
  });
  EXPECT_EQ(entry(&app, nullptr, plat::twain::DG_CONTROL, plat::twain::DAT_IDENTITY, plat::twain::MSG_USERSELECT, &id),
            plat::twain::TWRC_SUCCESS);
  EXPECT_STREQ(id.ProductName, "Sorvana Test Source");
  (void)entry(&app, nullptr, plat::twain::DG_CONTROL, plat::twain::DAT_PARENT, plat::twain::MSG_CLOSEDSM, &parent);
  (void)plat::FreeLibrary(dsm);
}

TEST_F(ScannerDialogsOnADisplay, TheStillImageEventChooser) {
  ASSERT_NE(frontEnd(), nullptr);
  ASSERT_TRUE(plat::setCurrentAccount(plat::kAccountAdministrator));
  plat::HMODULE m = plat::LoadLibrary("svscantestdriver.dll");
  auto reg = m ? plat::procAddress<plat::com::DllRegisterServerFn>(m, "DllRegisterServer") : nullptr;
  ASSERT_TRUE(reg && reg() == plat::com::S_OK);
  ASSERT_TRUE(plat::sti::installDevice("0000", kTestScanner, "Sorvana Test Scanner", "\\\\.\\Usbscan0", true));
  ASSERT_EQ(plat::com::CoInitialize(nullptr), plat::com::S_OK);
  plat::sti::IStillImage* sti = nullptr;
  ASSERT_EQ(StiCreateInstance(nullptr, plat::sti::STI_VERSION, &sti, nullptr), plat::com::S_OK);
  ASSERT_EQ(sti->RegisterLaunchApplication(u"Scan Toolbar", u"noprogram.exe"), plat::com::S_OK);
  ASSERT_EQ(sti->RegisterLaunchApplication(u"Viewer", u"noprogram.exe"), plat::com::S_OK);
  {
    plat::sti::EventMonitor monitor;
    ASSERT_EQ(monitor.start(), 1u);
    scriptDialog("Still Image Event", [&](Dialog& d) {
      lookAt(d, "sti_event_chooser", 100, {"Scan Toolbar", "Viewer"});
      d.click(kIdCancel);
    });
    plat::Handle button = plat::openEvent("SvTestScanButton");
    ASSERT_TRUE(button);
    ASSERT_TRUE(plat::setEvent(button));
    EXPECT_EQ(monitor.dispatch(10000), 0u) << "cancelled";
  }
  sti->Release();
  plat::com::CoFreeUnusedLibraries();
  plat::com::CoUninitialize();
}

}  // namespace
