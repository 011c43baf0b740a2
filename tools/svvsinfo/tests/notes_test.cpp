// The version notes the build writes: a library and a program of the suite carry the project's
// version, their file type and their link date, which the version queries read.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/bytes.h"
#include "plat/version.h"

namespace fs = std::filesystem;

namespace {

// Reads back the version notes of one built library and one built program through the version
// queries. Each file goes first through the raw block query, then through its fixed fields, and
// last through two strings looked up in the block. The link date is compared with the file's
// present write time, so a file touched after its note was written fails here.
struct Built {
  fs::path file;
  uint32_t fileType;
};

// Same arithmetic as the tool that writes the note: a file written one second after the start of
// 1970 gives 116444736010000000.
uint64_t fileTimeOf(const fs::path& file) {
  const auto since = std::chrono::file_clock::to_sys(fs::last_write_time(file)).time_since_epoch();
  return 116444736000000000ull +
         static_cast<uint64_t>(
             std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(since).count());
}

TEST(VersionNotes, TheBuildWritesVersionTypeAndLinkDate) {
  const Built built[] = {{fs::path(SORVANA_LIB_DIR) / "libsv_plat_version.so", 2},
                         {fs::path(SORVANA_BIN_DIR) / "sv_vsinfo", 1}};
  for (const Built& b : built) {
    SCOPED_TRACE(b.file.string());
    const uint32_t size = plat::GetFileVersionInfoSize(b.file.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> block(size);
    ASSERT_TRUE(plat::GetFileVersionInfo(b.file.c_str(), 0, size, block.data()));

    plat::FixedFileInfo fixed;
    ASSERT_TRUE(plat::fileFixedInfo(b.file, &fixed));
    // The copy lets setFileVersion pack the four version parts, so the test doesn't repeat that
    // layout.
    plat::FixedFileInfo expected = fixed;
    plat::setFileVersion(&expected, SV_VERSION_A, SV_VERSION_B, SV_VERSION_C, SV_VERSION_D);
    EXPECT_EQ(fixed.fileVersionMS, expected.fileVersionMS);
    EXPECT_EQ(fixed.fileVersionLS, expected.fileVersionLS);
    EXPECT_EQ(fixed.productVersionMS, expected.productVersionMS);
    EXPECT_EQ(fixed.fileType, b.fileType);
    // The high half is widened first, since shifting a 32-bit value by 32 is undefined.
    EXPECT_EQ((uint64_t{fixed.fileDateMS} << 32) | fixed.fileDateLS, fileTimeOf(b.file));

    void* text = nullptr;
    uint32_t len = 0;
    ASSERT_TRUE(plat::VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\FileVersion", &text, &len));
    EXPECT_EQ(std::string(static_cast<char*>(text)), SV_FILE_VERSION);
    ASSERT_TRUE(plat::VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\OriginalFilename", &text, &len));
    EXPECT_EQ(std::string(static_cast<char*>(text)), b.file.filename().string());
  }
}

}  // namespace
