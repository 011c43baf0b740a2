// The USB device-interface driver stand-in: its dispatch routines over one USB function per
// device, with the event waits that pend until the function signals a change.
#include "plat/usbif.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "plat/bytes.h"

namespace plat::usbif {

namespace {

namespace nt = kernel::ntstatus;
using kernel::Irp;
using kernel::Major;

constexpr char kDriverName[] = "\\Driver\\SvUsbIf";

// The pending event waits of one device. The function's change listener reaches it weakly, so
// a function that outlives its device wakes nothing.
struct Waits {
  explicit Waits(std::shared_ptr<UsbFunction> f) : function(std::move(f)) {}
  std::shared_ptr<UsbFunction> function;
  kernel::SpinLock lock;
  std::vector<std::shared_ptr<Irp>> pending;

  static void fill(Irp& irp, const std::array<uint8_t, 8>& record) {
    const size_t n = std::min(record.size(), irp.output.size());
    std::memcpy(irp.output.data(), record.data(), n);
    irp.information = static_cast<uint32_t>(n);
  }

  // A change of the function: an unplug fails every wait, an event completes every wait with
  // its record.
  void changed() {
    std::vector<std::shared_ptr<Irp>> done;
    uint32_t status = nt::kSuccess;
    std::optional<std::array<uint8_t, 8>> record;
    {
      std::lock_guard g(lock);
      if (pending.empty())
        return;
      if (!function->connected()) {
        status = nt::kDeviceNotConnected;
      } else {
        record = function->takeEvent();
        if (!record)
          return;
      }
      done.swap(pending);
    }
    for (auto& irp : done) {
      if (!irp->clearCancelRoutine())
        continue;  // being cancelled: the cancel routine completes it
      if (record)
        fill(*irp, *record);
      irp->complete(status);
    }
  }

  uint32_t wait(Irp& irp) {
    std::lock_guard g(lock);
    if (!function->connected())
      return nt::kDeviceNotConnected;
    if (auto record = function->takeEvent()) {
      fill(irp, *record);
      return nt::kSuccess;
    }
    const bool armed = irp.setCancelRoutine([this](Irp& i) {
      {
        std::lock_guard l(lock);
        std::erase_if(pending, [&](const auto& p) { return p.get() == &i; });
      }
      i.complete(nt::kCancelled);
    });
    if (!armed)
      return nt::kCancelled;
    pending.push_back(irp.shared_from_this());
    return nt::kPending;
  }
};

class UsbInterfaceDevice : public kernel::DeviceObject {
 public:
  explicit UsbInterfaceDevice(std::shared_ptr<Waits> w) : waits(std::move(w)) {}
  UsbFunction& function() const { return *waits->function; }
  std::shared_ptr<Waits> waits;
};

UsbInterfaceDevice& usbDevice(kernel::DeviceObject& d) { return static_cast<UsbInterfaceDevice&>(d); }

uint32_t dispatchRead(kernel::DeviceObject& d, Irp& irp) {
  UsbFunction& f = usbDevice(d).function();
  if (!f.connected())
    return nt::kDeviceNotConnected;
  irp.information = static_cast<uint32_t>(f.read(irp.output));
  return nt::kSuccess;
}

uint32_t dispatchWrite(kernel::DeviceObject& d, Irp& irp) {
  UsbFunction& f = usbDevice(d).function();
  if (!f.connected())
    return nt::kDeviceNotConnected;
  irp.information = static_cast<uint32_t>(f.write(std::span(irp.input).first(irp.inputLength)));
  return nt::kSuccess;
}

uint32_t dispatchControl(kernel::DeviceObject& d, Irp& irp) {
  UsbInterfaceDevice& dev = usbDevice(d);
  switch (irp.code) {
    case kIoctlGetDeviceId: {
      if (irp.inputLength < 16 || irp.output.empty())
        return nt::kInvalidParameter;
      if (!dev.function().connected())
        return nt::kDeviceNotConnected;
      const auto id = dev.function().deviceId();
      const size_t n = std::min<size_t>({id.size(), irp.output.size(), kDeviceIdSize});
      std::fill_n(irp.output.begin(), std::min<size_t>(irp.output.size(), kDeviceIdSize), 0);
      std::copy_n(id.begin(), n, irp.output.begin());
      irp.information = static_cast<uint32_t>(n);
      return nt::kSuccess;
    }
    case kIoctlWaitOnDeviceEvent:
      return dev.waits->wait(irp);
    default:
      return nt::kInvalidDeviceRequest;
  }
}

}  // namespace

void addUsbInterfaceDevice(kernel::Kernel& kernel, std::string_view linkName, std::shared_ptr<UsbFunction> function) {
  auto driver = kernel.driverNamed(kDriverName);
  if (!driver) {
    (void)kernel.loadDriver(kDriverName, [](kernel::Kernel&, kernel::DriverObject& d) {
      d[Major::Read] = dispatchRead;
      d[Major::Write] = dispatchWrite;
      d[Major::DeviceControl] = dispatchControl;
      return nt::kSuccess;
    });
    driver = kernel.driverNamed(kDriverName);
  }
  auto waits = std::make_shared<Waits>(std::move(function));
  std::weak_ptr<Waits> weak = waits;
  waits->function->setChangeListener([weak] {
    if (auto w = weak.lock())
      w->changed();
  });
  // Devices are numbered as the system numbers unnamed ones.
  for (unsigned n = 0;; ++n) {
    const std::string name = "\\Device\\SvUsbIf" + std::to_string(n);
    if (kernel.deviceNamed(name))
      continue;
    if (kernel.createDevice<UsbInterfaceDevice>(*driver, name, waits))
      (void)kernel.createSymbolicLink(linkName, name);  // a link taken already keeps its device
    return;
  }
}

std::array<uint8_t, 16> deviceIdRequestInput(uint32_t outputSize) {
  std::array<uint8_t, 16> in{};
  storeLe32(in, 4, outputSize);
  return in;
}

bool writeFile(kernel::Handle h, std::span<const uint8_t> bytes, uint32_t* written) {
  return kernel::writeFile(h, bytes, written);
}

bool readFile(kernel::Handle h, std::span<uint8_t> out, uint32_t* read) { return kernel::readFile(h, out, read); }

}  // namespace plat::usbif
