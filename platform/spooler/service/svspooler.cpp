// svspooler: the machine's print spooler service ("Spooler"). It prints the metafile documents
// that applications spool, on a spooler thread per printer, until it is stopped.
#include "plat/machine.h"
#include "plat/process.h"
#include "plat/spooler.h"
#include "plat/spooler_service.h"
#include "plat/sync.h"

namespace {

using namespace plat;

ServiceStatusHandle g_status = 0;
Handle g_stop;

void report(uint32_t state, uint32_t accepted) {
  ServiceStatus s{svc::kTypeOwnProcess, state, accepted, 0, 0, 0, state == svc::kRunning ? 0u : 5000u};
  SetServiceStatus(g_status, &s);
}

void handler(uint32_t control) {
  if (control == svc::kControlStop || control == svc::kControlShutdown)
    setEvent(g_stop);
}

void serviceMain(uint32_t, char**) {
  g_status = RegisterServiceCtrlHandler(spool::kServiceName, handler);
  if (!g_status)
    return;
  g_stop = createEvent(EventReset::Manual, EventState::Reset);
  report(svc::kStartPending, 0);
  if (!spool::beginService()) {
    report(svc::kStopped, 0);
    return;
  }
  report(svc::kRunning, svc::kAcceptStop | svc::kAcceptShutdown);
  // New jobs are seen in the registry, which every process of the machine writes.
  while (waitForSingleObject(g_stop, 50) != wait::kObject0)
    spool::serveReadyJobs();
  report(svc::kStopPending, 0);
  spool::endService();
  spoolerShutdown();
  report(svc::kStopped, 0);
}

}  // namespace

int main() {
  ServiceTableEntry table[] = {{spool::kServiceName, serviceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcher(table))
    return static_cast<int>(lastError());
  return 0;
}
