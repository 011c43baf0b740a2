// Named object segments: creation without a half-made file, holder accounting, clean-up when
// the last holder goes or died.
#include "named_segment.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/security.h"

namespace plat::detail {

namespace {

constexpr uint32_t kMagic = 0x424F5653;  // "SVOB"
constexpr uint32_t kVersion = 1;
constexpr uint32_t kOffMagic = 64, kOffVersion = 68;
constexpr uint32_t kFlagDeleted = 1, kFlagAccessList = 2;

static_assert(sizeof(pthread_mutex_t) <= 64, "the segment keeps 64 bytes for its mutex");

// How long one wait for the segment's mutex lasts before its owner is looked at.
constexpr long kLockSliceNs = 100'000'000;

void initMutex(uint8_t* at) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(reinterpret_cast<pthread_mutex_t*>(at), &attr);
  pthread_mutexattr_destroy(&attr);
}

// The process a live thread belongs to; 0 when the thread does not exist.
uint32_t processOfThread(uint32_t tid) {
  if (tid == 0 || (::kill(static_cast<pid_t>(tid), 0) != 0 && errno == ESRCH))
    return 0;
  std::ifstream in("/proc/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Tgid:", 0) == 0)
      return static_cast<uint32_t>(std::strtoul(line.c_str() + 5, nullptr, 10));
  return 0;
}

}  // namespace

uint64_t nameHash(std::string_view name) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : name) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string objectFileName(std::string_view name) {
  std::string out = percentEscaped(name, [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  // File names are limited; a long name keeps a readable start and a hash of the whole, and
  // the full name stored in the segment tells a hash collision from the object itself.
  if (out.size() > 200) {
    out = out.substr(0, 160) + "~" + hex64(nameHash(name));
  }
  return out + ".obj";
}

// Every offset is a field of the fixed layout in named_segment.h, inside the mapped kSize bytes.
uint32_t NamedSegment::get32(uint32_t off) const { return loadLe32(m_base + off); }
void NamedSegment::put32(uint32_t off, uint32_t v) { storeLe32(m_base + off, v); }
uint64_t NamedSegment::get64(uint32_t off) const { return loadLe64(m_base + off); }
void NamedSegment::put64(uint32_t off, uint64_t v) { storeLe64(m_base + off, v); }

void NamedSegment::lock() {
  auto* m = reinterpret_cast<pthread_mutex_t*>(m_base);
  constexpr int kOpenerSlices = 20;
  int openerSlices = 0;
  for (;;) {
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += kLockSliceNs;
    if (until.tv_nsec >= 1'000'000'000) {
      until.tv_nsec -= 1'000'000'000;
      ++until.tv_sec;
    }
    const int r = pthread_mutex_timedlock(m, &until);
    if (r == 0)
      return;
    // A holder died inside its update. Every update writes whole fields, so the state is
    // usable; mark the mutex consistent and go on.
    if (r == EOWNERDEAD) {
      pthread_mutex_consistent(m);
      return;
    }
    // The mutex is held by a thread of a process that holds the object: a wait as any other.
    // A live thread of this user that is no holder yet may be opening the object, which takes
    // the mutex only for a moment. Anything else is garbage in the file (a lock word naming no
    // such thread, one that holds on for seconds, a mutex the system refuses): the mutex is
    // made again, and the fields it guards are whole fields.
    if (r == ETIMEDOUT) {
      const Owner owner = mutexOwner();
      if (owner == Owner::Holder || (owner == Owner::Opener && ++openerSlices < kOpenerSlices))
        continue;
    }
    openerSlices = 0;
    initMutex(m_base);
  }
}

NamedSegment::Owner NamedSegment::mutexOwner() const {
  // The first word of the system's robust mutex holds the owner's thread id in its low 30 bits.
  const uint32_t tid = loadLe32(m_base) & 0x3FFFFFFFu;
  const uint32_t process = processOfThread(tid);
  struct stat st {};
  if (process == 0 || ::stat(("/proc/" + std::to_string(tid)).c_str(), &st) != 0 || st.st_uid != ::geteuid())
    return Owner::None;
  const uint32_t n = std::min(get32(kOffHolders), kMaxHolders);
  for (uint32_t i = 0; i < n; ++i)
    if (get32(kOffHolderTable + i * kHolderSize) == process)
      return Owner::Holder;
  return Owner::Opener;
}

bool NamedSegment::wellFormed() const {
  const uint32_t kind = get32(kOffKind);
  const bool accessList = (get32(kOffFlags) & kFlagAccessList) != 0;
  return get32(kOffMagic) == kMagic && get32(kOffVersion) == kVersion && get32(kOffNameLen) <= kMaxName &&
         get32(kOffHolders) <= kMaxHolders && kind >= static_cast<uint32_t>(NamedKind::Mutex) &&
         kind <= static_cast<uint32_t>(NamedKind::Event) && (!accessList || get32(kOffAccessLength) <= kMaxAccessText);
}

bool NamedSegment::grantsLocked(uint32_t requested) const {
  if (!(get32(kOffFlags) & kFlagAccessList))
    return true;
  const std::string_view text(reinterpret_cast<const char*>(m_base + kOffAccessText),
                              std::min(get32(kOffAccessLength), kMaxAccessText));
  // A list that does not read back grants nothing.
  const std::optional<AccessList> list = AccessList::fromText(text);
  return list && list->check(currentAccount(), requested, kMutexGenericMapping);
}

bool NamedSegment::grants(uint32_t requested) {
  lock();
  const bool granted = grantsLocked(requested);
  unlock();
  return granted;
}

void NamedSegment::unlock() { pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(m_base)); }

void NamedSegment::announce() { KernelObject::notifyMachineWaiters(); }

void NamedSegment::initialise(std::string_view name, const Initial& initial) {
  std::memset(m_base, 0, kSize);
  initMutex(m_base);
  put32(kOffMagic, kMagic);
  put32(kOffVersion, kVersion);
  put32(kOffKind, static_cast<uint32_t>(initial.kind));
  put32(kOffA, initial.a);
  put32(kOffB, initial.b);
  if (initial.ownedByCaller) {
    ProcessKey self = selfKey();
    put32(kOffA, 1);
    put32(kOffOwnerPid, self.pid);
    put32(kOffOwnerTid, gettidU32());
    put64(kOffOwnerStart, self.startTime);
  }
  put32(kOffNameLen, static_cast<uint32_t>(name.size()));
  std::memcpy(m_base + kOffName, name.data(), name.size());
  if (initial.accessList) {
    // The caller has checked that the text fits.
    const std::string text = initial.accessList->toText();
    const uint32_t length = static_cast<uint32_t>(std::min<size_t>(text.size(), kMaxAccessText));
    put32(kOffFlags, kFlagAccessList);
    put32(kOffAccessLength, length);
    std::memcpy(m_base + kOffAccessText, text.data(), length);
  }
  addHolder(selfKey());
}

bool NamedSegment::addHolder(const ProcessKey& self) {
  uint32_t n = std::min(get32(kOffHolders), kMaxHolders);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t off = kOffHolderTable + i * kHolderSize;
    if (get32(off) == self.pid && get64(off + 8) == self.startTime) {
      put32(off + 4, get32(off + 4) + 1);
      return true;
    }
  }
  if (n >= kMaxHolders)
    return false;
  uint32_t off = kOffHolderTable + n * kHolderSize;
  put32(off, self.pid);
  put32(off + 4, 1);
  put64(off + 8, self.startTime);
  put32(kOffHolders, n + 1);
  return true;
}

void NamedSegment::dropHolder(const ProcessKey& self) {
  uint32_t n = std::min(get32(kOffHolders), kMaxHolders);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t off = kOffHolderTable + i * kHolderSize;
    if (get32(off) != self.pid || get64(off + 8) != self.startTime)
      continue;
    uint32_t count = get32(off + 4);
    if (count > 1) {
      put32(off + 4, count - 1);
      return;
    }
    // Move the last entry into the freed place.
    uint32_t last = kOffHolderTable + (n - 1) * kHolderSize;
    std::memmove(m_base + off, m_base + last, kHolderSize);
    put32(kOffHolders, n - 1);
    return;
  }
}

bool NamedSegment::pruneDeadHolders() {
  uint32_t n = std::min(get32(kOffHolders), kMaxHolders);
  ProcessKey self = selfKey();
  for (uint32_t i = 0; i < n;) {
    uint32_t off = kOffHolderTable + i * kHolderSize;
    ProcessKey key{get32(off), get64(off + 8)};
    bool alive = (key.pid == self.pid && key.startTime == self.startTime) || processAlive(key);
    if (alive) {
      ++i;
      continue;
    }
    uint32_t last = kOffHolderTable + (n - 1) * kHolderSize;
    std::memmove(m_base + off, m_base + last, kHolderSize);
    --n;
  }
  put32(kOffHolders, n);
  return n > 0;
}

std::unique_ptr<NamedSegment> NamedSegment::attach(std::string_view name, Disposition disposition,
                                                   const Initial& initial, bool* existed) {
  if (name.empty() || name.size() > kMaxName) {
    setLastError(err::kInvalidName);
    return nullptr;
  }
  namespace fs = std::filesystem;
  fs::path dir = Machine::current().runDir() / "objects";
  (void)files::createDirectories(dir);  // a failure shows as the open's below
  std::string path = (dir / objectFileName(name)).string();
  ProcessKey self = selfKey();
  static std::atomic<uint32_t> tmpCounter{0};

  // Each round either attaches to a live object or makes a new one; it starts over when the
  // file it found was being deleted, or another process made the object at the same moment.
  for (int round = 0; round < 64; ++round) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) {
      if (errno != ENOENT) {
        setLastError(win32ErrorFromErrno(errno));
        return nullptr;
      }
      if (disposition == Disposition::OpenExisting) {
        setLastError(err::kFileNotFound);
        return nullptr;
      }
      // The object is made complete in a file of its own and then linked under its name, so
      // that no process ever sees it half made.
      std::string tmp = (dir / (".new-" + std::to_string(self.pid) + "-" + std::to_string(gettidU32()) + "-" +
                                std::to_string(tmpCounter.fetch_add(1))))
                            .string();
      UniqueFd tfd(::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
      if (!tfd) {
        setLastError(win32ErrorFromErrno(errno));
        return nullptr;
      }
      void* map = MAP_FAILED;
      if (ftruncate(tfd.get(), kSize) == 0)
        map = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, tfd.get(), 0);
      tfd.reset();
      if (map == MAP_FAILED) {
        ::unlink(tmp.c_str());
        setLastError(err::kNotEnoughMemory);
        return nullptr;
      }
      std::unique_ptr<NamedSegment> seg(new NamedSegment);
      seg->m_base = static_cast<uint8_t*>(map);
      seg->m_path = path;
      seg->m_order = nameHash(name);
      seg->initialise(name, initial);
      int linked = ::link(tmp.c_str(), path.c_str());
      int linkErrno = errno;
      ::unlink(tmp.c_str());
      if (linked == 0) {
        *existed = false;
        return seg;
      }
      // Not ours after all: forget the new file without the clean-up of a holder.
      munmap(seg->m_base, kSize);
      seg->m_base = nullptr;
      if (linkErrno == EEXIST)
        continue;
      setLastError(win32ErrorFromErrno(linkErrno));
      return nullptr;
    }

    struct stat st {};
    void* map = MAP_FAILED;
    // A file of another Unix user is none of this machine's objects, whatever it holds.
    const bool sized = fstat(fd.get(), &st) == 0 && st.st_size == static_cast<off_t>(kSize) && st.st_uid == geteuid();
    if (sized)
      map = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    // A file under the name that is no object (cut short, grown, or its header garbage) is
    // garbage: it goes, if it is still the one under the name, and the object is made anew.
    auto replaceGarbage = [&] {
      struct stat named {};
      if (::stat(path.c_str(), &named) == 0 && named.st_ino == st.st_ino && named.st_dev == st.st_dev)
        ::unlink(path.c_str());
    };
    fd.reset();
    if (map == MAP_FAILED) {
      if (!sized) {
        replaceGarbage();
        continue;
      }
      setLastError(err::kInvalidHandle);
      return nullptr;
    }
    std::unique_ptr<NamedSegment> seg(new NamedSegment);
    seg->m_base = static_cast<uint8_t*>(map);
    seg->m_path = path;
    seg->m_order = nameHash(name);
    auto forget = [&] {
      munmap(seg->m_base, kSize);
      seg->m_base = nullptr;
    };
    if (!seg->wellFormed()) {
      forget();
      replaceGarbage();
      continue;
    }
    seg->lock();
    if (seg->get32(kOffFlags) & kFlagDeleted) {
      seg->unlock();
      forget();
      continue;
    }
    uint32_t len = seg->get32(kOffNameLen);
    if (len != name.size() || std::memcmp(seg->m_base + kOffName, name.data(), len) != 0) {
      seg->unlock();
      forget();
      setLastError(err::kInvalidName);
      return nullptr;
    }
    if (!seg->pruneDeadHolders()) {
      // Every holder has died: the object is gone, and this open starts a new one.
      seg->put32(kOffFlags, seg->get32(kOffFlags) | kFlagDeleted);
      ::unlink(path.c_str());
      seg->unlock();
      forget();
      continue;
    }
    if (seg->get32(kOffKind) != static_cast<uint32_t>(initial.kind)) {
      seg->unlock();
      forget();
      setLastError(err::kInvalidHandle);
      return nullptr;
    }
    if (!seg->grantsLocked(initial.requested)) {
      seg->unlock();
      forget();
      setLastError(err::kAccessDenied);
      return nullptr;
    }
    if (!seg->addHolder(self)) {
      seg->unlock();
      forget();
      setLastError(err::kNotEnoughMemory);
      return nullptr;
    }
    seg->unlock();
    *existed = true;
    return seg;
  }
  setLastError(err::kGenFailure);
  return nullptr;
}

NamedSegment::~NamedSegment() {
  if (!m_base)
    return;
  lock();
  dropHolder(selfKey());
  if (get32(kOffHolders) == 0) {
    put32(kOffFlags, get32(kOffFlags) | kFlagDeleted);
    ::unlink(m_path.c_str());
  }
  unlock();
  munmap(m_base, kSize);
}

}  // namespace plat::detail
