// svfax9x, the Windows 9x fax bridge: one hidden window, titled with its command line, that the
// 16-bit fax printer driver drives for one print job.
#include "fax9x_bridge.h"
#include "plat/process.h"

int main() {
  const std::string arguments = plat::commandLineArguments(plat::GetCommandLine());
  // One bridge per job: a window of the class still titled as at its start is restored instead.
  if (const plat::HWND running = plat::FindWindow(fax9x::kWindowClass, fax9x::kWindowClass)) {
    plat::ShowWindow(running, plat::kSwRestore);
    plat::SetForegroundWindow(running);
    return 0;
  }
  if (!fax9x::createBridgeWindow(arguments))
    return 1;
  plat::MSG msg;
  while (plat::GetMessage(&msg, 0, 0, 0)) {
    plat::TranslateMessage(&msg);
    plat::DispatchMessage(&msg);
  }
  fax9x::resetBridge();
  return 0;
}
