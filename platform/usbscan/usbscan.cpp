// The still-image USB scanner driver: register requests, the device-event wait and bulk data of
// each attached scanner.
#include "plat/usbscan.h"

#include <cstring>
#include <mutex>
#include <string>

#include "plat/bytes.h"
#include "plat/sti_scanner_io.h"

namespace plat::usbscan {

namespace {

namespace k = kernel;
namespace io = sti::scanio;
namespace st = kernel::ntstatus;

// Connects each scanner function to a kernel device that passes on register requests, bulk
// transfers and event waits. Register data is exchanged inside the request's own image, while bulk
// reads and writes use the request buffers. An event wait is parked on the device and finished by
// deliverEvent, which runs both when a wait is registered and when the function signals an event,
// so either may come first. The device's lock guards the parked wait, and requests are completed
// only after it is released.
constexpr char kDriverName[] = "\\Driver\\SvUsbScan";
constexpr size_t kMaxTransfer = 1u << 20;  // one bulk read gives at most this much

class ScannerDevice final : public k::DeviceObject {
 public:
  explicit ScannerDevice(std::shared_ptr<ScannerFunction> f) : function(std::move(f)) {}
  std::shared_ptr<ScannerFunction> function;
  std::mutex lock;
  std::shared_ptr<k::Irp> wait;  // the pending device-event wait

  // Completes the pending wait with a record that came.
  void deliverEvent() {
    // Held outside the locked block so that the request can be completed after the lock is
    // released.
    std::shared_ptr<k::Irp> irp;
    std::optional<std::array<uint8_t, 8>> event;
    {
      std::lock_guard g(lock);
      // With nobody waiting, the event is not taken from the function and stays there for the next
      // wait.
      if (!wait)
        return;
      event = function->takeEvent();
      if (!event || !wait->clearCancelRoutine())
        return;
      // Empties the slot, so a new wait can be accepted as soon as the lock is free.
      irp.swap(wait);
    }
    const size_t n = std::min(irp->output.size(), event->size());
    std::memcpy(irp->output.data(), event->data(), n);
    irp->information = uint32_t(n);
    // Completing under the lock could deadlock if the completion led to another wait on this
    // device.
    irp->complete(st::kSuccess);
  }
};

uint32_t registers(ScannerDevice& d, k::Irp& irp, bool read) {
  std::vector<uint8_t>& image = irp.input;
  if (irp.inputLength < io::regs::kSize || image.size() < io::regs::kSize)
    return st::kInvalidParameter;
  const uint16_t value = loadLe16(&image[io::regs::kValue]);
  const uint16_t length = loadLe16(&image[io::regs::kLength]);
  const uint32_t at = loadLe32(&image[io::regs::kDataAddress]);
  // The data must lie inside the request's image, after the record.
  if (at < io::regs::kSize || at > image.size() || length > image.size() - at)
    return st::kInvalidParameter;
  // Pointer arithmetic rather than indexing, because at may equal the image size when length is 0.
  const std::span<uint8_t> data(image.data() + at, length);
  if (!d.function->control(read, value, loadLe16(&image[io::regs::kIndex]), data))
    return st::kUnsuccessful;
  irp.information = 0;
  return st::kSuccess;
}

uint32_t deviceControl(k::DeviceObject& object, k::Irp& irp) {
  auto& d = static_cast<ScannerDevice&>(object);
  switch (irp.code) {
    case io::IOCTL_READ_REGISTERS:
      return irp.inPlace ? registers(d, irp, true) : st::kInvalidParameter;
    case io::IOCTL_WRITE_REGISTERS:
      return irp.inPlace ? registers(d, irp, false) : st::kInvalidParameter;
    case io::IOCTL_WAIT_ON_DEVICE_EVENT: {
      if (irp.output.size() < io::regs::kEventSize)
        return st::kBufferTooSmall;
      {
        std::lock_guard g(d.lock);
        if (d.wait)
          return st::kInvalidDeviceRequest;  // one wait at a time
        // Called with d.lock held, so this relies on the routine not being run inside the call: it
        // takes the same lock. A cancel from another thread blocks until the wait below is stored,
        // then clears it.
        if (!irp.setCancelRoutine([&d](k::Irp& i) {
              {
                std::lock_guard g2(d.lock);
                d.wait.reset();
              }
              i.complete(st::kCancelled);
            }))
          return st::kCancelled;
        // The shared pointer keeps the request alive while it is pending.
        d.wait = irp.shared_from_this();
      }
      d.deliverEvent();  // one that came before the wait
      // Returned even if deliverEvent has just completed the request; the result travels through
      // complete().
      return st::kPending;
    }
    default:
      return st::kInvalidDeviceRequest;
  }
}

uint32_t read(k::DeviceObject& object, k::Irp& irp) {
  auto& d = static_cast<ScannerDevice&>(object);
  // A request for 3 MiB is therefore given at most 1 MiB.
  const size_t room = std::min(irp.output.size(), kMaxTransfer);
  // The second min keeps the reported count within the buffer, whatever the function returns.
  irp.information = uint32_t(std::min(d.function->bulkRead(std::span<uint8_t>(irp.output.data(), room)), room));
  return st::kSuccess;
}

uint32_t write(k::DeviceObject& object, k::Irp& irp) {
  auto& d = static_cast<ScannerDevice&>(object);
  const size_t n = std::min<size_t>(irp.inputLength, irp.input.size());
  irp.information = uint32_t(std::min(d.function->bulkWrite(std::span<const uint8_t>(irp.input.data(), n)), n));
  return st::kSuccess;
}

}  // namespace

uint32_t loadUsbScanDriver(k::Kernel& kernel, const std::vector<std::shared_ptr<ScannerFunction>>& functions) {
  return kernel.loadDriver(kDriverName, [&](k::Kernel& kk, k::DriverObject& driver) -> uint32_t {
    driver[k::Major::DeviceControl] = deviceControl;
    driver[k::Major::Read] = read;
    driver[k::Major::Write] = write;
    for (size_t i = 0; i < functions.size(); ++i) {
      const std::string name = "\\Device\\Usbscan" + std::to_string(i);
      auto device = kk.createDevice<ScannerDevice>(driver, name, functions[i]);
      if (!device)
        return st::kObjectNameCollision;
      // The device owns the function and the function keeps this callback, so a strong pointer
      // would form a cycle and neither would be freed.
      std::weak_ptr<ScannerDevice> weak = device;
      functions[i]->setEventNotify([weak] {
        if (auto d = weak.lock())
          d->deliverEvent();
      });
      if (const uint32_t rc = kk.createSymbolicLink("Usbscan" + std::to_string(i), name); rc != st::kSuccess)
        return rc;
    }
    return st::kSuccess;
  });
}

}  // namespace plat::usbscan
