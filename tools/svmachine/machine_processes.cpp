// The machine's processes as the host's process table shows them, and the end of those a run
// started.
#include "machine_processes.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>

#include "plat/ascii.h"
#include "plat/window.h"
#include "svdb_record.h"

namespace fs = std::filesystem;

namespace svmachine {

namespace {

constexpr char kMachineVariable[] = "SORVANA_MACHINE=";

std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path canonicalOrAsIs(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p : c;
}

// The machine folder a process works on, from the environment it was started with; empty
// when it names none or cannot be read (another user's process).
fs::path machineOf(const fs::path& proc) {
  const std::string env = readText(proc / "environ");
  for (size_t at = 0; at < env.size();) {
    const size_t end = std::min(env.find('\0', at), env.size());
    const std::string_view entry(env.data() + at, end - at);
    if (entry.starts_with(kMachineVariable))
      return fs::path(entry.substr(sizeof kMachineVariable - 1));
    at = end + 1;
  }
  return {};
}

// Field 22 of the process's stat line: its start time.
unsigned long long startTimeOf(const fs::path& proc) {
  const std::string stat = readText(proc / "stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos)
    return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i < 22 && rest >> field; ++i) {
  }
  unsigned long long t = 0;
  rest >> t;
  return t;
}

bool alive(const MachineProcess& p) {
  const fs::path proc = fs::path("/proc") / std::to_string(p.pid);
  std::error_code ec;
  return fs::exists(proc, ec) && startTimeOf(proc) == p.startTime &&
         readText(proc / "stat").find(") Z") == std::string::npos;
}

}  // namespace

std::vector<MachineProcess> machineProcesses(const fs::path& root) {
  const fs::path machine = canonicalOrAsIs(root);
  std::vector<MachineProcess> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string id = entry.path().filename().string();
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const pid_t pid = static_cast<pid_t>(std::stol(id));
    if (pid == ::getpid())
      continue;
    const fs::path m = machineOf(entry.path());
    if (m.empty() || canonicalOrAsIs(m) != machine)
      continue;
    std::string name = readText(entry.path() / "comm");
    while (!name.empty() && name.back() == '\n')
      name.pop_back();
    MachineProcess p{pid, startTimeOf(entry.path()), name};
    if (alive(p))
      out.push_back(std::move(p));
  }
  return out;
}

std::vector<MachineProcess> endStartedProcesses(const fs::path& root, const std::vector<MachineProcess>& before,
                                                std::chrono::milliseconds grace, const std::string& spare) {
  auto started = [&] {
    std::vector<MachineProcess> now = machineProcesses(root);
    std::erase_if(now, [&](const MachineProcess& p) {
      return plat::startsWithNoCase(p.name, spare) || std::find(before.begin(), before.end(), p) != before.end();
    });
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
    if (plat::startsWithNoCase(p.name, "svkernel")) {
      std::error_code ec;
      fs::remove(root / "run" / "kernel", ec);
    } else if (plat::startsWithNoCase(p.name, "svdbserver")) {
      if (const plat::HWND w = plat::FindWindow(svdb::kWindowClass, svdb::kWindowTitle))
        (void)plat::PostMessage(w, plat::wm::kDestroy, 0, 0);  // a server that does not take it gets the signal
    }
  }
  left = waitForEnd();
  for (int signal : {SIGTERM, SIGKILL}) {
    if (left.empty())
      break;
    for (const MachineProcess& p : left)
      if (alive(p))
        ::kill(p.pid, signal);
    left = waitForEnd();
  }
  return left;
}

}  // namespace svmachine
