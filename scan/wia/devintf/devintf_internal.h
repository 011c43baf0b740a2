// What the transports of this folder share: the module-wide scan state's commands that the
// device-client transport and the device-less emulation answer alike.
#pragma once

#include <mutex>
#include <span>
#include <string_view>

#include "devintf.h"

namespace devintf {

inline constexpr char kVendor[] = "TARVEX  ";
inline constexpr std::string_view kDefaultProductId = "QX-KA           ";
inline constexpr std::string_view kEmulationProductId = "QX-KB           ";

// The commands on the module's scan state (one scan per process), under moduleLock().
std::recursive_mutex& moduleLock();
uint32_t inquiry(ScsiCommandBlock& c, std::string_view productId);
void fillAbilityPage(std::span<uint8_t, ability::kSize> page, std::string_view productId);
uint32_t setWindow(ScsiCommandBlock& c, WindowRules rules);
uint32_t bufferStatus(ScsiCommandBlock& c);
uint32_t twoByteStatus(ScsiCommandBlock& c);
uint32_t optionStatus(ScsiCommandBlock& c);
uint32_t setFeederMode(ScsiCommandBlock& c);
void setScanUnit(uint32_t unit);
ScanJobParameters& moduleJob();
void debugText(const char* text);

std::unique_ptr<DeviceInterface> makeDeviceClientTransport();
std::unique_ptr<DeviceInterface> makeEmulationTransport();
// The simulator keeps a handle of its own to the device's key, where it finds its bitmap files.
std::unique_ptr<DeviceInterface> makeSimulatorTransport(plat::HKEY deviceKey);
std::unique_ptr<DeviceInterface> makeScsiTransport();
std::unique_ptr<DeviceInterface> makeUsbTransport();

}  // namespace devintf
