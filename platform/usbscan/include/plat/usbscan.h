// The machine's still-image USB scanner driver as a driver of the kernel model
// (`\Driver\SvUsbScan`): one device per attached scanner, reached as "\\.\Usbscan<N>", serving
// the requests of plat/sti_scanner_io.h (register reads and writes of the scanner's vendor
// protocol, the device-event wait) and bulk data as reads and writes. What stands behind a device
// is a `ScannerFunction`; the simulated scanners are in sim/usb/.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "plat/kernel.h"

namespace plat::usbscan {

class ScannerFunction {
 public:
  virtual ~ScannerFunction() = default;
  // A control request: a read fills `data`, a write takes it. False: the device refuses it.
  virtual bool control(bool read, uint16_t value, uint16_t index, std::span<uint8_t> data) = 0;
  // Bulk data: what the device gives (up to out's size) or takes.
  virtual size_t bulkRead(std::span<uint8_t> out) = 0;
  virtual size_t bulkWrite(std::span<const uint8_t> in) = 0;
  // A device event that came (its 8-byte record), if any.
  virtual std::optional<std::array<uint8_t, 8>> takeEvent() = 0;
  // The driver's wake-up when the function has an event for a waiting host.
  void setEventNotify(std::function<void()> notify) { m_notify = std::move(notify); }

 protected:
  void notifyEvent() {
    if (m_notify)
      m_notify();
  }

 private:
  std::function<void()> m_notify;
};

// Loads the driver into `kernel` with a device for each function, "\\.\Usbscan0" for the
// first; the load status.
uint32_t loadUsbScanDriver(kernel::Kernel& kernel, const std::vector<std::shared_ptr<ScannerFunction>>& functions);

// The still-image SCSI scanner driver (`\Driver\SvScsiScan`): one device per attached SCSI
// scanner, "\\.\Scanner0" for the first, serving IOCTL_SCSISCAN_CMD (the command record, its
// status byte, sense buffer and data inside the in-place image) and IOCTL_SCSISCAN_SET_TIMEOUT.
class ScsiTarget {
 public:
  virtual ~ScsiTarget() = default;
  // Runs one command: `data` is what goes out (dataIn false) or room for what comes in. The
  // SCSI status byte as the driver reports it (1 success; 80h with sense data in `sense`).
  virtual uint8_t execute(std::span<const uint8_t> cdb, std::span<uint8_t> data, bool dataIn,
                          std::span<uint8_t, 14> sense) = 0;
};
uint32_t loadScsiScanDriver(kernel::Kernel& kernel, const std::vector<std::shared_ptr<ScsiTarget>>& targets);

}  // namespace plat::usbscan
