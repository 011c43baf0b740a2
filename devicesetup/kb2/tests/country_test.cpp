// The country settings file: sections by country code with "Common" behind them, and the
// entries that list and range keys give a combo box.
#include <gtest/gtest.h>

#include <fstream>

#include "country.h"
#include "svtest/machine_fixture.h"

namespace {

using devsetup::ComboEntry;
using devsetup::CountryFile;
using devsetup::IniKind;

// Writes small settings files into the fixture's machine folder and checks what CountryFile reads
// back from them. One test follows a country code to its section name and on to the entries found
// there or in Common. The other feeds list and range keys with odd contents through the same
// lookup and compares the values.
class CountrySettings : public svtest::MachineFixture {
 protected:
  std::string write(const std::string& text) {
    const std::string path = (machine().root() / "KB2.INI").string();
    // The temporary stream is closed at the end of this statement, so the text is on disk before a
    // CountryFile opens the path.
    std::ofstream(path) << text;
    return path;
  }
};

TEST_F(CountrySettings, KeysComeFromTheCountrysSectionThenFromCommon) {
  // LineType has one entry in Common and two in Germany, so the entry count alone shows which
  // section answered.
  const std::string f = write(
      "[Common]\nRXMode_STR=Fax,Tel\nRXMode_DAT=0,2\nLineType_STR=Tone\nLineType_DAT=0\n"
      "[Germany]\nLineType_STR=Tone,Pulse\nLineType_DAT=0,1\n");
  struct Case {
    int32_t code;
    const char* section;
    size_t lineTypes;
  } cases[] = {{25, "Germany", 2}, {1, "USA", 1}, {34, "None", 1}, {-7, "None", 1}, {33, "Europe2", 1}};
  // Codes 34 and -7 both map to "None", which has no section here, so their entries come from
  // Common.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(devsetup::countrySection(c.code), c.section);
    const CountryFile file(f, devsetup::countrySection(c.code));
    EXPECT_EQ(file.entries(IniKind::kList, "RXMode"),
              (std::vector<ComboEntry>{{"Fax", 0}, {"Tel", 2}}));  // only in Common
    EXPECT_EQ(file.entries(IniKind::kList, "LineType")->size(), c.lineTypes);
  }
}

TEST_F(CountrySettings, ListsAndRangesBecomeEntries) {
  const std::string f = write(
      "[Common]\n"
      "Gap_STR=Off,On\nGap_DAT=0,,2\n"
      "Lead_STR=,A,B\nLead_DAT=7,8\n"
      "Uneven_STR=A,B,C\nUneven_DAT=1,2\n"
      "NoValues_STR=A\n"
      "Byte_STR=Off\nByte_DAT=255\n"
      "Rings_NUM=1,99\nEven_NUM=2,10,2\nOne_NUM=3\nBackwards_NUM=9,3\nStill_NUM=1,5,0\nHuge_NUM=0,4000000000\n");
  const CountryFile file(f, "USA");
  struct Case {
    IniKind kind;
    const char* name;
    // Nothing means the key gave no usable list; an empty vector means a range was read but holds
    // no numbers, as with 9,3.
    std::optional<std::vector<uint32_t>> values;
  } cases[] = {
      {IniKind::kList, "Gap", std::vector<uint32_t>{0, 2}},  // two commas in a row
      {IniKind::kList, "Lead", std::vector<uint32_t>{7, 8}},
      {IniKind::kList, "Uneven", std::nullopt},
      {IniKind::kList, "NoValues", std::nullopt},
      {IniKind::kList, "Missing", std::nullopt},
      {IniKind::kList, "Byte", std::vector<uint32_t>{255}},
      {IniKind::kRange, "Even", std::vector<uint32_t>{2, 4, 6, 8, 10}},
      {IniKind::kRange, "One", std::vector<uint32_t>{3}},
      {IniKind::kRange, "Backwards", std::vector<uint32_t>{}},
      {IniKind::kRange, "Still", std::vector<uint32_t>{1, 2, 3, 4, 5}},  // a step of 0 counts as 1
      {IniKind::kRange, "Missing", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto entries = file.entries(c.kind, c.name);
    // Stops the test on a mismatch, so the dereference of the expected values below is reached
    // only when both sides exist.
    ASSERT_EQ(entries.has_value(), c.values.has_value());
    if (!entries)
      continue;
    std::vector<uint32_t> values;
    for (const ComboEntry& e : *entries)
      values.push_back(e.value);
    EXPECT_EQ(values, *c.values);
  }
  const auto rings = file.entries(IniKind::kRange, "Rings");
  ASSERT_EQ(rings->size(), 99u);
  EXPECT_EQ(rings->front(), (ComboEntry{"1", 1}));
  EXPECT_EQ(rings->back(), (ComboEntry{"99", 99}));
  // The range 0 to 4000000000 would need billions of entries; the result is cut at the limit.
  EXPECT_EQ(file.entries(IniKind::kRange, "Huge")->size(), devsetup::kMaxRangeEntries);
  // The empty item before "A" is skipped, so "A" pairs with 7.
  EXPECT_EQ(file.entries(IniKind::kList, "Lead")->front().label, "A");
  EXPECT_EQ(file.firstNumber("Even"), 2u);
  EXPECT_EQ(file.firstNumber("Missing"), 0u);  // no slots of that kind
}

}  // namespace
