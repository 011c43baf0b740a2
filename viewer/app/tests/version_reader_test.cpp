// The version-resource reader over the version notes of files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "plat/files.h"
#include "plat/version.h"
#include "svtest/machine_fixture.h"
#include "viewer/version_reader.h"

namespace fs = std::filesystem;

namespace {

using viewer::FileVersionReader;

class VersionReaderTest : public svtest::MachineFixture {
 protected:
  // A file, with a version note when a resource is given.
  void put(const char* windowsPath, const plat::VersionResource* resource) {
    fs::path p = machine().pathFromWindows(windowsPath);
    ASSERT_TRUE(plat::files::createDirectories(p.parent_path()));
    auto f = plat::files::open(p, plat::files::Access::Write, plat::files::Share::None,
                               plat::files::Disposition::CreateAlways);
    // Two bytes are enough for the program itself, since the version data goes into a separate
    // note.
    ASSERT_TRUE(f && f->writeAll({reinterpret_cast<const uint8_t*>("MZ"), 2}));
    if (resource) {
      ASSERT_TRUE(plat::writeVersionNote(p, *resource));
    }
  }
  static plat::VersionResource resource(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    plat::VersionResource r;
    plat::setFileVersion(&r.fixed, 9, 9, 9, 9);  // the file version is not what is shown
    r.fixed.productVersionMS = (uint32_t{a} << 16) | b;
    r.fixed.productVersionLS = (uint32_t{c} << 16) | d;
    // 0x04B0 is 1200, the Unicode code page. The test of another code page overwrites it after
    // this call.
    r.codePage = 0x04B0;
    return r;
  }
};

TEST_F(VersionReaderTest, TheProductVersionAndTheStrings) {
  plat::VersionResource r = resource(2, 1, 3, 7);
  r.strings = {{"FileDescription", "Sorvana Viewer"}, {"SpecialBuild", "Preview build"}};
  put("C:\\Sv\\picdesk.exe", &r);
  FileVersionReader reader("C:\\Sv\\picdesk.exe");
  ASSERT_EQ(reader.status(), 0);
  // Starting from -1 makes a number the reader fails to write show up in the comparison.
  int major = -1, minor = -1, release = -1, build = -1;
  EXPECT_EQ(reader.GetVersion(&major, &minor, &release, &build), 0);
  EXPECT_EQ((std::vector<int>{major, minor, release, build}), (std::vector<int>{2, 1, 3, 7}));

  char text[64];
  EXPECT_EQ(reader.GetFileDescription(text, sizeof text), 14);
  EXPECT_STREQ(text, "Sorvana Viewer");
  EXPECT_EQ(reader.GetSpecialBuild(nullptr, 0), 13);  // the length only
  EXPECT_EQ(reader.GetSpecialBuild(text, sizeof text), 13);
  EXPECT_STREQ(text, "Preview build");

  // An over-long value is cut to the capacity and ends with a zero inside it.
  char small[8];
  // The fill shows where writing stops. With a capacity of 6, five characters and the zero take
  // indexes 0 to 5, and index 6 must still hold an x.
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(reader.GetFileDescription(small, 6), 5);
  EXPECT_STREQ(small, "Sorva");
  EXPECT_EQ(small[6], 'x');
  // A capacity of 1 has room for the closing zero alone, so the returned length is 0.
  EXPECT_EQ(reader.GetFileDescription(small, 1), 0);
  EXPECT_STREQ(small, "");

  // A missing value leaves the reader failed: nothing more is answered.
  EXPECT_EQ(reader.GetString(text, sizeof text, "Comments"), 0);
  EXPECT_EQ(reader.status(), 5);
  // The same call succeeded earlier on this reader; the failed lookup alone makes it return 1 now.
  EXPECT_EQ(reader.GetVersion(&major, &minor, &release, &build), 1);
  // Old text is put in first to show that a failed getter clears the buffer and does not just
  // leave it.
  std::strcpy(text, "old");
  EXPECT_EQ(reader.GetFileDescription(text, sizeof text), 0);
  EXPECT_STREQ(text, "");
}

TEST_F(VersionReaderTest, OnlyTheUsEnglishUnicodeBlockIsRead) {
  plat::VersionResource r = resource(1, 0, 0, 0);
  r.codePage = 1252;
  r.strings = {{"FileDescription", "Sorvana Viewer"}};
  put("C:\\Sv\\ansi.exe", &r);
  FileVersionReader reader("C:\\Sv\\ansi.exe");
  // Loading does not depend on the code page. The mismatch appears only when a string is looked
  // up, which moves the status from 0 to 5.
  EXPECT_EQ(reader.status(), 0);
  char text[32] = "old";
  EXPECT_EQ(reader.GetFileDescription(text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(reader.status(), 5);
}

TEST_F(VersionReaderTest, FilesAndModulesWithoutAVersion) {
  put("C:\\Sv\\plain.exe", nullptr);
  struct Case {
    const char* path;
    int status;
  };
  // A file without a note and a file that does not exist give the same status, so callers cannot
  // tell them apart by it.
  for (Case c : {Case{"C:\\Sv\\plain.exe", 3}, Case{"C:\\Sv\\missing.exe", 3}}) {
    SCOPED_TRACE(c.path);
    FileVersionReader reader(c.path);
    EXPECT_EQ(reader.status(), c.status);
    int major = 42;
    // Null is passed for the numbers not wanted. The call fails before writing, so the seeded 42
    // survives.
    EXPECT_EQ(reader.GetVersion(&major, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(major, 42);  // untouched
    char text[16] = "old";
    EXPECT_EQ(reader.GetFileDescription(text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(reader.GetSpecialBuild(text, sizeof text), 0);
  }
  // A module handle nobody loaded has no file name.
  FileVersionReader bad(reinterpret_cast<plat::HMODULE>(uintptr_t{0x5EAD}));
  EXPECT_EQ(bad.status(), 2);

  // A note that does not hold a version block is no version resource.
  fs::path p = machine().pathFromWindows("C:\\Sv\\plain.exe");
  auto f = plat::files::open(plat::versionNotePath(p), plat::files::Access::Write, plat::files::Share::None,
                             plat::files::Disposition::CreateAlways);
  // The length is given explicitly because the data contains zero bytes.
  ASSERT_TRUE(f && f->writeAll({reinterpret_cast<const uint8_t*>("\x08\x00\xff\x7f\0\0\0\0"), 8}));
  // The note was opened without sharing, so it must be closed before the reader can open it.
  f->close();
  EXPECT_EQ(FileVersionReader("C:\\Sv\\plain.exe").status(), 3);
}

}  // namespace
