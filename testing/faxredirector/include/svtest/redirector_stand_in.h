// The fax redirector as the senders look for it in the machine's process list: the body of a
// child program (SV_CHILD) that keeps a window of its own class until the window is destroyed.
// No GoogleTest.
#pragma once

#include "plat/window.h"

namespace svtest {

// Runs the window's messages; 0 once it is destroyed, 1 when it cannot be made. With
// `ignoreClose`, the window refuses WM_CLOSE (a redirector that will not end when asked).
inline int runRedirectorStandIn(bool ignoreClose = false) {
  plat::RegisterClass({0,
                       [ignoreClose](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) -> plat::LRESULT {
                         if (m == plat::wm::kClose && ignoreClose)
                           return 0;
                         if (m == plat::wm::kDestroy)
                           plat::PostQuitMessage(0);
                         return plat::DefWindowProc(h, m, w, l);
                       },
                       "Redirector Stand-in"});
  if (!plat::CreateWindowEx(0, "Redirector Stand-in", "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr))
    return 1;
  plat::MSG msg;
  while (plat::GetMessage(&msg, 0, 0, 0) > 0)
    plat::DispatchMessage(&msg);
  return 0;
}

}  // namespace svtest
