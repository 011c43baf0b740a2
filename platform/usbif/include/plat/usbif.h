// The outside USB device-interface driver as a driver of the machine's kernel: one device per
// attached USB device, reached by its interface's file name, with reads and writes, the
// device-id request and the device-event request; and the user-mode calls that reach it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plat/kernel.h"

namespace plat::usbif {

// The driver's requests.
inline constexpr uint32_t kIoctlGetDeviceId = 0x8000200C;        // in: 16 bytes; out: up to 128 bytes
inline constexpr uint32_t kIoctlWaitOnDeviceEvent = 0x80002008;  // out: the client's event buffer
inline constexpr uint32_t kDeviceIdSize = 128;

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
  // nullopt.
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

// Adds the driver's device over one function to a kernel (the driver "\Driver\SvUsbIf" is
// loaded with its first device), reachable as "\\.\<linkName>".
//
// Reads give what the device has to send (0 bytes at once when it has nothing); writes give the
// bytes the device took. The event wait pends until the device raises an event (it completes
// with the request record, 8 bytes or fewer when the caller's buffer is smaller), until the
// device is unplugged (kDeviceNotConnected, also when it is gone as the wait starts), or until
// it is cancelled by cancelIo or the close of its handle (kCancelled). An event raised while no
// wait pends is kept for the next wait. Writes, reads and the device id fail with
// kDeviceNotConnected while the device is unplugged.
void addUsbInterfaceDevice(kernel::Kernel& kernel, std::string_view linkName, std::shared_ptr<UsbFunction> function);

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
