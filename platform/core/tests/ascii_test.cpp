// ASCII case folding: only A-Z and a-z fold; other bytes compare as they are.
#include "plat/ascii.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace {

TEST(Ascii, FoldsOnlyAsciiLetters) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // sign of compareNoCase(a, b)
  };
  const Case cases[] = {
      {"SvLink", "SVLINK", 0}, {"lpt1", "LPT1", 0},  {"abc", "abd", -1}, {"ab", "abc", -1},
      {"b", "A", 1},           {"\xC4", "\xE4", -1}, {"[", "a", -1},     {"_", "A", -1},
  };
  for (const Case& c : cases) {
    int got = plat::compareNoCase(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " / " << c.b;
    EXPECT_EQ(plat::equalNoCase(c.a, c.b), c.order == 0) << c.a << " / " << c.b;
  }
  EXPECT_TRUE(plat::startsWithNoCase("USB001", "usb"));
  struct Find {
    const char* text;
    const char* part;
    size_t from;
    size_t at;
  };
  const Find finds[] = {
      {"Ne01:_vx_usb2", "VX_USB", 0, 6},         {"VX_USB1_vx_usb2", "vx_usb", 1, 8},
      {"vx_us", "VX_USB", 0, std::string::npos}, {"abc", "", 3, 3},
      {"abc", "", 4, std::string::npos},         {"äx", "ÄX", 0, std::string::npos},
  };
  for (const Find& f : finds)
    EXPECT_EQ(plat::findNoCase(f.text, f.part, f.from), f.at) << f.text << " / " << f.part;
  EXPECT_FALSE(plat::startsWithNoCase("US", "usb"));
  EXPECT_EQ(plat::toUpperAscii("Vid_5a1c&pid_\xE4"), "VID_5A1C&PID_\xE4");
  const std::pair<const char*, const char*> trims[] = {
      {"  Dora Dean \r\n", "Dora Dean"}, {"\t\t", ""}, {"", ""}, {"a b", "a b"}, {"\xA0x\xA0", "\xA0x\xA0"}};
  for (const auto& [text, trimmed] : trims)
    EXPECT_EQ(plat::trimAscii(text), trimmed) << text;
  EXPECT_EQ(plat::toLowerAscii("SOFTWARE\\Tarvex"), "software\\tarvex");

  std::map<std::string, int, plat::LessNoCase> byName{{"Beta", 2}, {"alpha", 1}};
  EXPECT_EQ(byName.begin()->second, 1);
  EXPECT_EQ(byName.count("BETA"), 1u);
}

}  // namespace
