// Painted windows of the window model (sv_plat_ui_paint): each window of this process has a
// surface of its client size, an update region that invalidation adds to and painting takes,
// kPaint and kEraseBkgnd, device contexts on the surface (BeginPaint/EndPaint, GetDC), scrolling
// of its pixels and its scroll bars; and the input state of the process: mouse capture, keyboard
// focus, the keys held, mouse and key messages as the system gives them, accelerators.
//
// A window's client area is its frame's rectangle (plat/ui_model.h: the model draws no borders
// and keeps scroll bars outside it). Its surface is made on first use, white (the window
// colour); when the frame's size changes, the surface follows, keeping its pixels at the
// top-left, and the whole client area is invalidated with erasing. A window is painted on its
// own thread: the surface is drawn only there, while invalidation and the update region's
// queries work from any thread. A shown window goes to the display front end (FrontEnd's
// painted-window calls), which copies what the surface shows and never paints into it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "plat/gdi.h"
#include "plat/ui_model.h"
#include "plat/window.h"

namespace plat::ui {

// A set of pixels as rectangles that do not overlap (an HRGN of rectangles).
class Region {
 public:
  Region() = default;
  explicit Region(const gdi::Rect& rect) { add(rect); }
  void add(const gdi::Rect& rect);
  void add(const Region& other);
  void subtract(const gdi::Rect& rect);
  void subtract(const Region& other);
  // Keeps only what lies inside the rectangle.
  void intersect(const gdi::Rect& rect);
  void offset(int32_t dx, int32_t dy);
  bool empty() const { return m_rects.empty(); }
  gdi::Rect bounds() const;
  bool contains(gdi::Point point) const;
  int64_t area() const;
  // gdi::kNullRegion, kSimpleRegion (one rectangle) or kComplexRegion.
  int kind() const;
  const std::vector<gdi::Rect>& rects() const { return m_rects; }
  // The same pixels.
  bool operator==(const Region& other) const;

 private:
  std::vector<gdi::Rect> m_rects;
};

// ---- update regions and painting ----

// InvalidateRect: adds the client rectangle (null: the whole client area) to the update region;
// with erase the next BeginPaint sends kEraseBkgnd. When the region was empty, kPaint is posted
// to the window. False with ERROR_INVALID_WINDOW_HANDLE for a handle that is no window of this
// process. Any thread.
bool invalidateRect(HWND hwnd, const gdi::Rect* rect, bool erase);
bool invalidateRegion(HWND hwnd, const Region& region, bool erase);
// ValidateRect: takes the rectangle (null: everything) out of the update region.
bool validateRect(HWND hwnd, const gdi::Rect* rect);
// GetUpdateRect: the bounds of the update region; false when it is empty or no window.
bool getUpdateRect(HWND hwnd, gdi::Rect* rect);
// GetUpdateRgn.
Region updateRegion(HWND hwnd);
// UpdateWindow: sends kPaint at once when the update region is not empty. False for no window.
bool updateWindow(HWND hwnd);

// What BeginPaint gives: a context on the surface clipped to the update region it took, the
// region's bounds, and whether the window still has to erase its background.
struct PaintStruct {
  gdi::Dc* hdc = nullptr;
  bool erase = false;
  gdi::Rect paint;
  std::unique_ptr<gdi::Dc> dc;           // owns hdc until EndPaint
  std::shared_ptr<gdi::Bitmap> surface;  // what hdc draws into, kept while it does
};
// BeginPaint, on the window's thread: takes and validates the update region, sends
// kEraseBkgnd (wParam the context) when erasing was asked for (an answer of 0 leaves
// ps->erase set), and gives the context clipped to the region taken. False (ps->hdc null) with
// ERROR_INVALID_WINDOW_HANDLE for no window, ERROR_ACCESS_DENIED on another thread.
bool beginPaint(HWND hwnd, PaintStruct* ps);
// EndPaint: releases the context and shows what was painted (the front end gets the rectangle).
bool endPaint(HWND hwnd, PaintStruct* ps);

// GetDC/ReleaseDC: a context on the whole client area; its release shows the client area.
class WindowDc {
 public:
  // Null for a handle that is no window of this process, or on another thread.
  static std::unique_ptr<WindowDc> get(HWND hwnd);
  ~WindowDc();
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  gdi::Dc* operator->() const { return m_dc.get(); }
  gdi::Dc& operator*() const { return *m_dc; }
  gdi::Dc* dc() const { return m_dc.get(); }

 private:
  WindowDc(HWND hwnd, std::shared_ptr<gdi::Bitmap> surface)
      : m_hwnd(hwnd), m_surface(std::move(surface)), m_dc(gdi::Dc::onBitmap(*m_surface)) {}
  HWND m_hwnd;
  std::shared_ptr<gdi::Bitmap> m_surface;
  std::unique_ptr<gdi::Dc> m_dc;
};

// A copy of the window's surface (the model's picture of the window); nothing for no window.
std::optional<gdi::Bitmap> windowSurface(HWND hwnd);

// ---- scrolling ----

// ScrollWindowEx flags.
namespace sw_scroll {
inline constexpr uint32_t kScrollChildren = 0x1, kInvalidate = 0x2, kErase = 0x4;
}
// ScrollWindowEx, on the window's thread: the pixels of the scroll rectangle (null: the client
// area) move by (dx, dy), landing only inside the clip rectangle (null: the client area); the
// part of the update region inside both moves with them. What the move uncovers inside both
// is given in update and updateRect (either may be null) and, with kInvalidate, added to the
// update region (kErase: with erasing); kScrollChildren moves the child windows whose
// rectangles meet the scroll rectangle. Returns the uncovered part's kind (gdi::kNullRegion,
// kSimpleRegion, kComplexRegion), gdi::kRegionError for no window or another thread.
int scrollWindowEx(HWND hwnd, int32_t dx, int32_t dy, const gdi::Rect* scroll, const gdi::Rect* clip, Region* update,
                   gdi::Rect* updateRect, uint32_t flags);

// Scroll bars of a window: SB_HORZ and SB_VERT, and SCROLLINFO's mask bits.
namespace bar {
inline constexpr int kHorz = 0, kVert = 1;
}
namespace sif {
inline constexpr uint32_t kRange = 0x1, kPage = 0x2, kPos = 0x4, kDisableNoScroll = 0x8, kTrackPos = 0x10, kAll = 0x17;
}
struct ScrollInfo {
  uint32_t mask = sif::kAll;
  int32_t min = 0, max = 0;
  uint32_t page = 0;
  int32_t pos = 0, trackPos = 0;
  bool operator==(const ScrollInfo&) const = default;
};
// SetScrollInfo: the fields the mask names; the page is held within the range's length plus
// one and the position within min..max - max(page - 1, 0). Returns the new position (0 for no
// window or another bar). A bar shows while its range is longer than its page.
int32_t setScrollInfo(HWND hwnd, int whichBar, const ScrollInfo& info, bool redraw);
// GetScrollInfo: the fields the mask names; false for no window or another bar.
bool getScrollInfo(HWND hwnd, int whichBar, ScrollInfo* info);
int32_t setScrollPos(HWND hwnd, int whichBar, int32_t pos, bool redraw);  // the old position
int32_t getScrollPos(HWND hwnd, int whichBar);
bool setScrollRange(HWND hwnd, int whichBar, int32_t min, int32_t max, bool redraw);
// Whether the bar shows (its range is longer than its page).
bool scrollBarShown(HWND hwnd, int whichBar);
// The user drags a bar's thumb (front ends, tests): the track position is set and kHScroll or
// kVScroll is sent with kThumbTrack, then with kThumbPosition and kEndScroll when the drag
// ends. False when the bar does not show.
bool userScroll(HWND hwnd, int whichBar, int32_t pos, bool ended);

// ---- input ----

// Virtual keys the model knows by name.
namespace vk {
inline constexpr uint32_t kBack = 0x08, kTab = 0x09, kReturn = 0x0D, kShift = 0x10, kControl = 0x11, kMenu = 0x12,
                          kEscape = 0x1B, kSpace = 0x20, kPrior = 0x21, kNext = 0x22, kEnd = 0x23, kHome = 0x24,
                          kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDown = 0x28, kDelete = 0x2E, kF1 = 0x70;
}

// SetCapture: the mouse goes to the window until released; returns the window that held it.
// kCaptureChanged goes to the window losing it. 0 for a handle that is no window of this process.
HWND setCapture(HWND hwnd);
bool releaseCapture();
HWND getCapture();
// SetFocus: kKillFocus to the window losing the keyboard focus, kSetFocus to the one taking it;
// returns the one that had it. hwnd 0 takes the focus away. 0 with ERROR_INVALID_WINDOW_HANDLE
// for a handle that is no window of this process.
HWND setFocus(HWND hwnd);
HWND getFocus();
// GetKeyState: the high bit set while the key is held.
int16_t getKeyState(uint32_t key);

// Mouse input as the system gives it (kMouseMove, the buttons' messages, kMouseWheel) at a
// client point of the window under the mouse: to the window holding the capture when there is
// one (the point moved into its client area), else to that window; the keys held
// (mk::kShift, kControl) come from the key state, the buttons from the message and those held
// before. kSetCursor (wParam the window, lParam the hit code 1 and the mouse message in the high
// word) is sent first for a move outside a capture. The message is posted; false when the target
// is no window of this process.
//
// A left press on a top-level window of the calling thread outside a capture is hit-tested
// first (kNcHitTest sent with the screen point): on
// a window that answers kHtCaption the system moves the window, as a drag of its caption does.
// kNcLButtonDown (wParam kHtCaption, lParam the screen point) is posted in place of the press,
// each move while the button is held moves the window by the mouse's way (kMouseMove is not
// posted then), and the release ends the move with kNcLButtonUp.
bool mouseInput(HWND hwnd, UINT message, gdi::Point client, int32_t wheelDelta = 0);
namespace nc {
inline constexpr UINT kNcHitTest = 0x0084, kNcLButtonDown = 0x00A1, kNcLButtonUp = 0x00A2;
inline constexpr LRESULT kHtClient = 1, kHtCaption = 2;
}  // namespace nc
// Key input (kKeyDown, kKeyUp, kSysKeyDown, kSysKeyUp, kChar): updates the key state and posts the
// message to the window with the keyboard focus (for kChar, key is the character). False when no
// window has the focus.
bool keyInput(UINT message, uint32_t key);

// TranslateAccelerator: a kKeyDown or kSysKeyDown whose key, with the modifiers held now, names a
// command of the table sends kCommand (wParam 1 << 16 | command) to the window; true then.
bool translateAccelerator(HWND hwnd, const std::vector<Accelerator>& table, const MSG& msg);

// ---- status bars ----

// The status bar's window class ("msctls_statusbar32"), registered in this process by
// initStatusBar (InitCommonControlsEx; true when it is there). A status bar is a child window that
// lies along the bottom of its parent's client area, kStatusBarHeight pixels high, at kCreate
// and whenever it gets kSize; it paints its parts itself (sunken frames on the button face,
// the texts in the dialog font), or, in simple mode, one text over its whole width.
inline constexpr const char* kStatusBarClass = "msctls_statusbar32";
inline constexpr int32_t kStatusBarHeight = 20;
bool initStatusBar();
// Its messages. kSetParts: wParam the count (1 to 256), lParam the int32_t right edges (-1: to
// the end). kSetText: wParam the part (kSimpleId in simple mode) with flags, lParam the text
// (const char*) or, with kOwnerDraw, the data given with kDrawItem. kGetText: wParam the part,
// lParam a buffer of at least kGetTextLength's length + 1, the answer the length in the low and
// the flags in the high word. kGetParts: wParam how many edges lParam takes, the answer the
// count. kGetRect: lParam a gdi::Rect*. kSimple: wParam on or off.
namespace status {
inline constexpr UINT kSetText = 0x0401, kGetText = 0x0402, kGetTextLength = 0x0403, kSetParts = 0x0404,
                      kGetParts = 0x0406, kSimple = 0x0409, kGetRect = 0x040A, kIsSimple = 0x040E;
inline constexpr WPARAM kSimpleId = 0xFF;
inline constexpr WPARAM kOwnerDraw = 0x1000, kNoBorders = 0x0100;
}  // namespace status
// WM_DRAWITEM, which an owner-drawn part sends to the status bar's parent (lParam a DrawItem*,
// valid during the call), and what it carries.
inline constexpr UINT kWmDrawItem = 0x002B;
struct DrawItem {
  UINT ctlType = 0;
  UINT ctlId = 0;       // the status bar's control id
  UINT itemId = 0;      // the part
  UINT itemAction = 1;  // ODA_DRAWENTIRE
  UINT itemState = 0;
  HWND hwndItem = 0;  // the status bar
  gdi::Dc* hdc = nullptr;
  gdi::Rect rcItem;  // the part inside its frame
  uintptr_t itemData = 0;
};

// Forgets every window's painting state, the capture, the focus and the key state (tests).
void resetPainting();

}  // namespace plat::ui
