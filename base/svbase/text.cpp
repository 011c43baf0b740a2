// Number texts, white-space trimming and the dial-string normalisation of both builds.
#include <cstring>
#include <string>

#include "build.h"
#include "plat/export_guard.h"

namespace {

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Writes `digits` digits of value in base `base` from the most significant down, leaving out
// leading zeros until a non-zero digit comes or no more than `width` digits remain.
uint16_t digitsText(uint32_t value, char* out, uint16_t width, uint32_t base, int digits) {
  if (!out)
    return 0;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char all[10];
  for (int i = digits - 1; i >= 0; --i) {
    all[i] = kDigits[value % base];
    value /= base;
  }
  int start = 0;
  while (start < digits - 1 && all[start] == '0' && digits - start > width)
    ++start;
  uint16_t n = 0;
  for (int i = start; i < digits; ++i)
    out[n++] = all[i];
  out[n] = '\0';
  return n;
}

bool isLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The dial string of prefix and number, or an empty text when it is refused.
std::string normalise(const char* prefix, const char* number, uint32_t deviceType) {
  std::string work = prefix ? prefix : "";
  if (work.size() > 16 || std::strlen(number) > SVBASE_PHONE_MAX)
    return {};
  if (!work.empty() && work.back() != 'R' && work.back() != 'P')
    work += ',';
  work += number;

  const bool high = deviceType >= 3;
  const bool core = svbase::kBuild == svbase::Build::Core;
  std::string out;
  // SvCore drops double-byte characters but counts them as output for the "still empty" tests.
  size_t counted = 0;
  bool tKept = false;
  const size_t n = work.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(work[i]);
    const bool last = i + 1 == n;
    const bool empty = counted == 0;
    if (!high && isLeadByte(c)) {
      if (last)
        continue;  // a lead byte without its second byte is dropped
      ++i;
      if (core) {
        counted += 2;
      } else {
        out += "..";
        counted += 2;
      }
      continue;
    }
    char keep = 0;
    if (c >= '0' && c <= '9') {
      keep = static_cast<char>(c);
    } else if (c == '#' || c == '*' || c == '+') {
      keep = static_cast<char>(c);
    } else if (c == ' ') {
      keep = empty ? 0 : ' ';
    } else if (c == ',') {
      keep = empty || last ? 0 : 'p';
    } else if (c == 'p') {
      keep = empty || last ? 0 : 'p';
    } else if (c == 'P') {
      keep = work.find_first_not_of('P', i + 1) == std::string::npos ? 'P' : 0;
    } else if (c == 'T') {
      if (!tKept && (high || core)) {
        keep = 'T';
        tKept = true;
      }
    } else if (c == 'R') {
      keep = high && out.empty() && counted == 0 ? 'R' : 0;
    } else if (c == '.') {
      if (core)
        keep = high ? '.' : 0;
      else if (deviceType == 0 || (high && deviceType != 25 && deviceType != 26))
        keep = static_cast<char>(0xA5);
    }
    if (keep) {
      out += keep;
      ++counted;
    }
  }
  while (!out.empty() && out.back() == 'p')
    out.pop_back();
  if (out.size() > SVBASE_PHONE_MAX)
    return {};
  return out;
}

}  // namespace

extern "C" {

uint16_t SV_API(Int2Str)(uint32_t value, char* out) {
  return plat::guardExport(uint16_t{0}, [&]() -> uint16_t { return digitsText(value, out, 0, 10, 10); });
}

uint16_t SV_API(Int2StrPad)(uint32_t value, char* out, uint16_t width) {
  return plat::guardExport(uint16_t{0}, [&]() -> uint16_t { return digitsText(value, out, width, 10, 10); });
}

uint16_t SV_API(Int2Hex)(uint32_t value, char* out, uint16_t width) {
  return plat::guardExport(uint16_t{0}, [&]() -> uint16_t { return digitsText(value, out, width, 16, 8); });
}

uint16_t SV_API(StripStr)(char* text) {
  return plat::guardExport(uint16_t{0}, [&]() -> uint16_t {
    if (!text)
      return 0;
    size_t lead = 0;
    while (text[lead] && isWhite(text[lead]))
      ++lead;
    size_t length = std::strlen(text + lead);
    std::memmove(text, text + lead, length + 1);
    while (length > 0 && isWhite(text[length - 1]))
      text[--length] = '\0';
    return static_cast<uint16_t>(length);
  });
}

uint16_t SV_API(RmBlanks)(char* text) {
  return plat::guardExport(uint16_t{0}, [&]() -> uint16_t {
    if (!text)
      return 0;
    size_t to = 0;
    for (size_t from = 0; text[from]; ++from)
      if (!isWhite(text[from]))
        text[to++] = text[from];
    text[to] = '\0';
    return static_cast<uint16_t>(to);
  });
}

uint16_t SV_API(NormPhone)(const char* prefix, char* number, uint32_t deviceType) {
  return plat::guardExport(uint16_t{0}, [&]() -> uint16_t {
    if (!number)
      return 0;
    const std::string out = normalise(prefix, number, deviceType);
    if (out.empty())
      return 0;
    std::memcpy(number, out.c_str(), out.size() + 1);
    return 1;
  });
}

}  // extern "C"
