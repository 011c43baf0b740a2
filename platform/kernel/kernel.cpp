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
#include <cstring>
#include <filesystem>

#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/kernel.h"
#include "plat/machine.h"
#include "plat/process.h"
#include "plat/process_state.h"
#include "plat/result.h"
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
  uint8_t len[4];
  storeLe32(len, static_cast<uint32_t>(payload.size()));
  return writeAll(fd, len, sizeof len) && writeAll(fd, payload.data(), payload.size());
}

bool receiveMessage(int fd, std::vector<uint8_t>* payload) {
  uint8_t len[4];
  if (!readAll(fd, len, 4))
    return false;
  const uint32_t n = loadLe32(len);
  if (n > kMaxMessage)
    return false;
  payload->resize(n);
  return readAll(fd, payload->data(), n);
}

std::string linkNameOf(std::string_view path) {
  constexpr std::string_view kPrefix = "\\\\.\\";
  if (path.substr(0, kPrefix.size()) != kPrefix || path.size() == kPrefix.size())
    return {};
  const std::string_view name = path.substr(kPrefix.size());
  if (std::any_of(name.begin(), name.end(),
                  [](char c) { return c == '\\' || c == '/' || static_cast<unsigned char>(c) < 0x20; }))
    return {};
  return toUpperAscii(name);
}

}  // namespace wire

void Kernel::addDevice(std::string linkName, std::shared_ptr<Device> device) {
  std::lock_guard lock(m_mutex);
  m_devices[toUpperAscii(linkName)] = std::move(device);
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
  pid_t fdOwner = 0;   // a forked child does not share its parent's connection
  std::string fdPath;  // the endpoint it reaches; another machine needs another connection
};

// Lives as long as the process: handles may close at exit.
Client& client() { return processState<Client>(); }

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

// The Win32 error of a failed NT status, for a Result.
plat::Error ntFailure(uint32_t ntStatus) { return plat::fail(win32Error(ntStatus)); }

// Leaves a call's outcome as the thread's last error; whether it succeeded.
template <class T>
bool finish(const plat::Result<T>& r) {
  plat::setLastError(r.ok() ? err::kSuccess : r.error());
  return r.ok();
}

// One request to the host; its reply, or kDeviceNotConnected when the host went away.
plat::Result<std::vector<uint8_t>> askHost(Client& c, const std::vector<uint8_t>& request) {
  std::vector<uint8_t> reply;
  if (!roundTrip(c, request, &reply))
    return plat::fail(err::kDeviceNotConnected);
  return reply;
}

plat::Result<Handle> openDevice(const std::string& link, uint32_t access, uint32_t share, uint32_t disposition,
                                uint32_t flags) {
  Client& c = client();
  std::lock_guard lock(c.mutex);
  if (c.inProcess) {
    auto dev = c.inProcess->find(link);
    if (!dev)
      return plat::fail(err::kFileNotFound);
    const uint32_t s = dev->create(Caller{::getpid()});
    if (s != ntstatus::kSuccess)
      return ntFailure(s);
    const Handle h = c.nextLocal;
    c.nextLocal += 4;
    c.local[h] = dev;
    return h;
  }
  std::vector<uint8_t> req;
  ByteWriter(req).u8(wire::kOpen).le32(access).le32(share).le32(disposition).le32(flags).text(link);
  const auto reply = SV_TRY(askHost(c, req));
  ByteReader r(reply);
  const uint32_t status = r.le32();
  const Handle handle = r.le32();
  if (!r.ok())
    return plat::fail(err::kDeviceNotConnected);
  if (status != ntstatus::kSuccess)
    return ntFailure(status);
  return handle;
}

// One control request, to the in-process kernel or through the host; the number of output
// bytes. The first inSize bytes of `image` are the input; `out` receives the output. With
// imageBack the host hands the whole image back (of the same size) and it is copied into
// `image`, as the in-process device changes it in place.
plat::Result<uint32_t> control(Handle h, uint32_t code, std::span<uint8_t> image, uint32_t inSize,
                               std::span<uint8_t> out, bool imageBack) {
  const uint32_t outSize = static_cast<uint32_t>(out.size());
  Client& c = client();
  std::unique_lock lock(c.mutex);
  if (c.inProcess) {
    auto it = c.local.find(h);
    if (it == c.local.end())
      return ntFailure(ntstatus::kInvalidHandle);
    auto dev = it->second;
    lock.unlock();  // requests of different threads run side by side, as in a kernel
    IoRequest req{code, image, inSize, out, 0};
    const uint32_t s = dev->deviceControl(Caller{::getpid()}, req);
    if (s != ntstatus::kSuccess)
      return ntFailure(s);
    return std::min(req.returned, outSize);
  }
  std::vector<uint8_t> msg;
  ByteWriter(msg).u8(wire::kControl).le32(h).le32(code).le32(inSize).le32(outSize).bytes(image);
  const auto reply = SV_TRY(askHost(c, msg));
  ByteReader r(reply);
  const uint32_t status = r.le32();
  const uint32_t ret = r.le32();
  const uint32_t size = r.le32();
  const auto back = r.take(size);
  if (!r.ok() || (imageBack && size != image.size()))
    return plat::fail(err::kDeviceNotConnected);
  if (status != ntstatus::kSuccess)
    return ntFailure(status);
  if (imageBack)
    std::memcpy(image.data(), back.data(), back.size());
  const auto output = r.rest();
  const size_t n = std::min<size_t>(output.size(), std::min<size_t>(outSize, ret));
  if (n > 0)
    std::memcpy(out.data(), output.data(), n);
  return static_cast<uint32_t>(n);
}

// Finishes a control call: the bytes returned go to *returned (left 0 on failure).
bool finishControl(const plat::Result<uint32_t>& r, uint32_t* returned) {
  if (r.ok() && returned)
    *returned = *r;
  return finish(r);
}

plat::Result<void> closeDevice(Handle h) {
  Client& c = client();
  std::unique_lock lock(c.mutex);
  if (c.inProcess) {
    auto it = c.local.find(h);
    if (it == c.local.end())
      return ntFailure(ntstatus::kInvalidHandle);
    auto dev = it->second;
    c.local.erase(it);
    lock.unlock();
    dev->close(Caller{::getpid()});
    return {};
  }
  std::vector<uint8_t> msg;
  ByteWriter(msg).u8(wire::kClose).le32(h);
  std::vector<uint8_t> reply;
  // A host that went away has closed the handle with the connection.
  if (!roundTrip(c, msg, &reply))
    return ntFailure(ntstatus::kInvalidHandle);
  ByteReader r(reply);
  const uint32_t status = r.le32();
  if (!r.ok() || status != ntstatus::kSuccess)
    return ntFailure(ntstatus::kInvalidHandle);
  return {};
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
  const auto h = openDevice(link, access, share, disposition, flags);
  finish(h);
  return h.valueOr(kInvalidHandle);
}

bool deviceIoControlInPlace(Handle h, uint32_t code, std::span<uint8_t> image, uint32_t inSize, uint32_t* returned) {
  if (returned)
    *returned = 0;
  if (inSize > image.size())
    return finish(plat::Result<void>(ntFailure(ntstatus::kInvalidParameter)));
  return finishControl(control(h, code, image, inSize, {}, /*imageBack=*/true), returned);
}

bool deviceIoControl(Handle h, uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                     uint32_t* returned) {
  if (returned)
    *returned = 0;
  if ((inSize > 0 && in == nullptr) || (outSize > 0 && out == nullptr))
    return finish(plat::Result<void>(ntFailure(ntstatus::kInvalidParameter)));
  std::vector<uint8_t> image(static_cast<uint8_t*>(in), static_cast<uint8_t*>(in) + inSize);
  return finishControl(
      control(h, code, image, inSize, std::span(static_cast<uint8_t*>(out), outSize), /*imageBack=*/false), returned);
}

bool closeHandle(Handle h) { return finish(closeDevice(h)); }

}  // namespace plat::kernel
