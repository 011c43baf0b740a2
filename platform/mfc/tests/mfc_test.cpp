// The framework classes: strings and resources, a dialog and a sheet of three pages driven by
// id through the model, device contexts and fonts, and a print job with the printing dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "plat/gdi.h"
#include "plat/mfc.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "plat/win32.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat::mfc;
namespace ui = plat::ui;
namespace gdi = plat::gdi;

// Two templates are registered under this id, "Station" by the fixture and "Rows" by the
// right-click test, so a dialog built with it loads whichever one the current resource component
// holds.
constexpr UINT kDialogId = 300;
// Indexed by page number, so an index must stay within 0 to 2; the fixture registers one page
// template for each entry.
constexpr UINT kPageIds[] = {310, 311, 312};

class MfcTest : public svtest::MachineFixture {
 protected:
  // The base fixture comes up first, then the model and the message box log are emptied. Tests
  // rely on that: one of them expects exactly one logged box, and others expect a dialog without a
  // script to be cancelled.
  void SetUp() override {
    svtest::MachineFixture::SetUp();
    ui::resetModel();
    plat::resetMessageBoxes();
    using K = ui::ControlKind;
    ui::ResourceTable t;
    // String 2 carries the %1 that AfxFormatString1 fills. 61507 is also an id of the framework's
    // own strings, which lets a test show which of the two is found.
    t.strings = {{1, "Fax Setup"}, {2, "Pages: %1"}, {61507, "Sheet %u"}};
    // The default flag on OK is what makes Enter in the dialog reach OnOK. Scripts find this
    // dialog by its caption, so renaming "Station" here would leave them unmatched.
    t.dialogs[kDialogId] = ui::DialogTemplate{"Station",
                                              180,
                                              90,
                                              "MS Sans Serif",
                                              8,
                                              {{K::kEdit, 100, "", 5, 5, 100, 12, 0},
                                               {K::kEdit, 101, "", 5, 20, 40, 12, 0},
                                               {K::kListBox, 102, "", 5, 35, 80, 40, 0},
                                               {K::kButton, 103, "&Clear", 100, 35, 50, 14, 0},
                                               {K::kButton, IDOK, "OK", 70, 72, 50, 14, ui::cf::kDefault},
                                               {K::kButton, IDCANCEL, "Cancel", 125, 72, 50, 14, 0}}};
    // All three pages use the control ids 200 and 201. They do not clash because each page is a
    // dialog of its own and looks ids up among its own controls.
    for (int i = 0; i < 3; ++i)
      t.dialogs[static_cast<int>(kPageIds[i])] = ui::DialogTemplate{
          "Page " + std::to_string(i),
          160,
          80,
          "MS Sans Serif",
          8,
          {{K::kEdit, 200, "", 5, 5, 100, 12, 0}, {K::kCheckBox, 201, "&Enabled", 5, 20, 80, 10, 0}}};
    ui::registerResources("svtestui", t);
    // Ids are resolved through the current component, so this must follow the registration and
    // come before any string or dialog is loaded.
    AfxSetResourceComponent("svtestui");
  }
};

TEST_F(MfcTest, StringsAndResources) {
  CString s("  Fax Log  ");
  s.TrimLeft();
  s.TrimRight();
  EXPECT_EQ(s, "Fax Log");
  EXPECT_EQ(s.Left(3), "Fax");
  EXPECT_EQ(s.Mid(4), "Log");
  EXPECT_EQ(s.Mid(4, 1), "L");
  // Positions and counts beyond the text are cut to what is there: "Fax Log" has 7 characters, so
  // Mid(40) is empty and Right(30) is the whole string.
  EXPECT_EQ(s.Mid(40), "");
  EXPECT_EQ(s.Right(3), "Log");
  EXPECT_EQ(s.Right(30), "Fax Log");
  EXPECT_EQ(s.Find("Log"), 4);
  // The second argument is where the search starts. The x stands at index 2, so a search from
  // index 5 misses it and gives -1.
  EXPECT_EQ(s.Find('x', 5), -1);
  EXPECT_EQ(s.ReverseFind('a'), 1);
  s.MakeUpper();
  EXPECT_EQ(s + "!", "FAX LOG!");
  CString f;
  f.Format("%s %05d %u", "Fax", 42, 7u);
  EXPECT_EQ(f, "Fax 00042 7");
  EXPECT_EQ(CString('-', 3), "---");

  EXPECT_TRUE(f.LoadString(1));
  EXPECT_EQ(f, "Fax Setup");
  EXPECT_TRUE(f.LoadString(61507));  // the component's own wins
  EXPECT_EQ(f, "Sheet %u");
  EXPECT_TRUE(f.LoadString(AFX_IDP_FAILED_TO_START_PRINT));  // the framework's
  EXPECT_EQ(f, "Could not start print job.");
  // A failed load also empties the string, so the text of the previous load does not linger in f.
  EXPECT_FALSE(f.LoadString(9));
  EXPECT_TRUE(f.IsEmpty());
  AfxFormatString1(f, 2, "1-3");
  EXPECT_EQ(f, "Pages: 1-3");
  AfxFormatString1(f, AFX_IDS_PRINTONPORT, "LPT1:");
  EXPECT_EQ(f, "on LPT1:");

  // Constructing the application object is enough for AfxGetApp to find it, and its name becomes
  // the caption of AfxMessageBox.
  CWinApp app("Sorvana Fax");
  EXPECT_EQ(AfxGetApp(), &app);
  // No answer is arranged for this box, and a yes/no box then returns yes. The number 1 is a
  // string id, so the logged text is "Fax Setup".
  EXPECT_EQ(AfxMessageBox(1, plat::mb::kYesNo), plat::idc::kYes);
  auto log = plat::messageBoxLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].caption, "Sorvana Fax");
  EXPECT_EQ(log[0].text, "Fax Setup");
}

// A dialog that fills its list at start, clears it on a button and takes its values on OK.
class StationDialog : public CDialog {
 public:
  StationDialog() : CDialog(kDialogId) {}
  // Copies the members into the controls, which already exist at this point; OnOK makes the return
  // trip. The list box is filled here too, since its items live in the window and not in the
  // object.
  BOOL OnInitDialog() override {
    SetDlgItemText(100, m_name);
    SetDlgItemInt(101, m_rings);
    GetDlgItem(102)->editControl()->addItem("Line 1");
    GetDlgItem(102)->editControl()->addItem("Line 2");
    return TRUE;
  }
  // Checks before it stores, so a refused OK leaves both members as they were. With "12" in
  // control 101 the number parses but exceeds 9: the focus moves to that edit and the dialog stays
  // open. With "4" both values are taken and the base class ends the dialog with IDOK.
  void OnOK() override {
    BOOL ok = FALSE;
    UINT rings = GetDlgItemInt(101, &ok);
    if (!ok || rings > 9) {
      GotoDlgCtrl(GetDlgItem(101));
      return;  // stays open
    }
    m_rings = rings;
    GetDlgItemText(100, m_name);
    CDialog::OnOK();
  }
  // Records each command before deciding on it, so the list also holds those the dialog does not
  // handle. The low word is the control's id and the high word the notification; both are
  // compared, as one control can send several kinds.
  BOOL OnCommand(WPARAM w, LPARAM) override {
    commands.push_back(w);
    if (LOWORD(w) == 103 && HIWORD(w) == BN_CLICKED) {
      GetDlgItem(102)->editControl()->clearItems();
      // Disabling the button inside its own handler is what makes a second click on it fail.
      GetDlgItem(103)->EnableWindow(FALSE);
      return TRUE;
    }
    return FALSE;
  }
  CString m_name = "Front desk";
  UINT m_rings = 2;
  std::vector<WPARAM> commands;
};

TEST_F(MfcTest, ADialogRunsModallyDrivenById) {
  // The script is stored under the caption and runs inside DoModal, so it has to be set
  // beforehand. It serves one run: the second StationDialog below finds none.
  ui::scriptDialog("Station", [](ui::Dialog& d) {
    EXPECT_EQ(d.text(100), "Front desk");
    EXPECT_EQ(d.control(102)->items.size(), 2u);
    d.select(102, 1);
    EXPECT_TRUE(d.click(103));
    EXPECT_FALSE(d.click(103));  // disabled by the handler
    EXPECT_TRUE(d.control(102)->items.empty());
    d.type(100, "Back office");
    d.type(101, "12");
    d.pressEnter();  // refused: too many rings
    EXPECT_FALSE(d.ended());
    EXPECT_EQ(d.focus(), 101);
    d.type(101, "4");
    d.pressEnter();
  });
  StationDialog dlg;
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.m_name, "Back office");
  EXPECT_EQ(dlg.m_rings, 4u);
  // One entry for each action of the script: the selection, the click, then three edits. A typed
  // text counts as one change whatever its length, the click on the disabled button sends nothing,
  // and neither does filling the controls in OnInitDialog. Enter goes to OnOK and leaves no entry
  // here.
  EXPECT_EQ(dlg.commands,
            (std::vector<WPARAM>{MAKEWPARAM(102, LBN_SELCHANGE), MAKEWPARAM(103, BN_CLICKED),
                                 MAKEWPARAM(100, EN_CHANGE), MAKEWPARAM(101, EN_CHANGE), MAKEWPARAM(101, EN_CHANGE)}));
  EXPECT_EQ(dlg.GetSafeHwnd(), 0u);  // the window is gone after the loop

  // Without a script nobody answers: Cancel, and the values stay.
  StationDialog second;
  EXPECT_EQ(second.DoModal(), IDCANCEL);
  EXPECT_EQ(second.m_name, "Front desk");

  CDialog missing(999);
  // A template that cannot be found gives -1, which keeps a dialog that did not open apart from
  // one that was cancelled.
  EXPECT_EQ(missing.DoModal(), -1);

  // Modeless: the controls are there until DestroyWindow.
  StationDialog modeless;
  // Create returns at once with the window up and runs no loop, so the test works on the controls
  // directly and has to destroy the window itself.
  ASSERT_TRUE(modeless.Create(kDialogId));
  EXPECT_EQ(plat::FindWindow(nullptr, "Station"), modeless.GetSafeHwnd());
  modeless.GetDlgItem(100)->SetWindowText("Set");
  EXPECT_EQ(modeless.GetDlgItem(100)->GetWindowText(), "Set");
  EXPECT_EQ(modeless.GetDlgItem(555), nullptr);
  modeless.CheckDlgButton(100, 1);  // an edit has no check
  EXPECT_EQ(modeless.IsDlgButtonChecked(100), 0u);
  EXPECT_TRUE(modeless.DestroyWindow());
  EXPECT_EQ(plat::FindWindow(nullptr, "Station"), 0u);
}

// Three pages: each keeps its edit's text and box on apply; page 1 cannot be left empty.
class SettingsPage : public CPropertyPage {
 public:
  // The pages of a sheet write to one shared list, which shows the order of calls across pages. It
  // is held by reference, so the vector must outlive the pages.
  SettingsPage(int index, std::vector<std::string>& seen)
      : CPropertyPage(kPageIds[index]), m_index(index), m_seen(seen) {}
  BOOL OnInitDialog() override {
    SetDlgItemText(200, m_value);
    CheckDlgButton(201, m_enabled);
    return TRUE;
  }
  BOOL OnSetActive() override { return note("active"), TRUE; }
  // The note is made before the check, so a refused leave is logged as well. GetDlgItemText
  // returns the length of the text; on page 1 a length of 0 gives FALSE and keeps the sheet there,
  // while the other pages let go without looking.
  BOOL OnKillActive() override {
    note("leave");
    CString text;
    return m_index != 1 || GetDlgItemText(200, text) > 0;
  }
  // A click on the box or a change in an edit marks the page as modified, and that is what enables
  // the sheet's Apply button.
  BOOL OnCommand(WPARAM w, LPARAM) override {
    if (LOWORD(w) == 201 || HIWORD(w) == EN_CHANGE)
      SetModified(TRUE);
    return TRUE;
  }
  // Copies the controls back to the members. It has to happen here, as the page's window is gone
  // once DoModal returns and the test reads the values after that.
  BOOL OnApply() override {
    note("apply");
    GetDlgItemText(200, m_value);
    m_enabled = IsDlgButtonChecked(201);
    return TRUE;
  }
  void OnReset() override { note("reset"); }

  CString m_value;
  // Holds a check state as IsDlgButtonChecked returns it, 1 for checked, and is passed back to
  // CheckDlgButton unchanged.
  UINT m_enabled = 0;

 private:
  void note(const char* what) { m_seen.push_back(std::to_string(m_index) + ":" + what); }
  int m_index;
  std::vector<std::string>& m_seen;
};

TEST_F(MfcTest, APropertySheetOfThreePages) {
  std::vector<std::string> seen;
  SettingsPage p0(0, seen), p1(1, seen), p2(2, seen);
  p0.m_value = "Station A";
  // The caption is given as string id 1, so the sheet is called "Fax Setup", the name its script
  // is stored under. The last argument is the page to start on.
  CPropertySheet sheet(1, nullptr, 0);
  EXPECT_EQ(plat::FindWindow(nullptr, "Fax Setup"), 0u);
  sheet.AddPage(&p0);
  sheet.AddPage(&p1);
  sheet.AddPage(&p2);
  ASSERT_EQ(sheet.GetPageCount(), 3);

  ui::scriptSheet("Fax Setup", [&](ui::PropertySheet& s) {
    EXPECT_EQ(plat::FindWindow(nullptr, "Fax Setup"), s.hwnd());
    EXPECT_EQ(s.page(0)->text(200), "Station A");
    // Filling the controls in OnInitDialog does not count as a change, so Apply starts out
    // disabled.
    EXPECT_FALSE(s.applyEnabled());
    s.page(0)->click(201);
    EXPECT_TRUE(s.applyEnabled());  // SetModified from the page
    EXPECT_TRUE(s.selectPage(1));
    EXPECT_EQ(sheet.GetActivePage(), &p1);
    EXPECT_FALSE(s.selectPage(2));  // page 1 is empty
    s.page(1)->type(200, "Line 2");
    EXPECT_TRUE(s.selectPage(2));
    // Apply first asks the active page whether it may be left, then calls OnApply on the pages in
    // order, and afterwards disables the button again. The sheet stays open.
    EXPECT_TRUE(s.pressApply());
    EXPECT_FALSE(s.applyEnabled());
    s.page(2)->type(200, "Third");
    // OK goes through the same leave and apply steps as Apply and then closes the sheet, so the
    // pages are applied a second time.
    EXPECT_TRUE(s.pressOk());
  });
  EXPECT_EQ(sheet.DoModal(), IDOK);
  EXPECT_EQ(p0.m_enabled, 1u);
  EXPECT_EQ(p1.m_value, "Line 2");
  EXPECT_EQ(p2.m_value, "Third");
  // "1:leave" stands twice because the first attempt was refused while the edit was empty. Each
  // "2:leave" is followed by a full round of applies, the first from Apply and the second from OK.
  // No page is reset, as the sheet ends with OK.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"0:active", "0:leave", "1:active", "1:leave", "1:leave", "2:active", "2:leave",
                                      "0:apply", "1:apply", "2:apply", "2:leave", "0:apply", "1:apply", "2:apply"}));
  EXPECT_EQ(p0.dialog(), nullptr);  // the pages' windows went with the sheet

  // Unscripted, with Apply switched off: cancelled, each shown page is reset.
  seen.clear();
  // The sheet starts on page 2 and is cancelled at once, so pages 0 and 1 are never shown and add
  // nothing to the list.
  CPropertySheet quiet("Quiet", nullptr, 2);
  quiet.m_psh.dwFlags |= PSH_NOAPPLYNOW;
  SettingsPage q0(0, seen), q1(1, seen), q2(2, seen);
  quiet.AddPage(&q0);
  quiet.AddPage(&q1);
  quiet.AddPage(&q2);
  EXPECT_EQ(quiet.DoModal(), IDCANCEL);
  EXPECT_EQ(seen, (std::vector<std::string>{"2:active", "2:reset"}));
}

// A sheet with buttons of its own in place of OK and Cancel: each click reaches OnCommand, a
// disabled one takes none, the standard OK is refused, and an unhandled Cancel cancels.
class ActionSheet : public CPropertySheet {
 public:
  ActionSheet() : CPropertySheet("Actions") {}
  // Buttons can be made only once the sheet's window exists, so they are created here; the test
  // shows CreateButton failing before DoModal. This runs for each DoModal, so a second run gets
  // its buttons anew.
  BOOL OnInitDialog() override {
    CreateButton(901, "Now");
    CreateButton(902, "Later");
    // Using the standard id means that a click OnCommand leaves unhandled still cancels the sheet.
    CreateButton(IDCANCEL, "Cancel");
    EnableButton(902, FALSE);
    ShowStandardButtons(FALSE);
    return TRUE;
  }
  // Button 901 ends the sheet itself with IDOK. The others return FALSE: 902 then has no further
  // effect and the sheet stays open, while IDCANCEL falls through to the default cancel.
  BOOL OnCommand(WPARAM w, LPARAM) override {
    clicks.push_back(static_cast<int>(LOWORD(w)));
    if (LOWORD(w) == 901) {
      EndDialog(IDOK);
      return TRUE;
    }
    return FALSE;
  }
  std::vector<int> clicks;
};

TEST_F(MfcTest, ASheetWithButtonsOfItsOwn) {
  std::vector<std::string> seen;
  SettingsPage page(0, seen);
  ActionSheet sheet;
  sheet.AddPage(&page);
  EXPECT_FALSE(sheet.CreateButton(903, "Not shown"));  // no sheet yet
  ui::scriptSheet("Actions", [&](ui::PropertySheet& s) {
    ASSERT_EQ(s.buttons().size(), 3u);
    EXPECT_EQ(s.buttons()[1].text, "Later");
    EXPECT_FALSE(s.standardButtonsShown());
    EXPECT_FALSE(s.pressOk());
    EXPECT_FALSE(s.pressButton(902));
    EXPECT_FALSE(s.pressButton(904));
    // The sheet object can be used from within the script, because the script runs while DoModal
    // is still in progress.
    EXPECT_TRUE(sheet.EnableButton(902, TRUE));
    EXPECT_TRUE(s.pressButton(902));
    EXPECT_FALSE(s.ended());
    EXPECT_TRUE(s.pressButton(901));
  });
  EXPECT_EQ(sheet.DoModal(), IDOK);
  // The first press of 902 came while it was disabled and is absent, so 902 appears once, before
  // the 901 that ended the sheet.
  EXPECT_EQ(sheet.clicks, (std::vector<int>{902, 901}));

  ui::scriptSheet("Actions", [&](ui::PropertySheet& s) { EXPECT_TRUE(s.pressButton(IDCANCEL)); });
  sheet.clicks.clear();
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
  EXPECT_EQ(sheet.clicks, (std::vector<int>{IDCANCEL}));
}

// The framework's help request of a sheet with a Help button: the Help button and F1 where no
// context help takes it reach the active page, and the sheet when the page does not handle them.
class HelpPage : public CPropertyPage {
 public:
  explicit HelpPage(std::vector<std::string>& seen) : CPropertyPage(kPageIds[1]), m_seen(seen) {}
  // Takes context help for control 201 alone. FALSE for another control, such as 200, turns F1
  // into the general help request, which comes back to OnCommandHelp below.
  BOOL OnHelpInfo(HELPINFO* info) override {
    if (info->iCtrlId != 201)
      return FALSE;
    m_seen.push_back("page: context help");
    return TRUE;
  }
  BOOL OnCommandHelp(WPARAM, LPARAM) override { return m_seen.push_back("page: help"), TRUE; }

 private:
  std::vector<std::string>& m_seen;
};

class HelpSheet : public CPropertySheet {
 public:
  explicit HelpSheet(std::vector<std::string>& seen) : CPropertySheet("Helped"), m_seen(seen) {}
  BOOL OnCommandHelp(WPARAM, LPARAM) override { return m_seen.push_back("sheet: help"), TRUE; }

 private:
  std::vector<std::string>& m_seen;
};

TEST_F(MfcTest, TheHelpRequestGoesToTheActivePageThenToItsSheet) {
  // The settings page writes its notes to a list of its own, so changing pages does not mix
  // "active" and "leave" entries with the help calls being checked.
  std::vector<std::string> seen, pageNotes;
  SettingsPage plain(0, pageNotes);
  HelpPage helped(seen);
  HelpSheet sheet(seen);
  sheet.AddPage(&plain);
  sheet.AddPage(&helped);
  // Without PSH_HASHELP the sheet has no Help button.
  ui::scriptSheet("Helped", [&](ui::PropertySheet& s) {
    EXPECT_TRUE(s.buttons().empty());
    EXPECT_FALSE(s.pressButton(IDHELP));
    EXPECT_TRUE(s.pressCancel());
  });
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
  EXPECT_TRUE(seen.empty());

  // The same sheet object is run again; the flag is read when the sheet opens, so setting it
  // between two runs is enough.
  sheet.m_psh.dwFlags |= PSH_HASHELP;
  ui::scriptSheet("Helped", [&](ui::PropertySheet& s) {
    ASSERT_EQ(s.buttons().size(), 1u);
    EXPECT_EQ(s.buttons()[0].id, IDHELP);
    EXPECT_EQ(s.buttons()[0].text, "Help");
    struct Step {
      int page;
      int f1Control;  // 0: the Help button
      const char* reaches;
    };
    // Page 0 has no help handler, so both the button and F1 end at the sheet. Page 1 answers the
    // request itself and the sheet is not asked. F1 on control 201 stops one step earlier, at
    // OnHelpInfo.
    for (const Step& step : {Step{0, 0, "sheet: help"}, Step{0, 200, "sheet: help"}, Step{1, 0, "page: help"},
                             Step{1, 200, "page: help"}, Step{1, 201, "page: context help"}}) {
      seen.clear();
      ASSERT_TRUE(s.selectPage(step.page));
      EXPECT_TRUE(step.f1Control ? s.page(step.page)->help(step.f1Control) : s.pressButton(IDHELP));
      EXPECT_EQ(seen, std::vector<std::string>{step.reaches}) << step.page << " " << step.f1Control;
    }
    EXPECT_FALSE(s.ended());  // help leaves the sheet open
    EXPECT_TRUE(s.pressCancel());
  });
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
}

// A single-document program: File New makes the document, the frame of the program's own
// window with its view over the client area, in this order, and the frame becomes the main
// window; a second File New renews the document in the same frame; a document that refuses
// leaves no frame behind.
class NoteDoc : public CDocument {
 public:
  NoteDoc(std::vector<std::string>& seen, bool refuses) : m_seen(seen), m_refuses(refuses) {}
  // A refusing document returns FALSE without reaching the base class. The note comes first, so
  // the attempt shows in the list either way.
  BOOL OnNewDocument() override {
    m_seen.push_back("new document");
    return !m_refuses && CDocument::OnNewDocument();
  }

 private:
  std::vector<std::string>& m_seen;
  bool m_refuses;
};

class NoteFrame : public CFrameWnd {
 public:
  explicit NoteFrame(std::vector<std::string>& seen) : m_seen(seen) {}
  // Called with the template's resource id. The window class is registered through a function
  // static, so a second frame in the same process does not register it again. The frame must store
  // its handle in m_hWnd, and FALSE reports that no window was made.
  BOOL LoadFrame(UINT resourceId) override {
    m_seen.push_back("frame " + std::to_string(resourceId));
    static const bool registered = plat::RegisterClass(plat::WndClass{0, plat::DefWindowProc, "NoteFrame"});
    (void)registered;
    m_hWnd = plat::CreateWindowEx(0, "NoteFrame", "Notes", 0, 10, 10, 200, 100, 0, 0, nullptr, nullptr);
    return m_hWnd != 0;
  }

 private:
  std::vector<std::string>& m_seen;
};

class NoteView : public CView {
 public:
  explicit NoteView(std::vector<std::string>& seen) : m_seen(seen) {}
  void OnDraw(CDC* dc) override {
    m_seen.push_back("draw");
    (void)dc->dc()->fillRect({0, 0, 200, 100}, {gdi::bs::kSolid, gdi::rgb(64, 64, 64), 0});
  }
  // The text noted depends on the links being in place: by the first update the view must already
  // know its document and its parent frame.
  void OnInitialUpdate() override {
    m_seen.push_back(GetDocument() && GetParentFrame() ? "initial update" : "initial update without frame");
    CView::OnInitialUpdate();
  }

 private:
  std::vector<std::string>& m_seen;
};

TEST_F(MfcTest, ASingleDocumentTemplateMakesTheFrameWithItsView) {
  // The list is declared before the application and the factories refer to it, so the application
  // is destroyed first and nothing can write to a list that is gone.
  for (const bool refuses : {false, true}) {
    std::vector<std::string> seen;
    CWinApp app("Notes");
    app.AddDocTemplate(std::make_unique<CSingleDocTemplate>(
        128, [&] { return std::make_unique<NoteDoc>(seen, refuses); },
        [&] { return std::make_unique<NoteFrame>(seen); }, [&] { return std::make_unique<NoteView>(seen); }));
    // Left as constructed, the command line information stands for File New, so
    // ProcessShellCommand makes the first document.
    CCommandLineInfo newDocument;
    EXPECT_EQ(app.ProcessShellCommand(newDocument), refuses ? FALSE : TRUE) << refuses;
    if (refuses) {
      // The frame is made before the document is asked, so a refusal comes with a window already
      // there, and it has to be taken down again.
      EXPECT_EQ(seen, (std::vector<std::string>{"frame 128", "new document"}));
      EXPECT_EQ(app.m_pMainWnd, nullptr);
      EXPECT_EQ(plat::FindWindow("NoteFrame", nullptr), 0u) << "the refused document's frame stayed";
      continue;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"frame 128", "new document", "initial update"}));
    auto* frame = dynamic_cast<CFrameWnd*>(app.m_pMainWnd);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(ui::isWindowVisible(frame->GetSafeHwnd()));
    CView* view = frame->GetActiveView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(plat::GetParent(view->GetSafeHwnd()), frame->GetSafeHwnd());
    EXPECT_EQ(plat::GetDlgCtrlID(view->GetSafeHwnd()), static_cast<int>(AFX_IDW_PANE_FIRST));
    EXPECT_EQ(ui::windowRect(view->GetSafeHwnd())->width(), ui::windowRect(frame->GetSafeHwnd())->width());
    ASSERT_NE(frame->GetActiveDocument(), nullptr);
    EXPECT_EQ(frame->GetActiveDocument()->views(), std::vector<CView*>{view});
    // Marks the document as changed so that the check after OnFileNew shows the flag being
    // cleared, not merely unset from the start.
    frame->GetActiveDocument()->SetModifiedFlag();

    // The view paints what OnDraw draws.
    seen.clear();
    (void)plat::SendMessage(view->GetSafeHwnd(), plat::wm::kPaint, 0, 0);
    EXPECT_EQ(seen, std::vector<std::string>{"draw"});

    seen.clear();
    app.OnFileNew();
    // There is no "frame 128" this time, because the existing frame and view are kept and just the
    // document is started afresh.
    EXPECT_EQ(seen, (std::vector<std::string>{"new document", "initial update"}));
    EXPECT_EQ(app.m_pMainWnd, frame);
    EXPECT_FALSE(frame->GetActiveDocument()->IsModified());

    // The handles are copied while the objects are still there; after the close the test asks
    // about the windows by handle and no longer touches frame or view.
    const HWND frameWindow = frame->GetSafeHwnd(), viewWindow = view->GetSafeHwnd();
    app.CloseAllDocuments(FALSE);
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    EXPECT_FALSE(plat::IsWindow(frameWindow));
    EXPECT_FALSE(plat::IsWindow(viewWindow));
  }
}

TEST_F(MfcTest, FontsAndContextsOnABitmap) {
  auto bmp = gdi::Bitmap::create(200, 60, 24);
  ASSERT_TRUE(bmp);
  CDC dc;
  dc.Attach(gdi::Dc::onBitmap(*bmp));
  CFont font;
  EXPECT_EQ(dc.SelectObject(&font), nullptr);  // never created
  // In GDI a negative height asks for the height of the characters, without the internal leading,
  // so the whole line may come out taller than 20.
  ASSERT_TRUE(font.CreateFont(-20, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "Courier New"));
  EXPECT_FALSE(font.CreatePointFont(80, "Arial"));  // holds one font until deleted
  // Selecting returns the font held before, even though the test had selected none until now. It
  // is kept so that it can be put back before the new font is deleted, as GDI expects.
  CFont* old = dc.SelectObject(&font);
  ASSERT_NE(old, nullptr);
  TEXTMETRIC tm;
  ASSERT_TRUE(dc.GetTextMetrics(&tm));
  EXPECT_GE(tm.height, 18);
  CSize one = dc.GetTextExtent("M", 1), ten = dc.GetTextExtent(CString('M', 10));
  EXPECT_EQ(ten.cx, 10 * one.cx);  // a fixed pitch
  EXPECT_TRUE(dc.TextOut(2, 2, "Fax"));
  // LineTo draws from the current position to the given point, so the pixel at (100, 50) lies on
  // the line and reads black, 0.
  EXPECT_TRUE(dc.MoveTo(0, 50));
  EXPECT_TRUE(dc.LineTo(199, 50));
  EXPECT_EQ(dc.SelectObject(old), &font);
  EXPECT_EQ(dc.dc()->getPixel(100, 50), 0u);
  // A context on a bitmap has no printer behind it, so starting a document fails with -1.
  EXPECT_EQ(dc.StartDoc("not a printer"), -1);
  EXPECT_TRUE(font.DeleteObject());
  EXPECT_FALSE(font.DeleteObject());
}

TEST_F(MfcTest, APrintJobWithThePrintingDialog) {
  gdi::PrinterInfo p;
  p.name = "Office";
  p.port = "LPT1:";
  p.dpiX = p.dpiY = 100;
  ASSERT_TRUE(gdi::addPrinter(p).ok());

  CPrintInfo info;
  EXPECT_EQ(info.m_pPD->DoModal(), IDCANCEL);  // nobody there
  ui::scriptCommonDialog(ui::CommonDialog::kPrint, {true, "", "Office", 0, 0, 1});
  // The upper limit must be set before the dialog runs: the accepted answer picks no range, so the
  // pages come out as 1 to 2.
  info.SetMaxPage(2);
  // With this flag the dialog also hands back a device context for the chosen printer, which the
  // job below attaches and prints on.
  info.m_pPD->m_pd.Flags |= PD_RETURNDC;
  ASSERT_EQ(info.m_pPD->DoModal(), IDOK);
  EXPECT_EQ(info.GetFromPage(), 1u);
  EXPECT_EQ(info.GetToPage(), 2u);
  EXPECT_EQ(info.m_pPD->GetDeviceName(), "Office");
  EXPECT_EQ(info.m_pPD->GetPortName(), "LPT1:");
  ASSERT_NE(info.m_pPD->m_pd.hDC, nullptr);

  CPrintingDialog progress(nullptr);
  ASSERT_TRUE(progress.Create(AFX_IDD_PRINTDLG));
  progress.SetDlgItemText(201, "R&D report");
  // A plain "&" in a control's text marks the next letter as its access key. The flags of this
  // control switch that off, so the ampersand in a document name is shown as it is.
  EXPECT_EQ(ui::displayText(progress.dialog()->text(201), progress.dialog()->control(201)->flags), "R&D report");

  CDC dc;
  dc.Attach(info.m_pPD->m_pd.hDC);
  // This procedure and the printing dialog meet in g_userAbort: Cancel in the dialog sets it, and
  // the job stops when it is seen. It is a global, so it is cleared before the job and again at
  // the end, or a later job would start out aborted.
  dc.SetAbortProc(AfxAbortProc);
  g_userAbort = false;
  ASSERT_GT(dc.StartDoc("Report"), 0);
  EXPECT_TRUE(dc.m_bPrinting);
  ASSERT_GT(dc.StartPage(), 0);
  dc.TextOut(0, 0, "page one");
  ASSERT_GT(dc.EndPage(), 0);
  ASSERT_GT(dc.EndDoc(), 0);
  EXPECT_TRUE(std::filesystem::exists(dc.outputPath()));

  // Cancel in the printing dialog stops the job after the page: nothing is kept.
  ASSERT_GT(dc.StartDoc("Second"), 0);
  // The path is read while the job is open, so the test can still look for the file after the job
  // has been dropped.
  std::string second = dc.outputPath();
  ASSERT_GT(dc.StartPage(), 0);
  // The click comes with a page open, and the job notices it at EndPage, which returns a negative
  // value and ends the printing state. No EndDoc follows.
  EXPECT_TRUE(progress.dialog()->click(IDCANCEL));
  EXPECT_TRUE(g_userAbort);
  EXPECT_LT(dc.EndPage(), 0);
  EXPECT_FALSE(dc.m_bPrinting);
  EXPECT_FALSE(std::filesystem::exists(second));
  g_userAbort = false;
}

TEST_F(MfcTest, ThePrintingDialogCentresItsTexts) {
  CPrintingDialog progress(nullptr);
  ASSERT_TRUE(progress.Create(AFX_IDD_PRINTDLG));
  progress.SetDlgItemText(201, "Report");
  auto drawing = ui::drawDialog(*progress.dialog());
  ASSERT_TRUE(drawing.ok());
  // The drawing includes the window's border and caption, while control positions count from the
  // client area. Half of the extra width is one side border; the extra height less one such border
  // at the bottom is the top. For example, 6 extra pixels across and 25 down give a side of 3 and
  // a top of 22.
  const int side = (drawing->width() - progress.dialog()->pixelSize().cx) / 2;
  const int top = drawing->height() - progress.dialog()->pixelSize().cy - side;
  // Taken just inside the client corner, where no control lies, so a pixel of another colour
  // within the text's rectangle belongs to the text.
  const gdi::COLORREF face = drawing->colorAt(side + 1, top + 1);
  // The document's name has as much room on its left as on its right.
  {
    const gdi::Rect r = progress.dialog()->pixelRect(201);
    // The bounds start crossed over, so an empty text leaves left greater than right and the
    // assertion after the loop fails. The right bound is one past the last pixel, which makes both
    // margins plain differences.
    int left = r.right, right = r.left;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (drawing->colorAt(side + x, top + y) != face) {
          left = std::min(left, x);
          right = std::max(right, x + 1);
        }
    ASSERT_LT(left, right);
    EXPECT_GT(left - r.left, 40);
    // A few pixels of difference are allowed, as the width may be odd and letters do not fill
    // their cells evenly.
    EXPECT_NEAR(left - r.left, r.right - right, 3);
  }
}

}  // namespace

// A right click: a list view's row first to OnNotify as NM_RCLICK (the row selected), the rest to
// OnContextMenu with the control and the point.
class RightClickDialog : public CDialog {
 public:
  explicit RightClickDialog(bool takeRows) : CDialog(kDialogId), m_takeRows(takeRows) {}
  BOOL OnInitDialog() override {
    for (const char* name : {"Ann", "Bob"})
      m_dialog->edit(102)->addRow({name});
    return TRUE;
  }
  // The row is already selected when this is called, so the selection tells which one was clicked.
  // The return value decides what follows: TRUE ends the click here, FALSE sends it on to
  // OnContextMenu.
  BOOL OnNotify(int id, int code) override {
    if (code != NM_RCLICK)
      return FALSE;
    seen.push_back("row " + std::to_string(m_dialog->control(id)->selection));
    return m_takeRows;
  }
  BOOL OnContextMenu(int id, gdi::Point at) override {
    seen.push_back("menu " + std::to_string(id) + " at " + std::to_string(at.x) + "," + std::to_string(at.y));
    return TRUE;
  }
  std::vector<std::string> seen;

 private:
  bool m_takeRows;
};

TEST_F(MfcTest, RightClicksReachTheListsParentAndTheContextMenu) {
  ui::ResourceTable t;
  t.dialogs[kDialogId] = ui::DialogTemplate{"Rows",
                                            180,
                                            90,
                                            "MS Sans Serif",
                                            8,
                                            {{ui::ControlKind::kListView, 102, "", 5, 5, 100, 50, 0},
                                             {ui::ControlKind::kButton, 103, "&Clear", 110, 5, 50, 14, 0}}};
  // A second component with the same dialog id, made current for this test. The fixture's
  // component is put back at the end.
  ui::registerResources("svtestctx", t);
  AfxSetResourceComponent("svtestctx");
  struct Case {
    const char* name;
    bool takeRows;
    int id, row;
    std::vector<std::string> seen;
  };
  // A row of -1 stands for a click that hits no row, so OnNotify is skipped and the menu call is
  // the sole entry. For row 0 with takeRows false both calls appear, the row first.
  const std::vector<Case> cases = {
      {"a row the parent takes", true, 102, 1, {"row 1"}},
      {"a row the parent leaves", false, 102, 0, {"row 0", "menu 102 at 40,50"}},
      {"below the rows", true, 102, -1, {"menu 102 at 40,50"}},
      {"a button", true, 103, -1, {"menu 103 at 40,50"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new dialog for each case starts with an empty list, and its script is stored again because
    // the previous run used it up.
    RightClickDialog dialog(c.takeRows);
    ui::scriptDialog("Rows", [&](ui::Dialog& d) {
      EXPECT_TRUE(d.contextMenu(c.id, {40, 50}, c.row));
      // A right click does not close the dialog, so the script ends it explicitly.
      d.end(IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.seen, c.seen);
  }
  AfxSetResourceComponent("svtestui");
}
