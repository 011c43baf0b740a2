// Processes: starting programs by their Windows names, process objects to wait on, test
// doubles for programs, and the command line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "plat/ascii.h"
#include "plat/machine.h"
#include "plat/process.h"
#include "process_internal.h"

// Turns a Windows command line into a running host process and hands back handles to wait on,
// query and end it. CreateProcess splits off the program word, resolves it to a registered double
// or a file, and passes the result to spawnProgram, which puts the new pid and its pidfd into a
// ProcessState shared by the process and thread handles. The state's lock guards the ended flag
// and the exit code, which poll fills in as it reaps a child. A child not known to have ended when
// its last handle goes is passed to the Reaper. The command line and priority class reach the
// child as environment variables.
extern char** environ;

namespace fs = std::filesystem;

namespace plat {

namespace {

// The file name of a Windows program name, lower case and without ".exe".
std::string doubleKey(std::string_view windowsName) {
  std::string s(windowsName);
  size_t cut = s.find_last_of("\\/");
  if (cut != std::string::npos)
    s = s.substr(cut + 1);
  s = toLowerAscii(s);
  // The size test leaves a name that is just ".exe" whole instead of making it empty.
  // "C:\Tools\Setup.EXE" becomes "setup".
  if (s.size() > 4 && s.compare(s.size() - 4, 4, ".exe") == 0)
    s.resize(s.size() - 4);
  return s;
}

fs::path doublesDir() { return Machine::current().runDir() / "programs"; }

std::optional<std::vector<std::string>> readDouble(std::string_view windowsName) {
  std::string key = doubleKey(windowsName);
  if (key.empty() || key.find_first_of("./") == 0)
    return std::nullopt;
  std::ifstream in(doublesDir() / key);
  if (!in)
    return std::nullopt;
  std::vector<std::string> argv;
  std::string line;
  // One argument per line, as registerProgramDouble writes them; an empty line is an empty
  // argument.
  while (std::getline(in, line))
    argv.push_back(line);
  if (argv.empty())
    return std::nullopt;
  return argv;
}

// A program file in a folder: the name as given or without ".exe", any case.
std::optional<fs::path> findIn(const fs::path& dir, const std::string& file) {
  std::error_code ec;
  if (dir.empty() || !fs::is_directory(dir, ec))
    return std::nullopt;
  // A file without ".exe" answers to a name with it, but not the reverse: "Tool.exe" gives want
  // "tool.exe" and bare "tool", so a file "Tool" matches, while asking for "tool" does not find
  // "tool.exe".
  std::string want = toLowerAscii(file);
  std::string bare = doubleKey(file);
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string name = toLowerAscii(e.path().filename().string());
    // Folders usually pass the X_OK test too, so they are ruled out separately.
    if ((name == want || name == bare) && ::access(e.path().c_str(), X_OK) == 0 && !fs::is_directory(e.path(), ec))
      return e.path();
  }
  return std::nullopt;
}

// Arguments after the program word, split as the platform's C runtime does for the simple
// cases the suite uses: blanks separate, double quotes group.
std::vector<std::string> splitArguments(std::string_view rest) {
  std::vector<std::string> out;
  std::string cur;
  // `have` tells an empty quoted argument from no argument at all. For -n "a b" "" c"d e" the
  // result is -n, then a b, then an empty string, then cd e. A backslash is an ordinary character
  // here and does not escape a quote.
  bool inQuote = false, have = false;
  for (char c : rest) {
    if (c == '"') {
      inQuote = !inQuote;
      have = true;
    } else if ((c == ' ' || c == '\t') && !inQuote) {
      if (have)
        out.push_back(cur);
      cur.clear();
      have = false;
    } else {
      cur += c;
      have = true;
    }
  }
  // The last argument has no blank after it to push it; an unclosed quote also ends here, with its
  // text kept.
  if (have)
    out.push_back(cur);
  return out;
}

struct Resolved {
  std::vector<std::string> argv;  // what to run, before the command line's arguments
};

std::optional<Resolved> resolve(const std::string& program, const char* currentDirectory) {
  if (program.empty())
    return std::nullopt;
  // Doubles come before any folder, and their key ignores the path, so a double for "setup" also
  // replaces "C:\Tools\Setup.exe".
  if (auto d = readDouble(program))
    return Resolved{*d};
  std::string file = program;
  fs::path folder;
  size_t cut = program.find_last_of("\\/");
  if (cut != std::string::npos) {
    file = program.substr(cut + 1);
    std::string dir = program.substr(0, cut);
    for (char& c : dir)
      if (c == '\\')
        c = '/';
    // For "\x.exe" the cut is at 0 and the folder part is empty, which means the root and not "no
    // folder given".
    folder = dir.empty() ? fs::path("/") : fs::path(dir);
  }
  std::vector<fs::path> places;
  std::error_code ec;
  // A named folder that exists is the only place searched. One the host does not have, as is usual
  // for a path with a drive letter, is dropped, and the bare file name is looked for in the
  // standard places, first match first.
  if (!folder.empty() && fs::is_directory(folder, ec)) {
    places.push_back(folder);
  } else {
    if (currentDirectory && *currentDirectory)
      places.emplace_back(currentDirectory);
    places.push_back(Machine::current().programDir());
    places.push_back(Machine::current().systemDir());
    places.push_back(Machine::current().windowsDir());
  }
  for (const auto& p : places)
    if (auto f = findIn(p, file))
      return Resolved{{f->string()}};
  return std::nullopt;
}

std::string quoteIfNeeded(const std::string& a) {
  return a.find_first_of(" \t") == std::string::npos ? a : "\"" + a + "\"";
}

// Processes whose handles were all closed while they ran are reaped here, so that none stays a
// zombie of this process.
class Reaper {
 public:
  static Reaper& instance() {
    static Reaper* r = new Reaper;  // lives until the process ends
    return *r;
  }
  // Takes over the descriptor: the caller must not use or close it afterwards. The thread starts
  // with the first orphan, so a process that never leaves one has no extra thread.
  void adopt(int pidfd) {
    std::lock_guard g(m_lock);
    m_fds.push_back(pidfd);
    if (!m_started) {
      m_started = true;
      std::thread([this] { run(); }).detach();
    }
  }

 private:
  void run() {
    for (;;) {
      // The wait runs on a copy without the lock, so that adopt, called from a destructor, is not
      // held up for a whole slice. The copied descriptors stay valid because this thread alone
      // closes and removes them.
      std::vector<pollfd> fds;
      {
        std::lock_guard g(m_lock);
        for (int fd : m_fds)
          fds.push_back({fd, POLLIN, 0});
      }
      // New orphans are picked up within the slice; reaping late harms nobody.
      poll(fds.data(), fds.size(), 200);
      std::lock_guard g(m_lock);
      for (const auto& p : fds) {
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
          continue;
        siginfo_t info{};
        // WNOHANG keeps this from blocking under the lock; the exit code is dropped, as no handle
        // is left to ask for it.
        syscall(SYS_waitid, P_PIDFD, p.fd, &info, WEXITED | WNOHANG, nullptr);
        close(p.fd);
        std::erase(m_fds, p.fd);
      }
    }
  }
  std::mutex m_lock;
  std::vector<int> m_fds;
  bool m_started = false;
};

bool isPriorityClass(uint32_t value) {
  return value == kNormalPriorityClass || value == kIdlePriorityClass || value == kHighPriorityClass ||
         value == kRealtimePriorityClass;
}

// The class CreateProcess gave this process, else normal.
uint32_t startingPriorityClass() {
  const char* given = std::getenv(kPriorityVariable);
  // An unset or unreadable variable gives 0, which is no class and so becomes normal.
  const uint32_t value = given ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10)) : 0;
  return isPriorityClass(value) ? value : kNormalPriorityClass;
}

// Read from the environment when the program loads. SetPriorityClass changes only this value; it
// matters for what children are given and does not touch the host's scheduling.
std::atomic<uint32_t> g_priorityClass{startingPriorityClass()};

// The child's class from the creation flags: the lowest one named; with none, normal, unless
// the caller itself runs idle.
uint32_t childPriorityClass(uint32_t creationFlags) {
  // The order of this list decides when several flags are set: idle with high gives idle.
  for (uint32_t c : {kIdlePriorityClass, kNormalPriorityClass, kHighPriorityClass, kRealtimePriorityClass})
    if (creationFlags & c)
      return c;
  return g_priorityClass == kIdlePriorityClass ? kIdlePriorityClass : kNormalPriorityClass;
}

}  // namespace

// The rest keeps its leading blank, which splitArguments skips: "C:\a b\x.exe" -v, quotes
// included, gives the word C:\a b\x.exe and the rest " -v". Only a quote at the start of the word
// groups; an unclosed one takes everything up to the end.
std::pair<std::string, std::string> splitProgram(std::string_view commandLine) {
  size_t i = 0;
  while (i < commandLine.size() && (commandLine[i] == ' ' || commandLine[i] == '\t'))
    ++i;
  std::string word;
  if (i < commandLine.size() && commandLine[i] == '"') {
    size_t end = commandLine.find('"', i + 1);
    if (end == std::string_view::npos)
      end = commandLine.size();
    word = std::string(commandLine.substr(i + 1, end - i - 1));
    i = end == commandLine.size() ? end : end + 1;
  } else {
    size_t end = commandLine.find_first_of(" \t", i);
    if (end == std::string_view::npos)
      end = commandLine.size();
    word = std::string(commandLine.substr(i, end - i));
    i = end;
  }
  return {word, std::string(commandLine.substr(i))};
}

// ---- process objects ----

ProcessObject::ProcessObject(Type type, std::shared_ptr<ProcessState> state)
    : KernelObject(type), m_state(std::move(state)) {}

ProcessState::~ProcessState() {
  if (pidfd < 0)
    return;
  std::lock_guard g(lock);
  // A child not yet seen to end still has to be reaped, so its pidfd goes to the Reaper, which
  // closes it. In the other cases there is nothing left to reap or the process is not ours to
  // reap.
  if (child && !ended)
    Reaper::instance().adopt(pidfd);
  else
    close(pidfd);
}

bool ProcessState::poll() {
  std::lock_guard g(lock);
  // The end is remembered because a child can be reaped only once; a second waitid would find
  // nothing.
  if (ended)
    return true;
  if (child) {
    siginfo_t info{};
    // With WNOHANG the call also succeeds while the child runs, leaving si_pid at 0, hence the
    // zeroed info and the second test.
    if (syscall(SYS_waitid, P_PIDFD, pidfd, &info, WEXITED | WNOHANG, nullptr) == 0 && info.si_pid != 0) {
      ended = true;
      // A code set by TerminateProcess stands. Otherwise a normal exit gives its status and a
      // death by signal 128 plus the signal number, so SIGKILL (9) reads as 137.
      if (!terminated)
        exitCode = info.si_code == CLD_EXITED ? static_cast<uint32_t>(info.si_status)
                                              : 128u + static_cast<uint32_t>(info.si_status);
      // The host keeps only 8 bits: a child that calls ExitProcess(1000) ends with status 232, and
      // its record restores 1000 because 1000 & 0xFF is 232. A death by signal has no such status
      // to compare.
      if (!terminated && info.si_code == CLD_EXITED && !exitRecord.empty())
        exitCode = takeExitRecord(exitRecord, exitCode);
    }
    return ended;
  }
  // The exit status of a process that is not our child cannot be collected, but its pidfd still
  // turns readable when it ends.
  pollfd p{pidfd, POLLIN, 0};
  if (::poll(&p, 1, 0) > 0)
    ended = true;
  return ended;
}

KernelObject::Readiness ProcessObject::readiness(const Waiter&) {
  return m_state->poll() ? Readiness::Signalled : Readiness::NotSignalled;
}

// The descriptor is only lent for waiting; the state owns and closes it.
int ProcessObject::waitFd() const { return m_state->pidfd; }

std::shared_ptr<ProcessState> processStateOf(const Handle& h) {
  auto* p = h.as<ProcessObject>();
  return p ? p->state() : nullptr;
}

// Takes ownership of pidfd. Both handles share one state, so the thread handle is signalled when
// the whole process ends. The exit record's name needs the start time from the process table,
// which a child keeps until it is reaped, so it is read here before anyone can poll.
ProcessInformation makeProcessInformation(pid_t pid, int pidfd, bool child) {
  auto st = std::make_shared<ProcessState>();
  st->pid = pid;
  st->pidfd = pidfd;
  st->child = child;
  if (child)
    st->exitRecord = exitRecordPath(pid);
  ProcessInformation info;
  info.process = Handle(std::make_shared<ProcessObject>(KernelObject::Type::Process, st));
  info.thread = Handle(std::make_shared<ProcessObject>(KernelObject::Type::Thread, st));
  info.processId = static_cast<uint32_t>(pid);
  info.threadId = static_cast<uint32_t>(pid);  // the first thread's id is the process id
  return info;
}

bool spawnProgram(const std::vector<std::string>& argv, const std::string& commandLine, const char* currentDirectory,
                  const std::vector<std::string>& extraEnvironment, bool newSession, Descriptors descriptors,
                  ProcessInformation* info) {
  std::vector<std::string> env;
  std::string clKey = std::string(kCommandLineVariable) + "=";
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    // The caller's own command line must not reach the child, which gets its own below.
    if (entry.rfind(clKey, 0) == 0)
      continue;
    bool overridden = false;
    // Names are compared with their "=", so that a variable whose name merely begins with
    // another's is kept.
    for (const auto& x : extraEnvironment)
      if (entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1))
        overridden = true;
    if (!overridden)
      env.push_back(entry);
  }
  env.push_back(clKey + commandLine);
  for (const auto& x : extraEnvironment)
    env.push_back(x);
  // These point into the strings of argv and env, so env must be complete by now: a later
  // push_back could move its strings.
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv)
    cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : env)
    cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (currentDirectory && *currentDirectory)
    posix_spawn_file_actions_addchdir_np(&actions, currentDirectory);
  // The terminal test is made on the caller's descriptors, before the spawn; the replacements are
  // opened in the child.
  for (int fd = 0; fd <= 2; ++fd) {
    const bool kept = descriptors.streams == Descriptors::Streams::Caller ||
                      (descriptors.streams == Descriptors::Streams::Terminal && ::isatty(fd));
    if (!kept)
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  if (!descriptors.inheritable)
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Without an empty mask the child would inherit the signals the calling thread has blocked, and
  // exec would keep them blocked.
  short flags = POSIX_SPAWN_SETSIGMASK;
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  if (newSession)
    flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = -1;
  // Takes argv[0] as a path, with no search through PATH, and returns the error instead of setting
  // errno.
  int rc = posix_spawn(&pid, cargv[0], &actions, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    setLastError(rc == ENOENT ? err::kFileNotFound : rc == EACCES ? err::kAccessDenied : err::kBadExeFormat);
    return false;
  }
  // The pid cannot have been reused yet, even if the child has already ended, because nobody has
  // reaped it.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    // Without a pidfd the child could be neither waited on nor ended through a handle, so it is
    // killed and reaped before the failure is reported.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    setLastError(err::kNotEnoughMemory);
    return false;
  }
  fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  *info = makeProcessInformation(pid, pidfd, true);
  return true;
}

bool CreateProcess(const char* applicationName, const char* commandLine, uint32_t creationFlags,
                   const char* currentDirectory, ProcessInformation* info) {
  return CreateProcess(applicationName, commandLine, false, creationFlags, currentDirectory, info);
}

bool CreateProcess(const char* applicationName, const char* commandLine, bool inheritHandles, uint32_t creationFlags,
                   const char* currentDirectory, ProcessInformation* info) {
  const bool ownConsole = creationFlags & kCreateNewConsole, noConsole = creationFlags & kDetachedProcess;
  if (!info || (ownConsole && noConsole)) {
    setLastError(err::kInvalidParameter);
    return false;
  }
  std::string cl = commandLine ? commandLine : "";
  auto [word, rest] = splitProgram(cl);
  // An application name is taken whole, blanks included; only a program word from the command line
  // is split off and unquoted.
  std::string program = applicationName && *applicationName ? std::string(applicationName) : word;
  if (applicationName && *applicationName)
    rest = splitProgram(cl).second;  // the command line's first word is the program's own name
  if (program.empty()) {
    setLastError(err::kInvalidParameter);
    return false;
  }
  std::error_code ec;
  // Checked here because a failed change of folder in the spawn would come back as ENOENT and be
  // reported as a missing program.
  if (currentDirectory && *currentDirectory && !fs::is_directory(currentDirectory, ec)) {
    setLastError(err::kDirectory);
    return false;
  }
  auto r = resolve(program, currentDirectory);
  if (!r) {
    setLastError(err::kFileNotFound);
    return false;
  }
  // A double's own arguments come first: with "setup" registered as /bin/sh, fake.sh, the command
  // line "setup.exe /q" runs /bin/sh fake.sh /q.
  std::vector<std::string> argv = r->argv;
  for (auto& a : splitArguments(rest))
    argv.push_back(a);
  if (!commandLine)
    cl = quoteIfNeeded(program);
  // A console of the child's own, or none, is not the caller's: nothing of the caller's
  // terminal reaches it, neither its streams nor its signals.
  const bool sharesConsole = !ownConsole && !noConsole;
  Descriptors descriptors;
  // Independent of the streams: a child with a console of its own still gets the other inheritable
  // descriptors when the caller asks for that.
  descriptors.inheritable = inheritHandles;
  descriptors.streams = !sharesConsole   ? Descriptors::Streams::Null
                        : inheritHandles ? Descriptors::Streams::Caller
                                         : Descriptors::Streams::Terminal;
  // Written in decimal, as startingPriorityClass reads it in the child.
  const std::vector<std::string> environment{std::string(kPriorityVariable) + "=" +
                                             std::to_string(childPriorityClass(creationFlags))};
  return spawnProgram(argv, cl, currentDirectory, environment, !sharesConsole, descriptors, info);
}

Handle OpenProcess(uint32_t, uint32_t processId) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0));
  if (processId == 0 || pidfd < 0) {
    setLastError(err::kInvalidParameter);
    return Handle();
  }
  fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  // Marked as no child, even if this process started it, so closing the handle never reaps it and
  // no exit status is read through it.
  return makeProcessInformation(static_cast<pid_t>(processId), pidfd, false).process;
}

bool GetExitCodeProcess(const Handle& process, uint32_t* exitCode) {
  auto st = processStateOf(process);
  if (!st || !exitCode) {
    setLastError(err::kInvalidHandle);
    return false;
  }
  // poll takes the lock itself and the mutex is not recursive, so it has to run before the lock is
  // taken here.
  bool ended = st->poll();
  std::lock_guard g(st->lock);
  *exitCode = ended ? st->exitCode : kStillActive;
  return true;
}

bool TerminateProcess(const Handle& process, uint32_t exitCode) {
  auto st = processStateOf(process);
  if (!st) {
    setLastError(err::kInvalidHandle);
    return false;
  }
  {
    std::lock_guard g(st->lock);
    if (st->ended) {
      setLastError(err::kAccessDenied);
      return false;
    }
    // Marked before the signal is sent, so that a poll that sees the death at once keeps this code
    // instead of storing 137.
    st->terminated = true;
    st->exitCode = exitCode;
  }
  // Sent through the pidfd, so it cannot hit another process that has since been given the same
  // pid.
  syscall(SYS_pidfd_send_signal, st->pidfd, SIGKILL, nullptr, 0);
  return true;
}

uint32_t processIdOf(const Handle& process) {
  auto st = processStateOf(process);
  return st ? static_cast<uint32_t>(st->pid) : 0;
}

uint32_t GetCurrentProcessId() { return static_cast<uint32_t>(getpid()); }

std::string GetCommandLine() {
  if (const char* cl = std::getenv(kCommandLineVariable))
    return cl;
  // Not started through spawnProgram: the line is rebuilt from the host's NUL-separated arguments,
  // so prog and a b become prog "a b".
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string out;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find('\0', pos);
    if (end == std::string::npos)
      end = all.size();
    if (!out.empty())
      out += ' ';
    out += quoteIfNeeded(all.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

std::string commandLineArguments(const std::string& line) {
  size_t at = 0;
  if (!line.empty() && line[0] == '"') {
    const size_t close = line.find('"', 1);
    at = close == std::string::npos ? line.size() : close + 1;
  } else {
    at = std::min(line.find(' '), line.size());
  }
  while (at < line.size() && line[at] == ' ')
    ++at;
  return line.substr(at);
}

bool SetPriorityClass(uint32_t priorityClass) {
  switch (priorityClass) {
    case kNormalPriorityClass:
    case kIdlePriorityClass:
    case kHighPriorityClass:
    case kRealtimePriorityClass:
      g_priorityClass = priorityClass;
      return true;
    default:
      setLastError(err::kInvalidParameter);
      return false;
  }
}

uint32_t GetPriorityClass() { return g_priorityClass; }

namespace {
// Each thread has its own value; it is only stored for GetThreadPriority and does not change the
// host's scheduling.
thread_local int t_threadPriority = kThreadPriorityNormal;
}  // namespace

bool SetThreadPriority(int priority) {
  if (priority < -15 || priority > 15) {
    setLastError(err::kInvalidParameter);
    return false;
  }
  t_threadPriority = priority;
  return true;
}

int GetThreadPriority() { return t_threadPriority; }

// Follows the same split and resolve steps as CreateProcess without starting anything; an empty
// line gives nullopt.
std::optional<std::vector<std::string>> resolveCommandLine(const std::string& commandLine,
                                                           const char* currentDirectory) {
  auto [word, rest] = splitProgram(commandLine);
  auto r = resolve(word, currentDirectory);
  if (!r)
    return std::nullopt;
  std::vector<std::string> argv = r->argv;
  for (auto& a : splitArguments(rest))
    argv.push_back(a);
  return argv;
}

std::optional<std::string> findProgram(std::string_view windowsName) {
  auto [word, rest] = splitProgram(windowsName);
  auto r = resolve(word, nullptr);
  if (!r)
    return std::nullopt;
  // For a double this is the program that stands in for the name. The name is split like a command
  // line, so one with blanks must be quoted.
  return r->argv.front();
}

bool registerProgramDouble(std::string_view windowsName, const std::vector<std::string>& argv) {
  std::string key = doubleKey(windowsName);
  // The key becomes a file name in the doubles folder, so it must not be empty or name that folder
  // or its parent.
  if (key.empty() || key == "." || key == ".." || key.find('/') != std::string::npos) {
    setLastError(err::kInvalidName);
    return false;
  }
  std::error_code ec;
  fs::create_directories(doublesDir(), ec);
  // An empty argv withdraws the double, and succeeds even when there was none.
  if (argv.empty()) {
    fs::remove(doublesDir() / key, ec);
    return true;
  }
  std::ofstream out(doublesDir() / key, std::ios::trunc);
  for (const auto& a : argv) {
    // A newline separates the arguments in the file, so readDouble would read such an argument
    // back as two.
    if (a.find('\n') != std::string::npos) {
      setLastError(err::kInvalidParameter);
      return false;
    }
    out << a << "\n";
  }
  return static_cast<bool>(out);
}

}  // namespace plat
