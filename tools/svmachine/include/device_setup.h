// The lay-out steps of the device link: the simulated devices attached to a new machine, the
// list of supported devices, and the registry entries of the machine's USB devices.
#pragma once

#include <string>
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
//                   that they follow the file;
//   registered devices (460): registerDevices below, so that the device server of a laid-out
//                   machine finds its devices before any run.
std::vector<LayoutStep> deviceSteps();

// A device of hardware.ini as the installation registers it for the device server.
struct RegisteredDevice {
  std::string key;  // "T1", "T2", ... in the order of the ports LPT1, LPT2, LPT3, USB1, USB2
  std::string port;
  std::string model;
};

// Registers the devices that hardware.ini attaches: for each, the device key
// HKLM "SOFTWARE\Tarvex\Sorvana4\Devices\<key>" gets the values it lacks ("MDL", "FaxDriver",
// "Port", "Vertion", "DeviceSetupDll"; a key made before keeps the ones it has), and the installed
// version's "InstallVersions\4.0" gets "TargetDevices", the keys joined by commas, when it has
// none. The devices in port order.
std::vector<RegisteredDevice> registerDevices(const plat::Machine& machine);

}  // namespace svmachine
