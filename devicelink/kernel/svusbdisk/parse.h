// What the driver reads from the device: the configuration descriptor (its total length and
// first interface) and the Bulk-Only command status wrapper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "massproto.h"

namespace svusbdisk {

inline constexpr size_t kCbwSize = massproto::cbw::kSize;
inline constexpr size_t kCswSize = massproto::csw::kSize;
inline constexpr uint32_t kCbwSignature = massproto::cbw::kSignatureValue;
inline constexpr uint32_t kCswSignature = massproto::csw::kSignatureValue;

struct InterfaceDescriptor {
  uint8_t number = 0, alternate = 0, endpoints = 0, interfaceClass = 0, subclass = 0, protocol = 0;
};

// The configuration value and total length of a configuration descriptor; nullopt when the
// bytes are not one (short, wrong length or type).
struct ConfigurationHeader {
  uint16_t totalLength = 0;
  uint8_t value = 0;
};
std::optional<ConfigurationHeader> configurationHeader(std::span<const uint8_t> bytes);

// The first interface descriptor of a configuration descriptor, of any class; the walk stops at
// a descriptor whose length is below 2 or runs past the bytes. nullopt when none is whole.
std::optional<InterfaceDescriptor> firstInterface(std::span<const uint8_t> configuration);

// The command status wrapper of a Bulk-Only command, read in `received` bytes: passed only with
// the right size, signature and tag, a residue that fits the command (not above its length; for
// data from the device, the length less the bytes that came) and status 0. failed: a
// well-formed wrapper reporting the command failed. invalid: anything else (it may belong to
// another command or be data).
enum class StatusVerdict : uint8_t { Passed, Failed, Invalid };
struct CommandInfo {
  uint32_t tag = 0;
  uint32_t length = 0;  // the wrapper's data transfer length
  bool toHost = false;
  uint32_t moved = 0;  // data bytes the data phase moved
};
StatusVerdict checkStatusWrapper(std::span<const uint8_t> wrapper, size_t received, const CommandInfo& command);

// Fills the 31-byte command block wrapper; false when the command block does not fit (empty or
// above 16 bytes).
bool buildCommandWrapper(std::span<uint8_t, kCbwSize> out, uint32_t tag, uint32_t length, bool toHost, uint8_t lun,
                         std::span<const uint8_t> commandBlock);

}  // namespace svusbdisk
