// The scan button on the panel: the toolbar program is told which device asks for a scan, and
// started from the machine's program folder when it does not run; on Windows XP the scanner
// event record alone tells it.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devapi_fixture.h"
#include "sim/panel.h"
#include "svtest/wait.h"

namespace {

using svtest::EventRec;

class ScanButton : public svtest::ConnectedDeviceFixture {
 protected:
  // The toolbar double as "svscanbar.exe" of a program folder with blanks in its name, the
  // folder set as installed.
  void installToolbar(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(SVSCANBAR_DOUBLE, folder / "svscanbar.exe");
    plat::RegKey key;
    ASSERT_EQ(key.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common"), 0u);
    ASSERT_EQ(key.writeString("ProgramFolder", folder.string()), 0u);
  }
  std::vector<std::string> toolbarLog() {
    std::vector<std::string> lines;
    std::ifstream in(machine().runDir() / "svscanbar.log");
    for (std::string l; std::getline(in, l);)
      lines.push_back(l);
    return lines;
  }
  void press() {
    sim::pressScanButton(device());
    ASSERT_TRUE(slots->monitor.until(SVSIF_EVENTTYPE_PUSHBUTTON));
  }
};

TEST_F(ScanButton, StartsTheToolbarOnceAndTellsItTheDeviceType) {
  setWindows("2000");
  installToolbar(machine().programDir() / "Scan Tools");
  press();
  const std::vector<std::string> started{"start", "message 1226 25 0"};
  ASSERT_TRUE(svtest::eventually([&] { return toolbarLog().size() >= 2; })) << toolbarLog().size();
  EXPECT_EQ(toolbarLog(), started);

  // The toolbar runs now: a second press only posts the message.
  press();
  const std::vector<std::string> told{"start", "message 1226 25 0", "message 1226 25 0"};
  ASSERT_TRUE(svtest::eventually([&] { return toolbarLog().size() >= 3; }));
  EXPECT_EQ(toolbarLog(), told);
  EXPECT_TRUE(slots->scanner.drain().empty());
}

TEST_F(ScanButton, OnWindowsXpTheScannerRecordAloneTellsTheToolbar) {
  setWindows("XP");
  installToolbar(machine().programDir() / "Scan Tools");
  press();
  EXPECT_EQ(slots->scanner.next(), (EventRec{SVSIF_EVENTTYPE_PUSHBUTTON, svtest::kDeviceType}));
  // The scan-button pass has ended by the next event pass; nothing was started.
  sim::pressScanButton(device());
  ASSERT_TRUE(slots->monitor.until(SVSIF_EVENTTYPE_PUSHBUTTON));
  EXPECT_TRUE(toolbarLog().empty());
}

TEST_F(ScanButton, NothingStartsWithoutTheInstalledProgramFolder) {
  setWindows("2000");
  // The program is there, but the folder is not set as installed.
  installToolbar(machine().programDir() / "Scan Tools");
  plat::RegKey key;
  ASSERT_EQ(key.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common"), 0u);
  ASSERT_EQ(key.deleteValue("ProgramFolder"), 0u);
  press();
  press();
  EXPECT_TRUE(toolbarLog().empty());
}

}  // namespace
