// The kernel's device table, the Win32-shaped user-mode calls, and the routing of those calls
// to the in-process kernel or to the machine's kernel host.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "plat/kernel.h"
#include "plat/machine.h"
#include "plat/process.h"
#include "plat/win32.h"
#include "protocol.h"

namespace plat::kernel {

uint32_t win32Error(uint32_t s) {
  switch (s) {
    case ntstatus::kSuccess:
      return err::kSuccess;
    case ntstatus::kInvalidParameter:
      return err::kInvalidParameter;
    case ntstatus::kInvalidDeviceRequest:
      return err::kInvalidFunction;
    case ntstatus::kNoMemory:
      return err::kNotEnoughMemory;
    case ntstatus::kAccessDenied:
      return err::kAccessDenied;
    case ntstatus::kObjectNameNotFound:
      return err::kFileNotFound;
    case ntstatus::kInvalidHandle:
    case ntstatus::kFileClosed:
      return err::kInvalidHandle;
    case ntstatus::kDeviceNotConnected:
      return err::kDeviceNotConnected;
    default:
      return err::kGenFailure;
  }
}

namespace wire {

namespace {
// Moves all n bytes through `io` (one send or receive call), going on after interrupted calls;
// false when the peer is gone or the call fails.
template <class Byte, class Io>
bool transferAll(Byte* p, size_t n, Io io) {
  while (n > 0) {
    const ssize_t done = io(p, n);
    if (done < 0 && errno == EINTR)
      continue;
    if (done <= 0)
      return false;
    p += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}
bool writeAll(int fd, const uint8_t* p, size_t n) {
  return transferAll(p, n, [fd](const uint8_t* at, size_t left) { return ::send(fd, at, left, MSG_NOSIGNAL); });
}
bool readAll(int fd, uint8_t* p, size_t n) {
  return transferAll(p, n, [fd](uint8_t* at, size_t left) { return ::recv(fd, at, left, 0); });
}
}  // namespace

bool sendMessage(int fd, const std::vector<uint8_t>& payload) {
  if (payload.size() > kMaxMessage)
    return false;
  std::vector<uint8_t> len;
  put32(len, static_cast<uint32_t>(payload.size()));
  return writeAll(fd, len.data(), len.size()) && writeAll(fd, payload.data(), payload.size());
}

bool receiveMessage(int fd, std::vector<uint8_t>* payload) {
  uint8_t len[4];
  if (!readAll(fd, len, 4))
    return false;
  const uint32_t n = uint32_t{len[0]} | (uint32_t{len[1]} << 8) | (uint32_t{len[2]} << 16) | (uint32_t{len[3]} << 24);
  if (n > kMaxMessage)
    return false;
  payload->resize(n);
  return readAll(fd, payload->data(), n);
}

std::string linkNameOf(std::string_view path) {
  constexpr std::string_view kPrefix = "\\\\.\\";
  if (path.substr(0, kPrefix.size()) != kPrefix || path.size() == kPrefix.size())
    return {};
  std::string name(path.substr(kPrefix.size()));
  for (char& c : name) {
    if (c == '\\' || c == '/' || static_cast<unsigned char>(c) < 0x20)
      return {};
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name;
}

}  // namespace wire

void Kernel::addDevice(std::string linkName, std::shared_ptr<Device> device) {
  for (char& c : linkName)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::lock_guard lock(m_mutex);
  m_devices[linkName] = std::move(device);
}

std::shared_ptr<Device> Kernel::find(std::string_view linkName) const {
  std::lock_guard lock(m_mutex);
  auto it = m_devices.find(linkName);
  return it == m_devices.end() ? nullptr : it->second;
}

namespace {

// Where the calls of this process go, and the handles they opened.
struct Client {
  std::mutex mutex;
  std::shared_ptr<Kernel> inProcess;
  std::map<Handle, std::shared_ptr<Device>> local;  // in-process handles
  Handle nextLocal = 4;
  int fd = -1;
  pid_t fdOwner = 0;     // a forked child does not share its parent's connection
  std::string fdPath;    // the endpoint it reaches; another machine needs another connection
};

Client& client() {
  static Client* c = new Client;  // lives as long as the process; handles may close at exit
  return *c;
}

std::filesystem::path endpoint() { return plat::Machine::current().runDir() / "kernel"; }

int connectEndpoint() {
  const std::string path = endpoint().string();
  sockaddr_un addr{};
  if (path.size() >= sizeof(addr.sun_path))
    return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Starts the kernel host program of the machine, detached from this process. A host that cannot
// be started needs no report here: the connection attempts that follow fail.
void startHost() { (void)plat::startOnDemand("svkernel"); }

// The connection to the kernel host, made (and the host started) when missing.
int connection(Client& c) {
  const std::string path = endpoint().string();
  if (c.fd >= 0 && c.fdOwner == ::getpid() && c.fdPath == path)
    return c.fd;
  if (c.fd >= 0 && c.fdOwner == ::getpid())
    ::close(c.fd);
  c.fd = -1;
  int fd = connectEndpoint();
  if (fd < 0) {
    startHost();
    // The host needs a moment to bind; these are real-time waits for another process.
    for (int i = 0; i < 250 && fd < 0; ++i) {
      ::poll(nullptr, 0, 20);
      fd = connectEndpoint();
    }
  }
  if (fd >= 0) {
    c.fd = fd;
    c.fdOwner = ::getpid();
    c.fdPath = path;
  }
  return fd;
}

// One request to the host and its answer; nullopt when the host went away.
bool roundTrip(Client& c, const std::vector<uint8_t>& request, std::vector<uint8_t>* reply) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = connection(c);
    if (fd < 0)
      return false;
    if (wire::sendMessage(fd, request) && wire::receiveMessage(fd, reply))
      return true;
    ::close(fd);
    c.fd = -1;
    // Requests that carry handles of the lost connection are not repeated.
    if (request.at(0) != wire::kOpen)
      return false;
  }
  return false;
}

bool fail(uint32_t ntStatus) {
  plat::setLastError(win32Error(ntStatus));
  return false;
}

}  // namespace

void useInProcessKernel(std::shared_ptr<Kernel> kernel) {
  Client& c = client();
  std::lock_guard lock(c.mutex);
  c.inProcess = std::move(kernel);
  c.local.clear();
}

Handle createFile(std::string_view name, uint32_t access, uint32_t share, uint32_t disposition, uint32_t flags) {
  const std::string link = wire::linkNameOf(name);
  if (link.empty()) {
    plat::setLastError(err::kInvalidName);
    return kInvalidHandle;
  }
  Client& c = client();
  std::lock_guard lock(c.mutex);
  if (c.inProcess) {
    auto dev = c.inProcess->find(link);
    if (!dev) {
      plat::setLastError(err::kFileNotFound);
      return kInvalidHandle;
    }
    const uint32_t s = dev->create(Caller{::getpid()});
    if (s != ntstatus::kSuccess) {
      plat::setLastError(win32Error(s));
      return kInvalidHandle;
    }
    const Handle h = c.nextLocal;
    c.nextLocal += 4;
    c.local[h] = dev;
    plat::setLastError(err::kSuccess);
    return h;
  }
  std::vector<uint8_t> req{wire::kOpen};
  wire::put32(req, access);
  wire::put32(req, share);
  wire::put32(req, disposition);
  wire::put32(req, flags);
  wire::putBytes(req, std::span(reinterpret_cast<const uint8_t*>(link.data()), link.size()));
  std::vector<uint8_t> reply;
  if (!roundTrip(c, req, &reply)) {
    plat::setLastError(err::kDeviceNotConnected);
    return kInvalidHandle;
  }
  wire::Reader r(reply);
  uint32_t status, handle;
  if (!r.get32(&status) || !r.get32(&handle)) {
    plat::setLastError(err::kDeviceNotConnected);
    return kInvalidHandle;
  }
  if (status != ntstatus::kSuccess) {
    plat::setLastError(win32Error(status));
    return kInvalidHandle;
  }
  plat::setLastError(err::kSuccess);
  return handle;
}

namespace {

// One control request, to the in-process kernel or through the host. The first inSize bytes of
// `image` are the input; `out` receives the output. With imageBack the host hands the whole
// image back (of the same size) and it is copied into `image`, as the in-process device
// changes it in place.
bool control(Handle h, uint32_t code, std::span<uint8_t> image, uint32_t inSize, std::span<uint8_t> out,
             bool imageBack, uint32_t* returned) {
  const uint32_t outSize = static_cast<uint32_t>(out.size());
  Client& c = client();
  std::unique_lock lock(c.mutex);
  if (c.inProcess) {
    auto it = c.local.find(h);
    if (it == c.local.end())
      return fail(ntstatus::kInvalidHandle);
    auto dev = it->second;
    lock.unlock();  // requests of different threads run side by side, as in a kernel
    IoRequest req{code, image, inSize, out, 0};
    const uint32_t s = dev->deviceControl(Caller{::getpid()}, req);
    if (s != ntstatus::kSuccess)
      return fail(s);
    if (returned)
      *returned = std::min(req.returned, outSize);
    plat::setLastError(err::kSuccess);
    return true;
  }
  std::vector<uint8_t> msg{wire::kControl};
  wire::put32(msg, h);
  wire::put32(msg, code);
  wire::put32(msg, inSize);
  wire::put32(msg, outSize);
  wire::putBytes(msg, image);
  std::vector<uint8_t> reply;
  if (!roundTrip(c, msg, &reply))
    return fail(ntstatus::kDeviceNotConnected);
  wire::Reader r(reply);
  uint32_t status, ret, size;
  std::span<const uint8_t> back;
  if (!r.get32(&status) || !r.get32(&ret) || !r.get32(&size) || (imageBack && size != image.size()) ||
      !r.take(size, &back))
    return fail(ntstatus::kDeviceNotConnected);
  if (status != ntstatus::kSuccess)
    return fail(status);
  if (imageBack)
    std::memcpy(image.data(), back.data(), back.size());
  const auto output = r.rest();
  const size_t n = std::min<size_t>(output.size(), std::min<size_t>(outSize, ret));
  if (n > 0)
    std::memcpy(out.data(), output.data(), n);
  if (returned)
    *returned = static_cast<uint32_t>(n);
  plat::setLastError(err::kSuccess);
  return true;
}

}  // namespace

bool deviceIoControlInPlace(Handle h, uint32_t code, std::span<uint8_t> image, uint32_t inSize, uint32_t* returned) {
  if (returned)
    *returned = 0;
  if (inSize > image.size())
    return fail(ntstatus::kInvalidParameter);
  return control(h, code, image, inSize, {}, /*imageBack=*/true, returned);
}

bool deviceIoControl(Handle h, uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                     uint32_t* returned) {
  if (returned)
    *returned = 0;
  if ((inSize > 0 && in == nullptr) || (outSize > 0 && out == nullptr))
    return fail(ntstatus::kInvalidParameter);
  std::vector<uint8_t> image(static_cast<uint8_t*>(in), static_cast<uint8_t*>(in) + inSize);
  return control(h, code, image, inSize, std::span(static_cast<uint8_t*>(out), outSize), /*imageBack=*/false,
                 returned);
}

bool closeHandle(Handle h) {
  Client& c = client();
  std::unique_lock lock(c.mutex);
  if (c.inProcess) {
    auto it = c.local.find(h);
    if (it == c.local.end())
      return fail(ntstatus::kInvalidHandle);
    auto dev = it->second;
    c.local.erase(it);
    lock.unlock();
    dev->close(Caller{::getpid()});
    plat::setLastError(err::kSuccess);
    return true;
  }
  std::vector<uint8_t> msg{wire::kClose};
  wire::put32(msg, h);
  std::vector<uint8_t> reply;
  if (!roundTrip(c, msg, &reply))
    return fail(ntstatus::kInvalidHandle);
  wire::Reader r(reply);
  uint32_t status;
  if (!r.get32(&status) || status != ntstatus::kSuccess)
    return fail(ntstatus::kInvalidHandle);
  plat::setLastError(err::kSuccess);
  return true;
}

}  // namespace plat::kernel
