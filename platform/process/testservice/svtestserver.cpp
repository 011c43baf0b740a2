// svtestserver: a stand-in for the Windows 9x device server program in tests. It shows a window
// of class "SvsDeviceComp" (unless $SVTESTSERVER_MODE is "nowindow") and writes one line per
// event into run/svtestserver.log: "start <pid>", "window" once its window exists, and "message <number>" for what its
// window receives; the destroy message ends it. It also ends when its machine folder goes away.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "plat/machine.h"
#include "plat/window.h"

namespace {

using namespace plat;

void note(const std::string& line) {
  std::ofstream(Machine::current().runDir() / "svtestserver.log", std::ios::app) << line << "\n";
}

void checkMachine(HWND, UINT, uintptr_t, uint32_t) {
  std::error_code ec;
  if (!std::filesystem::exists(Machine::current().runDir(), ec))
    _exit(0);
}

}  // namespace

int main() {
  note("start " + std::to_string(getpid()));
  const char* mode = std::getenv("SVTESTSERVER_MODE");
  if (!(mode && std::strcmp(mode, "nowindow") == 0)) {
    WndClass wc{0,
                [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                  if (m >= wm::kUser || m == wm::kDestroy)
                    note("message " + std::to_string(m));
                  if (m == wm::kDestroy)
                    PostQuitMessage(0);
                  return DefWindowProc(h, m, w, l);
                },
                "SvsDeviceComp"};
    RegisterClass(wc);
    if (!CreateWindowEx(0, "SvsDeviceComp", "SVS", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr))
      return 1;
    note("window");
  }
  SetTimer(0, 0, 200, checkMachine);
  MSG msg;
  while (GetMessage(&msg, 0, 0, 0) > 0)
    DispatchMessage(&msg);
  return 0;
}
