// The status bar control: parts with texts or owner-drawn contents, simple mode, its place
// along the bottom of its parent, painted into its own surface.
#include <algorithm>
#include <string>
#include <vector>

#include "control_state.h"

namespace plat::ui {

namespace {

// One pane of a bar. The right edge is kept as the caller gave it, and -1 means "to the bar's
// end"; partRect clamps it when it is used. Either text or data is in use, never both: kSetText
// clears the text of an owner-drawn part and zeroes the data of a text part.
struct Part {
  int32_t right = -1;
  std::string text;
  WPARAM flags = 0;
  uintptr_t data = 0;
};

// Starts with one part that spans the bar, and never has none, as kSetParts refuses a count below
// 1. The simple part stands apart from the others, so switching the mode loses neither side's
// text.
struct StatusBar {
  std::vector<Part> parts{Part{}};
  bool simple = false;
  Part simplePart;
};

ControlStates<StatusBar>& bars() {
  static ControlStates<StatusBar> b;
  return b;
}

int32_t widthOf(HWND hwnd) { return windowRect(hwnd).value_or(gdi::Rect{}).width(); }

// The rectangle of a part (its frame included); parts end at their right edge, the last one
// given as -1 (or beyond the bar) at the bar's end.
gdi::Rect partRect(const StatusBar& bar, size_t index, int32_t width) {
  if (bar.simple)
    return {0, 2, width, kStatusBarHeight};
  // Clamps to the bar at the time of use, so a part follows a resize. With a width of 200 and
  // edges 50, 120, -1 the rights are 50, 120 and 200.
  const auto right = [&](size_t i) {
    const int32_t r = bar.parts[i].right;
    return r < 0 || r > width ? width : r;
  };
  // The min keeps a part from having a negative width when edges run backwards: for edges 100 and
  // 60, part 1 goes from 60 to 60, is empty, and paint skips it.
  const int32_t left = index == 0 ? 0 : std::min(right(index - 1), right(index));
  return {left, 2, right(index), kStatusBarHeight};
}

// A bar without a parent, or whose parent has no rectangle, stays where it is.
void layOut(HWND hwnd) {
  const HWND parent = GetParent(hwnd);
  const auto area = parent ? windowRect(parent) : std::nullopt;
  if (!area)
    return;
  (void)setWindowPos(hwnd, area->left, area->bottom - kStatusBarHeight, area->width(), kStatusBarHeight,
                     swp::kNoZOrder | swp::kNoActivate);  // a live child of a live parent
}

void paint(HWND hwnd, gdi::Dc& dc) {
  const StatusBar bar = bars().copy(hwnd);
  const int32_t width = widthOf(hwnd);
  dc.fillRect({0, 0, width, kStatusBarHeight}, sysBrush(sys_color::kBtnFace));
  dc.selectFont(controlFont());
  dc.setBkMode(gdi::kTransparent);
  dc.setTextColor(getSysColor(sys_color::kWindowText));
  const size_t count = bar.simple ? 1 : bar.parts.size();
  for (size_t i = 0; i < count; ++i) {
    const Part& part = bar.simple ? bar.simplePart : bar.parts[i];
    const gdi::Rect r = partRect(bar, i, width);
    if (r.empty())
      continue;
    if (!(part.flags & status::kNoBorders)) {
      const gdi::LogBrush shadow = sysBrush(sys_color::kBtnShadow), light = sysBrush(sys_color::kBtnHighlight);
      dc.fillRect({r.left, r.top, r.right, r.top + 1}, shadow);
      dc.fillRect({r.left, r.top, r.left + 1, r.bottom}, shadow);
      dc.fillRect({r.left, r.bottom - 1, r.right, r.bottom}, light);
      dc.fillRect({r.right - 1, r.top, r.right, r.bottom}, light);
    }
    gdi::Rect inside{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    if (part.flags & status::kOwnerDraw) {
      DrawItem item{.ctlId = UINT(GetDlgCtrlID(hwnd)),
                    .itemId = UINT(bar.simple ? status::kSimpleId : i),
                    .hwndItem = hwnd,
                    .hdc = &dc,
                    .rcItem = inside,
                    .itemData = part.data};
      const int saved = dc.saveDc();
      dc.intersectClipRect(inside.left, inside.top, inside.right, inside.bottom);
      (void)SendMessage(GetParent(hwnd), kWmDrawItem, WPARAM(item.ctlId), LPARAM(&item));  // it answers nothing
      dc.restoreDc(saved);
      continue;
    }
    gdi::Rect text{inside.left + 2, inside.top, inside.right - 2, inside.bottom};
    dc.drawText(part.text, &text, gdi::dt::kSingleLine | gdi::dt::kVCenter | gdi::dt::kNoPrefix);
  }
}

LRESULT statusBarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (const auto common = controlMessage(hwnd, message, paint, layOut))
    return *common;
  if (message == wm::kNcDestroy) {
    bars().erase(hwnd);
    return 0;
  }
  LRESULT answer = 0;
  bool repaint = false;
  {
    std::lock_guard g(bars().lock);
    StatusBar& bar = bars().windows[hwnd];
    switch (message) {
      case status::kSetParts: {
        const auto* edges = reinterpret_cast<const int32_t*>(lParam);
        if (wParam < 1 || wParam > 256 || !edges)
          return 0;
        bar.parts.resize(wParam);
        for (size_t i = 0; i < wParam; ++i)
          bar.parts[i].right = edges[i];
        answer = repaint = true;
        break;
      }
      case status::kGetParts: {
        auto* edges = reinterpret_cast<int32_t*>(lParam);
        for (size_t i = 0; edges && i < std::min<size_t>(wParam, bar.parts.size()); ++i)
          edges[i] = bar.parts[i].right;
        answer = LRESULT(bar.parts.size());
        break;
      }
      case status::kSetText: {
        const WPARAM index = wParam & 0xFF;
        Part* part = index == status::kSimpleId ? &bar.simplePart
                     : index < bar.parts.size() ? &bar.parts[index]
                                                : nullptr;
        if (!part)
          return 0;
        part->flags = wParam & (status::kOwnerDraw | status::kNoBorders);
        part->data = (part->flags & status::kOwnerDraw) ? uintptr_t(lParam) : 0;
        part->text = !(part->flags & status::kOwnerDraw) && lParam ? reinterpret_cast<const char*>(lParam) : "";
        answer = repaint = true;
        break;
      }
      case status::kGetText:
      case status::kGetTextLength: {
        const WPARAM index = wParam & 0xFF;
        const Part* part = bar.simple && index == status::kSimpleId ? &bar.simplePart
                           : index < bar.parts.size()               ? &bar.parts[index]
                                                                    : nullptr;
        if (!part)
          return 0;
        if (message == status::kGetText && part->flags & status::kOwnerDraw)
          return LRESULT(part->data);  // an owner-drawn part answers its data
        if (message == status::kGetText && lParam)
          std::memcpy(reinterpret_cast<char*>(lParam), part->text.c_str(), part->text.size() + 1);
        answer = LRESULT(std::min<size_t>(part->text.size(), 0xFFFF) | part->flags << 16);
        break;
      }
      case status::kSimple:
        repaint = bar.simple != (wParam != 0);
        bar.simple = wParam != 0;
        break;
      case status::kIsSimple:
        answer = bar.simple;
        break;
      case status::kGetRect: {
        auto* out = reinterpret_cast<gdi::Rect*>(lParam);
        if (!out || (!bar.simple && wParam >= bar.parts.size()))
          return 0;
        *out = partRect(bar, bar.simple ? 0 : wParam, widthOf(hwnd));
        answer = true;
        break;
      }
      default:
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
  }
  if (repaint)
    (void)invalidateRect(hwnd, nullptr, false);  // the bar is ours and alive
  return answer;
}

}  // namespace

bool initStatusBar() { return registerControlOnce<statusBarProc>(kCsHRedraw | kCsVRedraw, kStatusBarClass); }

}  // namespace plat::ui
