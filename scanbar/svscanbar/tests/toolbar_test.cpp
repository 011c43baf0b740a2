// The toolbar program on a machine of its own: one toolbar per desktop, a second start handing
// over to the running one, the scan button's device type turned into its source, a scan source
// handed over by WM_COPYDATA, and the settings written at the exit.
#include <gtest/gtest.h>

#include "plat/process.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "plat/window.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"
#include "toolbar.h"

namespace {

using namespace scanbar;

constexpr char kTitle[] = "Tarvex Sorvana Toolbar";
constexpr char kPrefs[] = "Software\\Tarvex\\Sorvana4\\Toolbar\\Preferences";

class Toolbar : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    plat::RegKey device;
    ASSERT_EQ(device.create(plat::HKEY_LOCAL_MACHINE, std::string(kDevicesKey) + "\\Y0001"), 0u);
    ASSERT_EQ(device.writeString("ScanDriver", "SvScan-Twain"), 0u);
    plat::RegKey prefs;
    ASSERT_EQ(prefs.create(plat::HKEY_CURRENT_USER, kPrefs), 0u);
    ASSERT_EQ(prefs.writeDword("PushButtonAction", 0), 0u);  // the button only shows the toolbar
  }
  plat::ProcessInformation start() {
    plat::ProcessInformation p;
    EXPECT_TRUE(plat::CreateProcess(nullptr, "svscanbar.exe", plat::kNormalPriorityClass, nullptr, &p));
    return p;
  }
  static uint32_t exitCodeOf(const plat::ProcessInformation& p) {
    EXPECT_EQ(plat::waitForSingleObject(p.process, 60000), plat::wait::kObject0);
    uint32_t code = 99;
    EXPECT_TRUE(plat::GetExitCodeProcess(p.process, &code));
    return code;
  }
  static HWND waitForToolbar() {
    HWND w = 0;
    EXPECT_TRUE(svtest::eventually([&] { return (w = plat::FindWindow(kToolbarClass, kTitle)) != 0; }, 60000));
    return w;
  }
  // The exit command, then the settings it wrote.
  static std::string exitAndReadSource(HWND w, const plat::ProcessInformation& p) {
    EXPECT_TRUE(plat::PostMessage(w, plat::wm::kCommand, cmd::kExit, 0));
    EXPECT_EQ(exitCodeOf(p), 0u);
    plat::RegKey prefs;
    EXPECT_EQ(prefs.open(plat::HKEY_CURRENT_USER, kPrefs), 0u);
    return prefs.readString("DataSource").value_or("<none>");
  }
};

TEST_F(Toolbar, ASecondStartHandsOverAndTheScanButtonNamesTheDevicesSource) {
  const plat::ProcessInformation first = start();
  const HWND w = waitForToolbar();
  ASSERT_NE(w, 0u);
  // A second copy finds the first and ends.
  EXPECT_EQ(exitCodeOf(start()), 1u);
  EXPECT_EQ(plat::FindWindow(kToolbarClass, kTitle), w);

  // The scan button of device type 25 ("Y"): the source of the Y device becomes the data source.
  ASSERT_TRUE(plat::PostMessage(w, TOOLBAR_SCAN_BUTTON_MSG, 25, 0));
  EXPECT_EQ(exitAndReadSource(w, first), "SvScan-Twain");
  plat::RegKey position;
  ASSERT_EQ(position.open(plat::HKEY_CURRENT_USER, "Software\\Tarvex\\Sorvana4\\Toolbar\\Position"), 0u);
  EXPECT_EQ(position.readDword("X"), 64u);

  // A copy started by the scan button hands its source over in a 260-byte record.
  const plat::ProcessInformation again = start();
  const HWND w2 = waitForToolbar();
  ASSERT_NE(w2, 0u);
  std::string name = "Other-Twain";
  name.resize(260, '\0');
  plat::CopyDataStruct cd{0, 260, name.data()};
  EXPECT_EQ(plat::SendMessage(w2, plat::wm::kCopyData, 0, reinterpret_cast<LPARAM>(&cd)), 1);
  EXPECT_EQ(exitAndReadSource(w2, again), "Other-Twain");
}

// While another copy holds the start-up mutex, a start ends without a window or a message.
TEST_F(Toolbar, AStartWhileAnotherIsStartingEndsSilently) {
  plat::Handle starting = plat::createMutex(plat::InitialOwner::Yes, "Tarvex Sorvana Toolbar Now Invoking");
  ASSERT_TRUE(starting);
  EXPECT_EQ(exitCodeOf(start()), 1u);
  EXPECT_EQ(plat::FindWindow(kToolbarClass, nullptr), 0u);
}

}  // namespace
