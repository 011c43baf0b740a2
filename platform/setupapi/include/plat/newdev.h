// Driver updates of plug and play devices ("newdev.dll", library sv_plat_newdev over our
// SetupAPI's device tree).
#pragma once

#include <cstdint>

namespace plat {

namespace installflag {
inline constexpr uint32_t kForce = 0x1;
inline constexpr uint32_t kReadOnly = 0x2;
inline constexpr uint32_t kNonInteractive = 0x4;
}  // namespace installflag

inline constexpr uint32_t kErrorInvalidFlags = 1004;
inline constexpr uint32_t kErrorNoCompatDrivers = 0xE0000228;

// The update itself, which SetupAPI does on its device tree (see the export below); sets the
// error, false on failure.
bool updateDriverForDevices(const char* hardwareId, const char* fullInfPath, uint32_t installFlags,
                            int32_t* rebootRequired);

}  // namespace plat

extern "C" {

// Gives every device whose "HardwareID" or "CompatibleIDs" holds the id (case ignored) and that
// has a driver key the INF's model of that id: the INF is copied into the INF folder
// (SetupCopyOEMInfA), the driver key names the copy, the model's install section, description,
// provider and the id, and the device is installed again (DIF_INSTALLDEVICE with its
// co-installers). The flags are accepted (a forced update is the only kind: the driver is taken
// whether or not the device has it already). ERROR_NO_SUCH_DEVINST for no such device,
// ERROR_NO_COMPAT_DRIVERS for no model of the id in the INF, ERROR_INVALID_FLAGS for other flags.
// No restart is ever needed: *rebootRequired becomes 0.
int32_t UpdateDriverForPlugAndPlayDevicesA(uintptr_t parent, const char* hardwareId, const char* fullInfPath,
                                           uint32_t installFlags, int32_t* rebootRequired);

}  // extern "C"
