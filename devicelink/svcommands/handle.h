// The opened device behind a handle of svcommands, and the table whose numbers the handles are.
#pragma once

#include <cstdint>
#include <memory>

#include "svcommands.h"
#include "svlink.h"

// One opened device. The exports reach it through its handle, a number NexaOpen hands out once:
// a closed handle, or one never handed out, reaches nothing.
struct NexaDevice {
  SvLinkPort* port = nullptr;  // first field: SvLinkOpenPort stores the port handle here
  uint16_t deviceNumber = 0;   // QBRI device number, always 0
  uint16_t lastResponse = 0;   // response word of the last execution, 0 when none arrived
  uint8_t senseKey[8] = {};    // last diagnosed sense per unit index
  uint8_t asc[8] = {};
  uint8_t ascq[8] = {};
  bool diagnosing = false;       // set while a failure of this device is being diagnosed
  NexaHandle* handle = nullptr;  // the handle the device is reached by
};

namespace svc {

// A device is held by the table while its handle is open and by each call that runs on it, so
// that a close on another thread frees it only once those calls are done.
using DeviceRef = std::shared_ptr<NexaDevice>;

// A new device in the base services' memory; null when there is none.
DeviceRef newDevice();
// Opens a new handle to the device and records it in the device.
NexaHandle* openHandle(const DeviceRef& device);
// The device of an open handle; null for any other value (null, closed, never handed out).
DeviceRef findDevice(NexaHandle* handle);
// Closes the handle and hands its device out; null for a handle not open.
DeviceRef closeHandle(NexaHandle* handle);

}  // namespace svc
