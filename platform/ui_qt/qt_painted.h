// The painted windows of the Qt front end (qt_painted.cpp): what the front end's calls for them
// hand on. Called on the window's thread; the widgets change on the application's thread.
#pragma once

#include "plat/gdi.h"
#include "plat/window.h"

namespace plat::ui::qt {

void paintedWindowShown(HWND hwnd, const gdi::Bitmap& surface, bool visible);
void surfacePainted(HWND hwnd, const gdi::Bitmap& surface, const gdi::Rect& rect);
void surfaceScrolled(HWND hwnd, const gdi::Rect& dest, int dx, int dy);
void paintedWindowChanged(HWND hwnd);

}  // namespace plat::ui::qt
