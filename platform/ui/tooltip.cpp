// The tooltip control: tools as areas of windows, the mouse messages relayed to it, and the tip
// window below the mouse, painted into its own surface in the info colours.
#include <algorithm>
#include <string>
#include <vector>

#include "control_state.h"

namespace plat::ui {

namespace {

// The mouse pointer's height: a tip stands this far below the point it was asked at.
constexpr int32_t kBelowPointer = 20;
constexpr int32_t kMarginX = 3, kMarginY = 2;

struct Tips {
  bool active = true;
  std::vector<ToolInfo> tools;
  // An index into tools, or -1 while no tip shows, so removing a tool has to adjust it. The text
  // beside it is what was put on show, which can differ from the tool's present text.
  int shown = -1;  // the tool whose tip shows
  std::string text;
};

ControlStates<Tips>& state() {
  static ControlStates<Tips> s;
  return s;
}

// A textId other than 0 takes precedence over the stored text and is loaded on each call. A string
// that cannot be loaded gives an empty text, which relay treats as no tip.
std::string tipText(const ToolInfo& tool) {
  if (tool.textId != 0)
    return loadString(tool.component, tool.textId).value_or("");
  return tool.text;
}

void paintTip(gdi::Dc& dc, const gdi::Rect& client, const std::string& text) {
  // The whole area is filled in the text colour, then all but the outermost pixel in the
  // background colour, which leaves a one-pixel border.
  dc.fillRect(client, sysBrush(sys_color::kInfoText));
  dc.fillRect({client.left + 1, client.top + 1, client.right - 1, client.bottom - 1}, sysBrush(sys_color::kInfoBk));
  dc.selectFont(controlFont());
  dc.setBkMode(gdi::kTransparent);
  dc.setTextColor(getSysColor(sys_color::kInfoText));
  gdi::Rect inside{client.left + kMarginX, client.top + kMarginY, client.right - kMarginX, client.bottom - kMarginY};
  dc.drawText(text, &inside, gdi::dt::kSingleLine | gdi::dt::kNoPrefix);
}

std::string shownText(HWND hwnd) {
  std::lock_guard g(state().lock);
  auto it = state().windows.find(hwnd);
  return it == state().windows.end() ? std::string() : it->second.text;
}

void paint(HWND hwnd, gdi::Dc& dc) {
  const gdi::Rect frame = windowRect(hwnd).value_or(gdi::Rect{});
  paintTip(dc, {0, 0, frame.width(), frame.height()}, shownText(hwnd));
}

// Does nothing if no tip shows. The lock is released before showWindow, as that call can send
// messages back into toolTipProc.
void hide(HWND hwnd) {
  {
    std::lock_guard g(state().lock);
    auto it = state().windows.find(hwnd);
    if (it == state().windows.end() || it->second.shown < 0)
      return;
    it->second.shown = -1;
  }
  (void)showWindow(hwnd, sw::kHide);
}

// The tip of the tool at index, its top-left corner at the screen point.
void show(HWND hwnd, int index, const std::string& text, gdi::Point at) {
  {
    std::lock_guard g(state().lock);
    Tips& t = state().windows[hwnd];
    t.shown = index;
    t.text = text;
  }
  // The text is measured on a throwaway 1 by 1 bitmap, since only the selected font matters. If
  // that fails the size stays 0 and the window shrinks to its margins, 6 by 4.
  gdi::Size size{0, 0};
  if (auto measure = gdi::Bitmap::create(1, 1, 24)) {
    if (auto dc = gdi::Dc::onBitmap(*measure)) {
      dc->selectFont(controlFont());
      (void)dc->getTextExtent(text, &size);
    }
  }
  (void)showWindow(hwnd, sw::kHide);
  (void)setWindowPos(hwnd, at.x, at.y, size.cx + 2 * kMarginX, size.cy + 2 * kMarginY,
                     swp::kNoZOrder | swp::kNoActivate);
  // Painted between hiding and showing, so the tip comes up complete at its new place instead of
  // showing the old text first.
  if (auto dc = WindowDc::get(hwnd)) {
    paintTip(**dc, {0, 0, size.cx + 2 * kMarginX, size.cy + 2 * kMarginY}, text);
    (void)validateRect(hwnd, nullptr);  // painted now: no paint of its own follows
  }
  (void)showWindow(hwnd, sw::kShowNoActivate);
}

// A relayed mouse message of a tool's window.
void relay(HWND hwnd, const MSG& m) {
  int hit = -1;
  std::string text;
  {
    std::lock_guard g(state().lock);
    Tips& t = state().windows[hwnd];
    if (!t.active)
      return;
    if (m.message == wm::kMouseMove) {
      const gdi::Point at{mousePointX(m.lParam), mousePointY(m.lParam)};
      // The search stops at the first match, so where tools overlap the one added earlier wins.
      for (size_t i = 0; i < t.tools.size() && hit < 0; ++i) {
        const ToolInfo& tool = t.tools[i];
        // A kIdIsHwnd tool covers its entire window and its rectangle is ignored. For others the
        // right and bottom edges lie outside: from 0 to 10, x = 9 hits and x = 10 does not.
        const bool over = (tool.flags & ttf::kIdIsHwnd)
                              ? m.hwnd == HWND(tool.id)
                              : m.hwnd == tool.hwnd && at.x >= tool.rect.left && at.x < tool.rect.right &&
                                    at.y >= tool.rect.top && at.y < tool.rect.bottom;
        if (over)
          hit = int(i);
      }
      if (hit >= 0 && hit == t.shown)
        return;  // the tip stays where it came up
      if (hit >= 0)
        text = tipText(t.tools[size_t(hit)]);
      // This also takes down the tip of the tool the mouse came from, since a negative hit leads
      // to hide below.
      if (text.empty())
        hit = -1;  // a tool without a text shows no tip
    }
  }
  if (hit < 0) {
    hide(hwnd);
    return;
  }
  // The point is relative to the window the mouse message was for, so that window, not the
  // tooltip, has to convert it. A point at (100, 50) on the screen puts the tip at (100, 70).
  const auto screen = clientToScreen(m.hwnd, {mousePointX(m.lParam), mousePointY(m.lParam)});
  const gdi::Point at = screen.value_or(gdi::Point{0, 0});
  show(hwnd, hit, text, {at.x, at.y + kBelowPointer});
}

// The tool that (hwnd, id) of the record names; the caller holds the lock.
std::vector<ToolInfo>::iterator findTool(Tips& t, const ToolInfo& key) {
  return std::find_if(t.tools.begin(), t.tools.end(),
                      [&](const ToolInfo& tool) { return tool.hwnd == key.hwnd && tool.id == key.id; });
}

LRESULT toolTipProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* info = reinterpret_cast<ToolInfo*>(lParam);
  if (const auto common = controlMessage(hwnd, message, paint))
    return *common;
  switch (message) {
    case wm::kCreate: {
      std::lock_guard g(state().lock);
      // Assigned rather than merely looked up, so anything left under the same handle is replaced
      // and the control starts active and without tools.
      state().windows[hwnd] = Tips{};
      return 0;
    }
    case wm::kNcDestroy:
      state().erase(hwnd);
      return 0;
    case tt::kActivate: {
      {
        std::lock_guard g(state().lock);
        state().windows[hwnd].active = wParam != 0;
      }
      if (wParam == 0)
        hide(hwnd);
      return 0;
    }
    case tt::kAddTool: {
      // The window that must exist is the one the tool will be matched against: id for a kIdIsHwnd
      // tool, hwnd for the rest.
      if (!info || (!(info->flags & ttf::kIdIsHwnd) && !IsWindow(info->hwnd)) ||
          ((info->flags & ttf::kIdIsHwnd) && !IsWindow(HWND(info->id))))
        return 0;
      std::lock_guard g(state().lock);
      Tips& t = state().windows[hwnd];
      // The pair of hwnd and id is a tool's key, so a second tool with the same pair is refused;
      // later lookups could not tell them apart.
      if (findTool(t, *info) != t.tools.end())
        return 0;
      t.tools.push_back(*info);
      return 1;
    }
    case tt::kDelTool:
    case tt::kUpdateTipText:
    case tt::kNewToolRect:
    case tt::kGetText: {
      if (!info)
        return 0;
      bool hidden = false;
      {
        std::lock_guard g(state().lock);
        Tips& t = state().windows[hwnd];
        const auto it = findTool(t, *info);
        if (it == t.tools.end())
          return 0;
        const int index = int(it - t.tools.begin());
        if (message == tt::kGetText) {
          info->text = tipText(*it);
        } else if (message == tt::kNewToolRect) {
          it->rect = info->rect;
        } else if (message == tt::kUpdateTipText) {
          // Changes only the stored tool. A tip already showing keeps its text until it is shown
          // anew.
          it->component = info->component;
          it->textId = info->textId;
          it->text = info->text;
        } else {
          t.tools.erase(it);
          // Keeps shown on the same tool. With tool 2 showing, deleting tool 0 makes it 1,
          // deleting tool 3 changes nothing, and deleting tool 2 itself hides the tip once the
          // lock is released.
          if (t.shown == index)
            hidden = true;
          else if (t.shown > index)
            --t.shown;
        }
      }
      if (hidden)
        hide(hwnd);
      return 1;
    }
    case tt::kRelayEvent:
      if (const auto* m = reinterpret_cast<const MSG*>(lParam))
        relay(hwnd, *m);
      return 0;
    case tt::kGetToolCount: {
      std::lock_guard g(state().lock);
      return LRESULT(state().windows[hwnd].tools.size());
    }
    case tt::kPop:
      hide(hwnd);
      return 0;
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

}  // namespace

bool initToolTips() { return registerControlOnce<toolTipProc>(0, kToolTipsClass); }

std::optional<ShownTip> shownTip(HWND tooltip) {
  ShownTip out;
  {
    std::lock_guard g(state().lock);
    auto it = state().windows.find(tooltip);
    // Everything from the table is copied out inside this block; the window's rectangle is asked
    // for after the lock is released.
    if (it == state().windows.end() || it->second.shown < 0)
      return std::nullopt;
    const ToolInfo& tool = it->second.tools[size_t(it->second.shown)];
    out.hwnd = tool.hwnd;
    out.id = tool.id;
    out.text = it->second.text;
  }
  out.rect = windowRect(tooltip).value_or(gdi::Rect{});
  return out;
}

}  // namespace plat::ui
