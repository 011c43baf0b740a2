// The Qt 6 front end of the window model: the dialogs of a process as windows of a display,
// the user's input given back to the model by control id. Programs never call it: the model
// loads it (plat::ui::frontEnd) when the machine's setting asks for it and a display is there.
// The calls below are for tests and tools that look at what the display shows.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plat/ui_model.h"

namespace plat::ui::qt {

// The front end of this process, with its application object, made on the first call in the
// calling thread (the thread of the dialogs it shows).
FrontEnd* frontEnd();

// What the window of a dialog shows of one control: its place in the client area and its text
// as drawn (no mnemonic marks).
struct ShownControl {
  int id = -1;
  gdi::Rect rect;
  std::string text;
  bool visible = false, enabled = false;
  std::vector<int> selectedRows;   // list views: the rows shown selected, from the top
  std::vector<int> rowsWithImage;  // and those showing an image
  std::vector<bool> rowBoxes;      // list views with check boxes: each row's box, checked or not
  bool operator==(const ShownControl&) const = default;
};
// Empty when the dialog has no window.
std::vector<ShownControl> shownControls(const Dialog& dialog);
// Where a child dialog's window lies in the window of the dialog it is shown inside; nothing
// when it has no window or is shown on its own.
std::optional<gdi::Rect> shownInside(const Dialog& dialog, const Dialog& host);

// As a user on the display: clicks the control's widget, types into it (replacing its text),
// picks an item. False when the widget is not there or does not take that input.
bool userClick(const Dialog& dialog, int id);
bool userType(const Dialog& dialog, int id, const std::string& text);
bool userSelect(const Dialog& dialog, int id, int index);
// As a user: a right click on the control's widget (id 0: on the dialog's own area), on a list
// view's row (-1: below the rows); the dialog gets it when the control is disabled. Picks a
// value in a date-time picker (false outside its range).
bool userRightClick(const Dialog& dialog, int id, int row = -1);
bool userPickDateTime(const Dialog& dialog, int id, const DateTime& value);
// As a user: a click on the check box of a list view's row; Space pressed in the control.
// False when the widget is not there, takes no input, or the row shows no box.
bool userClickRowCheckBox(const Dialog& dialog, int id, int row);
bool userPressSpace(const Dialog& dialog, int id);
// As a user: the mouse moved over the middle of the control's widget (the model gets a mouse
// move at that point of the dialog's client area, posted as the display's moves are). False when
// the widget is not there or hidden.
bool userHover(const Dialog& dialog, int id);
// As a user: opens a combo box's list; where it shows, in the dialog's client coordinates
// (nothing when the control is no combo box that takes input).
std::optional<gdi::Rect> userDropDown(const Dialog& dialog, int id);

// What the window of a property sheet shows: its tabs, the current one, the page shown in its
// page area (-1: none) and whether Apply takes a click. Nothing when the sheet has no window.
struct ShownSheet {
  std::string caption;
  std::vector<std::string> tabs;
  int currentTab = -1, visiblePage = -1;
  bool applyEnabled = false;
  bool operator==(const ShownSheet&) const = default;
};
std::optional<ShownSheet> shownSheet(const PropertySheet& sheet);
// The texts of the buttons the sheet's window shows along its bottom, left to right.
std::vector<std::string> shownSheetButtons(const PropertySheet& sheet);
// As a user: a page's tab; OK (1), Cancel (2) or Apply (0), or, while the standard buttons are
// hidden, the owner's button with the id.
bool userSelectPage(const PropertySheet& sheet, int index);
bool userPressSheetButton(const PropertySheet& sheet, int id);
// A right click on the owner's button with the id.
bool userRightClickSheetButton(const PropertySheet& sheet, int id);

// Runs the display's pending events; true when the dialog's (or sheet's) window is on the screen.
bool waitShown(const Dialog& dialog);
bool waitShown(const PropertySheet& sheet);
// The window's client area as the screen shows it, written as a PNG file; false without a
// window or when the screen cannot be read.
bool grabWindow(const Dialog& dialog, const std::filesystem::path& png);
// What the display shows of a painted window (plat/ui_paint.h): its client area's size, whether
// it shows, its title, and each scroll bar (bar::kHorz, kVert) as the widget has it.
struct ShownBar {
  bool visible = false;
  int minimum = 0, maximum = 0, pageStep = 0, value = 0;
  bool operator==(const ShownBar&) const = default;
};
struct ShownPainted {
  HWND shownIn = 0;  // the window whose client area shows it (a child window's parent), 0: the screen
  gdi::Point at;     // where, in that client area or on the screen
  gdi::Size clientSize;
  bool visible = false;
  std::string title;
  ShownBar bars[2];
  bool topmost = false;  // kept above the display's other windows
};
// Nothing when the window was never shown.
std::optional<ShownPainted> shownPaintedWindow(HWND hwnd);
// The pixels the front end shows the window's client area from, as a 24-bit bitmap.
std::optional<gdi::Bitmap> shownSurface(HWND hwnd);
// As a user: a mouse move or a button (mouse::k*) at a client point of the window's widget; a
// drag of a scroll bar's thumb to a position. False without a widget (or a bar that shows).
bool userMouse(HWND hwnd, UINT message, gdi::Point at);
// As a user: Alt+Space in the window, which opens its top-level window's system menu.
bool userOpenSystemMenu(HWND hwnd);
bool userDragScrollBar(HWND hwnd, int whichBar, int pos);
// As for dialogs: the display's events run until the window shows; its client area grabbed.
bool waitShown(HWND hwnd);
bool grabWindow(HWND hwnd, const std::filesystem::path& png);

bool grabWindow(const PropertySheet& sheet, const std::filesystem::path& png);
// A 24-bit bitmap written as a PNG file (for a drawing of the model beside a screenshot).
bool writePng(const gdi::Bitmap& bitmap, const std::filesystem::path& png);

// ---- popup menus, message boxes and the tray ----

// The next popup menu or message box of the display that no script answered runs fn once it is
// on the screen, in place of waiting for the user: fn looks at it and answers it with the user
// calls below. One that fn leaves open is dismissed (a menu) or cancelled (a box, as its Escape
// key), as by a user who walks away. Per process, in order.
void whenShown(std::function<void()> fn);

// What the open popup menu shows, item by item, and where (screen pixels); nothing when no
// popup menu is open. Separators have id 0 and no text; a text keeps its "&" marks and its
// "\t" part.
struct ShownMenuItem {
  int id = 0;
  std::string text;
  bool enabled = false, checked = false, isDefault = false, popup = false, picture = false;
  gdi::Rect rect;  // in the menu's window
  bool operator==(const ShownMenuItem&) const = default;
};
struct ShownMenu {
  gdi::Rect rect;
  std::vector<ShownMenuItem> items;
};
std::optional<ShownMenu> shownPopupMenu();
// As a user: presses and releases the mouse on the item of the open popup menu. False when no
// menu is open or it has no enabled command with the id.
bool userChooseMenuItem(int id);

// A window's menu bar as the display shows it: its titles (text, enabled, place in the bar);
// nothing when the display shows no bar for the window. As a user: clicks the title at the
// position, which opens its popup below it (through the model's openMenuBarPopup, so that a
// function of whenShown answers it); false when the title is not shown or is disabled. The bar's
// window as the screen shows it.
std::optional<std::vector<ShownMenuItem>> shownMenuBar(HWND hwnd);
bool userOpenMenuBarPopup(HWND hwnd, size_t position);
bool grabMenuBar(HWND hwnd, const std::filesystem::path& png);

// The open message box: its caption, text, buttons (ids and texts as shown) and the one that
// has the focus; nothing when none is open.
struct ShownMessageBox {
  std::string caption, text;
  std::vector<std::pair<int, std::string>> buttons;
  int defaultButton = 0;
};
std::optional<ShownMessageBox> shownMessageBox();
// As a user: clicks the button of the open message box (idc::k*).
bool userPressMessageBoxButton(int id);

// What the open common dialog shows: its kind and title; a file dialog's folder and name field
// (Windows paths, as the model has them), filters and the place of the caller's extension in its
// window; the printers, pages and copies of the print dialogs; the page setup; the colour; the
// font's face and pixel height. Nothing when none is open.
struct ShownCommonDialog {
  CommonDialog kind = CommonDialog::kOpen;
  std::string title;
  std::string folder, name;
  std::vector<std::string> filters;
  int filter = -1;
  std::optional<gdi::Rect> extension;
  std::vector<std::string> printers;
  std::string printer;
  int fromPage = 0, toPage = 0, copies = 0;
  PageSetup pageSetup;
  gdi::COLORREF color = 0;
  std::string fontFace;
  int fontHeight = 0;
};
std::optional<ShownCommonDialog> shownCommonDialog();
// As a user: clicks a file (a Windows path of the model) in the list of the open file dialog,
// which gives the model's dialog the new selection (the hook's kSelChange). False when no file
// dialog is open or the file is not listed in it.
bool userSelectFile(const std::string& path);
// As a user: fills the open common dialog's fields with the answer's values (a file dialog: its
// folder and the names typed into the name field; a folder browser: the folder) and presses OK
// (ok true) or Cancel. False when no common dialog is open.
bool userAnswerCommonDialog(const CommonAnswer& answer);

// The open popup menu, message box or common dialog as the screen shows it, as a PNG file; false
// when none is open or the screen cannot be read.
bool grabShown(const std::filesystem::path& png);

// The tray icons as the display shows them: in the system's tray (systemTray) or else in the
// front end's tray window, each with its place in that window, its tip, whether it shows a
// picture, and its balloon's text.
struct ShownTrayIcon {
  HWND owner = 0;
  UINT id = 0;
  std::string tip, balloon;
  bool picture = false;
  gdi::Rect rect;
  bool operator==(const ShownTrayIcon&) const = default;
};
bool systemTray();
std::vector<ShownTrayIcon> shownTray();
// As a user on the tray window: a click of the button on the icon (press, then release), a
// double click of the left button, a click on its balloon. False when the icon is not shown
// there (or shows no balloon).
enum class MouseButton : uint8_t { kLeft, kRight };
bool userClickTrayIcon(HWND owner, UINT id, MouseButton button);
bool userDoubleClickTrayIcon(HWND owner, UINT id);
bool userClickTrayBalloon(HWND owner, UINT id);
// The tray window as the screen shows it; false without one.
bool grabTray(const std::filesystem::path& png);

}  // namespace plat::ui::qt

// The library's entry, found by name (plat::ui::kFrontEndEntry): the Qt front end, or null when
// it cannot start.
extern "C" plat::ui::FrontEnd* sv_ui_front_end();
