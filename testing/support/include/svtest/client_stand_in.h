// The device client library's entries as a test stands in for them: one function of the test for
// each entry, named by the entry it serves, handed out as the table the test module takes, and
// stand-ins of the entries a test has no use for. The user links the module layer.
#pragma once

#include <cstdint>
#include <vector>

#include "plat/module.h"
#include "svclient.h"

namespace svtest {

// Any function of the test, taken as the entry it stands for.
struct StandInFunction {
  template <class F>
  StandInFunction(F* f) : function(reinterpret_cast<void*>(f)) {}  // NOLINT: taken as written
  void* function;
};

// The client library's fourteen entries, each with the test's function for it, in this order.
struct ClientStandIn {
  StandInFunction initialize, shutdown, openDevice, closeDevice, jobStart, jobEnd, jobAbort, jobWrite, jobRead,
      jobStatus, deviceData, faxLogInfo, registerEvent, unregisterEvent;
};

// Entries a test has no use for: each fails with 1 and touches nothing.
inline uint32_t unusedJobRead(SVSIF_HANDLE, void*, uint32_t, uint32_t*, uint16_t*) { return 1; }
inline uint32_t unusedFaxLogInfo(SVSIF_HANDLE, uint16_t*, void*) { return 1; }
inline uint32_t unusedRegisterEvent(SVSIF_HANDLE, uint32_t, uint32_t) { return 1; }
inline uint32_t unusedUnregisterEvent(SVSIF_HANDLE) { return 1; }

// The table for `registerTestModule("svclient.dll", ...)`.
inline std::vector<plat::OrdinalEntry> clientEntries(const ClientStandIn& c) {
  return {{0, "SvsifInitialize", c.initialize.function},
          {0, "SvsifShutdown", c.shutdown.function},
          {0, "SvsifOpenDevice", c.openDevice.function},
          {0, "SvsifCloseDevice", c.closeDevice.function},
          {0, "SvsifJobStart", c.jobStart.function},
          {0, "SvsifJobEnd", c.jobEnd.function},
          {0, "SvsifJobAbort", c.jobAbort.function},
          {0, "SvsifJobWrite", c.jobWrite.function},
          {0, "SvsifJobRead", c.jobRead.function},
          {0, "SvsifGetJobStatus", c.jobStatus.function},
          {0, "SvsifGetDeviceData", c.deviceData.function},
          {0, "SvsifGetFaxLogInfo", c.faxLogInfo.function},
          {0, "SvsifRegisterEventMsg", c.registerEvent.function},
          {0, "SvsifUnregisterEvent", c.unregisterEvent.function}};
}

}  // namespace svtest
