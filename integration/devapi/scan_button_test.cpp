// The scan button on the panel: the toolbar program is told which device asks for a scan, and
// started from the machine's program folder when it does not run; on Windows XP the scanner
// event record alone tells it. A started toolbar that never shows its window is looked for
// eleven times, 1,500 ms of machine time apart, or until the device closes.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "devapi_fixture.h"
#include "plat/clock.h"
#include "plat/mailslot.h"
#include "plat/scope_exit.h"
#include "sim/panel.h"
#include "svbase_trace.h"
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

  // With the machine clock stopped: the toolbar that shows no window started by a press. The
  // clock moves only as far as the event-status thread needs to see the press.
  void pressWithStoppedClock() {
    std::ofstream(machine().runDir() / "svscanbar.nowindow");
    plat::Clock::instance().setManual();
    sim::pressScanButton(device());
    ASSERT_TRUE(svtest::eventually(
        [&] {
          plat::Clock::instance().advance(20);
          for (const svtest::EventRec& r : slots->monitor.drain())
            if (r.type == SVSIF_EVENTTYPE_PUSHBUTTON)
              return true;
          return false;
        },
        60000, 2));
    ASSERT_TRUE(svtest::eventually([&] { return toolbarLog().size() == 1; }, 60000, 2));
    EXPECT_EQ(toolbarLog(), std::vector<std::string>{"start"});
  }
};

constexpr char kDebugKey[] = "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common\\Debug";
constexpr char kTraceSlot[] = "\\\\.\\mailslot\\Svdbwin\\Looks";
constexpr char kThreadDown[] = "PushButtonExec Thread Down";

// The thread gives up once the eleventh look has found no window: not before 16.5 s of machine
// time, and before a twelfth look would have come.
TEST_F(ScanButton, GivesUpAfterTheEleventhLook) {
  setWindows("2000");
  installToolbar(machine().programDir() / "Scan Tools");
  {
    plat::RegKey debug;
    ASSERT_EQ(debug.create(plat::HKEY_LOCAL_MACHINE, kDebugKey), 0u);
    ASSERT_EQ(debug.writeDword("Svdbwin", 1), 0u);
    ASSERT_EQ(debug.writeDword("SvDevApi", 1), 0u);
    ASSERT_EQ(debug.writeDword("level", 0), 0u);
  }
  plat::Handle traces = plat::createMailslot(kTraceSlot, 0, 0);
  ASSERT_TRUE(traces);
  SvBaseDebugInitialize(0, "Looks");
  auto off = plat::onScopeExit([] {
    SvBaseDebugInitialize(0, "off");
    plat::Clock::instance().setReal(1.0);
  });
  pressWithStoppedClock();

  auto threadDown = [&] {
    bool down = false;
    uint8_t buffer[4096];
    uint32_t read = 0;
    while (plat::readMailslot(traces, buffer, &read))
      down = down || std::string(reinterpret_cast<char*>(buffer), read).find(kThreadDown) != std::string::npos;
    return down;
  };
  (void)threadDown();  // the lines so far
  // Small steps, each given time to wake the thread: a late wake only moves the give-up later.
  uint64_t advanced = 0;
  ASSERT_TRUE(svtest::eventually(
      [&] {
        if (threadDown())
          return true;
        plat::Clock::instance().advance(10);
        advanced += 10;
        return false;
      },
      60000, 3));
  EXPECT_GE(advanced, 16500u);
  EXPECT_LT(advanced, 18000u);
  EXPECT_EQ(toolbarLog(), std::vector<std::string>{"start"});
}

// A close of the device ends the looks at once, without the machine time they would take.
TEST_F(ScanButton, CloseEndsTheLooks) {
  setWindows("2000");
  installToolbar(machine().programDir() / "Scan Tools");
  auto real = plat::onScopeExit([] { plat::Clock::instance().setReal(1.0); });
  pressWithStoppedClock();
  std::atomic<bool> done{false};
  std::thread closer([&, job = m_connect] {
    MfdCloseDev(job, 0);
    done = true;
  });
  m_connect = nullptr;
  const bool closed = svtest::eventually([&] { return done.load(); }, 60000, 2);
  if (!closed)
    plat::Clock::instance().setReal(1000.0);  // lets a stuck close finish so that the test ends
  closer.join();
  EXPECT_TRUE(closed);
}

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
