// Number texts, trimming, dial-string normalisation of both builds and the character check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "svbase.h"
#include "svcore.h"

namespace {

TEST(SvBaseText, NumberTexts) {
  char out[12];
  struct Case {
    uint16_t (*fn)(uint32_t, char*, uint16_t);
    uint32_t value;
    uint16_t width;
    const char* expected;
  } cases[] = {
      {SvBaseInt2StrPad, 42, 5, "00042"}, {SvBaseInt2StrPad, 42, 0, "42"},
      {SvBaseInt2StrPad, 0, 0, "0"},      {SvBaseInt2StrPad, 7, 20, "0000000007"},
      {SvBaseInt2Hex, 255, 4, "00FF"},    {SvBaseInt2Hex, 0xDEADBEEF, 0, "DEADBEEF"},
      {SvBaseInt2Hex, 0, 0, "0"},         {SvCoreInt2Hex, 0xAB, 12, "000000AB"},
  };
  for (const Case& c : cases) {
    std::memset(out, 'x', sizeof out);
    c.fn(c.value, out, c.width);
    EXPECT_STREQ(out, c.expected) << c.value << " width " << c.width;
  }
  SvBaseInt2Str(0, out);
  EXPECT_STREQ(out, "0");
  SvBaseInt2Str(4294967295u, out);
  EXPECT_STREQ(out, "4294967295");
  EXPECT_EQ(SvBaseInt2Str(1, nullptr), 0);
}

TEST(SvBaseText, StripAndRemoveBlanks) {
  char a[] = "\t  some text \t\n";
  SvBaseStripStr(a);
  EXPECT_STREQ(a, "some text");
  char b[] = " \r\n\v\f";
  SvBaseStripStr(b);
  EXPECT_STREQ(b, "");
  char c[] = "x y\tz\n";
  SvBaseRmBlanks(c);
  EXPECT_STREQ(c, "xyz");
  EXPECT_EQ(SvBaseStripStr(nullptr), 0);
  EXPECT_EQ(SvCoreRmBlanks(nullptr), 0);
}

using NormFn = uint16_t (*)(const char*, char*, uint32_t);

struct PhoneCase {
  const char* prefix;
  const char* number;
  uint32_t type;
  const char* base;  // SvBase result, null when refused
  const char* core;  // SvCore result, null when refused
};

const PhoneCase kPhoneCases[] = {
    {"9", "(03) 1234-5678", 0, "9p03 12345678", "9p03 12345678"},
    {"9R", "555", 0, "9555", "9555"},
    {"9R", "555", 3, "9555", "9555"},  // R is kept only as the first character
    {nullptr, "R12T34T5", 0, "12345", "12T345"},
    {nullptr, "R12T34T5", 3, "R12T345", "R12T345"},
    {nullptr, "123P4PP", 0, "1234PP", "1234PP"},
    {nullptr, "123,,,", 0, "123", "123"},
    {nullptr, ",p 12", 0, "12", "12"},  // nothing before the first digit survives
    {"", "#*+1", 0, "#*+1", "#*+1"},
    {nullptr, "12.34", 0,
     "12\xA5"
     "34",
     "1234"},
    {nullptr, "12.34", 3,
     "12\xA5"
     "34",
     "12.34"},
    {nullptr, "12.34", 1, "1234", "1234"},
    {nullptr, "12.34", 25, "1234", "12.34"},
    {nullptr,
     "1\x82\xA0"
     "2",
     0, "1..2", "12"},
    {nullptr, "\x82\xA0 5", 0, ".. 5", " 5"},  // the dropped pair still counts as output
    {nullptr, "\x82\xA0 5", 3, "5", "5"},      // high types judge each byte by itself
    {nullptr, "5\x82", 0, "5", "5"},           // a lead byte at the end is dropped
    {"12345678901234567", "1", 0, nullptr, nullptr},
    {nullptr, "letters only", 0, nullptr, nullptr},
    {nullptr, "", 0, nullptr, nullptr},
};

TEST(SvBaseNormPhone, BothBuildsFollowTheirRules) {
  for (const PhoneCase& c : kPhoneCases) {
    for (auto [fn, expected, name] : {std::tuple{NormFn(SvBaseNormPhone), c.base, "SvBase"},
                                      std::tuple{NormFn(SvCoreNormPhone), c.core, "SvCore"}}) {
      char number[SVBASE_PHONE_MAX + 1] = {};
      std::strcpy(number, c.number);
      uint16_t result = fn(c.prefix, number, c.type);
      if (expected) {
        EXPECT_EQ(result, 1) << name << " " << c.number << " type " << c.type;
        EXPECT_EQ(std::string(number), std::string(expected)) << name << " " << c.number << " type " << c.type;
      } else {
        EXPECT_EQ(result, 0) << name << " " << c.number;
        EXPECT_STREQ(number, c.number) << name << " refused numbers stay unchanged";
      }
    }
  }
}

TEST(SvBaseNormPhone, LengthLimits) {
  char number[SVBASE_PHONE_MAX + 1];
  std::string longest(120, '1');
  std::strcpy(number, longest.c_str());
  EXPECT_EQ(SvBaseNormPhone(nullptr, number, 0), 1);
  EXPECT_EQ(std::string(number), longest);
  // A number that fits but grows past 120 with its prefix is refused.
  std::strcpy(number, longest.c_str());
  EXPECT_EQ(SvBaseNormPhone("9", number, 0), 0);
  EXPECT_EQ(std::string(number), longest);
  std::string tooLong(121, '1');
  EXPECT_EQ(SvBaseNormPhone(nullptr, tooLong.data(), 0), 0);
  EXPECT_EQ(SvBaseNormPhone("9", nullptr, 0), 0);
}

TEST(SvCoreValidChar, CodePageRules) {
  struct Case {
    uint8_t byte;
    uint32_t codePage;
    uint32_t type;
    uint16_t expected;
  } cases[] = {
      {0x5C, 1252, 0, 0}, {0x5C, 932, 0, 1},  {0x5C, 932, 2, 0},  // 932 with type 2 uses the plain rule
      {0xE9, 1252, 0, 1}, {0xE9, 1252, 1, 0}, {0xE9, 1252, 5, 1}, {0xD7, 1252, 0, 0}, {0xB1, 932, 0, 1},
      {0xB1, 1252, 0, 0}, {0x41, 1251, 0, 1}, {0xC0, 1251, 0, 0}, {0xC1, 1250, 0, 1}, {0xC3, 1250, 0, 0},
      {0xD0, 1254, 0, 0}, {0xF9, 1256, 0, 1}, {0xA8, 1257, 0, 1}, {0xCC, 1258, 0, 0}, {0x1F, 1252, 0, 0},
      {0x20, 1252, 1, 1}, {0x7D, 1252, 1, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SvCoreValidChar(c.byte, c.codePage, c.type), c.expected)
        << std::hex << int(c.byte) << std::dec << " cp " << c.codePage << " type " << c.type;
  for (uint32_t cp : {932u, 1250u, 1252u, 1254u, 1256u, 1257u, 1258u, 437u})
    for (uint32_t type : {0u, 1u, 2u, 26u})
      EXPECT_EQ(SvCoreValidChar(0x7E, cp, type), 0) << cp << " " << type;  // tilde never
}

}  // namespace
