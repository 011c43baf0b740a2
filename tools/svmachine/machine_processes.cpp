// The machine's processes as the process layer lists them, and the end of those a run started.
#include "machine_processes.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <system_error>
#include <thread>

#include "plat/ascii.h"
#include "plat/machine.h"
#include "plat/window.h"
#include "svdb_record.h"

namespace fs = std::filesystem;

namespace svmachine {

namespace {

// The same process: an id the host may hand to a later process, and when it started.
bool sameProcess(const MachineProcess& a, const MachineProcess& b) {
  return a.processId == b.processId && a.startTime == b.startTime;
}

bool listed(const std::vector<MachineProcess>& list, const MachineProcess& p) {
  return std::any_of(list.begin(), list.end(), [&](const MachineProcess& q) { return sameProcess(p, q); });
}

}  // namespace

std::vector<MachineProcess> machineProcesses() {
  std::vector<MachineProcess> out = plat::machineProcesses();
  // A person's own programs on the default machine take it from their home folder without naming
  // it; only what was started for the machine names it.
  std::erase_if(
      out, [](const MachineProcess& p) { return !p.machineNamed || p.processId == static_cast<uint32_t>(::getpid()); });
  return out;
}

std::vector<MachineProcess> suitePrograms(std::vector<MachineProcess> processes) {
  const fs::path programs = plat::Machine::current().programDir();
  std::erase_if(processes, [&](const MachineProcess& p) {
    std::string_view name = p.imageName;
    if (name.size() > 4 && plat::equalNoCase(name.substr(name.size() - 4), ".exe"))
      name.remove_suffix(4);
    std::error_code ec;
    return name.empty() || !fs::exists(programs / std::string(name), ec);
  });
  return processes;
}

std::vector<MachineProcess> endStartedProcesses(const fs::path& root, const std::vector<MachineProcess>& before,
                                                std::chrono::milliseconds grace, const std::string& spare) {
  auto started = [&] {
    std::vector<MachineProcess> now = suitePrograms(machineProcesses());
    std::erase_if(
        now, [&](const MachineProcess& p) { return plat::startsWithNoCase(p.imageName, spare) || listed(before, p); });
    return now;
  };
  auto waitForEnd = [&] {
    const auto end = std::chrono::steady_clock::now() + grace;
    std::vector<MachineProcess> left = started();
    while (!left.empty() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      left = started();
    }
    return left;
  };
  std::vector<MachineProcess> left = started();
  for (const MachineProcess& p : left) {
    // The kernel host ends when its endpoint goes; the database server when its window does.
    if (plat::startsWithNoCase(p.imageName, "svkernel")) {
      std::error_code ec;
      fs::remove(root / "run" / "kernel", ec);
    } else if (plat::startsWithNoCase(p.imageName, "svdbserver")) {
      if (const plat::HWND w = plat::FindWindow(svdb::kWindowClass, svdb::kWindowTitle))
        (void)plat::PostMessage(w, plat::wm::kDestroy, 0, 0);  // a server that does not take it gets the signal
    }
  }
  left = waitForEnd();
  for (int signal : {SIGTERM, SIGKILL}) {
    if (left.empty())
      break;
    const std::vector<MachineProcess> now = machineProcesses();
    for (const MachineProcess& p : left)
      if (listed(now, p))
        ::kill(static_cast<pid_t>(p.processId), signal);
    left = waitForEnd();
  }
  return left;
}

}  // namespace svmachine
