// The Win32-shaped user-mode calls, and their routing to the in-process kernel or to the
// machine's kernel host over a small pool of connections (one per request in flight).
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
    case ntstatus::kCancelled:
      return err::kOperationAborted;
    case ntstatus::kBufferTooSmall:
      return err::kInsufficientBuffer;
    case ntstatus::kInsufficientResources:
      return err::kNotEnoughMemory;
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
  // The buffer grows with the bytes that arrive, not with the length announced: a length
  // alone reserves nothing.
  constexpr size_t kStep = 1u << 20;
  payload->clear();
  for (size_t have = 0; have < n;) {
    const size_t step = std::min<size_t>(n - have, kStep);
    payload->resize(have + step);
    if (!readAll(fd, payload->data() + have, step))
      return false;
    have += step;
  }
  return true;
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

namespace {

// A handle of the in-process kernel, with its cancel generation.
struct LocalHandle {
  std::shared_ptr<FileObject> file;
  uint32_t generation = 0;
};

// Where the calls of this process go, and the handles they opened.
struct Client {
  std::mutex mutex;
  std::shared_ptr<Kernel> inProcess;
  std::map<Handle, LocalHandle> local;  // in-process handles
  Handle nextLocal = 4;
  std::map<Handle, uint32_t> generations;  // cancel generations of host handles (missing: 0)
  // Idle connections to the host; a forked child does not share its parent's, and another
  // machine needs others.
  std::vector<int> idle;
  pid_t owner = 0;
  std::string path;
};

// Idle connections kept for the next requests; more are made while more requests are in flight.
constexpr size_t kMaxIdle = 8;

// Lives as long as the process: handles may close at exit.
Client& client() { return processState<Client>(); }

std::filesystem::path endpoint() { return plat::Machine::current().runDir() / "kernel"; }

int connectEndpoint(const std::string& path) {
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

// A connection to the kernel host for one request: an idle one, or a new one (the host started
// when missing).
int takeConnection(Client& c) {
  const std::string path = endpoint().string();
  {
    std::lock_guard lock(c.mutex);
    if (c.owner != ::getpid() || c.path != path) {
      if (c.owner == ::getpid())
        for (int fd : c.idle)
          ::close(fd);
      c.idle.clear();
      c.owner = ::getpid();
      c.path = path;
    }
    if (!c.idle.empty()) {
      const int fd = c.idle.back();
      c.idle.pop_back();
      return fd;
    }
  }
  int fd = connectEndpoint(path);
  if (fd < 0) {
    startHost();
    // The host needs a moment to bind; these are real-time waits for another process.
    for (int i = 0; i < 250 && fd < 0; ++i) {
      ::poll(nullptr, 0, 20);
      fd = connectEndpoint(path);
    }
  }
  return fd;
}

void giveBack(Client& c, int fd) {
  std::lock_guard lock(c.mutex);
  if (c.owner == ::getpid() && c.path == endpoint().string() && c.idle.size() < kMaxIdle) {
    c.idle.push_back(fd);
    return;
  }
  ::close(fd);
}

// One request to the host and its answer; false when the host went away.
bool roundTrip(Client& c, const std::vector<uint8_t>& request, std::vector<uint8_t>* reply) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = takeConnection(c);
    if (fd < 0)
      return false;
    if (wire::sendMessage(fd, request) && wire::receiveMessage(fd, reply)) {
      giveBack(c, fd);
      return true;
    }
    ::close(fd);
    // Requests that carry handles of a lost host are not repeated.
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
  std::unique_lock lock(c.mutex);
  if (auto k = c.inProcess) {
    lock.unlock();
    uint32_t status = ntstatus::kSuccess;
    auto file = k->open(link, Caller{::getpid()}, &status);
    if (!file)
      return ntFailure(status);
    lock.lock();
    const Handle h = c.nextLocal;
    c.nextLocal += 4;
    c.local[h] = LocalHandle{file, 0};
    return h;
  }
  lock.unlock();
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

// One request on a handle, to the in-process kernel or through the host; the bytes of output
// (or, for a write, the bytes taken). The first inSize bytes of `image` are the input (the data
// of a write); with inPlace the driver's image comes back into `image`; `out` receives the
// output.
struct Call {
  Major major;
  uint32_t code = 0;
  std::span<uint8_t> image;
  uint32_t inSize = 0;
  bool inPlace = false;
  std::span<uint8_t> out;
};

// The in-process entry of a handle (the client's lock held).
plat::Result<LocalHandle*> localHandle(Client& c, Handle h) {
  auto it = c.local.find(h);
  if (it == c.local.end())
    return ntFailure(ntstatus::kInvalidHandle);
  return &it->second;
}

plat::Result<uint32_t> request(Handle h, const Call& call) {
  const uint32_t outSize = static_cast<uint32_t>(call.out.size());
  Client& c = client();
  std::unique_lock lock(c.mutex);
  if (auto k = c.inProcess) {
    LocalHandle* local = SV_TRY(localHandle(c, h));
    auto file = local->file;
    const uint32_t generation = local->generation;
    lock.unlock();  // requests of different threads run side by side, as in a kernel
    auto irp = std::make_shared<Irp>();
    irp->major = call.major;
    irp->code = call.code;
    irp->input.assign(call.image.begin(), call.image.end());
    irp->inputLength = call.inSize;
    irp->inPlace = call.inPlace;
    // A control's output buffer is the driver's to write whole: it starts as the caller's.
    if (call.major == Major::DeviceControl)
      irp->output.assign(call.out.begin(), call.out.end());
    else
      irp->output.resize(outSize);
    const uint32_t status = k->submit(file, irp, generation)->wait();
    if (status != ntstatus::kSuccess)
      return ntFailure(status);
    if (call.major == Major::Write)
      return std::min<uint32_t>(irp->information, call.inSize);
    if (call.inPlace && irp->input.size() == call.image.size())
      std::memcpy(call.image.data(), irp->input.data(), irp->input.size());
    const uint32_t n = std::min(irp->information, outSize);
    const size_t back = call.major == Major::DeviceControl ? irp->output.size() : n;
    if (back > 0 && irp->output.size() == outSize)
      std::memcpy(call.out.data(), irp->output.data(), back);
    return n;
  }
  auto g = c.generations.find(h);
  const uint32_t generation = g == c.generations.end() ? 0 : g->second;
  lock.unlock();
  std::vector<uint8_t> msg;
  ByteWriter w(msg);
  if (call.major == Major::DeviceControl) {
    w.u8(wire::kControl).le32(h).le32(generation).le32(call.code).le32(call.inSize).le32(outSize);
    w.u8(call.inPlace ? 1 : 0).bytes(call.out).bytes(call.image);
  } else if (call.major == Major::Read) {
    w.u8(wire::kRead).le32(h).le32(generation).le32(outSize);
  } else {
    w.u8(wire::kWrite).le32(h).le32(generation).bytes(call.image);
  }
  const auto reply = SV_TRY(askHost(c, msg));
  ByteReader r(reply);
  const uint32_t status = r.le32();
  const uint32_t information = r.le32();
  const uint32_t size = r.le32();
  const auto image = r.take(size);
  if (!r.ok())
    return plat::fail(err::kDeviceNotConnected);
  if (status != ntstatus::kSuccess)
    return ntFailure(status);
  if (call.major == Major::Write)
    return std::min<uint32_t>(information, call.inSize);
  if (call.inPlace) {
    if (size != call.image.size())
      return plat::fail(err::kDeviceNotConnected);
    std::memcpy(call.image.data(), image.data(), image.size());
  }
  const auto output = r.rest();
  const uint32_t n = std::min(outSize, information);
  // A control gives its whole output buffer back; a read the bytes it filled.
  const size_t back = call.major == Major::DeviceControl ? outSize : n;
  if (output.size() != back)
    return plat::fail(err::kDeviceNotConnected);
  if (back > 0)
    std::memcpy(call.out.data(), output.data(), back);
  return n;
}

// Finishes a call that moves bytes: their count goes to *count (left 0 on failure).
bool finishCount(const plat::Result<uint32_t>& r, uint32_t* count) {
  if (r.ok() && count)
    *count = *r;
  return finish(r);
}

plat::Result<void> cancelRequests(Handle h) {
  Client& c = client();
  std::unique_lock lock(c.mutex);
  if (auto k = c.inProcess) {
    LocalHandle* local = SV_TRY(localHandle(c, h));
    const uint32_t generation = ++local->generation;
    auto file = local->file;
    lock.unlock();
    k->cancel(*file, generation);
    return {};
  }
  const uint32_t generation = ++c.generations[h];
  lock.unlock();
  std::vector<uint8_t> msg;
  ByteWriter(msg).u8(wire::kCancel).le32(h).le32(generation);
  const auto reply = SV_TRY(askHost(c, msg));
  ByteReader r(reply);
  const uint32_t status = r.le32();
  if (!r.ok())
    return plat::fail(err::kDeviceNotConnected);
  if (status != ntstatus::kSuccess) {
    std::lock_guard again(c.mutex);
    c.generations.erase(h);
    return ntFailure(status);
  }
  return {};
}

plat::Result<void> closeDevice(Handle h) {
  Client& c = client();
  std::unique_lock lock(c.mutex);
  if (auto k = c.inProcess) {
    auto file = SV_TRY(localHandle(c, h))->file;
    c.local.erase(h);
    lock.unlock();
    k->close(file);
    return {};
  }
  c.generations.erase(h);
  lock.unlock();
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
  return finishCount(request(h, Call{Major::DeviceControl, code, image, inSize, true, {}}), returned);
}

bool deviceIoControl(Handle h, uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                     uint32_t* returned) {
  if (returned)
    *returned = 0;
  if ((inSize > 0 && in == nullptr) || (outSize > 0 && out == nullptr))
    return finish(plat::Result<void>(ntFailure(ntstatus::kInvalidParameter)));
  std::span<uint8_t> input(static_cast<uint8_t*>(in), inSize);
  return finishCount(request(h, Call{Major::DeviceControl, code, input, inSize, false,
                                     std::span(static_cast<uint8_t*>(out), outSize)}),
                     returned);
}

bool readFile(Handle h, std::span<uint8_t> out, uint32_t* read) {
  if (read)
    *read = 0;
  return finishCount(request(h, Call{Major::Read, 0, {}, 0, false, out}), read);
}

bool writeFile(Handle h, std::span<const uint8_t> bytes, uint32_t* written) {
  if (written)
    *written = 0;
  // The request only reads the caller's bytes; the span is writable for the shared path.
  std::span<uint8_t> data(const_cast<uint8_t*>(bytes.data()), bytes.size());
  return finishCount(request(h, Call{Major::Write, 0, data, static_cast<uint32_t>(bytes.size()), false, {}}), written);
}

bool cancelIo(Handle h) { return finish(cancelRequests(h)); }

bool closeHandle(Handle h) { return finish(closeDevice(h)); }

}  // namespace plat::kernel
