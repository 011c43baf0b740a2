// svscanbar_double: a stand-in for the scan toolbar program in tests. It shows a window of class
// "SorvanaToolbar" and writes one line per event into run/svscanbar.log: "start" when it runs and
// "message <number> <wParam> <lParam>" for each message of the user range its window receives.
// With run/svscanbar.nowindow present it starts and never shows its window. It ends when its
// machine folder goes away.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "plat/clock.h"
#include "plat/machine.h"
#include "plat/window.h"

namespace {

using namespace plat;

void note(const std::string& line) {
  std::ofstream(Machine::current().runDir() / "svscanbar.log", std::ios::app) << line << "\n";
}

bool machineGone() {
  std::error_code ec;
  return !std::filesystem::exists(Machine::current().runDir(), ec);
}

void checkMachine(HWND, UINT, uintptr_t, uint32_t) {
  if (machineGone())
    _exit(0);
}

}  // namespace

int main() {
  note("start");
  std::error_code ec;
  if (std::filesystem::exists(Machine::current().runDir() / "svscanbar.nowindow", ec)) {
    while (!machineGone())
      plat::Clock::instance().sleep(200);
    return 0;
  }
  WndClass wc{0,
              [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                if (m >= wm::kUser)
                  note("message " + std::to_string(m) + " " + std::to_string(w) + " " + std::to_string(l));
                if (m == wm::kDestroy)
                  PostQuitMessage(0);
                return DefWindowProc(h, m, w, l);
              },
              "SorvanaToolbar"};
  RegisterClass(wc);
  if (!CreateWindowEx(0, "SorvanaToolbar", "svscanbar", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr))
    return 1;
  SetTimer(0, 0, 200, checkMachine);
  MSG msg;
  while (GetMessage(&msg, 0, 0, 0) > 0)
    DispatchMessage(&msg);
  return 0;
}
