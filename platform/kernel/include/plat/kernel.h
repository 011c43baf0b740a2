// The machine's kernel: device objects behind symbolic link names, the open, device-control
// and close calls of user processes on them, and the two places the kernel runs (the kernel
// host program behind <machine>/run/kernel, or inside the calling process for tests).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace plat::kernel {

// Completion statuses of requests, as the kernel reports them.
namespace ntstatus {
inline constexpr uint32_t kSuccess = 0x00000000;
inline constexpr uint32_t kInvalidParameter = 0xC000000D;
inline constexpr uint32_t kInvalidDeviceRequest = 0xC0000010;
inline constexpr uint32_t kNoMemory = 0xC0000017;
inline constexpr uint32_t kAccessDenied = 0xC0000022;
inline constexpr uint32_t kObjectNameNotFound = 0xC0000034;
inline constexpr uint32_t kInvalidHandle = 0xC0000008;
inline constexpr uint32_t kFileClosed = 0xC0000128;
inline constexpr uint32_t kDeviceNotConnected = 0xC000009D;
}  // namespace ntstatus

// The Win32 error a user-mode call reports for a completion status.
uint32_t win32Error(uint32_t ntStatus);

// ---------------------------------------------------------------------------------------------
// User mode: the CreateFile, DeviceIoControl and CloseHandle shapes for device names.

using Handle = uint32_t;
inline constexpr Handle kInvalidHandle = 0xFFFFFFFFu;

// Opens "\\.\<link>" (the link name is matched ignoring case). Returns kInvalidHandle and
// sets the last error: 2 for a name no device has, 123 for a name that is not a device path,
// 1167 when the kernel cannot be reached. access, share, disposition and flags are kept for
// the shape; the stand-in opens every device for overlapped, shared use.
Handle createFile(std::string_view name, uint32_t access, uint32_t share, uint32_t disposition, uint32_t flags);

// A device-control call. The input buffer is [in, in + inSize). The request completes before
// the call returns (an overlapped caller finds its event signalled at once). False with the
// last error set when the request fails: 6 for a bad handle, 1 for a request the device does
// not serve, 87 for bad buffers.
bool deviceIoControl(Handle h, uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                     uint32_t* returned);
// The same for a request that reaches caller memory through addresses inside its input
// (METHOD_NEITHER): `image` is the input followed by that memory, `inSize` the input length;
// the device works on the image in place and the caller gets the whole image back.
bool deviceIoControlInPlace(Handle h, uint32_t code, std::span<uint8_t> image, uint32_t inSize, uint32_t* returned);

bool closeHandle(Handle h);

// ---------------------------------------------------------------------------------------------
// Kernel mode: device objects and the kernel that holds them.

struct Caller {
  pid_t pid = 0;
};

struct IoRequest {
  uint32_t code = 0;
  std::span<uint8_t> image;  // the input, followed by caller memory it reaches; written back
  uint32_t inputLength = 0;
  std::span<uint8_t> output;
  uint32_t returned = 0;  // bytes of output the device filled
};

// A device object. Calls may come from several threads at once; the device serialises itself.
class Device {
 public:
  virtual ~Device() = default;
  virtual uint32_t create(const Caller&) { return ntstatus::kSuccess; }
  virtual void close(const Caller&) {}
  virtual uint32_t deviceControl(const Caller& caller, IoRequest& request) = 0;
};

class Kernel {
 public:
  // Makes a device reachable as "\\.\<linkName>".
  void addDevice(std::string linkName, std::shared_ptr<Device> device);
  std::shared_ptr<Device> find(std::string_view linkName) const;

 private:
  mutable std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<Device>, std::less<>> m_devices;  // upper-case names
};

// Where this process's calls go: to `kernel` inside this process ("in-process kernel"), or,
// with nullptr, to the machine's kernel host (started on demand from the program folder).
void useInProcessKernel(std::shared_ptr<Kernel> kernel);

// The kernel host's endpoint: a Unix stream socket, usable only by the machine's users (the
// socket file is the owner's alone and every peer's user id is checked).
class KernelHost {
 public:
  KernelHost();
  ~KernelHost();
  KernelHost(const KernelHost&) = delete;
  KernelHost& operator=(const KernelHost&) = delete;

  // Binds <runDir>/kernel and serves `kernel` on threads of its own. False when another host
  // already serves this machine or the socket cannot be made.
  bool start(const std::string& runDir, std::shared_ptr<Kernel> kernel);
  // Serves until stop() or until the endpoint file is removed or replaced.
  void wait();
  void stop();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace plat::kernel
