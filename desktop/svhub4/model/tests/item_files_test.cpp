// A fax job's preview copy with every row twice, and the file kept when the conversion cannot run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "item_files.h"
#include "plat/bytes.h"
#include "plat/machine.h"
#include "plat/module_testing.h"
#include "plat/registry.h"
#include "svhub4_model.h"
#include "svpages.h"
#include "svtest/machine_fixture.h"
#include "svtest/program_folder.h"

namespace {

using namespace svhub4;
namespace fs = std::filesystem;

constexpr uint32_t kWidth = 1728, kRowBytes = kWidth / 8;

class PreviewCopy : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();  // svpages is found by name in the program folder
    ASSERT_TRUE(svtest::registerProgramFolder(machine().programDir()));
    m_path = (machine().tempDir() / "job.pgj").string();
  }
  void TearDown() override {
    plat::resetModuleSeams();
    MachineFixture::TearDown();
  }
  // Row y of page p: a byte pattern that tells every row apart.
  static std::vector<uint8_t> row(uint32_t page, uint32_t y) {
    std::vector<uint8_t> r(kRowBytes);
    for (uint32_t i = 0; i < kRowBytes; ++i)
      r[i] = static_cast<uint8_t>(y * 7 + page * 31 + i);
    return r;
  }
  void writeJob(uint32_t pages, uint32_t height) {
    ASSERT_EQ(CreateIMJob(m_path.c_str()), 0u);
    uint32_t error = 0;
    HIMJOB job = OpenIMJob(m_path.c_str(), nullptr, 0, &error);
    ASSERT_NE(job, nullptr);
    const IMPAGEFORMAT rows{IMKIND_ROWS, 0, kWidth, height, 1, 0, 0};
    for (uint32_t p = 1; p <= pages; ++p) {
      ASSERT_EQ(OpenIMPage(job, int32_t(p)), 0u);
      for (uint32_t y = 0; y < height; ++y)
        ASSERT_EQ(WriteIMPage(job, int32_t(p), row(p, y).data(), kRowBytes, &rows), 0u);
      CloseIMPage(job, int32_t(p));
    }
    CloseIMJob(job);
  }
  // The rows of a stored page, top first.
  std::vector<uint8_t> readPage(HIMJOB job, uint32_t page, uint32_t height) {
    const IMPAGEFORMAT file{IMKIND_DIBFILE, 6, kWidth, height, 1, 0, 1};
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> chunk(64 * 1024);
    EXPECT_EQ(OpenIMPage(job, int32_t(page)), 0u);
    for (;;) {
      uint32_t count = 0;
      const uint32_t e = ReadIMPage(job, int32_t(page), chunk.data(), uint32_t(chunk.size()), &file, &count);
      bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + count);
      if (e != 0 || count == 0)
        break;
    }
    CloseIMPage(job, int32_t(page));
    if (bytes.size() < 14)
      return {};
    const uint32_t rowsAt = plat::loadLe32(std::span<const uint8_t>(bytes), 10);
    return {bytes.begin() + rowsAt, bytes.end()};
  }
  std::vector<uint8_t> fileBytes() const {
    std::ifstream in(m_path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::string m_path;
};

TEST_F(PreviewCopy, EveryRowOfEveryPageComesTwiceInOrder) {
  constexpr uint32_t kHeight = 1100;
  writeJob(3, kHeight);
  ASSERT_EQ(ConvertPageJobForView(m_path.c_str()), 0u);

  uint32_t error = 0;
  HIMJOB job = OpenIMJob(m_path.c_str(), nullptr, 0, &error);
  ASSERT_NE(job, nullptr);
  IMJOBINFO info{};
  info.size = 44;
  info.version = 1;
  ASSERT_EQ(ReadIMJobInfo(job, &info), 0u);
  ASSERT_EQ(info.pages, 3u);
  for (uint32_t p = 1; p <= 3; ++p) {
    IMPAGEINFO page{};
    page.size = 20;
    page.version = 1;
    ASSERT_EQ(ReadIMPageInfo(job, int32_t(p), &page), 0u);
    EXPECT_EQ(page.width, kWidth);
    EXPECT_EQ(page.height, 2 * kHeight);
    const std::vector<uint8_t> rows = readPage(job, p, 2 * kHeight);
    ASSERT_EQ(rows.size(), size_t{2} * kHeight * kRowBytes);
    for (uint32_t y = 0; y < 2 * kHeight; ++y)
      ASSERT_TRUE(std::equal(rows.begin() + y * kRowBytes, rows.begin() + (y + 1) * kRowBytes, row(p, y / 2).begin()))
          << "page " << p << " row " << y;
  }
  CloseIMJob(job);
  EXPECT_TRUE(fs::is_empty(machine().tempDir() / "_SV4SH_")) << "the temporary copy is gone";
}

TEST_F(PreviewCopy, AFileThatCannotBeConvertedKeepsItsContent) {
  struct Case {
    const char* what;
    bool notAPageJob, hideEntry, hideLibrary;
    uint32_t result;  // 0: nothing done, else any error
  } cases[] = {
      {"not a page-job file", true, false, false, 1},
      {"an entry missing", false, true, false, 0},
      {"the library missing", false, false, true, 0},
  };
  for (const Case& c : cases) {
    if (c.notAPageJob)
      std::ofstream(m_path, std::ios::binary) << "not a tiff file";
    else
      writeJob(1, 4);
    const std::vector<uint8_t> before = fileBytes();
    if (c.hideEntry)
      plat::hideProcedure("svpages.dll", "ReadIMPageInfo");
    if (c.hideLibrary)
      plat::hideModule("svpages.dll");
    const uint32_t result = ConvertPageJobForView(m_path.c_str());
    if (c.result == 0)
      EXPECT_EQ(result, 0u) << c.what;
    else
      EXPECT_NE(result, 0u) << c.what;
    EXPECT_EQ(fileBytes(), before) << c.what;
    plat::resetModuleSeams();
  }
}

}  // namespace
