// Child processes started from the test program itself.
#include "svtest/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

namespace svtest {

// Returns only on failure: 126 when the output file is not given or cannot become standard output,
// 127 when the program cannot be started. The first argument is that file; the rest go to the
// program.
int execWithOutputInto(const std::string& program, const std::vector<std::string>& args) {
  if (args.empty())
    return 126;
  const int fd = open(args[0].c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0 || dup2(fd, 1) != 1)
    return 126;
  setenv("SORVANA_USER", "Administrator", 1);
  std::vector<std::string> rest(args.begin() + 1, args.end());
  std::string path = program;
  // These pointers borrow from path and rest, which must stay unchanged until execv.
  std::vector<char*> argv{path.data()};
  for (auto& a : rest)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(path.c_str(), argv.data());
  return 127;
}

namespace {

// A function-local static exists from its first use, so registrations made during static
// initialization work in whatever order they run.
std::map<std::string, ChildMain>& registry() {
  static std::map<std::string, ChildMain> children;
  return children;
}

constexpr const char kFlag[] = "--sv-child=";

// An exit code passes through; death by signal 9 gives 137, as a shell reports it.
int decodeStatus(int status) {
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

bool canBecomeSecondUser() { return ::geteuid() == 0; }

// The user id goes last, because without root the process could no longer change its groups. The
// change is lasting, so it belongs in a child process.
bool becomeSecondUser() {
  const gid_t group = kSecondUser;
  return ::setgroups(1, &group) == 0 && ::setgid(kSecondUser) == 0 && ::setuid(kSecondUser) == 0 &&
         ::geteuid() == kSecondUser;
}

bool registerChild(const char* name, ChildMain main) {
  registry()[name] = std::move(main);
  return true;
}

// nullopt means this is an ordinary run and the caller should carry on; an unregistered child name
// gives 127.
std::optional<int> runChildFromCommandLine(int argc, char** argv) {
  if (argc < 2 || std::strncmp(argv[1], kFlag, sizeof kFlag - 1) != 0)
    return std::nullopt;
  std::string name = argv[1] + sizeof kFlag - 1;
  auto it = registry().find(name);
  if (it == registry().end())
    return 127;
  std::vector<std::string> args(argv + 2, argv + argc);
  return it->second(args);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : m_pid(other.m_pid), m_status(other.m_status) {
  other.m_pid = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  // Without this check a self-move would kill the process it should keep.
  if (this != &other) {
    kill();
    m_pid = other.m_pid;
    m_status = other.m_status;
    other.m_pid = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() { kill(); }

ChildProcess ChildProcess::start(const std::string& name, const std::vector<std::string>& args) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  // readlink adds no terminator; on failure the path is empty and the child ends with 127.
  self[n > 0 ? n : 0] = '\0';
  std::vector<std::string> argv{self, kFlag + name};
  argv.insert(argv.end(), args.begin(), args.end());
  return spawn(argv);
}

ChildProcess ChildProcess::spawn(const std::vector<std::string>& argv) {
  ChildProcess child;
  std::vector<char*> cargv;
  for (const auto& a : argv)
    cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execv(cargv[0], cargv.data());
    // _exit keeps the forked copy from running the parent's exit handlers or flushing its buffered
    // output twice.
    _exit(127);
  }
  child.m_pid = pid;
  return child;
}

bool ChildProcess::running() {
  if (m_pid <= 0 || m_status)
    return false;
  int status = 0;
  pid_t r = waitpid(m_pid, &status, WNOHANG);
  if (r == m_pid) {
    // waitpid reaps the child, so its status can be fetched just once and is kept here.
    m_status = decodeStatus(status);
    return false;
  }
  return r == 0;
}

// A timeout leaves the child running; the caller may wait again or kill it.
std::optional<int> ChildProcess::wait(int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (running()) {
    if (std::chrono::steady_clock::now() >= until)
      return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return m_status;
}

void ChildProcess::kill() {
  // A reaped child's pid may already belong to another process, so no signal is sent once the
  // status is known.
  if (m_pid > 0 && !m_status) {
    ::kill(m_pid, SIGKILL);
    int status = 0;
    if (waitpid(m_pid, &status, 0) == m_pid)
      m_status = decodeStatus(status);
  }
  m_pid = -1;
}

}  // namespace svtest
