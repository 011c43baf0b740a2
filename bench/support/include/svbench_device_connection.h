// The device API connected to the simulated device, as the benchmarks of its jobs hold it, and
// the device's print sink. The user links the device API and the simulator.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>

#include "sim/device.h"
#include "svdevapi.h"

namespace svbench {

// Starts the device API and opens the device-connect job of `model` on `port`; the job, or null
// when either failed (closeDeviceConnection ends the API in both cases).
inline MfdDevice* openDeviceConnection(const char* port, const char* model) {
  if (MfdInitialize() != 0)
    return nullptr;
  char name[128] = {};
  std::strncpy(name, model, sizeof name - 1);
  uint16_t type = 0;
  MfdDevice* job = nullptr;
  return MfdOpenDev(port, MFD_JOB_DEVICE_CONNECT, &job, &type, name, 0) == 0 ? job : nullptr;
}

inline void closeDeviceConnection(MfdDevice* job) {
  if (job)
    MfdCloseDev(job, 0);
  MfdShutdown();
}

// Empties what the device has printed.
inline void clearPrinted(sim::Device& device) {
  std::lock_guard g(device.mutex());
  device.printer().printed.clear();
}

}  // namespace svbench
