// The simulated device's USB function: command bytes gathered from writes, the response and its
// data given back by reads, raw print data for the print sink, the device id, event records and
// unplugging; and the attachment of the USB devices of hardware.ini to a kernel.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "plat/kernel.h"
#include "plat/setupapi.h"
#include "plat/usbif.h"
#include "sim/device.h"

namespace sim {

class UsbDeviceFunction : public plat::usbif::UsbFunction {
 public:
  explicit UsbDeviceFunction(std::shared_ptr<Device> device) : m_device(std::move(device)) {}

  size_t write(std::span<const uint8_t> bytes) override;
  // Raw print data goes to the print sink as it stands, while the device is plugged in.
  size_t print(std::span<const uint8_t> bytes) override;
  size_t read(std::span<uint8_t> out) override;
  std::vector<uint8_t> deviceId() override;
  bool connected() override;
  std::optional<std::array<uint8_t, 8>> takeEvent() override;

  // Sets bits of the device's request record and signals the event to a waiting host.
  void raiseEvent(unsigned byte, uint8_t mask);
  // Pulls the device out (pending event waits fail) and plugs it back in.
  void unplug();
  void plug();

  Device& device() { return *m_device; }

 private:
  std::shared_ptr<Device> m_device;
  std::mutex m_mutex;
  bool m_eventPending = false;
};

struct UsbHardware {
  plat::UsbAttachment attachment;
  std::shared_ptr<UsbDeviceFunction> function;
};

// Adds a driver device for every USB attachment of <machine>/hardware.ini to the kernel, under
// its interface's file name; returns them so that a test reaches the simulated devices.
std::vector<UsbHardware> attachUsbHardware(plat::kernel::Kernel& kernel, const std::filesystem::path& hardwareIni);

}  // namespace sim
