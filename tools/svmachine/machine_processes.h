// The processes of a machine, and the end of those that a run of the suite started.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace svmachine {

struct MachineProcess {
  pid_t pid = 0;
  unsigned long long startTime = 0;  // in clock ticks after boot: tells a reused id apart
  std::string name;                  // the program's name as the host shows it
  bool operator==(const MachineProcess&) const = default;
};

// The processes of this host user that work on the machine in `root` (their environment names
// it as SORVANA_MACHINE, as every program the machine starts on demand has it), this one aside.
std::vector<MachineProcess> machineProcesses(const std::filesystem::path& root);

// Ends the machine's processes that were not running in `before`: the kernel host through its
// endpoint, the database server through its window, then whatever is left of them by a stop
// signal after `grace`, and by a kill after as long again. Processes named `spare` (a person's
// own tools working on the machine at the same time) are left alone. Returns those still
// running at the end (none, unless a process cannot be ended).
std::vector<MachineProcess> endStartedProcesses(const std::filesystem::path& root,
                                                const std::vector<MachineProcess>& before,
                                                std::chrono::milliseconds grace, const std::string& spare);

}  // namespace svmachine
