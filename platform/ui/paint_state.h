// What the pieces of painted windows share (paint.cpp, input.cpp): each window's painting state
// and scroll bars, and the process's input state, under one lock.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>

#include "plat/ui_paint.h"

namespace plat::ui::painting {

struct Bar {
  ScrollInfo info{.mask = 0};
};

struct PaintWindow {
  std::shared_ptr<gdi::Bitmap> surface;
  gdi::Size client;  // the size the surface was made for
  Region update;
  bool erase = false;
  bool paintPosted = false;
  bool shownOnce = false;  // a window shows once it was shown (showWindow, setWindowPlacement)
  bool shown = false;      // what the front end was last told
  std::array<Bar, 2> bars;
};

struct PaintState {
  std::mutex lock;
  std::map<HWND, PaintWindow> windows;
  HWND capture = 0;
  HWND focus = 0;
  std::array<bool, 256> keys{};
  WPARAM buttons = 0;
  // The system's move of a window by its caption: the window, where the mouse and the window's
  // top-left corner stood when the left button went down.
  HWND moving = 0;
  gdi::Point moveFrom, frameFrom;
};

PaintState& state();
// A live window of this process.
bool ownWindow(HWND hwnd);
bool onWindowThread(HWND hwnd);
// The frame's size.
gdi::Size clientSize(HWND hwnd);
// The window's painting state, made on first use with its surface fitted to the client size;
// null for a handle that is no window of this process. The caller holds the lock.
PaintWindow* windowOf(PaintState& s, HWND hwnd, gdi::Size client);
// False with ERROR_INVALID_WINDOW_HANDLE.
bool invalidWindow();

}  // namespace plat::ui::painting
