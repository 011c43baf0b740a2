// svspooler: the machine's print spooler service ("Spooler"). It prints the metafile documents
// that applications spool, on a spooler thread per printer, until it is stopped. Each job is
// played into its driver by a process of its own, the same program started as
//   svspooler --print-job <job id> <printer>
// so that a driver that crashes ends that process only: the job is left in error with its spool
// file, and the service goes on.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat/machine.h"
#include "plat/process.h"
#include "plat/spooler.h"
#include "plat/spooler_service.h"
#include "plat/sync.h"

extern char** environ;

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

std::string g_self;

// Prints one job in a process of its own and waits for it.
void runJobProcess(const std::string& printerName, uint32_t jobId) {
  const std::string id = std::to_string(jobId);
  const char* argv[] = {g_self.c_str(), "--print-job", id.c_str(), printerName.c_str(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, g_self.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    spool::failGraphicsJob(printerName, jobId);
    return;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A job process that did not end by itself took the job down with it.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    spool::failGraphicsJob(printerName, jobId);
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
  spool::setJobRunner(runJobProcess);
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

int main(int argc, char** argv) {
  g_self = "/proc/self/exe";
  if (char* self = realpath("/proc/self/exe", nullptr)) {
    g_self = self;
    std::free(self);
  }
  if (argc == 4 && std::strcmp(argv[1], "--print-job") == 0) {
    spool::printGraphicsJob(argv[3], uint32_t(std::strtoul(argv[2], nullptr, 10)));
    spoolerShutdown();
    return 0;
  }
  ServiceTableEntry table[] = {{spool::kServiceName, serviceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcher(table))
    return static_cast<int>(lastError());
  return 0;
}
