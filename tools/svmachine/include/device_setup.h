// The lay-out steps of the device link: the simulated devices attached to a new machine, the
// list of supported devices, and the registry entries of the machine's USB devices.
#pragma once

#include <vector>

#include "machine_setup.h"

namespace svmachine {

// The model of the simulated device that a new machine has on LPT1 and on USB1, and its device
// type (a USB product the USB-interface port accepts).
inline constexpr char kDefaultModel[] = "SV-5100";
inline constexpr int kDefaultDeviceType = 25;

// The steps, each leaving what is already there alone:
//   hardware (150): writes <machine>/hardware.ini with the default model on LPT1 and USB1 when
//                   the machine has none;
//   device list (350): writes "SvDiscover.ini" in the system folder, listing the default model
//                   on the parallel ports and USB, when the folder has none;
//   usb devices (450): lays out the registry entries of hardware.ini's USB devices for the
//                   machine's Windows family (plat::layOutUsbDeviceRegistry), every time, so
//                   that they follow the file.
std::vector<LayoutStep> deviceSteps();

}  // namespace svmachine
