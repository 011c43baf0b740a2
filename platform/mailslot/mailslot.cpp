// Mailslots over Unix datagram sockets in run/mailslot/, with a lock file per live reader.
#include "plat/mailslot.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <thread>
#include <vector>

#include "mailslot_name.h"
#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/result.h"

namespace plat {

namespace {

namespace fs = std::filesystem;

// How the platform maps the generic rights of files, which is what mailslots are.
constexpr GenericMapping kFileGenericMapping{0x00120089, 0x00120116, 0x001200A0, 0x001F01FF};
// Messages the reader holds in memory before it stops taking more from the socket; writers
// then wait in the system until the reader reads.
constexpr size_t kQueueLimitBytes = 64u << 20;
// ... and the number of messages it holds: an empty message costs its bookkeeping, which the
// byte count does not see (each one is counted at least kMessageCost bytes as well).
constexpr size_t kQueueLimitMessages = 65536;
constexpr size_t kMessageCost = 128;
// Messages of "any size" are bounded by what one datagram can carry.
constexpr int kSocketBuffer = 4 << 20;

// The reader's lock file, little-endian:
//
// | offset | size | field |
// |---|---|---|
// | 0 | 4 | magic "SVMS" (0x534D5653) |
// | 4 | 4 | ready: 1 while the reader serves, 0 once it closes |
// | 8 | 4 | maximum message size, 0 for any |
// | 12 | 4 | length n of the access text |
// | 16 | n | who may write: AccessList::toText() |
//
// The reader holds a write lock on the whole file for its whole life (an open-file-description
// lock, so that it goes with the reader's descriptor, whichever thread closes it, and with the
// process). Writers only ask whether the lock is held: a writer that took a lock to find out
// would make a reader that starts at that moment fail as if the name were taken.
constexpr uint32_t kLockMagic = 0x534D5653;

// Each datagram carries its writer's account, taken when the message is written, ahead of the
// message, little-endian:
//
// | offset | size | field |
// |---|---|---|
// | 0 | 4 | magic "SVMW" (0x574D5653) |
// | 4 | 2 | length n of the writer's account, 0 when it is unknown |
// | 6 | n | the account |
// | 6 + n | rest | the message |
//
// The kernel vouches for the writer's process and Unix user; the account is the writer's word,
// as every account of the machine is (they are not Unix users). The writer may have ended by the
// time the reader takes the message, so the reader cannot ask its process.
constexpr uint32_t kDatagramMagic = 0x574D5653;
constexpr size_t kDatagramHeaderSize = 6;

flock wholeFile(short type) {
  flock f{};
  f.l_type = type;
  f.l_whence = SEEK_SET;
  f.l_start = 0;
  f.l_len = 0;
  return f;
}

std::string computerName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0)
    return {};
  return host;
}

// Where the endpoints of one mailslot lie. Socket addresses are short, so a long machine path
// is reached through the folder's descriptor.
struct Endpoint {
  fs::path dir;
  std::string base;
  UniqueFd dirFd;

  fs::path socketPath() const { return dir / (base + ".ms"); }
  fs::path lockPath() const { return dir / (base + ".lock"); }

  bool address(const std::string& file, sockaddr_un* out, socklen_t* len) const {
    std::memset(out, 0, sizeof *out);
    out->sun_family = AF_UNIX;
    std::string full = (dir / file).string();
    if (full.size() >= sizeof out->sun_path)
      full = "/proc/self/fd/" + std::to_string(dirFd.get()) + "/" + file;
    if (full.size() >= sizeof out->sun_path)
      return false;
    std::memcpy(out->sun_path, full.data(), full.size());
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + full.size() + 1);
    return true;
  }
};

Result<Endpoint> makeEndpoint(std::string_view name, detail::NameUse use) {
  auto parsed = detail::parseMailslotName(name, use, computerName());
  if (parsed.error)
    return fail(parsed.error);
  Endpoint ep;
  ep.dir = Machine::current().runDir() / "mailslot";
  if (use == detail::NameUse::Create)
    (void)files::createDirectories(ep.dir);  // a failure shows as the open's below
  ep.base = detail::endpointBaseName(parsed.path);
  ep.dirFd = UniqueFd(::open(ep.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!ep.dirFd.valid())
    return fail(win32ErrorFromErrno(errno));
  return ep;
}

struct Message {
  std::vector<uint8_t> bytes;
  MailslotSender sender;
};

class MailslotReader final : public KernelObject {
 public:
  MailslotReader(Endpoint ep, UniqueFd lock, UniqueFd sock, UniqueFd stop, uint32_t maxSize, uint32_t timeout,
                 AccessList writers, bool checkWriters)
      : KernelObject(Type::Mailslot),
        m_ep(std::move(ep)),
        m_lock(std::move(lock)),
        m_sock(std::move(sock)),
        m_stop(std::move(stop)),
        m_maxSize(maxSize),
        m_timeout(timeout),
        m_writers(std::move(writers)),
        m_checkWriters(checkWriters) {}

  ~MailslotReader() override {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_stop.get(), &one, sizeof one);
    {
      std::lock_guard g(m_mutex);
      m_closing = true;
    }
    m_cv.notify_all();
    if (m_drain.joinable())
      m_drain.join();
    // Withdraw in the order writers look: not ready, no socket, no lock file; the lock is
    // still held while the lock file goes, so no new reader can be confused by it.
    uint8_t zero[4] = {};
    [[maybe_unused]] auto w = ::pwrite(m_lock.get(), zero, sizeof zero, 4);
    ::unlink(m_ep.socketPath().c_str());
    ::unlink(m_ep.lockPath().c_str());
  }

  void start() {
    m_drain = std::thread([this] { drain(); });
  }

  bool read(std::span<uint8_t> buffer, uint32_t* read, MailslotSender* sender) {
    // A message whose write has returned is there for the reader at once, as on the platform,
    // even if the drain thread has not taken it off the socket yet.
    pullPending();
    std::unique_lock g(m_mutex);
    // A change of the time-out while the read waits starts the wait over with the new one, so
    // that a change to 0 ends it at once.
    for (;;) {
      uint64_t generation = m_timeoutGeneration;
      uint32_t timeout = m_timeout;
      Clock::instance().waitFor(m_cv, g, timeout,
                                [&] { return !m_queue.empty() || m_timeoutGeneration != generation; });
      if (!m_queue.empty() || m_timeoutGeneration == generation)
        break;
    }
    if (m_queue.empty()) {
      setLastError(err::kSemTimeout);
      return false;
    }
    Message& m = m_queue.front();
    uint32_t size = static_cast<uint32_t>(m.bytes.size());
    if (read)
      *read = size;
    if (size > buffer.size()) {
      setLastError(err::kInsufficientBuffer);
      return false;
    }
    if (size > 0)
      std::memcpy(buffer.data(), m.bytes.data(), size);
    if (sender)
      *sender = std::move(m.sender);
    m_queuedBytes -= size + kMessageCost;
    m_queue.pop_front();
    m_cv.notify_all();
    return true;
  }

  MailslotInfo info() {
    pullPending();
    std::lock_guard g(m_mutex);
    MailslotInfo i;
    i.maxMessageSize = m_maxSize;
    i.nextSize = m_queue.empty() ? kMailslotNoMessage : static_cast<uint32_t>(m_queue.front().bytes.size());
    i.messageCount = static_cast<uint32_t>(m_queue.size());
    i.readTimeout = m_timeout;
    return i;
  }

  void setTimeout(uint32_t ms) {
    {
      std::lock_guard g(m_mutex);
      m_timeout = ms;
      ++m_timeoutGeneration;
    }
    m_cv.notify_all();
  }

 private:
  // Takes each datagram off the socket into the queue, with the writer the kernel reports.
  void drain() {
    for (;;) {
      pollfd fds[2] = {{m_sock.get(), POLLIN, 0}, {m_stop.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR)
          continue;
        return;
      }
      if (fds[1].revents)
        return;
      if (!(fds[0].revents & POLLIN))
        continue;
      {
        // Hold back while the queue is full; writers wait in the system meanwhile.
        std::unique_lock g(m_mutex);
        m_cv.wait(g, [&] { return m_closing || !full(); });
        if (m_closing)
          return;
      }
      receiveOne();
    }
  }

  // Takes every datagram already waiting on the socket, as far as the queue has room.
  void pullPending() {
    for (;;) {
      {
        std::lock_guard g(m_mutex);
        if (m_closing || full())
          return;
      }
      if (!receiveOne())
        return;
    }
  }

  bool full() const { return m_queuedBytes >= kQueueLimitBytes || m_queue.size() >= kQueueLimitMessages; }

  // Takes one datagram off the socket into the queue, with the writer the kernel reports.
  // False when none was waiting. The peek for the size and the receive run under one lock so
  // that the drain thread and a reader never split a message between them.
  bool receiveOne() {
    std::lock_guard receiving(m_receiveMutex);
    // The drain thread and a reader may both have seen room; only one message fits in it.
    {
      std::lock_guard g(m_mutex);
      if (full())
        return false;
    }
    std::vector<uint8_t>& buf = m_receiveBuffer;
    {
      ssize_t len = ::recv(m_sock.get(), nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
      if (len < 0)
        return false;
      buf.resize(static_cast<size_t>(len));
      iovec iov{buf.data(), buf.size()};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      ssize_t got = ::recvmsg(m_sock.get(), &msg, MSG_DONTWAIT);
      if (got < 0)
        return false;
      Message m;
      bool credentials = false;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
          ucred cred{};
          std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
          m.sender.processId = static_cast<uint32_t>(cred.pid);
          m.sender.userId = static_cast<uint32_t>(cred.uid);
          credentials = true;
        }
      }
      // The machine is its Unix user's: a message of any other user (or one the kernel could
      // not vouch for) is dropped, whatever the mailslot's access list says.
      if (!credentials || m.sender.userId != static_cast<uint32_t>(geteuid()))
        return true;
      // A datagram that is no writer's message is dropped.
      ByteReader fields(std::span<const uint8_t>(buf.data(), static_cast<size_t>(got)));
      const uint32_t magic = fields.le32();
      const std::span<const uint8_t> account = fields.take(fields.le16());
      if (!fields.ok() || magic != kDatagramMagic)
        return true;
      m.sender.account.assign(account.begin(), account.end());
      m.bytes.assign(fields.rest().begin(), fields.rest().end());
      // Writers check the maximum and the access list themselves; these checks keep a writer
      // that does not from getting through.
      if (m_maxSize != 0 && m.bytes.size() > m_maxSize)
        return true;
      if (m_checkWriters &&
          (m.sender.account.empty() || !m_writers.check(m.sender.account, kMailslotWriteData, kFileGenericMapping)))
        return true;
      {
        std::lock_guard g(m_mutex);
        m_queuedBytes += m.bytes.size() + kMessageCost;
        m_queue.push_back(std::move(m));
      }
      m_cv.notify_all();
      return true;
    }
  }

  Endpoint m_ep;
  UniqueFd m_lock;
  UniqueFd m_sock;
  UniqueFd m_stop;
  const uint32_t m_maxSize;
  std::thread m_drain;

  std::mutex m_receiveMutex;
  std::vector<uint8_t> m_receiveBuffer;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<Message> m_queue;
  size_t m_queuedBytes = 0;
  uint32_t m_timeout;
  uint64_t m_timeoutGeneration = 0;
  bool m_closing = false;
  const AccessList m_writers;
  const bool m_checkWriters;
};

class MailslotWriter final : public KernelObject {
 public:
  MailslotWriter(Endpoint ep, UniqueFd sock, uint32_t maxSize)
      : KernelObject(Type::Mailslot), m_ep(std::move(ep)), m_sock(std::move(sock)), m_maxSize(maxSize) {}

  bool write(std::span<const uint8_t> message, uint32_t* written) {
    if (written)
      *written = 0;
    if (m_maxSize != 0 && message.size() > m_maxSize) {
      setLastError(err::kInvalidParameter);
      return false;
    }
    sockaddr_un addr{};
    socklen_t len = 0;
    if (!m_ep.address(m_ep.base + ".ms", &addr, &len)) {
      setLastError(err::kInvalidName);
      return false;
    }
    // An account too long for its field is sent as unknown, which a reader that checks refuses.
    std::string account = currentAccount();
    if (account.size() > UINT16_MAX)
      account.clear();
    std::vector<uint8_t> header;
    header.reserve(kDatagramHeaderSize + account.size());
    ByteWriter(header).le32(kDatagramMagic).le16(static_cast<uint16_t>(account.size())).text(account);
    iovec parts[2] = {{header.data(), header.size()}, {const_cast<uint8_t*>(message.data()), message.size()}};
    msghdr msg{};
    msg.msg_name = &addr;
    msg.msg_namelen = len;
    msg.msg_iov = parts;
    msg.msg_iovlen = 2;
    for (;;) {
      ssize_t n = ::sendmsg(m_sock.get(), &msg, 0);
      if (n >= 0) {
        if (written)
          *written = static_cast<uint32_t>(message.size());
        return true;
      }
      if (errno != EINTR)
        break;
    }
    setLastError(win32ErrorFromErrno(errno));
    return false;
  }

 private:
  Endpoint m_ep;
  UniqueFd m_sock;
  uint32_t m_maxSize;
};

AccessList ownerOnly() {
  AccessList list;
  list.allow(currentAccount(), access::kGenericAll);
  return list;
}

bool grantsEveryone(const AccessList& list) {
  for (const auto& e : list.entries()) {
    // Every account belongs to these groups; a made-up account name matches nothing else.
    if (!accountMatches("any account", e.trustee))
      continue;
    if (mapGenericAccess(e.mask, kFileGenericMapping) & kMailslotWriteData)
      return true;
  }
  return false;
}

Handle create(std::string_view name, uint32_t maxMessageSize, uint32_t readTimeoutMs, const AccessList& writers) {
  Result<Endpoint> made = makeEndpoint(name, detail::NameUse::Create);
  if (!made) {
    setLastError(made.error());
    return {};
  }
  Endpoint ep = std::move(*made);
  bool everyone = grantsEveryone(writers);

  // Take the name: the lock file's write lock, on the file that is under the name now (a
  // reader that closes removes its lock file, and an open that raced with that removal holds a
  // lock on a file nobody finds any more).
  UniqueFd lock;
  for (int round = 0;; ++round) {
    if (round == 16) {
      setLastError(err::kGenFailure);
      return {};
    }
    lock = UniqueFd(::open(ep.lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock.valid()) {
      setLastError(win32ErrorFromErrno(errno));
      return {};
    }
    flock f = wholeFile(F_WRLCK);
    if (::fcntl(lock.get(), F_OFD_SETLK, &f) != 0) {
      setLastError(errno == EAGAIN || errno == EACCES ? err::kAlreadyExists : win32ErrorFromErrno(errno));
      return {};
    }
    struct stat held {
    }, named{};
    if (fstat(lock.get(), &held) == 0 && ::stat(ep.lockPath().c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev)
      break;
  }

  UniqueFd sock(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) {
    setLastError(win32ErrorFromErrno(errno));
    return {};
  }
  int on = 1;
  setsockopt(sock.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  int size = kSocketBuffer;
  setsockopt(sock.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);

  // Bound under a temporary name, given its permissions, then moved over whatever a dead
  // reader left, so that the socket is never reachable with the wrong permissions.
  std::string tmpFile = ep.base + ".new";
  ::unlink((ep.dir / tmpFile).c_str());
  sockaddr_un addr{};
  socklen_t len = 0;
  if (!ep.address(tmpFile, &addr, &len)) {
    setLastError(err::kInvalidName);
    return {};
  }
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    setLastError(win32ErrorFromErrno(errno));
    return {};
  }
  // Owner-only whatever the access list: every account of the machine is its one Unix user.
  if (::chmod((ep.dir / tmpFile).c_str(), 0600) != 0 ||
      ::rename((ep.dir / tmpFile).c_str(), ep.socketPath().c_str()) != 0) {
    setLastError(win32ErrorFromErrno(errno));
    ::unlink((ep.dir / tmpFile).c_str());
    return {};
  }

  std::string accessText = writers.toText();
  std::vector<uint8_t> header;
  ByteWriter(header)
      .le32(kLockMagic)
      .le32(1)
      .le32(maxMessageSize)
      .le32(static_cast<uint32_t>(accessText.size()))
      .text(accessText);
  if (::ftruncate(lock.get(), 0) != 0 ||
      ::pwrite(lock.get(), header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
    setLastError(win32ErrorFromErrno(errno));
    ::unlink(ep.socketPath().c_str());
    return {};
  }
  ::fchmod(lock.get(), 0600);

  UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
  if (!stop.valid()) {
    setLastError(win32ErrorFromErrno(errno));
    ::unlink(ep.socketPath().c_str());
    return {};
  }
  auto reader = std::make_shared<MailslotReader>(std::move(ep), std::move(lock), std::move(sock), std::move(stop),
                                                 maxMessageSize, readTimeoutMs, writers, !everyone);
  try {
    reader->start();
  } catch (const std::exception&) {
    setLastError(err::kNotEnoughMemory);
    return {};
  }
  setLastError(err::kSuccess);
  return Handle(reader);
}

}  // namespace

Handle createMailslot(std::string_view name, uint32_t maxMessageSize, uint32_t readTimeoutMs, MailslotAccess access) {
  AccessList writers;
  if (access == MailslotAccess::Everyone)
    writers.allow(kTrusteeEveryone, kMailslotWriteData);
  else
    writers = ownerOnly();
  return create(name, maxMessageSize, readTimeoutMs, writers);
}

Handle createMailslot(std::string_view name, uint32_t maxMessageSize, uint32_t readTimeoutMs,
                      const AccessList& writers) {
  return create(name, maxMessageSize, readTimeoutMs, writers);
}

bool isMailslotName(std::string_view name) {
  auto parsed = detail::parseMailslotName(name, detail::NameUse::Open, computerName());
  return parsed.error != err::kInvalidName;
}

Handle openMailslot(std::string_view name) {
  Result<Endpoint> made = makeEndpoint(name, detail::NameUse::Open);
  if (!made) {
    setLastError(made.error());
    return {};
  }
  Endpoint ep = std::move(*made);
  UniqueFd lock(::open(ep.lockPath().c_str(), O_RDONLY | O_CLOEXEC));
  if (!lock.valid()) {
    setLastError(win32ErrorFromErrno(errno));
    return {};
  }
  // A lock file without its lock has no reader behind it.
  flock f = wholeFile(F_WRLCK);
  if (::fcntl(lock.get(), F_OFD_GETLK, &f) != 0 || f.l_type == F_UNLCK) {
    setLastError(err::kFileNotFound);
    return {};
  }
  uint8_t head[16];
  if (::pread(lock.get(), head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) {
    setLastError(err::kFileNotFound);
    return {};
  }
  ByteReader fields(head);
  const uint32_t magic = fields.le32(), ready = fields.le32(), maxSize = fields.le32(), textLen = fields.le32();
  if (magic != kLockMagic || ready != 1) {
    setLastError(err::kFileNotFound);
    return {};
  }
  std::string text(textLen, '\0');
  if (textLen > 65536 || ::pread(lock.get(), text.data(), textLen, 16) != static_cast<ssize_t>(textLen)) {
    setLastError(err::kFileNotFound);
    return {};
  }
  auto writers = AccessList::fromText(text);
  if (!writers || !writers->check(currentAccount(), kMailslotWriteData, kFileGenericMapping)) {
    setLastError(err::kAccessDenied);
    return {};
  }
  if (::access(ep.socketPath().c_str(), W_OK) != 0) {
    setLastError(win32ErrorFromErrno(errno));
    return {};
  }
  UniqueFd sock(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) {
    setLastError(win32ErrorFromErrno(errno));
    return {};
  }
  int size = kSocketBuffer;
  setsockopt(sock.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setLastError(err::kSuccess);
  return Handle(std::make_shared<MailslotWriter>(std::move(ep), std::move(sock), maxSize));
}

bool writeMailslot(const Handle& writer, std::span<const uint8_t> message, uint32_t* written) {
  auto* w = writer.as<MailslotWriter>();
  if (!w) {
    setLastError(err::kInvalidHandle);
    return false;
  }
  return w->write(message, written);
}

bool readMailslot(const Handle& reader, std::span<uint8_t> buffer, uint32_t* read, MailslotSender* sender) {
  auto* r = reader.as<MailslotReader>();
  if (!r) {
    setLastError(err::kInvalidHandle);
    return false;
  }
  return r->read(buffer, read, sender);
}

bool getMailslotInfo(const Handle& reader, MailslotInfo* info) {
  auto* r = reader.as<MailslotReader>();
  if (!r) {
    setLastError(err::kInvalidHandle);
    return false;
  }
  if (!info) {
    setLastError(err::kInvalidParameter);
    return false;
  }
  *info = r->info();
  return true;
}

bool setMailslotInfo(const Handle& reader, uint32_t readTimeoutMs) {
  auto* r = reader.as<MailslotReader>();
  if (!r) {
    setLastError(err::kInvalidHandle);
    return false;
  }
  r->setTimeout(readTimeoutMs);
  return true;
}

}  // namespace plat
