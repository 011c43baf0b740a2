// Device text: cleaning for the device by country, the reverse conversion, dial strings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "text.h"

namespace {

using mfd::CodeTable;

// With size 0 the buffer is the text plus its terminator. The maximum keeps room for the whole
// text even when a smaller size is passed on to the conversion.
std::string toDevice(std::string text, uint32_t country, CodeTable table = CodeTable::Western, size_t size = 0) {
  std::string buf = text;
  buf.resize(std::max(size ? size : text.size() + 1, text.size() + 1), '\0');
  mfd::toDeviceText(buf.data(), size ? size : buf.size(), table, country);
  return std::string(buf.c_str());
}

TEST(DeviceText, CleanedForTheDeviceByCountry) {
  struct Case {
    const char* in;
    uint32_t country;
    const char* out;
  };
  // B1h stays for country 0 but becomes a dot for country 1. Both bytes of a Shift-JIS pair become
  // dots, so the length does not change.
  const Case cases[] = {
      {"A\\B~C", 0, "A.B.C"},        {"\xB1\xDF", 0, "\xB1\xDF"},       // half-width katakana stay
      {"x\x82\xA0y", 0, "x..y"},                                        // a Shift-JIS pair
      {"A\\B\xB1", 1, "A.B."},       {"\xC4rger\x7E", 3, "\xE1rger."},  // "Ä" through the Western table
      {"tab\there", 25, "tab.here"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(toDevice(c.in, c.country), c.out) << c.in << " " << c.country;
  // A European text is cut to 30 characters.
  EXPECT_EQ(toDevice(std::string(40, 'a'), 3), std::string(30, 'a'));
  // Central European and Cyrillic tables.
  EXPECT_EQ(toDevice("\xC1\xC0", 3, CodeTable::CentralEurope), "\xE2.");
  EXPECT_EQ(toDevice("\xC0\xE0", 3, CodeTable::Cyrillic), "Aa");
}

TEST(DeviceText, ReadBackFromTheDevice) {
  char out[16];
  std::memset(out, 'Z', sizeof out);
  mfd::fromDeviceText(out, "\xE1rger", 16, CodeTable::Western, 3);
  EXPECT_STREQ(out, "\xC4rger");
  mfd::fromDeviceText(out, "\xE1\x9F", 16, CodeTable::Western, 1);  // unchanged for countries 0 to 2
  EXPECT_STREQ(out, "\xE1\x9F");
  mfd::fromDeviceText(out, "\x9F", 16, CodeTable::Western, 3);  // a code in no position
  EXPECT_STREQ(out, ".");
  // At most `length` bytes are written.
  std::memset(out, 'Z', sizeof out);
  // When the text fills the length, no terminator is written: the Z at position 3 stays, and the
  // caller has to end the string.
  mfd::fromDeviceText(out, "abcdef", 3, CodeTable::Western, 3);
  EXPECT_EQ(std::string(out, 4), "abcZ");
}

TEST(DeviceText, DialStrings) {
  struct Case {
    const char* prefix;
    const char* number;
    uint32_t country;
    const char* out;
  };
  // In "0 12,34" the blank goes and the comma becomes p. Country 1 also puts a p after the prefix
  // "9", and drops the M of "9M"; country 3 keeps the M and adds no p. Commas at the end are
  // removed, so "12,," gives "12".
  const Case cases[] = {
      {"9", "0 12,34", 1, "9p012p34"},
      {"9M", "0 12,34", 3, "9M012p34"},
      {"9M", "0 12,34", 1, "9012p34"},
      {"", ",", 3, ""},
      {"", "T123", 25, "M123"},
      {"", "T1T2", 1, "T12"},
      {"", "12,,", 1, "12"},
      {"", "1P2PP", 1, "12PP"},
      {"", "R1R", 3, "R1"},
      {"", "1.2", 1, "12"},
      {"", ".1.2", 3, "1.2"},
      {"", "+49#*", 3, "+49#*"},
      {"",
       "\x82\xA0"
       "1",
       0, "..1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mfd::normaliseDial(c.prefix, c.number, c.country), c.out) << c.prefix << "|" << c.number;
  // Despite the name, plus signs and blanks are kept; brackets and hyphens go.
  EXPECT_EQ(mfd::digitsOnly("+49 (0)30-12"), "+49 03012");
  EXPECT_EQ(mfd::trimBlanks("  a b  "), "a b");
  EXPECT_EQ(mfd::trimBlanks("   "), "");
}

}  // namespace
