// Device text: conversion tables, cleaning for the device, reverse conversion, dial strings.
#include "text.h"

#include <array>
#include <cstring>

#include "devapi.h"
#include "plat/registry.h"
#include "settings.h"

namespace mfd {

namespace {

using CodeMap = std::array<uint8_t, 96>;

// Device codes of the ANSI characters 0xA0 to 0xFF; 0x2E marks one the device cannot show.
constexpr CodeMap kWestern = {
    0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E,  // A0
    0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E,  // B0
    0xE3, 0xE2, 0xE5, 0xE4, 0xE1, 0xE0, 0xFA, 0xFB, 0xE8, 0xE7, 0xE9, 0xE6, 0xEC, 0xEB, 0xED, 0xEA,  // C0
    0x1B, 0xEE, 0xF1, 0xF0, 0xF3, 0xF2, 0xEF, 0x2E, 0xF9, 0xF6, 0xF5, 0xF7, 0xF4, 0xF8, 0xFE, 0x2E,  // D0
    0x83, 0x82, 0x85, 0x84, 0x81, 0x80, 0x9A, 0x9B, 0x88, 0x87, 0x89, 0x86, 0x8C, 0x8B, 0x8D, 0x8A,  // E0
    0x1C, 0x8E, 0x91, 0x90, 0x93, 0x92, 0x8F, 0x2E, 0x99, 0x96, 0x95, 0x97, 0x94, 0x98, 0x9E, 0x2E,  // F0
};
constexpr CodeMap kCentralEurope = {
    0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E,  // A0
    0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E,  // B0
    0x2E, 0xE2, 0xE5, 0x2E, 0xE1, 0x2E, 0x2E, 0xFB, 0x2E, 0xE7, 0x2E, 0xE6, 0x2E, 0xEB, 0xED, 0x2E,  // C0
    0x1B, 0x2E, 0x2E, 0xF0, 0xF3, 0x2E, 0xEF, 0x2E, 0x2E, 0x2E, 0xF5, 0x2E, 0xF4, 0xF8, 0x2E, 0x2E,  // D0
    0x2E, 0x82, 0x85, 0x2E, 0x81, 0x2E, 0x2E, 0x9B, 0x2E, 0x87, 0x2E, 0x86, 0x2E, 0x8B, 0x8D, 0x2E,  // E0
    0x2E, 0x2E, 0x2E, 0x90, 0x93, 0x2E, 0x8F, 0x2E, 0x2E, 0x2E, 0x95, 0x2E, 0x94, 0x98, 0x2E, 0x2E,  // F0
};
constexpr CodeMap kCyrillic = {
    0x2E, 0x2E, 0x2E, 0x4A, 0x2E, 0x2E, 0x2E, 0x2E, 0xE6, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0xEA,  // A0
    0x2E, 0x2E, 0x49, 0x69, 0x2E, 0x2E, 0x2E, 0x2E, 0x86, 0x2E, 0x2E, 0x2E, 0x6A, 0x53, 0x73, 0x8A,  // B0
    0x41, 0x2E, 0x42, 0x2E, 0x2E, 0x45, 0x2E, 0x2E, 0x2E, 0x2E, 0x4B, 0x2E, 0x4D, 0x48, 0x4F, 0x2E,  // C0
    0x50, 0x43, 0x54, 0x2E, 0x2E, 0x58, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E,  // D0
    0x61, 0x2E, 0x2E, 0x2E, 0x2E, 0x65, 0x2E, 0x2E, 0x75, 0x2E, 0x6B, 0x2E, 0x2E, 0x2E, 0x6F, 0x6E,  // E0
    0x70, 0x63, 0x6D, 0x79, 0x2E, 0x78, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E,  // F0
};

const CodeMap& tableOf(CodeTable t) {
  switch (t) {
    case CodeTable::Western:
      return kWestern;
    case CodeTable::CentralEurope:
      return kCentralEurope;
    case CodeTable::Cyrillic:
      return kCyrillic;
  }
  return kWestern;  // unreachable: every table is named above
}

bool sjisLead(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool european(uint32_t country) { return country > 2; }

}  // namespace

CodeTable systemCodeTable() {
  plat::RegKey key;
  std::string acp;
  if (key.open(plat::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage") == 0)
    acp = key.readString("ACP").value_or("").substr(0, 10);
  if (acp == "1250") {
    SV_TRACE(kModule, 2, "CodePage: Centro Europe\n");
    return CodeTable::CentralEurope;
  }
  if (acp == "1251") {
    SV_TRACE(kModule, 2, "CodePage: Russian etc\n");
    return CodeTable::Cyrillic;
  }
  SV_TRACE(kModule, 2, "CodePage: ACSII\n");
  return CodeTable::Western;
}

uint32_t deviceCountry(const MfdDevice& device) {
  if (RmdObject* r = device.rmd())
    return r->country();
  return device.readAttrU32(SVAID_RSC_COUNTRY_ID);  // as the port's settings object last had it
}

void toDeviceText(char* text, size_t size, CodeTable table, uint32_t country) {
  if (!text)
    return;
  auto* t = reinterpret_cast<uint8_t*>(text);
  size_t i = 0;
  if (country == 0) {
    SV_TRACE(kModule, 2, "Country: (%d) JAPAN\n", 0);
    for (; i < size && t[i] != 0; ++i) {
      const uint8_t c = t[i];
      if (sjisLead(c)) {
        t[i] = '.';
        if (i + 1 < size && t[i + 1] != 0)
          t[++i] = '.';
      } else if (c == '\\' || !((c >= 0x20 && c <= 0x7D) || (c >= 0xA0 && c <= 0xDF))) {
        t[i] = '.';
      }
    }
  } else if (!european(country)) {
    SV_TRACE(kModule, 2, "Country: (%d) USA or CANADA\n", static_cast<int>(country));
    for (; i < size && t[i] != 0; ++i)
      if (t[i] == '\\' || t[i] < 0x20 || t[i] > 0x7D)
        t[i] = '.';
  } else {
    SV_TRACE(kModule, 2, "Country: (%d) European\n", static_cast<int>(country));
    const CodeMap& map = tableOf(table);
    for (; i < size && i < 30 && t[i] != 0; ++i) {
      const uint8_t c = t[i];
      if (c < 0x20 || c == '\\' || (c >= 0x7E && c <= 0x9F))
        t[i] = '.';
      else if (c >= 0xA0)
        t[i] = map[c - 0xA0];
    }
  }
  if (i < size)
    t[i] = 0;
}

void fromDeviceText(char* dst, const char* src, size_t length, CodeTable table, uint32_t country) {
  if (!dst || !src)
    return;
  const CodeMap& map = tableOf(table);
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<uint8_t>(src[i]);
    uint8_t out = c;
    if (european(country) && (c == 27 || c == 28 || c >= 128) && !(c >= 160 && c <= 223)) {
      out = '.';
      for (size_t p = 0; p < map.size(); ++p)
        if (map[p] == c) {
          out = static_cast<uint8_t>(0xA0 + p);
          break;
        }
    }
    dst[i] = static_cast<char>(out);
    if (c == 0)
      break;
  }
}

void fromDeviceText(char* dst, const char* src, size_t length, const MfdDevice& device) {
  fromDeviceText(dst, src, length, systemCodeTable(), deviceCountry(device));
}

std::string normaliseDial(std::string_view prefix, std::string_view number, uint32_t country) {
  std::string work(prefix);
  if (!prefix.empty() && std::string_view("EMPR").find(prefix.back()) == std::string_view::npos)
    work += ',';
  work += number;
  const bool euro = european(country);
  std::string out;
  bool seenT = false, seenE = false, seenM = false;
  for (size_t i = 0; i < work.size(); ++i) {
    const auto c = static_cast<uint8_t>(work[i]);
    const bool last = i + 1 == work.size();
    if (!euro && sjisLead(c)) {
      out += "..";
      ++i;
      continue;
    }
    switch (c) {
      case ' ':
        break;
      case ',':
        if (!out.empty() && !last)
          out += 'p';
        break;
      case '.':
        if (euro && !out.empty())
          out += '.';
        break;
      case 'P':
        if (work.find_first_not_of('P', i) == std::string::npos)
          out += 'P';
        break;
      case 'T':
        if (!seenT)
          out += country == 25 ? 'M' : 'T';
        seenT = true;
        break;
      case 'p':
        if (!out.empty() && !last)
          out += 'p';
        break;
      case '#':
      case '*':
      case '+':
        out += static_cast<char>(c);
        break;
      case 'E':
        if (euro && !seenE)
          out += 'E';
        seenE = true;
        break;
      case 'M':
        if (euro && !seenM)
          out += 'M';
        seenM = true;
        break;
      case 'R':
        if (euro && out.empty())
          out += 'R';
        break;
      default:
        if (c >= '0' && c <= '9')
          out += static_cast<char>(c);
        break;
    }
  }
  while (!out.empty() && out.back() == 'p')
    out.pop_back();
  return out;
}

std::string digitsOnly(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 127))
    if ((c >= '0' && c <= '9') || c == '+' || c == ' ')
      out += c;
  return out;
}

std::string trimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos)
    return {};
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

}  // namespace mfd
