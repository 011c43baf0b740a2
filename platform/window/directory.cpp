// The window directory: entry files, the handle counter and liveness of their processes.
#include "directory.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "plat/machine.h"

namespace fs = std::filesystem;

namespace plat::window_detail {

namespace {

// Handles start well above the small numbers that mean something to the message calls
// (0xFFFF is the broadcast handle) and step by 4, as the platform's do.
constexpr uint32_t kFirstHandle = 0x00010100;
constexpr uint32_t kHandleStep = 4;

std::mutex g_dirLock;
std::string g_dirRoot;
int g_dirFd = -1;

std::string entryName(uint32_t hwnd) {
  char name[16];
  std::snprintf(name, sizeof name, "w%08x", hwnd);
  return name;
}

// Entry files hold "key=value" lines; a value escapes backslash and line breaks so that any
// class name or title survives.
std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool readWhole(int fd, std::string* out) {
  char buf[1024];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return false;
    if (n == 0)
      return true;
    out->append(buf, static_cast<size_t>(n));
  }
}

bool writeWhole(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<Entry> parseEntry(uint32_t hwnd, const std::string& text) {
  Entry e;
  e.hwnd = hwnd;
  std::istringstream in(text);
  std::string line;
  bool havePid = false, haveTid = false;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos)
      continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    char* end = nullptr;
    if (key == "pid") {
      e.pid = static_cast<pid_t>(std::strtol(value.c_str(), &end, 10));
      havePid = end != value.c_str() && e.pid > 0;
    } else if (key == "start") {
      e.start = std::strtoull(value.c_str(), nullptr, 10);
    } else if (key == "tid") {
      e.tid = static_cast<uint32_t>(std::strtoul(value.c_str(), &end, 10));
      haveTid = end != value.c_str() && e.tid > 0;
    } else if (key == "class") {
      e.className = unescape(value);
    } else if (key == "title") {
      e.title = unescape(value);
    } else if (key == "parent") {
      e.parent = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (key == "order") {
      e.childOrder = std::strtoull(value.c_str(), nullptr, 10);
    } else if (key == "owner") {
      e.owner = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    }
  }
  if (!havePid || !haveTid)
    return std::nullopt;
  return e;
}

}  // namespace

int directoryFd() {
  std::lock_guard g(g_dirLock);
  std::string root = Machine::current().root().string();
  if (g_dirFd >= 0 && root == g_dirRoot)
    return g_dirFd;
  if (g_dirFd >= 0)
    close(g_dirFd);
  g_dirFd = -1;
  g_dirRoot = root;
  fs::path dir = Machine::current().runDir() / "windows";
  std::error_code ec;
  fs::create_directories(Machine::current().runDir(), ec);
  // Only the machine's own user may reach the endpoints and entries below.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return -1;
  g_dirFd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return g_dirFd;
}

std::string shortPath(const std::string& name) { return "/proc/self/fd/" + std::to_string(directoryFd()) + "/" + name; }

std::string endpointName(uint32_t tid) {
  char name[24];
  std::snprintf(name, sizeof name, "t%u.sock", tid);
  return name;
}

sockaddr_un endpointAddress(uint32_t tid, socklen_t* len) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string p = shortPath(endpointName(tid));
  std::strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::strlen(a.sun_path) + 1);
  return a;
}

uint32_t allocateHandle() {
  int dfd = directoryFd();
  if (dfd < 0)
    return 0;
  int fd = openat(dfd, "handles", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return 0;
  uint32_t handle = 0;
  if (flock(fd, LOCK_EX) == 0) {
    std::string text;
    readWhole(fd, &text);
    uint32_t last = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
    handle = last < kFirstHandle ? kFirstHandle : last + kHandleStep;
    if (handle < kFirstHandle)  // wrapped after four billion windows: refuse rather than reuse
      handle = 0;
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "%08x\n", handle);
    if (handle == 0 || pwrite(fd, buf, static_cast<size_t>(n), 0) != n)
      handle = 0;
    flock(fd, LOCK_UN);
  }
  close(fd);
  return handle;
}

bool writeEntry(const Entry& e) {
  int dfd = directoryFd();
  if (dfd < 0)
    return false;
  std::ostringstream out;
  out << "pid=" << e.pid << "\nstart=" << e.start << "\ntid=" << e.tid << "\nclass=" << escape(e.className)
      << "\ntitle=" << escape(e.title) << "\nparent=" << e.parent << "\norder=" << e.childOrder << "\nowner=" << e.owner
      << "\n";
  std::string name = entryName(e.hwnd);
  std::string tmp = "." + name + "." + std::to_string(getpid()) + ".tmp";
  int fd = openat(dfd, tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  bool ok = writeWhole(fd, out.str());
  close(fd);
  // A rename replaces the entry in one step, so a reader sees the old title or the new one.
  if (!ok || renameat(dfd, tmp.c_str(), dfd, name.c_str()) != 0) {
    unlinkat(dfd, tmp.c_str(), 0);
    return false;
  }
  return true;
}

std::optional<Entry> readEntry(uint32_t hwnd) {
  int dfd = directoryFd();
  if (dfd < 0 || hwnd == 0)
    return std::nullopt;
  int fd = openat(dfd, entryName(hwnd).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return std::nullopt;
  struct stat st {};
  std::string text;
  // An entry not written by this machine's user is not believed.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && readWhole(fd, &text);
  close(fd);
  if (!ok)
    return std::nullopt;
  return parseEntry(hwnd, text);
}

bool entryExists(uint32_t hwnd) {
  int dfd = directoryFd();
  return dfd >= 0 && hwnd != 0 && faccessat(dfd, entryName(hwnd).c_str(), F_OK, 0) == 0;
}

void removeEntry(uint32_t hwnd) {
  int dfd = directoryFd();
  if (dfd >= 0)
    unlinkat(dfd, entryName(hwnd).c_str(), 0);
}

std::vector<Entry> liveEntries() {
  std::vector<Entry> out;
  if (directoryFd() < 0)
    return out;
  std::error_code ec;
  for (const auto& de : fs::directory_iterator(Machine::current().runDir() / "windows", ec)) {
    std::string name = de.path().filename().string();
    if (name.size() != 9 || name[0] != 'w')
      continue;
    char* end = nullptr;
    uint32_t hwnd = static_cast<uint32_t>(std::strtoul(name.c_str() + 1, &end, 16));
    if (*end != '\0' || hwnd == 0)
      continue;
    auto e = readEntry(hwnd);
    if (!e)
      continue;
    if (!processAlive(e->pid, e->start)) {
      // The window of a process that died without destroying it: gone for every finder.
      removeEntry(hwnd);
      continue;
    }
    out.push_back(std::move(*e));
  }
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.hwnd > b.hwnd; });
  return out;
}

std::optional<uint64_t> processStart(pid_t pid) {
  if (pid <= 0)
    return std::nullopt;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may itself hold blanks and parentheses: fields are counted
  // from the last closing one.
  size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size())
    return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::string state;
  fields >> state;
  if (state == "Z" || state == "X")
    return std::nullopt;
  std::string skip;
  for (int i = 4; i < 22; ++i)
    fields >> skip;
  uint64_t start = 0;
  fields >> start;
  return start;
}

namespace {

// Processes found alive, each with a descriptor of its own (a pidfd, readable once the process
// has ended), so that asking again about a window's process costs one poll rather than a read
// of its status file. The descriptor is opened after the process's start was read and the start
// read again after it, so that it stands for that process and not for a later one of its id.
struct KnownProcess {
  pid_t pid;
  uint64_t start;
  int fd;
};

constexpr size_t kMaxKnownProcesses = 32;
std::mutex g_knownLock;
std::vector<KnownProcess> g_known;

enum class Liveness { Running, Ended, Unknown };

Liveness liveness(int fd) {
  pollfd p{fd, POLLIN, 0};
  const int n = ::poll(&p, 1, 0);
  if (n == 0)
    return Liveness::Running;
  return n == 1 && !(p.revents & POLLNVAL) ? Liveness::Ended : Liveness::Unknown;
}

// Drops the entry at `it` with its descriptor.
void forget(std::vector<KnownProcess>::iterator it) {
  ::close(it->fd);
  g_known.erase(it);
}

// Drops the processes that have ended, so that no descriptor outlives its process for long:
// each new process looked up sweeps the rest.
void sweep() {
  std::vector<pollfd> fds;
  fds.reserve(g_known.size());
  for (const KnownProcess& k : g_known)
    fds.push_back({k.fd, POLLIN, 0});
  if (::poll(fds.data(), fds.size(), 0) <= 0)
    return;
  for (size_t i = fds.size(); i-- > 0;)
    if (fds[i].revents != 0)
      forget(g_known.begin() + static_cast<std::ptrdiff_t>(i));
}

void remember(pid_t pid, uint64_t start) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0)
    return;
  const auto again = processStart(pid);
  if (!again || *again != start) {
    ::close(fd);
    return;
  }
  std::lock_guard g(g_knownLock);
  if (auto it = std::find_if(g_known.begin(), g_known.end(), [&](const KnownProcess& k) { return k.pid == pid; });
      it != g_known.end())
    forget(it);
  sweep();
  if (g_known.size() >= kMaxKnownProcesses)
    forget(g_known.begin());
  g_known.push_back({pid, start, fd});
}

}  // namespace

bool processAlive(pid_t pid, uint64_t start) {
  {
    std::lock_guard g(g_knownLock);
    auto it = std::find_if(g_known.begin(), g_known.end(), [&](const KnownProcess& k) { return k.pid == pid; });
    if (it != g_known.end() && it->start == start) {
      switch (liveness(it->fd)) {
        case Liveness::Running:
          return true;
        case Liveness::Ended:
          forget(it);  // every window of it is gone
          return false;
        case Liveness::Unknown:
          forget(it);  // asked of the system below
          break;
      }
    }
  }
  auto s = processStart(pid);
  if (!s || *s != start)
    return false;
  remember(pid, start);
  return true;
}

std::optional<pid_t> threadProcess(uint32_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/status", tid);
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Tgid:", 0) == 0)
      return static_cast<pid_t>(std::strtol(line.c_str() + 5, nullptr, 10));
  }
  return std::nullopt;
}

}  // namespace plat::window_detail
