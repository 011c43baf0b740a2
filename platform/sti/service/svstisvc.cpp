// svstisvc: the machine's still-image service ("StiSvc"). It watches the still-image devices of
// the machine through their drivers and starts the registered launch application when a
// device reports an event (the scan button), until it is stopped. A device whose driver cannot
// be opened yet (its device not reachable) is tried again every few seconds.
#include <cstdlib>

#include "plat/com.h"
#include "plat/process.h"
#include "plat/sti.h"
#include "plat/sti_devices.h"
#include "plat/sti_service.h"
#include "plat/sync.h"

namespace {

using namespace plat;

constexpr uint32_t kDispatchMs = 100;
constexpr uint32_t kRetryMs = 5000;

ServiceStatusHandle g_status = 0;
Handle g_stop;

void report(uint32_t state, uint32_t accepted) {
  ServiceStatus s{svc::kTypeOwnProcess, state, accepted, 0, 0, 0, state == svc::kRunning ? 0u : 10000u};
  SetServiceStatus(g_status, &s);
}

void handler(uint32_t control) {
  if (control == svc::kControlStop || control == svc::kControlShutdown)
    setEvent(g_stop);
}

bool stopped(uint32_t ms) { return waitForSingleObject(g_stop, ms) == wait::kObject0; }

void serviceMain(uint32_t, char**) {
  g_status = RegisterServiceCtrlHandler(sti::kServiceName, handler);
  if (!g_status)
    return;
  g_stop = createEvent(EventReset::Manual, EventState::Reset);
  report(svc::kStartPending, 0);
  const bool com = com::succeeded(com::CoInitialize(nullptr));
  {
    sti::EventMonitor monitor;
    size_t watched = monitor.start();
    report(svc::kRunning, svc::kAcceptStop | svc::kAcceptShutdown);
    uint32_t sinceLook = 0;
    while (!stopped(0)) {
      if (watched == 0) {
        if (stopped(kDispatchMs))
          break;
      } else {
        (void)monitor.dispatch(kDispatchMs);
      }
      sinceLook += kDispatchMs;
      if (sinceLook >= kRetryMs) {
        sinceLook = 0;
        if (watched < sti::stillImageDevices().size())
          watched = monitor.start();
      }
    }
    report(svc::kStopPending, 0);
  }  // the drivers are let go before the library
  if (com) {
    com::CoFreeUnusedLibraries();
    com::CoUninitialize();
  }
  report(svc::kStopped, 0);
}

}  // namespace

int main() {
  ServiceTableEntry table[] = {{sti::kServiceName, serviceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcher(table))
    return static_cast<int>(lastError());
  return 0;
}
