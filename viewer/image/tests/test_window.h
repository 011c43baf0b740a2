// A plain window for a view under test to sit in: a class of the test's own, registered on first
// use, that leaves every message to the default handling.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "image_fixture.h"
#include "plat/ui_model.h"
#include "plat/ui_paint.h"
#include "plat/window.h"

namespace viewer_test {

namespace gdi = plat::gdi;
namespace ui = plat::ui;

inline plat::LRESULT plainWindowProc(plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
  return plat::DefWindowProc(h, m, w, l);
}

// A window of class `className` titled `title`, placed at `x`, `y` in `w` x `h`; 0 when it could
// not be made or placed.
inline plat::HWND plainTestWindow(const char* className, const char* title, int32_t x, int32_t y, int32_t w,
                                  int32_t h) {
  static std::set<std::string> registered;
  if (!registered.count(className)) {
    if (plat::RegisterClass({0, plainWindowProc, className}) == 0)
      return 0;
    registered.insert(className);
  }
  const plat::HWND hwnd = plat::CreateWindowEx(0, className, title, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  if (hwnd && !plat::ui::setWindowPos(hwnd, x, y, w, h, plat::ui::swp::kNoZOrder)) {
    plat::DestroyWindow(hwnd);
    return 0;
  }
  return hwnd;
}

// The plug-in host and a plain window for the view under test, destroyed after the test with the
// painting log emptied.
class PlainWindowFixture : public PlugInFixture {
 protected:
  void SetUpWindow(const char* className, const char* title, int32_t x, int32_t y, int32_t w, int32_t h) {
    PlugInFixture::SetUp();
    m_window = plainTestWindow(className, title, x, y, w, h);
    ASSERT_NE(m_window, 0u);
  }
  void TearDown() override {
    if (m_window)
      plat::DestroyWindow(m_window);
    plat::ui::resetPainting();
    PlugInFixture::TearDown();
  }
  plat::HWND m_window = 0;
};

}  // namespace viewer_test
