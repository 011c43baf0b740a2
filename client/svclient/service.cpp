// The server liveness check.
#include "service.h"

#include <cstdint>

#include "plat/machine.h"
#include "plat/mailslot.h"
#include "plat/win32.h"
#include "plat/window.h"
#include "svbase_trace.h"

namespace svclient {

bool serverAlive() {
  if (!plat::Machine::current().windowsVersion().isNT()) {
    if (plat::FindWindow("SvsDeviceComp", nullptr))
      return true;
    SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "    ChkService(FindWindow(Error)).\n");
    return false;
  }
  plat::Handle slot = plat::openMailslot("\\\\.\\mailslot\\Sorvana\\Service");
  if (!slot) {
    const uint32_t error = plat::lastError();
    if (error == plat::err::kSharingViolation)
      return true;
    SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "    ChkService(CreateFile(Error=%d)).\n", static_cast<int>(error));
    return false;
  }
  const uint8_t message[4] = {0, 0, 0, 0};
  uint32_t written = 0;
  if (!plat::writeMailslot(slot, message, &written) || written != 4) {
    SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "    ChkService(WriteFile(Error=%d)).\n", static_cast<int>(plat::lastError()));
    return false;
  }
  return true;
}

}  // namespace svclient
