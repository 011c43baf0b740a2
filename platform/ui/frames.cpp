// Window frames of the model: rectangles, show states and placements, styles, the enabled
// flag, toolbar buttons, the screen with its system colours and metrics, and the cursor; parents
// are platform/window's.
#include <algorithm>
#include <atomic>

#include "model_state.h"
#include "plat/bytes.h"
#include "plat/win32.h"

namespace plat::ui {

namespace {

// Keeps one frame record per live window in the shared model and answers the window queries and
// changes from it. Nearly every function takes the model's lock, finds the frame through frameOf
// and reads or edits it there. Moves, shows and placements run through changingFrame, which
// reports to the frame listener once the lock is released. While a window's show state is normal,
// its rectangle and its placement's normal rectangle are kept equal; minimising or maximising
// changes only the former, so a restore can copy the latter back.
constexpr int32_t kMinimizedWidth = 160, kMinimizedHeight = 24;

// The frame of a live window, made on first use; null for no window. The caller holds the lock.
Frame* frameOf(ModelState& m, HWND hwnd) {
  // A dead handle's entry is dropped on lookup, so that a later window given the same handle does
  // not pick up the old state from it.
  if (hwnd == 0 || !IsWindow(hwnd)) {
    m.frames.erase(hwnd);
    return nullptr;
  }
  return &m.frames[hwnd];
}

// fn(frame, model) on the live window's frame under the lock; `none` for no window.
template <class R, class F>
R withFrame(HWND hwnd, R none, F fn) {
  // fn runs with the lock held, so it should stay short and not call back into functions here that
  // take the lock themselves. The frame reference must not be kept after fn returns.
  auto& m = model();
  std::lock_guard g(m.lock);
  Frame* f = frameOf(m, hwnd);
  return f ? fn(*f, m) : none;
}

bool minimizing(int command) {
  return command == sw::kShowMinimized || command == sw::kMinimize || command == sw::kShowMinNoActive;
}

// Puts the frame in the state the show command asks for.
void applyShow(const Screen& screen, Frame& f, int command) {
  // Hiding touches neither the placement nor the rectangle, so a minimised window that is hidden
  // still counts as iconic and comes back minimised with a plain show.
  if (command == sw::kHide) {
    f.visible = false;
    return;
  }
  f.visible = true;
  if (minimizing(command)) {
    f.placement.showCmd = sw::kShowMinimized;
    // A minimum position of (-1, -1) means none was chosen, and the window goes to the bottom left
    // corner. On a screen 768 high that gives y = 744 and the rectangle {0, 744, 160, 768}.
    const gdi::Point at = f.placement.minPosition.x == -1 && f.placement.minPosition.y == -1
                              ? gdi::Point{0, screen.height - kMinimizedHeight}
                              : f.placement.minPosition;
    f.rect = {at.x, at.y, at.x + kMinimizedWidth, at.y + kMinimizedHeight};
  } else if (command == sw::kShowMaximized) {
    f.placement.showCmd = sw::kShowMaximized;
    f.rect = {0, 0, screen.width, screen.height};
  } else if (command == sw::kShowNormal || command == sw::kRestore || command == sw::kShowDefault ||
             f.placement.showCmd == sw::kShowNormal) {
    // kShow, kShowNa and kShowNoActivate keep a minimised or maximised window as it is.
    f.placement.showCmd = sw::kShowNormal;
    f.rect = f.placement.normal;
  }
}

}  // namespace

std::vector<uint8_t> WindowPlacement::toBytes() const {
  // Eleven 32-bit little-endian fields, 44 bytes, with the length first. Negative coordinates are
  // written as their unsigned bit patterns, and fromBytes casts them back.
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.le32(uint32_t(kSize)).le32(flags).le32(showCmd);
  w.le32(uint32_t(minPosition.x)).le32(uint32_t(minPosition.y));
  w.le32(uint32_t(maxPosition.x)).le32(uint32_t(maxPosition.y));
  w.le32(uint32_t(normal.left)).le32(uint32_t(normal.top)).le32(uint32_t(normal.right)).le32(uint32_t(normal.bottom));
  return out;
}

std::optional<WindowPlacement> WindowPlacement::fromBytes(const std::vector<uint8_t>& bytes) {
  // Both the buffer's size and the length stored in its first field must match; otherwise nothing
  // is decoded.
  if (bytes.size() != kSize)
    return std::nullopt;
  ByteReader r(bytes);
  if (r.le32() != kSize)
    return std::nullopt;
  WindowPlacement p;
  p.flags = r.le32();
  p.showCmd = r.le32();
  // Braced initialisers are evaluated left to right, so x is read before y. A function call's
  // arguments would not promise that order.
  p.minPosition = {int32_t(r.le32()), int32_t(r.le32())};
  p.maxPosition = {int32_t(r.le32()), int32_t(r.le32())};
  p.normal.left = int32_t(r.le32());
  p.normal.top = int32_t(r.le32());
  p.normal.right = int32_t(r.le32());
  p.normal.bottom = int32_t(r.le32());
  if (!r.ok())
    return std::nullopt;
  return p;
}

Screen screen() {
  auto& m = model();
  std::lock_guard g(m.lock);
  return m.screen;
}

// Frames and the cursor are not adjusted to the new size: a maximised window keeps its old
// rectangle until it is next shown maximised.
void setScreen(const Screen& screen) {
  auto& m = model();
  std::lock_guard g(m.lock);
  m.screen = screen;
}

// The classic scheme's colours and metrics.
gdi::COLORREF getSysColor(int index) {
  switch (index) {
    case sys_color::kWindow:
    case sys_color::kBtnHighlight:
    case sys_color::kHighlightText:
      return gdi::rgb(255, 255, 255);
    case sys_color::kHighlight:
      return gdi::rgb(10, 36, 106);
    case sys_color::kWindowText:
      return gdi::rgb(0, 0, 0);
    case sys_color::kBtnFace:
      return gdi::rgb(212, 208, 200);
    case sys_color::kBtnShadow:
    case sys_color::kInactiveCaption:
      return gdi::rgb(128, 128, 128);
    case sys_color::kActiveCaption:
      return gdi::rgb(10, 36, 106);
    case sys_color::kCaptionText:
      return gdi::rgb(255, 255, 255);
    case sys_color::kInactiveCaptionText:
      return gdi::rgb(212, 208, 200);
    case sys_color::kInfoText:
      return gdi::rgb(0, 0, 0);
    case sys_color::kInfoBk:
      return gdi::rgb(255, 255, 225);
    default:
      return 0;
  }
}

int getSystemMetrics(int index) {
  switch (index) {
    case sm::kCxVScroll:
    case sm::kCyHScroll:
      return 16;
    case sm::kCxEdge:
    case sm::kCyEdge:
      return 2;
    case sm::kCxDrag:
    case sm::kCyDrag:
      return 4;
    case sm::kCxScreen:
    case sm::kCxFullScreen:
      // screen() takes the model's lock, so this function should not be called with that lock
      // held. The full-screen metrics are the whole screen, with nothing taken off for a caption.
      return screen().width;
    case sm::kCyScreen:
    case sm::kCyFullScreen:
      return screen().height;
    default:
      return 0;
  }
}

static bool moveFrame(HWND hwnd, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags) {
  auto& m = model();
  std::lock_guard g(m.lock);
  Frame* f = frameOf(m, hwnd);
  if (!f)
    return false;
  // The move comes before the resize because the size is measured from the new corner. From {10,
  // 10, 110, 60}, moving to (50, 20) gives {50, 20, 150, 70}, and a size of 200 by 80 then gives
  // {50, 20, 250, 100}. Negative sizes count as 0.
  gdi::Rect r = f->rect;
  if (!(flags & swp::kNoMove)) {
    r = {x, y, x + r.width(), y + r.height()};
  }
  if (!(flags & swp::kNoSize)) {
    r.right = r.left + std::max(cx, 0);
    r.bottom = r.top + std::max(cy, 0);
  }
  f->rect = r;
  // Moving a minimised or maximised window must not overwrite the rectangle it will be restored
  // to.
  if (f->placement.showCmd == sw::kShowNormal)
    f->placement.normal = r;
  return true;
}

static bool showFrame(HWND hwnd, int command);
static bool placeFrame(HWND hwnd, const WindowPlacement& placement);

namespace {
std::atomic<FrameListener> frameListener{nullptr};

template <class F>
bool changingFrame(HWND hwnd, FrameChange kind, F change) {
  // change() takes and releases the lock itself, so the listener is called without it and may
  // query the frames. The result does not decide whether the listener is called, since for
  // showWindow it is the earlier visibility and not success.
  const bool result = change();
  if (FrameListener listener = frameListener.load(); listener && IsWindow(hwnd))
    listener(hwnd, kind);
  return result;
}
}  // namespace

// A thread that has already loaded the previous listener may still call it after this returns.
void setFrameListener(FrameListener listener) { frameListener = listener; }

namespace {
// The system commands whose state the frames keep, as the default window procedure handles
// them: minimise, maximise and restore. Moving and sizing by the keyboard has no loop here; a
// user moves a window by its caption instead.
bool systemCommand(HWND hwnd, UINT msg, WPARAM wParam, LPARAM, LRESULT* result) {
  *result = 0;
  if (msg != kWmSysCommand)
    return false;
  switch (static_cast<int>(wParam)) {
    case sc::kMinimize:
      // Going through showWindow rather than showFrame lets the frame listener hear of the change.
      showWindow(hwnd, sw::kMinimize);
      return true;
    case sc::kMaximize:
      showWindow(hwnd, sw::kShowMaximized);
      return true;
    case sc::kRestore:
      showWindow(hwnd, sw::kRestore);
      return true;
    default:
      return false;
  }
}
// The initialiser is there for its side effect: it registers systemCommand during static
// initialisation, and the comma expression supplies the value.
[[maybe_unused]] const bool handlingSystemCommands = (SetDefaultProcExtension(&systemCommand), true);
}  // namespace

bool setWindowPos(HWND hwnd, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags) {
  const bool moved = changingFrame(hwnd, FrameChange::kMoved, [&] { return moveFrame(hwnd, x, y, cx, cy, flags); });
  if (moved)
    dialogFrameChanged(hwnd);
  return moved;
}

// Returns whether the window was visible before, so false can mean a hidden window that is now
// shown as well as no window.
bool showWindow(HWND hwnd, int command) {
  return changingFrame(hwnd, FrameChange::kShown, [&] { return showFrame(hwnd, command); });
}

bool setWindowPlacement(HWND hwnd, const WindowPlacement& placement) {
  return changingFrame(hwnd, FrameChange::kShown, [&] { return placeFrame(hwnd, placement); });
}

bool setWindowPos(HWND hwnd, HWND insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags) {
  const bool moved = setWindowPos(hwnd, x, y, cx, cy, flags);
  // Of the stacking order only the topmost flag is kept; other insertAfter values leave it as it
  // was.
  if (!moved || (flags & swp::kNoZOrder) || (insertAfter != kHwndTopmost && insertAfter != kHwndNoTopmost))
    return moved;
  const bool on = insertAfter == kHwndTopmost;
  // This takes the lock a second time, after the move was reported. The listener therefore hears
  // kMoved first, then kTopmost only if the flag really changed.
  const bool changed = withFrame(hwnd, false, [on](Frame& f, ModelState&) {
    const bool was = f.topmost;
    f.topmost = on;
    return was != on;
  });
  if (changed) {
    if (FrameListener listener = frameListener.load(); listener && IsWindow(hwnd))
      listener(hwnd, FrameChange::kTopmost);
  }
  return true;
}

bool isTopmost(HWND hwnd) {
  return withFrame(hwnd, false, [](Frame& f, ModelState&) { return f.topmost; });
}

std::optional<gdi::Rect> windowRect(HWND hwnd) {
  return withFrame(hwnd, std::optional<gdi::Rect>(), [](Frame& f, ModelState&) { return std::optional(f.rect); });
}

static bool showFrame(HWND hwnd, int command) {
  return withFrame(hwnd, false, [command](Frame& f, ModelState& m) {
    const bool was = f.visible;
    applyShow(m.screen, f, command);
    return was;
  });
}

bool isWindowVisible(HWND hwnd) {
  return withFrame(hwnd, false, [](Frame& f, ModelState&) { return f.visible; });
}

// The show state is separate from visibility, so this can be true of a hidden window.
bool isIconic(HWND hwnd) {
  return withFrame(hwnd, false, [](Frame& f, ModelState&) { return f.placement.showCmd == sw::kShowMinimized; });
}

bool isZoomed(HWND hwnd) {
  return withFrame(hwnd, false, [](Frame& f, ModelState&) { return f.placement.showCmd == sw::kShowMaximized; });
}

std::optional<WindowPlacement> getWindowPlacement(HWND hwnd) {
  return withFrame(hwnd, std::optional<WindowPlacement>(),
                   [](Frame& f, ModelState&) { return std::optional(f.placement); });
}

static bool placeFrame(HWND hwnd, const WindowPlacement& placement) {
  auto& m = model();
  std::lock_guard g(m.lock);
  Frame* f = frameOf(m, hwnd);
  if (!f)
    return false;
  // showCmd is not copied with the other fields: applyShow needs the old state to decide what a
  // plain show does, and sets the new one itself.
  f->placement.flags = placement.flags;
  f->placement.minPosition = placement.minPosition;
  f->placement.maxPosition = placement.maxPosition;
  f->placement.normal = placement.normal;
  // Needed when the command is kHide, since applyShow then returns before touching the rectangle
  // and it would no longer match the normal one.
  if (f->placement.showCmd == sw::kShowNormal)
    f->rect = placement.normal;
  applyShow(m.screen, *f, int(placement.showCmd));
  return true;
}

bool setParent(HWND child, HWND parent) {
  SetParent(child, parent);
  // SetParent's return value is the former parent, which may be null even on success, so the last
  // error decides instead.
  return lastError() == err::kSuccess;
}

HWND parentOf(HWND hwnd) { return GetParent(hwnd); }

void enumChildWindows(HWND parent, const std::function<bool(HWND)>& fn) { EnumChildWindows(parent, fn); }

uint32_t windowStyle(HWND hwnd) {
  return withFrame(hwnd, uint32_t{0}, [](Frame& f, ModelState&) { return f.style; });
}

// Only the stored style word changes; the visible and enabled flags are kept apart from it, and
// the frame listener is not called.
bool setWindowStyle(HWND hwnd, uint32_t style) {
  return withFrame(hwnd, false, [style](Frame& f, ModelState&) {
    f.style = style;
    return true;
  });
}

bool enableWindow(HWND hwnd, bool enable) {
  // Returns whether the window was disabled before. Disabling an enabled window gives false, and
  // enabling it again gives true.
  return withFrame(hwnd, false, [enable](Frame& f, ModelState&) { return !std::exchange(f.enabled, enable); });
}

bool isWindowEnabled(HWND hwnd) {
  return withFrame(hwnd, false, [](Frame& f, ModelState&) { return f.enabled; });
}

std::optional<gdi::Point> clientToScreen(HWND hwnd, gdi::Point point) {
  return withFrame(hwnd, std::optional<gdi::Point>(), [point](Frame& f, ModelState&) {
    // The client area is taken to start at the window's top left corner, with no border or
    // caption: in a window at (100, 50), the point (5, 7) becomes (105, 57).
    return std::optional(gdi::Point{f.rect.left + point.x, f.rect.top + point.y});
  });
}

bool setToolbarButtons(HWND toolbar, std::vector<ToolbarButton> buttons) {
  return withFrame(toolbar, false, [&buttons](Frame& f, ModelState&) {
    f.buttons = std::move(buttons);
    return true;
  });
}

// The first button with the command wins; -1 stands for both no match and no window.
int toolbarCommandToIndex(HWND toolbar, int command) {
  return withFrame(toolbar, -1, [command](Frame& f, ModelState&) {
    for (size_t i = 0; i < f.buttons.size(); ++i)
      if (f.buttons[i].command == command)
        return int(i);
    return -1;
  });
}

std::optional<gdi::Rect> toolbarItemRect(HWND toolbar, int index) {
  return withFrame(toolbar, std::optional<gdi::Rect>(), [index](Frame& f, ModelState&) {
    if (index < 0 || size_t(index) >= f.buttons.size())
      return std::optional<gdi::Rect>();
    return std::optional(f.buttons[size_t(index)].rect);
  });
}

gdi::Point cursorPos() {
  auto& m = model();
  std::lock_guard g(m.lock);
  return m.cursorPos;
}

void setCursorPos(int32_t x, int32_t y) {
  auto& m = model();
  std::lock_guard g(m.lock);
  // The inner max keeps the upper bound from falling below 0 on an empty screen, as std::clamp
  // requires. On a screen 1024 wide, x = 2000 becomes 1023 and x = -5 becomes 0.
  m.cursorPos = {std::clamp(x, 0, std::max(m.screen.width - 1, 0)), std::clamp(y, 0, std::max(m.screen.height - 1, 0))};
}

HCURSOR setCursor(HCURSOR cursor) {
  auto& m = model();
  std::lock_guard g(m.lock);
  // There is one cursor for the whole model, not one per window; the previous one is returned so
  // that a caller can put it back.
  return std::exchange(m.cursor, cursor);
}

HCURSOR currentCursor() {
  auto& m = model();
  std::lock_guard g(m.lock);
  return m.cursor;
}

}  // namespace plat::ui
