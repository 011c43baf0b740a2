// "newdev.dll": driver updates of plug and play devices, done by SetupAPI on its device tree.
#include "plat/newdev.h"
#include "plat/export_guard.h"

extern "C" {

int32_t UpdateDriverForPlugAndPlayDevicesA(uintptr_t, const char* hardwareId, const char* fullInfPath,
                                           uint32_t installFlags, int32_t* rebootRequired) {
  return plat::guardWin32Export(
      0, [&] { return plat::updateDriverForDevices(hardwareId, fullInfPath, installFlags, rebootRequired) ? 1 : 0; });
}

}  // extern "C"
