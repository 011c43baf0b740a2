// The port object with its virtual operations, and the kinds that svlink makes from a name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "svlink.h"

// The base port object: every operation answers "not supported" until a kind serves it. The
// order of the operations is that of every port kind's interface.
class SvLinkPort {
 public:
  virtual ~SvLinkPort() = default;

  virtual uint16_t OpenPort(const char* name, uint32_t reserved, uint16_t* deviceType, char* modelName,
                            int32_t* created);
  virtual uint16_t ClosePort();
  virtual uint16_t GetDeviceId(void* buffer, uint32_t size, uint32_t* length);
  virtual uint16_t DeviceReset();
  virtual uint16_t ServiceRequest(uint16_t service, uint16_t kind, uint16_t options, void* buffer, uint32_t length,
                                  uint32_t reserved);
  virtual uint16_t PRBRequest(PRB* prb, uint32_t reserved);
  virtual uint16_t RegisterEvent(void* event, uint16_t size, void* buffer, uint32_t reserved);
  virtual uint16_t UnregisterEvent();
};

enum class PortKind { Parallel, PortMonitor, Usb, Unknown };

// The kind a port name asks for: "USB..." (case-insensitive), a name containing '_' or '@'
// followed by "VX_USB" (letters case-insensitive), "LPT..." (case-insensitive).
PortKind portKindOf(const char* name);

// A new port object of the kind: the parallel port of this library, the port-monitor and the
// USB-interface ports of usb/. Null for Unknown or when memory is short.
std::unique_ptr<SvLinkPort> makePort(PortKind kind);
