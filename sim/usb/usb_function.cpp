// The simulated device behind the USB device-interface driver stand-in.
#include "sim/usb_function.h"

#include <string>

#include "sim/hardware.h"

namespace sim {

size_t UsbDeviceFunction::write(std::span<const uint8_t> bytes) {
  if (!connected())
    return 0;
  return m_device->write(bytes);
}

size_t UsbDeviceFunction::print(std::span<const uint8_t> bytes) {
  std::lock_guard lock(m_device->mutex());
  if (m_device->faults().unplugged())
    return 0;
  m_device->printer().printed.insert(m_device->printer().printed.end(), bytes.begin(), bytes.end());
  return bytes.size();
}

size_t UsbDeviceFunction::read(std::span<uint8_t> out) {
  if (!connected())
    return 0;
  return m_device->read(out);
}

std::vector<uint8_t> UsbDeviceFunction::deviceId() { return m_device->deviceIdBytes(); }

bool UsbDeviceFunction::connected() { return m_device->connected(); }

std::optional<std::array<uint8_t, 8>> UsbDeviceFunction::takeEvent() {
  std::lock_guard lock(m_mutex);
  if (!m_eventPending)
    return std::nullopt;
  m_eventPending = false;
  // The host reads and clears the record itself with the command-request command; the event
  // only shows it.
  std::lock_guard deviceLock(m_device->mutex());
  return m_device->events().peek();
}

void UsbDeviceFunction::raiseEvent(unsigned byte, uint8_t mask) {
  {
    std::lock_guard deviceLock(m_device->mutex());
    m_device->events().raise(byte, mask);
  }
  {
    std::lock_guard lock(m_mutex);
    m_eventPending = true;
  }
  changed();
}

void UsbDeviceFunction::unplug() {
  m_device->faults().unplug();
  {
    std::lock_guard lock(m_mutex);
    m_eventPending = false;
  }
  changed();
}

void UsbDeviceFunction::plug() {
  m_device->faults().plug();
  changed();
}

std::vector<UsbHardware> attachUsbHardware(plat::kernel::Kernel& kernel, const std::filesystem::path& hardwareIni) {
  std::vector<UsbHardware> out;
  for (const plat::UsbAttachment& a : plat::readUsbAttachments(hardwareIni)) {
    Identity id;
    id.model = a.model;
    id.manufacturer = a.manufacturer;
    id.deviceId = a.deviceId;
    auto device = std::make_shared<Device>(id);
    applyConditions(*device, readConditions(hardwareIni, "USB" + std::to_string(a.number)));
    if (!a.plugged)
      device->faults().unplug();
    auto function = std::make_shared<UsbDeviceFunction>(device);
    // The kernel names devices by their link, the file name after "\\.\".
    plat::usbif::addUsbInterfaceDevice(kernel, a.devicePath().substr(4), function);
    out.push_back({a, function});
  }
  return out;
}

}  // namespace sim
