// The country settings file: sections by country code, keys with the "Common" fallback, lists
// and ranges turned into combo-box entries.
#include "country.h"

#include <cstdlib>

#include "plat/ini.h"

namespace devsetup {

const char* countrySection(int32_t code) {
  for (const CountryRow& row : kCountrySections)
    if (row.code == code || row.code == -1)
      return row.section;
  return "None";
}

std::string CountryFile::read(const std::string& key) const {
  char buffer[kMaxSettingChars + 1] = {};
  uint32_t n = plat::GetPrivateProfileString(m_section.c_str(), key.c_str(), "", buffer, sizeof buffer, m_path.c_str());
  if (n == 0)
    n = plat::GetPrivateProfileString("Common", key.c_str(), "", buffer, sizeof buffer, m_path.c_str());
  return std::string(buffer, n);
}

std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos)
      comma = text.size();
    if (comma > start)
      out.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

namespace {

uint32_t unsignedNumber(const std::string& piece) {
  return static_cast<uint32_t>(std::strtoul(piece.c_str(), nullptr, 10));
}
int64_t signedNumber(const std::string& piece) { return std::strtoll(piece.c_str(), nullptr, 10); }

}  // namespace

std::optional<std::vector<ComboEntry>> CountryFile::entries(IniKind kind, const std::string& name) const {
  std::vector<ComboEntry> out;
  if (kind == IniKind::kList) {
    const std::string labels = read(name + "_STR");
    if (labels.empty())
      return std::nullopt;
    const std::string values = read(name + "_DAT");
    if (values.empty())
      return std::nullopt;
    const std::vector<std::string> l = splitList(labels), v = splitList(values);
    if (l.size() != v.size())
      return std::nullopt;
    for (size_t i = 0; i < l.size(); ++i)
      out.push_back({l[i], unsignedNumber(v[i])});
    return out;
  }
  const std::string range = read(name + "_NUM");
  if (range.empty())
    return std::nullopt;
  const std::vector<std::string> n = splitList(range);
  if (n.empty())
    return std::nullopt;
  const int64_t min = signedNumber(n[0]);
  const int64_t max = n.size() > 1 ? signedNumber(n[1]) : min;
  // A step of 0 or less would never reach the maximum; it counts as 1.
  int64_t step = n.size() > 2 ? signedNumber(n[2]) : 1;
  if (step <= 0)
    step = 1;
  for (int64_t v = min; v <= max && out.size() < kMaxRangeEntries; v += step)
    out.push_back({std::to_string(v), static_cast<uint32_t>(v)});
  return out;
}

uint32_t CountryFile::firstNumber(const std::string& name) const {
  const std::vector<std::string> n = splitList(read(name + "_NUM"));
  return n.empty() ? 0 : unsignedNumber(n[0]);
}

}  // namespace devsetup
