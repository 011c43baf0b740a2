// The outside USB device-interface driver as a device of the machine's kernel: one device per
// attached USB device, named by its interface's file name, with plain writes and reads, the
// device-id request and the device-event request; and the user-mode calls that reach it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plat/kernel.h"

namespace plat::usbif {

// The driver's requests.
inline constexpr uint32_t kIoctlGetDeviceId = 0x8000200C;        // in: 16 bytes; out: up to 128 bytes
inline constexpr uint32_t kIoctlWaitOnDeviceEvent = 0x80002008;  // out: the client's event buffer
inline constexpr uint32_t kDeviceIdSize = 128;

// Plain writes and reads. The kernel carries device-control calls only, so this stand-in serves
// the two as requests of its own until the kernel has read and write requests:
//   kIoctlWrite: in = the bytes to write; out = 4 bytes, the count the device took (LE32);
//   kIoctlRead:  out = the caller's buffer; returned = the bytes the device gave (0 when it
//                has nothing to send: a read that would time out).
inline constexpr uint32_t kIoctlWrite = 0x80002100;
inline constexpr uint32_t kIoctlRead = 0x80002104;

// The USB function of a device, as the driver reaches it. Calls come from several threads.
class UsbFunction {
 public:
  virtual ~UsbFunction() = default;
  // Takes command bytes; returns how many the device took (fewer when it stalls or is gone).
  virtual size_t write(std::span<const uint8_t> bytes) = 0;
  // Gives at most out.size() bytes of the pending response; 0 when nothing is pending.
  virtual size_t read(std::span<uint8_t> out) = 0;
  // The device id as the device reports it: BE16 length (the two bytes included) and the text;
  // empty when the device is gone.
  virtual std::vector<uint8_t> deviceId() = 0;
  virtual bool connected() = 0;
  // The device's 8-byte request record when it raised an event since the last call, else
  // nullopt. Called only after the function signalled a change (below).
  virtual std::optional<std::array<uint8_t, 8>> takeEvent() = 0;

  // The driver's side: woken when the function raises an event, is unplugged or comes back.
  using ChangeListener = std::function<void()>;
  void setChangeListener(ChangeListener listener) { m_listener = std::move(listener); }

 protected:
  // The function calls this after each event, unplug and plug.
  void changed() {
    if (m_listener)
      m_listener();
  }

 private:
  ChangeListener m_listener;
};

// The driver's device object over one function.
//
// The event wait completes with the request record (8 bytes, fewer when the caller's buffer is
// smaller) when the device raises an event, and fails with kDeviceNotConnected when the device is
// unplugged or is gone when the wait starts, and with kFileClosed when the calling process closes
// its last handle of the device while the wait runs. The kernel completes every request inside
// the call, so a caller that must be able to stop waiting gives the wait a slice: a 4-byte input
// with the longest wait in machine milliseconds, after which the request completes with 0 bytes
// (nothing yet; the caller issues it again). Without input the wait has no limit.
//
// Writes, reads and the device id fail with kDeviceNotConnected while the device is unplugged.
std::shared_ptr<kernel::Device> makeUsbInterfaceDevice(std::shared_ptr<UsbFunction> function);

// ---------------------------------------------------------------------------------------------
// User mode.

// The 16-byte input of the device-id request: 0, the output size, the output's address (0: the
// output travels as the request's own buffer) and 4 reserved bytes.
std::array<uint8_t, 16> deviceIdRequestInput(uint32_t outputSize = kDeviceIdSize);

// WriteFile and ReadFile on a device handle of this driver. False with the last error set when
// the request fails (ERROR_DEVICE_NOT_CONNECTED for an unplugged device).
bool writeFile(kernel::Handle h, std::span<const uint8_t> bytes, uint32_t* written);
bool readFile(kernel::Handle h, std::span<uint8_t> out, uint32_t* read);

}  // namespace plat::usbif
