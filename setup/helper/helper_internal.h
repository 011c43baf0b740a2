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

// The system's text of an error, as the message boxes show it.
std::string systemText(uint32_t error);
// A message box with the system's text of the error (the thread's last error when 0 is not
// meant) and the caption.
void errorBox(const char* caption, uint32_t error);
// The folder this library was loaded from (without the trailing separator), where the setup
// places the printer install libraries.
std::string ownFolder();
// The driver environment names.
inline constexpr const char* kEnvironmentNt = "Windows NT x86";
inline constexpr const char* kEnvironment9x = "Windows 4.0";
// The fax printer's driver files: the NT 4 names on OS code 11, the others elsewhere.
struct FaxFileSet {
  const char* graphics;
  const char* userMode;
  const char* ui;
  const char* data;
  const char* help;
  const char* compiledHelp;
};
FaxFileSet faxFileSet(uint16_t osCode);

}  // namespace svsetup
