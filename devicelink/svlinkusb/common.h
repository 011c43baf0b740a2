// What the two USB port kinds share: the supported-device table, the delay of a model and the
// gathering of a request's write entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "discovery.h"
#include "svlink.h"

namespace svlinkusb {

// "DelayTime" of the model key under "SOFTWARE\Tarvex\Sorvana4\Devices", at most 100 ms; 0 when
// the key cannot be opened or the value is missing.
uint16_t readDelayTime(const std::string& modelKey);

// Whether a model named by the caller is among the devices that discovery lists for the flags.
// False also when discovery fails.
bool modelConnected(const char* modelName, uint32_t flags);

// The sum of the write entries' lengths: what the gather buffer must hold.
uint64_t gatheredLength(const PRB& prb);

}  // namespace svlinkusb
