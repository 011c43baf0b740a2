// svfax9x, the Windows 9x fax bridge: one hidden window, titled with its command line, that the
// 16-bit fax printer driver drives for one print job.
#include "fax9x_bridge.h"
#include "plat/process.h"

int main() {
  const std::string line = plat::GetCommandLine();
  size_t at = 0;
  if (!line.empty() && line[0] == '"') {
    const size_t close = line.find('"', 1);
    at = close == std::string::npos ? line.size() : close + 1;
  } else {
    at = std::min(line.find(' '), line.size());
  }
  while (at < line.size() && line[at] == ' ')
    ++at;
  const std::string arguments = line.substr(at);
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
