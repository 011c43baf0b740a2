// The transport: port objects opened by name that execute port request blocks, read the
// device's IEEE 1284 device id and reset the device; the process-wide port table.
#pragma once

#include <cstdint>

#include "prbwire.h"

// The port request block as it lives inside a process: prbwire's in-process form, whose buffer
// fields are real pointers. svlink writes its byte form when it hands a block to the driver and
// takes the results back from it (layout and crossing rules in prbwire.h).
using PRB = prbwire::Prb;
using PrbTransfer = prbwire::Transfer;

// ---------------------------------------------------------------------------------------------
// Transport results (0 success).
namespace svlink {
inline constexpr uint16_t kOk = 0;
inline constexpr uint16_t kNoMemory = 2;         // no memory, no transport, or driver refusal
inline constexpr uint16_t kFailed = 3;           // the operation failed, or no known system family
inline constexpr uint16_t kCannotOpen = 5;       // the port cannot be opened
inline constexpr uint16_t kInvalidArgument = 6;  // invalid argument or unknown port name
inline constexpr uint16_t kWaitFailed = 8;       // waiting for the driver failed
inline constexpr uint16_t kTransferFailed = 8;   // USB kinds: a write, read or wait failed, or an unknown entry kind
inline constexpr uint16_t kServiceNotSupported = 13;
inline constexpr uint16_t kNotSupported = 15;      // operation not supported by this port kind
inline constexpr uint16_t kKindNotSpecified = 18;  // port-monitor: an entry of no known kind
inline constexpr uint16_t kTimeout = 21;           // a transfer timed out (the USB-interface port: the
                                                   // response did not come in time)
inline constexpr uint16_t kModelMismatch = 26;     // port-monitor: the device id does not name the model
// Services of SvLinkServiceRequest that a port may serve.
inline constexpr uint16_t kServiceTransfer = 0x8103;
inline constexpr uint16_t kServicePortModeMask = 0xC118;
}  // namespace svlink

// A port object; its kind is chosen by the name it was opened with. The exports take it by the
// handle SvLinkOpenPort hands out, a number given once and never the object's address: every
// export answers 6 for a handle that is not open (closed, or never handed out).
class SvLinkPort;

extern "C" {

// Creates the process's port table. 0, or 2 when it cannot be allocated.
uint16_t SvLinkInitialize();
// Destroys every port object in the table without closing it, and the table. 0.
uint16_t SvLinkShutdown();
// Opens the port `name` for the model in modelName (at least 128 characters, in/out), or shares
// the port object of the same name already open in the process (created = 0, device type and
// model name as stored).
// The name picks the kind: "LPT..." the parallel port, a name with '_' or '@' before "VX_USB"
// the port-monitor port, "USB..." the USB-interface port (Windows 9x and 2000/XP only).
// 6 for a null argument or a name of no known kind, 5 when the port cannot be opened, 2 for no
// memory.
uint16_t SvLinkOpenPort(const char* name, uint32_t reserved, uint16_t* deviceType, char* modelName,
                        SvLinkPort** portOut, int32_t* created);
// Drops one use of the port; the last use closes and destroys it. The close result, or 0 while
// other users remain; 6 for a port that is not in the table.
uint16_t SvLinkClosePort(SvLinkPort* port);
// Reads the device id into buffer (a BE16 length, then the text); *length receives the bytes
// delivered. 3 when nothing could be read (the device is then reset).
uint16_t SvLinkGetDeviceId(SvLinkPort* port, void* buffer, uint32_t size, uint32_t* length);
// Resets the device on the port.
uint16_t SvLinkDeviceReset(SvLinkPort* port);
// Runs one driver service (8103h transfer, C118h port-mode mask) with one entry over buffer;
// 13 for any other service.
uint16_t SvLinkServiceRequest(SvLinkPort* port, uint16_t service, uint16_t kind, uint16_t options, void* buffer,
                              uint32_t length, uint32_t reserved);
// Executes the PRB on the port and returns when it has completed; the entries' byte counts show
// what was transferred.
uint16_t SvLinkPRBRequest(SvLinkPort* port, PRB* prb, uint32_t reserved);
// Device events: the USB-interface port signals event when the device has one, with its request
// record in buffer, and writes "OFFLINE" there when the device goes away; 15 on the other kinds.
uint16_t SvLinkRegisterEvent(SvLinkPort* port, void* event, uint16_t size, void* buffer, uint32_t reserved);
uint16_t SvLinkUnregisterEvent(SvLinkPort* port);

}  // extern "C"
