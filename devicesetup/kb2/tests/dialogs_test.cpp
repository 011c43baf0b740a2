// The phone lock and password dialogs of the advanced send options, driven by control id as a
// user drives them: the password flow as a table of cases, and a lock switch that asks for the
// password once per run of the advanced dialog.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "pages.h"
#include "plat/html_help.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "setup.h"
#include "svdevsetup.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace devsetup;
namespace ui = plat::ui;

void typeKeys(ui::Dialog& d, int id, const std::string& text) {
  for (char c : text)
    d.type(id, d.text(id) + c);
}

class PasswordDialogs : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    ui::resetModel();
    registerResources();
    plat::mfc::AfxSetResourceComponent(libraryName());
    current() = Current{};
    current().country = 25;
  }
};

TEST_F(PasswordDialogs, ANewPasswordNeedsFourDigitsItsConfirmationAndTheOldOne) {
  struct Case {
    const char* name;
    const char* current;
    const char* old;
    const char* fresh;
    const char* confirm;
    bool newEnabled, ok;
    uint32_t beeps;
  } cases[] = {
      {"first password", "", "", "1234", "1234", true, true, 0},
      {"three digits", "", "", "123", "", true, false, 1},  // beeps when the new field is left
      {"confirmation differs", "", "", "1234", "1235", true, false, 1},
      {"wrong old password", "1234", "1243", "5678", "5678", false, false, 0},
      {"right old password", "1234", "1234", "5678", "5678", true, true, 0},
      {"letters are not typed", "", "", "12a34", "1234", true, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CChangePasswordDlg dlg(nullptr);
    dlg.current = c.current;
    bool newEnabled = false, ok = false, oldEnabled = false;
    uint32_t beeps = 0;
    ui::scriptDialog("Change Phone Password", [&](ui::Dialog& d) {
      oldEnabled = d.control(kOldPassword)->enabled;
      const uint32_t before = plat::beepCount();
      typeKeys(d, kOldPassword, c.old);
      newEnabled = d.control(kNewPassword)->enabled;
      typeKeys(d, kNewPassword, c.fresh);
      typeKeys(d, kConfirmPassword, c.confirm);
      d.setFocus(ui::kIdCancel);  // the user leaves the fields
      beeps = plat::beepCount() - before;
      ok = d.control(ui::kIdOk)->enabled;
      d.click(ok ? ui::kIdOk : ui::kIdCancel);
    });
    const intptr_t result = dlg.DoModal();
    EXPECT_EQ(result, ok ? plat::mfc::IDOK : plat::mfc::IDCANCEL);
    EXPECT_EQ(oldEnabled, *c.current != '\0');
    EXPECT_EQ(newEnabled, c.newEnabled);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(beeps, c.beeps);
    if (c.ok) {
      EXPECT_EQ(dlg.newPassword, c.fresh == std::string("12a34") ? "1234" : c.fresh);
    }
  }
}

TEST_F(PasswordDialogs, ALockSwitchAsksForThePasswordOncePerRun) {
  AdvSendValues held;
  held.password = "0042";
  int prompts = 0;
  auto prompt = [&](const char* typed, bool confirm) {
    ui::scriptDialog("Enter Phone Password", [&prompts, typed, confirm](ui::Dialog& d) {
      ++prompts;
      EXPECT_FALSE(d.control(ui::kIdOk)->enabled);
      typeKeys(d, kPassword, typed);
      EXPECT_EQ(d.control(ui::kIdOk)->enabled, std::string(typed) == "0042");
      d.click(confirm ? ui::kIdOk : ui::kIdCancel);
    });
  };
  prompt("0041", false);  // the wrong password never enables OK: the user cancels
  prompt("0042", true);
  bool cancelledKeepsUnlock = false, lockedAfterPrompt = false, unlockedWithoutPrompt = false;
  ui::scriptDialog("Advanced: Send Fax", [&](ui::Dialog& d) {
    d.click(kLock);
    cancelledKeepsUnlock = d.checked(kUnlock) == 1 && d.checked(kLock) == 0 && d.focus() == kUnlock;
    d.click(kLock);
    lockedAfterPrompt = d.checked(kLock) == 1;
    d.click(kUnlock);  // passed once: no further prompt in this run
    unlockedWithoutPrompt = d.checked(kUnlock) == 1;
    d.click(ui::kIdOk);
  });
  CAdvSendDlg dlg(kAdvSendPbxDialog, held, nullptr);
  EXPECT_EQ(dlg.DoModal(), plat::mfc::IDOK);
  EXPECT_EQ(prompts, 2);
  EXPECT_TRUE(cancelledKeepsUnlock);
  EXPECT_TRUE(lockedAfterPrompt);
  EXPECT_TRUE(unlockedWithoutPrompt);
  EXPECT_EQ(dlg.v.lock, 0);
  EXPECT_TRUE(dlg.changed);
}

TEST_F(PasswordDialogs, WithoutAPasswordTheLockSwitchesAtOnce) {
  ui::scriptDialog("Advanced: Send Fax", [&](ui::Dialog& d) {
    d.click(kLock);
    d.click(ui::kIdOk);
  });
  CAdvSendDlg dlg(kAdvSendPbxDialog, AdvSendValues{}, nullptr);
  EXPECT_EQ(dlg.DoModal(), plat::mfc::IDOK);
  EXPECT_EQ(dlg.v.lock, 1);
  for (const auto& r : ui::modalLog())
    EXPECT_NE(r.caption, "Enter Phone Password");
}

// Context help over a control asks WinHelp for the control's topic; a label for the topic of
// the control it names; a group box for none. The Help button opens the compiled help beside the
// help file.
TEST_F(PasswordDialogs, ContextHelpNamesTheControlsTopic) {
  std::filesystem::create_directories(machine().programDir());
  std::ofstream(machine().programDir() / "KB2.CHM") << "help";
  current().helpPath = (machine().programDir() / "KB2.HLP").string();
  ui::resetHelp();
  ui::resetHtmlHelp();
  ui::scriptDialog("Advanced: Send Fax", [&](ui::Dialog& d) {
    EXPECT_TRUE(d.help(kPrefix));
    EXPECT_TRUE(d.help(kPbxTypeLabel));
    d.click(kAdvSendHelp);
    d.click(ui::kIdCancel);
  });
  CAdvSendDlg dlg(kAdvSendPbxDialog, AdvSendValues{}, nullptr);
  (void)dlg.DoModal();
  const auto log = ui::helpLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].command, ui::help::kWmHelp);
  EXPECT_EQ(log[0].file, current().helpPath);
  EXPECT_EQ(log[0].topic, kHelpContextBase | kPrefix);
  EXPECT_EQ(log[1].topic, kHelpContextBase | kPbxType);
  const auto html = ui::htmlHelpLog();
  ASSERT_EQ(html.size(), 1u);
  EXPECT_EQ(html[0].file, (machine().programDir() / "KB2.CHM").string());
  ASSERT_NE(html[0].window, 0u);
  EXPECT_EQ(plat::HtmlHelp(0, nullptr, plat::hh::kCloseAll, 0), 0u);
}

}  // namespace
