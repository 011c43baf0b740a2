// The machine's process list, read from the host's process table, the start-up wait of a
// process, and the whole exit code a process leaves for its starter.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "plat/clock.h"
#include "plat/machine.h"
#include "plat/process.h"
#include "plat/win32.h"
#include "process_internal.h"

namespace fs = std::filesystem;

namespace plat {

namespace {

// The value of a variable in a process's environment block, or nullopt when it has none.
std::optional<std::string_view> variable(std::string_view environment, std::string_view name) {
  size_t pos = 0;
  while (pos < environment.size()) {
    size_t end = environment.find('\0', pos);
    if (end == std::string_view::npos)
      end = environment.size();
    const std::string_view entry = environment.substr(pos, end - pos);
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=')
      return entry.substr(name.size() + 1);
    pos = end + 1;
  }
  return std::nullopt;
}

// The machine folder a process works on, from its environment as Machine::defaultRoot reads
// its own.
fs::path machineOf(std::string_view environment) {
  if (auto m = variable(environment, "SORVANA_MACHINE"); m && !m->empty())
    return fs::path(*m);
  if (auto x = variable(environment, "XDG_STATE_HOME"); x && !x->empty())
    return fs::path(*x) / "sorvana" / "machine";
  if (auto h = variable(environment, "HOME"); h && !h->empty())
    return fs::path(*h) / ".local" / "state" / "sorvana" / "machine";
  return {};
}

// The part after the last backslash or slash.
std::string fileNameOf(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// The whole of a small file of the process table, or empty when it cannot be read.
std::string readAll(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return out;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0)
      break;
    out.append(buffer, size_t(n));
  }
  ::close(fd);
  return out;
}

// Field 22 of the process's stat line: its start time in clock ticks since boot; empty when the
// process is gone.
std::string startTimeOf(pid_t pid) {
  const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
  const size_t name = stat.rfind(')');  // the program name may hold blanks and parentheses
  if (name == std::string::npos)
    return {};
  size_t pos = name + 2;
  for (int field = 3; field < 22 && pos < stat.size(); ++field)
    pos = stat.find(' ', pos) + 1;
  const size_t end = stat.find(' ', pos);
  return pos == 0 || end == std::string::npos ? std::string() : stat.substr(pos, end - pos);
}

}  // namespace

uint32_t WaitForInputIdle(const Handle& process, uint32_t ms) {
  const uint32_t pid = processIdOf(process);
  const Deadline deadline(ms);
  for (;;) {
    if (pid == 0 || waitForSingleObject(process, 0) != wait::kTimeout) {
      setLastError(err::kInvalidHandle);
      return wait::kFailed;
    }
    bool windowed = false;
    EnumWindows([&](HWND w) {
      uint32_t owner = 0;
      windowed = GetWindowThreadProcessId(w, &owner) != 0 && owner == pid;
      return !windowed;
    });
    if (windowed)
      return 0;
    if (deadline.expired())
      return wait::kTimeout;
    Clock::instance().sleep(10);
  }
}

std::vector<ProcessEntry> machineProcesses() {
  std::vector<ProcessEntry> out;
  // Processes name their machine as it was handed down to them, so the names compare as text.
  const fs::path machine = Machine::current().root().lexically_normal();
  DIR* proc = ::opendir("/proc");
  if (!proc)
    return out;
  while (const dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const unsigned long pid = std::strtoul(e->d_name, &end, 10);
    if (*end != '\0' || pid == 0 || pid > UINT32_MAX)
      continue;
    const std::string base = "/proc/" + std::string(e->d_name);
    // This process's environment as it is now (the host shows it as it started); another
    // user's processes cannot be read, and are of no machine of ours; an ended process or one
    // replacing its program image shows an empty environment.
    const bool self = pid == static_cast<unsigned long>(::getpid());
    const std::string environment = self ? std::string() : readAll(base + "/environ");
    if (!self && (environment.empty() || machineOf(environment).lexically_normal() != machine))
      continue;
    const char* ownCommandLine = self ? std::getenv(kCommandLineVariable) : nullptr;
    const std::optional<std::string_view> commandLine =
        self ? (ownCommandLine ? std::optional<std::string_view>(ownCommandLine) : std::nullopt)
             : variable(environment, kCommandLineVariable);
    ProcessEntry entry{static_cast<uint32_t>(pid), {}};
    entry.machineNamed =
        self ? std::getenv("SORVANA_MACHINE") != nullptr : variable(environment, "SORVANA_MACHINE").has_value();
    if (commandLine && !commandLine->empty()) {
      entry.imageName = fileNameOf(splitProgram(*commandLine).first);
    } else {
      std::error_code ec;
      const fs::path exe = fs::read_symlink(base + "/exe", ec);
      if (ec)
        continue;
      entry.imageName = exe.filename().string();
      if (!exe.has_extension())
        entry.imageName += ".exe";
    }
    const std::string start = startTimeOf(static_cast<pid_t>(pid));
    entry.startTime = std::strtoull(start.c_str(), nullptr, 10);
    if (!entry.imageName.empty() && !start.empty())
      out.push_back(std::move(entry));
  }
  ::closedir(proc);
  return out;
}

fs::path exitRecordPath(pid_t pid) {
  const std::string start = startTimeOf(pid);
  if (start.empty())
    return {};
  return Machine::current().runDir() / "exitcodes" / (std::to_string(pid) + "-" + start);
}

uint32_t takeExitRecord(const fs::path& record, uint32_t kept) {
  const std::string text = readAll(record.string());
  std::error_code ec;
  fs::remove(record, ec);
  char* end = nullptr;
  const unsigned long code = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || code > UINT32_MAX || (code & 0xFF) != kept)
    return kept;
  return static_cast<uint32_t>(code);
}

void ExitProcess(uint32_t exitCode) {
  const fs::path record = exitRecordPath(::getpid());
  if (!record.empty()) {
    std::error_code ec;
    fs::create_directories(record.parent_path(), ec);
    const std::string text = std::to_string(exitCode);
    const int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)!::write(fd, text.data(), text.size());  // without the record the starter reads the 8 bits
      ::close(fd);
    }
  }
  std::exit(static_cast<int>(exitCode & 0xFF));
}

}  // namespace plat
