// What the parts of svsetuphelp share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace svsetup {

// A debug line, as the library writes it for whoever watches.
void debugLine(const char* text);
// The library's string table; null for an id it does not hold.
const char* stringResource(uint32_t id);
// Copies at most size - 1 characters and the terminator.
void copyText(char* out, size_t size, const std::string& text);
// The "%" form of an install.ini value formatted with the caller's number.
std::string formatNumber(std::string_view format, uint32_t number);
// The extended OS code of the running system.
uint16_t extendedOsCode();

}  // namespace svsetup
