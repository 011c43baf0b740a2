// SVS: the device server program of Windows 9x, where no service control manager hosts it. It
// starts the request server (RpsInitialize) and shows a hidden window of class "SvsDeviceComp",
// titled "SVS", by which the clients find it: the window exists exactly while the program serves.
// Message 1025 (start) starts the request server again after a stop; message 1026 (stop) stops it
// (RpsShutdown(1)); the destroy message ends the program, stopping the server first when it still
// runs. A program started while another one's window is there tells that window to start and
// ends. The program also ends with its machine, and records a fatal signal in run/svs.log.
#include <cstdlib>

#include "plat/fatal_signals.h"
#include "plat/machine.h"
#include "plat/process.h"
#include "plat/window.h"
#include "svrequests.h"

namespace {

using namespace plat;

constexpr char kClassName[] = "SvsDeviceComp";
constexpr char kTitle[] = "SVS";
constexpr UINT kMessageStart = 1025;
constexpr UINT kMessageStop = 1026;

// Only the window's thread starts and stops the request server.
bool g_serving = false;

bool startServer() {
  if (!g_serving)
    g_serving = RpsInitialize() == 0;
  return g_serving;
}

void stopServer() {
  if (g_serving)
    (void)RpsShutdown(1);  // the server has let go of everything it could, whatever it answers
  g_serving = false;
}

LRESULT serverWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case kMessageStart:
      return startServer() ? 1 : 0;
    case kMessageStop:
      stopServer();
      return 1;
    case wm::kEndSession:
      if (wParam != 0)
        stopServer();
      return 0;
    case wm::kDestroy:
      stopServer();
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

int main() {
  recordFatalSignals(Machine::current().runDir() / "svs.log", "svs");
  if (const HWND running = FindWindow(kClassName, nullptr)) {
    PostMessage(running, kMessageStart, 0, 0);
    return 0;
  }
  (void)endWithMachine();  // a machine folder that is gone already fails the start below
  // The window comes only once the server runs, so that a client that finds it finds a server.
  if (!startServer())
    return 1;
  if (!RegisterClass({0, serverWindowProc, kClassName}) ||
      !CreateWindowEx(0, kClassName, kTitle, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr)) {
    stopServer();
    return 1;
  }
  MSG msg;
  while (GetMessage(&msg, 0, 0, 0) > 0)
    (void)DispatchMessage(&msg);
  stopServer();
  return 0;
}
