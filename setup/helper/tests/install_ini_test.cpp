// Settings exports and install.ini processing, called as the setup script calls them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "../helper_internal.h"
#include "helper_fixture.h"
#include "plat/clock.h"
#include "plat/module.h"
#include "plat/sync.h"
#include "plat/window.h"
#include "svsetuphelp.h"
#include "svtest/known_divergence.h"

namespace svsetup::test {
namespace {

using ::testing::ElementsAre;

// Runs install.ini processing, the profile exports, string loading and number formatting, and then
// the command timer and the installer mutex. The processing tests write an ini file, pass it to
// the export with a section and a number, and read the settings back through this helper, whose
// buffer starts as "?" so that an empty result must have been written by the export. Faulty
// entries do not change the return value, so those tests look at the logged message boxes. The
// timer test pumps window messages itself, and the mutex test probes from a second thread.
std::string profile(const char* section, const char* key) {
  char buffer[256] = "?";
  ihReadProfileStr(section, key, buffer);
  return buffer;
}

class InstallIniTest : public HelperTest {};

TEST_F(InstallIniTest, EntriesJumpsReferencesAndNumbers) {
  // An entry reads x/section/key/value, and slashes after the third belong to the value, as in
  // "a/b". A leading "%" marks the rest as a number format: "%Port%d" with 3 gives "Port3", and
  // "%%04X" becomes "%04X" and gives "0003". ">5" continues at entry 5, and ">0" ends the section.
  auto ini = writeFile(root() / "setup" / "install.ini",
                       "[Common]\n"
                       "1=x/General/Plain/a/b\n"
                       "2=x/General/Port/%Port%d\n"
                       "3=>5\n"
                       "4=x/General/Skipped/never\n"
                       "5=x/General/Ref/@9\n"
                       "6=x/General/Number/%%d\n"
                       "7=x/General/Hex/%%04X\n"
                       "8=>0\n"
                       "9=>7 not resolved\n"
                       "10=x/General/AfterEnd/never\n"
                       "[Fax]\n"
                       "1=x/Fax/Model/%%s%n%d\n"
                       "3=x/Fax/Unreached/never\n");
  EXPECT_EQ(ihProcessInstallIni(ini.c_str(), "Fax", 3), 1);
  EXPECT_EQ(profile("General", "Plain"), "a/b");
  EXPECT_EQ(profile("General", "Port"), "Port3");
  EXPECT_EQ(profile("General", "Skipped"), "");
  // "@9" takes the text of entry 9 as the value as it stands; the ">7" in it is not followed as a
  // jump.
  EXPECT_EQ(profile("General", "Ref"), ">7 not resolved");
  EXPECT_EQ(profile("General", "Number"), "3");
  EXPECT_EQ(profile("General", "Hex"), "0003");
  EXPECT_EQ(profile("General", "AfterEnd"), "");
  // Conversions other than the number's are kept as text: an entry cannot make the format read
  // or write what it was not given.
  SV_KNOWN_DIVERGENCE(profile("Fax", "Model") == "%s%n3",
                      "only \"%%\" and the numeric conversions of an install.ini value are formatted; any other "
                      "\"%\" stays as text, so that an entry cannot make the format read arguments it was not given");
  // Fax has no entry 2, and the first gap in the numbers ends a section.
  EXPECT_EQ(profile("Fax", "Unreached"), "");
  EXPECT_TRUE(plat::messageBoxLog().empty());
}

TEST_F(InstallIniTest, FaultyEntriesAreReportedOneByOneAndProcessingGoesOn) {
  auto ini = writeFile(root() / "setup" / "install.ini",
                       "[Common]\n"
                       "1=x/General/NoValue\n"
                       "2=x/General/Ref/@42\n"
                       "3=x/Gen\\..\\Other/Key/v\n"
                       "4=x/General/Last/done\n");
  // The return value is 1 in spite of three faulty entries, and the section "Missing" adds no
  // message of its own.
  EXPECT_EQ(ihProcessInstallIni(ini.c_str(), "Missing", 0), 1);
  EXPECT_THAT(boxTexts(), ElementsAre("Missing token in entry in install.ini: 1", "No such @entry in install.ini: @42",
                                      "Key: Error in SvCoreWrtProfileString"));
  SV_KNOWN_DIVERGENCE(boxTexts().size() == 3 && boxTexts()[2] == "Key: Error in SvCoreWrtProfileString",
                      "a profile section named in install.ini may hold no backslash and is reported as a failed "
                      "write, so that an entry cannot reach registry keys beyond its section");
  // The boxes have no owner window.
  for (const auto& b : plat::messageBoxLog())
    EXPECT_EQ(b.owner, 0u);
  EXPECT_EQ(profile("General", "Last"), "done");
  EXPECT_EQ(ihProfileKeyExist("General", "Last"), 1);
}

TEST_F(InstallIniTest, CommonTwiceAndAMissingFileReadAsEmpty) {
  auto ini = writeFile(root() / "setup" / "install.ini", "[Common]\n1=x/General/Count/%%d\n");
  EXPECT_EQ(ihProcessInstallIni(ini.c_str(), "Common", 7), 1);
  EXPECT_EQ(profile("General", "Count"), "7");
  // A missing file counts as one without entries: result 1 and no message.
  EXPECT_EQ(ihProcessInstallIni((root() / "none.ini").c_str(), "Fax", 1), 1);
  EXPECT_TRUE(plat::messageBoxLog().empty());
}

TEST_F(InstallIniTest, ProfileExportsPassSvCoreResultsThrough) {
  EXPECT_EQ(ihWriteProfileStr("General", "Key", "value"), 0);
  EXPECT_EQ(profile("General", "Key"), "value");
  EXPECT_EQ(ihProfileKeyExist("General", "Key"), 1);
  EXPECT_EQ(ihDeleteProfileStr("General", "Key"), 0);
  EXPECT_EQ(ihProfileKeyExist("General", "Key"), 0);
  // The "?" shows that reading a deleted key empties the buffer instead of leaving it alone.
  char buffer[256] = "?";
  EXPECT_EQ(ihReadProfileStr("General", "Key", buffer), 0);
  EXPECT_STREQ(buffer, "");
}

TEST(StringTable, LoadsTheLibrarysStrings) {
  char buffer[256];
  // Only the low 16 bits select the string, so the added 0x10000 has no effect. The result is the
  // length without the terminating zero, or 0 for an unknown id.
  EXPECT_EQ(ihLoadString(0x10000 | 2111, buffer), 14u);
  EXPECT_STREQ(buffer, "Sorvana Server");
  EXPECT_EQ(ihLoadString(3000, buffer), 23u);
  EXPECT_EQ(ihLoadString(9999, buffer), 0u);
  EXPECT_EQ(ihSetSupportDir("a", "b"), 1);
}

TEST(NumberFormat, TakesOnlyNumericConversions) {
  EXPECT_EQ(formatNumber("Port%d", 3), "Port3");
  // The same 32 bits print as -1 with %d and as 4294967295 with %u, so the conversion decides on
  // the sign.
  EXPECT_EQ(formatNumber("%d", 0xFFFFFFFF), "-1");
  EXPECT_EQ(formatNumber("%u", 0xFFFFFFFF), "4294967295");
  // Flags and small widths work, here left-aligned in four columns, but the excessive width below
  // stays as text instead of producing a huge string.
  EXPECT_EQ(formatNumber("%-4d|", 5), "5   |");
  EXPECT_EQ(formatNumber("%999999d", 1), "%999999d");
  EXPECT_EQ(formatNumber("100%", 1), "100%");
  // The result is cut to 255 characters, which with the terminating zero fill a 256-byte buffer.
  EXPECT_EQ(formatNumber(std::string(300, 'a'), 1).size(), 255u);
}

}  // namespace
}  // namespace svsetup::test

namespace svsetup::test {
namespace {

// Global because the window procedure below is a plain callback that cannot capture. It holds the
// wParam and lParam of each WM_COMMAND.
std::vector<std::pair<plat::WPARAM, plat::LPARAM>> g_commands;

TEST_F(InstallIniTest, TheCommandTimerClicksTheControlUntilKilled) {
  plat::RegisterClass(plat::WndClass{0,
                                     [](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) -> plat::LRESULT {
                                       if (m == plat::wm::kCommand)
                                         g_commands.emplace_back(w, l);
                                       return plat::DefWindowProc(h, m, w, l);
                                     },
                                     "SetupDialog"});
  plat::HWND dialog = plat::CreateWindowEx(0, "SetupDialog", "Setup", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  ASSERT_TRUE(dialog);
  plat::RegisterClass(plat::WndClass{0, plat::DefWindowProc, "SetupButton"});
  // For a child window the menu argument is the control id; -2 is what 0xFFFE becomes when
  // sign-extended from 16 bits.
  const plat::HWND button = plat::CreateWindowEx(0, "SetupButton", "Next", plat::kWsChild, 0, 0, 0, 0, dialog,
                                                 static_cast<uintptr_t>(intptr_t{-2}), nullptr, nullptr);
  ASSERT_TRUE(button);
  g_commands.clear();
  EXPECT_EQ(ihSetTimer(dialog, 0xFFFE, 20), 1);
  plat::MSG msg;
  // Waits for two commands to show that the timer repeats. The bound of 2000 messages ends the
  // loop if the commands do not come.
  for (int i = 0; i < 2000 && g_commands.size() < 2; ++i)
    if (plat::GetMessage(&msg, 0, 0, 0) > 0)
      plat::DispatchMessage(&msg);
  ASSERT_GE(g_commands.size(), 2u);
  // The control id is sign-extended from 16 bits; lParam is the control's window, as from a click.
  EXPECT_EQ(g_commands[0].first, static_cast<plat::WPARAM>(intptr_t{-2}));
  EXPECT_EQ(g_commands[0].second, static_cast<plat::LPARAM>(button));
  EXPECT_EQ(ihKillTimer(), 1);
  // Messages queued before the timer was killed are dispatched first; otherwise they would be
  // counted as late commands.
  while (plat::PeekMessage(&msg, 0, 0, 0, 1))
    plat::DispatchMessage(&msg);
  size_t seen = g_commands.size();
  // Five periods of the 20 ms timer, long enough for a surviving timer to show itself.
  plat::Clock::instance().sleep(100);
  while (plat::PeekMessage(&msg, 0, 0, 0, 1))
    plat::DispatchMessage(&msg);
  EXPECT_EQ(g_commands.size(), seen);
  plat::DestroyWindow(dialog);
}

}  // namespace
}  // namespace svsetup::test

namespace svsetup::test {
namespace {

class InstallerMutexTest : public HelperTest {
 protected:
  // What another thread (not the owner) gets from the mutex now: a wait of 0.
  uint32_t tryFromAnotherThread() {
    uint32_t result = 0;
    // A mutex can be taken again by the thread that owns it, so a probe from the test's own thread
    // would succeed and prove nothing.
    std::thread other([&] {
      plat::Handle m = plat::openMutex("Sorvana4 InstallShield Installer");
      // 0xFFFF stands for a mutex that does not exist, as opposed to one that is held, which gives
      // the time-out.
      result = m ? plat::waitForSingleObject(m, 0) : 0xFFFF;
      // Gives back a mutex the probe obtained, as a thread that ends while owning one leaves it
      // abandoned.
      if (result == plat::wait::kObject0)
        plat::releaseMutex(m);
    });
    other.join();
    return result;
  }
};

TEST_F(InstallerMutexTest, TheFirstSetupProcessHoldsItWhileTheLibraryIsLoaded) {
  plat::HMODULE first = plat::LoadLibrary("svsetuphelp.dll");
  ASSERT_TRUE(first);
  // The time-out means that the mutex exists and is owned: loading the library was enough, before
  // an export was called.
  EXPECT_EQ(tryFromAnotherThread(), plat::wait::kTimeout);
  auto os = plat::procAddress<uint16_t (*)()>(first, "ihOSDetection");
  ASSERT_TRUE(os);
  EXPECT_EQ(os(), 12);
  EXPECT_TRUE(plat::FreeLibrary(first));
  EXPECT_EQ(tryFromAnotherThread(), 0xFFFFu);  // released and closed with the library
}

}  // namespace
}  // namespace svsetup::test
