// Text between the PC's ANSI code page and the device: the conversion tables chosen by the
// system code page, the country-dependent cleaning of text for the device, the reverse
// conversion, the dial-string normalisation of host fax sends and two small helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mfd {

class MfdDevice;

enum class CodeTable { Western, CentralEurope, Cyrillic };

// The table of the system code page ("ACP" under HKLM
// "SYSTEM\CurrentControlSet\Control\Nls\CodePage"): 1250, 1251, anything else Western.
CodeTable systemCodeTable();
// The device's country (SVAID_RSC_COUNTRY_ID kept for the port); 0 when unreadable.
uint32_t deviceCountry(const MfdDevice& device);

// Cleans a NUL-terminated text of at most `size` bytes in place for the device's display.
void toDeviceText(char* text, size_t size, CodeTable table, uint32_t country);
// Copies at most `length` bytes of device text to dst (stopping after the NUL), converting device
// codes back to ANSI for European countries.
void fromDeviceText(char* dst, const char* src, size_t length, CodeTable table, uint32_t country);
void fromDeviceText(char* dst, const char* src, size_t length, const MfdDevice& device);
// The dial string of a host fax send; empty when nothing dialable remains.
std::string normaliseDial(std::string_view prefix, std::string_view number, uint32_t country);
// Keeps digits, "+" and blanks (at most 127 characters).
std::string digitsOnly(std::string_view text);
std::string trimBlanks(std::string_view text);

}  // namespace mfd
