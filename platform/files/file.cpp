// Open files: CreateFile with its dispositions and share modes, reads, writes, seeks, locks, and
// the whole-file read and copy built on them.
//
// Share records. Every open of this layer keeps, as open-file-description read locks on bytes
// far past any real data, what it does and what it refuses to others:
//
// | byte | held by an open that |
// |---|---|
// | kShareBase + 0 / 1 | reads / writes the file |
// | kShareBase + 8 / 9 / 10 | does not share reading / writing / deletion |
//
// An open first asks (F_OFD_GETLK) whether another open holds a "does not share" byte of what
// it wants to do, or an "uses" byte of what it does not share, and fails with the sharing
// violation if so; otherwise it takes its own bytes. The question and the taking happen under
// an flock() of the file, the gate, so that two opens never both pass. The records go with the
// descriptor: a process that dies or closes its file leaves none behind. User locks (LockFileEx)
// are open-file-description locks on the ranges asked for, which end below kShareBase.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "files_internal.h"
#include "plat/files.h"
#include "plat/win32.h"

namespace fs = std::filesystem;

namespace plat::files {

namespace {

constexpr off_t kShareBase = INT64_MAX - 255;
constexpr off_t kUsesByte[] = {kShareBase + 0, kShareBase + 1};  // read, write
constexpr off_t kDeniesRead = kShareBase + 8, kDeniesWrite = kShareBase + 9, kDeniesDelete = kShareBase + 10;

// A failed read or write of the device itself is the platform's read or write fault.
uint32_t ioError(int e, uint32_t deviceFault) { return e == EIO ? deviceFault : win32ErrorFromErrno(e); }

// Serialises the share record checks of one file across every process.
class Gate {
 public:
  explicit Gate(int fd) : m_fd(fd) {
    while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~Gate() { ::flock(m_fd, LOCK_UN); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

 private:
  int m_fd;
};

struct flock byteLock(short type, off_t at, off_t length = 1) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = at;
  l.l_len = length;
  return l;
}

// Whether another open holds any lock on the byte.
Result<bool> heldElsewhere(int fd, off_t at) {
  struct flock l = byteLock(F_WRLCK, at);
  if (::fcntl(fd, F_OFD_GETLK, &l) != 0)
    return fail(win32ErrorFromErrno(errno));
  return l.l_type != F_UNLCK;
}

Result<void> recordShare(int fd, Access access, Share share) {
  struct Want {
    bool wanted;
    off_t probe;  // held elsewhere: the open fails
    off_t take;   // taken when it succeeds
  };
  const bool reads = allows(access, Access::Read), writes = allows(access, Access::Write);
  const Want wants[] = {
      {reads, kDeniesRead, kUsesByte[0]},
      {writes, kDeniesWrite, kUsesByte[1]},
      {!allows(share, Share::Read), kUsesByte[0], kDeniesRead},
      {!allows(share, Share::Write), kUsesByte[1], kDeniesWrite},
      // Deletion is no access of an open, so nothing can be held that refuses it; only the
      // refusal itself is recorded.
      {!allows(share, Share::Delete), -1, kDeniesDelete},
  };
  Gate gate(fd);
  for (const Want& w : wants)
    if (w.wanted && w.probe >= 0 && SV_TRY(heldElsewhere(fd, w.probe)))
      return fail(err::kSharingViolation);
  for (const Want& w : wants) {
    struct flock l = byteLock(F_RDLCK, w.take);
    if (w.wanted && ::fcntl(fd, F_OFD_SETLK, &l) != 0)
      return fail(win32ErrorFromErrno(errno));
  }
  return {};
}

// A second description of the same open file, for what the first one's mode cannot do.
UniqueFd reopen(int fd, int flags) {
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  return UniqueFd(::open(self.c_str(), flags | O_CLOEXEC));
}

int openFlags(Access access, bool creates) {
  switch (access) {
    case Access::ReadWrite:
      return O_RDWR;
    case Access::Write:
      return O_WRONLY;
    case Access::Read:
      return O_RDONLY;
    case Access::None:
      return creates ? O_RDONLY : O_PATH;
  }
  return O_RDONLY;  // unreachable: every Access is listed
}

}  // namespace

namespace detail {

uint32_t pathError(int e, const fs::path& path) {
  if (e != ENOENT)
    return win32ErrorFromErrno(e);
  fs::path folder = path.parent_path();
  struct stat st {};
  if (!folder.empty() && (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
    return err::kPathNotFound;
  return err::kFileNotFound;
}

Result<void> whileDeletable(const fs::path& path, const std::function<Result<void>()>& act) {
  // A link, a socket or a file nobody may read is never opened here, so has no record to ask.
  UniqueFd probe(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (!probe || ::fstat(probe.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return act();
  Gate gate(probe.get());
  if (SV_TRY(heldElsewhere(probe.get(), kDeniesDelete)))
    return fail(err::kSharingViolation);
  return act();
}

}  // namespace detail

Result<File> open(const fs::path& path, Access access, Share share, Disposition disposition) {
  if (path.empty())
    return fail(err::kPathNotFound);
  if (disposition == Disposition::TruncateExisting && !allows(access, Access::Write))
    return fail(err::kInvalidParameter);
  const bool creates = disposition == Disposition::CreateNew || disposition == Disposition::CreateAlways ||
                       disposition == Disposition::OpenAlways;
  const int flags = openFlags(access, creates) | O_CLOEXEC | O_NOCTTY;
  constexpr mode_t kOwnerOnly = 0600;

  File f;
  if (disposition == Disposition::CreateNew) {
    f.m_fd.reset(::open(path.c_str(), flags | O_CREAT | O_EXCL, kOwnerOnly));
  } else if (creates) {
    // Made here, or found: the two are told apart, and the file may come or go in between.
    for (int round = 0; round < 16 && !f.m_fd; ++round) {
      f.m_fd.reset(::open(path.c_str(), flags | O_CREAT | O_EXCL, kOwnerOnly));
      if (f.m_fd || errno != EEXIST)
        break;
      f.m_fd.reset(::open(path.c_str(), flags));
      f.m_existed = f.m_fd.valid();
      if (!f.m_fd && errno != ENOENT)
        break;
    }
  } else {
    f.m_fd.reset(::open(path.c_str(), flags));
  }
  if (!f.m_fd)
    return fail(detail::pathError(errno, path));

  struct stat st {};
  if (::fstat(f.m_fd.get(), &st) != 0)
    return fail(win32ErrorFromErrno(errno));
  if (S_ISDIR(st.st_mode))
    return fail(err::kAccessDenied);
  const bool truncates =
      disposition == Disposition::TruncateExisting || (disposition == Disposition::CreateAlways && f.m_existed);
  // A read-only file is refused to writers whatever the account (the owner of a machine may be
  // the host's administrator, whom file permissions do not stop).
  if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR) && (allows(access, Access::Write) || truncates))
    return fail(err::kAccessDenied);
  f.m_path = path;
  f.m_access = access;

  if (access != Access::None) {
    int recordFd = f.m_fd.get();
    if (!allows(access, Access::Read)) {
      // Read locks need a readable description; a file its owner may not read keeps no record.
      f.m_shareFd = reopen(f.m_fd.get(), O_RDONLY);
      recordFd = f.m_shareFd.get();
    }
    if (recordFd >= 0)
      SV_TRY(recordShare(recordFd, access, share));
  }

  if (truncates) {
    UniqueFd writer;
    int fd = f.m_fd.get();
    if (!allows(access, Access::Write)) {
      writer = reopen(fd, O_WRONLY);
      if (!writer)
        return fail(win32ErrorFromErrno(errno));
      fd = writer.get();
    }
    if (::ftruncate(fd, 0) != 0)
      return fail(win32ErrorFromErrno(errno));
  }
  return f;
}

namespace {

// The checks before a transfer: an open handle with the access it needs, at an offset a file can
// have.
Result<void> mayTransfer(bool valid, Access granted, Access needed, uint64_t offset = 0) {
  if (!valid)
    return fail(err::kInvalidHandle);
  if (!allows(granted, needed))
    return fail(err::kAccessDenied);
  if (offset > uint64_t(INT64_MAX))
    return fail(err::kInvalidParameter);
  return {};
}

// Calls `step(done)`, one read or write of what is left from `done` on, until `size` bytes have
// moved or a call moves none: how many moved, or `fault` (with the system's error where there is
// one) when the first call fails. A write that moves nothing at first fails too.
template <class Step>
Result<size_t> transfer(size_t size, uint32_t fault, bool nothingFails, Step step) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = step(done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && done == 0)
      return fail(ioError(errno, fault));
    if (n == 0 && done == 0 && nothingFails)
      return fail(fault);
    if (n <= 0)
      break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace

Result<size_t> File::read(std::span<uint8_t> out) {
  SV_TRY(mayTransfer(valid(), m_access, Access::Read));
  return transfer(out.size(), err::kReadFault, false,
                  [&](size_t got) { return ::read(m_fd.get(), out.data() + got, out.size() - got); });
}

Result<size_t> File::readAt(uint64_t offset, std::span<uint8_t> out) {
  SV_TRY(mayTransfer(valid(), m_access, Access::Read, offset));
  return transfer(out.size(), err::kReadFault, false, [&](size_t got) {
    return ::pread(m_fd.get(), out.data() + got, out.size() - got, off_t(offset + got));
  });
}

Result<size_t> File::write(std::span<const uint8_t> data) {
  SV_TRY(mayTransfer(valid(), m_access, Access::Write));
  return transfer(data.size(), err::kWriteFault, true,
                  [&](size_t done) { return ::write(m_fd.get(), data.data() + done, data.size() - done); });
}

Result<size_t> File::writeAt(uint64_t offset, std::span<const uint8_t> data) {
  SV_TRY(mayTransfer(valid(), m_access, Access::Write, offset));
  return transfer(data.size(), err::kWriteFault, true, [&](size_t done) {
    return ::pwrite(m_fd.get(), data.data() + done, data.size() - done, off_t(offset + done));
  });
}

Result<uint64_t> File::seek(int64_t distance, SeekFrom from) {
  if (!valid())
    return fail(err::kInvalidHandle);
  if (from == SeekFrom::Begin && distance < 0)
    return fail(err::kNegativeSeek);
  const int whence = from == SeekFrom::Begin ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
  off_t at = ::lseek(m_fd.get(), off_t(distance), whence);
  if (at < 0)
    return fail(errno == EINVAL ? err::kNegativeSeek : win32ErrorFromErrno(errno));
  return uint64_t(at);
}

MappedView& MappedView::operator=(MappedView&& o) noexcept {
  if (this != &o) {
    reset();
    m_base = std::exchange(o.m_base, nullptr);
    m_baseSize = std::exchange(o.m_baseSize, 0);
    m_data = std::exchange(o.m_data, nullptr);
    m_size = std::exchange(o.m_size, 0);
  }
  return *this;
}

void MappedView::reset() {
  if (m_base)
    ::munmap(m_base, m_baseSize);
  m_base = nullptr;
  m_baseSize = 0;
  m_data = nullptr;
  m_size = 0;
}

Result<MappedView> File::mapReadOnly(uint64_t offset, uint64_t length) const {
  if (!valid())
    return fail(err::kInvalidHandle);
  if (!allows(m_access, Access::Read))
    return fail(err::kAccessDenied);
  const uint64_t total = SV_TRY(size());
  if (offset > total || (length != 0 && length > total - offset))
    return fail(err::kInvalidParameter);
  if (length == 0)
    length = total - offset;
  MappedView view;
  if (length == 0 || length > SIZE_MAX)
    return view;
  const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
  const uint64_t start = offset / page * page;
  const size_t mapped = size_t(length + (offset - start));
  void* p = ::mmap(nullptr, mapped, PROT_READ, MAP_SHARED, m_fd.get(), off_t(start));
  if (p == MAP_FAILED)
    return fail(win32ErrorFromErrno(errno));
  view.m_base = p;
  view.m_baseSize = mapped;
  view.m_data = static_cast<const uint8_t*>(p) + (offset - start);
  view.m_size = size_t(length);
  return view;
}

Result<uint64_t> File::size() const {
  if (!valid())
    return fail(err::kInvalidHandle);
  struct stat st {};
  if (::fstat(m_fd.get(), &st) != 0)
    return fail(win32ErrorFromErrno(errno));
  return uint64_t(st.st_size);
}

namespace {

// 100 ns ticks between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochTicks = 116444736000000000;

int64_t ticksOf(const struct timespec& t) { return kUnixEpochTicks + int64_t(t.tv_sec) * 10000000 + t.tv_nsec / 100; }

struct timespec timespecOf(int64_t ticks) {
  const int64_t unix = ticks - kUnixEpochTicks;
  int64_t sec = unix / 10000000, rem = unix % 10000000;
  if (rem < 0)
    rem += 10000000, --sec;
  struct timespec t {};
  t.tv_sec = time_t(sec);
  t.tv_nsec = long(rem * 100);
  return t;
}

}  // namespace

Result<void> File::writeAll(std::span<const uint8_t> data) {
  while (!data.empty()) {
    Result<size_t> n = write(data);
    if (!n)
      return fail(n.error());
    if (*n == 0)
      return fail(err::kWriteFault);
    data = data.subspan(*n);
  }
  return {};
}

Result<FileTimes> File::times() const {
  if (!valid())
    return fail(err::kInvalidHandle);
  FileTimes out;
  struct statx sx {};
  if (::statx(m_fd.get(), "", AT_EMPTY_PATH, STATX_BTIME | STATX_ATIME | STATX_MTIME | STATX_CTIME, &sx) == 0) {
    auto ts = [](const struct statx_timestamp& t) {
      struct timespec s {};
      s.tv_sec = time_t(t.tv_sec);
      s.tv_nsec = long(t.tv_nsec);
      return s;
    };
    out.creation = ticksOf(ts((sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime));
    out.lastAccess = ticksOf(ts(sx.stx_atime));
    out.lastWrite = ticksOf(ts(sx.stx_mtime));
    return out;
  }
  struct stat st {};
  if (::fstat(m_fd.get(), &st) != 0)
    return fail(win32ErrorFromErrno(errno));
  out.creation = ticksOf(st.st_ctim);
  out.lastAccess = ticksOf(st.st_atim);
  out.lastWrite = ticksOf(st.st_mtim);
  return out;
}

Result<void> File::setTimes(std::optional<int64_t> lastAccess, std::optional<int64_t> lastWrite) {
  if (!valid())
    return fail(err::kInvalidHandle);
  if (!allows(m_access, Access::Write))
    return fail(err::kAccessDenied);
  struct timespec t[2]{};
  t[0].tv_nsec = UTIME_OMIT;
  t[1].tv_nsec = UTIME_OMIT;
  if (lastAccess)
    t[0] = timespecOf(*lastAccess);
  if (lastWrite)
    t[1] = timespecOf(*lastWrite);
  if (::futimens(m_fd.get(), t) != 0)
    return fail(win32ErrorFromErrno(errno));
  return {};
}

Result<FileType> File::type() const {
  if (!valid())
    return fail(err::kInvalidHandle);
  struct stat st {};
  if (::fstat(m_fd.get(), &st) != 0)
    return fail(win32ErrorFromErrno(errno));
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))
    return FileType::Disk;
  if (S_ISCHR(st.st_mode))
    return FileType::Char;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
    return FileType::Pipe;
  return FileType::Unknown;
}

Result<void> File::setEndOfFile() {
  if (!valid())
    return fail(err::kInvalidHandle);
  if (!allows(m_access, Access::Write))
    return fail(err::kAccessDenied);
  off_t at = ::lseek(m_fd.get(), 0, SEEK_CUR);
  if (at < 0 || ::ftruncate(m_fd.get(), at) != 0)
    return fail(win32ErrorFromErrno(errno));
  return {};
}

Result<void> File::flush() {
  if (!valid())
    return fail(err::kInvalidHandle);
  if (!allows(m_access, Access::Write))
    return fail(err::kAccessDenied);
  if (::fsync(m_fd.get()) != 0)
    return fail(ioError(errno, err::kWriteFault));
  return {};
}

Result<void> File::lock(uint64_t offset, uint64_t length, LockKind kind, LockWait wait) {
  if (!valid())
    return fail(err::kInvalidHandle);
  if (length == 0 || offset >= uint64_t(kShareBase) || length > uint64_t(kShareBase) - offset)
    return fail(err::kInvalidParameter);
  const Access needs = kind == LockKind::Exclusive ? Access::Write : Access::Read;
  if (!allows(m_access, needs))
    return fail(err::kAccessDenied);
  for (const Range& r : m_locks)
    if (offset < r.offset + r.length && r.offset < offset + length)
      return fail(err::kLockViolation);
  struct flock l = byteLock(kind == LockKind::Exclusive ? F_WRLCK : F_RDLCK, off_t(offset), off_t(length));
  const int command = wait == LockWait::Wait ? F_OFD_SETLKW : F_OFD_SETLK;
  while (::fcntl(m_fd.get(), command, &l) != 0) {
    if (errno == EINTR)
      continue;
    return fail(errno == EAGAIN || errno == EACCES ? err::kLockViolation : win32ErrorFromErrno(errno));
  }
  m_locks.push_back({offset, length});
  return {};
}

Result<void> File::unlock(uint64_t offset, uint64_t length) {
  if (!valid())
    return fail(err::kInvalidHandle);
  for (auto it = m_locks.begin(); it != m_locks.end(); ++it) {
    if (it->offset != offset || it->length != length)
      continue;
    struct flock l = byteLock(F_UNLCK, off_t(offset), off_t(length));
    if (::fcntl(m_fd.get(), F_OFD_SETLK, &l) != 0)
      return fail(win32ErrorFromErrno(errno));
    m_locks.erase(it);
    return {};
  }
  return fail(err::kNotLocked);
}

void File::close() {
  m_locks.clear();
  m_shareFd.reset();
  m_fd.reset();
}

Result<std::vector<uint8_t>> readAll(const fs::path& path) {
  File f = SV_TRY(open(path, Access::Read, Share::All, Disposition::OpenExisting));
  std::vector<uint8_t> bytes(SV_TRY(f.size()));
  size_t got = SV_TRY(f.read(bytes));
  bytes.resize(got);
  // A file that grew since its size was taken is read to its end.
  uint8_t more[4096];
  while (size_t n = SV_TRY(f.read(more)))
    bytes.insert(bytes.end(), more, more + n);
  return bytes;
}

Result<void> copy(const fs::path& from, const fs::path& to, IfExists ifExists) {
  File source = SV_TRY(open(from, Access::Read, Share::Read | Share::Delete, Disposition::OpenExisting));
  struct stat st {};
  if (::fstat(source.m_fd.get(), &st) != 0)
    return fail(win32ErrorFromErrno(errno));
  const Disposition make = ifExists == IfExists::Fail ? Disposition::CreateNew : Disposition::CreateAlways;
  File target = SV_TRY(open(to, Access::Write, Share::None, make));
  auto copied = [&]() -> Result<void> {
    std::vector<uint8_t> chunk(1 << 16);
    while (size_t n = SV_TRY(source.read(chunk))) {
      if (SV_TRY(target.write(std::span<const uint8_t>(chunk.data(), n))) != n)
        return fail(err::kWriteFault);
    }
    if (::fchmod(target.m_fd.get(), st.st_mode & 0777) != 0)
      return fail(win32ErrorFromErrno(errno));
    return {};
  }();
  if (!copied) {
    target.close();
    ::unlink(to.c_str());
  }
  return copied;
}

Result<void> writeStandardOutput(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return fail(win32ErrorFromErrno(errno));
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace plat::files
