// The driver's entry, its one dispatcher, the outstanding-work count, the driver-wide state and
// the four exported routines of the upper driver.
#include <algorithm>

#include "internal.h"
#include "plat/bytes.h"
#include "plat/export_guard.h"
#include "plat/kernel_address.h"
#include "plat/process_state.h"

namespace svusbdisk {

namespace nt = kernel::ntstatus;

namespace {

// Receives the requests sent to this driver's device objects and keeps the process-wide lists of
// loaded drivers and their FDOs. driverEntry points every major function at dispatch, which
// separates FDOs from child disks, and records the driver, without which takeChildNumber hands out
// nothing. The exported routines reach a device only through the FDO list that addFdo and
// forgetFdo maintain. One mutex guards both lists, and their weak references keep no driver or
// device alive.
struct Instance {
  std::weak_ptr<kernel::DriverObject> driver;
  // Compared by address only, never dereferenced. A later driver object could get the same
  // address, so takeChildNumber also checks that the weak reference is live.
  const kernel::DriverObject* key = nullptr;
  // Only ever raised, so the number of a removed child is not given out again while this driver
  // stays loaded.
  unsigned childCounter = 0;
};

struct DriverState {
  std::mutex mutex;
  std::vector<Instance> instances;
  std::vector<std::weak_ptr<UsbDiskDevice>> fdos;  // in the order they were added
};

DriverState& state() { return plat::processState<DriverState>(); }

// The cast is unchecked: each device object created for this driver has to be a UsbDiskDevice.
// Requests with no branch of their own are answered with success and nothing done.
uint32_t dispatch(kernel::DeviceObject& d, kernel::Irp& irp) {
  auto& x = static_cast<UsbDiskDevice&>(d);
  if (x.kind == Kind::Fdo) {
    if (irp.major == kernel::Major::Pnp)
      return irp.pnp ? fdoPnp(x, irp) : nt::kInvalidParameter;  // counts its own work
    ioIncrement(x);
    uint32_t s = nt::kSuccess;
    if (irp.major == kernel::Major::Power) {
      s = irp.pnp ? UMSS_ProcessPowerIrp(x, irp) : nt::kInvalidParameter;
    } else if (irp.major == kernel::Major::SystemControl) {
      // The request continues in the device below, so its final status is not known here and
      // pending is returned.
      pnp::forward(*x.lower, irp);
      s = nt::kPending;
    }
    ioDecrement(x);
    return s;
  }
  switch (irp.major) {
    case kernel::Major::Power:
      return irp.pnp ? UMSS_PdoProcessPowerIrp(x, irp) : nt::kInvalidParameter;
    case kernel::Major::Pnp:
      return irp.pnp ? UMSS_PdoProcessPnPIrp(x, irp) : nt::kInvalidParameter;
    default:
      return nt::kSuccess;
  }
}

// The live FDO behind a device object pointer or a kernel address.
std::shared_ptr<UsbDiskDevice> fdoOf(const kernel::DeviceObject* d, uint32_t address) {
  // The returned shared pointer keeps the device alive after the mutex is released. A null pointer
  // with address 0 matches nothing.
  DriverState& s = state();
  std::lock_guard g(s.mutex);
  for (const auto& w : s.fdos)
    if (auto f = w.lock())
      if ((d && f.get() == d) || (address != 0 && f->address == address))
        return f;
  return nullptr;
}

}  // namespace

void ioIncrement(UsbDiskDevice& x) {
  std::lock_guard g(x.workMutex);
  ++x.workCount;
}

void ioDecrement(UsbDiskDevice& x) {
  {
    std::lock_guard g(x.workMutex);
    // An unmatched decrement leaves the count at zero instead of taking it below.
    if (x.workCount > 0)
      --x.workCount;
  }
  // Signalled on each decrement, not just the last, so a waiter has to test the count itself.
  x.workChanged.notify_all();
}

void addFdo(const std::shared_ptr<UsbDiskDevice>& fdo) {
  DriverState& s = state();
  std::lock_guard g(s.mutex);
  std::erase_if(s.fdos, [](const auto& w) { return w.expired(); });
  s.fdos.push_back(fdo);
}

void forgetFdo(UsbDiskDevice& fdo) {
  DriverState& s = state();
  std::lock_guard g(s.mutex);
  // Once removed here, the exported routines no longer find the FDO, even while others still hold
  // it.
  std::erase_if(s.fdos, [&](const auto& w) {
    auto f = w.lock();
    return !f || f.get() == &fdo;
  });
}

std::optional<unsigned> takeChildNumber(const kernel::DriverObject& driver) {
  DriverState& s = state();
  std::lock_guard g(s.mutex);
  for (Instance& i : s.instances) {
    if (i.key != &driver || i.driver.expired())
      continue;
    // With a limit of 9 the numbers run from 0 to 8, and the tenth request gets none.
    if (i.childCounter >= kMaxChildren)
      return std::nullopt;
    return i.childCounter++;
  }
  return std::nullopt;
}

uint32_t callUsb(UsbDiskDevice& x, std::vector<uint8_t>& block, std::vector<uint8_t>* out, uint32_t room) {
  return usb::callPort(*x.lower, usb::kIoctlSubmitUrb, block, out, room);
}

uint32_t driverEntry(kernel::Kernel& k, kernel::DriverObject& driver) {
  for (auto& routine : driver.majorFunction)
    routine = dispatch;
  driver.addDevice = UMSS_PnPAddDevice;
  DriverState& s = state();
  std::lock_guard g(s.mutex);
  std::erase_if(s.instances, [](const Instance& i) { return i.driver.expired(); });
  // The weak reference comes from looking the driver up by name, so the kernel has to know it by
  // the time its entry runs. The count starts at 0 on each load.
  s.instances.push_back({k.driverNamed(driver.name()), &driver, 0});
  return nt::kSuccess;
}

uint32_t loadDriver(kernel::Kernel& k) { return k.loadDriver(kDriverName, driverEntry); }

}  // namespace svusbdisk

using namespace svusbdisk;

extern "C" plat::kernel::DeviceObject* SVUSBDISK_GetNextPDO(plat::kernel::DeviceObject** cursor) {
  plat::kernel::DeviceObject* found = nullptr;
  plat::guardExportVoid([&] {
    if (!cursor)
      return;
    DriverState& s = state();
    std::lock_guard g(s.mutex);
    // Strong references hold the devices during the walk, while the pointers handed back to the
    // caller carry none.
    std::vector<std::shared_ptr<UsbDiskDevice>> live;
    for (const auto& w : s.fdos)
      if (auto f = w.lock())
        live.push_back(f);
    auto it = live.begin();
    if (*cursor) {
      // The cursor is only compared, so a pointer to a removed FDO ends the walk. With FDOs A and
      // B the cursor goes null, A, B, null; calling again after that starts over.
      it = std::find_if(live.begin(), live.end(), [&](const auto& f) { return f.get() == *cursor; });
      if (it != live.end())
        ++it;
    }
    *cursor = nullptr;
    if (it == live.end())
      return;
    *cursor = it->get();
    found = (*it)->physical.get();
  });
  return found;
}

extern "C" void SVUSBDISK_RegisterCompletionHandler(plat::kernel::DeviceObject* fdo,
                                                    SVUSBDISK_COMPLETION_HANDLER handler) {
  plat::guardExportVoid([&] {
    if (auto f = fdoOf(fdo, 0)) {
      std::lock_guard g(f->requestMutex);
      f->handler = handler;
    }
  });
}

extern "C" uint8_t SVUSBDISK_GetMaxLun(plat::kernel::DeviceObject* fdo) {
  uint8_t lun = 0;
  plat::guardExportVoid([&] {
    if (auto f = fdoOf(fdo, 0))
      lun = f->protocol == kProtocolBulkOnly ? f->maxLun : 0;
  });
  return lun;
}

extern "C" uint32_t SVUSBDISK_StartRequest(uint8_t* requestBlock) {
  uint32_t result = plat::kernel::ntstatus::kInvalidParameter;
  plat::guardExportVoid([&] {
    if (!requestBlock)
      return;
    // The lookup uses the 32-bit kernel address in the block, and f holds the device until
    // startRequest returns.
    auto f = fdoOf(nullptr, plat::loadLe32(requestBlock + block::kFdo));
    if (!f) {
      plat::storeLe32(requestBlock + block::kStatus, completion::kFailure);
      return;
    }
    startRequest(*f, requestBlock);
    // Pending is the answer whatever the outcome. The handler may already have run, so the block
    // is not touched after startRequest.
    result = plat::kernel::ntstatus::kPending;
  });
  return result;
}
