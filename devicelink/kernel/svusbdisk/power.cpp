// Power requests of the FDO (wait-wake, device and system states, the device request a system
// state change needs) and of the child.
#include "internal.h"

namespace svusbdisk {

namespace nt = kernel::ntstatus;
namespace dp = pnp::devicePower;

// Each path calls startNextPowerIrp once for a request before it is passed down or its status is
// returned.
uint32_t UMSS_ProcessPowerIrp(UsbDiskDevice& x, kernel::Irp& irp) {
  pnp::Stack& st = *irp.pnp;
  switch (irp.minor) {
    case pnp::powerMinor::kWaitWake: {
      if (x.devicePowerState == dp::kD0 || x.devicePowerState < x.capabilities.deviceWake) {
        pnp::startNextPowerIrp(irp);
        return nt::kInvalidDeviceState;
      }
      // Stays true just while the wait-wake request is outstanding below, as forwardAndWait
      // returns only when that one ends. The system power case reads it to choose the device
      // state.
      x.wakeArmed = true;
      pnp::startNextPowerIrp(irp);
      const uint32_t s = pnp::forwardAndWait(*x.lower, irp);
      x.wakeArmed = false;
      return s;
    }
    case pnp::powerMinor::kSetPower:
      if (st.powerType == pnp::PowerType::Device) {
        pnp::startNextPowerIrp(irp);
        if (st.powerState == dp::kD0) {
          // The stack below powers up first; the request then records D0 and reports success.
          (void)pnp::forwardAndWait(*x.lower, irp);
          x.devicePowerState = dp::kD0;
          return nt::kSuccess;
        }
        // Going down, the state is recorded before the stack below loses power; going up to D0, it
        // is recorded after the stack has come back.
        x.devicePowerState = st.powerState;
        pnp::forward(*x.lower, irp);
        return nt::kPending;
      }
      {
        const uint32_t system = st.powerState;
        // A sleeping system puts the device in D3, unless a wait-wake is armed: then the
        // capabilities name the state for that system state. The bound keeps the request's value
        // inside the table.
        uint32_t wanted = dp::kD3;
        if (system == pnp::systemPower::kWorking)
          wanted = dp::kD0;
        else if (x.wakeArmed && system < pnp::systemPower::kCount)
          wanted = x.capabilities.deviceState[system];
        // No device request is needed when the device is already in the wanted state or the
        // capabilities name none.
        if (wanted == x.devicePowerState || wanted == dp::kUnspecified) {
          pnp::startNextPowerIrp(irp);
          pnp::forward(*x.lower, irp);
          return nt::kPending;
        }
        // Hold the system request while the device request for its state runs.
        x.pendingSystemPower = irp.shared_from_this();
        auto keep = x.shared();
        pnp::requestPowerIrp(x, pnp::powerMinor::kSetPower, wanted, [keep](uint32_t) {
          // Moving the pointer out empties the field, so the held request is released once. The
          // status of the device request is ignored, so the system change goes on even if it
          // failed.
          auto held = std::move(keep->pendingSystemPower);
          if (!held)
            return;
          pnp::startNextPowerIrp(*held);
          pnp::forward(*keep->lower, *held);
        });
        return nt::kPending;
      }
    default:
      pnp::startNextPowerIrp(irp);
      pnp::forward(*x.lower, irp);
      return nt::kPending;
  }
}

// Nothing is passed down here: each request ends with the status returned, and an unknown one
// keeps the status it came with.
uint32_t UMSS_PdoProcessPowerIrp(UsbDiskDevice&, kernel::Irp& irp) {
  pnp::startNextPowerIrp(irp);
  switch (irp.minor) {
    case pnp::powerMinor::kWaitWake:
      return nt::kNotSupported;
    case pnp::powerMinor::kSetPower:
      return irp.pnp->powerType == pnp::PowerType::System || irp.pnp->powerType == pnp::PowerType::Device
                 ? nt::kSuccess
                 : nt::kInvalidParameter;
    case pnp::powerMinor::kQueryPower:
      return nt::kSuccess;
    default:
      return irp.pnp->status;
  }
}

}  // namespace svusbdisk
