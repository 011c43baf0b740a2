// The spooler as the machine's service: its mark in the registry, and the jobs it takes.
#include "plat/spooler_service.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "plat/process.h"
#include "plat/security.h"
#include "spooler_internal.h"

namespace plat::spool {

namespace {

// Volatile: "ProcessId" (REG_DWORD) of the running service.
constexpr const char* kServiceMarkKey = "System\\CurrentControlSet\\Control\\Print\\Spooler Service";
constexpr const char* kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\Spooler";

}  // namespace

// Registers the service once. An existing key is left untouched, so settings changed there later
// are kept.
bool installSpoolerService() {
  RegKey key;
  if (key.open(HKEY_LOCAL_MACHINE, kServiceKey) == 0)
    return true;
  if (key.create(HKEY_LOCAL_MACHINE, kServiceKey) != 0)
    return false;
  namespace a = access;
  // Interactive users may start and query the service but not stop or reconfigure it; the system
  // and administrators have full access.
  const AccessList list{{kTrusteeSystem, a::kServiceAllAccess},
                        {kTrusteeAdministrators, a::kServiceAllAccess},
                        {kTrusteeInteractive, a::kServiceStart | a::kServiceQueryStatus | a::kServiceQueryConfig |
                                                  a::kServiceInterrogate | a::kReadControl}};
  RegKey security;
  // The chain stops at the first write that fails and returns false. The access list goes as text
  // into a Security subkey.
  return key.writeDword("Type", svc::kTypeOwnProcess) == 0 && key.writeDword("Start", svc::kStartDemand) == 0 &&
         key.writeDword("ErrorControl", svc::kErrorNormal) == 0 &&
         key.writeString("ImagePath", kServiceProgram, reg::kExpandSz) == 0 &&
         key.writeString("DisplayName", "Print Spooler") == 0 &&
         security.create(HKEY_LOCAL_MACHINE, std::string(kServiceKey) + "\\Security") == 0 &&
         security.writeString("Security", list.toText()) == 0;
}

bool spoolerServiceRuns() {
  RegKey key;
  if (key.open(HKEY_LOCAL_MACHINE, kServiceMarkKey) != 0)
    return false;
  // A missing value becomes 0 and counts as not running. The zero must be ruled out before the
  // kill call below, where pid 0 would mean the caller's whole process group. Signal 0 sends
  // nothing and only tests for the process.
  const uint32_t pid = key.readDword("ProcessId").value_or(0);
  // The mark of a service that died stays until the machine restarts: its process tells.
  return pid != 0 && (pid == uint32_t(getpid()) || ::kill(pid_t(pid), 0) == 0);
}

// Writes this process's id over one left by an earlier service, so spoolerServiceRuns then answers
// for this process.
bool beginService() {
  RegKey key;
  return key.create(HKEY_LOCAL_MACHINE, kServiceMarkKey, access::kKeyAllAccess, reg::kOptionVolatile) == 0 &&
         key.writeDword("ProcessId", uint32_t(getpid())) == 0;
}

void serveReadyJobs() {
  RegKey printers;
  if (printers.open(HKEY_LOCAL_MACHINE, kPrintersKey) != 0)
    return;
  for (const std::string& printer : printers.subKeyNames()) {
    RegKey jobs;
    // A printer without a Jobs key has nothing to serve, and the others still get their turn.
    if (jobs.open(printers.get(), printer + "\\Jobs") != 0)
      continue;
    const std::string& name = printer;
    for (const std::string& id : jobs.subKeyNames()) {
      // Base 10 is given explicitly, so a key named "00012" is job 12 and not octal.
      const uint32_t jobId = uint32_t(std::strtoul(id.c_str(), nullptr, 10));
      const std::optional<uint32_t> status = jobStatus(name, jobId);
      // Ready: spooled and handed over, not yet taken or failed.
      if (!status || (*status & (kJobStatusSpooling | kJobStatusPrinting | kJobStatusError)) != 0 ||
          jobDatatype(name, jobId) != kDatatypeMetafile)
        continue;
      queueGraphicsJob(name, jobId);
    }
  }
}

void endService() {
  // The queues stop before the mark goes, so spoolerServiceRuns still finds the service while they
  // wind down.
  stopPrintQueues();
  RegDeleteKey(HKEY_LOCAL_MACHINE, kServiceMarkKey);
}

}  // namespace plat::spool
