// The machine's shell browser program: a browser window on the desktop's folders, showing the
// folder named on the command line (if any), until the window is closed.
#include <string>

#include "plat/com.h"
#include "plat/window.h"
#include "shell_browser.h"

int main(int argc, char** argv) {
  if (plat::com::failed(plat::com::CoInitialize(nullptr)))
    return 1;
  int code = 0;
  {
    auto browser = shellbrowser::Browser::open();
    if (!browser) {
      code = 2;
    } else {
      if (argc > 1)
        (void)browser->browseTo(argv[1]);  // a folder that fails to open leaves the desktop shown
      plat::MSG msg;
      while (!browser->window().ended() && plat::GetMessage(&msg, 0, 0, 0) > 0)
        plat::DispatchMessage(&msg);
      browser->close();
    }
  }
  plat::com::CoFreeUnusedLibraries();
  plat::com::CoUninitialize();
  return code;
}
