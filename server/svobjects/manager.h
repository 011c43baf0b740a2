// What the object manager's tests look at beside the exports.
#pragma once

#include <string>
#include <vector>

#include "plat/window.h"

namespace svs {

// The timer of the device passes on the "SpecialWndClass" window, and its period.
inline constexpr uintptr_t kDeviceTimerId = 1152;
inline constexpr uint32_t kDevicePassMs = 2000;
// The service mailslot, whose existence tells clients that the server runs.
inline constexpr char kServiceMailslot[] = "\\\\.\\mailslot\\Sorvana\\Service";

// The model names of the devices that have a device connection now, in list order.
std::vector<std::string> connectedDevices();
// The number of device passes run since the last SvsInitialize.
unsigned devicePasses();
// The device-manager thread's window, 0 when it has none.
plat::HWND managerWindow();

}  // namespace svs
