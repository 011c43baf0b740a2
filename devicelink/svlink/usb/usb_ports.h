// The two USB port kinds of the transport: the port-monitor port over the outside USB print
// monitor "svusbmon.dll" and the USB-interface port over the outside USB device driver, with the
// event thread that reports device events. The port table makes them by name (port.cpp); their
// transport results are svlink's (svlink.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

class SvLinkPort;

namespace svl::usb {

// New port objects of the two kinds (null when memory is short).
std::unique_ptr<SvLinkPort> makeMonitorPort();
std::unique_ptr<SvLinkPort> makeUsbPort();

// The value of a key (letters ignoring case) in an IEEE 1284 device id as the device delivers it
// (BE16 length bounding the text, then key:value pairs closed by ';'); nullopt without the key.
std::optional<std::string> deviceIdValue(std::span<const uint8_t> id, const char* key);

// The transport code of a system error number, as the port-monitor port traces it.
uint16_t transportCodeOf(uint32_t systemError);

}  // namespace svl::usb
