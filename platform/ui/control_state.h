// What the painted common controls (status bar, toolbar, rebar, tooltip) share: the state of each
// control kept by window under one lock, the font they write in and the paint messages they all
// answer alike.
#pragma once

#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "plat/ui_bars.h"

namespace plat::ui {

// The state of every live control of one class, by window. Callers that change it take the lock
// and reach the map themselves.
template <class State>
struct ControlStates {
  std::mutex lock;
  std::map<HWND, State> windows;

  // A copy of the control's state (a fresh one for a window not seen yet), so that it paints
  // outside the lock.
  State copy(HWND hwnd) {
    std::lock_guard g(lock);
    return windows[hwnd];
  }

  void erase(HWND hwnd) {
    std::lock_guard g(lock);
    windows.erase(hwnd);
  }

  // The control's state, taken out as its window goes.
  State take(HWND hwnd) {
    std::lock_guard g(lock);
    const auto it = windows.find(hwnd);
    if (it == windows.end())
      return State{};
    State gone = std::move(it->second);
    windows.erase(it);
    return gone;
  }
};

// The dialog font, 8 points, that the controls write their texts in.
inline gdi::LogFont controlFont() {
  gdi::LogFont font;
  font.height = -11;
  font.weight = gdi::kFwNormal;
  std::strncpy(font.faceName, "MS Sans Serif", sizeof font.faceName - 1);
  return font;
}

// Registers a control's window class on the first call; later calls answer as the first did.
template <LRESULT (*Proc)(HWND, UINT, WPARAM, LPARAM)>
bool registerControlOnce(uint32_t style, const char* className) {
  static const bool registered = RegisterClass({style, Proc, className}) != 0;
  return registered;
}

// A solid brush of a system colour.
inline gdi::LogBrush sysBrush(int color) { return {gdi::bs::kSolid, getSysColor(color), 0}; }

// The messages the controls answer alike. A control paints its whole surface: kPaint paints it
// between beginPaint and endPaint, kEraseBkgnd answers "done". One that lays itself out along its
// parent (layOut given) does so on kCreate and kSize. Nothing for any other message.
inline std::optional<LRESULT> controlMessage(HWND hwnd, UINT message, void (*paint)(HWND, gdi::Dc&),
                                             void (*layOut)(HWND) = nullptr) {
  if (layOut && (message == wm::kCreate || message == wm::kSize)) {
    layOut(hwnd);
    return 0;
  }
  if (message == wm::kPaint) {
    PaintStruct ps;
    if (beginPaint(hwnd, &ps)) {
      paint(hwnd, *ps.hdc);
      endPaint(hwnd, &ps);
    }
    return 0;
  }
  if (message == wm::kEraseBkgnd)
    return 1;  // the paint covers every pixel
  return std::nullopt;
}

}  // namespace plat::ui
