// qrvpar: the IEEE 1284 parallel-port driver. It serves the port request blocks of the
// transport and of device discovery on "\\.\QRVPAR.SYS" (device-control request 80000007h),
// runs their transfers over the port's registers in compatibility, nibble or ECP mode inside
// the callers' device-control calls, and can keep the device in command or printer mode with
// the print data it holds (trap data). The Windows 9x machine's driver name "\\.\QRVPAR.386"
// (request 1) is served by the same driver state.
#pragma once

#include <cstdint>

#include "plat/kernel.h"

namespace qrvpar {

inline constexpr char kDriverName[] = "\\Driver\\QRVPAR";
inline constexpr char kDeviceName[] = "\\Device\\QRVPAR";
inline constexpr char kLinkName[] = "QRVPAR.SYS";
inline constexpr char kDeviceName9x[] = "\\Device\\QRVPAR386";
inline constexpr char kLinkName9x[] = "QRVPAR.386";
inline constexpr uint32_t kIoctlPrbRequest = 0x80000007;
inline constexpr uint32_t kIoctlPrbRequest9x = 1;

// The driver's entry: installs the dispatch routines, creates the devices and their links,
// raises the system's parallel-port count and detects the ports from the hardware description.
// A failing link creation is the load status.
uint32_t DriverEntry(plat::kernel::Kernel& kernel, plat::kernel::DriverObject& driver);

// Loads the driver into a kernel as "\Driver\QRVPAR" (after the hardware is attached).
uint32_t load(plat::kernel::Kernel& kernel);

}  // namespace qrvpar
