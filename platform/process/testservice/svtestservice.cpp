// svtestservice: a service program for tests, shaped like the suite's service host. Its mode
// is the first argument of its command line:
//   (none)   start pending with check points 1 and 2, then running (stop and shutdown accepted);
//            stop reports stop pending and stopped with exit code 0
//   hold     stays start pending, accepting nothing, until the machine-wide event
//            "svtest-go" is set
//   crash    ends abruptly with exit code 3 once running
//   desktop  as with none, noting "desktop 1" or "desktop 0": whether it has a visible desktop
// It writes what happened to it, one line per event, into run/svtestservice.log.
#include <fstream>
#include <string>

#include "plat/machine.h"
#include "plat/process.h"
#include "plat/sync.h"

namespace {

using namespace plat;

std::string g_mode;
ServiceStatusHandle g_status = 0;
Handle g_stop;

void note(const std::string& line) {
  std::ofstream(Machine::current().runDir() / "svtestservice.log", std::ios::app) << line << "\n";
}

void report(uint32_t state, uint32_t accepted, uint32_t checkPoint, uint32_t waitHint) {
  ServiceStatus s{svc::kTypeOwnProcess, state, accepted, 0, 0, checkPoint, waitHint};
  SetServiceStatus(g_status, &s);
}

void handler(uint32_t control) {
  note("control " + std::to_string(control));
  if (control == svc::kControlStop) {
    report(svc::kStopPending, 0, 1, 5000);
    report(svc::kStopped, 0, 0, 0);
    setEvent(g_stop);
  } else if (control == svc::kControlShutdown) {
    setEvent(g_stop);  // as the service host does: no report at shutdown
  }
}

void serviceMain(uint32_t argc, char** argv) {
  std::string args;
  for (uint32_t i = 0; i < argc; ++i)
    args += std::string(i ? " " : "") + argv[i];
  note("main " + args);
  if (g_mode == "desktop")
    note(std::string("desktop ") + (hasVisibleDesktop() ? "1" : "0"));
  g_status = RegisterServiceCtrlHandler("SvTestService", handler);
  if (!g_status)
    return;
  g_stop = createEvent(EventReset::Manual, EventState::Reset);
  report(svc::kStartPending, 0, 1, 5000);
  if (g_mode == "hold") {
    Handle go = createEvent(EventReset::Manual, EventState::Reset, "svtest-go");
    waitForSingleObject(go, kInfinite);
  }
  report(svc::kStartPending, 0, 2, 5000);
  report(svc::kRunning, svc::kAcceptStop | svc::kAcceptShutdown, 0, 0);
  if (g_mode == "crash")
    _exit(3);
  waitForSingleObject(g_stop, kInfinite);
  note("main returns");
}

}  // namespace

int main(int argc, char** argv) {
  g_mode = argc > 1 ? argv[1] : "";
  ServiceTableEntry table[] = {{"SvTestService", serviceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcher(table))
    return static_cast<int>(lastError());
  return 0;
}
