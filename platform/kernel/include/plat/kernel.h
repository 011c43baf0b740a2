// The machine's kernel: the driver model (driver and device objects, symbolic links, dispatch
// routines, request packets that pend, complete and cancel, completion routines, spin locks,
// work items, the driver registry), the Win32-shaped calls of user processes on device names,
// and the two places the kernel runs (the kernel host program behind <machine>/run/kernel, or
// inside the calling process for tests).
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "plat/hal.h"

namespace plat::kernel {

// Completion statuses of requests, as the kernel reports them.
namespace ntstatus {
inline constexpr uint32_t kSuccess = 0x00000000;
inline constexpr uint32_t kPending = 0x00000103;
inline constexpr uint32_t kUnsuccessful = 0xC0000001;
inline constexpr uint32_t kInvalidParameter = 0xC000000D;
inline constexpr uint32_t kInvalidDeviceRequest = 0xC0000010;
inline constexpr uint32_t kMoreProcessingRequired = 0xC0000016;
inline constexpr uint32_t kNoMemory = 0xC0000017;
inline constexpr uint32_t kAccessDenied = 0xC0000022;
inline constexpr uint32_t kBufferTooSmall = 0xC0000023;
inline constexpr uint32_t kObjectNameNotFound = 0xC0000034;
inline constexpr uint32_t kObjectNameCollision = 0xC0000035;
inline constexpr uint32_t kInvalidHandle = 0xC0000008;
inline constexpr uint32_t kInsufficientResources = 0xC000009A;
inline constexpr uint32_t kDeviceNotConnected = 0xC000009D;
inline constexpr uint32_t kCancelled = 0xC0000120;
inline constexpr uint32_t kFileClosed = 0xC0000128;
inline constexpr uint32_t kNotSupported = 0xC00000BB;
inline constexpr uint32_t kDeviceConfigurationError = 0xC0000182;
inline constexpr uint32_t kInvalidDeviceState = 0xC0000184;
}  // namespace ntstatus

// The Win32 error a user-mode call reports for a completion status.
uint32_t win32Error(uint32_t ntStatus);

// ---------------------------------------------------------------------------------------------
// User mode: the CreateFile, ReadFile, WriteFile, DeviceIoControl, CancelIo and CloseHandle
// shapes for device names. Every call waits for its request to complete, however long the
// request stays pending in the driver; requests of several threads of a process run at once.

using Handle = uint32_t;
inline constexpr Handle kInvalidHandle = 0xFFFFFFFFu;

// Opens "\\.\<link>" (the link name is matched ignoring case). Returns kInvalidHandle and
// sets the last error: 2 for a name no device has, 123 for a name that is not a device path,
// 1167 when the kernel cannot be reached. access, share, disposition and flags are kept for
// the shape; the stand-in opens every device for shared use.
Handle createFile(std::string_view name, uint32_t access, uint32_t share, uint32_t disposition, uint32_t flags);

// A device-control call. The input buffer is [in, in + inSize). False with the last error set
// when the request fails: 6 for a bad handle, 1 for a request the device does not serve, 87 for
// bad buffers, 995 for a request cancelled by cancelIo or by the close of its handle.
bool deviceIoControl(Handle h, uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                     uint32_t* returned);
// The same for a request that reaches caller memory through addresses inside its input
// (METHOD_NEITHER): `image` is the input followed by that memory, `inSize` the input length;
// the device works on the image and the caller gets the whole image back.
bool deviceIoControlInPlace(Handle h, uint32_t code, std::span<uint8_t> image, uint32_t inSize, uint32_t* returned);

// ReadFile and WriteFile: the bytes the device gave or took.
bool readFile(Handle h, std::span<uint8_t> out, uint32_t* read);
bool writeFile(Handle h, std::span<const uint8_t> bytes, uint32_t* written);

// Cancels every request of this process on the handle, from whichever thread it came,
// including one issued by another thread that has not reached the driver yet (the CancelIoEx
// shape without an OVERLAPPED). The cancelled calls fail with 995.
bool cancelIo(Handle h);

// Closes the handle; its pending requests complete cancelled.
bool closeHandle(Handle h);

// ---------------------------------------------------------------------------------------------
// Kernel mode.

struct Caller {
  pid_t pid = 0;
};

// Pnp, Power and SystemControl requests come from the kernel and drivers only (plat/pnp.h).
enum class Major : uint8_t {
  Create,
  Close,
  Read,
  Write,
  DeviceControl,
  InternalDeviceControl,
  Pnp,
  Power,
  SystemControl
};
inline constexpr size_t kMajorCount = 9;

class Kernel;
class DeviceObject;
class FileObject;
class Irp;
namespace pnp {
struct Stack;
}

// A dispatch routine answers a request. A status other than kPending completes the request
// with that status at once (irp.information says how many output bytes are valid); kPending
// leaves it to the driver, which completes it later with Irp::complete, from any thread.
using DispatchRoutine = std::function<uint32_t(DeviceObject&, Irp&)>;
// Called at completion, the last added first; kMoreProcessingRequired stops the completion
// (the routine's owner completes the request again later).
using CompletionRoutine = std::function<uint32_t(Irp&)>;
// Called once when a pending request is cancelled; it must complete the request.
using CancelRoutine = std::function<void(Irp&)>;

// A spin lock as the drivers use it: short sections, never held across a wait.
class SpinLock {
 public:
  void acquire() { m_mutex.lock(); }
  void release() { m_mutex.unlock(); }
  // For std::lock_guard and std::unique_lock.
  void lock() { acquire(); }
  void unlock() { release(); }

 private:
  std::mutex m_mutex;
};

// A request packet. Its buffers are the kernel's copies of the caller's: `input` holds the
// input, the data to write, or for an in-place request the whole image (its first
// inputLength bytes are the input, and the image goes back to the caller); `output` is the
// caller's output or read buffer, of its length.
class Irp : public std::enable_shared_from_this<Irp> {
 public:
  Major major = Major::DeviceControl;
  uint32_t code = 0;  // device-control code
  std::vector<uint8_t> input;
  uint32_t inputLength = 0;
  bool inPlace = false;
  std::vector<uint8_t> output;
  uint32_t information = 0;  // output bytes filled (read, control) or bytes taken (write)
  Caller caller;
  std::shared_ptr<FileObject> file;  // null for requests of drivers to drivers
  // Plug-and-play and power requests: the minor function, and the parameters and answers
  // (plat/pnp.h).
  uint8_t minor = 0;
  std::shared_ptr<pnp::Stack> pnp;

  // The final status, once complete.
  uint32_t status() const;
  bool completed() const;
  bool cancelled() const;

  // Sets the routine that cancels the pending request; false when the request was cancelled
  // already (the driver then completes it with kCancelled itself).
  bool setCancelRoutine(CancelRoutine routine);
  // Takes the routine back before the driver completes the request; false when the cancel
  // has begun (its routine completes the request: the driver leaves it).
  bool clearCancelRoutine();
  // Asks for cancellation: runs the cancel routine if one is set, else marks the request so
  // that setCancelRoutine refuses it.
  void cancel();

  void addCompletionRoutine(CompletionRoutine routine);
  // Completes the request: the completion routines run, then the waiter wakes. A second
  // completion is ignored.
  void complete(uint32_t status);

  // Waits for the completion; the final status.
  uint32_t wait();
  // Calls `notify` once at completion (at once if complete already); the host's wake-up.
  void onCompleted(std::function<void()> notify);

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_done;
  uint32_t m_status = ntstatus::kPending;
  bool m_completed = false;
  bool m_cancelled = false;
  CancelRoutine m_cancel;
  std::vector<CompletionRoutine> m_completions;
  std::vector<std::function<void()>> m_notify;
};

// A driver: its name ("\Driver\QRVPAR") and dispatch table. A missing create or close routine
// succeeds; another missing routine answers kInvalidDeviceRequest.
class DriverObject {
 public:
  explicit DriverObject(std::string name) : m_name(std::move(name)) {}
  const std::string& name() const { return m_name; }
  std::array<DispatchRoutine, kMajorCount> majorFunction;
  DispatchRoutine& operator[](Major m) { return majorFunction[static_cast<size_t>(m)]; }
  // Plug and play: called with each physical device object the driver is to serve; it creates
  // its device object and attaches it to the PDO's stack (plat/pnp.h).
  using AddDeviceRoutine = std::function<uint32_t(DriverObject&, const std::shared_ptr<DeviceObject>& pdo)>;
  AddDeviceRoutine addDevice;

 private:
  std::string m_name;
};

// A device object. Drivers derive their own with the state they keep per device (the device
// extension) and reach it in their dispatch routines with static_cast.
class DeviceObject {
 public:
  virtual ~DeviceObject() = default;
  DriverObject& driver() const { return *m_driver; }
  const std::string& name() const { return m_name; }
  Kernel& kernel() const { return *m_kernel; }

 private:
  friend class Kernel;
  std::shared_ptr<DriverObject> m_driver;
  std::string m_name;
  Kernel* m_kernel = nullptr;
  uint64_t m_sequence = 0;              // creation order
  std::weak_ptr<DeviceObject> m_above;  // the device attached on top (under the kernel's lock)
  std::weak_ptr<DeviceObject> m_below;
};

// An open handle of a process on a device: its pending requests, and the cancel mark that
// cancelIo sets.
class FileObject {
 public:
  FileObject(std::shared_ptr<DeviceObject> device, Caller caller) : m_device(std::move(device)), m_caller(caller) {}
  DeviceObject& device() const { return *m_device; }
  const Caller& caller() const { return m_caller; }

 private:
  friend class Kernel;
  std::shared_ptr<DeviceObject> m_device;
  Caller m_caller;
  std::mutex m_mutex;
  std::set<std::shared_ptr<Irp>> m_pending;
  uint32_t m_cancelledBelow = 0;  // requests issued before this generation are cancelled
  bool m_closed = false;
  bool m_closeSent = false;
};

// The old shape of a device: synchronous create, close and device control. A kernel serves
// one through a driver of its own (addDevice), so that its requests run through the model.
struct IoRequest {
  uint32_t code = 0;
  std::span<uint8_t> image;  // the input, followed by caller memory it reaches; written back
  uint32_t inputLength = 0;
  std::span<uint8_t> output;
  uint32_t returned = 0;  // bytes of output the device filled
};
class Device {
 public:
  virtual ~Device() = default;
  virtual uint32_t create(const Caller&) { return ntstatus::kSuccess; }
  virtual void close(const Caller&) {}
  virtual uint32_t deviceControl(const Caller& caller, IoRequest& request) = 0;
};

class Kernel {
 public:
  Kernel();
  ~Kernel();
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  // Loads a driver: `entry` fills the dispatch table and creates the devices; its status is the
  // load status (a failed load leaves nothing of the driver).
  using DriverEntry = std::function<uint32_t(Kernel&, DriverObject&)>;
  uint32_t loadDriver(std::string name, const DriverEntry& entry);

  // Creates a device object of type D (constructed from args) named `deviceName`
  // ("\Device\QRVPAR"); null when the name is taken. An empty name gets one of the kernel's
  // own ("\Device\00000001"), as for the unnamed devices of plug and play.
  template <class D, class... Args>
  std::shared_ptr<D> createDevice(DriverObject& driver, std::string deviceName, Args&&... args) {
    auto d = std::make_shared<D>(std::forward<Args>(args)...);
    if (!registerDevice(driver, std::move(deviceName), d))
      return nullptr;
    return d;
  }
  // Makes the device reachable as "\\.\<linkName>" (ignoring case).
  uint32_t createSymbolicLink(std::string_view linkName, std::string_view deviceName);
  std::shared_ptr<DeviceObject> deviceNamed(std::string_view deviceName) const;
  std::shared_ptr<DriverObject> driverNamed(std::string_view driverName) const;
  std::shared_ptr<DeviceObject> deviceOfLink(std::string_view linkName) const;

  // A request of a driver to a device (IoCallDriver): dispatches it; the request may still be
  // pending on return (wait on it or add a completion routine first).
  void callDriver(DeviceObject& device, const std::shared_ptr<Irp>& irp);
  // A request packet of a driver to a device of another (IoBuildDeviceIoControlRequest).
  static std::shared_ptr<Irp> buildDeviceControl(Major major, uint32_t code, std::vector<uint8_t> input,
                                                 uint32_t outputLength);

  // The requests of processes that drivers left pending and that have not completed yet (a test
  // waits for a request to be pending before it acts on it); requests between drivers are not
  // counted.
  size_t pendingRequests() const { return *m_pendingCount; }

  // Runs `item` on the kernel's worker thread, in order.
  void queueWorkItem(std::function<void()> item);

  // Device stacks. attachDevice puts `source` on top of the stack that `target` belongs to and
  // returns the device it now sits on (IoAttachDeviceToDeviceStack); null when `target` is no
  // longer a device of the kernel. detachDevice takes off what sits on `lower`; topOfStack is
  // the highest device of the stack (IoGetAttachedDevice).
  std::shared_ptr<DeviceObject> attachDevice(DeviceObject& source, DeviceObject& target);
  void detachDevice(DeviceObject& lower);
  std::shared_ptr<DeviceObject> topOfStack(DeviceObject& device) const;
  // Deletes a device object (IoDeleteDevice): its name and links go; whoever still holds it may
  // finish what it is doing with it.
  void deleteDevice(DeviceObject& device);
  // The devices of a driver that are not deleted, in the order they were created.
  std::vector<std::shared_ptr<DeviceObject>> devicesOf(const DriverObject& driver) const;

  // The machine's hardware: port I/O, the hardware description, configuration counts.
  Hal& hal() { return m_hal; }

  // The old device shape under a link name (a driver "\Driver\<link>" with one device).
  void addDevice(std::string linkName, std::shared_ptr<Device> device);

  // The user-mode side, as the in-process client and the kernel host call it.
  // Opens the device behind a link for a process (the create request).
  std::shared_ptr<FileObject> open(std::string_view linkName, const Caller& caller, uint32_t* status);
  // Sends a request on an open handle; `generation` is the caller's cancel generation when it
  // issued the request (see cancel). Returns the request, possibly still pending.
  std::shared_ptr<Irp> submit(const std::shared_ptr<FileObject>& file, std::shared_ptr<Irp> irp, uint32_t generation);
  // Cancels the handle's pending requests and every request issued before `generation`.
  void cancel(FileObject& file, uint32_t generation);
  // Closes a handle: its pending requests are cancelled, and the close request goes to the
  // driver once the last of them has completed.
  void close(const std::shared_ptr<FileObject>& file);

 private:
  bool registerDevice(DriverObject& driver, std::string deviceName, std::shared_ptr<DeviceObject> device);
  void finished(const std::shared_ptr<FileObject>& file, const std::shared_ptr<Irp>& irp);
  void sendClose(const std::shared_ptr<FileObject>& file);
  void workLoop();

  mutable std::mutex m_mutex;
  // Shared with the completions, which may come after the kernel is gone.
  std::shared_ptr<std::atomic<size_t>> m_pendingCount = std::make_shared<std::atomic<size_t>>(0);
  std::map<std::string, std::shared_ptr<DriverObject>, std::less<>> m_drivers;  // upper-case names
  std::map<std::string, std::shared_ptr<DeviceObject>, std::less<>> m_devices;  // upper-case names
  std::map<std::string, std::string, std::less<>> m_links;                      // upper-case names
  uint64_t m_nextSequence = 1;  // creation order of devices; unnamed devices are named after it

  Hal m_hal;

  std::mutex m_workMutex;
  std::condition_variable m_workReady;
  std::deque<std::function<void()>> m_work;
  bool m_workStop = false;
  std::thread m_worker;
};

// The driver registry: a driver's service key "HKLM\System\CurrentControlSet\Services\<name>"
// and its Parameters subkey, read through the machine's registry.
std::optional<uint32_t> readDriverDword(std::string_view service, std::string_view value);
std::optional<std::string> readDriverString(std::string_view service, std::string_view value);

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
