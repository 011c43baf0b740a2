// Case-insensitive comparison of ASCII text, as the platform compares names (registry keys,
// INI sections, account names, mailslot and window names).
#pragma once

#include <string_view>

namespace plat {

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

constexpr bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i]))
      return false;
  return true;
}

}  // namespace plat
