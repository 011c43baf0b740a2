// The spooler as a service of the machine ("Spooler", program svspooler.exe): while it runs,
// the metafile documents that applications end are printed by its spooler threads, so that a
// document prints on after its application has exited; without it the application's own process
// prints them (the in-process form, which tests use).
#pragma once

#include <cstdint>

namespace plat::spool {

inline constexpr const char* kServiceName = "Spooler";
inline constexpr const char* kServiceProgram = "svspooler.exe";

// Installs the service (demand start; SYSTEM and administrators control it, interactive users
// may start and query it), or leaves it as it is when installed.
bool installSpoolerService();
// Whether the machine's spooler service is running now (a service that ended without saying so
// counts as not running).
bool spoolerServiceRuns();

// The service's side: marks the service running in this process, which then takes the ready
// metafile jobs of every printer of the machine at each serveReadyJobs(); endService() stops the
// spooler threads after their jobs and removes the mark.
bool beginService();
void serveReadyJobs();
void endService();

}  // namespace plat::spool
