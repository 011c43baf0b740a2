// Starting and stopping the device server: on the Windows NT family the service "SvService"
// through the service control manager; on Windows 9x the server program "SVS.EXE" of the
// system folder, reached through its window of class "SvsDeviceComp".
#include "build.h"
#include "plat/clock.h"
#include "plat/export_guard.h"
#include "plat/machine.h"
#include "plat/process.h"
#include "plat/window.h"

namespace {

constexpr char kServiceName[] = "SvService";
constexpr char kServerClass[] = "SvsDeviceComp";
constexpr char kServerProgram[] = "SVS.EXE";
constexpr plat::UINT kMessageStart = 1025;  // posted
constexpr plat::UINT kMessageStop = 1026;   // sent
constexpr uint32_t kPauseMs = 500;
constexpr int kWindowLookups = 10;

void pause() { plat::Clock::instance().sleep(kPauseMs); }

// The service is asked to start when it does not run; whether the start then succeeds is the
// caller's to find out.
uint16_t startNtService() {
  plat::ScHandle manager = plat::OpenSCManager(nullptr, nullptr, plat::access::kScManagerAllAccess);
  if (!manager)
    return 0;
  plat::ScHandle service = plat::OpenService(manager, kServiceName, plat::access::kServiceAllAccess);
  if (!service) {
    plat::CloseServiceHandle(manager);
    return 0;
  }
  plat::ServiceStatus status{};
  bool known = plat::QueryServiceStatus(service, &status);
  if (known && status.currentState != plat::svc::kRunning) {
    plat::StartService(service, 0, nullptr);
    pause();
  }
  plat::CloseServiceHandle(service);
  plat::CloseServiceHandle(manager);
  return known ? 1 : 0;
}

bool askWindowToStart() {
  plat::HWND window = plat::FindWindow(kServerClass, nullptr);
  if (!window)
    return false;
  plat::PostMessage(window, kMessageStart, 0, 0);
  pause();
  return true;
}

uint16_t start9xServer() {
  if (askWindowToStart())
    return 1;
  std::string program = (plat::Machine::current().systemDir() / kServerProgram).string();
  plat::ProcessInformation started;
  if (!plat::CreateProcess(program.c_str(), "", plat::kCreateNewConsole, nullptr, &started))
    return 0;
  started = plat::ProcessInformation{};  // the process and thread handles are not kept
  for (int lookup = 0; lookup < kWindowLookups; ++lookup) {
    if (askWindowToStart())
      return 1;
    pause();
  }
  return 0;
}

}  // namespace

extern "C" {

uint16_t SvBaseStartService(void) {
  return plat::guardExport(uint16_t{0},
                           [&]() -> uint16_t { return SvBaseIsNT() ? startNtService() : start9xServer(); });
}

void SvBaseStopService(void) {
  plat::guardExportVoid([&] {
    plat::HWND window = plat::FindWindow(kServerClass, nullptr);
    if (!window)
      return;
    plat::SendMessage(window, kMessageStop, 0, 0);
    plat::SendMessage(window, plat::wm::kDestroy, 0, 0);
  });
}

}  // extern "C"
