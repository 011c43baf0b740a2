// The process handle table, the wake words waits sleep on, and process identity.
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>

#include "plat/machine.h"
#include "sync_internal.h"

namespace plat {

std::mutex& KernelObject::waitLock() {
  // Never destroyed: threads may still end (and abandon their mutexes) during process exit.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

void KernelObject::notifyWaiters() {
  detail::localWord().bump();
  if (detail::machineSleepers().load() > 0) {
    if (auto* word = detail::machineWord())
      word->bump();
  }
}

void KernelObject::notifyMachineWaiters() {
  if (auto* word = detail::machineWord())
    word->bump();
}

namespace {

struct HandleTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, Handle> entries;
  uintptr_t next = 0;
};

HandleTable& handleTable() {
  static HandleTable* table = new HandleTable;
  return *table;
}

}  // namespace

RawHandle makeRaw(const Handle& handle) {
  if (!handle)
    return nullptr;
  auto& t = handleTable();
  std::lock_guard g(t.lock);
  // Values are multiples of four, as on the platform, and are not reused until the counter
  // wraps, so that a stale value is refused rather than reaching a newer object.
  uintptr_t value;
  do {
    t.next += 4;
    if (t.next == 0 || t.next > 0x7FFFFFFCu)
      t.next = 4;
    value = t.next;
  } while (t.entries.count(value) != 0);
  t.entries.emplace(value, handle);
  return reinterpret_cast<RawHandle>(value);
}

Handle fromRaw(RawHandle raw) {
  auto& t = handleTable();
  std::lock_guard g(t.lock);
  auto it = t.entries.find(reinterpret_cast<uintptr_t>(raw));
  if (it == t.entries.end()) {
    setLastError(err::kInvalidHandle);
    return {};
  }
  return it->second;
}

bool closeRaw(RawHandle raw) {
  Handle dropped;
  {
    auto& t = handleTable();
    std::lock_guard g(t.lock);
    auto it = t.entries.find(reinterpret_cast<uintptr_t>(raw));
    if (it == t.entries.end()) {
      setLastError(err::kInvalidHandle);
      return false;
    }
    dropped = std::move(it->second);
    t.entries.erase(it);
  }
  // The object may go with the last reference; that happens outside the table's lock, since
  // closing a named object touches the machine's files.
  dropped.close();
  return true;
}

namespace detail {

uint32_t gettidU32() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

void WakeWord::sleep(uint32_t seen, int64_t realNs) {
  if (realNs <= 0)
    return;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(realNs / 1000000000);
  ts.tv_nsec = static_cast<long>(realNs % 1000000000);
  int op = m_shared ? FUTEX_WAIT : (FUTEX_WAIT | FUTEX_PRIVATE_FLAG);
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(m_generation), op, seen, &ts, nullptr, 0);
}

void WakeWord::bump() {
  m_generation->fetch_add(1);
  if (m_waiters->load() > 0) {
    int op = m_shared ? FUTEX_WAKE : (FUTEX_WAKE | FUTEX_PRIVATE_FLAG);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(m_generation), op, INT_MAX, nullptr, nullptr, 0);
  }
}

WakeWord& localWord() {
  static std::atomic<uint32_t>* words = new std::atomic<uint32_t>[2] {};
  static WakeWord* word = new WakeWord(&words[0], &words[1], false);
  return *word;
}

std::atomic<uint32_t>& machineSleepers() {
  static std::atomic<uint32_t>* count = new std::atomic<uint32_t>(0);
  return *count;
}

WakeWord* machineWord() {
  // The word lives in run/objects/generation: bytes 0-3 the generation, 4-7 the number of
  // sleeping waits of every process, both in the machine's native order since the kernel's
  // futex reads them as such. One mapping per machine folder this process has used.
  static std::mutex* lock = new std::mutex;
  static auto* words = new std::map<std::string, WakeWord*>;
  std::string root = Machine::current().root().string();
  std::lock_guard g(*lock);
  auto it = words->find(root);
  if (it != words->end())
    return it->second;
  std::error_code ec;
  auto dir = Machine::current().runDir() / "objects";
  std::filesystem::create_directories(dir, ec);
  std::string path = (dir / "generation").string();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0)
    return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || (st.st_size < 8 && ftruncate(fd, 8) != 0)) {
    ::close(fd);
    return nullptr;
  }
  void* map = mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED)
    return nullptr;
  auto* base = static_cast<std::atomic<uint32_t>*>(map);
  auto* word = new WakeWord(base, base + 1, true);
  words->emplace(root, word);
  return word;
}

namespace {

struct ProcStat {
  bool found = false;
  char state = '?';
  uint64_t startTime = 0;
};

ProcStat readStat(uint32_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name is in parentheses and may hold blanks; the fields after it are plain.
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size())
    return {};
  std::istringstream rest(text.substr(close + 2));
  ProcStat st;
  std::string field;
  // After the name: the state is field 3, the start time field 22.
  for (int i = 3; i <= 22; ++i) {
    if (!(rest >> field))
      return {};
    if (i == 3)
      st.state = field[0];
  }
  st.startTime = std::strtoull(field.c_str(), nullptr, 10);
  st.found = true;
  return st;
}

thread_local bool t_foreignOwner = false;

}  // namespace

ProcessKey selfKey() {
  // Recomputed after a fork, since the child is another process.
  static thread_local ProcessKey cached;
  uint32_t pid = static_cast<uint32_t>(getpid());
  if (cached.pid != pid)
    cached = ProcessKey{pid, readStat(pid).startTime};
  return cached;
}

bool processAlive(const ProcessKey& key) {
  if (key.pid == 0)
    return false;
  if (::kill(static_cast<pid_t>(key.pid), 0) != 0 && errno != EPERM)
    return false;
  ProcStat st = readStat(key.pid);
  // A process that has ended but is not yet reaped is dead for its holders; a different start
  // time means the pid now belongs to another process.
  return st.found && st.state != 'Z' && st.state != 'X' && st.startTime == key.startTime;
}

void noteForeignOwner() { t_foreignOwner = true; }

bool takeForeignOwnerNote() {
  bool v = t_foreignOwner;
  t_foreignOwner = false;
  return v;
}

}  // namespace detail
}  // namespace plat
