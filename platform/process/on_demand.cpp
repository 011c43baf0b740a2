// The one starter of the programs that serve a machine and are started by their first client.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "plat/ascii.h"
#include "plat/machine.h"
#include "plat/process.h"

namespace fs = std::filesystem;

namespace plat {

namespace {

// What a program started on demand takes of its starter's environment besides the machine: the
// clock scale, so that machine time agrees between the processes of a test, and what the host
// needs to find its tools and its local time; and the sanitizers' settings, so that a test can
// have the reports of the programs it starts written where it looks (their standard streams go
// nowhere).
constexpr const char* kPassedVariables[] = {"SORVANA_TIME_SCALE", "PATH",          "HOME",         "TZ",
                                            "ASAN_OPTIONS",       "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"};

// The descriptor on which the started program reports a failed exec to its starter.
constexpr int kReportFd = 3;

uint32_t execError(int e) {
  if (e == ENOENT)
    return err::kFileNotFound;
  if (e == EACCES)
    return err::kAccessDenied;
  if (e == ENOTDIR)
    return err::kDirectory;
  if (e == ENOMEM || e == EAGAIN)
    return err::kNotEnoughMemory;
  return err::kBadExeFormat;
}

// Runs in the started program between fork and exec: only async-signal-safe calls. Never returns.
[[noreturn]] void becomeProgram(int reportFd, const char* path, char* const* argv, char* const* envp,
                                const char* folder) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // The report pipe moves above the standard streams first, so that /dev/null cannot replace it.
  if (reportFd < kReportFd)
    reportFd = fcntl(reportFd, F_DUPFD_CLOEXEC, kReportFd);
  const int devnull = open("/dev/null", O_RDWR);
  if (devnull >= 0) {
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
  }
  if (reportFd != kReportFd && reportFd >= 0)
    dup3(reportFd, kReportFd, O_CLOEXEC);
  // Nothing the starter had open (its test runner's logs and pipes among them) stays open in a
  // program that outlives it.
  close_range(kReportFd + 1, ~0u, 0);
  int e = 0;
  if (folder && chdir(folder) != 0) {
    e = errno == ENOENT || errno == ENOTDIR ? ENOTDIR : errno;
    [[maybe_unused]] ssize_t n = write(kReportFd, &e, sizeof e);
    _exit(127);
  }
  execve(path, argv, envp);
  e = errno;
  [[maybe_unused]] ssize_t n = write(kReportFd, &e, sizeof e);
  _exit(127);
}

}  // namespace

Result<void> startOnDemand(std::string_view program, const std::vector<std::string>& args) {
  if (program.empty() || program.find('/') != std::string_view::npos)
    return fail(err::kInvalidName);
  return startProgramOnDemand(Machine::current().programDir() / fs::path(program), args);
}

Result<void> startProgramOnDemand(const fs::path& file, const std::vector<std::string>& args,
                                  const fs::path& workingFolder) {
  const Machine& machine = Machine::current();
  std::error_code ec;
  // A Windows program name may leave ".exe" off on disk, as for CreateProcess.
  fs::path program = file;
  if (!fs::exists(program, ec) && equalNoCase(program.extension().string(), ".exe"))
    program.replace_extension();
  if (!fs::is_regular_file(program, ec) || ::access(program.c_str(), X_OK) != 0)
    return fail(err::kFileNotFound);

  // Everything the child needs is made before the fork: after it, only the started program runs.
  const std::string path = program.string();
  const std::string folder = workingFolder.string();
  std::vector<std::string> argvText{path};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<std::string> envText{"SORVANA_MACHINE=" + machine.root().string()};
  for (const char* name : kPassedVariables)
    if (const char* value = std::getenv(name))
      envText.push_back(std::string(name) + "=" + value);
  std::vector<char*> argv, envp;
  for (std::string& a : argvText)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : envText)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0)
    return fail(err::kNotEnoughMemory);
  const pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return fail(err::kNotEnoughMemory);
  }
  if (child == 0) {
    // The program runs in a session of its own as a grandchild, so that it is nobody's child
    // to wait for and no terminal's signal reaches it.
    close(report[0]);
    setsid();
    const pid_t program = fork();
    if (program == 0)
      becomeProgram(report[1], path.c_str(), argv.data(), envp.data(), folder.empty() ? nullptr : folder.c_str());
    if (program < 0) {
      const int e = errno;
      [[maybe_unused]] ssize_t n = write(report[1], &e, sizeof e);
    }
    _exit(0);
  }
  close(report[1]);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  // The pipe ends without a word once the program runs (its end closes on exec), or carries the
  // errno of the failed exec. The bound only keeps a starter whose other threads fork at the same
  // moment (and so hold the pipe until they exec) from waiting longer than a start takes.
  int e = 0;
  pollfd p{report[0], POLLIN, 0};
  ssize_t got = 0;
  if (poll(&p, 1, 10000) > 0)
    got = read(report[0], &e, sizeof e);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof e))
    return fail(execError(e));
  return {};
}

bool endWithMachine() {
  const std::string root = Machine::current().root().string();
  struct stat first {};
  if (::stat(root.c_str(), &first) != 0)
    return false;
  try {
    std::thread([root, first] {
      for (;;) {
        // A poll of the host's folder, in real time: machine time may stand still.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        struct stat now {};
        if (::stat(root.c_str(), &now) != 0 || now.st_ino != first.st_ino || now.st_dev != first.st_dev)
          _exit(0);
      }
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace plat
