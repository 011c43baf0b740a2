// The behaviours of scantool and the console window "Systest" of its "/test" mode.
#include "scantool.h"

#include <memory>

#include "plat/ascii.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "plat/ui_paint.h"
#include "plat/window.h"
#include "systest.h"

namespace scantool {

namespace {

constexpr char kWindowClass[] = "SYSTEST";
// At 125 characters a further key only beeps, until Enter, Escape or Backspace makes room.
constexpr size_t kMaxTyped = 125;
constexpr uint32_t kMenuExit = 101, kMenuStart = 200, kMenuStop = 201;
// Where the console's window stands when it opens, and its text lines.
constexpr int32_t kWindowX = 40, kWindowY = 40, kWindowWidth = 640, kWindowHeight = 400;
constexpr int32_t kLineHeight = 16, kTextLeft = 16;

// Sets the access list on the key and, walking its subkeys, on every key below; false when a key
// cannot be opened, which ends the whole walk.
bool applyBelow(plat::HKEY parent, const std::string& name, const plat::AccessList& list) {
  plat::RegKey k;
  // Only a failed open stops the walk; the result of setting the list is ignored, so a key that
  // refuses it does not keep its subkeys from being visited.
  if (k.open(parent, name, plat::access::kKeyAllAccess) != 0)
    return false;
  (void)plat::RegSetKeyAccessList(k.get(), list);
  // The parent gets its list before its children are opened. Registry key names have at most 255
  // characters, so the cut loses nothing. A key without subkeys skips the loop and counts as
  // success.
  for (const std::string& sub : k.subKeyNames())
    if (!applyBelow(k.get(), sub.substr(0, 255), list))
      return false;
  return true;
}

// The console window: typed lines to the console, menu commands, and its end.
struct ConsoleWindow {
  // The console holds the printed output, while typed holds just the characters keyed since the
  // last Enter. paint joins the two on the bottom line, so editing never touches printed text.
  Systest console;
  std::string typed;
  bool done = false;

  plat::LRESULT proc(plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
    switch (m) {
      case plat::wm::kCreate:
        // Windows sends this message while CreateWindowEx is still running, so the console learns
        // its window here, before the first prompt. The doubled percent sign prints as one.
        console.setWindow(h);
        console.print("%% ");
        return 0;
      case plat::wm::kChar:
        // A plain keystroke changes typed without printing anything, so the repaint has to be
        // asked for here.
        key(char(w));
        (void)plat::ui::invalidateRect(h, nullptr, true);
        return 0;
      case plat::wm::kSize:
        (void)plat::ui::invalidateRect(h, nullptr, true);
        return 0;
      case plat::wm::kPaint:
        paint(h);
        return 0;
      case plat::wm::kCommand:
        // The low 16 bits of the parameter carry the command's id; the upper bits hold a
        // notification code and are masked off.
        menu(uint32_t(w & 0xFFFF), h);
        return 0;
      case plat::wm::kDestroy:
        done = true;
        plat::PostQuitMessage(0);
        return 0;
      default:
        return plat::DefWindowProc(h, m, w, l);
    }
  }

  // The lines from the newest (the one being written, with what is typed after the prompt)
  // upwards, each a line height above the last, from the client area's bottom.
  void paint(plat::HWND h) {
    plat::ui::PaintStruct ps;
    if (!plat::ui::beginPaint(h, &ps))
      return;
    // If the rectangle cannot be had, the zero one makes bottom 0; the first line then falls at
    // -16 and no text is drawn.
    const plat::gdi::Rect frame = plat::ui::windowRect(h).value_or(plat::gdi::Rect{});
    const int32_t bottom = frame.bottom - frame.top;
    plat::gdi::Dc& dc = *ps.hdc;
    (void)dc.fillRect(
        plat::gdi::Rect{0, 0, frame.right - frame.left, bottom},
        plat::gdi::LogBrush{plat::gdi::bs::kSolid, plat::ui::getSysColor(plat::ui::sys_color::kWindow), 0});
    (void)dc.setBkMode(plat::gdi::kTransparent);
    (void)dc.setTextColor(plat::ui::getSysColor(plat::ui::sys_color::kWindowText));
    const auto& lines = console.lines();
    // Index 0 is the unfinished line and index i the i-th finished line from the end. With bottom
    // at 400, i = 0 draws at 384 and i = 24 at 0; i = 25 would give -16 and ends the loop.
    for (size_t i = 0;; ++i) {
      const int32_t y = bottom - int32_t(i + 1) * kLineHeight;
      if (y < 0 || i > lines.size())
        break;
      (void)dc.textOut(kTextLeft, y, i == 0 ? console.currentLine() + typed : lines[lines.size() - i]);
    }
    (void)plat::ui::endPaint(h, &ps);
  }

  void key(char c) {
    // Backspace drops the last character and Escape (0x1B) the whole input; with nothing typed
    // both just beep.
    if (c == '\b' || c == 0x1B) {
      if (typed.empty()) {
        (void)plat::MessageBeep(0);
        return;
      }
      typed = c == '\b' ? typed.substr(0, typed.size() - 1) : std::string();
      return;
    }
    if (c == '\r' || c == '\n') {
      // The text goes through %s so that a percent sign in it is not read as a format. It lands
      // behind the prompt, and the newline moves both into the finished lines.
      console.print("%s\n", typed.c_str());
      const std::string line = typed;
      // Cleared before the command runs, since a paint during the command, say under a source's
      // dialog, would show the old input a second time.
      typed.clear();
      if (console.runLine(line) >= 0)
        console.print("%% ");
      return;
    }
    if (typed.size() >= kMaxTyped) {
      (void)plat::MessageBeep(0);
      return;
    }
    typed.push_back(c);
  }

  void menu(uint32_t id, plat::HWND h) {
    if (id == kMenuExit) {
      (void)plat::DestroyWindow(h);
    } else if (id == kMenuStart) {
      // The order matters, as each step needs the one before. A step that fails or is cancelled
      // runs "stop", whose close calls merely fail when nothing is open yet.
      for (const char* line : {"loadtwain", "opentwain", "selectsource", "opensource", "enable"})
        if (console.runLine(line) != 0 && std::string(line) != "enable") {
          (void)console.runLine("stop");
          return;
        }
    } else if (id == kMenuStop) {
      // Undoes the start sequence from the inside out; results are ignored so that a refused close
      // does not keep the library loaded.
      for (const char* line : {"disable", "closesource", "closetwain", "unloadtwain"})
        (void)console.runLine(line);
    }
  }
};

int testConsole() {
  auto window = std::make_shared<ConsoleWindow>();
  // Empties the log before any command can append to it.
  window->console.startLog();
  plat::WndClass wc;
  wc.className = kWindowClass;
  // The lambda holds its own share of the window object, so the object lasts as long as the
  // procedure does.
  wc.proc = [window](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) { return window->proc(h, m, w, l); };
  if (!plat::RegisterClass(wc))
    return 0;
  const plat::HWND h = plat::CreateWindowEx(0, kWindowClass, "Systest", plat::kWsOverlappedWindow | plat::kWsVisible,
                                            plat::kCwUseDefault, plat::kCwUseDefault, plat::kCwUseDefault,
                                            plat::kCwUseDefault, 0, 0, nullptr, nullptr);
  if (!h)
    return 0;
  (void)plat::ui::setWindowPos(h, kWindowX, kWindowY, kWindowWidth, kWindowHeight, plat::ui::swp::kNoZOrder);
  (void)plat::ui::showWindow(h, plat::ui::sw::kShowNormal);
  (void)plat::ui::updateWindow(h);
  plat::MSG msg;
  // GetMessage gives 0 for the quit message and a negative number on error; both end the loop.
  while (!window->done && plat::GetMessage(&msg, 0, 0, 0) > 0) {
    // While a source is enabled it must see every message first, and one it has handled must not
    // be dispatched again.
    if (window->console.enabled() && window->console.processEvent(msg))
      continue;
    (void)plat::TranslateMessage(&msg);
    (void)plat::DispatchMessage(&msg);
  }
  return 0;
}

}  // namespace

void copyAccessRules() {
  plat::RegKey software;
  if (software.open(plat::HKEY_LOCAL_MACHINE, "Software", plat::access::kKeyAllAccess) != 0)
    return;
  plat::AccessList list;
  if (plat::RegGetKeyAccessList(software.get(), &list) != 0)
    return;  // also a system of the Windows 9x family: nothing is done
  plat::RegKey maker;
  // Opened relative to the Software handle. This key gets the list for itself alone; of its
  // subkeys only the "Ravelin" tree is walked.
  if (maker.open(software.get(), "Tarvex", plat::access::kKeyAllAccess) != 0)
    return;
  (void)plat::RegSetKeyAccessList(maker.get(), list);
  (void)applyBelow(maker.get(), "Ravelin", list);
}

int run(const std::string& commandLine) {
  if (commandLine.empty()) {
    (void)plat::MessageBox(0, kSyntaxText, kCaption, plat::mb::kOk | plat::mb::kIconHand);
    return 0;
  }
  const std::vector<std::string> words = splitWords(commandLine);
  const std::string first = words.empty() ? std::string() : words[0];
  // Only the first word selects a mode, and later words are ignored. splitWords has already
  // removed quotes, so a quoted word matches as well.
  if (plat::equalNoCase(first, "/setacl")) {
    copyAccessRules();
    return 0;
  }
  if (plat::equalNoCase(first, "/test"))
    return testConsole();
  (void)plat::MessageBox(0, commandLine.c_str(), kCaption, plat::mb::kOk | plat::mb::kIconHand);
  return 0;
}

}  // namespace scantool
