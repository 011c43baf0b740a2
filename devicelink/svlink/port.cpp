// The base port object and the choice of the port kind by name.
#include "port.h"

#include <new>
#include <string_view>

#include "parallel_port.h"
#include "plat/ascii.h"
#include "usb/usb_ports.h"

uint16_t SvLinkPort::OpenPort(const char*, uint32_t, uint16_t*, char*, int32_t*) { return svlink::kNotSupported; }
uint16_t SvLinkPort::ClosePort() { return svlink::kNotSupported; }
uint16_t SvLinkPort::GetDeviceId(void*, uint32_t, uint32_t*) { return svlink::kNotSupported; }
uint16_t SvLinkPort::DeviceReset() { return svlink::kNotSupported; }
uint16_t SvLinkPort::ServiceRequest(uint16_t, uint16_t, uint16_t, void*, uint32_t, uint32_t) {
  return svlink::kNotSupported;
}
uint16_t SvLinkPort::PRBRequest(PRB*, uint32_t) { return svlink::kNotSupported; }
uint16_t SvLinkPort::RegisterEvent(void*, uint16_t, void*, uint32_t) { return svlink::kNotSupported; }
uint16_t SvLinkPort::UnregisterEvent() { return svlink::kNotSupported; }

namespace {

// A '_' or '@' followed by "VX_USB", its letters in any case.
bool isPortMonitorName(std::string_view name) {
  for (size_t at = name.find_first_of("_@"); at != std::string_view::npos; at = name.find_first_of("_@", at + 1))
    if (plat::startsWithNoCase(name.substr(at + 1), "VX_USB"))
      return true;
  return false;
}

}  // namespace

PortKind portKindOf(const char* name) {
  if (!name)
    return PortKind::Unknown;
  if (plat::startsWithNoCase(name, "USB"))
    return PortKind::Usb;
  if (isPortMonitorName(name))
    return PortKind::PortMonitor;
  if (plat::startsWithNoCase(name, "LPT"))
    return PortKind::Parallel;
  return PortKind::Unknown;
}

std::unique_ptr<SvLinkPort> makePort(PortKind kind) {
  switch (kind) {
    case PortKind::Parallel:
      return std::unique_ptr<SvLinkPort>(new (std::nothrow) SvLinkParallelPort());
    case PortKind::PortMonitor:
      return svl::usb::makeMonitorPort();
    case PortKind::Usb:
      return svl::usb::makeUsbPort();
    case PortKind::Unknown:
      return nullptr;
  }
  return nullptr;
}
