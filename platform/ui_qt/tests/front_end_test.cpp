// The Qt front end on the offscreen platform: a scripted run gives the same model states with
// and without it, its widgets show what the model holds, and the user's input reaches the model.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTreeWidget>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plat/com.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/ole.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "plat/ui_paint.h"
#include "plat/ui_qt.h"
#include "plat/window.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

using namespace plat::ui;
using K = ControlKind;
namespace gdi = plat::gdi;

// The tests check the front end in two ways. The scripted runs play one list of steps twice,
// without a front end and with it, and compare the model's state as text after each step. The
// others make a window, read what the display holds through the qt::shown functions, play the user
// through the qt::user functions or Qt events, and check the model, its notifications or the
// window messages. The fixture sets Qt's environment before a test sets the front end and takes
// the front end off afterwards. Input to painted windows is collected in the globals beside
// paintedProc, which a test clears first.
constexpr const char* kCaption = "Front End Test";
constexpr int kName = 10, kCheck = 11, kRadioA = 12, kRadioB = 13, kCombo = 14, kList = 15, kView = 16, kNote = 20;

// The control `id` as the display shows it; an empty one where it shows none.
qt::ShownControl shownControl(const Dialog& dialog, int id) {
  for (const qt::ShownControl& c : qt::shownControls(dialog))
    if (c.id == id)
      return c;
  return {};
}

// The order of the controls matters: the tests index the shown controls by it, with the note at 0,
// the check box at 2 and the list box at 6. The note has kNoPrefix, so its "&" is drawn, while
// "&Keep" loses its own. OK starts disabled, since the name starts empty.
DialogTemplate testDialog() {
  return DialogTemplate{kCaption,
                        200,
                        150,
                        "MS Sans Serif",
                        8,
                        {{K::kStatic, kNote, "<b>Fax</b> & Co", 5, 5, 150, 10, cf::kNoPrefix},
                         {K::kEdit, kName, "", 5, 18, 100, 12, 0},
                         {K::kCheckBox, kCheck, "&Keep", 5, 34, 60, 10, 0},
                         {K::kRadioButton, kRadioA, "Fine", 70, 34, 40, 10, cf::kGroup},
                         {K::kRadioButton, kRadioB, "Standard", 115, 34, 50, 10, 0},
                         {K::kComboBox, kCombo, "", 5, 48, 80, 40, 0},
                         {K::kListBox, kList, "", 90, 48, 60, 40, 0},
                         {K::kListView, kView, "", 5, 92, 150, 30, 0},
                         {K::kButton, kIdOk, "OK", 90, 128, 50, 14, cf::kDefault | cf::kDisabled},
                         {K::kButton, kIdCancel, "Cancel", 145, 128, 50, 14, 0}}};
}

// The program's handler: fills the lists, enables OK once a name is typed, notes what it saw.
bool handler(Dialog& d, const Notification& n) {
  switch (n.code) {
    case Notify::kInit:
      for (const char* item : {"Letter", "A4", "Legal"})
        d.edit(kCombo)->addItem(item);
      for (const char* item : {"Line 1", "Line 2", "Line 3"})
        d.edit(kList)->addItem(item);
      d.edit(kView)->columns = {{"Name", 60}, {"Size", 40}};
      d.edit(kView)->addRow({"a.tif", "12"});
      d.edit(kView)->addRow({"b.tif", "7"});
      return true;
    case Notify::kChanged:
      // Follows the text both ways: a name typed and then cleared disables OK again.
      d.enable(kIdOk, !d.text(kName).empty());
      return true;
    case Notify::kClicked:
      // The model has already flipped the box when it tells the click, so checked() gives the new
      // state: the first click writes "kept", the second "not kept".
      if (n.id == kCheck)
        d.setText(kNote, d.checked(kCheck) ? "kept" : "not kept");
      // False for OK and Cancel leaves them to the dialog's own handling, which ends it.
      return n.id == kCheck || n.id == kRadioA || n.id == kRadioB;
    case Notify::kSelChange:
      if (n.id == kCombo)
        d.setText(kNote, "paper " + d.text(kCombo));
      return true;
    default:
      return false;
  }
}

// Everything a program or a test can read of the dialog.
std::string snapshot(const Dialog& d) {
  // One string per state lets whole runs be compared with ==, and a mismatch prints readably.
  // Items and rows are only counted; what was chosen among them shows in the text and the
  // selection.
  std::ostringstream out;
  out << "caption=" << d.caption() << " focus=" << d.focus() << " default=" << d.defaultButton()
      << " ended=" << d.ended() << " result=" << d.result() << "\n";
  for (const Control& c : d.controls()) {
    out << c.id << ": '" << c.text << "' en=" << c.enabled << " vis=" << c.visible << " check=" << c.check
        << " sel=" << c.selection << " items=" << c.items.size() << " rows=" << c.rows.size() << "\n";
  }
  return out.str();
}

std::vector<std::string> scriptedRun() {
  // Both runs must start from the same model; the modal log's length, the last entry, would
  // otherwise count the dialogs of the run before.
  resetModel();
  std::vector<std::string> states;
  // Registered before the dialog exists and found by its caption; the steps run inside runModal()
  // below, while the locals they refer to are still alive.
  scriptDialog(kCaption, [&](Dialog& d) {
    states.push_back(snapshot(d));
    // The order matters: typing the name comes first because it makes the handler enable OK, which
    // the Enter at the end needs as the default button. The check box is clicked twice so that
    // both of its states are recorded.
    for (auto step : std::vector<std::function<bool()>>{
             [&] { return d.type(kName, "Smith"); }, [&] { return d.click(kCheck); }, [&] { return d.click(kRadioB); },
             [&] { return d.select(kCombo, 1); }, [&] { return d.select(kList, 2); },
             [&] { return d.select(kView, 1); }, [&] { return d.click(kCheck); }, [&] { return d.setFocus(kName); },
             [&] { return d.pressEnter(); }}) {
      EXPECT_TRUE(step());
      states.push_back(snapshot(d));
    }
  });
  auto d = Dialog::create(testDialog(), 0, handler);
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and so can't be used
  // in a function that returns one.
  EXPECT_NE(d, nullptr);
  states.push_back(std::to_string(d->runModal()));
  states.push_back(std::to_string(modalLog().size()));
  return states;
}

class QtFrontEndTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    // QApplication reads this when it is constructed, so it has to be set before a test sets the
    // front end. The 1 replaces a value from the caller's environment, which might name a real
    // display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt's runtime folder lies in the machine, not in the host's temporary folder.
    const auto runtime = machine().runDir() / "xdg";
    ASSERT_TRUE(plat::files::createDirectories(runtime));
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    resetModel();
  }
  void TearDown() override {
    // The front end outlasts the test that set it, so it is taken off here, before the machine
    // goes; else the next test would start with it.
    setFrontEnd(nullptr);
    MachineFixture::TearDown();
  }
};

TEST_F(QtFrontEndTest, AScriptedRunGivesTheSameModelStatesHeadlessAndShown) {
  setFrontEnd(nullptr);
  const auto headless = scriptedRun();
  setFrontEnd(qt::frontEnd());
  const auto shown = scriptedRun();
  // One state at the start, one after each of the nine steps, the result and the log's length: 1 +
  // 9 + 2 = 12. Without this check two runs that both broke off early would still compare equal.
  ASSERT_EQ(headless.size(), 12u);
  // One dialog was run since the model was reset, so the log holds one entry.
  EXPECT_EQ(headless.back(), "1");
  EXPECT_EQ(headless, shown);
}

TEST_F(QtFrontEndTest, TheWindowShowsTheModelAndGivesTheUsersInputBack) {
  setFrontEnd(qt::frontEnd());
  std::vector<Notification> seen;
  auto d = Dialog::create(testDialog(), 0, [&](Dialog& dlg, const Notification& n) {
    // Noted before the handler acts, so notifications that the handler's own changes set off come
    // after the one that caused them.
    seen.push_back(n);
    return handler(dlg, n);
  });
  ASSERT_NE(d, nullptr);

  // Every control where the model has it, with the text the model draws: outside text stays
  // text (no markup, no mnemonic), "&Keep" shows as "Keep".
  auto shown = qt::shownControls(*d);
  // ASSERT, since the indexes used further down rely on the full list.
  ASSERT_EQ(shown.size(), d->controls().size());
  for (const auto& s : shown) {
    SCOPED_TRACE(s.id);
    const Control* c = d->control(s.id);
    EXPECT_EQ(s.rect, d->pixelRect(s.id));
    EXPECT_EQ(s.visible, c->visible);
    EXPECT_EQ(s.enabled, c->enabled);
    // For these kinds the shown text is a label, drawn by the rules of displayText(); the edit and
    // the lists hold content and are left out of this comparison.
    if (c->kind == K::kStatic || c->kind == K::kButton || c->kind == K::kCheckBox || c->kind == K::kRadioButton) {
      EXPECT_EQ(s.text, displayText(c->text, c->flags));
    }
  }
  EXPECT_EQ(shown[0].text, "<b>Fax</b> & Co");
  EXPECT_EQ(shown[2].text, "Keep");

  // A change by the program is shown.
  d->setText(kNote, "<i>a.tif</i>");
  d->show(kList, false);
  shown = qt::shownControls(*d);
  EXPECT_EQ(shown[0].text, "<i>a.tif</i>");
  // Index 6 is the list box that was just hidden: it stays in the list of shown controls, with
  // visible false.
  EXPECT_FALSE(shown[6].visible);

  // The user's input: as the model's own input calls, with their notifications.
  seen.clear();
  EXPECT_FALSE(qt::userClick(*d, kIdOk));  // disabled
  // Typing tells kChanged, on which the handler enables OK; the same button that refused the click
  // above takes it at the end of the test.
  EXPECT_TRUE(qt::userType(*d, kName, "Jones"));
  EXPECT_EQ(d->text(kName), "Jones");
  EXPECT_TRUE(d->control(kIdOk)->enabled);
  EXPECT_TRUE(qt::userClick(*d, kCheck));
  EXPECT_EQ(d->checked(kCheck), 1);
  EXPECT_EQ(d->text(kNote), "kept");
  EXPECT_EQ(qt::shownControls(*d)[0].text, "kept");
  // The other button goes first, so that the click on kRadioA has a mark to take away from
  // kRadioB.
  EXPECT_TRUE(qt::userClick(*d, kRadioB));
  EXPECT_TRUE(qt::userClick(*d, kRadioA));
  EXPECT_EQ(d->checked(kRadioA), 1);
  EXPECT_EQ(d->checked(kRadioB), 0);
  EXPECT_TRUE(qt::userSelect(*d, kCombo, 2));
  EXPECT_EQ(d->text(kCombo), "Legal");
  EXPECT_TRUE(qt::userSelect(*d, kView, 1));
  EXPECT_EQ(d->control(kView)->selection, 1);
  // The combo box has three items, so index 7 is refused; it must leave no notification either, as
  // the list of codes below shows.
  EXPECT_FALSE(qt::userSelect(*d, kCombo, 7));
  std::vector<Notify> codes;
  // Focus notifications depend on where the focus was before each input, so they are left out and
  // just the effects of the input are compared.
  for (const auto& n : seen)
    if (n.code != Notify::kSetFocus && n.code != Notify::kKillFocus)
      codes.push_back(n.code);
  // The list view's row tells its new state before the selection change.
  EXPECT_EQ(codes, (std::vector<Notify>{Notify::kChanged, Notify::kClicked, Notify::kClicked, Notify::kClicked,
                                        Notify::kSelChange, Notify::kItemChanged, Notify::kSelChange}));
  EXPECT_TRUE(qt::userClick(*d, kIdOk));
  EXPECT_TRUE(d->ended());
  EXPECT_EQ(d->result(), kIdOk);
}

}  // namespace

namespace {

constexpr const char* kSheetCaption = "Options";
constexpr int kPageEdit = 30;

// Three pages with an edit each; the second page is not left while its edit is empty, and a
// typed page is marked modified.
void addPages(PropertySheet& sheet, std::vector<std::string>* applied) {
  // Captured by value in each handler, as the loop goes on counting; the sheet and the applied
  // list are referred to and must outlive the handlers.
  int index = 0;
  for (const char* caption : {"General", "Fax", "Scan"}) {
    DialogTemplate t{
        caption, 160,
        90,      "MS Sans Serif",
        8,       {{K::kStatic, -1, caption, 5, 5, 100, 10, 0}, {K::kEdit, kPageEdit, "", 5, 20, 100, 12, 0}}};
    sheet.addPage(t, [&sheet, applied, index](Dialog& d, const Notification& n) {
      switch (n.code) {
        case Notify::kChanged:
          sheet.setModified(index, true);
          return true;
        case Notify::kKillActive:
          // True lets the page go. Only index 1, "Fax", can refuse, and it does so while its edit
          // is empty.
          return index != 1 || !d.text(kPageEdit).empty();
        case Notify::kApply:
          // Each applied page leaves one entry such as "Fax=fine", so the list tells which pages
          // were applied, in which order and with what text.
          applied->push_back(d.caption() + "=" + d.text(kPageEdit));
          return true;
        default:
          return true;
      }
    });
    ++index;
  }
}

std::string sheetSnapshot(PropertySheet& s) {
  std::string out = "active=" + std::to_string(s.activePage()) + " apply=" + std::to_string(s.applyEnabled()) +
                    " ended=" + std::to_string(s.ended()) + " result=" + std::to_string(s.result()) + "\n";
  // A page has no dialog until it is made, so page(i) can be null. "not made" goes into the state
  // as well, which makes the two runs agree on when the pages are made, too.
  for (int i = 0; i < s.pageCount(); ++i)
    out += s.page(i) ? snapshot(*s.page(i)) : "not made\n";
  return out;
}

std::vector<std::string> scriptedSheetRun() {
  resetModel();
  // Declared ahead of the sheet, so the list that the page handlers write to outlives it.
  std::vector<std::string> states, applied;
  PropertySheet sheet(kSheetCaption, 0);
  addPages(sheet, &applied);
  scriptSheet(kSheetCaption, [&](PropertySheet& s) {
    states.push_back(sheetSnapshot(s));
    // The first try for page 2 must fail, hence the "!": page 1 is still empty and refuses to be
    // left. After "fine" is typed the same call succeeds. Apply and OK both come into the script
    // so that each leaves its entries.
    for (auto step : std::vector<std::function<bool()>>{
             [&] { return s.selectPage(1); }, [&] { return !s.selectPage(2); },
             [&] { return s.page(1)->type(kPageEdit, "fine"); }, [&] { return s.selectPage(2); },
             [&] { return s.page(2)->type(kPageEdit, "300 dpi"); }, [&] { return s.pressApply(); },
             [&] { return s.selectPage(0); }, [&] { return s.pressOk(); }}) {
      EXPECT_TRUE(step());
      states.push_back(sheetSnapshot(s));
    }
  });
  states.push_back(std::to_string(sheet.runModal()));
  // Added after the states, so the result always stands at one place and the applied pages follow
  // it in their order.
  for (const auto& a : applied)
    states.push_back(a);
  return states;
}

// A drop target of the OLE layer that keeps the names of the files dropped on it.
class FileTarget final : public plat::ole::IDropTarget {
 public:
  plat::com::HRESULT QueryInterface(const plat::com::IID&, void** out) override {
    *out = nullptr;
    return plat::com::E_NOINTERFACE;
  }
  // The counts are fixed because the object lies on the test's stack and must not be deleted by
  // its last reference. It therefore has to be revoked before it goes out of scope, as the test
  // does at its end.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  // Leaves copy alone of the effects offered: a drag that offers copy and move ends as a copy,
  // which the test sees as Qt::CopyAction.
  plat::com::HRESULT DragEnter(plat::ole::IDataObject*, uint32_t, plat::ole::POINTL, uint32_t* effect) override {
    *effect &= plat::ole::DROPEFFECT_COPY;
    return plat::com::S_OK;
  }
  plat::com::HRESULT DragOver(uint32_t, plat::ole::POINTL, uint32_t* effect) override {
    *effect &= plat::ole::DROPEFFECT_COPY;
    return plat::com::S_OK;
  }
  plat::com::HRESULT DragLeave() override { return plat::com::S_OK; }
  plat::com::HRESULT Drop(plat::ole::IDataObject* data, uint32_t, plat::ole::POINTL point, uint32_t* effect) override {
    plat::ole::FORMATETC f{plat::ole::CF_HDROP};
    plat::ole::STGMEDIUM medium;
    // Without a file list in the data the names stay as they are, but the drop is still taken.
    if (data->GetData(&f, &medium) == plat::com::S_OK) {
      const plat::ole::HDROP list = medium.hGlobal;
      // The index 0xFFFFFFFF asks for the number of files; the indexes below that number then give
      // the names one by one.
      for (plat::UINT i = 0; i < plat::ole::DragQueryFile(list, 0xFFFFFFFF, nullptr, 0); ++i) {
        char name[300];
        plat::ole::DragQueryFile(list, i, name, sizeof name);
        names.push_back(name);
      }
      // The medium belongs to the caller once GetData has succeeded, so it is released here, after
      // the names were copied out of it.
      plat::ole::ReleaseStgMedium(&medium);
    }
    at = point;
    *effect &= plat::ole::DROPEFFECT_COPY;
    return plat::com::S_OK;
  }
  std::vector<std::string> names;
  plat::ole::POINTL at;
};

TEST_F(QtFrontEndTest, FilesDroppedOnTheWindowReachItsDropTarget) {
  setFrontEnd(qt::frontEnd());
  auto d = Dialog::create(testDialog(), 0, handler);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(qt::waitShown(*d));
  // The dialog's widget isn't handed out, so it is found among the top-level windows by its title,
  // which is why waitShown() comes first.
  QWidget* window = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowTitle() == QString::fromStdString(d->caption()))
      window = w;
  ASSERT_NE(window, nullptr);
  const auto drop = [&](const QList<QUrl>& urls) {
    // On the stack, as sendEvent() delivers before it returns; a posted event would find the data
    // gone.
    QMimeData mime;
    mime.setUrls(urls);
    // As the display delivers a drag: it enters the window, then drops there.
    QDragEnterEvent enter(QPoint(12, 34), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    QDropEvent event(QPointF(12, 34), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &event);
    // The proposed action of an event nobody accepted says nothing, so such a drop is told as
    // IgnoreAction.
    return event.isAccepted() ? event.dropAction() : Qt::IgnoreAction;
  };
  // A host path below the machine's folder for drive c, so the target is to get it as
  // "C:\scans\a.tif". The second file of the drop lies outside the drives and keeps its host path.
  // Neither file is created: names are all that is passed.
  const QString onDrive = QString::fromStdString((machine().drivesDir() / "c" / "scans" / "a.tif").string());
  // No target yet: the drop is not taken.
  EXPECT_EQ(drop({QUrl::fromLocalFile(onDrive)}), Qt::IgnoreAction);

  FileTarget target;
  ASSERT_EQ(plat::ole::RegisterDragDrop(d->hwnd(), &target), plat::com::S_OK);
  EXPECT_EQ(drop({QUrl::fromLocalFile(onDrive), QUrl::fromLocalFile("/srv/b.tif")}), Qt::CopyAction);
  EXPECT_EQ(target.names, (std::vector<std::string>{"C:\\scans\\a.tif", "/srv/b.tif"}));
  EXPECT_EQ(target.at.x, 12);
  EXPECT_EQ(target.at.y, 34);
  // Only local files are dropped.
  EXPECT_EQ(drop({QUrl("http://127.0.0.1/c.tif")}), Qt::IgnoreAction);
  // Still the two names of the drop before: the refused address did not get as far as Drop.
  EXPECT_EQ(target.names.size(), 2u);
  EXPECT_EQ(plat::ole::RevokeDragDrop(d->hwnd()), plat::com::S_OK);
}

}  // namespace

TEST_F(QtFrontEndTest, AScriptedSheetOfThreePagesGivesTheSameStatesHeadlessAndShown) {
  setFrontEnd(nullptr);
  const auto headless = scriptedSheetRun();
  setFrontEnd(qt::frontEnd());
  const auto shown = scriptedSheetRun();
  ASSERT_EQ(headless.size(), 16u);  // 9 states, the result, 3 pages applied by Apply and 3 by OK
  // Index 9 follows the nine states at 0 to 8 and is the result of runModal().
  EXPECT_EQ(headless[9], "1");
  EXPECT_EQ(headless, shown);
}

TEST_F(QtFrontEndTest, ASheetIsOneWindowWithItsPagesAndTakesTheUsersInput) {
  setFrontEnd(qt::frontEnd());
  std::vector<std::string> applied;
  PropertySheet sheet(kSheetCaption, 0);
  addPages(sheet, &applied);
  // Makes the sheet without a modal loop, so the test goes on and plays the user itself.
  ASSERT_TRUE(sheet.create(0));
  auto shown = qt::shownSheet(sheet);
  ASSERT_TRUE(shown);
  // The current tab and the visible page are told apart, because a refused page change could leave
  // the tab on one page and the content on another.
  EXPECT_EQ(*shown, (qt::ShownSheet{kSheetCaption, {"General", "Fax", "Scan"}, 0, 0, false}));

  EXPECT_TRUE(qt::userSelectPage(sheet, 1));
  EXPECT_EQ(sheet.activePage(), 1);
  EXPECT_EQ(qt::shownSheet(sheet)->visiblePage, 1);
  // The page refuses to be left while its edit is empty: the tab goes back.
  EXPECT_TRUE(qt::userSelectPage(sheet, 2));
  // userSelectPage() was true all the same: it tells that the tab could be clicked, not that the
  // page changed.
  EXPECT_EQ(sheet.activePage(), 1);
  EXPECT_EQ(qt::shownSheet(sheet)->currentTab, 1);
  EXPECT_TRUE(qt::userType(*sheet.page(1), kPageEdit, "fine"));
  EXPECT_TRUE(qt::shownSheet(sheet)->applyEnabled);
  // The id 0 stands for the Apply button here; kIdOk below presses OK.
  EXPECT_TRUE(qt::userPressSheetButton(sheet, 0));
  // "Scan" is missing because the refused change never made that page. "General" is applied though
  // nothing was typed there, hence its empty text.
  EXPECT_EQ(applied, (std::vector<std::string>{"General=", "Fax=fine"}));
  EXPECT_FALSE(qt::shownSheet(sheet)->applyEnabled);
  EXPECT_TRUE(qt::userPressSheetButton(sheet, kIdOk));
  EXPECT_TRUE(sheet.ended());
  EXPECT_EQ(sheet.result(), kIdOk);
}

// A painted window: the widget shows a copy of the surface that follows its paints and scrolls,
// shows its scroll bar, and gives mouse and scroll bar input back as window messages.
std::vector<plat::MSG> paintedInput;
int32_t paintedScroll = 0;

plat::LRESULT paintedProc(plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
  if (m == plat::wm::kPaint) {
    PaintStruct ps;
    if (beginPaint(h, &ps)) {
      // Only the area that needs paint is filled. Lines that a scroll merely moved are not painted
      // again, so a copy that failed to follow the scroll would show.
      for (int32_t y = ps.paint.top; y < ps.paint.bottom; ++y)
        ps.hdc->fillRect({0, y, 160, y + 1}, {gdi::bs::kSolid, gdi::rgb(uint8_t(3 * (y + paintedScroll)), 90, 200), 0});
      endPaint(h, &ps);
    }
    return 0;
  }
  // Noted and still passed on to the default procedure, which the system menu test needs: there it
  // is what carries out the maximize command.
  if (m == plat::wm::kVScroll || m == plat::wm::kMouseMove || m == mouse::kLButtonDown || m == kWmSysCommand)
    paintedInput.push_back({h, m, w, l, 0});
  return plat::DefWindowProc(h, m, w, l);
}

// A painted window's test starts with nothing painted and no input given back.
void startPainted() {
  resetPainting();
  paintedInput.clear();
}

void pumpPainted() {
  plat::MSG msg;
  // Takes what is queued and returns, without waiting for more. Posted input reaches paintedProc
  // only through here, so the tests call this before they look at paintedInput.
  while (plat::PeekMessage(&msg, 0, 0, 0, plat::kPmRemove))
    plat::DispatchMessage(&msg);
}

TEST_F(QtFrontEndTest, APaintedWindowShowsItsSurfaceAndGivesInputBack) {
  setFrontEnd(qt::frontEnd());
  startPainted();
  static const bool registered = plat::RegisterClass({0, paintedProc, "PaintedFrontEndTest"}) != 0;
  ASSERT_TRUE(registered);
  const plat::HWND h = plat::CreateWindowEx(0, "PaintedFrontEndTest", "Painted", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(setWindowPos(h, 20, 30, 160, 120, swp::kNoZOrder));
  const plat::HWND child = plat::CreateWindowEx(0, "PaintedFrontEndTest", "", plat::kWsChild | plat::kWsVisible, 0, 0,
                                                0, 0, h, 0, nullptr, nullptr);
  ASSERT_TRUE(setWindowPos(child, 30, 50, 40, 20, swp::kNoZOrder));  // screen pixels: (10, 20) in h
  EXPECT_FALSE(qt::shownPaintedWindow(h));                           // not shown yet
  EXPECT_FALSE(qt::shownPaintedWindow(child));
  showWindow(h, sw::kShowNormal);
  pumpPainted();
  auto shown = qt::shownPaintedWindow(h);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->shownIn, 0u);
  EXPECT_EQ(shown->at, (gdi::Point{20, 30}));
  // The child shows in its parent's client area with its own surface.
  const auto inside = qt::shownPaintedWindow(child);
  ASSERT_TRUE(inside);
  EXPECT_TRUE(inside->visible);
  EXPECT_EQ(inside->shownIn, h);
  EXPECT_EQ(inside->at, (gdi::Point{10, 20}));
  EXPECT_EQ(inside->clientSize, (gdi::Size{40, 20}));
  EXPECT_TRUE(shown->visible);
  EXPECT_EQ(shown->title, "Painted");
  EXPECT_EQ(shown->clientSize, (gdi::Size{160, 120}));
  auto equalPixels = [](const gdi::Bitmap& a, const gdi::Bitmap& b) {
    if (a.width() != b.width() || a.height() != b.height())
      return false;
    for (int32_t y = 0; y < a.height(); ++y)
      for (int32_t x = 0; x < a.width(); ++x)
        if (a.colorAt(x, y) != b.colorAt(x, y))
          return false;
    return true;
  };
  EXPECT_TRUE(equalPixels(*qt::shownSurface(h), *windowSurface(h)));

  // A scroll by 40 lines: the copy moves as the surface does, and takes the new lines' paint.
  paintedScroll = 40;
  ASSERT_EQ(scrollWindowEx(h, 0, -40, nullptr, nullptr, nullptr, nullptr, sw_scroll::kInvalidate), gdi::kSimpleRegion);
  ASSERT_TRUE(updateWindow(h));
  EXPECT_TRUE(equalPixels(*qt::shownSurface(h), *windowSurface(h)));
  EXPECT_EQ(windowSurface(h)->colorAt(0, 0), gdi::rgb(120, 90, 200));

  // The scroll bar shows with the model's range; a drag and a click come back as messages.
  setScrollInfo(h, bar::kVert, {.mask = sif::kAll, .min = 0, .max = 199, .page = 120, .pos = 40}, true);
  shown = qt::shownPaintedWindow(h);
  EXPECT_EQ(shown->bars[bar::kVert], (qt::ShownBar{true, 0, 80, 120, 40}));
  EXPECT_FALSE(shown->bars[bar::kHorz].visible);
  EXPECT_TRUE(qt::userDragScrollBar(h, bar::kVert, 70));
  EXPECT_FALSE(qt::userDragScrollBar(h, bar::kHorz, 1));
  EXPECT_TRUE(qt::userMouse(h, mouse::kLButtonDown, {12, 34}));
  pumpPainted();
  ASSERT_GE(paintedInput.size(), 4u);
  const size_t n = paintedInput.size();
  EXPECT_EQ(paintedInput[0].wParam, plat::WPARAM(plat::sb::kThumbTrack | 70u << 16));
  EXPECT_EQ(paintedInput[n - 3].wParam, plat::WPARAM(plat::sb::kThumbPosition | 70u << 16));
  EXPECT_EQ(paintedInput[n - 2].wParam, plat::WPARAM(plat::sb::kEndScroll));
  EXPECT_EQ(paintedInput.back().message, mouse::kLButtonDown);
  EXPECT_EQ(paintedInput.back().lParam, plat::makeMousePoint(12, 34));

  showWindow(h, sw::kHide);
  EXPECT_FALSE(qt::shownPaintedWindow(h)->visible);
  ASSERT_TRUE(plat::DestroyWindow(h));
}

// A window of another thread is painted on that thread; the application's thread shows it.
TEST_F(QtFrontEndTest, AWindowOfAnotherThreadIsPaintedThereAndShownHere) {
  setFrontEnd(qt::frontEnd());  // the application's thread is this one
  resetPainting();
  // Static, as the window procedure is a lambda without captures: one with captures could not be
  // turned into the function pointer the class needs.
  static std::atomic<uint32_t> paintingThread{0};
  static const bool registered =
      plat::RegisterClass({0,
                           [](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
                             // Destroying the window ends the message loop of its thread, without
                             // which the join at the end would wait forever.
                             if (m == plat::wm::kDestroy)
                               plat::PostQuitMessage(0);
                             if (m != plat::wm::kPaint)
                               return plat::DefWindowProc(h, m, w, l);
                             paintingThread = plat::GetCurrentThreadId();
                             PaintStruct ps;
                             if (beginPaint(h, &ps)) {
                               ps.hdc->fillRect({0, 0, 60, 40}, {gdi::bs::kSolid, gdi::rgb(10, 200, 30), 0});
                               endPaint(h, &ps);
                             }
                             return plat::LRESULT(0);
                           },
                           "PaintedElsewhere"}) != 0;
  ASSERT_TRUE(registered);
  std::atomic<plat::HWND> window{0};
  std::atomic<uint32_t> workerThread{0};
  // A window's messages go to the thread that created it, so the window is made and its loop run
  // here, and the painting happens on this thread.
  std::thread worker([&] {
    workerThread = plat::GetCurrentThreadId();
    const plat::HWND h =
        plat::CreateWindowEx(0, "PaintedElsewhere", "Elsewhere", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
    setWindowPos(h, 0, 0, 60, 40, swp::kNoZOrder);
    showWindow(h, sw::kShowNormal);
    // Set after the window has been placed and shown; until then the other thread sees 0 and does
    // not ask for it.
    window = h;
    plat::MSG msg;
    while (plat::GetMessage(&msg, 0, 0, 0) > 0)
      plat::DispatchMessage(&msg);
  });
  const bool shown = svtest::eventually(
      [&] {
        if (window == 0)
          return false;
        (void)qt::waitShown(window);  // runs the display's events, the queued painted-window calls among them
        const auto surface = qt::shownSurface(window);
        // The last pixel of the 60 by 40 window: with its colour there, the fill has reached the
        // far corner of the copy.
        return surface && surface->colorAt(59, 39) == gdi::rgb(10, 200, 30);
      },
      10000);
  EXPECT_TRUE(shown);
  EXPECT_EQ(paintingThread.load(), workerThread.load());
  // Posted, because a window can be destroyed only by its own thread: there the default procedure
  // answers the close by destroying it.
  ASSERT_TRUE(plat::PostMessage(window, plat::wm::kClose, 0, 0));
  worker.join();
}

// A display named but not there does not end the program: the front end falls back to showing
// nothing, and the dialogs run as without it.
// With no user on the platform and nothing that answers as one, popups, boxes and common
// dialogs are answered as headless, though the front end shows the tray.
TEST_F(QtFrontEndTest, WithoutAUserPopupsBoxesAndCommonDialogsAreAnsweredAsHeadless) {
  setFrontEnd(qt::frontEnd());
  plat::resetMessageBoxes();
  const Menu menu({{10, "&Open", 0, {}}});
  // With kReturnCmd the result is the chosen command, and 0 means that none was chosen.
  EXPECT_EQ(trackPopupMenu(menu, tpm::kReturnCmd, 0, 0, 0), 0);
  EXPECT_EQ(popupMenuLog().at(0).chooser, Chooser::kNobody);
  // The box is answered with its default button, which kDefButton2 makes the second one, No.
  EXPECT_EQ(plat::MessageBox(0, "Sure?", "Test", plat::mb::kYesNo | plat::mb::kDefButton2), plat::idc::kNo);
  EXPECT_EQ(getOpenFileName({}), std::nullopt);
  EXPECT_EQ(chooseColor(0, 0), std::nullopt);

  ASSERT_NE(plat::RegisterClass(plat::WndClass{0, plat::DefWindowProc, "TrayTestOwner"}), 0);
  const plat::HWND owner = plat::CreateWindowEx(0, "TrayTestOwner", "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  ASSERT_TRUE(shellNotifyIcon(nim::kAdd, TrayIcon{owner, 1, 0x8000, 0, "Ready"}));
  // Where the display has a tray of its own, what it shows is not checked here; the check after
  // the delete holds for both.
  if (!qt::systemTray()) {
    ASSERT_EQ(qt::shownTray().size(), 1u);
    EXPECT_EQ(qt::shownTray()[0].tip, "Ready");
  }
  ASSERT_TRUE(shellNotifyIcon(nim::kDelete, TrayIcon{owner, 1}));
  EXPECT_TRUE(qt::shownTray().empty());
  plat::DestroyWindow(owner);
}

TEST_F(QtFrontEndTest, ADisplayThatCannotBeReachedLeavesTheDialogsHeadless) {
  unsetenv("QT_QPA_PLATFORM");
  // With the platform name and this one gone, DISPLAY is what is left to lead Qt to a display. The
  // fixture sets the platform again for the next test.
  unsetenv("WAYLAND_DISPLAY");
  setenv("DISPLAY", ":473", 1);  // no server listens there
  setFrontEnd(qt::frontEnd());
  const auto shown = scriptedRun();
  setFrontEnd(nullptr);
  EXPECT_EQ(shown, scriptedRun());
  auto d = Dialog::create(testDialog(), 0, handler);
  ASSERT_NE(d, nullptr);
  setFrontEnd(qt::frontEnd());
  // No script is registered for this run, so with a user the call would wait; it comes back as
  // cancelled instead.
  EXPECT_EQ(d->runModal(), kIdCancel);  // no user to wait for
}

namespace {

// A list of several selected rows with images, keys pressed in it, and a window resized by its
// border and by the program.
TEST_F(QtFrontEndTest, AListOfSeveralSelectedRowsInAResizableWindow) {
  setFrontEnd(qt::frontEnd());
  DialogTemplate t{"Rows", 200, 120, "MS Sans Serif", 8, {{K::kListView, kView, "", 5, 5, 150, 80, cf::kMultiSelect}}};
  std::vector<plat::WPARAM> keys;
  std::vector<std::pair<plat::WPARAM, plat::LPARAM>> changes;
  auto d = Dialog::create(t, 0, [&](Dialog& dlg, const Notification& n) {
    if (n.code == Notify::kInit) {
      auto list = dlg.edit(kView);
      list->columns = {{"Name", 80}};
      auto image = gdi::Bitmap::create(16, 16, 24);
      list->imageList = {std::make_shared<const gdi::Bitmap>(std::move(*image))};
      for (const char* name : {"a.tif", "b.tif", "c.tif"})
        list->addRow({name});
      list->setRowImage(1, 0);
      // In pixels, as the sizes further down: it is what the resize to 400 by 200 runs into.
      dlg.setMinimumSize({350, 250});
    }
    if (n.code == Notify::kKeyDown)
      keys.push_back(n.wParam);
    if (n.code == Notify::kItemChanged)
      changes.emplace_back(n.wParam, n.lParam);
    return n.code == Notify::kKeyDown;
  });
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->select(kView, 0));
  // select() leaves row 0 alone selected and toggleSelect() adds row 2 to it, which gives {0, 2}.
  EXPECT_TRUE(d->toggleSelect(kView, 2));
  ASSERT_TRUE(qt::waitShown(*d));
  auto shownList = [&] {
    for (const auto& s : qt::shownControls(*d))
      if (s.id == kView)
        return s;
    return qt::ShownControl{};
  };
  EXPECT_EQ(shownList().selectedRows, (std::vector<int>{0, 2}));
  EXPECT_EQ(shownList().rowsWithImage, (std::vector<int>{1}));

  QWidget* window = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowTitle() == QString::fromStdString(d->caption()))
      window = w;
  ASSERT_NE(window, nullptr);
  auto* tree = window->findChild<QTreeWidget*>();
  ASSERT_NE(tree, nullptr);
  // The user adds the middle row: the model's row tells it.
  changes.clear();
  // Done on Qt's own tree, as the user's click would do it, so the change has to travel from the
  // widget to the model.
  tree->topLevelItem(1)->setSelected(true);
  // Each call looks for the next selected row after the given one: 1 after 0 and 2 after 1, so
  // rows 0 and 2 are still selected beside the new one.
  EXPECT_EQ(d->control(kView)->nextSelectedRow(0), 1);
  EXPECT_EQ(d->control(kView)->nextSelectedRow(1), 2);
  EXPECT_FALSE(changes.empty());
  QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  QCoreApplication::sendEvent(tree, &del);
  // 46 is the virtual key code of Delete: the program gets Windows key codes and not Qt's.
  EXPECT_EQ(keys, (std::vector<plat::WPARAM>{46}));

  // Dragged smaller than the minimum, the window stays at it; the program's size shows.
  window->resize(400, 200);
  ASSERT_TRUE(qt::waitShown(*d));
  // The width of 400 is above the minimum of 350 and stays; the height of 200 is below 250 and is
  // raised to it.
  EXPECT_EQ(d->pixelSize(), (gdi::Size{400, 250}));
  EXPECT_TRUE(d->resize({500, 350}));
  EXPECT_TRUE(d->placeControl(kView, {7, 8, 480, 300}));
  ASSERT_TRUE(qt::waitShown(*d));
  EXPECT_EQ(window->size(), QSize(500, 350));
  EXPECT_EQ(shownList().rect, (gdi::Rect{7, 8, 480, 300}));
}

}  // namespace

// Right clicks, date-time pickers, a topmost window and its system menu, as a user gives them.
TEST_F(QtFrontEndTest, RightClicksPickersAndTheSystemMenuComeFromTheUser) {
  setFrontEnd(qt::frontEnd());
  constexpr int kRows = 30, kDate = 31, kTime = 32, kOff = 33;
  DialogTemplate t{"Right Clicks",
                   200,
                   120,
                   "MS Sans Serif",
                   8,
                   {{K::kListView, kRows, "", 5, 5, 150, 50, 0},
                    {K::kDateTime, kDate, "", 5, 60, 70, 12, 0},
                    {K::kDateTime, kTime, "", 80, 60, 70, 12, cf::kTimeFormat},
                    {K::kButton, kOff, "Off", 5, 80, 50, 14, cf::kDisabled}}};
  std::vector<std::pair<int, int>> requests;  // id, row
  std::vector<int> changes;
  auto d = Dialog::create(t, 0, [&](Dialog& dlg, const Notification& n) {
    if (n.code == Notify::kInit) {
      for (const char* name : {"Smith", "Jones", "Brown"})
        dlg.edit(kRows)->addRow({name});
      for (int id : {kDate, kTime}) {
        EXPECT_TRUE(dlg.setDateRange(id, {1980, 1, 1, 0, 0, 0}, {2038, 1, 17, 23, 59, 59}));
        EXPECT_TRUE(dlg.setDateTime(id, {2026, 12, 29, 10, 15, 30}));
      }
    }
    if (n.code == Notify::kContextMenu)
      requests.emplace_back(n.id, static_cast<int>(n.wParam));
    if (n.code == Notify::kChanged)
      changes.push_back(n.id);
    return n.code == Notify::kContextMenu;
  });
  ASSERT_TRUE(d);
  ASSERT_TRUE(qt::waitShown(*d));
  auto shownText = [&](int id) { return shownControl(*d, id).text; };
  EXPECT_EQ(shownText(kDate), "2026-12-29");
  EXPECT_EQ(shownText(kTime), "10:15:30");

  EXPECT_TRUE(qt::userRightClick(*d, kRows, 1));
  EXPECT_TRUE(qt::userRightClick(*d, kRows, -1));
  EXPECT_TRUE(qt::userRightClick(*d, kOff));
  EXPECT_TRUE(qt::userRightClick(*d, 0));
  EXPECT_EQ(requests, (std::vector<std::pair<int, int>>{{kRows, 1}, {kRows, -1}, {0, -1}, {0, -1}}));
  EXPECT_EQ(d->control(kRows)->selection, 1);  // the row under the click was selected first

  // A date picker changes the date, a time picker the time; the range holds on the display too.
  EXPECT_TRUE(qt::userPickDateTime(*d, kDate, {2027, 3, 1, 0, 0, 0}));
  EXPECT_TRUE(qt::userPickDateTime(*d, kTime, {2026, 12, 29, 22, 5, 0}));
  EXPECT_FALSE(qt::userPickDateTime(*d, kDate, {2040, 1, 1, 0, 0, 0}));
  EXPECT_EQ(changes, (std::vector<int>{kDate, kTime}));
  EXPECT_EQ(d->dateTime(kDate), (DateTime{2027, 3, 1, 10, 15, 30}));
  EXPECT_EQ(d->dateTime(kTime), (DateTime{2026, 12, 29, 22, 5, 0}));
  EXPECT_EQ(shownText(kDate), "2027-03-01");

  // A painted window made topmost stays on top of the display; Alt+Space opens its system menu.
  startPainted();
  static const bool registered = plat::RegisterClass({0, paintedProc, "PaintedSystemMenuTest"}) != 0;
  ASSERT_TRUE(registered);
  const plat::HWND h = plat::CreateWindowEx(0, "PaintedSystemMenuTest", "Tool", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(setWindowPos(h, kHwndTopmost, 20, 30, 120, 60, 0));
  showWindow(h, sw::kShowNormal);
  pumpPainted();
  ASSERT_TRUE(qt::shownPaintedWindow(h));
  EXPECT_TRUE(qt::shownPaintedWindow(h)->topmost);
  ASSERT_TRUE(setWindowPos(h, kHwndNoTopmost, 0, 0, 0, 0, swp::kNoMove | swp::kNoSize));
  pumpPainted();
  EXPECT_FALSE(qt::shownPaintedWindow(h)->topmost);
  EXPECT_TRUE(qt::shownPaintedWindow(h)->visible);
  ASSERT_TRUE(editSystemMenu(h, [](Menu& m) { EXPECT_TRUE(m.removeCommand(sc::kSize)); }));
  std::vector<int> shownIds;
  qt::whenShown([&] {
    if (auto menu = qt::shownPopupMenu())
      for (const auto& item : menu->items)
        shownIds.push_back(item.id);
    EXPECT_TRUE(qt::userChooseMenuItem(sc::kMove));
  });
  EXPECT_TRUE(qt::userOpenSystemMenu(h));
  pumpPainted();
  EXPECT_EQ(shownIds, (std::vector<int>{sc::kRestore, sc::kMove, sc::kMinimize, sc::kMaximize, 0, sc::kClose}));
  bool command = false;
  for (const auto& msg : paintedInput)
    command = command || (msg.message == kWmSysCommand && msg.wParam == plat::WPARAM(sc::kMove));
  EXPECT_TRUE(command);
  // Maximize from the menu: the default procedure maximises the window, and the display shows it so.
  qt::whenShown([] { EXPECT_TRUE(qt::userChooseMenuItem(sc::kMaximize)); });
  EXPECT_TRUE(qt::userOpenSystemMenu(h));
  pumpPainted();
  EXPECT_TRUE(isZoomed(h));
  ASSERT_TRUE(qt::shownPaintedWindow(h));
  EXPECT_EQ(qt::shownPaintedWindow(h)->at, (gdi::Point{0, 0}));
  EXPECT_EQ(qt::shownPaintedWindow(h)->clientSize, (gdi::Size{screen().width, screen().height}));
  ASSERT_TRUE(plat::DestroyWindow(h));
}

// Check boxes in a list view's rows, flipped by a click on a box and by Space, each flip told.
TEST_F(QtFrontEndTest, ListRowCheckBoxesAreFlippedByTheUser) {
  setFrontEnd(qt::frontEnd());
  constexpr int kTypes = 40, kPlain = 41;
  DialogTemplate t{
      "Boxes", 200,
      120,     "MS Sans Serif",
      8,       {{K::kListView, kTypes, "", 5, 5, 150, 50, 0}, {K::kListView, kPlain, "", 5, 60, 150, 40, 0}}};
  std::vector<std::pair<int, uint32_t>> changes;  // row, state
  auto d = Dialog::create(t, 0, [&](Dialog& dlg, const Notification& n) {
    if (n.code == Notify::kInit) {
      dlg.edit(kTypes)->extendedStyle = lvs_ex::kCheckBoxes | lvs_ex::kFullRowSelect;
      dlg.edit(kTypes)->columns = {{"Type", 120}};
      for (const char* name : {"BMP", "JPEG", "TIFF"})
        dlg.edit(kTypes)->addRow({name});
      dlg.edit(kTypes)->setRowChecked(2, true);
      dlg.edit(kPlain)->addRow({"plain"});
    }
    // The flips of the boxes (selection changes are told too, with the box as it stands).
    static std::map<int, uint32_t> box;
    if (n.code == Notify::kInit)
      box.clear();
    if (n.code == Notify::kItemChanged && n.id == kTypes) {
      const int row = static_cast<int>(n.wParam);
      const uint32_t now = static_cast<uint32_t>(n.lParam) & lvis::kStateImageMask;
      if (box.contains(row) ? box[row] != now : now != (row == 2 ? lvis::kChecked : lvis::kUnchecked))
        changes.emplace_back(row, now);
      box[row] = now;
    }
    return false;
  });
  ASSERT_TRUE(d);
  ASSERT_TRUE(qt::waitShown(*d));
  auto boxes = [&](int id) { return shownControl(*d, id).rowBoxes; };
  EXPECT_EQ(boxes(kTypes), (std::vector<bool>{false, false, true}));
  EXPECT_TRUE(boxes(kPlain).empty());
  EXPECT_FALSE(qt::userClickRowCheckBox(*d, kPlain, 0));  // no boxes there

  EXPECT_TRUE(qt::userClickRowCheckBox(*d, kTypes, 0));
  EXPECT_TRUE(d->control(kTypes)->rowChecked(0));
  EXPECT_TRUE(qt::userSelect(*d, kTypes, 2));
  EXPECT_TRUE(qt::userPressSpace(*d, kTypes));
  EXPECT_FALSE(d->control(kTypes)->rowChecked(2));
  EXPECT_EQ(boxes(kTypes), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(changes, (std::vector<std::pair<int, uint32_t>>{{0, lvis::kChecked}, {2, lvis::kUnchecked}}));
  EXPECT_NE(d->control(kTypes)->rowState(2) & lvis::kSelected, 0u);  // Space flipped the focused row
}
