// Painted windows: regions, each window's surface and update region, kPaint and kEraseBkgnd,
// device contexts on windows, scrolling.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>

#include "paint_state.h"
#include "plat/ui_paint.h"
#include "plat/win32.h"

namespace plat::ui {

// ---- regions ----

namespace {

// The parts of a that lie outside b (up to four rectangles: the bands above and below, then
// the pieces left and right of b's rows).
void subtractInto(const gdi::Rect& a, const gdi::Rect& b, std::vector<gdi::Rect>& out) {
  const gdi::Rect i = gdi::intersect(a, b);
  if (i.empty()) {
    out.push_back(a);
    return;
  }
  if (a.top < i.top)
    out.push_back({a.left, a.top, a.right, i.top});
  if (i.bottom < a.bottom)
    out.push_back({a.left, i.bottom, a.right, a.bottom});
  if (a.left < i.left)
    out.push_back({a.left, i.top, i.left, i.bottom});
  if (i.right < a.right)
    out.push_back({i.right, i.top, a.right, i.bottom});
}

}  // namespace

void Region::add(const gdi::Rect& rect) {
  if (rect.empty())
    return;
  // What the new rectangle adds beyond the rectangles already held.
  std::vector<gdi::Rect> pieces{rect};
  for (const gdi::Rect& have : m_rects) {
    std::vector<gdi::Rect> next;
    for (const gdi::Rect& p : pieces)
      subtractInto(p, have, next);
    pieces = std::move(next);
    if (pieces.empty())
      return;
  }
  m_rects.insert(m_rects.end(), pieces.begin(), pieces.end());
}

void Region::add(const Region& other) {
  for (const gdi::Rect& r : other.m_rects)
    add(r);
}

void Region::subtract(const gdi::Rect& rect) {
  if (rect.empty())
    return;
  std::vector<gdi::Rect> out;
  for (const gdi::Rect& r : m_rects)
    subtractInto(r, rect, out);
  m_rects = std::move(out);
}

void Region::subtract(const Region& other) {
  for (const gdi::Rect& r : other.m_rects)
    subtract(r);
}

void Region::intersect(const gdi::Rect& rect) {
  std::vector<gdi::Rect> out;
  for (const gdi::Rect& r : m_rects)
    if (const gdi::Rect i = gdi::intersect(r, rect); !i.empty())
      out.push_back(i);
  m_rects = std::move(out);
}

void Region::offset(int32_t dx, int32_t dy) {
  for (gdi::Rect& r : m_rects)
    r = {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

gdi::Rect Region::bounds() const {
  gdi::Rect out;
  for (const gdi::Rect& r : m_rects)
    out = gdi::unite(out, r);
  return out;
}

bool Region::contains(gdi::Point p) const {
  return std::any_of(m_rects.begin(), m_rects.end(), [p](const gdi::Rect& r) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
  });
}

int64_t Region::area() const {
  int64_t out = 0;
  for (const gdi::Rect& r : m_rects)
    out += int64_t(r.width()) * r.height();
  return out;
}

int Region::kind() const {
  return m_rects.empty() ? gdi::kNullRegion : m_rects.size() == 1 ? gdi::kSimpleRegion : gdi::kComplexRegion;
}

bool Region::operator==(const Region& other) const {
  Region a = *this, b = other;
  a.subtract(other);
  b.subtract(*this);
  return a.empty() && b.empty();
}

// ---- the state of the process's painted windows ----

namespace painting {

PaintState& state() {
  static PaintState s;
  return s;
}

bool ownWindow(HWND hwnd) {
  uint32_t pid = 0;
  return hwnd != 0 && IsWindow(hwnd) && GetWindowThreadProcessId(hwnd, &pid) != 0 && pid == uint32_t(getpid());
}

bool onWindowThread(HWND hwnd) { return GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId(); }

gdi::Size clientSize(HWND hwnd) {
  const gdi::Rect r = windowRect(hwnd).value_or(gdi::Rect{});
  return {std::max(r.width(), 0), std::max(r.height(), 0)};
}

namespace {
// The surface follows the frame's size (at least one pixel, so that a context always has a
// bitmap); a new size invalidates the client area with erasing. The caller holds the lock.
void fitSurface(PaintWindow& w, gdi::Size client) {
  if (w.surface && w.client == client)
    return;
  auto made = gdi::Bitmap::create(std::max(client.cx, 1), std::max(client.cy, 1), 32);
  if (!made)
    return;  // too large to hold: the old surface (or none) stays
  auto surface = std::make_shared<gdi::Bitmap>(std::move(*made));
  surface->fill(gdi::rgb(255, 255, 255));
  if (w.surface) {
    const int32_t rows = std::min(w.surface->height(), surface->height());
    const size_t bytes = size_t(std::min(w.surface->width(), surface->width())) * 4;
    for (int32_t y = 0; y < rows; ++y)
      std::memcpy(surface->row(y), w.surface->row(y), bytes);
  }
  w.surface = std::move(surface);
  w.client = client;
  w.update = Region(gdi::Rect{0, 0, client.cx, client.cy});
  w.erase = true;
}

}  // namespace

PaintWindow* windowOf(PaintState& s, HWND hwnd, gdi::Size client) {
  if (!ownWindow(hwnd)) {
    s.windows.erase(hwnd);
    return nullptr;
  }
  if (!s.windows.contains(hwnd))
    std::erase_if(s.windows, [](const auto& entry) { return !IsWindow(entry.first); });
  PaintWindow& w = s.windows[hwnd];
  fitSurface(w, client);
  return &w;
}

bool invalidWindow() {
  setLastError(err::kInvalidWindowHandle);
  return false;
}

}  // namespace painting

namespace {

using namespace painting;

constexpr const char* kDialogClass = "#32770";  // dialogs and sheets show as themselves

// Posts kPaint when the region has just become non-empty. The caller holds the lock.
bool needsPaintPost(PaintWindow& w) {
  if (w.update.empty() || w.paintPosted)
    return false;
  w.paintPosted = true;
  return true;
}

// The windows whose parent is hwnd, without their own children.
std::vector<HWND> directChildren(HWND hwnd) {
  std::vector<HWND> children;
  enumChildWindows(hwnd, [&](HWND child) {
    if (parentOf(child) == hwnd)
      children.push_back(child);
    return true;
  });
  return children;
}

// Runs fn on the paint record of a window of ours, under the lock; any other window fails with
// the invalid window error.
template <class Fn>
bool withPaintWindow(HWND hwnd, Fn fn) {
  PaintState& s = state();
  std::lock_guard g(s.lock);
  PaintWindow* w = windowOf(s, hwnd, clientSize(hwnd));
  return w ? fn(*w) : invalidWindow();
}

// Tells the front end whether the window shows: a top-level window once it was shown and while
// it is visible, a child window while it is visible and its parent shows; its children follow
// it when that changes.
void tellShown(HWND hwnd, FrameChange change) {
  FrontEnd* fe = frontEnd();
  if (!fe || GetClassName(hwnd) == kDialogClass)
    return;
  std::shared_ptr<gdi::Bitmap> surface;
  bool visible = false, changed = false;
  {
    PaintState& s = state();
    std::lock_guard g(s.lock);
    PaintWindow* w = windowOf(s, hwnd, clientSize(hwnd));
    if (!w || !w->surface)
      return;
    w->shownOnce = w->shownOnce || change == FrameChange::kShown;
    if (HWND parent = parentOf(hwnd)) {
      auto p = s.windows.find(parent);
      visible = isWindowVisible(hwnd) && p != s.windows.end() && p->second.shown;
    } else {
      visible = w->shownOnce && isWindowVisible(hwnd);
    }
    if (!visible && !w->shown)
      return;
    changed = w->shown != visible;
    w->shown = visible;
    surface = w->surface;
  }
  fe->paintedWindowShown(hwnd, *surface, visible);
  if (!changed)
    return;
  for (HWND child : directChildren(hwnd))
    tellShown(child, FrameChange::kMoved);
}

// A window was shown, hidden, moved or sized: its surface follows, and the front end is told.
// Dialogs show as themselves, and a top-level window that was never shown nor painted gets no
// surface until it is.
void frameChanged(HWND hwnd, FrameChange change) {
  if (!ownWindow(hwnd) || GetClassName(hwnd) == kDialogClass)
    return;
  if (change == FrameChange::kTopmost) {
    if (FrontEnd* fe = frontEnd())
      fe->paintedWindowChanged(hwnd);
    return;
  }
  bool post = false;
  {
    PaintState& s = state();
    std::lock_guard g(s.lock);
    if (change == FrameChange::kMoved && parentOf(hwnd) == 0 && !s.windows.contains(hwnd))
      return;
    if (PaintWindow* w = windowOf(s, hwnd, clientSize(hwnd)))
      post = needsPaintPost(*w);
  }
  if (post)
    (void)PostMessage(hwnd, wm::kPaint, 0, 0);  // the window is ours and alive
  tellShown(hwnd, change);
}

[[maybe_unused]] const bool listening = (setFrameListener(&frameChanged), true);

}  // namespace

// ---- update regions and painting ----

bool invalidateRegion(HWND hwnd, const Region& region, bool erase) {
  const gdi::Size client = clientSize(hwnd);
  bool post = false;
  {
    PaintState& s = state();
    std::lock_guard g(s.lock);
    PaintWindow* w = windowOf(s, hwnd, client);
    if (!w)
      return invalidWindow();
    Region add = region;
    add.intersect({0, 0, client.cx, client.cy});
    w->update.add(add);
    w->erase = w->erase || (erase && !add.empty());
    post = needsPaintPost(*w);
  }
  if (post)
    (void)PostMessage(hwnd, wm::kPaint, 0, 0);  // the window is ours and alive
  return true;
}

bool invalidateRect(HWND hwnd, const gdi::Rect* rect, bool erase) {
  const gdi::Size client = clientSize(hwnd);
  return invalidateRegion(hwnd, Region(rect ? *rect : gdi::Rect{0, 0, client.cx, client.cy}), erase);
}

bool validateRect(HWND hwnd, const gdi::Rect* rect) {
  return withPaintWindow(hwnd, [&](PaintWindow& w) {
    if (rect)
      w.update.subtract(*rect);
    else
      w.update = Region();
    if (w.update.empty()) {
      w.erase = false;
      w.paintPosted = false;
    }
    return true;
  });
}

bool getUpdateRect(HWND hwnd, gdi::Rect* rect) {
  return withPaintWindow(hwnd, [&](PaintWindow& w) {
    if (rect)
      *rect = w.update.bounds();
    return !w.update.empty();
  });
}

Region updateRegion(HWND hwnd) {
  PaintState& s = state();
  std::lock_guard g(s.lock);
  PaintWindow* w = windowOf(s, hwnd, clientSize(hwnd));
  return w ? w->update : Region();
}

bool updateWindow(HWND hwnd) {
  gdi::Rect pending;
  if (!getUpdateRect(hwnd, &pending))
    return ownWindow(hwnd) || invalidWindow();
  (void)SendMessage(hwnd, wm::kPaint, 0, 0);  // the answer of kPaint carries nothing
  return true;
}

bool beginPaint(HWND hwnd, PaintStruct* ps) {
  if (!ps)
    return false;
  ps->hdc = nullptr;
  if (!ownWindow(hwnd))
    return invalidWindow();
  if (!onWindowThread(hwnd)) {
    setLastError(err::kAccessDenied);
    return false;
  }
  // A kPaint still queued for the window would find nothing to paint after this one.
  for (MSG queued; PeekMessage(&queued, hwnd, wm::kPaint, wm::kPaint, kPmRemove);) {
  }
  Region region;
  bool erase = false;
  {
    PaintState& s = state();
    std::lock_guard g(s.lock);
    PaintWindow* w = windowOf(s, hwnd, clientSize(hwnd));
    if (!w || !w->surface)
      return invalidWindow();
    region = std::move(w->update);
    w->update = Region();
    erase = w->erase;
    w->erase = false;
    w->paintPosted = false;
    ps->surface = w->surface;
  }
  ps->dc = gdi::Dc::onBitmap(*ps->surface);
  if (!ps->dc)
    return false;
  ps->dc->selectClipRects(region.rects());
  ps->hdc = ps->dc.get();
  ps->paint = region.bounds();
  ps->erase = erase && SendMessage(hwnd, wm::kEraseBkgnd, reinterpret_cast<WPARAM>(ps->hdc), 0) == 0;
  return true;
}

bool endPaint(HWND hwnd, PaintStruct* ps) {
  if (!ps || !ps->dc)
    return false;
  ps->dc.reset();
  ps->hdc = nullptr;
  std::shared_ptr<gdi::Bitmap> surface = std::move(ps->surface);
  if (FrontEnd* fe = frontEnd(); fe && !ps->paint.empty())
    fe->surfacePainted(hwnd, *surface, ps->paint);
  return true;
}

std::unique_ptr<WindowDc> WindowDc::get(HWND hwnd) {
  if (!ownWindow(hwnd) || !onWindowThread(hwnd))
    return nullptr;
  std::shared_ptr<gdi::Bitmap> surface;
  {
    PaintState& s = state();
    std::lock_guard g(s.lock);
    PaintWindow* w = windowOf(s, hwnd, clientSize(hwnd));
    if (!w || !w->surface)
      return nullptr;
    surface = w->surface;
  }
  std::unique_ptr<WindowDc> out(new WindowDc(hwnd, std::move(surface)));
  return out->m_dc ? std::move(out) : nullptr;
}

WindowDc::~WindowDc() {
  m_dc.reset();
  if (FrontEnd* fe = frontEnd(); fe && IsWindow(m_hwnd))
    fe->surfacePainted(m_hwnd, *m_surface, {0, 0, m_surface->width(), m_surface->height()});
}

std::optional<gdi::Bitmap> windowSurface(HWND hwnd) {
  PaintState& s = state();
  std::lock_guard g(s.lock);
  PaintWindow* w = windowOf(s, hwnd, clientSize(hwnd));
  if (!w || !w->surface)
    return std::nullopt;
  return *w->surface;
}

// ---- scrolling ----

namespace {

// Moves the pixels of dest there from dest offset by (-dx, -dy), rows in the order that reads
// each source row before it is overwritten.
void movePixels(gdi::Bitmap& b, const gdi::Rect& dest, int32_t dx, int32_t dy) {
  if (dest.empty())
    return;
  if (dx == 0 && dest.left == 0 && dest.width() == b.width() && b.stride() == uint32_t(b.width()) * 4) {
    // Whole rows: one block, which the library moves fastest.
    std::memmove(b.row(dest.top), b.row(dest.top - dy), size_t(b.stride()) * size_t(dest.height()));
    return;
  }
  const size_t bytes = size_t(dest.width()) * 4;
  auto moveRow = [&](int32_t y) {
    std::memmove(b.row(y) + size_t(dest.left) * 4, b.row(y - dy) + size_t(dest.left - dx) * 4, bytes);
  };
  if (dy > 0)
    for (int32_t y = dest.bottom - 1; y >= dest.top; --y)
      moveRow(y);
  else
    for (int32_t y = dest.top; y < dest.bottom; ++y)
      moveRow(y);
}

}  // namespace

int scrollWindowEx(HWND hwnd, int32_t dx, int32_t dy, const gdi::Rect* scroll, const gdi::Rect* clip, Region* update,
                   gdi::Rect* updateRect, uint32_t flags) {
  if (!ownWindow(hwnd)) {
    (void)invalidWindow();
    return gdi::kRegionError;
  }
  if (!onWindowThread(hwnd)) {
    setLastError(err::kAccessDenied);
    return gdi::kRegionError;
  }
  const gdi::Size client = clientSize(hwnd);
  // A move beyond the client area's size uncovers all of it, as one of exactly that size does.
  dx = std::clamp(dx, -client.cx, client.cx);
  dy = std::clamp(dy, -client.cy, client.cy);
  const gdi::Rect whole{0, 0, client.cx, client.cy};
  const gdi::Rect from = gdi::intersect(scroll ? *scroll : whole, whole);
  const gdi::Rect within = gdi::intersect(clip ? *clip : whole, whole);
  const gdi::Rect area = gdi::intersect(from, within);
  // Where moved pixels land: the scrolled rectangle moved, inside the clip rectangle.
  const gdi::Rect dest = gdi::intersect({from.left + dx, from.top + dy, from.right + dx, from.bottom + dy}, within);
  Region uncovered(area);
  uncovered.subtract(dest);
  bool post = false;
  std::shared_ptr<gdi::Bitmap> surface;
  {
    PaintState& s = state();
    std::lock_guard g(s.lock);
    PaintWindow* w = windowOf(s, hwnd, client);
    if (!w || !w->surface) {
      (void)invalidWindow();
      return gdi::kRegionError;
    }
    if (w->client != client) {
      // The surface could not be made at the frame's size: nothing of it moves.
      setLastError(err::kNotEnoughMemory);
      return gdi::kRegionError;
    }
    surface = w->surface;
    movePixels(*surface, dest, dx, dy);
    // What was to be painted moves with the pixels.
    Region moved = w->update;
    moved.intersect(area);
    w->update.subtract(area);
    moved.offset(dx, dy);
    moved.intersect(within);
    w->update.add(moved);
    if (flags & sw_scroll::kInvalidate) {
      w->update.add(uncovered);
      w->erase = w->erase || ((flags & sw_scroll::kErase) && !uncovered.empty());
    }
    post = needsPaintPost(*w);
  }
  if (post)
    (void)PostMessage(hwnd, wm::kPaint, 0, 0);  // the window is ours and alive
  if (flags & sw_scroll::kScrollChildren) {
    const gdi::Rect frame = windowRect(hwnd).value_or(gdi::Rect{});
    const gdi::Rect onScreen{frame.left + from.left, frame.top + from.top, frame.left + from.right,
                             frame.top + from.bottom};
    for (HWND child : directChildren(hwnd))
      if (auto r = windowRect(child); r && !gdi::intersect(*r, onScreen).empty())
        (void)setWindowPos(child, r->left + dx, r->top + dy, 0, 0,
                           swp::kNoSize | swp::kNoZOrder | swp::kNoActivate);  // frames are in screen pixels
  }
  if (FrontEnd* fe = frontEnd(); fe && !dest.empty())
    fe->surfaceScrolled(hwnd, dest, dx, dy);
  if (update)
    *update = uncovered;
  if (updateRect)
    *updateRect = uncovered.bounds();
  return uncovered.kind();
}

void resetPainting() {
  PaintState& s = state();
  std::lock_guard g(s.lock);
  s.windows.clear();
  s.capture = 0;
  s.focus = 0;
  s.keys = {};
  s.buttons = 0;
  s.moving = 0;
}

}  // namespace plat::ui
