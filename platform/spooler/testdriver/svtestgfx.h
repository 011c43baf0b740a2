// What the test graphics driver's drawing half and user-interface half share: its DEVMODE, with
// a private part of 8 bytes: the signature "TGPV", then the page depth chosen (1 or 24; 0: the
// printer data's "Bits").
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "plat/devmode.h"
#include "plat/spooler.h"

namespace svtestgfx {

inline constexpr uint32_t kPrivateSignature = 0x56504754;  // "TGPV"
inline constexpr uint16_t kDriverVersion = 0x0100;

// The defaults for the printer: portrait A4 at the printer data's resolution.
plat::devmode::DevMode defaults(plat::HPRINTER printer, const std::u16string& deviceName);
// Merges an incoming record into the defaults; nullopt when the incoming one is not a DEVMODE.
std::optional<plat::devmode::DevMode> merged(plat::devmode::DevMode base, std::span<const uint8_t> incoming);
// The private part's depth (0 when the record has no private part of this driver).
uint32_t privateBits(const plat::devmode::DevMode& devMode);
void setPrivateBits(plat::devmode::DevMode& devMode, uint32_t bits);

}  // namespace svtestgfx
