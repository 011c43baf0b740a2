// Scroll bars of painted windows and the process's input state: capture, focus, the keys held,
// mouse and key messages as the system routes them, accelerators.
#include <algorithm>

#include "paint_state.h"
#include "plat/ui_paint.h"
#include "plat/win32.h"

namespace plat::ui {

using namespace painting;

// ---- scroll bars ----

namespace {

// The largest position a bar takes: max - (page - 1) for a page, else max; never below min.
int32_t maxPosition(const ScrollInfo& i) {
  // Worked out in 64 bits, since max minus page can leave the 32-bit range. With 0..99 and page 10
  // the top position is 90; with page 0 or 1 it is 99. The result lies between min and max, so the
  // cast back keeps its value.
  const int64_t top = int64_t(i.max) - std::max<int64_t>(int64_t(i.page) - 1, 0);
  return int32_t(std::max<int64_t>(top, i.min));
}

// Both ends of the range count: 0..99 is 100 long, so page 100 hides the bar and page 99 shows it.
// The second test hides a range of one value, which would otherwise show with page 0.
bool barShown(const ScrollInfo& i) { return int64_t(i.max) - i.min + 1 > int64_t(i.page) && i.max > i.min; }

// Runs fn on one bar's ScrollInfo while the state lock is held, so fn should only read or change
// that record; callers notify the front end or post messages after it returns. On failure the last
// error is set and the result is a zero of fn's type, which a caller may not be able to tell from
// a real 0.
template <class F>
auto withBar(HWND hwnd, int whichBar, F fn) -> decltype(fn(std::declval<ScrollInfo&>())) {
  using R = decltype(fn(std::declval<ScrollInfo&>()));
  PaintState& s = state();
  std::lock_guard g(s.lock);
  PaintWindow* w = windowOf(s, hwnd, clientSize(hwnd));
  if (!w) {
    (void)invalidWindow();
    return R{};
  }
  if (whichBar != bar::kHorz && whichBar != bar::kVert) {
    setLastError(err::kInvalidParameter);
    return R{};
  }
  return fn(w->bars[size_t(whichBar)].info);
}

void barsChanged(HWND hwnd) {
  if (FrontEnd* fe = frontEnd())
    fe->paintedWindowChanged(hwnd);
}

}  // namespace

int32_t setScrollInfo(HWND hwnd, int whichBar, const ScrollInfo& info,
                      bool /*redraw: the front end shows every change*/) {
  // Set only when the lambda runs, because a returned position of 0 may be either a failure or a
  // real position.
  bool known = false;
  const int32_t pos = withBar(hwnd, whichBar, [&](ScrollInfo& i) {
    known = true;
    // The order matters: the page is limited by the new range, and the position by both. On 0..99,
    // page 500 becomes 100; with page 10, position 200 becomes 90.
    if (info.mask & sif::kRange) {
      i.min = info.min;
      i.max = std::max(info.max, info.min);
    }
    if (info.mask & sif::kPage)
      i.page = uint32_t(std::min<int64_t>(info.page, int64_t(i.max) - i.min + 1));
    if (info.mask & sif::kPos)
      i.pos = info.pos;
    // Done whatever the mask names, so a shorter range or a larger page also pulls an old position
    // back inside.
    i.pos = std::clamp(i.pos, i.min, maxPosition(i));
    return i.pos;
  });
  if (known)
    barsChanged(hwnd);
  return pos;
}

bool getScrollInfo(HWND hwnd, int whichBar, ScrollInfo* info) {
  if (!info)
    return false;
  return withBar(hwnd, whichBar, [&](ScrollInfo& i) {
    // The mask is read from the caller's record, so it must be set before the call; fields it does
    // not name keep what they held.
    if (info->mask & sif::kRange) {
      info->min = i.min;
      info->max = i.max;
    }
    if (info->mask & sif::kPage)
      info->page = i.page;
    if (info->mask & sif::kPos)
      info->pos = i.pos;
    if (info->mask & sif::kTrackPos)
      info->trackPos = i.trackPos;
    return true;
  });
}

int32_t setScrollPos(HWND hwnd, int whichBar, int32_t pos, bool redraw) {
  const int32_t old = getScrollPos(hwnd, whichBar);
  (void)setScrollInfo(hwnd, whichBar, {.mask = sif::kPos, .pos = pos}, redraw);  // fails as getScrollPos did
  return old;
}

int32_t getScrollPos(HWND hwnd, int whichBar) {
  return withBar(hwnd, whichBar, [](ScrollInfo& i) { return i.pos; });
}

bool setScrollRange(HWND hwnd, int whichBar, int32_t min, int32_t max, bool redraw) {
  if (!ownWindow(hwnd))
    return invalidWindow();
  (void)setScrollInfo(hwnd, whichBar, {.mask = sif::kRange, .min = min, .max = max}, redraw);  // the window is ours
  // setScrollInfo's answer is a position and cannot show failure, so success is judged by the bar
  // number. A max below min is raised to min there, which leaves a range of one value and hides
  // the bar.
  return whichBar == bar::kHorz || whichBar == bar::kVert;
}

bool scrollBarShown(HWND hwnd, int whichBar) {
  return withBar(hwnd, whichBar, [](ScrollInfo& i) { return barShown(i); });
}

bool userScroll(HWND hwnd, int whichBar, int32_t pos, bool ended) {
  int32_t track = 0;
  const bool shown = withBar(hwnd, whichBar, [&](ScrollInfo& i) {
    if (!barShown(i))
      return false;
    // Only the track position changes; the bar's own position stays until the window sets it in
    // answer to the messages.
    i.trackPos = track = std::clamp(pos, i.min, maxPosition(i));
    return true;
  });
  if (!shown)
    return false;
  const UINT message = whichBar == bar::kHorz ? wm::kHScroll : wm::kVScroll;
  // The message has room for the low 16 bits only: track 70000 arrives as 4464. A handler with a
  // longer range has to read the full value through getScrollInfo with kTrackPos.
  const auto code = [track](UINT c) { return WPARAM(c | (uint32_t(uint16_t(track)) << 16)); };
  bool ok = PostMessage(hwnd, message, code(sb::kThumbTrack), 0);
  if (ended)
    ok = ok && PostMessage(hwnd, message, code(sb::kThumbPosition), 0) && PostMessage(hwnd, message, sb::kEndScroll, 0);
  return ok;
}

// ---- input ----

namespace {

// Puts hwnd into an input field (the capture or the focus), answering the window it held.
HWND exchangeInput(HWND PaintState::*field, HWND hwnd) {
  PaintState& s = state();
  std::lock_guard g(s.lock);
  return std::exchange(s.*field, hwnd);
}

// The window an input field holds while it lives; one that went is forgotten.
HWND liveInput(HWND PaintState::*field) {
  PaintState& s = state();
  std::lock_guard g(s.lock);
  HWND& held = s.*field;
  if (held != 0 && !IsWindow(held))
    held = 0;
  return held;
}

}  // namespace

HWND setCapture(HWND hwnd) {
  if (!ownWindow(hwnd))
    return 0;
  // The swap comes before the message, so a kCaptureChanged handler that calls getCapture already
  // sees the new holder. The old window is checked again on return because its handler may have
  // destroyed it.
  const HWND old = exchangeInput(&PaintState::capture, hwnd);
  if (old != 0 && old != hwnd && IsWindow(old))
    (void)SendMessage(old, wm::kCaptureChanged, 0, LPARAM(hwnd));  // the answer carries nothing
  return IsWindow(old) ? old : 0;
}

bool releaseCapture() {
  const HWND old = exchangeInput(&PaintState::capture, 0);
  if (old != 0 && IsWindow(old))
    (void)SendMessage(old, wm::kCaptureChanged, 0, 0);  // the answer carries nothing
  return true;
}

HWND getCapture() { return liveInput(&PaintState::capture); }

HWND setFocus(HWND hwnd) {
  if (hwnd != 0 && !ownWindow(hwnd)) {
    (void)invalidWindow();
    return 0;
  }
  const HWND old = exchangeInput(&PaintState::focus, hwnd);
  // Setting the focus where it already is sends nothing.
  if (old == hwnd)
    return old;
  if (old != 0 && IsWindow(old))
    (void)SendMessage(old, wm::kKillFocus, WPARAM(hwnd), 0);  // the answers carry nothing
  if (hwnd != 0)
    (void)SendMessage(hwnd, wm::kSetFocus, WPARAM(old), 0);
  return IsWindow(old) ? old : 0;
}

HWND getFocus() { return liveInput(&PaintState::focus); }

int16_t getKeyState(uint32_t key) {
  PaintState& s = state();
  std::lock_guard g(s.lock);
  // 0x8000 makes the int16_t negative, so a test for below zero works as well as one of the high
  // bit. Keys outside the table count as not held.
  return key < s.keys.size() && s.keys[key] ? int16_t(0x8000) : 0;
}

bool mouseInput(HWND hwnd, UINT message, gdi::Point client, int32_t wheelDelta) {
  const std::optional<gdi::Rect> under = windowRect(hwnd);
  if (!under || !ownWindow(hwnd))
    return invalidWindow();
  // Points far outside any screen are held where the arithmetic stays exact.
  constexpr int32_t kFar = 1 << 20;
  // Each term stays within 2^20 either way, so the sums cannot overflow.
  const gdi::Point onScreen{std::clamp(under->left, -kFar, kFar) + std::clamp(client.x, -kFar, kFar),
                            std::clamp(under->top, -kFar, kFar) + std::clamp(client.y, -kFar, kFar)};
  setCursorPos(onScreen.x, onScreen.y);
  const LPARAM screenPoint = makeMousePoint(onScreen.x, onScreen.y);
  {
    // The system's move by the caption: its moves and its end.
    PaintState& s = state();
    // A unique_lock, because the lock has to be let go before the window is moved or posted to.
    std::unique_lock g(s.lock);
    // A move also ends when its window has gone; the message then takes the ordinary route below.
    if (s.moving != 0 && (!IsWindow(s.moving) || message == mouse::kLButtonUp)) {
      const HWND moved = s.moving;
      s.moving = 0;
      s.buttons &= ~mk::kLButton;
      g.unlock();
      if (message == mouse::kLButtonUp && IsWindow(moved))
        return PostMessage(moved, nc::kNcLButtonUp, WPARAM(nc::kHtCaption), screenPoint);
    } else if (s.moving != 0 && message == wm::kMouseMove) {
      const HWND moved = s.moving;
      // Measured from where the press began, not from the last step, so steps add up no error: a
      // frame at (100,50) pressed at (130,60) with the mouse now at (150,75) goes to (120,65).
      const gdi::Point to{s.frameFrom.x + onScreen.x - s.moveFrom.x, s.frameFrom.y + onScreen.y - s.moveFrom.y};
      g.unlock();
      return setWindowPos(moved, to.x, to.y, 0, 0, swp::kNoSize | swp::kNoZOrder | swp::kNoActivate);
    } else if (s.moving != 0) {
      // Other messages, such as the right button's or the wheel's, are dropped while the move
      // lasts, yet reported as taken.
      return true;  // the move takes the mouse
    }
  }
  if (message == mouse::kLButtonDown && parentOf(hwnd) == 0 && onWindowThread(hwnd)) {
    bool captured = false;
    {
      // The lock covers only this look at the capture; the hit test below runs the window's
      // procedure, which may call back into functions here that take the lock.
      PaintState& s = state();
      std::lock_guard g(s.lock);
      captured = s.capture != 0 && IsWindow(s.capture);
    }
    if (!captured && SendMessage(hwnd, nc::kNcHitTest, 0, screenPoint) == nc::kHtCaption) {
      {
        PaintState& s = state();
        std::lock_guard g(s.lock);
        s.moving = hwnd;
        s.moveFrom = onScreen;
        s.frameFrom = {under->left, under->top};
        // This press returns before the switch below, so the button is recorded here; the end of
        // the move clears it.
        s.buttons |= mk::kLButton;
      }
      return PostMessage(hwnd, nc::kNcLButtonDown, WPARAM(nc::kHtCaption), screenPoint);
    }
  }
  HWND target = hwnd;
  WPARAM keys = 0;
  {
    PaintState& s = state();
    std::lock_guard g(s.lock);
    if (s.capture != 0 && IsWindow(s.capture))
      target = s.capture;
    // The buttons are updated before the key flags are built, so a press carries its own button
    // and a release no longer does.
    switch (message) {
      case mouse::kLButtonDown:
      case mouse::kLButtonDblClk:
        s.buttons |= mk::kLButton;
        break;
      case mouse::kLButtonUp:
        s.buttons &= ~mk::kLButton;
        break;
      case mouse::kRButtonDown:
        s.buttons |= mk::kRButton;
        break;
      case mouse::kRButtonUp:
        s.buttons &= ~mk::kRButton;
        break;
      default:
        break;
    }
    keys = s.buttons | (s.keys[vk::kShift] ? mk::kShift : 0) | (s.keys[vk::kControl] ? mk::kControl : 0);
  }
  // The wheel message carries the screen point, unlike the others, which carry a client point. The
  // delta goes into the high word as 16 signed bits: -120 becomes 0xFF88.
  if (message == wm::kMouseWheel)
    return PostMessage(target, message, keys | (WPARAM(uint16_t(int16_t(wheelDelta))) << 16),
                       makeMousePoint(onScreen.x, onScreen.y));
  // With a capture the point is taken relative to the capturing window and may be negative: screen
  // (130,90) against a window at (200,50) gives (-70,40).
  const gdi::Rect at = target == hwnd ? *under : windowRect(target).value_or(*under);
  return PostMessage(target, message, keys, makeMousePoint(onScreen.x - at.left, onScreen.y - at.top));
}

bool keyInput(UINT message, uint32_t key) {
  HWND target = 0;
  {
    PaintState& s = state();
    std::lock_guard g(s.lock);
    // The state is kept even when no window has the focus. kChar is left out because its key is a
    // character: '%' is 0x25, the code of kLeft, and would mark that key as released.
    if (key < s.keys.size() && message != wm::kChar)
      s.keys[key] = message == wm::kKeyDown || message == wm::kSysKeyDown;
    if (s.focus != 0 && IsWindow(s.focus))
      target = s.focus;
  }
  if (target == 0) {
    setLastError(err::kInvalidWindowHandle);
    return false;
  }
  // lParam: a repeat count of 1, and bit 31 for a key going up, as the system gives them.
  const bool up = message == wm::kKeyUp || message == wm::kSysKeyUp;
  // A key going up gets bit 30, held before, along with bit 31, so its lParam is 0xC0000001.
  return PostMessage(target, message, key, LPARAM(1 | (up ? 0xC0000000u : 0u)));
}

bool translateAccelerator(HWND hwnd, const std::vector<Accelerator>& table, const MSG& msg) {
  if (msg.message != wm::kKeyDown && msg.message != wm::kSysKeyDown)
    return false;
  // kSysKeyDown counts as Alt even when kMenu is not recorded as held.
  const uint32_t modifiers = (getKeyState(vk::kShift) ? accel::kShift : 0) |
                             (getKeyState(vk::kControl) ? accel::kControl : 0) |
                             (getKeyState(vk::kMenu) || msg.message == wm::kSysKeyDown ? accel::kAlt : 0);
  // The overload with three arguments looks the key up in the table; 0 means no entry matched.
  const int command = translateAccelerator(table, uint32_t(msg.wParam), modifiers);
  if (command == 0 || !IsWindow(hwnd))
    return false;
  (void)SendMessage(hwnd, wm::kCommand, WPARAM(1u << 16 | uint16_t(command)), 0);  // handled by the window
  return true;
}

}  // namespace plat::ui
