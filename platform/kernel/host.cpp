// The kernel host's endpoint: accepts the machine's processes on <machine>/run/kernel, reads
// their requests (host_session.h) and serves them on the driver model, one request at a time
// per connection and any number of connections per process.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <list>
#include <system_error>
#include <thread>

#include "host_session.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/files.h"
#include "plat/kernel.h"
#include "protocol.h"

namespace plat::kernel {

// ---------------------------------------------------------------------------------------------
// The request reader.

namespace host {

namespace {

namespace nt = ntstatus;

std::vector<uint8_t> statusReply(uint32_t status) {
  std::vector<uint8_t> reply;
  ByteWriter(reply).le32(status);
  return reply;
}

// The reply of a control, read or write request refused before it reached a driver.
std::vector<uint8_t> refused(uint32_t status) {
  std::vector<uint8_t> reply;
  ByteWriter(reply).le32(status).le32(0).le32(0);
  return reply;
}

std::shared_ptr<FileObject> fileOf(Process& p, Handle h) {
  std::lock_guard lock(p.mutex);
  auto it = p.handles.find(h);
  return it == p.handles.end() ? nullptr : it->second;
}

Started answer(std::vector<uint8_t> reply) { return Started{std::move(reply), nullptr}; }

}  // namespace

std::optional<Started> startRequest(Kernel& kernel, Process& process, std::span<const uint8_t> message) {
  ByteReader r(message);
  const uint8_t op = r.u8();
  if (!r.ok())
    return std::nullopt;
  switch (op) {
    case wire::kOpen: {
      r.skip(4 * 4);  // access, share, disposition and flags: the devices take no notice of them
      const auto name = r.rest();
      if (!r.ok())
        return std::nullopt;
      std::vector<uint8_t> reply;
      uint32_t status = nt::kObjectNameNotFound;
      Handle h = kInvalidHandle;
      {
        std::lock_guard lock(process.mutex);
        if (process.handles.size() >= Process::kMaxHandles)
          status = nt::kInsufficientResources;
      }
      if (status != nt::kInsufficientResources && !name.empty() && name.size() <= 255) {
        const std::string link(name.begin(), name.end());
        if (auto file = kernel.open(link, process.caller, &status)) {
          std::lock_guard lock(process.mutex);
          h = process.next;
          process.next += 4;
          process.handles[h] = file;
        }
      }
      ByteWriter(reply).le32(status).le32(h);
      return answer(std::move(reply));
    }
    case wire::kControl:
    case wire::kRead:
    case wire::kWrite: {
      const Handle h = r.le32();
      const uint32_t generation = r.le32();
      auto irp = std::make_shared<Irp>();
      uint32_t outputSize = 0;
      if (op == wire::kControl) {
        irp->major = Major::DeviceControl;
        irp->code = r.le32();
        irp->inputLength = r.le32();
        outputSize = r.le32();
        const uint8_t inPlace = r.u8();
        if (!r.ok() || inPlace > 1 || outputSize > r.remaining())
          return std::nullopt;
        const auto output = r.take(outputSize);
        const auto image = r.rest();
        irp->inPlace = inPlace == 1;
        if (outputSize > wire::kMaxBuffer || irp->inputLength > image.size())
          return answer(refused(nt::kInvalidParameter));
        irp->input.assign(image.begin(), image.end());
        irp->output.assign(output.begin(), output.end());
      } else if (op == wire::kRead) {
        irp->major = Major::Read;
        outputSize = r.le32();
        if (!r.ok() || !r.atEnd())
          return std::nullopt;
        if (outputSize > wire::kMaxBuffer)
          return answer(refused(nt::kInvalidParameter));
      } else {
        irp->major = Major::Write;
        const auto data = r.rest();
        if (!r.ok())
          return std::nullopt;
        irp->input.assign(data.begin(), data.end());
        irp->inputLength = static_cast<uint32_t>(data.size());
      }
      auto file = fileOf(process, h);
      if (!file)
        return answer(refused(nt::kInvalidHandle));
      if (op == wire::kRead)
        irp->output.resize(std::min(outputSize, wire::kMaxRead));
      return Started{{}, kernel.submit(file, std::move(irp), generation)};
    }
    case wire::kCancel: {
      const Handle h = r.le32();
      const uint32_t generation = r.le32();
      if (!r.ok() || !r.atEnd())
        return std::nullopt;
      auto file = fileOf(process, h);
      if (!file)
        return answer(statusReply(nt::kInvalidHandle));
      kernel.cancel(*file, generation);
      return answer(statusReply(nt::kSuccess));
    }
    case wire::kClose: {
      const Handle h = r.le32();
      if (!r.ok() || !r.atEnd())
        return std::nullopt;
      std::shared_ptr<FileObject> file;
      {
        std::lock_guard lock(process.mutex);
        auto it = process.handles.find(h);
        if (it != process.handles.end()) {
          file = it->second;
          process.handles.erase(it);
        }
      }
      if (!file)
        return answer(statusReply(nt::kInvalidHandle));
      kernel.close(file);
      return answer(statusReply(nt::kSuccess));
    }
    default:
      return std::nullopt;
  }
}

std::vector<uint8_t> replyOf(Irp& irp) {
  std::vector<uint8_t> reply;
  ByteWriter w(reply);
  const uint32_t status = irp.status();
  if (irp.major == Major::Write) {
    w.le32(status).le32(std::min<uint32_t>(irp.information, static_cast<uint32_t>(irp.input.size()))).le32(0);
    return reply;
  }
  const uint32_t info = std::min<uint32_t>(irp.information, static_cast<uint32_t>(irp.output.size()));
  w.le32(status).le32(info);
  if (irp.inPlace)
    w.le32(static_cast<uint32_t>(irp.input.size())).bytes(irp.input);
  else
    w.le32(0);
  // A control gives its whole output buffer back (the caller's bytes the driver left as they
  // were), a read the bytes it filled.
  if (irp.major == Major::DeviceControl)
    w.bytes(irp.output);
  else
    w.bytes(std::span<const uint8_t>(irp.output).first(info));
  return reply;
}

void closeAll(Kernel& kernel, Process& process) {
  std::map<Handle, std::shared_ptr<FileObject>> handles;
  {
    std::lock_guard lock(process.mutex);
    handles.swap(process.handles);
  }
  for (auto& [h, file] : handles)
    kernel.close(file);
}

}  // namespace host

// ---------------------------------------------------------------------------------------------
// The socket side.

namespace {

// The connections the host serves at once, and those of one process.
constexpr size_t kMaxConnections = 512;
constexpr unsigned kMaxConnectionsPerProcess = 64;

// The peer must run as the user who owns the machine's kernel.
bool peerAllowed(int fd, pid_t* pid) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return false;
  *pid = cred.pid;
  return cred.uid == ::geteuid();
}

// An eventfd that a completing request writes; it lives as long as the last of its users.
struct Wakeup {
  int fd = ::eventfd(0, EFD_CLOEXEC);
  ~Wakeup() {
    if (fd >= 0)
      ::close(fd);
  }
  void signal() const {
    const uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);  // a full counter still wakes the reader
  }
};

// Waits until the request completes or the peer goes away (or sends out of turn); false for
// the peer gone.
bool waitForCompletion(int fd, const std::shared_ptr<Irp>& irp) {
  auto wakeup = std::make_shared<Wakeup>();
  if (wakeup->fd < 0) {
    irp->wait();
    return true;
  }
  irp->onCompleted([wakeup] { wakeup->signal(); });
  for (;;) {
    if (irp->completed())
      return true;
    pollfd p[2] = {{fd, POLLIN | POLLRDHUP, 0}, {wakeup->fd, POLLIN, 0}};
    const int n = ::poll(p, 2, -1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 || p[0].revents != 0)
      return irp->completed();
  }
}

}  // namespace

struct KernelHost::State {
  std::shared_ptr<Kernel> kernel;
  std::string path;
  int listenFd = -1;
  int lockFd = -1;
  ino_t inode = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex mutex;
  std::condition_variable stopped;
  bool done = false;
  struct Conn {
    int fd;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::list<Conn> conns;
  std::map<pid_t, std::shared_ptr<host::Process>> processes;
  // Connections refused past the cap: their refusal is sent and their sending side shut; they
  // are closed a moment later, so that the refusal is read before the end of the connection.
  struct Refused {
    int fd;
    uint64_t at;
  };
  std::list<Refused> refused;
  void refuse(int fd);
  void closeRefused(bool all);

  void serve(int fd, const std::shared_ptr<host::Process>& process);
  void leave(const std::shared_ptr<host::Process>& process);
  void acceptLoop();
  void reap();
  void finish() {
    std::lock_guard lock(mutex);
    done = true;
    stopped.notify_all();
  }
};

void KernelHost::State::serve(int fd, const std::shared_ptr<host::Process>& process) {
  std::vector<uint8_t> msg;
  while (!stopping && wire::receiveMessage(fd, &msg)) {
    auto started = host::startRequest(*kernel, *process, msg);
    if (!started)
      break;
    std::vector<uint8_t> reply = std::move(started->reply);
    if (started->irp) {
      if (!waitForCompletion(fd, started->irp)) {
        // The process went away (or broke the protocol) with its request pending.
        started->irp->cancel();
        started->irp->wait();
        break;
      }
      reply = host::replyOf(*started->irp);
    }
    if (!wire::sendMessage(fd, reply))
      break;
  }
}

// A connection ended; the last one of a process closes what the process left open.
void KernelHost::State::leave(const std::shared_ptr<host::Process>& process) {
  bool last = false;
  {
    std::lock_guard lock(mutex);
    last = --process->connections == 0;
    if (last) {
      auto it = processes.find(process->caller.pid);
      if (it != processes.end() && it->second == process)
        processes.erase(it);
    }
  }
  if (last)
    host::closeAll(*kernel, *process);
}

void KernelHost::State::reap() {
  for (auto it = conns.begin(); it != conns.end();) {
    if (*it->finished) {
      it->thread.join();
      ::close(it->fd);
      it = conns.erase(it);
    } else {
      ++it;
    }
  }
}

void KernelHost::State::refuse(int fd) {
  timeval brief{0, 100000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &brief, sizeof brief);
  std::vector<uint8_t> reply;
  ByteWriter(reply).le32(ntstatus::kInsufficientResources).le32(0).le32(0);
  (void)wire::sendMessage(fd, reply);
  ::shutdown(fd, SHUT_WR);
  constexpr size_t kMaxRefused = 64;
  if (refused.size() >= kMaxRefused) {
    ::close(refused.front().fd);
    refused.pop_front();
  }
  refused.push_back({fd, Clock::instance().nowMs()});
}

void KernelHost::State::closeRefused(bool all) {
  const uint64_t now = Clock::instance().nowMs();
  while (!refused.empty() && (all || now - refused.front().at > 1000)) {
    ::close(refused.front().fd);
    refused.pop_front();
  }
}

void KernelHost::State::acceptLoop() {
  while (!stopping) {
    pollfd p{listenFd, POLLIN, 0};
    const int n = ::poll(&p, 1, 200);
    // The host ends when its endpoint file was removed or replaced (the machine went away).
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_ino != inode)
      break;
    closeRefused(false);
    if (n <= 0)
      continue;
    // Out of descriptors, a waiting connection is shed rather than polled for again at once.
    const int fd = acceptOrShed(listenFd, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    pid_t pid = 0;
    if (!peerAllowed(fd, &pid)) {
      ::close(fd);
      continue;
    }
    std::lock_guard lock(mutex);
    reap();
    auto& process = processes[pid];
    if (!process)
      process = std::make_shared<host::Process>(pid);
    if (conns.size() >= kMaxConnections || process->connections >= kMaxConnectionsPerProcess) {
      if (process->connections == 0)
        processes.erase(pid);
      refuse(fd);
      continue;
    }
    ++process->connections;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    conns.push_back({fd, {}, finished});
    try {
      conns.back().thread = std::thread([this, fd, finished, process] {
        serve(fd, process);
        ::shutdown(fd, SHUT_RDWR);
        leave(process);
        *finished = true;
      });
    } catch (const std::system_error&) {
      // No thread to serve it: refused like a connection past the cap.
      conns.pop_back();
      if (--process->connections == 0)
        processes.erase(pid);
      refuse(fd);
    }
  }
  closeRefused(true);
  stopping = true;
  finish();
}

KernelHost::KernelHost() : m_state(std::make_unique<State>()) {}
KernelHost::~KernelHost() { stop(); }

bool KernelHost::start(const std::string& runDir, std::shared_ptr<Kernel> kernel) {
  State& s = *m_state;
  std::error_code ec;
  std::filesystem::create_directories(runDir, ec);
  s.kernel = std::move(kernel);
  s.path = (std::filesystem::path(runDir) / "kernel").string();
  // One host per machine: the lock file stays locked for the host's life.
  const std::string lockPath = s.path + ".lock";
  s.lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (s.lockFd < 0 || ::flock(s.lockFd, LOCK_EX | LOCK_NB) != 0)
    return false;
  sockaddr_un addr{};
  if (s.path.size() >= sizeof(addr.sun_path))
    return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, s.path.c_str(), s.path.size() + 1);
  ::unlink(s.path.c_str());
  s.listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.listenFd < 0 || ::bind(s.listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::chmod(s.path.c_str(), 0600) != 0 || ::listen(s.listenFd, 64) != 0)
    return false;
  struct stat st {};
  if (::stat(s.path.c_str(), &st) != 0)
    return false;
  s.inode = st.st_ino;
  s.acceptor = std::thread([&s] { s.acceptLoop(); });
  return true;
}

void KernelHost::wait() {
  State& s = *m_state;
  std::unique_lock lock(s.mutex);
  s.stopped.wait(lock, [&] { return s.done; });
}

void KernelHost::stop() {
  State& s = *m_state;
  s.stopping = true;
  if (s.acceptor.joinable())
    s.acceptor.join();
  {
    std::lock_guard lock(s.mutex);
    for (auto& c : s.conns)
      ::shutdown(c.fd, SHUT_RDWR);
  }
  for (auto& c : s.conns) {
    if (c.thread.joinable())
      c.thread.join();
    ::close(c.fd);
  }
  s.conns.clear();
  if (s.listenFd >= 0) {
    struct stat st {};
    if (::stat(s.path.c_str(), &st) == 0 && st.st_ino == s.inode)
      ::unlink(s.path.c_str());
    ::close(s.listenFd);
    s.listenFd = -1;
  }
  if (s.lockFd >= 0) {
    ::close(s.lockFd);
    s.lockFd = -1;
  }
  s.finish();
}

}  // namespace plat::kernel
