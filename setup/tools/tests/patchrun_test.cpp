// svpatchrun: the update list, the language sections, the version checks, the update programs
// started from the launcher's folder and the restart offer, with the message boxes recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "plat/registry.h"
#include "plat/version.h"
#include "plat/window.h"
#include "tools_fixture.h"

namespace fs = std::filesystem;

namespace svsetup::test {
namespace {

using namespace plat;

// Each test builds a small machine state, runs the launcher through a link in the Patch folder and
// compares what it recorded. The INI and the update scripts go beside that link, and system files
// get a version note to be checked against. Message box answers must be scripted before run().
// Afterwards boxIds() turns the recorded boxes into numbers, updates.log shows which scripts ran,
// and restartRequests() shows whether a reboot was asked for. Boxes pile up over several runs in
// one test until resetMessageBoxes() is called.
class PatchRunTest : public ToolsTest {
 protected:
  void SetUp() override {
    ToolsTest::SetUp();
    patch = root() / "drives" / "c" / "Setup" / "Patch";
    (void)files::createDirectories(patch);
    fs::create_symlink(fs::path(SORVANA_BIN_DIR) / "svpatchrun", patch / "svpatchrun");
    RegKey system;  // as on every Windows machine
    ASSERT_EQ(system.create(HKEY_LOCAL_MACHINE, "SYSTEM"), 0);
  }
  void ini(const std::string& text) { writeFile(patch / "svpatchrun.ini", text); }
  // The file's content is only a placeholder; the version the launcher compares comes from the
  // note written for it.
  void systemFile(const char* name, uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    fs::path p = writeFile(machine().systemDir() / name, "dll");
    VersionResource r;
    setFileVersion(&r.fixed, a, b, c, d);
    ASSERT_TRUE(writeVersionNote(p, r));
  }
  void language(const char* lang) {
    RegKey k;
    ASSERT_EQ(k.create(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Nls\\Language"), 0);
    ASSERT_EQ(k.writeString("InstallLanguage", lang), 0);
  }
  int run() { return runProgram(patch / "svpatchrun", patch); }
  // Gives the boxes in the order shown, so a comparison also catches an extra or missing one. The
  // caption is checked here for each box.
  std::vector<int> boxIds() {
    std::vector<int> out;
    for (const auto& b : messageBoxLog()) {
      EXPECT_EQ(b.caption, "Sorvana QFE Patch Launcher");
      out.push_back(idOf(b.text));
    }
    return out;
  }
  // Matches by the start of the text. Several starts differ only after the line breaks or by a
  // space before them, so the whitespace must stay exact; no start is the beginning of another, so
  // the order of the table does not matter.
  static int idOf(const std::string& text) {
    struct {
      const char* start;
      int id;
    } known[] = {{"One of your system files", 100},
                 {"An error occurred during the initialisation of Sorvana Patch Launcher. \nCan not", 101},
                 {"An error occurred during the initialisation of Sorvana Patch Launcher. \n\nPlease reboot", 102},
                 {"Can not update the system file on your PC.\n\nPlease execute", 103},
                 {"Please execute this Patch Launcher", 105},
                 {"Please make sure", 106},
                 {"An error occurred during the initialisation of Sorvana Patch Launcher. \n\nPlease let", 107},
                 {"Update finished", 200},
                 {"Can not find the necessary", 201},
                 {"Can not update the system file on your PC. \n\nPlease reboot", 202},
                 {"It is necessary to reboot", 203},
                 {"Some error occurred", 204},
                 {"Can not update the system file on your PC.\n\nThe provided", 205}};
    for (const auto& k : known)
      if (text.rfind(k.start, 0) == 0)
        return k.id;
    // An unknown text gives -1, which fails the comparison in the calling test instead of being
    // dropped.
    return -1;
  }
  fs::path patch;
  fs::path log() const { return root() / "updates.log"; }
};

TEST_F(PatchRunTest, LanguageSectionsDueUpdatesAndTheRestart) {
  language("0411");
  // Exactly the version [Fix2] asks for: an equal version is not due.
  systemFile("fix2.dll", 5, 0, 2195, 1);
  writeScript(patch / "jp" / "fix1.exe", log());
  writeScript(patch / "fix2.exe", log());
  // fix1.dll is never written, and a missing file makes its update due. [Fix2] spells the folder
  // as %WINDIR%\SYSTEM; were fix2.dll not found there, fix2.exe would run and the check on the log
  // below would fail.
  ini("[svpatchrun]\nUPDATE=Fix1,Fix2\n"
      "[Fix1]\nChckFILE=never.dll\nChckPATH=%WINSYSDIR%\nChckVERSION=9.0.0.0\nOS=13\nUpDtFILE=fix1.exe\n"
      "[Fix1.0411]\nChckFILE=fix1.dll\nChckPATH=%WINSYSDIR%\nChckVERSION=5.0.2195.1\nOS=12,13\n"
      "UpDtFILE=jp\\fix1.exe\nUpDtCMD=/q /x:\"C:\\a b\"\n"
      "[Fix2]\nChckFILE=fix2.dll\nChckPATH=%WINDIR%\\SYSTEM\nChckVERSION=5.0.2195.1\nOS=13\nUpDtFILE=fix2.exe\n");
  // Answers are used in the order of the boxes: OK for 100, then Yes to the restart offered by
  // 200.
  scriptMessageBoxAnswers({idc::kOk, idc::kYes});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(boxIds(), (std::vector<int>{100, 200}));
  // Fix1 ran from its language section with its arguments; Fix2 was up to date.
  std::string ran = readText(log());
  // The script logs its path, a bar and its arguments, by then without the quotes of the INI line.
  EXPECT_NE(ran.find("jp/fix1.exe|/q /x:C:\\a b"), std::string::npos) << ran;
  EXPECT_EQ(ran.find("fix2.exe"), std::string::npos) << ran;
  EXPECT_EQ(restartRequests(), std::vector<uint32_t>{kEwxReboot});
}

// On Windows 98 the language digits are the end of the default user's resource locale, read
// below HKEY_USERS: four digits choose Fix1.0411, two digits Fix2.11.
TEST_F(PatchRunTest, OnWindows98TheDefaultUsersLocaleChoosesTheSections) {
  setWindows("98");
  language("0409");  // what Windows 2000 and XP would take; not read on 98
  {
    RegKey k;
    ASSERT_EQ(k.create(HKEY_USERS, ".DEFAULT\\Control Panel\\Desktop\\ResourceLocale"), 0);
    // Written to the key's unnamed value. Its last four digits give 0411 and its last two give 11.
    ASSERT_EQ(k.writeString("", "00000411"), 0);
  }
  writeScript(patch / "jp" / "fix1.exe", log());
  writeScript(patch / "jp" / "fix2.exe", log());
  // These two stand ready for the sections without a language suffix, so a wrong choice of section
  // would leave its line in the log.
  writeScript(patch / "fix1.exe", log());
  writeScript(patch / "fix2.exe", log());
  const std::string check = "ChckPATH=%WINSYSDIR%\nChckVERSION=1.0.0.0\nOS=2\n";
  ini("[svpatchrun]\nUPDATE=Fix1,Fix2\n"
      "[Fix1]\nChckFILE=a.dll\n" +
      check +
      "UpDtFILE=fix1.exe\n"
      "[Fix1.0411]\nChckFILE=a.dll\n" +
      check +
      "UpDtFILE=jp\\fix1.exe\n"
      "[Fix2]\nChckFILE=b.dll\n" +
      check +
      "UpDtFILE=fix2.exe\n"
      "[Fix2.11]\nChckFILE=b.dll\n" +
      check + "UpDtFILE=jp\\fix2.exe\n");
  scriptMessageBoxAnswers({idc::kOk, idc::kYes});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(boxIds(), (std::vector<int>{100, 200}));
  const std::string ran = readText(log());
  EXPECT_NE(ran.find("jp/fix1.exe|"), std::string::npos) << ran;
  EXPECT_NE(ran.find("jp/fix2.exe|"), std::string::npos) << ran;
  // Each script run appends one line, so two lines mean one run for each update.
  EXPECT_EQ(std::count(ran.begin(), ran.end(), '\n'), 2) << ran;  // nothing from the own sections
}

TEST_F(PatchRunTest, UpToDateEndsSilentlyAndADeclinedRestartSaysSo) {
  systemFile("fix.dll", 5, 0, 2195, 1);
  ini("[svpatchrun]\nUPDATE=Fix\n[Fix]\nChckFILE=fix.dll\nChckPATH=%WINSYSDIR%\nChckVERSION=5.0.2195.1\nOS=13\n"
      "UpDtFILE=fix.exe\n");
  writeScript(patch / "fix.exe", log());
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(messageBoxLog().empty());
  // One step below the 5.0.2195.1 asked for, so the same INI now makes the update due.
  systemFile("fix.dll", 5, 0, 2195, 0);
  scriptMessageBoxAnswers({idc::kOk, idc::kNo});
  EXPECT_EQ(run(), 0);
  // Answering No to box 200 brings box 203; the update itself has already run, as the log shows.
  EXPECT_EQ(boxIds(), (std::vector<int>{100, 200, 203}));
  EXPECT_NE(readText(log()).find("fix.exe"), std::string::npos);
  EXPECT_TRUE(restartRequests().empty());
}

TEST_F(PatchRunTest, FailedUpdatesAndProgramsOutsideTheFolder) {
  // Exits with 3, which the launcher has to take as a failed update.
  writeScript(patch / "bad.exe", log(), 3);
  // The script really exists where ..\evil.exe leads, so a missing program cannot be why it does
  // not run.
  writeScript(root() / "drives" / "c" / "Setup" / "evil.exe", log());
  // Evil comes first, so the run of bad.exe also shows that a refused program does not stop the
  // list.
  ini("[svpatchrun]\nUPDATE=Evil,Bad\n"
      "[Evil]\nChckFILE=a.dll\nChckPATH=%WINSYSDIR%\nChckVERSION=1.0.0.0\nOS=13\nUpDtFILE=..\\evil.exe\n"
      "[Bad]\nChckFILE=b.dll\nChckPATH=%WINSYSDIR%\nChckVERSION=1.0.0.0\nOS=13\nUpDtFILE=bad.exe\n");
  EXPECT_EQ(run(), 0);
  // The program outside the launcher's folder is never started; the last update's failure is
  // shown and the restart is not offered.
  EXPECT_EQ(boxIds(), (std::vector<int>{100, 205}));
  std::string ran = readText(log());
  EXPECT_EQ(ran.find("evil"), std::string::npos) << ran;
  EXPECT_NE(ran.find("bad.exe"), std::string::npos) << ran;
}

TEST_F(PatchRunTest, AMissingFileAfterTheSetupEndsIsUpdatedSilently) {
  writeScript(patch / "fix.exe", log());
  ini("[svpatchrun]\nUPDATE=Fix\nISCount=40\nISTime=100\n"
      "[Fix]\nChckFILE=fix.dll\nChckPATH=%WINSYSDIR%\nChckVERSION=1.0.0.0\nOS=13\nUpDtFILE=fix.exe\n");
  // The setup's window, on a thread of its own that closes it after a while.
  Handle shown = createEvent(EventReset::Manual, EventState::Reset);
  // A window can be destroyed only by the thread that created it, so one thread does both.
  std::thread closer([&] {
    RegisterClass(WndClass{0, DefWindowProc, "InstallShield_Win"});
    HWND setup = CreateWindowEx(0, "InstallShield_Win", "Setup", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
    setEvent(shown);
    plat::Clock::instance().sleep(800);
    DestroyWindow(setup);
  });
  // Without this wait the launcher could start before the window exists and take the ordinary path
  // with its boxes.
  ASSERT_EQ(waitForSingleObject(shown, 10000), wait::kObject0);
  ASSERT_TRUE(FindWindow("InstallShield_Win", nullptr));
  EXPECT_EQ(run(), 0);
  closer.join();
  // Unlike the other due updates, this one shows neither box 100 nor the restart offer.
  EXPECT_TRUE(messageBoxLog().empty());
  EXPECT_NE(readText(log()).find("fix.exe"), std::string::npos);
  EXPECT_TRUE(restartRequests().empty());
}

TEST_F(PatchRunTest, StartRefusals) {
  // No INI beside the launcher.
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(boxIds(), std::vector<int>{101});
  resetMessageBoxes();
  // A complete INI from here on, so that the next refusals come from the mutex, the account and
  // the Windows version.
  ini("[svpatchrun]\nUPDATE=Fix\n[Fix]\nChckFILE=fix.dll\nChckPATH=%WINSYSDIR%\nChckVERSION=1.0.0.0\nOS=13\n"
      "UpDtFILE=fix.exe\n");
  // A second launcher ends at once without a message.
  {
    // Held only for this block; the next run must get past the check for a second launcher to
    // reach its own refusal.
    Handle first = createMutex(InitialOwner::No, "IKNOYIGKNYSK");
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(messageBoxLog().empty());
  }
  // Administrator rights are needed.
  ASSERT_TRUE(setCurrentAccount("Guest"));
  EXPECT_EQ(run(), 0);
  // Restored at once, so the later cases do not fail for want of rights.
  setCurrentAccount(kAccountAdministrator);
  EXPECT_EQ(boxIds(), std::vector<int>{106});
  resetMessageBoxes();
  setWindows("95");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(boxIds(), std::vector<int>{105});
  resetMessageBoxes();
  setWindows("XP");
  // The section exists but names no file to check, which gives box 103.
  ini("[svpatchrun]\nUPDATE=Fix\n[Fix]\nNeutral=0\n");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(boxIds(), std::vector<int>{103});
  resetMessageBoxes();
  // A file and an OS but no ChckPATH, ChckVERSION or UpDtFILE: an incomplete section gives 102
  // instead.
  ini("[svpatchrun]\nUPDATE=Fix\n[Fix]\nChckFILE=fix.dll\nOS=13\n");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(boxIds(), std::vector<int>{102});
  EXPECT_EQ(readText(log()), "");
}

}  // namespace
}  // namespace svsetup::test
