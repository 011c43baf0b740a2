// SvService: the service program that hosts the device server. It starts the request server
// (RpsInitialize) on a server thread of its own, reports the start to the service control
// manager in twelve pending steps, and on a stop or the system's shutdown has the server thread
// run RpsShutdown(1). A fatal signal is recorded in the machine's run/svservice.log.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "plat/fatal_signals.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/process.h"
#include "plat/sync.h"
#include "svbase.h"
#include "svrequests.h"

namespace {

using namespace plat;

constexpr uint32_t kWaitHint = 5000;
constexpr uint32_t kServerWait = 15000;
constexpr uint32_t kPollMs = 500;

ServiceStatusHandle g_status = 0;
Handle g_stopEvent;
SvBaseSemaphore* g_stopRequest = nullptr;
SvBaseSemaphore* g_stopped = nullptr;
SvBaseSemaphore* g_started = nullptr;
std::thread g_server;
// Set by the service's main routine, read by the control handler and by main.
std::atomic<bool> g_serverStarted{false};
// A server thread that did not end in time still runs in the request server and the object
// manager: the process then ends without running the destructors of what that thread uses
// (the device API's state, the semaphores), as a process ends with its threads on the platform.
std::atomic<bool> g_serverLeft{false};

bool reportStatus(uint32_t state, uint32_t exitCode, uint32_t checkPoint, uint32_t waitHint) {
  const uint32_t accepted = state == svc::kStartPending ? 0 : svc::kAcceptStop | svc::kAcceptShutdown;
  const ServiceStatus s{svc::kTypeOwnProcess, state, accepted, exitCode, 0, checkPoint, waitHint};
  if (SetServiceStatus(g_status, &s))
    return true;
  if (g_stopEvent)
    setEvent(g_stopEvent);
  return false;
}

void serverThread() {
  // The server runs at normal class with its own thread at the highest priority; a refusal
  // leaves the priorities as they were.
  (void)SetPriorityClass(kNormalPriorityClass);
  (void)SetThreadPriority(kThreadPriorityHighest);
  if (RpsInitialize() == 0) {
    SvBaseSemSignal(g_started);
    while (SvBaseSemTake(g_stopRequest, 0) != 0)
      SvBaseThreadRelinquish(kPollMs);
    RpsShutdown(1);
  }
  SvBaseSemSignal(g_stopped);
}

void destroySemaphores() {
  for (SvBaseSemaphore** s : {&g_stopRequest, &g_stopped, &g_started}) {
    if (*s)
      SvBaseSemDestroy(*s);
    *s = nullptr;
  }
}

// The stop sequence from its second step: ends the server thread, then reports.
void stopServer(bool report, uint32_t exitCode) {
  if (g_serverStarted) {
    SvBaseSemSignal(g_stopRequest);
    const bool ended = SvBaseSemTake(g_stopped, kServerWait) == 0;
    if (ended) {
      g_server.join();
      destroySemaphores();
    } else {
      // RpsShutdown still runs and signals its semaphores when it ends: they stay, and the stop
      // goes on.
      g_server.detach();
      g_serverLeft = true;
    }
    g_serverStarted = false;
  }
  if (report)
    reportStatus(svc::kStopped, exitCode, 0, 0);
  if (g_stopEvent)
    setEvent(g_stopEvent);
}

void serviceHandler(uint32_t control) {
  if (control == svc::kControlStop) {
    reportStatus(svc::kStopPending, 0, 1, kWaitHint);
    stopServer(true, 0);
  } else if (control == svc::kControlShutdown) {
    stopServer(false, 0);
  }
}

// Starts the server thread and waits for its start; false when it did not start.
bool startServer() {
  g_stopRequest = SvBaseSemCreate(1);
  g_stopped = SvBaseSemCreate(1);
  g_started = SvBaseSemCreate(1);
  if (!g_stopRequest || !g_stopped || !g_started)
    return false;
  try {
    g_server = std::thread(serverThread);
  } catch (const std::system_error&) {
    return false;
  }
  if (SvBaseSemTake(g_started, kServerWait) != 0) {
    g_server.detach();  // it has ended or ends on its own
    g_serverLeft = true;
    return false;
  }
  return true;
}

void serviceMain(uint32_t, char**) {
  (void)SetPriorityClass(kRealtimePriorityClass);  // the start runs at real-time class; a refusal changes nothing
  g_status = RegisterServiceCtrlHandler("SvService", serviceHandler);
  if (!g_status)
    return;
  auto fail = [] { stopServer(true, lastError()); };
  if (!reportStatus(svc::kStartPending, 0, 1, kWaitHint))
    return fail();
  g_stopEvent = createEvent(EventReset::Manual, EventState::Reset);
  if (!g_stopEvent)
    return fail();
  for (uint32_t point = 2; point <= 4; ++point)
    if (!reportStatus(svc::kStartPending, 0, point, kWaitHint))
      return fail();
  if (!startServer()) {
    reportStatus(svc::kStopped, 1, 0, 0);
    return;
  }
  g_serverStarted = true;
  for (uint32_t point = 5; point <= 12; ++point)
    if (!reportStatus(svc::kStartPending, 0, point, kWaitHint))
      return fail();
  if (!reportStatus(svc::kRunning, 0, 0, 0))
    return fail();
  // The event stays to the end of the process: a stop on another thread may still set it.
  waitForSingleObject(g_stopEvent, kInfinite);
}

}  // namespace

int main() {
  plat::recordFatalSignals(plat::Machine::current().runDir() / "svservice.log", "svservice");
  const ServiceTableEntry table[] = {{"SvService", serviceMain}, {nullptr, nullptr}};
  const bool dispatched = StartServiceCtrlDispatcher(table);
  const uint32_t error = lastError();
  // A manager that went away while the server ran sent no stop: the server ends here, its
  // devices closed, rather than under the process's exit with its threads still at work.
  if (g_serverStarted)
    stopServer(false, 0);
  if (!dispatched) {
    char line[80];
    std::snprintf(line, sizeof line, "In StartServiceCtrlDispatcher\nError number: %u\n", error);
    (void)plat::files::writeStandardOutput(line);
    if (g_serverLeft)
      std::_Exit(static_cast<int>(error & 0xFF));
    plat::ExitProcess(error);
  }
  if (g_serverLeft)
    std::_Exit(0);
  return 0;
}
