// The port driver as svlink reaches it: a device opened by name that takes device-control
// requests carrying a port request block, each waited for until it completes.
#pragma once

#include <cstdint>
#include <memory>

#include "svlink.h"

namespace svl {

enum class DriverResult {
  Ok,          // the request completed; the block holds the driver's results
  WaitFailed,  // the request could not be waited for (or not issued at all)
};

class DriverDevice {
 public:
  virtual ~DriverDevice() = default;
  // Sends prb with the request code and an input length of PrbRequestSize(entries), then waits
  // for the completion without a time-out and takes the results back into prb and its buffers.
  virtual DriverResult request(uint32_t code, PRB& prb) = 0;
};

// Opens the driver device ("\\.\QRVPAR.SYS"): access 0, no sharing, existing, overlapped.
// Null when it cannot be opened.
std::unique_ptr<DriverDevice> openDriverDevice(const char* name);

}  // namespace svl
