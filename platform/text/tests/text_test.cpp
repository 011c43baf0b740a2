// Code page conversions, their counts and errors, lead bytes, the active code page and case.
#include <gtest/gtest.h>

#include <string>

#include "plat/text.h"
#include "plat/win32.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat;

class TextTest : public svtest::MachineFixture {};

std::u16string toWide(uint32_t cp, const std::string& bytes) {
  char16_t out[64];
  int n = MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), out, 64);
  return std::u16string(out, static_cast<size_t>(n));
}

std::string toBytes(uint32_t cp, const std::u16string& text, bool* usedDefault = nullptr) {
  char out[64];
  int n = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), out, 64, nullptr, usedDefault);
  return std::string(out, static_cast<size_t>(n));
}

TEST_F(TextTest, CodePagesMapBothWays) {
  struct Case {
    uint32_t cp;
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {1252, "A\xE9\x80\x9F\x81", u"A\u00E9\u20AC\u0178\u0081"},
      {1250, "\x8A\xB3\xF8", u"\u0160\u0142\u0159"},
      {1251, "\xC0\xFF\xA8", u"\u0410\u044F\u0401"},
      {932, "a\\~\xB1\x82\xA0\x93\xFA", u"a\\~\uFF71\u3042\u65E5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toWide(c.cp, c.bytes), c.text) << c.cp;
    EXPECT_EQ(toBytes(c.cp, c.text), c.bytes) << c.cp;
  }
}

TEST_F(TextTest, CountsBuffersAndErrorsFollowThePlatform) {
  char16_t wide[8];
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, nullptr, 0), 4);  // with the terminator
  EXPECT_EQ(MultiByteToWideChar(932, 0, "\x82\xA0z", 3, nullptr, 0), 2);
  setLastError(0);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, wide, 3), 0);
  EXPECT_EQ(lastError(), err::kInsufficientBuffer);
  struct Bad {
    uint32_t cp, flags;
    const char* src;
    int len;
    uint32_t error;
  } bad[] = {
      {1252, 0, nullptr, 3, err::kInvalidParameter},
      {1252, 0, "abc", 0, err::kInvalidParameter},
      {437, 0, "abc", 3, err::kInvalidParameter},
      {1252, 0x100, "abc", 3, err::kInvalidFlags},
      {1252, kMbPrecomposed | kMbComposite, "abc", 3, err::kInvalidFlags},
      {932, kMbErrInvalidChars, "a\x82", 2, err::kNoUnicodeTranslation},
      {1252, kMbComposite, "\xE9", 1, err::kNotSupported},
  };
  for (const auto& b : bad) {
    setLastError(0);
    EXPECT_EQ(MultiByteToWideChar(b.cp, b.flags, b.src, b.len, wide, 8), 0) << b.cp << " " << b.flags;
    EXPECT_EQ(lastError(), b.error) << b.cp << " " << b.flags;
  }
  // Without the strict flag a lone lead byte becomes the code page's default character.
  EXPECT_EQ(toWide(932, "a\x82"), u"a\u30FB");

  char bytes[8];
  bool used = false;
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"a\u3042", -1, nullptr, 0, nullptr, nullptr), 3);
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"a\u3042", 2, bytes, 8, "*", &used), 2);
  EXPECT_EQ(std::string(bytes, 2), "a*");
  EXPECT_TRUE(used);
  EXPECT_EQ(toBytes(1252, u"\u0100\U0001F600", &used), "??");  // no best fit; one per character
  EXPECT_TRUE(used);
  EXPECT_EQ(toBytes(932, u"x", &used), "x");
  EXPECT_FALSE(used);
  setLastError(0);
  EXPECT_EQ(WideCharToMultiByte(932, 0, u"\u3042", 1, bytes, 1, nullptr, nullptr), 0);
  EXPECT_EQ(lastError(), err::kInsufficientBuffer);
}

TEST_F(TextTest, LeadBytesAndTheActiveCodePage) {
  for (int b : {0x81, 0x9F, 0xE0, 0xFC})
    EXPECT_TRUE(IsDBCSLeadByteEx(932, static_cast<uint8_t>(b))) << b;
  for (int b : {0x40, 0x80, 0xA0, 0xB1, 0xDF, 0xFD})
    EXPECT_FALSE(IsDBCSLeadByteEx(932, static_cast<uint8_t>(b))) << b;
  EXPECT_FALSE(IsDBCSLeadByteEx(1252, 0x82));

  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_FALSE(IsDBCSLeadByte(0x82));
  EXPECT_FALSE(setActiveCodePage(437));
  ASSERT_TRUE(setActiveCodePage(932));
  EXPECT_EQ(GetACP(), 932u);
  EXPECT_TRUE(IsDBCSLeadByte(0x82));
  EXPECT_EQ(toWide(kCpAcp, "\x82\xA0"), u"\u3042");
  ASSERT_TRUE(setActiveCodePage(1251));
  EXPECT_EQ(GetACP(), 1251u);
}

TEST_F(TextTest, CaseFollowsTheActiveCodePage) {
  std::string latin = "abc \xE0\xE9\xFF\x9A\x9C\xDF\xB5";
  CharUpper(latin.data());
  EXPECT_EQ(latin, "ABC \xC0\xC9\x9F\x8A\x8C\xDF\xB5");  // sharp s and micro have no upper case here
  CharLower(latin.data());
  EXPECT_EQ(latin, "abc \xE0\xE9\xFF\x9A\x9C\xDF\xB5");

  ASSERT_TRUE(setActiveCodePage(932));
  // The trail byte 0x61 is part of a character and stays; the full-width a becomes A.
  std::string jp = "a\x83\x61\x82\x81z";
  EXPECT_EQ(CharUpperBuff(jp.data(), static_cast<uint32_t>(jp.size())), jp.size());
  EXPECT_EQ(jp, "A\x83\x61\x82\x60Z");

  ASSERT_TRUE(setActiveCodePage(1251));
  std::string cyr = "\xC0\xC1\xA8Q";
  CharLowerBuff(cyr.data(), 3);
  EXPECT_EQ(cyr, "\xE0\xE1\xB8Q");
}

// The OEM code page of each ANSI one, both ways: e acute, a ring, the pound sign; the
// section sign has no place in 866 and becomes "?".
TEST_F(TextTest, OemTextPairsWithTheActiveCodePage) {
  struct Case {
    uint32_t ansi;
    std::string text, oem;
  } cases[] = {
      {1252, "caf\xE9 \xE5\xA3!", "caf\x82 \x86\x9C!"},
      {1250, "\xE9\x8A", "\x82\xE6"},
      {1251, "\xC0\xA7", "\x80?"},
      {932, "\x82\xA0\xE9", "\x82\xA0\xE9"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(setActiveCodePage(c.ansi));
    std::string oem(c.text.size() + 1, 'x');
    ASSERT_TRUE(CharToOem(c.text.c_str(), oem.data()));
    EXPECT_EQ(oem.c_str(), c.oem) << c.ansi;
    std::string back = c.oem;
    ASSERT_TRUE(OemToCharBuff(back.data(), back.data(), uint32_t(back.size())));
    if (c.oem.find('?') == std::string::npos) {
      EXPECT_EQ(back, c.text) << c.ansi;
    }
  }
  EXPECT_FALSE(CharToOem(nullptr, nullptr));
}

TEST_F(TextTest, DatesAndTimesInTheUsersLocale) {
  const LocalTime t{2026, 12, 0, 28, 18, 5, 9, 0, 0, false};  // dayOfWeek left wrong on purpose
  struct Case {
    bool date;
    uint32_t flags;
    const char* text;
  } cases[] = {
      {true, kDateLongDate, "Monday, December 28, 2026"},
      {true, kDateShortDate, "12/28/2026"},
      {false, kLocaleNoUserOverride, "6:05:09 PM"},
  };
  for (const Case& c : cases) {
    char out[64];
    const int n = c.date ? GetDateFormat(kLocaleUserDefault, c.flags, &t, nullptr, out, sizeof out)
                         : GetTimeFormat(kLocaleUserDefault, c.flags, &t, nullptr, out, sizeof out);
    EXPECT_EQ(n, int(std::string(c.text).size()) + 1) << c.text;
    EXPECT_STREQ(out, c.text);
  }
  const LocalTime midnight{2000, 1, 6, 1, 0, 0, 0, 0, 0, false};
  char out[64];
  ASSERT_GT(GetTimeFormat(kLocaleUserDefault, 0, &midnight, nullptr, out, sizeof out), 0);
  EXPECT_STREQ(out, "12:00:00 AM");
  EXPECT_EQ(GetDateFormat(kLocaleUserDefault, kDateLongDate, &t, nullptr, nullptr, 0), 26);

  char small[8] = "kept";
  setLastError(0xDEADBEEF);
  EXPECT_EQ(GetDateFormat(kLocaleUserDefault, kDateLongDate, &t, nullptr, small, sizeof small), 0);
  EXPECT_EQ(lastError(), err::kInsufficientBuffer);
  LocalTime bad = t;
  bad.month = 13;
  EXPECT_EQ(GetDateFormat(kLocaleUserDefault, kDateLongDate, &bad, nullptr, out, sizeof out), 0);
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  EXPECT_EQ(GetTimeFormat(kLocaleUserDefault, 0x4, &t, nullptr, out, sizeof out), 0);
  EXPECT_EQ(lastError(), err::kInvalidFlags);
}

}  // namespace
