// The outside USB device-interface driver as a driver of the machine's kernel: one device per
// attached USB device, reached by its interface's file name, with reads and writes, the
// device-id request and the device-event request; and the user-mode calls that reach it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plat/kernel.h"
#include "plat/usb.h"

namespace plat::usbif {

// The driver's requests.
inline constexpr uint32_t kIoctlGetDeviceId = 0x8000200C;        // in: 16 bytes; out: up to 128 bytes
inline constexpr uint32_t kIoctlWaitOnDeviceEvent = 0x80002008;  // out: the client's event buffer
inline constexpr uint32_t kDeviceIdSize = 128;
// Raw print data for the device's printer (in: the bytes; out: 4 bytes, LE32 how many the device
// took). The driver hands it on in pieces of kPrintDataPiece bytes as the interface's
// class request kClassPrintData and stops at the first piece the device does not take whole.
inline constexpr uint32_t kIoctlWritePrintData = 0x80002010;
inline constexpr uint32_t kPrintDataPiece = 4096;

// The endpoints of the device's one interface (vendor class FFh), and the interface's class
// request that answers the device id (data from the device).
inline constexpr uint8_t kBulkOutEndpoint = 0x01;
inline constexpr uint8_t kBulkInEndpoint = 0x82;
inline constexpr uint8_t kInterruptEndpoint = 0x83;
inline constexpr uint8_t kClassGetDeviceId = 0x00;
// The class request that carries raw print data to the device (data to the device).
inline constexpr uint8_t kClassPrintData = 0x04;
inline constexpr uint16_t kMaxPacket = 64;
inline constexpr uint16_t kEventPacket = 8;

// The USB function of a device. A subclass gives its bytes (writes, reads, the device id, event
// records); the USB side, as the stack reaches it, is built on them: descriptors of one
// configuration with one interface and the three endpoints above, bulk OUT taking the written
// bytes, bulk IN giving what the device has to send (a zero-length packet when it has nothing),
// the interrupt endpoint giving each event record (pending until there is one), the class
// request kClassGetDeviceId, and the class request kClassPrintData taking print data. Calls come
// from several threads.
class UsbFunction : public kernel::usb::Function {
 public:
  // Takes command bytes; returns how many the device took (fewer when it stalls or is gone).
  virtual size_t write(std::span<const uint8_t> bytes) = 0;
  // Gives at most out.size() bytes of the pending response; 0 when nothing is pending.
  virtual size_t read(std::span<uint8_t> out) = 0;
  // Takes raw print data (the printer's own language, not commands) for the device's printer;
  // returns how many bytes it took. A function without a printer takes none.
  virtual size_t print(std::span<const uint8_t>) { return 0; }
  // The device id as the device reports it: BE16 length (the two bytes included) and the text;
  // empty when the device is gone.
  virtual std::vector<uint8_t> deviceId() = 0;
  bool connected() override = 0;
  // The device's 8-byte request record when it raised an event since the last call, else
  // nullopt.
  virtual std::optional<std::array<uint8_t, 8>> takeEvent() = 0;
  // The ids of the device descriptor.
  virtual uint16_t vendorId() { return 0x5A1C; }
  virtual uint16_t productId() { return 0x7C40; }

  // Makes an endpoint stall every transfer until the stack clears its halt (a pipe reset).
  void stallEndpoint(uint8_t endpoint);

  // The USB side.
  std::optional<std::vector<uint8_t>> descriptor(uint8_t type, uint8_t index, uint16_t language) override;
  bool setConfiguration(uint8_t value) override;
  uint32_t control(const kernel::usb::Setup& setup, std::span<uint8_t> data, uint32_t* done) override;
  uint32_t transferOut(uint8_t endpoint, std::span<const uint8_t> bytes, uint32_t* done) override;
  uint32_t transferIn(uint8_t endpoint, std::span<uint8_t> out, uint32_t* done) override;
  void clearHalt(uint8_t endpoint) override;

 private:
  bool stalled(uint8_t endpoint);
  std::mutex m_haltMutex;
  std::vector<uint8_t> m_halted;
};

// Adds the driver's device over one function to a kernel (the driver "\Driver\SvUsbIf" is
// loaded with its first device), reachable as "\\.\<linkName>". The function is attached to a
// port of the USB stack (plat/usb.h) and the driver reaches it only through the stack's
// requests: it selects the configuration, reads and writes with bulk transfers on its pipes and
// waits for events with a transfer on the interrupt pipe.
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
// Hands raw print data to the device's printer (kIoctlWritePrintData); *written is what the
// device took. False with the last error set when the request fails.
bool writePrintData(kernel::Handle h, std::span<const uint8_t> bytes, uint32_t* written);

}  // namespace plat::usbif
