// Which object names may become names of directories and files below the data folder.
#pragma once

#include <array>
#include <cctype>
#include <string_view>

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
  auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size())
      return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
        return false;
    return true;
  };
  static constexpr std::array<std::string_view, 5> kDevices{"CON", "PRN", "AUX", "NUL", "CLOCK$"};
  for (auto d : kDevices)
    if (same(stem, d))
      return false;
  if (stem.size() == 4 && (same(stem.substr(0, 3), "COM") || same(stem.substr(0, 3), "LPT")) && stem[3] >= '0' &&
      stem[3] <= '9')
    return false;
  return true;
}

}  // namespace svstore
