// What the tests of svclient against the request server in their own process share.
#pragma once

#include <cstdint>

#include "svclient.h"
#include "svtest/wait.h"

namespace svtest {

// Waits until the device manager's first pass has connected the device: a monitor object opens
// on it. The library must be initialised.
inline bool clientReachesTheDevice(const char* deviceName, uint32_t ms) {
  return eventually(
      [&] {
        SVSIF_HANDLE probe = nullptr;
        if (SvsifOpenDevice(SVSIF_CLIENT_MON, deviceName, &probe) != 0)
          return false;
        SvsifCloseDevice(probe);
        return true;
      },
      ms);
}

}  // namespace svtest
