/*
 * Checks the viewer's helpers for text, paths, the registry, files and error messages by comparing
 * their results with fixed expectations. The path tests work on strings alone, while the others
 * run on a fixture machine that supplies the locale, registry, files and message-box log. Within a
 * test, steps build on each other: the registry test writes through one key pair and then reads
 * the same values back, and the error test sets the last error before each call that reports it.
 */
#include <gtest/gtest.h>
#include <plat/files.h>
#include <plat/ini.h>
#include <plat/text.h>
#include <plat/ui.h>
#include <plat/win32.h>
#include <svtest/machine_fixture.h>

#include <cstring>

#include "viewer/shell_util.h"

namespace {

using namespace viewer;

// The decimal separator and the paths come from a machine of the test's own.
class ViewerMachine : public svtest::MachineFixture {};

TEST_F(ViewerMachine, SizesTokensWildcardsAndRectangles) {
  struct {
    // A unit is left at 1000, not 1024, and the value is then divided by 1024. So 1000 bytes give
    // 0.98, shown as 1.0 KB, and 1024000 bytes are exactly 1000 KB and move on to MB. 1048575999
    // is one byte short of 1000 MB, so it stays in MB although it rounds to 1000.0.
    uint64_t size;
    const char* text;
  } sizes[] = {{999, "999 bytes"},  {1000, "1.0 KB"},          {1536, "1.5 KB"},
               {1024000, "1.0 MB"}, {1048575999, "1000.0 MB"}, {3221225472ull, "3.0 GB"}};
  for (const auto& s : sizes)
    EXPECT_EQ(FormatSize(s.size), s.text) << s.size;
  EXPECT_DOUBLE_EQ(ParseLocaleNumber("2.5"), 2.5);

  const char* cursor = "a \"b c\" d";
  std::string tok;
  std::vector<std::string> tokens;
  // NextToken moves the cursor past what it took and returns false when no token is left.
  while (NextToken(cursor, tok))
    tokens.push_back(tok);
  EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b c", "d"}));
  // A quote also ends an unquoted token, so text glued to it splits without a space between.
  const char* glued = "x\"y\"z";
  NextToken(glued, tok);
  EXPECT_EQ(tok, "x");
  NextToken(glued, tok);
  EXPECT_EQ(tok, "y");

  struct {
    const char *name, *pattern;
    // The pattern must cover the whole name and case counts. In a.b.c against *.? the star has to
    // stretch over a.b, because the first dot is followed by more than one character.
    bool match;
  } wild[] = {{"photo1.jpg", "*.jpg", true}, {"photo.jpeg", "*.jpg", false}, {"abc", "abc*", true},
              {"abc", "abc*x", false},       {"a.b.c", "*.?", true},         {"", "*", true},
              {"abc", "a?c", true},          {"ABC", "abc", false},          {"aXbXc", "a*b*c", true}};
  for (const auto& w : wild)
    EXPECT_EQ(WildcardMatch(w.name, w.pattern), w.match) << w.name << " " << w.pattern;

  // The two corners may come in either order; the smaller coordinates become left and top.
  EXPECT_EQ(NormalizeRect({5, 1}, {2, 9}), (ViewerRect{2, 1, 5, 9}));
  // The corners are ordered first, giving 5,-3 to 50,5, and then cut to the bounds 0 to 10.
  EXPECT_EQ(ClipRect({5, 5}, {50, -3}, {0, 0, 10, 10}), (ViewerRect{5, 0, 10, 5}));
}

TEST(ViewerPaths, PartsJoinsExtensionsAndRoots) {
  EXPECT_EQ(FilePart("C:\\a\\b.jpg"), "b.jpg");
  // A drive colon ends the folder part just as a backslash does.
  EXPECT_EQ(FilePart("C:b.jpg"), "b.jpg");
  EXPECT_EQ(FilePart("b.jpg"), "b.jpg");
  EXPECT_EQ(FolderOfPath("C:\\a\\b.jpg"), "C:\\a");
  // The root keeps its backslash, since C: alone would not name the root folder.
  EXPECT_EQ(FolderOfPath("C:\\b.jpg"), "C:\\");
  EXPECT_EQ(FolderOfPath("b.jpg"), std::nullopt);

  EXPECT_EQ(JoinPath("C:\\a", "b"), "C:\\a\\b");
  // Backslashes on both sides of the joint become one, and an empty second part also drops the one
  // at the end.
  EXPECT_EQ(JoinPath("C:\\a\\", "\\b"), "C:\\a\\b");
  EXPECT_EQ(JoinPath("C:\\a\\", ""), "C:\\a");
  EXPECT_EQ(JoinPath("", "b"), "b");
  EXPECT_EQ(AddOrRemoveBackslash("C:\\a", true), "C:\\a\\");
  EXPECT_EQ(AddOrRemoveBackslash("C:\\a\\", false), "C:\\a");

  // Only a dot after the last backslash starts an extension, so the one in a.b is left alone.
  EXPECT_EQ(ChangeExtension("C:\\a.b\\c.jpg", "png"), "C:\\a.b\\c.png");
  EXPECT_EQ(ChangeExtension("C:\\a.b\\c", "png"), "C:\\a.b\\c.png");
  EXPECT_EQ(ChangeExtension("C:\\a\\c.jpg", ""), "C:\\a\\c");

  // RootOfPath cuts the string in place. A share counts as a root only with its closing backslash,
  // so the bare \\srv\share fails.
  std::string p = "C:\\a\\b";
  EXPECT_TRUE(RootOfPath(p));
  EXPECT_EQ(p, "C:\\");
  p = "\\\\srv\\share\\x\\y";
  EXPECT_TRUE(RootOfPath(p));
  EXPECT_EQ(p, "\\\\srv\\share\\");
  p = "\\\\srv\\share";
  EXPECT_FALSE(RootOfPath(p));
  EXPECT_TRUE(IsRootPath("c:\\"));
  EXPECT_TRUE(IsRootPath("\\\\srv\\share\\"));
  EXPECT_FALSE(IsRootPath("\\\\srv\\share\\x"));
  EXPECT_FALSE(IsRootPath("C:\\a"));
}

TEST_F(ViewerMachine, DecimalSeparatorComesFromTheUserLocale) {
  const auto ini = (root() / "text.ini").string();
  ASSERT_TRUE(plat::WritePrivateProfileString("Text", "sDecimal", ",", ini.c_str()));
  char buf[4];
  // The returned length counts the NUL: the comma and its NUL make 2, which a buffer of one byte
  // cannot hold.
  ASSERT_EQ(plat::GetLocaleInfo(plat::kLocaleUserDefault, plat::kLocaleSDecimal, buf, sizeof buf), 2);
  EXPECT_STREQ(buf, ",");
  EXPECT_EQ(plat::GetLocaleInfo(plat::kLocaleUserDefault, plat::kLocaleSDecimal, buf, 1), 0);
  EXPECT_EQ(plat::lastError(), plat::err::kInsufficientBuffer);
}

TEST_F(ViewerMachine, RegistryKeyReadsTheFirstThatHasTheValueAndWritesTheFirstThatTakesIt) {
  RegistryKey both;
  // The two read roots come first, then the two write roots, so the second write key is the one
  // under HKEY_CURRENT_USER, which is also read first. A stale copy left there would hide the
  // value written to HKEY_LOCAL_MACHINE.
  both.OpenPair(plat::HKEY_CURRENT_USER, plat::HKEY_LOCAL_MACHINE, plat::HKEY_LOCAL_MACHINE, plat::HKEY_CURRENT_USER,
                "Software\\Keldan\\PlugIns");
  ASSERT_TRUE(both.writeKey() && both.secondWriteKey());
  // A value in the second write key only: a write to the first removes that copy.
  const uint8_t old[2] = {1, 2}, fresh[3] = {7, 8, 9};
  ASSERT_EQ(plat::RegSetValueEx(both.secondWriteKey(), "Cache", 0, plat::reg::kBinary, old, 2), 0u);
  ASSERT_EQ(both.SetBinary("Cache", fresh, 3), 0u);
  uint32_t size = 0;
  EXPECT_EQ(plat::RegQueryValueEx(both.secondWriteKey(), "Cache", nullptr, nullptr, nullptr, &size),
            plat::err::kFileNotFound);
  // Read from HKCU first (now empty), then HKLM, which has the value.
  ASSERT_EQ(both.QueryValue("Cache", nullptr, &size), 0u);
  EXPECT_EQ(size, 3u);
  auto got = both.QueryValueAlloc("Cache");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<uint8_t>{7, 8, 9}));
  uint8_t small[1];
  size = 1;
  EXPECT_EQ(both.QueryValue("Cache", small, &size), plat::err::kMoreData);

  Table<char> list;
  // The list owns its strings, so the strdup blocks are released with it.
  list.setOwns(true);
  list.Add(strdup("a"));
  list.Add(strdup("bc"));
  ASSERT_EQ(both.SetStringList("Editors", list), 0u);
  // Each string keeps its NUL, and one more NUL closes the list.
  EXPECT_EQ(*both.QueryValueAlloc("Editors"), (std::vector<uint8_t>{'a', 0, 'b', 'c', 0, 0}));
  both.DeleteValue("Editors");
  EXPECT_FALSE(both.QueryValueAlloc("Editors"));

  RegistryKey child;
  child.OpenChild(both, "Sub");
  EXPECT_EQ(child.SetString("Name", "x"), 0u);
  RegistryKey none;
  // A key that was never opened refuses the write with an error code.
  EXPECT_EQ(none.SetString("Name", "x"), 1013u);

  RegistryKey one;
  one.Open(plat::HKEY_CURRENT_USER, "Software\\Tarvex\\Sorvana4\\Deep\\Er");
  // With a single root, one key serves both reading and writing.
  EXPECT_EQ(one.readKey(), one.writeKey());
  one.Close();
  // The two levels below Sorvana4 go with it.
  EXPECT_EQ(DeleteKeyTree(plat::HKEY_CURRENT_USER, "Software\\Tarvex\\Sorvana4"), 0u);
  plat::HKEY k = nullptr;
  EXPECT_EQ(plat::RegOpenKeyEx(plat::HKEY_CURRENT_USER, "Software\\Tarvex\\Sorvana4", 0, plat::access::kKeyRead, &k),
            plat::err::kFileNotFound);
}

TEST_F(ViewerMachine, RealNamesTimesAndErrors) {
  const auto dir = machine().pathFromWindows("C:\\Pics");
  ASSERT_TRUE(plat::files::createDirectories(dir));
  {
    // The file is opened without sharing, so the block ends the handle's life before the name is
    // looked up.
    auto f = plat::files::open(dir / "Holiday.JPG", plat::files::Access::Write, plat::files::Share::None,
                               plat::files::Disposition::CreateAlways);
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(f->write(five));
  }
  EXPECT_EQ(RealPathName("c:\\pics\\holiday.jpg"), "c:\\Pics\\Holiday.JPG");  // the drive as given
  // A last part with wildcards is kept as given, while the folders before it still get their real
  // case.
  EXPECT_EQ(RealPathName("c:\\pics\\*.jpg"), "c:\\Pics\\*.jpg");
  EXPECT_EQ(RealPathName("c:\\pics\\missing.jpg"), std::nullopt);
  int64_t modified = 0;
  uint64_t size = 0;
  ASSERT_TRUE(FileTimeAndSize("C:\\Pics\\Holiday.JPG", &modified, &size));
  EXPECT_EQ(size, 5u);
  EXPECT_GT(modified, 116444736000000000);
  EXPECT_FALSE(FileTimeAndSize("C:\\Pics\\missing.jpg", &modified, &size));

  plat::resetMessageBoxes();
  plat::setLastError(plat::err::kFileNotFound);
  std::string text;
  EXPECT_EQ(LastErrorText(text), plat::err::kFileNotFound);
  EXPECT_FALSE(text.empty());
  EXPECT_TRUE(ShowLastError(0, "Sorvana Viewer"));
  // A code without a system text shows no box, so the log still holds only the first one.
  plat::setLastError(0xDEAD);
  EXPECT_FALSE(ShowLastError(0, "Sorvana Viewer"));
  ASSERT_EQ(plat::messageBoxLog().size(), 1u);
  EXPECT_EQ(plat::messageBoxLog()[0].caption, "Sorvana Viewer");
  EXPECT_EQ(PlatformId(), 2u);
  EXPECT_TRUE(NewShell());
}

}  // namespace
