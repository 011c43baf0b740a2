// Which object names may become names of directories and files below the data folder.
#pragma once

#include <array>
#include <string_view>

#include "plat/ascii.h"

namespace svstore {

// True when `name` can be a single file or directory name inside the data folder: not empty,
// not "." or "..", without separators, drive colons or control characters, and not a device
// name of the platform ("CON", "NUL", "COM1", "LPT1.txt", ...), whatever the case.
inline bool isStorableName(std::string_view name) {
  if (name.empty() || name == "." || name == "..")
    return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == '/' || c == '\\' || c == ':' || c == 0x7F)
      return false;
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ')
    stem.remove_suffix(1);
  static constexpr std::array<std::string_view, 5> kDevices{"CON", "PRN", "AUX", "NUL", "CLOCK$"};
  for (auto d : kDevices)
    if (plat::equalNoCase(stem, d))
      return false;
  if (stem.size() == 4 && (plat::startsWithNoCase(stem, "COM") || plat::startsWithNoCase(stem, "LPT")) &&
      stem[3] >= '0' && stem[3] <= '9')
    return false;
  return true;
}

}  // namespace svstore
