// Private-profile reads, lists, integers, writes, file locations and two writing processes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "plat/ini.h"
#include "plat/win32.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

class IniTest : public svtest::MachineFixture {
 protected:
  void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

TEST_F(IniTest, ReadsKeysRegardlessOfCaseWithDefaultsAndCutToTheBuffer) {
  put(machine().windowsDir() / "sorva4.ini",
      "; comment\r\n[Registry]\r\n  Base_Path =  Other\\Tree  \r\n[Public]\nQuoted=\"a b \"\nEmpty=\nLong=abcdef\n");
  struct Case {
    const char* section;
    const char* key;
    const char* def;
    uint32_t size;
    const char* text;
    uint32_t result;
  } cases[] = {
      {"Registry", "Base_Path", "x", 64, "Other\\Tree", 10},
      {"REGISTRY", "base_path", "x", 64, "Other\\Tree", 10},
      {"Public", "Quoted", "x", 64, "a b ", 4},
      {"Public", "Empty", "x", 64, "", 0},
      {"Public", "Long", "x", 4, "abc", 3},
      {"Public", "Missing", "dflt  ", 64, "dflt", 4},  // the default loses its trailing blanks
      {"Public", "Missing", nullptr, 64, "", 0},
      {"Public", "Missing", "abcdef", 3, "ab", 2},
      {"Nowhere", "Long", "d", 64, "d", 1},
  };
  for (const auto& c : cases) {
    char out[64];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(plat::GetPrivateProfileString(c.section, c.key, c.def, out, c.size, "sorva4.ini"), c.result)
        << c.section << "/" << c.key;
    EXPECT_STREQ(out, c.text) << c.section << "/" << c.key;
  }
  char out[8] = "#";
  EXPECT_EQ(plat::GetPrivateProfileString("Registry", "Base_Path", "dflt", out, sizeof out, "absent.ini"), 4u);
  EXPECT_STREQ(out, "dflt");
  EXPECT_EQ(plat::GetPrivateProfileString("Registry", "Base_Path", "dflt", out, 0, "sorva4.ini"), 0u);
}

TEST_F(IniTest, ListsSectionsKeysAndEntriesAndCutsThemWithTwoTerminators) {
  put(machine().windowsDir() / "list.ini", "[One]\na=1\n;x=2\nbb = 2\n[Two]\n");
  char out[32];
  uint32_t n = plat::GetPrivateProfileSectionNames(out, sizeof out, "list.ini");
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(std::string(out, n + 1), std::string("One\0Two\0\0", 9));
  n = plat::GetPrivateProfileString("one", nullptr, "ignored", out, sizeof out, "list.ini");
  EXPECT_EQ(std::string(out, n + 1), std::string("a\0bb\0\0", 6));
  n = plat::GetPrivateProfileSection("One", out, sizeof out, "list.ini");
  EXPECT_EQ(std::string(out, n + 1), std::string("a=1\0bb = 2\0\0", 12));
  n = plat::GetPrivateProfileSectionNames(out, 6, "list.ini");
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(out, 6), std::string("One\0\0\0", 6));
  n = plat::GetPrivateProfileString("Two", nullptr, nullptr, out, sizeof out, "list.ini");
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(out[0], '\0');
}

TEST_F(IniTest, IntegersComeFromLeadingDigits) {
  put(machine().windowsDir() / "int.ini", "[S]\na=30\nb=12abc\nc=abc\nd=-5\ne=  7\nf=\ng=65535\n");
  struct Case {
    const char* key;
    uint32_t value;
  } cases[] = {{"a", 30}, {"b", 12}, {"c", 0}, {"d", 0}, {"e", 7}, {"f", 99}, {"g", 65535}, {"missing", 99}};
  for (const auto& c : cases)
    EXPECT_EQ(plat::GetPrivateProfileInt("S", c.key, 99, "int.ini"), c.value) << c.key;
  EXPECT_EQ(plat::GetPrivateProfileInt("S", "missing", -1, "int.ini"), 0xFFFFFFFFu);
}

TEST_F(IniTest, WritesUpdateDeleteKeysAndSections) {
  fs::path file = machine().windowsDir() / "w.ini";
  ASSERT_TRUE(plat::WritePrivateProfileString("Public", "A", "1", "w.ini"));
  ASSERT_TRUE(plat::WritePrivateProfileString("Other", "X", "9", "w.ini"));
  ASSERT_TRUE(plat::WritePrivateProfileString("public", "B", "2", "w.ini"));
  ASSERT_TRUE(plat::WritePrivateProfileString("PUBLIC", "a", "3", "w.ini"));
  EXPECT_EQ(contents(file), "[Public]\r\nA=3\r\nB=2\r\n[Other]\r\nX=9\r\n");
  ASSERT_TRUE(plat::WritePrivateProfileString("Public", "b", nullptr, "w.ini"));
  ASSERT_TRUE(plat::WritePrivateProfileString("other", nullptr, nullptr, "w.ini"));
  EXPECT_EQ(contents(file), "[Public]\r\nA=3\r\n");
  // Deleting what is not there succeeds and makes no file.
  ASSERT_TRUE(plat::WritePrivateProfileString("S", nullptr, nullptr, "none.ini"));
  EXPECT_FALSE(fs::exists(machine().windowsDir() / "none.ini"));

  plat::setLastError(0);
  EXPECT_FALSE(plat::WritePrivateProfileString("S", "k", "v", "C:\\No\\Such\\Folder\\x.ini"));
  EXPECT_EQ(plat::lastError(), plat::err::kPathNotFound);
  EXPECT_FALSE(plat::WritePrivateProfileString(nullptr, "k", "v", "w.ini"));
  EXPECT_EQ(plat::lastError(), plat::err::kInvalidParameter);
}

TEST_F(IniTest, FileNamesLieInTheMachine) {
  const auto& m = machine();
  put(m.windowsDir() / "sorva4.ini", "");
  struct Case {
    const char* name;
    fs::path path;
  } cases[] = {
      {"sorva4.ini", m.windowsDir() / "sorva4.ini"},
      {"SORVA4.INI", m.windowsDir() / "sorva4.ini"},  // an existing file of another case
      {"new.ini", m.windowsDir() / "new.ini"},
      {"SvDiscover.ini", m.systemDir() / "SvDiscover.ini"},
      {"C:\\WINDOWS\\System\\SvDiscover.ini", m.systemDir() / "SvDiscover.ini"},
      {"\\sorva4\\svlocal.ini", m.root() / "drives" / "c" / "sorva4" / "svlocal.ini"},
      {"d:/data/a.ini", m.root() / "drives" / "d" / "data" / "a.ini"},
      {"C:\\..\\..\\..\\..\\outside.ini", m.root() / "drives" / "c" / "outside.ini"},  // stops at the root
  };
  for (const auto& c : cases)
    EXPECT_EQ(plat::profileFilePath(c.name), c.path) << c.name;
  std::string hostStyle = m.systemDir().string() + "\\SvDiscover.ini";
  EXPECT_EQ(plat::profileFilePath(hostStyle), m.systemDir() / "SvDiscover.ini");
  // Names that leave the machine name no file: nothing is read there, nothing written.
  const std::string outside = m.root().parent_path().string() + "/outside.ini";
  for (const std::string& name :
       {std::string("..\\..\\..\\outside.ini"), std::string("a\\..\\..\\..\\x.ini"), outside}) {
    EXPECT_EQ(plat::profileFilePath(name), fs::path()) << name;
    EXPECT_FALSE(plat::WritePrivateProfileString("s", "k", "v", name.c_str())) << name;
    EXPECT_EQ(plat::lastError(), plat::err::kAccessDenied);
  }
  EXPECT_FALSE(fs::exists(outside));
}

SV_CHILD(ini_writer) {
  for (int i = 0; i < 100; ++i)
    if (!plat::WritePrivateProfileString("Race", (args.at(0) + std::to_string(i)).c_str(), "1", "race.ini"))
      return 2;
  return 0;
}

TEST_F(IniTest, TwoProcessesWritingAtOnceLoseNothing) {
  auto a = svtest::ChildProcess::start("ini_writer", {"a"});
  auto b = svtest::ChildProcess::start("ini_writer", {"b"});
  ASSERT_EQ(a.wait(60000), 0);
  ASSERT_EQ(b.wait(60000), 0);
  std::vector<char> out(4096);
  uint32_t n = plat::GetPrivateProfileString("Race", nullptr, nullptr, out.data(), 4096, "race.ini");
  EXPECT_EQ(std::count(out.begin(), out.begin() + n, '\0'), 200);
}

}  // namespace
