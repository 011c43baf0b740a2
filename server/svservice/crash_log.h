// The record of a fatal signal: which signal, where, and the stack of the thread it hit, appended
// to the service's log in the machine's run/ folder, where the other programs of the machine
// keep theirs (a service's standard streams go nowhere).
#pragma once

#include <filesystem>

namespace svservice {

// Installs the handlers of the fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT). Each
// writes its record into `log`, then hands the signal to the handler that was there before (the
// sanitizers' report, or the default end of the process with its core).
void recordFatalSignals(const std::filesystem::path& log);

}  // namespace svservice
