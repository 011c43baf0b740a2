// Version notes, the version queries and VerInstallFile.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/version.h"
#include "plat/win32.h"
#include "svtest/machine_fixture.h"

namespace fs = std::filesystem;

namespace {

using namespace plat;

// Fixture for tests that work on files of the fixture's machine: put writes a file and, if asked,
// the version note beside it, and content reads a file back so that an install can be judged by
// its bytes.
class VersionTest : public svtest::MachineFixture {
 protected:
  // A negative a writes the file alone, without a note. Otherwise the version is a.0.2195.1, in
  // the fixed fields as well as in the FileVersion text, and the code page stays at the default of
  // VersionResource.
  fs::path put(const char* windowsPath, const std::string& text, int a = -1, uint16_t lang = 0x0409,
               uint32_t type = 2) {
    fs::path p = machine().pathFromWindows(windowsPath);
    (void)files::createDirectories(p.parent_path());
    auto f = files::open(p, files::Access::Write, files::Share::None, files::Disposition::CreateAlways);
    EXPECT_TRUE(f && f->writeAll({reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
    if (a >= 0) {
      VersionResource r;
      setFileVersion(&r.fixed, static_cast<uint16_t>(a), 0, 2195, 1);
      r.fixed.fileType = type;
      r.language = lang;
      r.strings = {{"FileVersion", std::to_string(a) + ".0.2195.1"}, {"CompanyName", "Tarvex"}};
      EXPECT_TRUE(writeVersionNote(p, r));
    }
    return p;
  }
  // An unreadable file gives a marker text, so a comparison fails with a readable message.
  std::string content(const fs::path& p) {
    auto bytes = files::readAll(p);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<missing>";
  }
};

TEST_F(VersionTest, TheQueriesReadTheNoteBlock) {
  put("C:\\Sv\\a.dll", "x", 5);
  // Starts at a nonzero value so that the check below proves the size query resets it.
  uint32_t handle = 7;
  uint32_t size = GetFileVersionInfoSize("C:\\Sv\\a.dll", &handle);
  ASSERT_GT(size, 52u);
  EXPECT_EQ(handle, 0u);
  std::vector<uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfo("C:\\Sv\\a.dll", 0, size, block.data()));
  void* p = nullptr;
  uint32_t len = 0;
  ASSERT_TRUE(VerQueryValue(block.data(), "\\", &p, &len));
  EXPECT_EQ(len, 52u);
  EXPECT_EQ(loadLe32(static_cast<uint8_t*>(p)), 0xFEEF04BDu);
  // 5.0 packs to 5 << 16 | 0 = 0x00050000 at byte 8, behind the signature and the structure
  // version; 2195.1 follows at byte 12.
  EXPECT_EQ(loadLe32(static_cast<uint8_t*>(p) + 8), 0x00050000u);
  EXPECT_EQ(loadLe32(static_cast<uint8_t*>(p) + 12), (2195u << 16) | 1);
  ASSERT_TRUE(VerQueryValue(block.data(), "\\VarFileInfo\\Translation", &p, &len));
  EXPECT_EQ(len, 4u);
  // Two 16-bit words read as one number: the language 0x0409 comes first in memory and lands in
  // the low half, the code page 0x04E4 in the high half.
  EXPECT_EQ(loadLe32(static_cast<uint8_t*>(p)), 0x04E40409u);
  // The key is stored as CompanyName, so this also covers that path parts match without regard to
  // case.
  ASSERT_TRUE(VerQueryValue(block.data(), "\\StringFileInfo\\040904E4\\companyname", &p, &len));
  // Text lengths count UTF-16 units with the terminator: the six letters of Tarvex plus one, not
  // 14 bytes.
  EXPECT_EQ(len, 7u);
  EXPECT_EQ(loadLe16(static_cast<uint8_t*>(p)), 'T');
  EXPECT_FALSE(VerQueryValue(block.data(), "\\StringFileInfo\\040904E4\\Missing", &p, &len));
}

// The ANSI texts go into the room behind the note: each stays as it was when the next one is
// asked for; a block copied without that room (a shorter length) gives no text but still its
// other values.
TEST_F(VersionTest, AnsiTextsLiveInTheBlocksRoom) {
  // Without a version put writes no note, which leaves the test free to write its own with
  // accented letters.
  fs::path p = put("C:\\Sv\\fr.dll", "x");
  VersionResource r;
  setFileVersion(&r.fixed, 4, 1, 0, 7);
  r.strings = {{"FileVersion", "4.1.0.7"}, {"CompanyName", "Soci\xE9t\xE9 Tarvex"}};
  ASSERT_TRUE(writeVersionNote(p, r));
  const uint32_t size = GetFileVersionInfoSize("C:\\Sv\\fr.dll", nullptr);
  // The note, a 4-byte tag and a text area as long as the note add up to more than twice the note.
  ASSERT_GT(size, 2 * buildVersionInfo(r).size());
  // The 0xEE filling keeps untouched bytes from passing for the zeros and the tag that
  // GetFileVersionInfo has to write.
  std::vector<uint8_t> block(size, 0xEE);
  ASSERT_TRUE(GetFileVersionInfo("C:\\Sv\\fr.dll", 0, size, block.data()));
  void* version = nullptr;
  void* company = nullptr;
  uint32_t versionLen = 0, companyLen = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904E4\\FileVersion", &version, &versionLen));
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904E4\\CompanyName", &company, &companyLen));
  // Checked after both queries, which shows that the second conversion left the first text alone.
  // The 8 takes in the terminator, as does the 15 below: 14 one-byte characters plus one.
  EXPECT_EQ(std::string(static_cast<char*>(version), versionLen), std::string("4.1.0.7", 8));
  EXPECT_EQ(std::string(static_cast<char*>(company), companyLen), std::string("Soci\xE9t\xE9 Tarvex", 15));
  const auto* at = static_cast<uint8_t*>(company);
  // The text has to lie behind the note and end inside the caller's block, so the note itself is
  // not overwritten.
  EXPECT_GE(at, block.data() + buildVersionInfo(r).size());
  EXPECT_LE(at + companyLen, block.data() + block.size());
  void* fixed = nullptr;
  uint32_t fixedLen = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &fixed, &fixedLen));
  EXPECT_EQ(fixedLen, 52u);
  // The UTF-16 form is still there.
  ASSERT_TRUE(VerQueryValue(block.data(), "\\StringFileInfo\\040904E4\\FileVersion", &version, &versionLen));
  EXPECT_EQ(loadLe16(static_cast<uint8_t*>(version)), '4');

  // The vector has the full size and is zero-filled, but the length passed covers just the note.
  // The place of the tag therefore holds zeros, and the ANSI query finds no room to write to.
  std::vector<uint8_t> noteOnly(size);
  ASSERT_TRUE(
      GetFileVersionInfo("C:\\Sv\\fr.dll", 0, static_cast<uint32_t>(buildVersionInfo(r).size()), noteOnly.data()));
  EXPECT_FALSE(VerQueryValueA(noteOnly.data(), "\\StringFileInfo\\040904E4\\FileVersion", &version, &versionLen));
  EXPECT_TRUE(VerQueryValueA(noteOnly.data(), "\\", &fixed, &fixedLen));
}

TEST_F(VersionTest, FilesWithoutAVersionAndMalformedNotes) {
  fs::path plain = put("C:\\Sv\\plain.dll", "x");
  EXPECT_EQ(GetFileVersionInfoSize("C:\\Sv\\plain.dll", nullptr), 0u);
  EXPECT_EQ(lastError(), 1813u);
  // Here the file itself is missing, which has its own error code, apart from the 1813 of a file
  // that exists but has no note.
  EXPECT_EQ(GetFileVersionInfoSize("C:\\Sv\\missing.dll", nullptr), 0u);
  EXPECT_EQ(lastError(), err::kFileNotFound);
  // Notes that lie about their lengths are refused, not read past their end.
  for (std::vector<uint8_t> bad :
       {std::vector<uint8_t>{0xFF, 0xFF, 0, 0, 0, 0, 'V', 0}, std::vector<uint8_t>{8, 0, 0xFF, 0x7F, 0, 0, 0, 0}}) {
    // The first note claims 65535 bytes but has 8. The second gives its length of 8 correctly but
    // claims a value of 32767 bytes where none are left.
    auto f =
        files::open(versionNotePath(plain), files::Access::Write, files::Share::None, files::Disposition::CreateAlways);
    ASSERT_TRUE(f && f->writeAll(bad));
    // The note was opened with Share::None, so the handle is given up before the query reads the
    // same file.
    f->close();
    EXPECT_EQ(GetFileVersionInfoSize("C:\\Sv\\plain.dll", nullptr), 0u);
  }
}

TEST_F(VersionTest, InstallComparesVersionsAndForceInstalls) {
  put("C:\\Src\\f.dll", "old", 4);
  fs::path target = put("C:\\Dst\\f.dll", "new", 5);
  char temp[256] = "";
  uint32_t tempLen = sizeof temp;
  uint32_t r = VerInstallFile(0, "f.dll", "f.dll", "C:\\Src", "C:\\Dst", nullptr, temp, &tempLen);
  // 4.0 meets 5.0 with equal type and language: the older source sets kSrcOld, which brings
  // kMismatch, and the finished copy stays in the folder under its temporary name.
  EXPECT_EQ(r, vif::kSrcOld | vif::kMismatch | vif::kTempFile);
  EXPECT_EQ(content(target), "new");
  EXPECT_EQ(content(machine().pathFromWindows("C:\\Dst") / temp), "old");

  // Forced, the same install replaces the target and returns no bits, not even kSrcOld.
  EXPECT_EQ(VerInstallFile(vif::kForceInstall, "f.dll", "f.dll", "C:\\Src", "C:\\Dst", nullptr, temp, &tempLen), 0u);
  EXPECT_EQ(content(target), "old");
  FixedFileInfo fixed;
  // The target's note said 5.0 before, so reading 4.0 proves that the note came along with the
  // file.
  ASSERT_TRUE(fileFixedInfo(target, &fixed));
  EXPECT_EQ(fixed.fileVersionMS, 0x00040000u);

  struct Case {
    const char* name;
    uint32_t bits;
  };
  // The sources are version 6 over 5, so kSrcOld stays out and the language or the type alone
  // accounts for the bits.
  put("C:\\Src\\lang.dll", "x", 6, 0x0411);
  put("C:\\Dst\\lang.dll", "y", 5);
  put("C:\\Src\\type.dll", "x", 6, 0x0409, 1);
  put("C:\\Dst\\type.dll", "y", 5);
  put("C:\\Src\\newer.dll", "x", 6);
  put("C:\\Dst\\newer.dll", "y", 5);
  for (Case c : {Case{"lang.dll", vif::kDiffLang | vif::kMismatch | vif::kTempFile},
                 Case{"type.dll", vif::kDiffType | vif::kMismatch | vif::kTempFile}, Case{"newer.dll", 0},
                 Case{"missing.dll", vif::kCannotReadSrc}}) {
    // A call that reports a temporary name overwrites tempLen with that name's length, so the full
    // size is set again for each case.
    tempLen = sizeof temp;
    EXPECT_EQ(VerInstallFile(0, c.name, c.name, "C:\\Src", "C:\\Dst", nullptr, temp, &tempLen), c.bits) << c.name;
  }
}

TEST_F(VersionTest, InstallIntoAMissingFolderOrOverAReadOnlyFile) {
  put("C:\\Src\\f.dll", "src", 5);
  char temp[256] = "";
  uint32_t tempLen = sizeof temp;
  // The copy can't even be started in a folder that doesn't exist, hence no kTempFile.
  EXPECT_EQ(VerInstallFile(0, "f.dll", "f.dll", "C:\\Src", "C:\\Nowhere", nullptr, temp, &tempLen), vif::kCannotCreate);
  fs::path target = put("C:\\Dst\\f.dll", "keep");
  ASSERT_TRUE(files::setAttributes(target, files::kAttributeReadOnly));
  uint32_t r = VerInstallFile(vif::kForceInstall, "f.dll", "f.dll", "C:\\Src", "C:\\Dst", nullptr, temp, &tempLen);
  // kForceInstall overrides a version mismatch but not the read-only attribute.
  EXPECT_EQ(r, vif::kWriteProt | vif::kTempFile);
  EXPECT_EQ(content(target), "keep");
  // A buffer too small for the temporary name says so.
  uint32_t small = 2;
  // Two bytes hold one character and the terminator. The copy is still made and kept, so kTempFile
  // comes together with kBuffTooSmall.
  r = VerInstallFile(vif::kForceInstall, "f.dll", "f.dll", "C:\\Src", "C:\\Dst", nullptr, temp, &small);
  EXPECT_EQ(r, vif::kWriteProt | vif::kTempFile | vif::kBuffTooSmall);
}

}  // namespace

TEST_F(VersionTest, TheImageHeaderOfABuiltLibrary) {
  ImageHeader h;
  ASSERT_TRUE(readImageHeader(fs::path(SORVANA_LIB_DIR) / "libsv_plat_version.so", &h));
  // The expected numbers are build macros, so the library and this test have to be built with the
  // same values.
  EXPECT_EQ(h, (ImageHeader{SV_TEST_IMAGE_MAJOR, SV_TEST_IMAGE_MINOR, SV_TEST_LINK_STAMP}));
}

TEST_F(VersionTest, FilesWithoutAnImageHeader) {
  auto built = files::readAll(fs::path(SORVANA_LIB_DIR) / "libsv_plat_version.so");
  ASSERT_TRUE(built);
  auto cut = [&](size_t n) {
    return std::vector<uint8_t>(built->begin(), built->begin() + std::min(n, built->size()));
  };
  // The bytes replace existing ones and the copy does not grow, so at plus their count has to stay
  // within the file.
  auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
    auto copy = *built;
    std::copy(bytes.begin(), bytes.end(), copy.begin() + static_cast<std::ptrdiff_t>(at));
    return copy;
  };
  // The first three cases are shorter than the 64-byte header. The patches hit the fields
  // readImageHeader checks: byte 4 the file class, 40 the table's offset, 58 the size of a section
  // header and 62 the index of the names section, where 0xFFFF is not below the section count.
  const std::vector<std::vector<uint8_t>> cases = {
      {},
      {'t', 'e', 'x', 't'},
      cut(40),
      cut(built->size() - 1),                                         // the section table is cut off
      patched(4, {1}),                                                // a 32-bit file
      patched(40, {0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}),  // the table far past the end
      patched(58, {40, 0}),                                           // a section header of the wrong size
      patched(62, {0xFF, 0xFF}),                                      // no section names
  };
  fs::path p = machine().pathFromWindows("C:\\Sv\\bad.dll");
  ASSERT_TRUE(files::createDirectories(p.parent_path()));
  for (size_t i = 0; i < cases.size(); ++i) {
    auto f = files::open(p, files::Access::Write, files::Share::None, files::Disposition::CreateAlways);
    ASSERT_TRUE(f && f->writeAll(cases[i]));
    f->close();
    ImageHeader h;
    EXPECT_FALSE(readImageHeader(p, &h)) << "case " << i;
  }
  ImageHeader h;
  EXPECT_FALSE(readImageHeader(machine().pathFromWindows("C:\\Sv\\missing.dll"), &h));
}
