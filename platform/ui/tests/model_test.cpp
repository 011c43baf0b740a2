// The window model driven by id: a dialog, a property sheet of three pages, a tray menu, the
// common dialogs, resources and the drawing of a dialog.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>

#include "plat/clock.h"
#include "plat/ini.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "plat/win32.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat;
using namespace plat::ui;

class ModelTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    svtest::MachineFixture::SetUp();
    resetModel();
  }
};

// A settings dialog: a name edit, a check box, two radio groups, a combo box, OK and Cancel.
DialogTemplate settingsTemplate() {
  DialogTemplate t{"Settings", 200, 120, "MS Sans Serif", 8, {}};
  using K = ControlKind;
  t.controls = {
      {K::kStatic, -1, "&Name:", 5, 5, 40, 10, 0},
      {K::kEdit, 100, "", 50, 5, 100, 12, 0},
      {K::kCheckBox, 101, "&Beep", 5, 20, 60, 10, 0},
      {K::kRadioButton, 102, "Fine", 5, 35, 60, 10, cf::kGroup},
      {K::kRadioButton, 103, "Standard", 5, 45, 60, 10, 0},
      {K::kRadioButton, 104, "Left", 80, 35, 60, 10, cf::kGroup},
      {K::kRadioButton, 105, "Right", 80, 45, 60, 10, 0},
      {K::kComboBox, 106, "", 5, 60, 80, 40, 0},
      {K::kButton, 107, "&Advanced", 100, 60, 50, 14, cf::kDisabled},
      {K::kButton, kIdOk, "OK", 90, 100, 50, 14, cf::kDefault},
      {K::kButton, kIdCancel, "Cancel", 145, 100, 50, 14, 0},
  };
  return t;
}

struct Recorder {
  std::vector<std::pair<Notify, int>> seen;
  bool vetoOk = false;
  Handler handler() {
    return [this](Dialog& d, const Notification& n) {
      seen.emplace_back(n.code, n.id);
      if (n.code == Notify::kInit) {
        d.edit(106)->addItem("Letter");
        d.edit(106)->addItem("A4");
        d.setCheck(102, 1);
        d.setCheck(104, 1);
      }
      if (n.code == Notify::kClicked && n.id == kIdOk && vetoOk)
        return true;  // stays open
      return false;
    };
  }
  int count(Notify code, int id) const {
    return static_cast<int>(std::count(seen.begin(), seen.end(), std::make_pair(code, id)));
  }
};

TEST_F(ModelTest, ADialogIsDrivenById) {
  Recorder rec;
  auto d = Dialog::create(settingsTemplate(), 0, rec.handler());
  ASSERT_TRUE(d);
  EXPECT_EQ(FindWindow("#32770", "Settings"), d->hwnd());
  EXPECT_EQ(rec.seen.front(), std::make_pair(Notify::kInit, 0));
  EXPECT_EQ(d->focus(), 100);  // the first control that takes focus
  EXPECT_EQ(d->defaultButton(), kIdOk);

  EXPECT_TRUE(d->type(100, "Front desk"));
  EXPECT_EQ(d->text(100), "Front desk");
  EXPECT_EQ(rec.count(Notify::kChanged, 100), 1);

  EXPECT_TRUE(d->click(101));
  EXPECT_EQ(d->checked(101), 1);
  EXPECT_TRUE(d->click(101));
  EXPECT_EQ(d->checked(101), 0);
  EXPECT_EQ(rec.count(Notify::kClicked, 101), 2);
  EXPECT_EQ(d->focus(), 101);
  EXPECT_EQ(rec.count(Notify::kKillFocus, 100), 1);

  // A radio button clears the others of its group only.
  EXPECT_TRUE(d->click(103));
  EXPECT_EQ(std::vector<int>({d->checked(102), d->checked(103), d->checked(104), d->checked(105)}),
            std::vector<int>({0, 1, 1, 0}));

  EXPECT_TRUE(d->selectText(106, "A4"));
  EXPECT_EQ(d->control(106)->selection, 1);
  EXPECT_EQ(d->text(106), "A4");
  EXPECT_FALSE(d->select(106, 2));  // no third item
  EXPECT_EQ(rec.count(Notify::kSelChange, 106), 1);

  // Disabled, hidden and unknown controls take no input and notify nobody.
  size_t before = rec.seen.size();
  EXPECT_FALSE(d->click(107));
  d->enable(107, true);
  d->show(107, false);
  EXPECT_FALSE(d->click(107));
  EXPECT_FALSE(d->click(999));
  EXPECT_FALSE(d->type(101, "x"));  // a check box takes no text
  EXPECT_FALSE(d->setFocus(-1));
  EXPECT_EQ(rec.seen.size(), before);

  // Enter presses the default button; a handler that takes OK keeps the dialog open.
  rec.vetoOk = true;
  EXPECT_TRUE(d->pressEnter());
  EXPECT_FALSE(d->ended());
  rec.vetoOk = false;
  d->setDefaultButton(kIdCancel);
  EXPECT_EQ(d->defaultButton(), kIdCancel);
  EXPECT_TRUE(d->pressEnter());
  EXPECT_TRUE(d->ended());
  EXPECT_EQ(d->result(), kIdCancel);
  EXPECT_FALSE(d->click(101));  // an ended dialog takes nothing more

  HWND h = d->hwnd();
  d.reset();
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(Dialog::fromHandle(h), nullptr);
}

TEST_F(ModelTest, ModalDialogsRunTheirScriptOrAreCancelled) {
  Recorder rec;
  scriptDialog("Settings", [](Dialog& d) {
    d.type(100, "Scripted");
    d.click(kIdOk);
  });
  auto first = Dialog::create(settingsTemplate(), 0, rec.handler());
  EXPECT_EQ(first->runModal(), kIdOk);
  EXPECT_EQ(first->text(100), "Scripted");
  auto second = Dialog::create(settingsTemplate(), 0, rec.handler());
  EXPECT_EQ(second->runModal(), kIdCancel);  // nobody there: never waits
  EXPECT_EQ(modalLog(), (std::vector<ModalRecord>{{"Settings", kIdOk, true}, {"Settings", kIdCancel, false}}));

  // kClose and kCommand posted to the dialog's window reach it through its message loop.
  auto third = Dialog::create(settingsTemplate(), 0, rec.handler());
  PostMessage(third->hwnd(), wm::kCommand, 4242, 0);
  PostMessage(third->hwnd(), wm::kClose, 0, 0);
  MSG msg;
  while (PeekMessage(&msg, 0, 0, 0, kPmRemove))
    DispatchMessage(&msg);
  EXPECT_EQ(rec.count(Notify::kCommand, 4242), 1);
  EXPECT_TRUE(third->ended());
  EXPECT_EQ(third->result(), kIdCancel);
}

// A sheet of three pages; page 1 refuses to be left while its edit is empty, page 2 refuses to
// apply while its box is ticked.
struct SheetRecorder {
  std::vector<std::string> seen;
  Handler page(int index) {
    return [this, index](Dialog& d, const Notification& n) {
      std::string tag = std::to_string(index) + ":";
      switch (n.code) {
        case Notify::kInit:
          seen.push_back(tag + "init");
          return true;
        case Notify::kSetActive:
          seen.push_back(tag + "active");
          return true;
        case Notify::kKillActive:
          seen.push_back(tag + "leave");
          return index != 1 || !d.text(10).empty();
        case Notify::kApply:
          seen.push_back(tag + "apply");
          return index != 2 || d.checked(11) == 0;
        case Notify::kReset:
          seen.push_back(tag + "reset");
          return true;
        default:
          return false;
      }
    };
  }
};

DialogTemplate pageTemplate(const std::string& caption) {
  return DialogTemplate{
      caption,
      180,
      100,
      "MS Sans Serif",
      8,
      {{ControlKind::kEdit, 10, "", 5, 5, 100, 12, 0}, {ControlKind::kCheckBox, 11, "Strict", 5, 20, 60, 10, 0}}};
}

TEST_F(ModelTest, APropertySheetOfThreePages) {
  SheetRecorder rec;
  PropertySheet sheet("Device Settings", 0);
  for (int i = 0; i < 3; ++i)
    sheet.addPage(pageTemplate("Page " + std::to_string(i)), rec.page(i));
  ASSERT_TRUE(sheet.create(0));
  EXPECT_EQ(FindWindow(nullptr, "Device Settings"), sheet.hwnd());
  EXPECT_EQ(sheet.page(1), nullptr);  // made on first activation
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"0:init", "0:active"}));

  EXPECT_TRUE(sheet.selectPage(1));
  // The pages are child windows of the sheet: found below it, not among the top-level windows.
  EXPECT_EQ(GetParent(sheet.page(1)->hwnd()), sheet.hwnd());
  EXPECT_EQ(FindWindowEx(sheet.hwnd(), 0, nullptr, "Page 1"), sheet.page(1)->hwnd());
  EXPECT_EQ(FindWindow(nullptr, "Page 1"), 0u);
  EXPECT_FALSE(sheet.selectPage(2));  // page 1's edit is empty
  EXPECT_EQ(sheet.activePage(), 1);
  sheet.page(1)->type(10, "fine");
  EXPECT_TRUE(sheet.selectPage(2));
  EXPECT_FALSE(sheet.selectPage(3));

  EXPECT_FALSE(sheet.applyEnabled());
  EXPECT_FALSE(sheet.pressApply());
  // A page that knows only its own dialog reaches the sheet it is shown in.
  EXPECT_TRUE(propSheetChanged(*sheet.page(1)));
  EXPECT_TRUE(sheet.applyEnabled());
  EXPECT_TRUE(propSheetUnChanged(*sheet.page(1)));
  EXPECT_FALSE(sheet.applyEnabled());
  sheet.setModified(2, true);
  EXPECT_TRUE(sheet.applyEnabled());
  sheet.page(2)->click(11);
  EXPECT_FALSE(sheet.pressOk());  // page 2 refuses to apply: the sheet stays on it
  EXPECT_FALSE(sheet.ended());
  EXPECT_EQ(sheet.activePage(), 2);
  sheet.page(2)->click(11);
  rec.seen.clear();
  EXPECT_TRUE(sheet.pressApply());
  EXPECT_FALSE(sheet.applyEnabled());
  EXPECT_EQ(rec.seen, (std::vector<std::string>{"2:leave", "0:apply", "1:apply", "2:apply"}));
  EXPECT_TRUE(sheet.pressOk());
  EXPECT_EQ(sheet.result(), kIdOk);
  EXPECT_FALSE(sheet.pressCancel());
}

TEST_F(ModelTest, ModalSheetsAreScriptedOrCancelled) {
  SheetRecorder rec;
  scriptSheet("Scan Settings", [](PropertySheet& s) {
    s.selectPage(2);
    s.page(2)->type(10, "x");
    s.pressOk();
  });
  for (int run = 0; run < 2; ++run) {
    PropertySheet sheet("Scan Settings", 0, psh::kNoApplyNow);
    for (int i = 0; i < 3; ++i)
      sheet.addPage(pageTemplate("P" + std::to_string(i)), rec.page(i));
    sheet.setModified(0, true);
    EXPECT_FALSE(sheet.applyEnabled());
    EXPECT_EQ(sheet.runModal(), run == 0 ? kIdOk : kIdCancel);
    if (run == 0) {
      EXPECT_EQ(sheet.page(2)->text(10), "x");
    }
  }
  EXPECT_EQ(rec.seen.back(), "0:reset");  // the unscripted one was cancelled
  EXPECT_EQ(modalLog().size(), 2u);
}

// The owner of a tray icon: a right click shows the tray menu; its command arrives as kCommand.
TEST_F(ModelTest, ATrayMenuIsDrivenById) {
  constexpr UINT kTrayMsg = 1224;
  Menu trayMenu({{0, "&Tray", 0, {{32777, "&Settings...", 0, {}}, {0, "", 0, {}}, {200, "E&xit", mf::kDisabled, {}}}}});
  std::vector<int> commands;
  std::vector<int> returned;
  ASSERT_NE(RegisterClass(WndClass{0,
                                   [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                                     if (m == kTrayMsg && l == mouse::kRButtonUp) {
                                       returned.push_back(trackPopupMenu(trayMenu.subMenu(0), tpm::kRightButton, h));
                                       return 1;
                                     }
                                     if (m == kTrayMsg && l == mouse::kLButtonDblClk)
                                       return 2;
                                     if (m == wm::kCommand)
                                       commands.push_back(static_cast<int>(w));
                                     return DefWindowProc(h, m, w, l);
                                   },
                                   "TrayOwner"}),
            0);
  HWND owner = CreateWindowEx(0, "TrayOwner", "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  ASSERT_NE(owner, 0u);

  TrayIcon icon{owner, 128, kTrayMsg, 128, "Ready"};
  EXPECT_TRUE(shellNotifyIcon(nim::kAdd, icon));
  EXPECT_FALSE(shellNotifyIcon(nim::kAdd, icon));
  EXPECT_FALSE(shellNotifyIcon(nim::kAdd, TrayIcon{0x7FFFFFF0, 1, kTrayMsg, 1, ""}));  // no such window
  icon.tip = std::string(200, 't');
  EXPECT_TRUE(shellNotifyIcon(nim::kModify, icon));
  ASSERT_EQ(trayIcons().size(), 1u);
  EXPECT_EQ(trayIcons()[0].tip.size(), 127u);

  scriptMenuChoices({32777, 200, 4711});
  EXPECT_EQ(clickTrayIcon(owner, 128, mouse::kRButtonUp), 1);  // Settings
  EXPECT_EQ(clickTrayIcon(owner, 128, mouse::kRButtonUp), 1);  // Exit is disabled: dismissed
  EXPECT_EQ(clickTrayIcon(owner, 128, mouse::kRButtonUp), 1);  // no such command: dismissed
  EXPECT_EQ(clickTrayIcon(owner, 128, mouse::kRButtonUp), 1);  // no script: dismissed
  EXPECT_EQ(clickTrayIcon(owner, 128, mouse::kLButtonDblClk), 2);
  EXPECT_EQ(returned, (std::vector<int>{1, 0, 0, 0}));
  MSG msg;
  while (PeekMessage(&msg, 0, 0, 0, kPmRemove))
    DispatchMessage(&msg);
  EXPECT_EQ(commands, std::vector<int>{32777});
  EXPECT_EQ(trackPopupMenu(trayMenu, tpm::kReturnCmd, owner), 0);

  EXPECT_EQ(clickTrayIcon(owner, 99, mouse::kRButtonUp), 0);
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  EXPECT_TRUE(shellNotifyIcon(nim::kDelete, icon));
  EXPECT_FALSE(shellNotifyIcon(nim::kDelete, icon));
  EXPECT_TRUE(trayIcons().empty());
  DestroyWindow(owner);
}

TEST_F(ModelTest, MenuStateByIdAcrossPopups) {
  Menu menu({{0, "&File", 0, {{10, "&Open", 0, {}}, {0, "Recent", 0, {{11, "a.pgj", 0, {}}}}}}, {12, "&Help", 0, {}}});
  EXPECT_TRUE(menu.check(11, true));
  EXPECT_TRUE(menu.enable(10, false));
  EXPECT_TRUE(menu.setDefault(12));
  EXPECT_EQ(menu.state(11), mf::kChecked);
  EXPECT_EQ(menu.state(10), mf::kDisabled);
  EXPECT_EQ(menu.state(12), mf::kDefault);
  EXPECT_FALSE(menu.state(0));  // separators and popups have no command
  EXPECT_FALSE(menu.check(99, true));
  scriptMenuChoices({11});
  EXPECT_EQ(trackPopupMenu(menu, tpm::kReturnCmd, 0), 11);
}

// Popups open where asked (or at the cursor) and are recorded with their choice; greyed items
// are not chosen; a window's menu bar opens its popups at the window's corner.
TEST_F(ModelTest, PopupMenusAndMenuBarsAreRecordedWithTheirChoice) {
  Menu menu({{10, "&Open\tCtrl+O", mf::kDefault, {}}, {0, "", 0, {}}, {11, "&Print", mf::kGrayed, {}}});
  // The owner greys Exit whenever the File popup opens.
  ASSERT_NE(RegisterClass(WndClass{0,
                                   [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                                     if (m == kWmInitMenuPopup && w == 0)
                                       editMenuBar(h, [](Menu& bar) { bar.enable(21, false); });
                                     return DefWindowProc(h, m, w, l);
                                   },
                                   "MenuOwner"}),
            0);
  HWND owner = CreateWindowEx(0, "MenuOwner", "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  ASSERT_NE(owner, 0u);
  setCursorPos(300, 200);
  scriptMenuChoices({10, 11});
  EXPECT_EQ(trackPopupMenu(menu, tpm::kReturnCmd | tpm::kRightAlign, 40, 50, owner), 10);
  EXPECT_EQ(trackPopupMenu(menu, tpm::kReturnCmd, owner), 0);  // greyed: dismissed
  EXPECT_EQ(trackPopupMenu(menu, 0, owner), 0);                // no script: dismissed

  ASSERT_TRUE(setWindowPos(owner, 100, 80, 400, 300, 0));
  EXPECT_FALSE(setMenuBar(0x7FFFFFF0, menu));
  EXPECT_EQ(lastError(), err::kInvalidWindowHandle);
  EXPECT_FALSE(menuBar(owner));
  ASSERT_TRUE(setMenuBar(owner, Menu({{0, "&File", 0, {{20, "E&xit", 0, {}}}}, {21, "&Help", 0, {}}})));
  EXPECT_TRUE(editMenuBar(owner, [](Menu& bar) { bar.check(20, true); }));
  EXPECT_EQ(menuBar(owner)->state(20), mf::kChecked);
  scriptMenuChoices({20, 21});
  EXPECT_EQ(openMenuBarPopup(owner, 0), 20);
  EXPECT_EQ(openMenuBarPopup(owner, 0), 0);  // greyed as it opened
  EXPECT_EQ(openMenuBarPopup(owner, 1), 0);  // a command, no popup
  MSG msg;
  std::vector<WPARAM> commands;
  while (PeekMessage(&msg, 0, 0, 0, kPmRemove))
    if (msg.message == wm::kCommand)
      commands.push_back(msg.wParam);
  EXPECT_EQ(commands, std::vector<WPARAM>{20});
  EXPECT_TRUE(setMenuBar(owner, Menu()));
  EXPECT_FALSE(menuBar(owner));
  EXPECT_FALSE(editMenuBar(owner, [](Menu&) {}));

  const auto log = popupMenuLog();
  ASSERT_EQ(log.size(), 5u);
  struct Seen {
    gdi::Point at;
    int choice;
    Chooser chooser;
  };
  const Seen expected[] = {{{40, 50}, 10, Chooser::kScript},
                           {{300, 200}, 0, Chooser::kScript},
                           {{300, 200}, 0, Chooser::kNobody},
                           {{100, 80}, 20, Chooser::kScript},
                           {{100, 80}, 0, Chooser::kScript}};
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log[i].at, expected[i].at);
    EXPECT_EQ(log[i].choice, expected[i].choice);
    EXPECT_EQ(log[i].chooser, expected[i].chooser);
    EXPECT_EQ(log[i].owner, owner);
  }
  EXPECT_EQ(log[0].menu.state(10), mf::kDefault);
  EXPECT_EQ(log[3].menu.find(20)->text, "E&xit");
  DestroyWindow(owner);
}

// A change takes only the fields its flags give; a balloon is told to the owner when it shows,
// goes or is clicked.
TEST_F(ModelTest, TrayChangesTakeTheirFieldsAndBalloonsReachTheOwner) {
  constexpr UINT kTrayMsg = 7003;
  std::vector<LPARAM> seen;
  ASSERT_NE(RegisterClass(WndClass{0,
                                   [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                                     if (m == kTrayMsg && w == 1000)
                                       seen.push_back(l);
                                     return DefWindowProc(h, m, w, l);
                                   },
                                   "BalloonOwner"}),
            0);
  HWND owner = CreateWindowEx(0, "BalloonOwner", "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  ASSERT_NE(owner, 0u);
  auto pump = [] {
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, kPmRemove))
      DispatchMessage(&msg);
  };
  auto picture = std::make_shared<const gdi::Bitmap>(std::move(*gdi::Bitmap::create(16, 16, 24)));
  TrayIcon add{owner, 1000, kTrayMsg, 110, "Idle", nif::kMessage | nif::kIcon | nif::kTip};
  add.picture = picture;
  ASSERT_TRUE(shellNotifyIcon(nim::kAdd, add));

  TrayIcon tipOnly{owner, 1000, 0, 0, "Printing...", nif::kTip};
  ASSERT_TRUE(shellNotifyIcon(nim::kModify, tipOnly));
  TrayIcon kept = trayIcons().at(0);
  EXPECT_EQ(std::make_tuple(kept.callbackMessage, kept.icon, kept.tip), std::make_tuple(kTrayMsg, 110, "Printing..."));
  EXPECT_EQ(kept.picture, picture);

  TrayIcon balloon{owner, 1000, 0, 0, "", nif::kInfo, std::string(300, 'b'), std::string(80, 't'), niif::kWarning};
  ASSERT_TRUE(shellNotifyIcon(nim::kModify, balloon));
  kept = trayIcons().at(0);
  EXPECT_EQ(std::make_tuple(kept.balloon.size(), kept.balloonTitle.size(), kept.balloonIcon, kept.tip),
            std::make_tuple(size_t{255}, size_t{63}, niif::kWarning, "Printing..."));
  ASSERT_TRUE(shellNotifyIcon(nim::kModify, balloon));  // a new balloon replaces the old one
  pump();
  EXPECT_EQ(seen, (std::vector<LPARAM>{kNinBalloonShow, kNinBalloonHide, kNinBalloonShow}));

  seen.clear();
  (void)clickTrayBalloon(owner, 1000);
  EXPECT_EQ(seen, std::vector<LPARAM>{kNinBalloonUserClick});
  EXPECT_TRUE(trayIcons().at(0).balloon.empty());
  setLastError(0xDEADBEEF);
  EXPECT_EQ(clickTrayBalloon(owner, 1000), 0);  // no balloon left
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  EXPECT_TRUE(shellNotifyIcon(nim::kDelete, TrayIcon{owner, 1000}));
  DestroyWindow(owner);
}

// What no script answers, a front end's user does; a script still comes first.
TEST_F(ModelTest, AFrontEndsUserAnswersWhatNoScriptDid) {
  struct User : FrontEnd {
    void dialogCreated(Dialog&) override {}
    void dialogDestroyed(Dialog&) override {}
    void refresh(Dialog&) override {}
    bool runModal(Dialog&) override { return false; }
    std::optional<int> trackPopupMenu(const Menu&, uint32_t, gdi::Point, HWND) override { return 11; }
    std::optional<int> messageBox(HWND, const std::string&, const std::string&, uint32_t) override {
      return pressed.at(boxes++);
    }
    std::vector<int> pressed{idc::kNo, idc::kOk};  // OK is no button of a Yes/No box
    size_t boxes = 0;
  } user;
  setFrontEnd(&user);
  Menu menu({{10, "A", 0, {}}, {11, "B", 0, {}}});
  scriptMenuChoices({10});
  EXPECT_EQ(trackPopupMenu(menu, tpm::kReturnCmd, 0, 0, 0), 10);
  EXPECT_EQ(trackPopupMenu(menu, tpm::kReturnCmd, 0, 0, 0), 11);
  resetMessageBoxes();
  scriptMessageBoxAnswers({idc::kYes});
  std::vector<int> answers;
  for (int i = 0; i < 3; ++i)
    answers.push_back(MessageBox(0, "Close?", "Monitor", mb::kYesNo | mb::kDefButton2));
  EXPECT_EQ(answers, (std::vector<int>{idc::kYes, idc::kNo, idc::kNo}));  // the last: the default button
  EXPECT_EQ(user.boxes, 2u);
  setFrontEnd(nullptr);
  ASSERT_EQ(popupMenuLog().size(), 2u);
  EXPECT_EQ(popupMenuLog()[1].chooser, Chooser::kUser);
}

TEST_F(ModelTest, CommonDialogsAnswerFromTheirScript) {
  scriptCommonDialog(CommonDialog::kOpen, {true, "C:\\Fax\\a.pgj", "", 0, 0, 1});
  scriptCommonDialog(CommonDialog::kPrint, {true, "", "Office", 0, 40, 2});
  scriptCommonDialog(CommonDialog::kPrint, {true, "", "Office", 0, 0, 1});
  EXPECT_EQ(getOpenFileName({}), "C:\\Fax\\a.pgj");
  EXPECT_EQ(getOpenFileName({}), std::nullopt);  // no answer left: cancelled
  EXPECT_EQ(getSaveFileName({}), std::nullopt);
  auto p = printDialog(PrintRequest{0, 1, 3, 1, 3}, false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->printer, "Office");
  EXPECT_EQ(std::make_pair(p->fromPage, p->toPage), std::make_pair(1, 3));  // clamped
  p = printDialog(PrintRequest{0, 1, 0xFFFF, 1, 0xFFFF}, false);
  EXPECT_EQ(std::make_pair(p->fromPage, p->toPage), std::make_pair(1, 0xFFFF));  // "All"
  EXPECT_EQ(browseForFolder(0, "Pick"), std::nullopt);
  EXPECT_EQ(commonDialogLog(), (std::vector<std::pair<CommonDialog, bool>>{{CommonDialog::kOpen, true},
                                                                           {CommonDialog::kOpen, false},
                                                                           {CommonDialog::kSave, false},
                                                                           {CommonDialog::kPrint, true},
                                                                           {CommonDialog::kPrint, true},
                                                                           {CommonDialog::kBrowseFolder, false}}));
}

// A save dialog with a template of the caller's and a hook: the hook sees each step of the user,
// changes the name when the type changes and refuses a name that is too long.
TEST_F(ModelTest, AFileDialogsHookAndExtensionSeeTheUsersSteps) {
  constexpr int kSplit = 1009;
  std::vector<std::string> seen;
  FileRequest request;
  request.title = "Save As";
  request.filter = "Bitmap (*.bmp)|*.bmp|TIFF (*.tif)|*.tif|";
  request.fileName = "C:\\Pics\\scan.bmp";
  request.extension =
      DialogTemplate{"", 200, 30, "MS Sans Serif", 8, {{ControlKind::kCheckBox, kSplit, "&Split", 5, 5, 60, 10, 0}}};
  request.extensionHandler = [&](Dialog& d, const Notification& n) {
    if (n.code == Notify::kClicked && n.id == kSplit)
      seen.push_back("split=" + std::to_string(d.checked(kSplit)));
    return n.code == Notify::kClicked;
  };
  request.hook = [&](FileDialog& f, FileEvent e) {
    switch (e) {
      case FileEvent::kInitDone:
        seen.push_back("init " + f.folder() + " " + f.spec() +
                       " own=" + std::to_string(f.extension()->owner() == f.hwnd()));
        return true;
      case FileEvent::kSelChange:
        seen.push_back("sel " + f.spec());
        return true;
      case FileEvent::kTypeChange:
        f.setSpec(f.spec().substr(0, f.spec().rfind('.')) + (f.filterIndex() == 1 ? ".tif" : ".bmp"));
        seen.push_back("type " + f.spec());
        return true;
      case FileEvent::kFileOk:
        seen.push_back("ok " + f.spec());
        return f.spec().size() <= 200;
    }
    return true;
  };
  CommonAnswer save{true, "C:\\Pics\\photo.bmp"};
  save.filterIndex = 1;
  save.steps = [](FileDialog& f) { EXPECT_TRUE(f.extension()->click(kSplit)); };
  scriptCommonDialog(CommonDialog::kSave, save);
  scriptCommonDialog(CommonDialog::kSave, CommonAnswer{true, "C:\\Pics\\" + std::string(201, 'n')});
  scriptCommonDialog(CommonDialog::kSave, CommonAnswer{true, ""});
  EXPECT_EQ(runFileDialog(CommonDialog::kSave, request), (FileAnswer{{"C:\\Pics\\photo.tif"}, 1}));
  EXPECT_EQ(seen, (std::vector<std::string>{"init C:\\Pics scan.bmp own=1", "split=1", "sel photo.bmp",
                                            "type photo.tif", "ok photo.tif"}));
  EXPECT_EQ(getSaveFileName(request), std::nullopt);  // refused by the hook: left open, then cancelled
  EXPECT_EQ(getSaveFileName(request), std::nullopt);  // no name: OK does nothing

  FileRequest open;
  open.multiple = true;
  CommonAnswer three{true};
  three.paths = {"C:\\Pics\\a.jpg", "C:\\Pics\\b.jpg", "C:\\Pics\\c.jpg"};
  scriptCommonDialog(CommonDialog::kOpen, three);
  scriptCommonDialog(CommonDialog::kOpen, three);
  EXPECT_EQ(runFileDialog(CommonDialog::kOpen, open)->paths, three.paths);
  open.multiple = false;
  EXPECT_EQ(runFileDialog(CommonDialog::kOpen, open), std::nullopt);  // one file only
  EXPECT_EQ(runFileDialog(CommonDialog::kPrint, open), std::nullopt);
  EXPECT_EQ(commonDialogLog(), (std::vector<std::pair<CommonDialog, bool>>{{CommonDialog::kSave, true},
                                                                           {CommonDialog::kSave, false},
                                                                           {CommonDialog::kSave, false},
                                                                           {CommonDialog::kOpen, true},
                                                                           {CommonDialog::kOpen, false}}));
}

TEST_F(ModelTest, ColourFontAndPageSetupAnswerFromTheirScript) {
  CommonAnswer colour{true};
  colour.color = 0xFF00FF80;  // the high byte is no part of a colour
  scriptCommonDialog(CommonDialog::kColor, colour);
  EXPECT_EQ(chooseColor(0, 0), 0x00FF80u);
  EXPECT_EQ(chooseColor(0, 0), std::nullopt);

  CommonAnswer font{true};
  font.font.height = -16;
  std::strcpy(font.font.faceName, "Courier New");
  scriptCommonDialog(CommonDialog::kFont, font);
  EXPECT_EQ(chooseFont(0, nullptr), font.font);

  const PageSetup initial;
  CommonAnswer narrow{true}, wide{true};
  narrow.pageSetup.margins = {500, 500, 500, 500};
  wide.pageSetup.margins = {4500, 1000, 4500, 1000};  // no paper left between them
  scriptCommonDialog(CommonDialog::kPageSetup, narrow);
  scriptCommonDialog(CommonDialog::kPageSetup, wide);
  EXPECT_EQ(pageSetupDialog(0, initial), narrow.pageSetup);
  EXPECT_EQ(pageSetupDialog(0, initial), initial);
  EXPECT_EQ(pageSetupDialog(0, initial), std::nullopt);
}

TEST_F(ModelTest, ResourcesOfEachComponent) {
  ResourceTable t;
  t.strings = {{1, "About Sorvana"}, {50, "Module"}};
  t.dialogs[2000] = settingsTemplate();
  t.menus[128] = {{32777, "&Settings", 0, {}}};
  t.accelerators[1] = {{'P', accel::kControl, 57607}};
  registerResources("SvInfo", t);
  EXPECT_EQ(loadString("svinfo", 1), "About Sorvana");
  EXPECT_EQ(loadString("svinfo", 2), std::nullopt);
  EXPECT_EQ(loadString("other", 1), std::nullopt);
  ASSERT_NE(resourcesOf("SVINFO"), nullptr);
  EXPECT_EQ(resourcesOf("svinfo")->dialogs.at(2000).controls.size(), settingsTemplate().controls.size());
  EXPECT_NE(Menu::load("svinfo", 128).find(32777), nullptr);
  EXPECT_TRUE(Menu::load("svinfo", 129).items().empty());
  EXPECT_EQ(translateAccelerator(resourcesOf("svinfo")->accelerators.at(1), 'P', accel::kControl), 57607);
  EXPECT_EQ(translateAccelerator(resourcesOf("svinfo")->accelerators.at(1), 'P', 0), 0);

  struct Case {
    const char* text;
    uint32_t flags;
    const char* shown;
  } cases[] = {
      {"&OK", 0, "OK"}, {"Fax && Scan", 0, "Fax & Scan"}, {"R&D.pgj", cf::kNoPrefix, "R&D.pgj"}, {"end&", 0, "end&"}};
  for (const auto& c : cases)
    EXPECT_EQ(displayText(c.text, c.flags), c.shown) << c.text;
}

TEST_F(ModelTest, ADialogIsDrawnIntoABitmap) {
  auto d = Dialog::create(settingsTemplate(), 0, nullptr);
  d->setCheck(101, 1);
  auto bmp = drawDialog(*d);
  ASSERT_TRUE(bmp);
  EXPECT_EQ(bmp->width(), 200 * 6 / 4 + 6);
  EXPECT_EQ(bmp->height(), 120 * 13 / 8 + 6 + 18);
  auto dc = gdi::Dc::onBitmap(*bmp);
  // The caption bar, the dialog face, and the tick of the check box.
  EXPECT_EQ(dc->getPixel(10, 10), gdi::rgb(10, 36, 106));
  EXPECT_EQ(dc->getPixel(bmp->width() - 10, bmp->height() - 4), gdi::rgb(212, 208, 200));
  gdi::Rect box = d->pixelRect(101);
  EXPECT_EQ(box, (gdi::Rect{7, 32, 97, 48}));
  EXPECT_EQ(dc->getPixel(3 + box.left + 6, 3 + 18 + (box.top + box.bottom) / 2), gdi::rgb(0, 0, 0));
  d->setCheck(101, 0);
  auto unticked = drawDialog(*d);
  auto dc2 = gdi::Dc::onBitmap(*unticked);
  EXPECT_EQ(dc2->getPixel(3 + box.left + 6, 3 + 18 + (box.top + box.bottom) / 2), gdi::rgb(255, 255, 255));

  DialogTemplate empty{"Empty", 0, 0, "MS Sans Serif", 8, {}};
  EXPECT_FALSE(drawDialog(*Dialog::create(empty, 0, nullptr)));
}

}  // namespace

namespace {

bool qtLoaded() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("libQt6") != std::string::npos)
      return true;
  return false;
}

}  // namespace

// A process shows its windows only when the machine's setting asks for it and a display is
// there; otherwise it never loads the display libraries.
TEST_F(ModelTest, WithoutADisplayNoFrontEndIsLoaded) {
  installPrograms();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    unsetenv(name);
  ASSERT_TRUE(WritePrivateProfileString("Display", "FrontEnd", "Qt", machine().settingsFile().string().c_str()));
  auto d = Dialog::create(settingsTemplate(), 0, nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(frontEnd(), nullptr);
  EXPECT_EQ(d->runModal(), kIdCancel);
  EXPECT_FALSE(qtLoaded());
}

SV_CHILD(ui_settings_dialog) {
  auto d = Dialog::create(settingsTemplate(), 0, [](Dialog& dlg, const Notification& n) {
    if (n.code == Notify::kInit)
      for (const char* item : {"Letter", "A4"})
        dlg.edit(106)->addItem(item);
    return false;
  });
  if (!d)
    return 99;
  int result = d->runModal();
  return result * 10 + (d->text(100) == "Smith\t&\\ Co" ? 4 : 0) + (d->checked(101) ? 2 : 0) +
         (d->text(106) == "A4" ? 1 : 0);
}

// A test answers the modal dialogs of other processes of the machine by id.
TEST_F(ModelTest, MachineDialogScriptsAnswerOtherProcesses) {
  resetMachineDialogs();
  using K = DialogStep::Kind;
  scriptMachineDialog("Settings", {{K::kType, 100, 0, "Smith\t&\\ Co"},
                                   {K::kClick, 101, 0, ""},
                                   {K::kSelect, 106, 1, ""},
                                   {K::kEnter, 0, 0, ""},
                                   {K::kClick, 101, 0, ""}});
  scriptMachineDialog("Other", {{K::kEnter, 0, 0, ""}});
  scriptMachineDialog("Settings", {{K::kEscape, 0, 0, ""}});
  auto first = svtest::ChildProcess::start("ui_settings_dialog");
  EXPECT_EQ(first.wait(), kIdOk * 10 + 4 + 2 + 1);  // the click after Enter came too late
  auto second = svtest::ChildProcess::start("ui_settings_dialog");
  EXPECT_EQ(second.wait(), kIdCancel * 10);
  // No script left for the caption: cancelled, as by a user who is not there, and not recorded.
  auto third = svtest::ChildProcess::start("ui_settings_dialog");
  EXPECT_EQ(third.wait(), kIdCancel * 10);
  EXPECT_EQ(machineDialogLog(), (std::vector<ModalRecord>{{"Settings", kIdOk, true}, {"Settings", kIdCancel, true}}));

  // A script of this process comes first; a line that cannot be read is used up, not run.
  {
    std::ofstream bad(machine().runDir() / "ui" / "dialog.script", std::ios::app);
    bad << "Settings\tc101\tq7\te\n";
  }
  scriptMachineDialog("Settings", {{K::kEnter, 0, 0, ""}});
  scriptDialog("Settings", [](Dialog& d) { d.pressEscape(); });
  auto own = Dialog::create(settingsTemplate(), 0, nullptr);
  EXPECT_EQ(own->runModal(), kIdCancel);
  auto garbled = Dialog::create(settingsTemplate(), 0, nullptr);
  EXPECT_EQ(garbled->runModal(), kIdCancel);
  EXPECT_EQ(garbled->checked(101), 0);
  auto last = Dialog::create(settingsTemplate(), 0, nullptr);
  EXPECT_EQ(last->runModal(), kIdOk);
  EXPECT_EQ(machineDialogLog().size(), 3u);
}

// A dialog that only another thread closes: waitForClose runs the messages it posts, and gives
// up after its bound when nothing comes. Also as a step of a machine-wide script.
TEST_F(ModelTest, AWaitingScriptLetsAnotherThreadCloseTheDialog) {
  // The handler ends the dialog with OK on the command IDOK, as a dialog whose only button is
  // Cancel does when its watcher posts that command.
  Handler okOnCommand = [](Dialog& d, const Notification& n) {
    if (n.code == Notify::kCommand && n.id == kIdOk)
      d.end(kIdOk);
    return true;
  };
  DialogTemplate tmpl{"Watched",       100, 50,
                      "MS Sans Serif", 8,   {{ControlKind::kButton, kIdCancel, "Cancel", 5, 5, 40, 14, 0}}};
  auto watched = Dialog::create(tmpl, 0, okOnCommand);
  std::thread watcher([hwnd = watched->hwnd()] {
    Clock::instance().sleep(50);
    PostMessage(hwnd, wm::kCommand, kIdOk, 0);
  });
  EXPECT_TRUE(watched->waitForClose(60000));
  watcher.join();
  EXPECT_EQ(watched->result(), kIdOk);

  auto alone = Dialog::create(tmpl, 0, okOnCommand);
  EXPECT_FALSE(alone->waitForClose(20));
  EXPECT_EQ(alone->runModal(), kIdCancel);

  resetMachineDialogs();
  scriptMachineDialog("Watched", {{DialogStep::Kind::kWait, 0, 60000, ""}});
  auto scripted = Dialog::create(tmpl, 0, okOnCommand);
  std::thread late([hwnd = scripted->hwnd()] { PostMessage(hwnd, wm::kCommand, kIdOk, 0); });
  EXPECT_EQ(scripted->runModal(), kIdOk);
  late.join();
  EXPECT_EQ(machineDialogLog(), (std::vector<ModalRecord>{{"Watched", kIdOk, true}}));
}

TEST_F(ModelTest, AnEditsLimitAndTheApplicationsMessagesReachTheDialog) {
  std::vector<std::tuple<int, WPARAM, LPARAM>> messages;
  Handler takeMessages = [&messages](Dialog&, const Notification& n) {
    if (n.code != Notify::kMessage)
      return false;
    messages.emplace_back(n.id, n.wParam, n.lParam);
    return n.id != 0x7FF0;  // one message the dialog leaves to the default path
  };
  DialogTemplate tmpl{"Limited", 100, 50, "MS Sans Serif", 8, {{ControlKind::kEdit, 10, "", 5, 5, 60, 12, 0}}};
  auto d = Dialog::create(tmpl, 0, takeMessages);
  EXPECT_TRUE(d->type(10, "abcdef"));
  EXPECT_EQ(d->text(10), "abcdef");
  d->edit(10)->textLimit = 4;
  EXPECT_TRUE(d->type(10, "abcdef"));
  EXPECT_EQ(d->text(10), "abcd");
  EXPECT_TRUE(d->setText(10, "abcdef"));  // the program's own text is not cut
  EXPECT_EQ(d->text(10), "abcdef");

  EXPECT_EQ(SendMessage(d->hwnd(), 0x703, 7, 9), 0);
  EXPECT_EQ(SendMessage(d->hwnd(), 0x7FF0, 1, 2), 0);
  EXPECT_EQ(SendMessage(d->hwnd(), 0x8001, 0, 0), 0);  // outside the range: never the handler's
  EXPECT_TRUE(PostMessage(d->hwnd(), 0x500, 3, 4));
  EXPECT_FALSE(d->waitForClose(20));
  EXPECT_EQ(messages, (std::vector<std::tuple<int, WPARAM, LPARAM>>{{0x703, 7, 9}, {0x7FF0, 1, 2}, {0x500, 3, 4}}));
}

// ---- list views: selection of several rows, row images ----

namespace listview {

enum class Act : uint8_t { kClick, kCtrlClick, kNowhere };
struct Step {
  Act act;
  int row;
};
struct SelectionCase {
  const char* name;
  uint32_t flags;
  std::vector<Step> steps;
  std::vector<uint32_t> states;  // of the four rows after the steps
  std::string changes;           // the item-changed notifications of the last step, "row:state "
  bool lastTaken = true;
};

}  // namespace listview

TEST_F(ModelTest, ListViewSelectionCases) {
  using listview::Act;
  constexpr uint32_t F = lvis::kFocused, S = lvis::kSelected;
  const std::vector<listview::SelectionCase> cases = {
      {"click", cf::kMultiSelect, {{Act::kClick, 2}}, {0, 0, F | S, 0}, "2:3 "},
      {"click moves the selection",
       cf::kMultiSelect,
       {{Act::kClick, 0}, {Act::kClick, 3}},
       {0, 0, 0, F | S},
       "0:0 3:3 "},
      {"ctrl adds rows",
       cf::kMultiSelect,
       {{Act::kClick, 0}, {Act::kCtrlClick, 2}, {Act::kCtrlClick, 3}},
       {S, 0, S, F | S},
       "2:2 3:3 "},
      {"ctrl on a selected row deselects it",
       cf::kMultiSelect,
       {{Act::kClick, 1}, {Act::kCtrlClick, 1}},
       {0, F, 0, 0},
       "1:1 "},
      {"click drops the others",
       cf::kMultiSelect,
       {{Act::kClick, 0}, {Act::kCtrlClick, 1}, {Act::kClick, 3}},
       {0, 0, 0, F | S},
       "0:0 1:0 3:3 "},
      {"a click on no row deselects all, the focus stays",
       cf::kMultiSelect,
       {{Act::kClick, 0}, {Act::kCtrlClick, 2}, {Act::kNowhere, -1}},
       {0, 0, F, 0},
       "0:0 2:1 "},
      {"single selection takes no ctrl click",
       0,
       {{Act::kClick, 1}, {Act::kCtrlClick, 2}},
       {0, F | S, 0, 0},
       "",
       false},
      {"single selection: one row", 0, {{Act::kClick, 1}, {Act::kClick, 2}}, {0, 0, F | S, 0}, "1:0 2:3 "},
      {"a row out of range changes nothing",
       cf::kMultiSelect,
       {{Act::kClick, 1}, {Act::kClick, 4}},
       {0, F | S, 0, 0},
       "",
       false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    resetModel();
    DialogTemplate t{"Rows", 200, 120, "MS Sans Serif", 8, {{ControlKind::kListView, 10, "", 5, 5, 150, 80, tc.flags}}};
    std::string changes;
    int nowhereClicks = 0;
    auto d = Dialog::create(t, 0, [&](Dialog& dlg, const Notification& n) {
      if (n.code == Notify::kInit)
        for (int i = 0; i < 4; ++i)
          dlg.edit(10)->addRow({"row " + std::to_string(i)});
      if (n.code == Notify::kItemChanged)
        changes += std::to_string(n.wParam) + ":" + std::to_string(n.lParam) + " ";
      if (n.code == Notify::kClicked && n.id == 10 && n.wParam == static_cast<WPARAM>(-1))
        ++nowhereClicks;
      return false;
    });
    ASSERT_TRUE(d);
    bool taken = true;
    for (const auto& step : tc.steps) {
      changes.clear();
      taken = step.act == Act::kClick       ? d->select(10, step.row)
              : step.act == Act::kCtrlClick ? d->toggleSelect(10, step.row)
                                            : d->clickNowhere(10);
    }
    EXPECT_EQ(taken, tc.lastTaken);
    const Control* list = d->control(10);
    for (int row = 0; row < 4; ++row)
      EXPECT_EQ(list->rowState(row), tc.states[static_cast<size_t>(row)]) << "row " << row;
    EXPECT_EQ(changes, tc.changes);
    if (tc.steps.back().act == Act::kNowhere) {
      EXPECT_EQ(nowhereClicks, 1);
    }
    // The selected rows walked from the top, as the program reads them.
    std::vector<int> walked, expected;
    for (int row = list->nextSelectedRow(); row >= 0; row = list->nextSelectedRow(row))
      walked.push_back(row);
    for (int row = 0; row < 4; ++row)
      if (tc.states[static_cast<size_t>(row)] & S)
        expected.push_back(row);
    EXPECT_EQ(walked, expected);
  }
}

TEST_F(ModelTest, ListViewRowsKeepStateAndImageWhenOthersGo) {
  DialogTemplate t{"Rows",          200, 120,
                   "MS Sans Serif", 8,   {{ControlKind::kListView, 10, "", 5, 5, 150, 80, cf::kMultiSelect}}};
  auto d = Dialog::create(t, 0, [](Dialog&, const Notification&) { return false; });
  ASSERT_TRUE(d);
  {
    auto list = d->edit(10);
    auto image = std::make_shared<const gdi::Bitmap>(*gdi::Bitmap::create(16, 16, 24));
    list->imageList = {image, image};
    for (int i = 0; i < 4; ++i)
      list->addRow({"row " + std::to_string(i)});
    EXPECT_TRUE(list->setRowImage(1, 1));
    EXPECT_TRUE(list->setRowImage(3, 0));
    EXPECT_FALSE(list->setRowImage(4, 0));
    EXPECT_TRUE(list->setRowState(2, lvis::kSelected));
    EXPECT_TRUE(list->setRowState(3, lvis::kSelected | lvis::kFocused));
  }
  {
    auto list = d->edit(10);
    EXPECT_TRUE(list->removeRow(0));
    EXPECT_FALSE(list->removeRow(3));
  }
  const Control* list = d->control(10);
  EXPECT_EQ(list->rows, (std::vector<std::vector<std::string>>{{"row 1"}, {"row 2"}, {"row 3"}}));
  EXPECT_EQ(list->rowImage(0), 1);
  EXPECT_EQ(list->rowImage(1), -1);
  EXPECT_EQ(list->rowImage(2), 0);
  EXPECT_EQ(list->rowState(1), lvis::kSelected);
  EXPECT_EQ(list->rowState(2), lvis::kSelected | lvis::kFocused);
  EXPECT_EQ(list->selection, 2);  // the focused row followed
  EXPECT_EQ(list->nextSelectedRow(), 1);
}

namespace listview {

// A step on a list of three rows: a click on a row's box, Space in the list (on the focused
// row), a click selecting a row, or the program's own check call.
enum class Box : uint8_t { kClickBox, kSpace, kSelect, kProgram };
struct BoxStep {
  Box act;
  int row;
};
struct BoxCase {
  const char* name;
  uint32_t extendedStyle;
  bool disabled;
  std::vector<BoxStep> steps;
  std::vector<bool> checks;  // of the three rows after the steps
  std::string changes;       // every item-changed notification, "row:state "
  bool lastTaken = true;
};

}  // namespace listview

TEST_F(ModelTest, ListViewCheckBoxesAreToggledByClickAndSpace) {
  using listview::Box;
  constexpr uint32_t kBoxes = lvs_ex::kCheckBoxes | lvs_ex::kFullRowSelect;
  const std::vector<listview::BoxCase> cases = {
      {"a click checks a row", kBoxes, false, {{Box::kClickBox, 1}}, {false, true, false}, "1:8192 "},
      {"a second click clears it",
       kBoxes,
       false,
       {{Box::kClickBox, 1}, {Box::kClickBox, 1}},
       {false, false, false},
       "1:8192 1:4096 "},
      {"space flips the focused row, with its selection bits",
       kBoxes,
       false,
       {{Box::kSelect, 2}, {Box::kSpace, 0}},
       {false, false, true},
       "2:4099 2:8195 "},
      {"space without a focused row does nothing", kBoxes, false, {{Box::kSpace, 0}}, {false, false, false}, "", false},
      {"the program's check tells nobody",
       kBoxes,
       false,
       {{Box::kProgram, 0}, {Box::kClickBox, 2}},
       {true, false, true},
       "2:8192 "},
      {"a list without boxes takes no box click",
       lvs_ex::kFullRowSelect,
       false,
       {{Box::kClickBox, 0}},
       {false, false, false},
       "",
       false},
      {"a row out of range", kBoxes, false, {{Box::kClickBox, 3}}, {false, false, false}, "", false},
      {"a disabled list", kBoxes, true, {{Box::kClickBox, 0}}, {false, false, false}, "", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    resetModel();
    DialogTemplate t{"Boxes", 200, 120, "MS Sans Serif", 8, {{ControlKind::kListView, 10, "", 5, 5, 150, 80, 0}}};
    std::string changes;
    auto d = Dialog::create(t, 0, [&](Dialog& dlg, const Notification& n) {
      if (n.code == Notify::kInit) {
        dlg.edit(10)->extendedStyle = tc.extendedStyle;
        for (int i = 0; i < 3; ++i)
          dlg.edit(10)->addRow({"row " + std::to_string(i)});
        dlg.enable(10, !tc.disabled);
      }
      if (n.code == Notify::kItemChanged)
        changes += std::to_string(n.wParam) + ":" + std::to_string(n.lParam) + " ";
      return false;
    });
    ASSERT_TRUE(d);
    bool taken = true;
    for (const auto& step : tc.steps) {
      switch (step.act) {
        case Box::kClickBox:
          taken = d->toggleRowCheck(10, step.row);
          break;
        case Box::kSpace:
          taken = d->keyDown(10, kVkSpace);
          break;
        case Box::kSelect:
          taken = d->select(10, step.row);
          break;
        case Box::kProgram:
          taken = d->edit(10)->setRowChecked(step.row, true);
          break;
      }
    }
    EXPECT_EQ(taken, tc.lastTaken);
    const Control* list = d->control(10);
    for (int row = 0; row < 3; ++row)
      EXPECT_EQ(list->rowChecked(row), tc.checks[static_cast<size_t>(row)]) << "row " << row;
    EXPECT_EQ(changes, tc.changes);
  }
  // A box stays with its row when a row before it goes.
  DialogTemplate t{"Boxes", 200, 120, "MS Sans Serif", 8, {{ControlKind::kListView, 10, "", 5, 5, 150, 80, 0}}};
  auto d = Dialog::create(t, 0, [](Dialog&, const Notification&) { return false; });
  ASSERT_TRUE(d);
  auto list = d->edit(10);
  list->extendedStyle = lvs_ex::kCheckBoxes;
  for (int i = 0; i < 3; ++i)
    list->addRow({"row " + std::to_string(i)});
  EXPECT_TRUE(list->setRowChecked(2, true));
  EXPECT_TRUE(list->removeRow(0));
  EXPECT_EQ(list->rowState(1), lvis::kChecked);
  EXPECT_EQ(list->rowState(0), lvis::kUnchecked);
}

TEST_F(ModelTest, ResizingKeepsTheMinimumAndKeysReachTheOwner) {
  DialogTemplate t{"Sized", 200, 120, "MS Sans Serif", 8, {{ControlKind::kListView, 10, "", 5, 5, 150, 80, 0}}};
  std::vector<std::pair<int, int>> sizes;
  std::vector<std::pair<int, WPARAM>> keys;
  auto d = Dialog::create(t, 0, [&](Dialog&, const Notification& n) {
    if (n.code == Notify::kSize)
      sizes.emplace_back(plat::loWord(uint64_t(n.lParam)), plat::hiWord(uint64_t(n.lParam)));
    if (n.code == Notify::kKeyDown)
      keys.emplace_back(n.id, n.wParam);
    return n.code == Notify::kKeyDown;
  });
  ASSERT_TRUE(d);
  EXPECT_EQ(d->pixelSize(), (gdi::Size{300, 195}));  // from the template until resized
  d->setMinimumSize({480, 240});
  EXPECT_TRUE(d->resize({590, 432}));
  EXPECT_TRUE(d->resize({100, 300}));
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{590, 432}, {480, 300}}));
  EXPECT_EQ(d->pixelSize(), (gdi::Size{480, 300}));
  EXPECT_TRUE(d->placeControl(10, {7, 8, 400, 250}));
  EXPECT_EQ(d->pixelRect(10), (gdi::Rect{7, 8, 400, 250}));
  EXPECT_TRUE(d->keyDown(10, 46));
  EXPECT_FALSE(d->keyDown(11, 46));
  EXPECT_EQ(keys, (std::vector<std::pair<int, WPARAM>>{{10, 46}}));
}

namespace context {

// A right click over a control: the notification's id, row and point, and the list's selection.
struct ContextCase {
  const char* name;
  int id;
  int row;
  bool taken;
  int seenId;   // -2: no notification
  int seenRow;  // wParam
  int selected;
};

}  // namespace context

TEST_F(ModelTest, RightClicksReachTheOwnerAsContextMenuRequests) {
  const std::vector<context::ContextCase> cases = {
      {"a row of a list view selects it first", 10, 2, true, 10, 2, 2},
      {"below the rows", 10, -1, true, 10, -1, 0},
      {"a row past the end is no row", 10, 7, true, 10, -1, 0},
      {"an edit gets no row", 11, 2, true, 11, -1, 0},
      {"a disabled control's click is the dialog's", 12, -1, true, 0, -1, 0},
      {"the dialog's own area", 0, -1, true, 0, -1, 0},
      {"a hidden control takes none", 13, -1, false, -2, 0, 0},
      {"an unknown id takes none", 99, -1, false, -2, 0, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    resetModel();
    DialogTemplate t{"Context",
                     200,
                     120,
                     "MS Sans Serif",
                     8,
                     {{ControlKind::kListView, 10, "", 5, 5, 150, 60, 0},
                      {ControlKind::kEdit, 11, "", 5, 70, 100, 12, 0},
                      {ControlKind::kButton, 12, "Off", 5, 90, 50, 14, cf::kDisabled},
                      {ControlKind::kButton, 13, "Gone", 60, 90, 50, 14, cf::kHidden}}};
    int seenId = -2;
    WPARAM seenRow = 0;
    gdi::Point seenAt;
    auto d = Dialog::create(t, 0, [&](Dialog& dlg, const Notification& n) {
      if (n.code == Notify::kInit) {
        for (int i = 0; i < 3; ++i)
          dlg.edit(10)->addRow({"row " + std::to_string(i)});
        dlg.select(10, 0);
      }
      if (n.code != Notify::kContextMenu)
        return false;
      seenId = n.id;
      seenRow = n.wParam;
      seenAt = contextMenuPoint(n.lParam);
      return true;
    });
    ASSERT_TRUE(d);
    EXPECT_EQ(d->contextMenu(tc.id, {300, -20}, tc.row), tc.taken);
    EXPECT_EQ(seenId, tc.seenId);
    if (tc.seenId != -2) {
      EXPECT_EQ(static_cast<int>(seenRow), tc.seenRow);
      EXPECT_EQ(seenAt, (gdi::Point{300, -20}));     // signed halves
      EXPECT_EQ(cursorPos(), (gdi::Point{300, 0}));  // held on the screen
    }
    EXPECT_EQ(d->control(10)->selection, tc.selected);
  }
}

TEST_F(ModelTest, ASheetsOwnButtonsTakeHelpAndRightClicks) {
  PropertySheet sheet("Buttons", 0);
  sheet.addPage(DialogTemplate{"Page", 100, 50, "MS Sans Serif", 8, {}},
                [](Dialog&, const Notification&) { return false; });
  ASSERT_TRUE(sheet.create());
  sheet.addButton(901, "Send");
  sheet.addButton(9, "Help");
  EXPECT_FALSE(sheet.helpButton(901));  // no handler yet
  std::vector<std::pair<int, std::optional<gdi::Point>>> seen;
  sheet.setButtonHelpHandler([&](PropertySheet&, int id, std::optional<gdi::Point> at) {
    seen.emplace_back(id, at);
    return true;
  });
  EXPECT_TRUE(sheet.helpButton(901));
  EXPECT_TRUE(sheet.contextMenuButton(9, {40, 50}));
  sheet.showButton(9, false);
  EXPECT_FALSE(sheet.contextMenuButton(9, {40, 50}));
  EXPECT_FALSE(sheet.helpButton(1234));
  EXPECT_EQ(seen,
            (std::vector<std::pair<int, std::optional<gdi::Point>>>{{901, std::nullopt}, {9, gdi::Point{40, 50}}}));
}

TEST_F(ModelTest, DateTimePickersHoldTheirValueInTheirRange) {
  DialogTemplate t{"Later",
                   200,
                   80,
                   "MS Sans Serif",
                   8,
                   {{ControlKind::kDateTime, 20, "", 5, 5, 80, 12, 0},
                    {ControlKind::kDateTime, 21, "", 5, 20, 80, 12, cf::kTimeFormat},
                    {ControlKind::kEdit, 22, "", 5, 40, 80, 12, 0}}};
  std::vector<int> changed;
  auto d = Dialog::create(t, 0, [&](Dialog&, const Notification& n) {
    if (n.code == Notify::kChanged)
      changed.push_back(n.id);
    return false;
  });
  ASSERT_TRUE(d);
  const DateTime least{1980, 1, 1, 0, 0, 0}, most{2038, 1, 17, 23, 59, 59};
  for (int id : {20, 21})
    ASSERT_TRUE(d->setDateRange(id, least, most));
  EXPECT_FALSE(d->setDateRange(20, most, least));
  EXPECT_FALSE(d->setDateRange(22, least, most));
  struct Case {
    const char* name;
    int id;
    DateTime value;
    bool picked;
  };
  const std::vector<Case> cases = {
      {"a day in range", 20, {2026, 12, 29, 10, 30, 0}, true},
      {"the range's last second", 21, most, true},
      {"past the range", 20, {2038, 1, 18, 0, 0, 0}, false},
      {"before the range", 21, {1979, 12, 31, 23, 59, 59}, false},
      {"a leap day", 20, {2028, 2, 29, 8, 0, 0}, true},
      {"no such day", 20, {2027, 2, 29, 8, 0, 0}, false},
      {"no such hour", 21, {2027, 3, 1, 24, 0, 0}, false},
      {"no picker", 22, {2027, 3, 1, 0, 0, 0}, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    changed.clear();
    const std::optional<DateTime> before = d->dateTime(tc.id);
    EXPECT_EQ(d->pickDateTime(tc.id, tc.value), tc.picked);
    EXPECT_EQ(changed, tc.picked ? std::vector<int>{tc.id} : std::vector<int>{});
    EXPECT_EQ(d->dateTime(tc.id), tc.picked ? std::optional(tc.value) : before);
  }
  EXPECT_EQ(d->text(20), "2028-02-29");
  EXPECT_EQ(d->text(21), "23:59:59");
  // The program's value takes no notification; a narrower range pulls the value into it.
  changed.clear();
  EXPECT_TRUE(d->setDateTime(20, {1999, 12, 31, 23, 0, 0}));
  EXPECT_TRUE(d->setDateRange(20, {2000, 1, 1, 0, 0, 0}, most));
  EXPECT_EQ(d->dateTime(20), (DateTime{2000, 1, 1, 0, 0, 0}));
  EXPECT_EQ(d->text(20), "2000-01-01");
  EXPECT_TRUE(changed.empty());
}
