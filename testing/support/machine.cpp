// Temporary machine folders and the built programs laid out into them.
#include "svtest/machine.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "plat/machine.h"
#include "plat/security.h"

namespace fs = std::filesystem;

namespace svtest {

fs::path makeTemporaryMachine(const char* tag) {
  fs::path base = fs::temp_directory_path();
  std::string tmpl = (base / (std::string("sorvana-") + tag + "-XXXXXX")).string();
  char* made = mkdtemp(tmpl.data());
  fs::path root = made ? fs::path(made) : base / "sorvana-machine";
  plat::Machine::setCurrent(root);
  plat::Machine::current().ensureLayout();
  // A process without an account is the machine's ordinary console user; a test machine is
  // worked as its administrator, who lays it out, and a test of another account says so.
  plat::setCurrentAccount(plat::kAccountAdministrator);
  return root;
}

void runAsMachineAdministrator() {
  if (std::getenv(plat::kAccountVariable))
    return;
  setenv(plat::kAccountVariable, plat::kAccountAdministrator, 1);
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');)
    args.push_back(arg);
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  execv("/proc/self/exe", argv.data());
}

namespace {

// Whether the process is gone or dead (waiting for its parent to take its exit code).
// A file of /proc as far as it can be read: a process that ends while it is read makes the read
// fail (ESRCH), which a stream reports by throwing, so the file is read with plain calls.
std::string procFile(const fs::path& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

bool ended(pid_t pid) {
  const std::string text = procFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

// The live processes other than this one whose environment names the machine.
std::vector<pid_t> machineProcesses(const fs::path& root) {
  const std::string mark = "SORVANA_MACHINE=" + root.string();
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == getpid())
      continue;
    const std::string environment = procFile(entry.path() / "environ");
    for (size_t at = 0; at < environment.size();) {
      size_t end = environment.find('\0', at);
      if (end == std::string::npos)
        end = environment.size();
      if (environment.compare(at, end - at, mark) == 0) {
        if (!ended(pid))
          out.push_back(pid);
        break;
      }
      at = end + 1;
    }
  }
  return out;
}

void endMachineProcesses(const fs::path& root) {
  for (int signal : {SIGTERM, SIGKILL}) {
    std::vector<pid_t> left = machineProcesses(root);
    if (left.empty())
      return;
    for (pid_t pid : left)
      (void)::kill(pid, signal);
    for (int i = 0; i < 50 && !machineProcesses(root).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

void removeTemporaryMachine(const fs::path& root) {
  if (root.empty())
    return;
  endMachineProcesses(root);
  std::error_code ec;
  if (std::getenv("SORVANA_KEEP_MACHINE") == nullptr)
    fs::remove_all(root, ec);
}

void linkBuiltPrograms(const fs::path& programDir) {
  std::error_code ec;
  fs::create_directories(programDir, ec);
  for (const char* dir : {SORVANA_BIN_DIR, SORVANA_LIB_DIR}) {
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      fs::path link = programDir / entry.path().filename();
      if (fs::exists(fs::symlink_status(link)))
        continue;
      // A version note is copied: a test that writes the note of a program-folder file must not
      // write through a link into the build.
      if (entry.path().extension() == ".vsinfo")
        fs::copy_file(entry.path(), link, ec);
      else
        fs::create_symlink(entry.path(), link, ec);
    }
  }
}

void TemporaryMachine::installPrograms() const { linkBuiltPrograms(plat::Machine(m_root).programDir()); }

}  // namespace svtest
