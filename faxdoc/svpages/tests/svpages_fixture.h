// A machine per test with a document folder, and helpers that write and read pages through the
// exports. Page work files go to the machine's temporary folder and nowhere else.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "svpages.h"
#include "svtest/fax_page_job.h"
#include "svtest/machine_fixture.h"

namespace svtest {

namespace fs = std::filesystem;

inline IMPAGEFORMAT form(uint32_t kind, uint32_t variant, uint32_t width, uint32_t height, uint32_t bits,
                         uint32_t flags = 0, uint32_t rowOrder = 0) {
  return IMPAGEFORMAT{kind, variant, width, height, bits, flags, rowOrder};
}

// 1-bit rows (1 = white) with a black bar across the upper middle and a black corner block.
inline std::vector<uint8_t> barRows(uint32_t width, uint32_t height) {
  const size_t rowBytes = (width + 7) / 8;
  std::vector<uint8_t> rows(rowBytes * height, 0xFF);
  for (uint32_t y = height / 4; y < height / 3; ++y)
    std::memset(rows.data() + y * rowBytes, 0x00, rowBytes / 2);
  for (uint32_t y = 0; y < 8 && y < height; ++y)
    rows[y * rowBytes] = 0x00;
  return rows;
}

// 24-bit rows in red-green-blue order: a colour gradient.
inline std::vector<uint8_t> colourRows(uint32_t width, uint32_t height) {
  std::vector<uint8_t> rows(size_t{width} * 3 * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = rows.data() + (size_t{y} * width + x) * 3;
      p[0] = static_cast<uint8_t>(x * 255 / width);
      p[1] = static_cast<uint8_t>(y * 255 / height);
      p[2] = 128;
    }
  }
  return rows;
}

inline std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

class PagesTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    m_docs = root() / "docs";
    m_temp = machine().tempDir();
    fs::create_directories(m_docs);
    // The host's temporary folder is never used, whatever TMP says.
    const char* old = std::getenv("TMP");
    m_oldTmp = old ? old : "";
    m_hadTmp = old != nullptr;
    ::setenv("TMP", m_docs.c_str(), 1);
  }
  void TearDown() override {
    // Every temporary file of a page is gone once its page is done or removed, and none lay
    // anywhere else.
    EXPECT_TRUE(!fs::exists(m_temp) || fs::is_empty(m_temp));
    for (const auto& e : fs::directory_iterator(m_docs))
      EXPECT_NE(e.path().extension(), ".TMP") << e.path();
    if (m_hadTmp) {
      ::setenv("TMP", m_oldTmp.c_str(), 1);
    } else {
      ::unsetenv("TMP");
    }
    MachineFixture::TearDown();
  }

  std::string doc(const char* name) const { return (m_docs / name).string(); }

  static HIMJOB openJob(const std::string& path) {
    uint32_t e = 0;
    return OpenIMJob(path.c_str(), nullptr, 0, &e);
  }

  // A job over a memory image of a job file.
  static HIMJOB openJob(const std::vector<uint8_t>& image) {
    uint32_t e = 0;
    return OpenIMJob(nullptr, image.data(), static_cast<uint32_t>(image.size()), &e);
  }

  // Makes the empty job file and opens it.
  static HIMJOB createJob(const std::string& path) {
    EXPECT_EQ(CreateIMJob(path.c_str()), 0u);
    return openJob(path);
  }

  // The job's information record of the version given; the read must succeed.
  static IMJOBINFO jobInfo(HIMJOB job, uint32_t version = 0) {
    IMJOBINFO info{};
    info.size = sizeof info;
    info.version = version;
    EXPECT_EQ(ReadIMJobInfo(job, &info), 0u);
    return info;
  }

  // Writes one page in one piece of the form given and stores it; returns the store's status.
  uint32_t writePage(HIMJOB job, int32_t page, const IMPAGEFORMAT& f, const std::vector<uint8_t>& data) {
    EXPECT_EQ(OpenIMPage(job, page), 0u);
    EXPECT_EQ(WriteIMPage(job, page, data.data(), static_cast<uint32_t>(data.size()), &f), 0u);
    const uint32_t r = WriteIMPage(job, page, nullptr, 0, nullptr);
    CloseIMPage(job, page);
    return r;
  }

  // Creates a job file holding the pages given as 1-bit (width, height) pixel-row pages.
  void makeJob(const std::string& path, const std::vector<std::pair<uint32_t, uint32_t>>& pages) {
    ASSERT_EQ(CreateIMJob(path.c_str()), 0u);
    uint32_t e = 1;
    HIMJOB job = OpenIMJob(path.c_str(), nullptr, 0, &e);
    ASSERT_NE(job, nullptr);
    int32_t n = 1;
    for (const auto& [w, h] : pages) {
      EXPECT_EQ(writePage(job, n, form(IMKIND_ROWS, 0, w, h, 1), barRows(w, h)), 0u);
      ++n;
    }
    CloseIMJob(job);
  }

  // Reads a whole page in the form given, in pieces of `piece` bytes.
  std::vector<uint8_t> readAll(HIMJOB job, int32_t page, const IMPAGEFORMAT& f, uint32_t piece = 32768,
                               uint32_t* calls = nullptr) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(piece);
    OpenIMPage(job, page);
    uint32_t n = 0, count = 0, r;
    while ((r = ReadIMPage(job, page, buffer.data(), piece, &f, &count)) == 0) {
      out.insert(out.end(), buffer.begin(), buffer.begin() + count);
      if (++n > 1000000)
        break;
    }
    EXPECT_EQ(r, 38u);
    EXPECT_EQ(count, 0u);
    CloseIMPage(job, page);
    if (calls)
      *calls = n;
    return out;
  }

  uint32_t pageCount(const std::string& path) { return svtest::pageJobPageCount(path); }

  fs::path m_docs, m_temp;
  std::string m_oldTmp;
  bool m_hadTmp = false;
};

}  // namespace svtest
