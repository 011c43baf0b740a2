// What the pieces of the window model share inside the library.
#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plat/ui_model.h"

namespace plat::ui {

// The window class of dialogs, sheets and pages.
inline constexpr const char* kDialogClass = "#32770";

// The frame of a window (ui_model.h, window frames).
struct Frame {
  gdi::Rect rect;             // where the window stands now
  WindowPlacement placement;  // showCmd: the last show command's state
  bool visible = true;
  bool enabled = true;
  uint32_t style = 0;
  bool topmost = false;
  std::vector<ToolbarButton> buttons;
  std::optional<Menu> systemMenu;  // changed by the program; none: the standard one
};

struct ModelState {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<const ResourceTable>> resources;  // by lower-case component
  std::vector<std::shared_ptr<const ResourceTable>> replaced;             // kept: callers may hold a pointer
  std::map<HWND, Dialog*> dialogs;
  std::map<std::string, std::deque<std::function<void(Dialog&)>>> dialogScripts;
  std::map<std::string, std::deque<std::function<void(PropertySheet&)>>> sheetScripts;
  std::vector<ModalRecord> modal;
  std::deque<int> menuChoices;
  std::vector<PopupRecord> popups;
  std::map<HWND, Menu> menuBars;
  std::map<CommonDialog, std::deque<CommonAnswer>> commonAnswers;
  std::vector<std::pair<CommonDialog, bool>> commonLog;
  std::vector<TrayIcon> tray;
  std::map<HWND, Frame> frames;
  Screen screen;
  gdi::Point cursorPos;
  HCURSOR cursor = kIdcArrow;
};

ModelState& model();

// The machine's folder of the user interface's scripts and logs (run/ui), and the lock that
// every process of the machine takes around them.
std::filesystem::path uiDir();
class UiLock {
 public:
  UiLock();
  ~UiLock();
  UiLock(const UiLock&) = delete;
  UiLock& operator=(const UiLock&) = delete;

 private:
  int m_fd = -1;
};
// A text as one field of a tab-separated line: backslashes, tabs and line breaks escaped.
std::string escapeField(const std::string& s);
std::string unescapeField(const std::string& s);

// The oldest machine-wide script of the caption, taken off the machine's queue; false when none.
bool takeMachineDialogScript(const std::string& caption, std::vector<DialogStep>* steps);
void recordMachineDialog(const std::string& caption, int result);
void recordModal(const std::string& caption, int result, bool scripted);
// A window of the model's class, titled with the caption: owned by owner, or its child.
HWND makeModelWindow(const std::string& caption, HWND owner, bool child);
// Tells the front end of the dialog with the handle (if it is one) that its frame changed.
void dialogFrameChanged(HWND hwnd);

}  // namespace plat::ui
