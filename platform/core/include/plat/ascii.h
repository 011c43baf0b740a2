// ASCII case folding and comparison, as the platform compares names (registry keys, INI sections,
// account, mailslot, window, service and device names). Bytes above 0x7F are never folded, so a
// name in a multi-byte code page compares byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
constexpr char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

constexpr bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i]))
      return false;
  return true;
}

// `text` with every byte that `plain` refuses written as "%" and two upper-case hex digits, as a
// name becomes part of a host file name.
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

template <class Plain>
std::string percentEscaped(std::string_view text, Plain plain) {
  std::string out;
  for (unsigned char c : text) {
    if (plain(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kUpperHexDigits[c >> 4];
      out += kUpperHexDigits[c & 15];
    }
  }
  return out;
}

// The 16 upper-case hex digits of `value`, as a hash ends a shortened name.
inline std::string hex64(uint64_t value) {
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4)
    out[size_t(i)] = kUpperHexDigits[value & 15];
  return out;
}

// `text` without the spaces, tabs and line ends at its two ends, as a dialog takes a typed name.
inline std::string trimAscii(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos)
    return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// Whether `text` begins with `prefix`, ignoring ASCII case.
constexpr bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalNoCase(text.substr(0, prefix.size()), prefix);
}

// The first place at or after `from` where `part` stands in `text`, ignoring ASCII case, as
// std::string_view::find finds it; npos when nowhere.
constexpr size_t findNoCase(std::string_view text, std::string_view part, size_t from = 0) {
  for (size_t at = from; at <= text.size() && part.size() <= text.size() - at; ++at)
    if (equalNoCase(text.substr(at, part.size()), part))
      return at;
  return std::string_view::npos;
}

// Three-way comparison on the lower-case folding: < 0, 0 or > 0, as strcasecmp orders. Bytes
// compare as unsigned, so names with bytes above 0x7F sort after plain ASCII.
constexpr int compareNoCase(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(asciiLower(a[i]));
    auto y = static_cast<unsigned char>(asciiLower(b[i]));
    if (x != y)
      return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Orders names case-insensitively, for ordered containers keyed by a name.
struct LessNoCase {
  using is_transparent = void;
  constexpr bool operator()(std::string_view a, std::string_view b) const { return compareNoCase(a, b) < 0; }
};

inline std::string toLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = asciiLower(c);
  return out;
}

inline std::string toUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = asciiUpper(c);
  return out;
}

}  // namespace plat
