// The outside USB print monitor library "svusbmon.dll": its entry InitializePrintMonitor2 and
// the port functions of the print-monitor interface, in the Windows 9x and the NT forms, over
// the simulated USB devices of the machine.
//
// A port is named after a USB attachment of hardware.ini: any name that contains '_' or '@'
// followed by "VX_USB" and the attachment's number ("Printer_vx_usb001" is [USB1]); letters are
// compared ignoring case. Every port function returns non-zero on success and zero with the last
// error set on failure.
#pragma once

#include <cstdint>

namespace plat::usbmon {

using PortHandle = void*;
using MonitorHandle = void*;

// The time-outs of SetPortTimeOuts, in milliseconds.
struct CommTimeouts {
  uint32_t readIntervalTimeout;
  uint32_t readTotalTimeoutMultiplier;
  uint32_t readTotalTimeoutConstant;
  uint32_t writeTotalTimeoutMultiplier;
  uint32_t writeTotalTimeoutConstant;
};

// What the NT form of the entry is given. cbSize is the caller's declared size (24).
struct MonitorInit {
  uint32_t cbSize;
  void* spooler;
  void* registryRoot;
  void* monitorRegistration;
  int32_t local;
  const char16_t* serverName;
};

// The control code of GetPrinterDataFromPort that reads the IEEE 1284 device id: the output
// receives a 16-bit big-endian length (the two bytes included) and the text.
inline constexpr uint32_t kControlDeviceId = 17;

// ---- NT form: wide names, the monitor handle passed to OpenPort. ----
using NtOpenPort = int32_t (*)(MonitorHandle monitor, const char16_t* name, PortHandle* port);
using NtStartDocPort = int32_t (*)(PortHandle port, const char16_t* printerName, uint32_t jobId, uint32_t level,
                                   uint8_t* docInfo);
using NtWritePort = int32_t (*)(PortHandle port, const uint8_t* buffer, uint32_t size, uint32_t* written);
using NtReadPort = int32_t (*)(PortHandle port, uint8_t* buffer, uint32_t size, uint32_t* read);
using NtEndDocPort = int32_t (*)(PortHandle port);
using NtClosePort = int32_t (*)(PortHandle port);
using NtGetPrinterDataFromPort = int32_t (*)(PortHandle port, uint32_t controlId, const char16_t* valueName,
                                             const char16_t* in, uint32_t inSize, char16_t* out, uint32_t outSize,
                                             uint32_t* returned);
using NtSetPortTimeOuts = int32_t (*)(PortHandle port, const CommTimeouts* timeouts, uint32_t reserved);

// The function table the NT form returns. Entries this monitor does not serve are null.
struct Monitor2 {
  uint32_t cbSize;
  void* enumPorts;
  NtOpenPort openPort;
  void* openPortEx;
  NtStartDocPort startDocPort;
  NtWritePort writePort;
  NtReadPort readPort;
  NtEndDocPort endDocPort;
  NtClosePort closePort;
  void* addPort;
  void* addPortEx;
  void* configurePort;
  void* deletePort;
  NtGetPrinterDataFromPort getPrinterDataFromPort;
  NtSetPortTimeOuts setPortTimeOuts;
  void* xcvOpenPort;
  void* xcvDataPort;
  void* xcvClosePort;
  void* shutdown;
};

// ---- Windows 9x form: ANSI names, no monitor handle. ----
using W9xOpenPort = int32_t (*)(const char* name, PortHandle* port);
using W9xStartDocPort = int32_t (*)(PortHandle port, const char* printerName, uint32_t jobId, uint32_t level,
                                    uint8_t* docInfo);
using W9xGetPrinterDataFromPort = int32_t (*)(PortHandle port, uint32_t controlId, const char* valueName,
                                              const char* in, uint32_t inSize, char* out, uint32_t outSize,
                                              uint32_t* returned);

// The 13 entries the 9x form fills, in this order. Entries this monitor does not serve are null.
struct Win9xMonitorTable {
  void* enumPorts;
  W9xOpenPort openPort;
  void* openPortEx;
  W9xStartDocPort startDocPort;
  NtWritePort writePort;
  NtReadPort readPort;
  NtEndDocPort endDocPort;
  NtClosePort closePort;
  void* addPort;
  void* configurePort;
  void* deletePort;
  W9xGetPrinterDataFromPort getPrinterDataFromPort;
  NtSetPortTimeOuts setPortTimeOuts;
};

// The entry's one C shape for both forms (the form follows the machine's Windows family):
//   Windows 9x: InitializePrintMonitor2(const char* registryRoot, Win9xMonitorTable* table)
//               fills the table and returns 1, or 0 for a null table;
//   NT family:  InitializePrintMonitor2(const MonitorInit* init, MonitorHandle* monitor)
//               sets *monitor and returns the address of the Monitor2 table, or 0 for null
//               arguments.
using InitializePrintMonitor2Fn = uintptr_t (*)(void* first, void* second);

}  // namespace plat::usbmon

extern "C" uintptr_t InitializePrintMonitor2(void* first, void* second);
