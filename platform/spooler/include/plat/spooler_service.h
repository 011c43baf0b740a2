// The spooler as a service of the machine ("Spooler", program svspooler.exe): while it runs,
// the metafile documents that applications end are printed by its spooler threads, so that a
// document prints on after its application has exited; without it the application's own process
// prints them (the in-process form, which tests use).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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

// How the spooler threads of this process print a metafile job: by default on the thread itself;
// the service prints each job in a process of its own, so that a driver that crashes takes only
// that process with it.
using JobRunner = std::function<void(const std::string& printerName, uint32_t jobId)>;
void setJobRunner(JobRunner runner);
// Prints one job on the calling thread, as a spooler thread does (the job process's work).
void printGraphicsJob(const std::string& printerName, uint32_t jobId);
// Leaves a job that could not be printed queued in error, with its spool file.
void failGraphicsJob(const std::string& printerName, uint32_t jobId);

}  // namespace plat::spool
