// The processes of a machine, and the end of those that a run of the suite started.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/process.h"

namespace svmachine {

using MachineProcess = plat::ProcessEntry;

// The processes started for the current machine (the process layer's list of those whose
// environment names it), this one aside.
std::vector<MachineProcess> machineProcesses();
// Those of `processes` that are programs of the suite, run from the machine's program folder
// (the servers started on demand, the service, the kernel host), not a person's own programs
// that work on the machine.
std::vector<MachineProcess> suitePrograms(std::vector<MachineProcess> processes);

// Ends the current machine's suite programs (its folder is `root`) that were not running in `before`:
// the kernel host through its endpoint, the database server through its window, then whatever is
// left of them by a stop signal after `grace`, and by a kill after as long again. Processes named `spare` (a person's
// own tools working on the machine at the same time) are left alone. Returns those still
// running at the end (none, unless a process cannot be ended).
std::vector<MachineProcess> endStartedProcesses(const std::filesystem::path& root,
                                                const std::vector<MachineProcess>& before,
                                                std::chrono::milliseconds grace, const std::string& spare);

}  // namespace svmachine
