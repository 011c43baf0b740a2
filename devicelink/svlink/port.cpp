// The base port object and the choice of the port kind by name.
#include "port.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <new>

#include "parallel_port.h"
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

bool isPortMonitorName(const char* name) {
  static const char kSuffix[] = "VX_USB";
  for (const char* p = name; *p; ++p) {
    if (*p != '_' && *p != '@')
      continue;
    const char* q = p + 1;
    size_t i = 0;
    for (; kSuffix[i] && q[i]; ++i) {
      const char want = kSuffix[i];
      const char got = q[i];
      // Letters compare regardless of case, the underscore exactly.
      if (want == '_' ? got != '_' : std::toupper(static_cast<unsigned char>(got)) != want)
        break;
    }
    if (!kSuffix[i])
      return true;
  }
  return false;
}

}  // namespace

PortKind portKindOf(const char* name) {
  if (!name)
    return PortKind::Unknown;
  if (strncasecmp(name, "USB", 3) == 0)
    return PortKind::Usb;
  if (isPortMonitorName(name))
    return PortKind::PortMonitor;
  if (strncasecmp(name, "LPT", 3) == 0)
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
