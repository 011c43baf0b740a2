// The headless window model: resources of each component (strings, dialogs, menus,
// accelerators), dialogs with controls addressed by id, property sheets and their pages, menus,
// tray icons and the common dialogs. Programs build their windows on it; tests (and a display
// front end) drive it by id and script the answers of modal windows, so that no thread ever waits
// on a user who is not there.
//
// Everything here belongs to the calling process; a dialog and its controls are used from the
// thread that created them. Each dialog and sheet is also a top-level window of platform/window,
// titled with its caption, so that other processes find it by title; a sheet's pages are child
// windows of the sheet.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plat/gdi.h"
#include "plat/result.h"
#include "plat/window.h"

namespace plat::ui {

// ---- resources ----

enum class ControlKind : uint8_t {
  kStatic,
  kEdit,
  kButton,
  kCheckBox,
  kRadioButton,
  kComboBox,
  kListBox,
  kListView,
  kTreeView,
  kTab,
  kProgress,
  kSpin,
  kGroupBox,
  kStatusBar,
  kToolbar,
  kIcon,
  kBitmap,
  kDateTime,  // a date picker, or a time picker with cf::kTimeFormat
};

// Control flags of a template and of a live control.
namespace cf {
inline constexpr uint32_t kDefault = 0x01;       // the default push button
inline constexpr uint32_t kHidden = 0x02;        // created hidden
inline constexpr uint32_t kDisabled = 0x04;      // created disabled
inline constexpr uint32_t kGroup = 0x08;         // starts a group (radio buttons)
inline constexpr uint32_t kNoPrefix = 0x10;      // "&" is shown as it stands, not as a mnemonic
inline constexpr uint32_t kReadOnly = 0x20;      // an edit that takes no typing
inline constexpr uint32_t kCenter = 0x40;        // a static whose lines are centred
inline constexpr uint32_t kLink = 0x80;          // a static shown as a link: blue, underlined, a hand cursor
inline constexpr uint32_t kMultiSelect = 0x100;  // a list view whose rows are selected one by one
inline constexpr uint32_t kTimeFormat = 0x200;   // a date-time picker that shows and takes the time of day
inline constexpr uint32_t kMultiLine = 0x1000;   // an edit of several lines, "\r\n" between them
}  // namespace cf

// A date-time picker's value (as SYSTEMTIME gives it, without the day of the week and the
// milliseconds). Compared field by field from the year down.
struct DateTime {
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  auto operator<=>(const DateTime&) const = default;
  // A real calendar day and time of day.
  bool valid() const;
  // What the picker shows: "YYYY-MM-DD" for a date, "HH:MM:SS" for a time.
  std::string text(bool time) const;
};

// The state bits of a list-view row (as the item-changed notification gives them).
namespace lvis {
inline constexpr uint32_t kFocused = 0x1;
inline constexpr uint32_t kSelected = 0x2;
// The state image of a row of a list view with check boxes: its box, empty or checked.
inline constexpr uint32_t kUnchecked = 0x1000, kChecked = 0x2000, kStateImageMask = 0xF000;
}  // namespace lvis

// Extended styles of list views (Control::extendedStyle).
namespace lvs_ex {
inline constexpr uint32_t kCheckBoxes = 0x4;  // a check box in front of each row
inline constexpr uint32_t kFullRowSelect = 0x20;
}  // namespace lvs_ex

// The virtual key of the space bar (Dialog::keyDown).
inline constexpr uint32_t kVkSpace = 0x20;

// Ids of the standard buttons.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

struct ControlTemplate {
  ControlKind kind = ControlKind::kStatic;
  int id = -1;  // -1: a control nobody addresses
  std::string text;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  uint32_t flags = 0;
  // Icons and bitmaps: the picture the text names by id in the component's table (set when the
  // table is registered).
  std::shared_ptr<const gdi::Bitmap> picture = nullptr;
};

struct DialogTemplate {
  std::string caption;
  int cx = 0, cy = 0;  // dialog units
  std::string fontFace = "MS Sans Serif";
  int pointSize = 8;
  std::vector<ControlTemplate> controls;
  // The dialog's window style: with plat::kWsChild and an owner the dialog is a modeless child
  // window of the owner, placed at the top-left corner of its client area and shown inside it
  // (without an owner it is top-level, as every other).
  uint32_t style = 0;
};

// Menu item states.
namespace mf {
inline constexpr uint32_t kGrayed = 0x1;  // shown grey, not chosen
inline constexpr uint32_t kChecked = 0x8;
inline constexpr uint32_t kDisabled = 0x2;  // not chosen
inline constexpr uint32_t kDefault = 0x1000;
}  // namespace mf

// An item of a menu: a command (id non-zero), a popup (items not empty) or a separator (neither).
// A text's "\t" parts the item's name from the key shown at its right edge.
struct MenuItem {
  int id = 0;
  std::string text;
  uint32_t state = 0;
  std::vector<MenuItem> items;
  // What the owner draws beside the text (the picture of an owner-drawn item); null: none.
  std::shared_ptr<const gdi::Bitmap> picture = nullptr;
};

struct Accelerator {
  uint32_t key = 0;        // virtual key
  uint32_t modifiers = 0;  // accel::k*
  int command = 0;
};
namespace accel {
inline constexpr uint32_t kShift = 0x4, kControl = 0x8, kAlt = 0x10;
}

// The resources of one component, as its resource script would give them.
struct ResourceTable {
  std::map<int, std::string> strings;
  std::map<int, DialogTemplate> dialogs;
  std::map<int, std::vector<MenuItem>> menus;
  std::map<int, std::vector<Accelerator>> accelerators;
  // Pictures by resource id: icons, and bitmaps (both carried by the component as bitmap files).
  std::map<int, std::shared_ptr<const gdi::Bitmap>> icons, bitmaps;
};

// A picture resource from the bitmap file the component carries; null when it is no such file
// (in sv_plat_ui_draw, with the drawing layer).
std::shared_ptr<const gdi::Bitmap> pictureFromFile(std::span<const uint8_t> bmpFile);

// A component (by its module name, compared without regard to case) lists its resources once;
// a second registration replaces the first.
void registerResources(const std::string& component, ResourceTable table);
// Null for a component without resources.
const ResourceTable* resourcesOf(const std::string& component);
// The string, or nothing when the component or the string is missing.
std::optional<std::string> loadString(const std::string& component, int id);
// The command of an accelerator table that the key and modifiers name; 0 when none.
int translateAccelerator(const std::vector<Accelerator>& table, uint32_t key, uint32_t modifiers);

// The text a control shows: "&x" marks a mnemonic and "&&" is one "&", unless kNoPrefix.
std::string displayText(const std::string& text, uint32_t flags);

// ---- dialogs and controls ----

struct ListColumn {
  std::string title;
  int width = 0;
};

struct TreeItem {
  int handle = 0;  // from 1
  int parent = 0;  // 0: a root
  std::string text;
  bool expanded = false;
};

// A live control. Programs change it through the calls below (they notify nobody, as the
// platform's own calls from the program do); input through Dialog's driving calls notifies.
struct Control {
  ControlKind kind = ControlKind::kStatic;
  int id = -1;
  std::string text;
  uint32_t flags = 0;
  bool enabled = true;
  bool visible = true;
  int check = 0;                   // check boxes and radio buttons: 0, 1, 2 (indeterminate)
  std::vector<std::string> items;  // combo box, list box, tab
  int selection = -1;              // combo box, list box, tab, list view (focused row)
  std::vector<ListColumn> columns;
  std::vector<std::vector<std::string>> rows;  // list view
  std::vector<TreeItem> tree;
  int selectedTreeItem = 0;
  int rangeMin = 0, rangeMax = 100, position = 0;  // progress, spin
  uint32_t extendedStyle = 0;                      // list views: the LVS_EX_* bits
  uint32_t image = 0;                              // buttons: the icon shown (BM_SETIMAGE), 0 none
  // What an icon or bitmap control, a button with an image or a painted control shows, from its
  // top-left corner; null: nothing.
  std::shared_ptr<const gdi::Bitmap> picture;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  // Edits: the most characters typing puts in (EM_LIMITTEXT); 0: no limit.
  int textLimit = 0;
  // List views: the lvis bits of each row (a row past the end has none) and the image each row
  // shows, an index into imageList (past the end or -1: none).
  std::vector<uint32_t> rowStates;
  std::vector<int> rowImages;
  std::vector<std::shared_ptr<const gdi::Bitmap>> imageList;
  // Date-time pickers: the value and the range it is held in (DTM_SETRANGE); text shows the
  // value's date or, with cf::kTimeFormat, its time.
  DateTime dateTime;
  DateTime dateMin{1601, 1, 1, 0, 0, 0}, dateMax{9999, 12, 31, 23, 59, 59};
  // Pixels inside the client area, once the program has moved the control (else from x, y, cx, cy).
  std::optional<gdi::Rect> placement;

  // Items of list boxes, combo boxes and tabs; rows of list views; nodes of trees.
  int addItem(std::string text);
  int addRow(std::vector<std::string> cells);
  int addTreeItem(int parent, std::string text);
  void clearItems();

  // List-view rows. Single selection (no cf::kMultiSelect) keeps `selection` as the focused row.
  uint32_t rowState(int row) const;
  bool setRowState(int row, uint32_t state);  // false for a row out of range
  // The first selected row after `after` (-1: from the top); -1 when none.
  int nextSelectedRow(int after = -1) const;
  int rowImage(int row) const;
  bool setRowImage(int row, int image);
  // Takes the row out with its state and image; false for a row out of range.
  bool removeRow(int row);
  // List views with lvs_ex::kCheckBoxes: each row's box (rowState gives it as the state image
  // bits, lvis::kUnchecked or kChecked). A row starts unchecked; false for a row out of range
  // or a list without boxes.
  bool rowChecked(int row) const;
  bool setRowChecked(int row, bool checked);
  std::vector<bool> rowChecks;
};

enum class Notify : uint8_t {
  kInit,         // the dialog was created: fill the controls (id 0)
  kClicked,      // a button, check box or radio button
  kChanged,      // an edit's text changed
  kSelChange,    // a list, combo box, list view, tree or tab selection changed
  kDoubleClick,  // a list item
  kSetFocus,
  kKillFocus,
  kSetActive,    // property pages: the page becomes the current one (false: refuse)
  kKillActive,   // the page is left (false: stay)
  kApply,        // apply the page's changes (false: the page is wrong, the sheet stays)
  kReset,        // the sheet was cancelled
  kCommand,      // a menu or accelerator command (id)
  kTimer,        // a timer of the dialog's window went off (id: the timer's)
  kHelp,         // context help was asked for a control (F1, or the help button over it)
  kMessage,      // a message of the application's range (0x400 to 0x7FFF) reached the window (id: it)
  kItemChanged,  // a list-view row's state changed: wParam the row, lParam its new lvis bits
  kKeyDown,      // a key pressed in a control: wParam the virtual key
  kSize,         // the window's size changed: lParam the width (low 16 bits) and height (high 16)
  // A right click over a control (id; 0: the dialog itself), as WM_CONTEXTMENU: lParam the
  // screen point (x in the low 16 bits, y in the high 16, each signed), wParam the list-view row
  // under it (-1: none or no list view).
  kContextMenu,
};

// The screen point of a kContextMenu notification.
inline gdi::Point contextMenuPoint(LPARAM lParam) { return gdi::Point{mousePointX(lParam), mousePointY(lParam)}; }

struct Notification {
  Notify code = Notify::kInit;
  int id = 0;
  WPARAM wParam = 0;  // kMessage: the message's parameters
  LPARAM lParam = 0;
};

class Dialog;
struct DialogStep;

// A control of a dialog being changed by its program, field by field: when the edit ends, the
// dialog's front end is told, as for every other change of the dialog's state. Null for an
// unknown id.
class ControlEdit {
 public:
  ControlEdit(Dialog* dialog, Control* control) : m_dialog(control ? dialog : nullptr), m_control(control) {}
  ~ControlEdit();
  ControlEdit(ControlEdit&& other) noexcept : m_dialog(other.m_dialog), m_control(other.m_control) {
    other.m_dialog = nullptr;
    other.m_control = nullptr;
  }
  ControlEdit(const ControlEdit&) = delete;
  ControlEdit& operator=(const ControlEdit&) = delete;
  ControlEdit& operator=(ControlEdit&&) = delete;

  explicit operator bool() const { return m_control != nullptr; }
  Control* operator->() const { return m_control; }
  Control& operator*() const { return *m_control; }

 private:
  Dialog* m_dialog;
  Control* m_control;
};
// The owner's handler: true when it took the notification. For kClicked of buttons 1 and 2 a
// false answer ends the dialog with that id; kSetActive, kKillActive and kApply answer with it.
using Handler = std::function<bool(Dialog&, const Notification&)>;

class Dialog {
 public:
  // Builds the dialog and its controls from the template, makes its window (owner as given; the
  // parent for a template of the child style) and sends kInit. Focus goes to the first enabled,
  // visible control that takes it.
  static std::unique_ptr<Dialog> create(const DialogTemplate& tmpl, HWND owner, Handler handler);
  ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  HWND hwnd() const { return m_hwnd; }
  HWND owner() const { return m_owner; }
  const std::string& caption() const { return m_caption; }
  void setCaption(const std::string& caption);
  const DialogTemplate& dialogTemplate() const { return m_template; }

  const Control* control(int id) const;
  // The control to change in place (items, columns, ranges ...); the front end follows when the
  // returned edit ends.
  ControlEdit edit(int id);
  const std::vector<Control>& controls() const { return m_controls; }

  // Program side: state without notifications. False for an unknown id.
  bool setText(int id, const std::string& text);
  std::string text(int id) const;
  bool enable(int id, bool on);
  bool show(int id, bool on);
  bool setCheck(int id, int check);
  int checked(int id) const;
  // The id of the default push button (0: none); setting it moves the default from the old one.
  int defaultButton() const;
  bool setDefaultButton(int id);
  int focus() const { return m_focus; }

  // Input side, as a user (tests and front ends) gives it: false when the control is unknown,
  // hidden or disabled, or does not take that input; nothing changes then.
  bool click(int id);
  bool type(int id, const std::string& text);  // replaces an edit's (or combo box's) text
  bool select(int id, int index);              // list, combo box, tab or list view row; tree handle
  // List views: a click with Control on a row of a multi-selection list (the row's selection
  // flips and it takes the focus), and a click that hits no row (every row is deselected, then
  // kClicked with wParam -1). Each row whose state changes gets kItemChanged, then kSelChange.
  bool toggleSelect(int id, int index);
  bool clickNowhere(int id);
  // A key pressed in a control (virtual key): kKeyDown to the handler; whether it was taken.
  // kVkSpace in a list view with check boxes, unless the handler takes the key, flips the focused
  // row's box as toggleRowCheck does.
  bool keyDown(int id, uint32_t key);
  // A click on a list-view row's check box: the box flips and the row gets kItemChanged with its
  // new state (lvis::kChecked or kUnchecked with its selection bits). False for a list without
  // boxes or a row out of range.
  bool toggleRowCheck(int id, int row);
  // The window's size in pixels (from the template until it is resized). resize gives it the
  // size (a user dragging its border, or the program), held at least at the minimum size, and
  // sends kSize; a minimum size makes the window resizable by its border.
  bool resize(gdi::Size size);
  void setMinimumSize(gdi::Size size);
  std::optional<gdi::Size> minimumSize() const { return m_minimumSize; }
  // Program side: the control's pixel rectangle in the client area.
  bool placeControl(int id, const gdi::Rect& pixels);
  bool selectText(int id, const std::string& item);
  bool doubleClick(int id, int index);
  bool setFocus(int id);
  bool pressEnter();   // the default button, when it is enabled
  bool pressEscape();  // as Cancel
  // A command from a menu or accelerator: kCommand to the handler.
  bool command(int id);
  // Context help over a visible control: kHelp to the handler; whether it was taken.
  bool help(int id);
  // A right click at the screen point over a visible control (0: the dialog's own area; a
  // disabled control's click is the dialog's, as the system gives it to the parent). The cursor
  // moves there; a list view's row under it (row, -1: none) is selected first, as a click on it
  // selects it; then kContextMenu to the handler. Whether it was taken.
  bool contextMenu(int id, gdi::Point at, int row = -1);
  // Date-time pickers. Program side: the value and its range (a value outside the range, or no
  // calendar date, is refused); input side, as a user picks in the control: the value, then
  // kChanged (false for a value outside the range).
  bool setDateTime(int id, const DateTime& value);
  bool setDateRange(int id, const DateTime& least, const DateTime& most);
  std::optional<DateTime> dateTime(int id) const;
  bool pickDateTime(int id, const DateTime& value);
  // A timer of the dialog's window (SetTimer without a callback) went off: kTimer to the
  // handler. The window's procedure calls it for the timer message.
  void timerFired(int id);
  // A message of the application's range posted or sent to the dialog's window: kMessage to the
  // handler; whether it was taken.
  bool message(UINT msg, WPARAM wParam, LPARAM lParam);

  // Closing: a modal loop returns the result.
  void end(int result);
  bool ended() const { return m_ended; }
  int result() const { return m_result; }
  // The modal loop: runs the script queued for this caption (scriptDialog; else the machine's,
  // scriptMachineDialog), then, when the dialog is still open, ends it with Cancel as a user who
  // is not there would. Returns the result and records the dialog (modalLog).
  int runModal();
  // For scripts, as a user who looks on without touching anything: runs the calling thread's
  // messages (so that what other threads and processes post to the dialog, a kCommand or
  // kClose, reaches it) until the dialog has ended or ms machine milliseconds have passed.
  // Returns whether it has ended. Call it on the dialog's own thread.
  bool waitForClose(uint32_t ms);

  // Dialog units to pixels of the dialog's font (8 points: 4 x-units = 6 px, 8 y-units = 13 px),
  // and the pixel rectangle of a control's window inside the client area. A combo box's template
  // height includes its dropped-down list: its window is the closed box, kComboBoxHeight pixels
  // high, and droppedRect is where the list shows below it. An icon control has its icon's size.
  static constexpr int kComboBoxHeight = 21;
  gdi::Rect pixelRect(int id) const;
  static gdi::Rect pixelRect(const Control& control);
  static gdi::Rect droppedRect(const Control& comboBox);
  gdi::Size pixelSize() const;

  // The dialog window of this process with the handle; null when none.
  static Dialog* fromHandle(HWND hwnd);
  // Whether the dialog is a child window (a template of the child style with a parent).
  bool isChild() const { return m_child; }

 private:
  Dialog() = default;
  static std::unique_ptr<Dialog> make(const DialogTemplate& tmpl, HWND owner, Handler handler, bool child);
  Control* find(int id);
  bool notify(Notify code, int id);
  // Tells the front end (when there is one) that the dialog's state may have changed.
  void changed();
  void runSteps(const std::vector<DialogStep>& steps);
  Control* inputTarget(int id);
  void moveFocus(int id);
  void rowStatesChanged(int id, const std::vector<uint32_t>& before);

  HWND m_hwnd = 0;
  HWND m_owner = 0;
  std::string m_caption;
  DialogTemplate m_template;
  std::vector<Control> m_controls;
  Handler m_handler;
  int m_focus = 0;
  std::optional<gdi::Size> m_size, m_minimumSize;
  bool m_ended = false;
  int m_result = 0;
  bool m_child = false;
  friend class PropertySheet;
  friend class ControlEdit;
  friend void dialogFrameChanged(HWND hwnd);
};

// ---- property sheets ----

class PropertySheet {
 public:
  // flags: psh::k*.
  PropertySheet(std::string caption, HWND owner, uint32_t flags = 0);
  ~PropertySheet();
  PropertySheet(const PropertySheet&) = delete;
  PropertySheet& operator=(const PropertySheet&) = delete;

  // Adds a page before the sheet is shown; its dialog is made when first activated (kInit, then
  // kSetActive). Returns the page index.
  int addPage(const DialogTemplate& tmpl, Handler handler);
  // Makes the sheet's window and activates the start page.
  bool create(int startPage = 0);

  HWND hwnd() const { return m_hwnd; }
  const std::string& caption() const { return m_caption; }
  int pageCount() const { return static_cast<int>(m_pages.size()); }
  // The caption of a page's template (its tab), empty for an index out of range.
  std::string pageCaption(int index) const;
  uint32_t flags() const { return m_flags; }
  int activePage() const { return m_active; }
  // The page's dialog; null before its first activation.
  Dialog* page(int index);
  // Apply is enabled while any page is marked modified; there is no Apply with psh::kNoApplyNow.
  void setModified(int index, bool modified);
  bool applyEnabled() const;

  // The owner's OK processing: when set, OK runs it in place of applying the pages; it answers
  // true when it took the press (it ends the sheet or leaves it open), false for the usual OK.
  void setOkHandler(std::function<bool(PropertySheet&)> handler) { m_okHandler = std::move(handler); }

  // Input: the tab of a page (kKillActive on the current one may refuse), OK, Apply, Cancel.
  bool selectPage(int index);
  bool pressOk();
  bool pressApply();
  bool pressCancel();

  // Buttons of the owner's own along the sheet's bottom edge, in the order added, shown in place
  // of (or beside) the standard ones. A press of an enabled, visible one goes to the button
  // handler with its id; a press of id 2 (Cancel) that the handler does not take cancels the
  // sheet as pressCancel does. False for an unknown id.
  struct Button {
    int id = 0;
    std::string text;
    bool enabled = true;
    bool visible = true;
  };
  void addButton(int id, std::string text);
  const std::vector<Button>& buttons() const { return m_buttons; }
  bool enableButton(int id, bool on);
  bool showButton(int id, bool on);
  void setButtonHandler(std::function<bool(PropertySheet&, int)> handler) { m_buttonHandler = std::move(handler); }
  bool pressButton(int id);
  // Context help over a visible button of the owner's own (F1 or the caption's help button:
  // no point), or a right click on it (the screen point; the cursor moves there): to the help
  // handler with the button's id. Whether it was taken; false for an unknown or hidden button.
  using ButtonHelpHandler = std::function<bool(PropertySheet&, int, std::optional<gdi::Point>)>;
  void setButtonHelpHandler(ButtonHelpHandler handler) { m_buttonHelpHandler = std::move(handler); }
  bool helpButton(int id);
  bool contextMenuButton(int id, gdi::Point at);
  // Hides (and disables) the standard OK, Cancel and Apply buttons, or shows them again: while
  // hidden, pressOk and pressApply refuse; the modal loop's closing Cancel still works.
  void showStandardButtons(bool on);
  bool standardButtonsShown() const { return m_standardShown; }

  void end(int result);
  bool ended() const { return m_ended; }
  int result() const { return m_result; }
  // As Dialog::runModal, with the script of scriptSheet.
  int runModal(int startPage = 0);

 private:
  struct Page {
    DialogTemplate tmpl;
    Handler handler;
    std::unique_ptr<Dialog> dialog;
    bool modified = false;
  };
  bool activate(int index);
  bool applyAll();
  void changed();

  std::string m_caption;
  HWND m_owner = 0;
  uint32_t m_flags = 0;
  HWND m_hwnd = 0;
  std::vector<Page> m_pages;
  int m_active = -1;
  bool m_ended = false;
  int m_result = 0;
  std::function<bool(PropertySheet&)> m_okHandler;
  std::vector<Button> m_buttons;
  std::function<bool(PropertySheet&, int)> m_buttonHandler;
  ButtonHelpHandler m_buttonHelpHandler;
  bool m_standardShown = true;
};

namespace psh {
inline constexpr uint32_t kNoApplyNow = 0x80;
}

// PropSheet_Changed and PropSheet_UnChanged, for a page that knows only its own dialog: the sheet
// the page is shown in marks it modified (Apply is enabled while any page is) or not any more.
// False for a dialog that is no page of a live sheet.
bool propSheetChanged(const Dialog& page);
bool propSheetUnChanged(const Dialog& page);

// ---- scripts and the record of modal windows ----

// The next modal dialog (or sheet) with the caption runs fn instead of waiting for a user; fn
// drives it and normally ends it. Scripts of one caption are used in order. Per process.
void scriptDialog(const std::string& caption, std::function<void(Dialog&)> fn);
void scriptSheet(const std::string& caption, std::function<void(PropertySheet&)> fn);

struct ModalRecord {
  std::string caption;
  int result = 0;
  bool scripted = false;
  bool operator==(const ModalRecord&) const = default;
};
std::vector<ModalRecord> modalLog();
// Forgets scripts, the modal record, menu choices, the popup record, menu bars, common-dialog
// answers, tray icons, window frames, the screen and the cursor.
void resetModel();

// A step of a machine-wide dialog script: one of the input calls, by control id.
struct DialogStep {
  enum class Kind : uint8_t { kClick, kType, kSelect, kSetFocus, kEnter, kEscape, kWait };
  Kind kind = Kind::kClick;
  int id = 0;
  int index = 0;     // kSelect: the item, row or tree handle; kWait: the bound in ms (waitForClose)
  std::string text;  // kType
  bool operator==(const DialogStep&) const = default;
};
// Machine-wide (run/ui/dialog.script): the next modal dialog with the caption, in any process of
// the machine, that has no script of its own process runs these steps, each only while the
// dialog is open. Scripts of one caption are used in order. A line of the file that cannot be
// read is left out.
void scriptMachineDialog(const std::string& caption, const std::vector<DialogStep>& steps);
// Every modal dialog of the machine that ran a machine-wide script (run/ui/dialog.log), oldest
// first, with its result; and forgetting that log and the scripts not yet used.
std::vector<ModalRecord> machineDialogLog();
void resetMachineDialogs();

// ---- menus ----

class Menu {
 public:
  Menu() = default;
  explicit Menu(std::vector<MenuItem> items) : m_items(std::move(items)) {}
  // A menu resource of the component; empty when missing.
  static Menu load(const std::string& component, int id);

  const std::vector<MenuItem>& items() const { return m_items; }
  // The sub-menu at position (empty when that item is no popup).
  Menu subMenu(size_t position) const;
  void append(MenuItem item) { m_items.push_back(std::move(item)); }
  // By command id, in every popup: false for an unknown id.
  bool check(int id, bool on);
  bool enable(int id, bool on);
  bool setDefault(int id);
  std::optional<uint32_t> state(int id) const;
  const MenuItem* find(int id) const;
  // Deletes the item at the position (a command, popup or separator); false past the end.
  bool removeAt(size_t position);
  // Deletes the command with the id wherever it lies (DeleteMenu by command); false when none.
  bool removeCommand(int id);
  // Inserts the item before the position (at the end past it).
  void insertAt(size_t position, MenuItem item);

 private:
  std::vector<MenuItem> m_items;
};

namespace tpm {
inline constexpr uint32_t kRightButton = 0x2;
inline constexpr uint32_t kCenterAlign = 0x4, kRightAlign = 0x8;  // the point is the centre or right edge
inline constexpr uint32_t kVCenterAlign = 0x10, kBottomAlign = 0x20;
inline constexpr uint32_t kReturnCmd = 0x100;
}  // namespace tpm

// Shows a popup menu at the screen point (x, y), placed by the tpm alignment flags: the user's
// choice is the next scripted one (scriptMenuChoices); without a script, a display front end's
// user chooses. A choice that names no command of the menu, a disabled or greyed one, or no
// choice at all dismisses the menu (0). With kReturnCmd the command is returned; otherwise it is
// posted to the owner as wm::kCommand and the result is non-zero. Without a point the menu opens
// at the cursor.
int trackPopupMenu(const Menu& menu, uint32_t flags, int32_t x, int32_t y, HWND owner);
int trackPopupMenu(const Menu& menu, uint32_t flags, HWND owner);
void scriptMenuChoices(const std::vector<int>& commands);

// Every popup menu of this process so far, oldest first: where it opened, the menu as it was,
// the command chosen (0: dismissed) and who chose (the script, the display's user, or nobody).
enum class Chooser : uint8_t { kNobody, kScript, kUser };
struct PopupRecord {
  HWND owner = 0;
  uint32_t flags = 0;
  gdi::Point at;
  Menu menu;
  int choice = 0;
  Chooser chooser = Chooser::kNobody;
};
std::vector<PopupRecord> popupMenuLog();

// The menu bar of a window (SetMenu; an empty menu removes it); false for a handle that is no
// live window. The front end shows the bar again on each change.
bool setMenuBar(HWND hwnd, Menu menu);
// A copy of the window's bar; nothing when it has none.
std::optional<Menu> menuBar(HWND hwnd);
// Changes the bar in place (the check, enable and default calls on the window's menu) and shows
// it again, as DrawMenuBar; false when the window has no bar.
bool editMenuBar(HWND hwnd, const std::function<void(Menu&)>& change);
// Sent to a window before the popup at the position (wParam) of its menu bar opens: the window
// may change the popup's items then (editMenuBar), as for the clipboard's state.
inline constexpr UINT kWmInitMenuPopup = 0x0117;
// A user opens the popup at the position of the bar (a click on its title, or Alt and its
// mnemonic): kWmInitMenuPopup goes to the window, then the popup is tracked as trackPopupMenu does, at the screen point
// under the title where the display shows one (else at the window's top-left corner), and the choice goes to the window
// as wm::kCommand. Returns the choice; 0 when dismissed or when there is no popup at the position.
int openMenuBarPopup(HWND hwnd, size_t position, std::optional<gdi::Point> at = std::nullopt);

// The system menu of a window (GetSystemMenu): Restore, Move, Size, Minimize, Maximize, a
// separator and Close, each by its sc command, until the program changes it (editSystemMenu, as
// the calls on GetSystemMenu's menu; revert true: the standard menu again). Nothing for a handle
// that is no live window.
namespace sc {
inline constexpr int kSize = 0xF000, kMove = 0xF010, kMinimize = 0xF020, kMaximize = 0xF030, kClose = 0xF060,
                     kRestore = 0xF120;
}
inline constexpr UINT kWmSysCommand = 0x0112;
std::optional<Menu> systemMenu(HWND hwnd);
bool editSystemMenu(HWND hwnd, const std::function<void(Menu&)>& change);
bool revertSystemMenu(HWND hwnd);
// A user opens the window's system menu (Alt+Space, or a right click on its caption) at the
// screen point (else the window's top-left corner): kWmInitMenuPopup goes to the window (lParam
// 0x10000: the system menu), the menu is tracked as trackPopupMenu does, and the choice goes to
// the window as kWmSysCommand (wParam the command). Returns the choice; 0 when dismissed.
int openSystemMenu(HWND hwnd, std::optional<gdi::Point> at = std::nullopt);

// ---- tray icons ----

// Mouse messages a tray icon reports through its callback message (lParam).
namespace mouse {
inline constexpr UINT kLButtonDown = 0x0201, kLButtonUp = 0x0202, kLButtonDblClk = 0x0203, kRButtonDown = 0x0204,
                      kRButtonUp = 0x0205;
}
namespace nim {
inline constexpr uint32_t kAdd = 0, kModify = 1, kDelete = 2;
}

// Which fields of a TrayIcon a call gives (the others are kept by a change).
namespace nif {
inline constexpr uint32_t kMessage = 0x1, kIcon = 0x2, kTip = 0x4, kInfo = 0x10;
}
// The icon of a balloon.
namespace niif {
inline constexpr uint32_t kNone = 0, kInfo = 1, kWarning = 2, kError = 3;
}
// Callback messages (lParam) of a balloon: shown, gone, timed out, clicked by the user.
inline constexpr UINT kNinBalloonShow = 0x402, kNinBalloonHide = 0x403, kNinBalloonTimeout = 0x404,
                      kNinBalloonUserClick = 0x405;

struct TrayIcon {
  HWND owner = 0;
  UINT id = 0;
  UINT callbackMessage = 0;
  int icon = 0;          // resource id of the picture
  std::string tip = {};  // at most 127 characters are kept
  uint32_t flags = nif::kMessage | nif::kIcon | nif::kTip;
  // kInfo: a balloon over the icon (at most 255 characters of text and 63 of title; an empty
  // text takes the balloon away).
  std::string balloon = {}, balloonTitle = {};
  uint32_t balloonIcon = niif::kNone;
  // kIcon: the picture shown (the icon's resource loaded by the caller); null: a plain square.
  std::shared_ptr<const gdi::Bitmap> picture = nullptr;
  bool operator==(const TrayIcon&) const = default;
};

// Adds, changes or removes the icon (owner, id). An add takes the fields the flags give; a change
// replaces only those. A balloon given (kInfo with a text) is reported to the owner with
// kNinBalloonShow, one taken away or replaced with kNinBalloonHide. False with
// ERROR_INVALID_PARAMETER for an add of an existing icon, a change or removal of a missing one,
// or an owner that is no window. The front end shows the icons again on each change.
bool shellNotifyIcon(uint32_t message, const TrayIcon& icon);
std::vector<TrayIcon> trayIcons();
// A mouse message on the icon: sends its callback message to the owner (wParam the icon id,
// lParam the mouse message) and returns the answer; 0 with ERROR_INVALID_PARAMETER when the
// icon is not there.
LRESULT clickTrayIcon(HWND owner, UINT id, UINT mouseMessage);
// The user clicks the icon's balloon: it goes, and the owner gets kNinBalloonUserClick; 0 with
// ERROR_INVALID_PARAMETER when the icon shows no balloon.
LRESULT clickTrayBalloon(HWND owner, UINT id);

// ---- common dialogs ----

enum class CommonDialog : uint8_t { kOpen, kSave, kPrint, kPrintSetup, kBrowseFolder, kPageSetup, kColor, kFont };

class FileDialog;

struct PrintRequest {
  HWND owner = 0;
  int minPage = 1, maxPage = 0xFFFF;
  int fromPage = 1, toPage = 0xFFFF;
  // The print range "Selection" is offered (PD_SELECTION); else it is greyed (PD_NOSELECTION).
  bool selection = false;
};

// Page setup: the paper and its margins, in thousandths of an inch.
struct PageSetup {
  gdi::Size paper{8500, 11000};
  gdi::Rect margins{1000, 1000, 1000, 1000};  // left, top, right, bottom
  bool operator==(const PageSetup&) const = default;
};

struct CommonAnswer {
  bool ok = false;
  std::string path = {};     // open, save, browse
  std::string printer = {};  // print, print setup
  int fromPage = 0, toPage = 0, copies = 1;
  // Open with several files: the chosen paths (path is the first); the filter picked (-1: the
  // request's stays).
  std::vector<std::string> paths = {};
  int filterIndex = -1;
  gdi::COLORREF color = 0;  // colour
  gdi::LogFont font = {};   // font
  PageSetup pageSetup = {};
  // File dialogs: what the user does in the dialog before OK (selects, picks a filter, clicks
  // controls of the extension), run before the answer's path is taken; null: nothing.
  std::function<void(FileDialog&)> steps = nullptr;
  // Print: the user chose the range "Selection" (only where it was offered).
  bool selection = false;
};

// A file dialog's notifications to its hook.
enum class FileEvent : uint8_t {
  kInitDone,    // the dialog and its extension are made
  kSelChange,   // the selection changed (spec, folder)
  kTypeChange,  // another filter was picked (filterIndex)
  kFileOk,      // OK with a name: false from the hook keeps the dialog open
};
using FileHook = std::function<bool(FileDialog&, FileEvent)>;

struct FileRequest {
  HWND owner = 0;
  std::string title;
  // Pairs of a description and its patterns, each part ended by '|' or a NUL ("Images|*.bmp;*.tif|").
  std::string filter;
  std::string initialDir;
  std::string fileName;
  int filterIndex = 0;    // zero-based
  bool multiple = false;  // several files may be chosen (open)
  // A template of the caller shown under the dialog's own controls, with its handler, and the
  // hook that sees the dialog's notifications (the open and save dialogs' hooks and templates).
  std::optional<DialogTemplate> extension = std::nullopt;
  Handler extensionHandler = nullptr;
  FileHook hook = nullptr;
};

// The open or save dialog while it runs, as its hook and the extension's handler see it.
class FileDialog {
 public:
  FileDialog(CommonDialog kind, const FileRequest& request);
  ~FileDialog();
  FileDialog(const FileDialog&) = delete;
  FileDialog& operator=(const FileDialog&) = delete;

  CommonDialog kind() const { return m_kind; }
  const FileRequest& request() const { return m_request; }
  // The dialog's window (titled with the request's title) and the extension's dialog, owned by
  // it; null without a template.
  HWND hwnd() const { return m_hwnd; }
  Dialog* extension() const { return m_extension.get(); }
  // CDM_GETSPEC (the name field: a name, or several in double quotes), CDM_GETFOLDERPATH, the
  // filter shown.
  const std::string& spec() const { return m_spec; }
  const std::string& folder() const { return m_folder; }
  int filterIndex() const { return m_filterIndex; }
  // CDM_SETCONTROLTEXT on the name field: no notification.
  void setSpec(const std::string& spec) { m_spec = spec; }

  // Input, as a user gives it: a file (its folder and name become the selection), several files
  // of one folder (multiple requests only; false otherwise), another filter, OK (kFileOk: false
  // when the hook or an empty name keeps the dialog open), Cancel.
  void select(const std::string& path);
  bool selectMany(const std::string& folder, const std::vector<std::string>& names);
  bool selectFilter(int index);
  bool pressOk();
  void cancel();
  bool ended() const { return m_ended; }
  bool accepted() const { return m_accepted; }
  // After OK: the chosen paths, in the order of the name field.
  std::vector<std::string> chosen() const;

 private:
  bool notify(FileEvent event);
  friend std::optional<struct FileAnswer> runFileDialog(CommonDialog kind, const FileRequest& request);

  CommonDialog m_kind;
  FileRequest m_request;
  HWND m_hwnd = 0;
  std::unique_ptr<Dialog> m_extension;
  std::string m_spec, m_folder;
  int m_filterIndex = 0;
  bool m_ended = false, m_accepted = false;
};

// The answer of a file dialog: the chosen paths and the filter picked last.
struct FileAnswer {
  std::vector<std::string> paths;
  int filterIndex = 0;
  bool operator==(const FileAnswer&) const = default;
};

// Answers for the next common dialogs of the kind, in order (per process). With no answer the
// dialog is shown to the display's user when the process has a front end with one; otherwise it
// is cancelled, as by a user who is not there.
void scriptCommonDialog(CommonDialog kind, CommonAnswer answer);
// The open or save dialog (kind kOpen or kSave): its hook sees kInitDone, then the answer's
// steps run, then its path (or paths) is selected (kSelChange), its filter picked (kTypeChange)
// and OK pressed (kFileOk); a dialog still open after that is cancelled. Nothing when cancelled.
std::optional<FileAnswer> runFileDialog(CommonDialog kind, const FileRequest& request);
std::optional<std::string> getOpenFileName(const FileRequest& request);
std::optional<std::string> getSaveFileName(const FileRequest& request);
std::optional<std::string> browseForFolder(HWND owner, const std::string& title);
// The printer chosen (print setup: the printer only); pages are clamped into the request's range.
std::optional<CommonAnswer> printDialog(const PrintRequest& request, bool setupOnly);
std::optional<PageSetup> pageSetupDialog(HWND owner, const PageSetup& initial);
std::optional<gdi::COLORREF> chooseColor(HWND owner, gdi::COLORREF initial);
// The font chosen; initial null: the dialog starts from no font.
std::optional<gdi::LogFont> chooseFont(HWND owner, const gdi::LogFont* initial);
// Every common dialog shown so far: the kind and whether it was answered with OK.
std::vector<std::pair<CommonDialog, bool>> commonDialogLog();

// What a common dialog asks the display's user (FrontEnd::commonDialog): the kind, the owner and
// title, the file dialog running (open and save) or the values the dialog starts from.
struct CommonRequest {
  CommonDialog kind = CommonDialog::kOpen;
  HWND owner = 0;
  std::string title;
  FileDialog* file = nullptr;
  PrintRequest print;
  PageSetup pageSetup;
  gdi::COLORREF color = 0;
  std::optional<gdi::LogFont> font;
};

// ---- window frames, the screen and the cursor ----
//
// Where the windows of this process stand on the model's one screen: a rectangle in screen
// pixels, a show state with the placement of the restored, minimised and maximised window, a
// parent (child windows, platform/window's), a style, an enabled flag and, for toolbars, the
// rectangles of their buttons. A window of platform/window gets its frame on first use: at
// (0, 0, 0, 0), shown normally, enabled, style 0. Every call here fails (false, empty, 0) for a
// handle that is no live window. A child's rectangle is kept in screen pixels like any other;
// its client area starts at its rectangle's top-left corner (the model draws no borders).

// ShowWindow commands.
namespace sw {
inline constexpr int kHide = 0, kShowNormal = 1, kShowMinimized = 2, kShowMaximized = 3, kShowNoActivate = 4, kShow = 5,
                     kMinimize = 6, kShowMinNoActive = 7, kShowNa = 8, kRestore = 9, kShowDefault = 10;
}
// SetWindowPos flags.
namespace swp {
inline constexpr uint32_t kNoSize = 0x1, kNoMove = 0x2, kNoZOrder = 0x4, kNoActivate = 0x10, kFrameChanged = 0x20;
}
// Where SetWindowPos puts a window in the stacking order: among the topmost windows, which stay
// above every other, or back among the others.
inline constexpr HWND kHwndTopmost = 0xFFFFFFFF, kHwndNoTopmost = 0xFFFFFFFE;

// The placement of a window; stored by programs as its 44-byte record (toBytes): length 44,
// flags, show command, minimised position (x, y), maximised position (x, y), normal rectangle
// (left, top, right, bottom), each field 32 bits little-endian.
struct WindowPlacement {
  static constexpr size_t kSize = 44;
  uint32_t flags = 0;
  uint32_t showCmd = sw::kShowNormal;
  gdi::Point minPosition{-1, -1};
  gdi::Point maxPosition{-1, -1};
  gdi::Rect normal;
  bool operator==(const WindowPlacement&) const = default;

  std::vector<uint8_t> toBytes() const;
  // Nothing for a record that is not 44 bytes long or whose length field is not 44.
  static std::optional<WindowPlacement> fromBytes(const std::vector<uint8_t>& bytes);
};

struct Screen {
  int32_t width = 1024, height = 768;  // the virtual screen
  uint32_t bitsPerPixel = 24;
  bool operator==(const Screen&) const = default;
};
Screen screen();
void setScreen(const Screen& screen);

// SetWindowPos: moves and sizes the window (swp::kNoMove, kNoSize keep either); the normal
// rectangle follows while the window is neither minimised nor maximised.
bool setWindowPos(HWND hwnd, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags);
// With the place in the stacking order (insertAfter kHwndTopmost or kHwndNoTopmost; another
// window or 0 keeps the window's topmost state), unless swp::kNoZOrder.
bool setWindowPos(HWND hwnd, HWND insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags);
// Whether the window stays above the others (WS_EX_TOPMOST).
bool isTopmost(HWND hwnd);
std::optional<gdi::Rect> windowRect(HWND hwnd);
// ShowWindow: kHide hides; a minimising command minimises, kShowMaximized maximises (the
// rectangle becomes the screen's), the others show the window restored. Returns whether it was
// visible before, as the platform does; false also for no window.
bool showWindow(HWND hwnd, int command);
bool isWindowVisible(HWND hwnd);
bool isIconic(HWND hwnd);
bool isZoomed(HWND hwnd);
std::optional<WindowPlacement> getWindowPlacement(HWND hwnd);
// Takes the normal rectangle and shows the window with the placement's show command.
bool setWindowPlacement(HWND hwnd, const WindowPlacement& placement);

// Parents are platform/window's (SetParent, GetParent, EnumChildWindows): a window made with
// kWsChild is its parent's child here, and a window moved here is a child there, destroyed with
// its parent. setParent moves a window of the calling thread below another of that thread (0:
// top-level) and refuses a loop.
bool setParent(HWND child, HWND parent);
// 0 for a top-level window.
HWND parentOf(HWND hwnd);
// Every live descendant of the window in EnumChildWindows's order; fn returns false to stop.
void enumChildWindows(HWND parent, const std::function<bool(HWND)>& fn);

uint32_t windowStyle(HWND hwnd);
bool setWindowStyle(HWND hwnd, uint32_t style);
// EnableWindow: returns whether the window was disabled before, as the platform does.
bool enableWindow(HWND hwnd, bool enable);
bool isWindowEnabled(HWND hwnd);

// A client point of the window in screen pixels.
std::optional<gdi::Point> clientToScreen(HWND hwnd, gdi::Point point);

// Toolbar buttons of a window: their commands and rectangles in the toolbar's client area.
struct ToolbarButton {
  int command = 0;
  gdi::Rect rect;
};
bool setToolbarButtons(HWND toolbar, std::vector<ToolbarButton> buttons);
// TB_COMMANDTOINDEX: the button's index, -1 when the toolbar has no button with the command.
int toolbarCommandToIndex(HWND toolbar, int command);
// TB_GETITEMRECT.
std::optional<gdi::Rect> toolbarItemRect(HWND toolbar, int index);

// For the painting layer (plat/ui_paint.h): called on the caller's thread, outside the model's
// lock, after setWindowPos (kMoved), showWindow or setWindowPlacement (kShown) changed a window.
enum class FrameChange : uint8_t { kMoved, kShown, kTopmost };
using FrameListener = void (*)(HWND, FrameChange);
void setFrameListener(FrameListener listener);

// Cursors are resource ids; 0 is none.
using HCURSOR = uint32_t;
inline constexpr HCURSOR kIdcArrow = 32512, kIdcWait = 32514, kIdcHand = 32649, kIdcSizeNwse = 32642,
                         kIdcSizeNesw = 32643, kIdcSizeWe = 32644, kIdcSizeNs = 32645, kIdcSizeAll = 32646;
gdi::Point cursorPos();
void setCursorPos(int32_t x, int32_t y);
// SetCursor: the cursor shown until the next call; returns the one it replaces (the arrow at
// first).
HCURSOR setCursor(HCURSOR cursor);
HCURSOR currentCursor();

// ---- system colours and metrics ----

// GetSysColor indices; the machine shows the classic scheme.
namespace sys_color {
inline constexpr int kWindow = 5, kWindowText = 8, kHighlight = 13, kHighlightText = 14, kBtnFace = 15, kBtnShadow = 16,
                     kBtnHighlight = 20;
inline constexpr int kActiveCaption = 2, kInactiveCaption = 3, kCaptionText = 9, kInactiveCaptionText = 19;
inline constexpr int kInfoText = 23, kInfoBk = 24;  // tips
}  // namespace sys_color
gdi::COLORREF getSysColor(int index);
// GetSystemMetrics indices.
namespace sm {
inline constexpr int kCxVScroll = 2, kCyHScroll = 3, kCxEdge = 45, kCyEdge = 46, kCxDrag = 68, kCyDrag = 69;
// The screen's size, and the client area of a full-screen window (the model draws no caption or
// border: the screen's size too).
inline constexpr int kCxScreen = 0, kCyScreen = 1, kCxFullScreen = 16, kCyFullScreen = 17;
}  // namespace sm
int getSystemMetrics(int index);

// ---- help ----

// WinHelp commands.
namespace help {
inline constexpr UINT kContext = 0x0001, kQuit = 0x0002, kContents = 0x0003, kContextMenu = 0x000A, kWmHelp = 0x000C;
}
struct HelpRequest {
  HWND owner = 0;
  std::string file;
  UINT command = 0;
  int controlId = 0;   // kWmHelp, kContextMenu: the control help was asked for
  uint32_t topic = 0;  // the context id shown (kContext: data; the pair's for a control)
  bool operator==(const HelpRequest&) const = default;
};
// WinHelp: no help viewer runs on a headless machine, so the request is recorded. For kWmHelp
// and kContextMenu, pairs is the caller's list of control id and context id, ended by a zero
// id, and the topic is the one paired with controlId (0 when the list has none for it); for
// kContext the topic is data. False for an empty file name or a null list where one is needed.
bool winHelp(HWND owner, const std::string& file, UINT command, int controlId, const uint32_t* pairs,
             uint32_t data = 0);
// The requests of this process, oldest first; and forgetting them.
std::vector<HelpRequest> helpLog();
void resetHelp();

// ---- display front ends ----

// A front end shows the dialogs of the model as windows of a display and gives the user's input
// back through the dialogs' input calls (click, type, select ...). It keeps no state that a
// program or a test could see: the model stays what they read, with or without a front end.
// It is called in the thread of the dialog.
class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // Popup menus, menu bars, tray icons and message boxes. A popup menu or message box that no
  // script answered is shown to the user: the command chosen (0: dismissed) or the button
  // pressed; nothing when the front end has no user (the model then answers as headless).
  virtual std::optional<int> trackPopupMenu(const Menu&, uint32_t /*flags*/, gdi::Point /*at*/, HWND /*owner*/) {
    return std::nullopt;
  }
  virtual void menuBarChanged(HWND) {}
  virtual void trayChanged() {}
  virtual std::optional<int> messageBox(HWND /*owner*/, const std::string& /*text*/, const std::string& /*caption*/,
                                        uint32_t /*style*/) {
    return std::nullopt;
  }
  // A common dialog that no script answered, run with the user: the answer (for open and save,
  // the front end gives the user's input to request.file, which holds the outcome); nothing when
  // the front end has no user.
  virtual std::optional<CommonAnswer> commonDialog(const CommonRequest&) { return std::nullopt; }
  // A dialog was made (after its kInit), or is about to go.
  virtual void dialogCreated(Dialog& dialog) = 0;
  virtual void dialogDestroyed(Dialog& dialog) = 0;
  // The dialog's state may have changed: show it as the model has it now.
  virtual void refresh(Dialog& dialog) = 0;
  // A modal loop found the dialog still open after its script. True when the front end ran it
  // with its user until the dialog ended; false when it has no user (the model then cancels the
  // dialog, as without a front end).
  virtual bool runModal(Dialog& dialog) = 0;
  // The same for property sheets: a sheet is told of before its first page is made (the pages'
  // owner is the sheet's window), after it went; its pages come as dialogs.
  virtual void sheetCreated(PropertySheet&) {}
  virtual void sheetDestroyed(PropertySheet&) {}
  virtual void refresh(PropertySheet&) {}
  virtual bool runModal(PropertySheet&) { return false; }
  // Painted windows (plat/ui_paint.h), told on the window's thread: a top-level window of the
  // process that is no dialog was shown or hidden, with its surface; the surface was painted in
  // a rectangle; the pixels of dest were moved there from dest offset by (-dx, -dy); its scroll
  // bars or title changed. What the front end keeps of a surface it copies during the call.
  virtual void paintedWindowShown(HWND, const gdi::Bitmap&, bool) {}
  virtual void surfacePainted(HWND, const gdi::Bitmap&, const gdi::Rect&) {}
  virtual void surfaceScrolled(HWND, const gdi::Rect&, int, int) {}
  virtual void paintedWindowChanged(HWND) {}
};

// The front end of this process, null for a headless one. It is loaded on first use when the
// machine's setting asks for it (machine.ini [Display] FrontEnd=Qt) and a display is there
// ($DISPLAY or $WAYLAND_DISPLAY, or $QT_QPA_PLATFORM naming a platform): the library
// "sv_plat_ui_qt" of the program folder, through its export sv_ui_front_end. A program without
// that setting never loads it.
FrontEnd* frontEnd();
// Sets (null: clears) the front end of this process, in place of the one frontEnd() would load.
void setFrontEnd(FrontEnd* frontEnd);
// The export a front-end library gives: its front end, made on the first call.
using FrontEndEntry = FrontEnd* (*)();
inline constexpr const char* kFrontEndEntry = "sv_ui_front_end";

// ---- drawing ----

// The dialog as the screen would show it: frame, caption bar and every visible control with its
// text, in a 24-bit bitmap of the dialog's pixel size plus the frame.
Result<gdi::Bitmap> drawDialog(const Dialog& dialog);

}  // namespace plat::ui
