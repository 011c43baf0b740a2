// The Qt 6 front end of the window model: the dialogs of a process as windows of a display,
// the user's input given back to the model by control id. Programs never call it: the model
// loads it (plat::ui::frontEnd) when the machine's setting asks for it and a display is there.
// The calls below are for tests and tools that look at what the display shows.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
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
  bool operator==(const ShownControl&) const = default;
};
// Empty when the dialog has no window.
std::vector<ShownControl> shownControls(const Dialog& dialog);

// As a user on the display: clicks the control's widget, types into it (replacing its text),
// picks an item. False when the widget is not there or does not take that input.
bool userClick(const Dialog& dialog, int id);
bool userType(const Dialog& dialog, int id, const std::string& text);
bool userSelect(const Dialog& dialog, int id, int index);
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
// As a user: a page's tab; OK (1), Cancel (2) or Apply (0).
bool userSelectPage(const PropertySheet& sheet, int index);
bool userPressSheetButton(const PropertySheet& sheet, int id);

// Runs the display's pending events; true when the dialog's (or sheet's) window is on the screen.
bool waitShown(const Dialog& dialog);
bool waitShown(const PropertySheet& sheet);
// The window's client area as the screen shows it, written as a PNG file; false without a
// window or when the screen cannot be read.
bool grabWindow(const Dialog& dialog, const std::filesystem::path& png);
bool grabWindow(const PropertySheet& sheet, const std::filesystem::path& png);
// A 24-bit bitmap written as a PNG file (for a drawing of the model beside a screenshot).
bool writePng(const gdi::Bitmap& bitmap, const std::filesystem::path& png);

}  // namespace plat::ui::qt
