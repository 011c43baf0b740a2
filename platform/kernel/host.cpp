// The kernel host's endpoint: accepts the machine's processes on <machine>/run/kernel and
// serves their open, device-control and close requests with per-connection handles.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <list>
#include <thread>

#include "plat/bytes.h"
#include "plat/kernel.h"
#include "protocol.h"

namespace plat::kernel {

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

  void serve(int fd);
  void acceptLoop();
  void finish() {
    std::lock_guard lock(mutex);
    done = true;
    stopped.notify_all();
  }
};

namespace {

// The peer must run as the user who owns the machine's kernel.
bool peerAllowed(int fd, pid_t* pid) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return false;
  *pid = cred.pid;
  return cred.uid == ::geteuid();
}

}  // namespace

void KernelHost::State::serve(int fd) {
  pid_t pid = 0;
  if (!peerAllowed(fd, &pid))
    return;
  const Caller caller{pid};
  std::map<Handle, std::shared_ptr<Device>> handles;
  Handle next = 4;
  std::vector<uint8_t> msg;
  while (!stopping && wire::receiveMessage(fd, &msg)) {
    ByteReader r(msg);
    const uint8_t op = r.u8();
    std::vector<uint8_t> reply;
    ByteWriter w(reply);
    if (!r.ok())
      break;
    if (op == wire::kOpen) {
      r.skip(4 * 4);  // access, share, disposition and flags: the devices take no notice of them
      if (!r.ok())
        break;
      const auto name = r.rest();
      auto dev = kernel->find(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
      uint32_t status = dev ? dev->create(caller) : ntstatus::kObjectNameNotFound;
      Handle h = kInvalidHandle;
      if (status == ntstatus::kSuccess) {
        h = next;
        next += 4;
        handles[h] = dev;
      }
      w.le32(status).le32(h);
    } else if (op == wire::kControl) {
      const uint32_t h = r.le32();
      const uint32_t code = r.le32();
      const uint32_t inLen = r.le32();
      const uint32_t outSize = r.le32();
      if (!r.ok() || outSize > wire::kMaxMessage)
        break;
      auto in = r.rest();
      std::vector<uint8_t> image(in.begin(), in.end());
      std::vector<uint8_t> out(outSize);
      uint32_t status;
      IoRequest req{code, image, inLen, out, 0};
      auto it = handles.find(h);
      if (it == handles.end())
        status = ntstatus::kInvalidHandle;
      else if (inLen > image.size())
        status = ntstatus::kInvalidParameter;
      else
        status = it->second->deviceControl(caller, req);
      const uint32_t ret = std::min<uint32_t>(req.returned, outSize);
      w.le32(status).le32(ret).le32(static_cast<uint32_t>(image.size())).bytes(image);
      w.bytes(std::span<const uint8_t>(out).first(ret));
    } else if (op == wire::kClose) {
      const uint32_t h = r.le32();
      if (!r.ok())
        break;
      auto it = handles.find(h);
      uint32_t status = ntstatus::kInvalidHandle;
      if (it != handles.end()) {
        it->second->close(caller);
        handles.erase(it);
        status = ntstatus::kSuccess;
      }
      w.le32(status);
    } else {
      break;
    }
    if (!wire::sendMessage(fd, reply))
      break;
  }
  // A process that goes away closes what it left open.
  for (auto& [h, dev] : handles)
    dev->close(caller);
}

void KernelHost::State::acceptLoop() {
  while (!stopping) {
    pollfd p{listenFd, POLLIN, 0};
    const int n = ::poll(&p, 1, 200);
    // The host ends when its endpoint file was removed or replaced (the machine went away).
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_ino != inode)
      break;
    if (n <= 0)
      continue;
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    std::lock_guard lock(mutex);
    // Connections whose process went away are reaped here.
    for (auto it = conns.begin(); it != conns.end();) {
      if (*it->finished) {
        it->thread.join();
        ::close(it->fd);
        it = conns.erase(it);
      } else {
        ++it;
      }
    }
    auto finished = std::make_shared<std::atomic<bool>>(false);
    conns.push_back({fd, {}, finished});
    conns.back().thread = std::thread([this, fd, finished] {
      serve(fd);
      ::shutdown(fd, SHUT_RDWR);
      *finished = true;
    });
  }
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
