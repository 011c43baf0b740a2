// The country settings file: the INI file beside the setup library whose keys give the labels
// and values of the pages' combo boxes, read from the device country's section with "Common" as
// the fallback.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devsetup {

// The country code of the device (item 11046) to its section; "None" for any other code.
struct CountryRow {
  int32_t code;
  const char* section;
};
inline constexpr CountryRow kCountrySections[] = {
    {0, "Japan"},      {1, "USA"},       {2, "Canada"},    {3, "Europe"},     {4, "UK"},           {5, "Sweden"},
    {6, "Swiss"},      {7, "Austria"},   {8, "Denmark"},   {9, "Norway"},     {10, "Holland"},     {11, "Belgium"},
    {12, "Australia"}, {13, "Finland"},  {14, "NZ"},       {15, "Italy"},     {16, "Spain"},       {17, "Portugal"},
    {18, "Ireland"},   {19, "HongKong"}, {20, "Malaysia"}, {21, "Hungary"},   {22, "SouthAfrica"}, {23, "Korea"},
    {24, "China"},     {25, "Germany"},  {26, "France"},   {27, "Singapore"}, {28, "Czech"},       {29, "Slovenia"},
    {30, "Russia"},    {31, "Asia"},     {32, "Poland"},   {33, "Europe2"},   {-1, "None"},
};
inline constexpr int32_t kJapan = 0, kUsa = 1, kHungary = 21;
const char* countrySection(int32_t code);

// Values are read into 256-byte buffers: at most this many characters.
inline constexpr size_t kMaxSettingChars = 255;

// A key of the file: a list ("<name>_STR" labels and "<name>_DAT" values) or a range
// ("<name>_NUM": minimum, maximum and an optional step).
enum class IniKind : uint8_t { kList = 0, kRange = 1 };

struct ComboEntry {
  std::string label;
  uint32_t value = 0;
  bool operator==(const ComboEntry&) const = default;
};

// Ranges longer than this are cut: a key with a step of 1 up to four thousand million would
// otherwise fill a combo box for ever.
inline constexpr size_t kMaxRangeEntries = 1000;

class CountryFile {
 public:
  CountryFile(std::string path, std::string section) : m_path(std::move(path)), m_section(std::move(section)) {}

  // The value of key in the country's section, else in "Common"; empty when neither has it.
  std::string read(const std::string& key) const;
  // The entries of a list or range key; nothing when a key is missing or the labels and values
  // of a list differ in number.
  std::optional<std::vector<ComboEntry>> entries(IniKind kind, const std::string& name) const;
  // The first number of a range key (the speed-dial slot counts); 0 when it is missing.
  uint32_t firstNumber(const std::string& name) const;

  const std::string& path() const { return m_path; }
  const std::string& section() const { return m_section; }

 private:
  std::string m_path, m_section;
};

// The pieces of a comma-separated list; empty pieces are skipped.
std::vector<std::string> splitList(std::string_view text);

}  // namespace devsetup
