// The job interface: job files and handles, page contexts and states, job and page information,
// combining and converting files, and failed writes.
#include <signal.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <fstream>

#include "svpages_fixture.h"

namespace {

using svtest::barRows;
using svtest::fileBytes;
using svtest::form;
using JobTest = svtest::PagesTest;
namespace fs = std::filesystem;

TEST_F(JobTest, JobFileIsHeldExclusivelyUntilTheFirstImageAccess) {
  const std::string f = doc("a.PGJ");
  ASSERT_EQ(CreateIMJob(f.c_str()), 0u);
  EXPECT_EQ(fs::file_size(f), 0u);
  uint32_t e = 99;
  HIMJOB job = OpenIMJob(f.c_str(), nullptr, 0, &e);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(e, 0u);
  EXPECT_EQ(OpenIMJob(f.c_str(), nullptr, 0, &e), nullptr);
  EXPECT_EQ(e, 32u);
  EXPECT_EQ(CreateIMJob(f.c_str()), 32u);

  IMJOBINFO info{};
  info.size = sizeof info;
  EXPECT_EQ(ReadIMJobInfo(job, &info), 5u);  // an empty job file has no pages to tell of
  HIMJOB second = OpenIMJob(f.c_str(), nullptr, 0, &e);
  EXPECT_NE(second, nullptr);
  CloseIMJob(second);
  CloseIMJob(job);

  EXPECT_EQ(OpenIMJob(doc("missing.PGJ").c_str(), nullptr, 0, &e), nullptr);
  EXPECT_EQ(e, 2u);
  EXPECT_EQ(OpenIMJob(nullptr, nullptr, 10, &e), nullptr);
  EXPECT_EQ(e, 87u);
  EXPECT_EQ(DeleteIMJob(f.c_str()), 0u);
  EXPECT_FALSE(fs::exists(f));
  EXPECT_EQ(DeleteIMJob(f.c_str()), 0u);
}

TEST_F(JobTest, BadHandlesAndRecordsGetTheirStatus) {
  const std::string f = doc("a.PGJ");
  makeJob(f, {{1728, 100}});
  HIMJOB job = openJob(f);
  ASSERT_NE(job, nullptr);
  IMJOBINFO jobInfo{};
  IMPAGEINFO pageInfo{};
  struct Case {
    const char* what;
    uint32_t got, expected;
  };
  jobInfo = {43, 0, 0, 0, 0, 0, 0, {}};
  const uint32_t shortJob = ReadIMJobInfo(job, &jobInfo);
  jobInfo = {44, 2, 0, 0, 0, 0, 0, {}};
  const uint32_t badVersion = ReadIMJobInfo(job, &jobInfo);
  pageInfo = {19, 0, 0, 0, 0};
  const uint32_t shortPage = ReadIMPageInfo(job, 1, &pageInfo);
  pageInfo = {20, 1, 0, 0, 0};
  const uint32_t page2 = ReadIMPageInfo(job, 2, &pageInfo);
  const uint32_t page0 = ReadIMPageInfo(job, 0, &pageInfo);
  uint8_t buffer[16];
  uint32_t count = 7;
  const IMPAGEFORMAT dib = form(IMKIND_DIB, 0, 1728, 100, 1);
  const Case cases[] = {
      {"null job info", ReadIMJobInfo(nullptr, &jobInfo), 6},
      {"null info", ReadIMJobInfo(job, nullptr), 87},
      {"short job record", shortJob, 5},
      {"job record version 2", badVersion, 5},
      {"short page record", shortPage, 120},
      {"page past the end", page2, 120},
      {"page 0", page0, 120},
      {"null page info", ReadIMPageInfo(job, 1, nullptr), 87},
      {"write job info", WriteIMJobInfo(job, &jobInfo), 120},
      {"write page info", WriteIMPageInfo(nullptr, 1, &pageInfo), 120},
      {"open page, null job", OpenIMPage(nullptr, 1), 6},
      {"read without context", ReadIMPage(job, 5, buffer, 16, &dib, &count), 110},
      {"write without context", WriteIMPage(job, 5, buffer, 16, &dib), 110},
      {"read, null job", ReadIMPage(nullptr, 1, buffer, 16, &dib, &count), 6},
      {"write, null job", WriteIMPage(nullptr, 1, buffer, 16, &dib), 6},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_EQ(count, 0u);
  CloseIMJob(job);

  // A closed handle is not followed.
  EXPECT_EQ(OpenIMPage(job, 1), 6u);
  EXPECT_EQ(ReadIMJobInfo(job, &jobInfo), 6u);
  CloseIMJob(job);
  CloseIMPage(job, 1);
}

TEST_F(JobTest, JobInformationCoversEveryPage) {
  const std::string f = doc("a.PGJ");
  makeJob(f, {{1728, 300}, {2432, 200}, {1024, 500}});
  HIMJOB job = openJob(f);
  const IMJOBINFO info = jobInfo(job, 1);
  EXPECT_EQ(info.pages, 3u);
  EXPECT_EQ(info.width, 2432u);
  EXPECT_EQ(info.height, 500u);
  EXPECT_EQ(info.bits, 1u);
  EXPECT_EQ(info.format, 3u);
  EXPECT_STREQ(info.name, "TIFF");
  IMPAGEINFO page{sizeof(IMPAGEINFO), 0, 0, 0, 0};
  ASSERT_EQ(ReadIMPageInfo(job, 2, &page), 0u);
  EXPECT_EQ(page.width, 2432u);
  EXPECT_EQ(page.height, 200u);
  EXPECT_EQ(page.bits, 1u);
  CloseIMJob(job);

  // The same file as a memory image.
  const std::vector<uint8_t> bytes = fileBytes(f);
  job = openJob(bytes);
  ASSERT_NE(job, nullptr);
  const IMJOBINFO memInfo = jobInfo(job);
  EXPECT_EQ(memInfo.pages, 3u);
  EXPECT_EQ(memInfo.width, 2432u);
  // Pages of a memory image can be read, but storing one has nowhere to go.
  EXPECT_EQ(readAll(job, 3, form(IMKIND_DIB, 0, 1024, 500, 1)).size(), 48u + 128 * 500);
  EXPECT_EQ(writePage(job, 4, form(IMKIND_ROWS, 0, 8, 8, 1), std::vector<uint8_t>(8, 0)), 29u);
  CloseIMJob(job);
}

TEST_F(JobTest, PagesAreStoredInTheOrderOfClosing) {
  const std::string f = doc("a.PGJ");
  HIMJOB job = createJob(f);
  const IMPAGEFORMAT wide = form(IMKIND_ROWS, 0, 800, 10, 1), narrow = form(IMKIND_ROWS, 0, 400, 20, 1);
  const std::vector<uint8_t> rows(100 * 20, 0xFF);
  ASSERT_EQ(OpenIMPage(job, 1), 0u);
  ASSERT_EQ(OpenIMPage(job, 2), 0u);
  ASSERT_EQ(WriteIMPage(job, 1, rows.data(), 1000, &wide), 0u);
  ASSERT_EQ(WriteIMPage(job, 2, rows.data(), 1000, &narrow), 0u);
  uint32_t count = 0;
  EXPECT_EQ(ReadIMPage(job, 2, nullptr, 0, &narrow, &count), 5u);  // a writing page cannot be read
  CloseIMPage(job, 2);                                             // stored first
  ASSERT_EQ(WriteIMPage(job, 1, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(WriteIMPage(job, 1, rows.data(), 10, &wide), 38u);
  CloseIMPage(job, 1);
  CloseIMJob(job);

  job = openJob(f);
  IMPAGEINFO page{sizeof(IMPAGEINFO), 1, 0, 0, 0};
  ASSERT_EQ(ReadIMPageInfo(job, 1, &page), 0u);
  EXPECT_EQ(page.width, 400u);
  ASSERT_EQ(ReadIMPageInfo(job, 2, &page), 0u);
  EXPECT_EQ(page.width, 800u);
  CloseIMJob(job);
}

TEST_F(JobTest, ContextsWithTheSameNumberAndPagesLeftWriting) {
  const std::string f = doc("a.PGJ");
  makeJob(f, {{64, 8}});
  HIMJOB job = openJob(f);
  const IMPAGEFORMAT rowsForm = form(IMKIND_ROWS, 0, 64, 8, 1);
  const std::vector<uint8_t> rows(64, 0x00);
  ASSERT_EQ(OpenIMPage(job, 2), 0u);
  ASSERT_EQ(OpenIMPage(job, 2), 0u);
  ASSERT_EQ(WriteIMPage(job, 2, rows.data(), 64, &rowsForm), 0u);
  ASSERT_EQ(WriteIMPage(job, 2, nullptr, 0, nullptr), 0u);  // the first context is stored
  EXPECT_EQ(WriteIMPage(job, 2, rows.data(), 64, &rowsForm), 38u);
  CloseIMPage(job, 2);  // removes both
  EXPECT_EQ(WriteIMPage(job, 2, rows.data(), 64, &rowsForm), 110u);

  // A page still writing when the job closes is not stored; nor one removed with -1.
  ASSERT_EQ(OpenIMPage(job, 3), 0u);
  ASSERT_EQ(WriteIMPage(job, 3, rows.data(), 64, &rowsForm), 0u);
  CloseIMPage(job, IMPAGE_ALL);
  ASSERT_EQ(OpenIMPage(job, 3), 0u);
  ASSERT_EQ(WriteIMPage(job, 3, rows.data(), 64, &rowsForm), 0u);
  CloseIMJob(job);
  EXPECT_EQ(pageCount(f), 2u);
}

TEST_F(JobTest, CombineAppendsTheSecondFilesPages) {
  const std::string a = doc("a.PGJ"), b = doc("b.PGJ"), out = doc("out.PGJ");
  makeJob(a, {{1728, 100}, {1728, 120}});
  makeJob(b, {{2048, 50}, {1024, 60}});
  // A colour page in the second file, before its 1-bit pages, goes in JPEG-compressed.
  const std::string c = doc("c.PGJ");
  HIMJOB job = createJob(c);
  ASSERT_EQ(writePage(job, 1, form(IMKIND_ROWS, 0, 64, 32, 24), svtest::colourRows(64, 32)), 0u);
  ASSERT_EQ(writePage(job, 2, form(IMKIND_ROWS, 0, 32, 32, 1), barRows(32, 32)), 0u);
  CloseIMJob(job);

  ASSERT_EQ(CombineIMJob(a.c_str(), b.c_str(), out.c_str()), 0u);
  EXPECT_EQ(pageCount(out), 4u);
  EXPECT_EQ(pageCount(a), 2u);
  job = openJob(b);
  const std::vector<uint8_t> original = readAll(job, 1, form(IMKIND_DIB, 0, 2048, 50, 1));
  CloseIMJob(job);
  job = openJob(out);
  EXPECT_EQ(readAll(job, 3, form(IMKIND_DIB, 0, 2048, 50, 1)), original);
  IMPAGEINFO page{sizeof(IMPAGEINFO), 1, 0, 0, 0};
  ASSERT_EQ(ReadIMPageInfo(job, 4, &page), 0u);
  EXPECT_EQ(page.width, 1024u);
  CloseIMJob(job);

  const auto before = fs::file_size(out);
  EXPECT_EQ(CombineIMJob(a.c_str(), b.c_str(), out.c_str()), 82u);
  EXPECT_EQ(fs::file_size(out), before);
  EXPECT_EQ(CombineIMJob(a.c_str(), doc("none.PGJ").c_str(), doc("x.PGJ").c_str()), 2u);
  EXPECT_FALSE(fs::exists(doc("x.PGJ")));

  ASSERT_EQ(CombineIMJob(a.c_str(), c.c_str(), a.c_str()), 0u);  // in place
  EXPECT_EQ(pageCount(a), 4u);
  TIFF* t = TIFFOpen(a.c_str(), "r");
  ASSERT_NE(t, nullptr);
  std::vector<uint16_t> compressions;
  do {
    uint16_t comp = 0;
    TIFFGetField(t, TIFFTAG_COMPRESSION, &comp);
    compressions.push_back(comp);
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  EXPECT_EQ(compressions,
            (std::vector<uint16_t>{COMPRESSION_NONE, COMPRESSION_NONE, COMPRESSION_JPEG, COMPRESSION_NONE}));
}

TEST_F(JobTest, FailedCombineInPlaceKeepsTheFirstFile) {
  const std::string a = doc("a.PGJ"), b = doc("b.PGJ");
  makeJob(a, {{64, 8}});
  // The second file's only page claims a size no image can have, so it cannot be copied.
  makeJob(b, {{64, 8}});
  {
    TIFF* t = TIFFOpen(b.c_str(), "r+");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 70000u);
    TIFFRewriteDirectory(t);
    TIFFClose(t);
  }
  EXPECT_EQ(CombineIMJob(a.c_str(), b.c_str(), a.c_str()), 29u);
  EXPECT_EQ(pageCount(a), 1u);
  EXPECT_EQ(CombineIMJob(a.c_str(), b.c_str(), doc("out.PGJ").c_str()), 29u);
  EXPECT_FALSE(fs::exists(doc("out.PGJ")));
}

TEST_F(JobTest, FileConvertCopiesEveryPageAndAppendsToAnExistingTarget) {
  const std::string a = doc("a.PGJ"), t = doc("plain.tif");
  makeJob(a, {{1728, 100}, {800, 40}});
  ASSERT_EQ(FileConvertIMJob(a.c_str(), t.c_str()), 0u);
  EXPECT_EQ(pageCount(t), 2u);
  ASSERT_EQ(FileConvertIMJob(a.c_str(), t.c_str()), 0u);
  EXPECT_EQ(pageCount(t), 4u);
  HIMJOB job = openJob(t);
  const std::vector<uint8_t> dib = readAll(job, 4, form(IMKIND_DIB, 0, 800, 40, 1));
  CloseIMJob(job);
  const std::vector<uint8_t> rows = barRows(800, 40);
  // Bottom row first: the DIB's last row is the page's top row.
  EXPECT_EQ(0, std::memcmp(dib.data() + 48 + 39 * 100, rows.data(), 100));
  const uint32_t r = FileConvertIMJob(doc("none.tif").c_str(), t.c_str());
  EXPECT_GT(r, 0x80000000u);  // the imaging kit's own (negative) result
}

TEST_F(JobTest, RawJobFileBytesGoThroughTheJobsHoldOnly) {
  const std::string src = doc("src.PGJ"), f = doc("raw.PGJ");
  makeJob(src, {{64, 8}});
  const std::vector<uint8_t> bytes = fileBytes(src);
  HIMJOB job = createJob(f);
  const IMPAGEFORMAT raw = form(IMKIND_FAX, 0, 0, 0, 0);
  ASSERT_EQ(OpenIMPage(job, 1), 0u);
  ASSERT_EQ(WriteIMPage(job, 1, bytes.data(), 10, &raw), 0u);
  ASSERT_EQ(WriteIMPage(job, 1, bytes.data() + 10, static_cast<uint32_t>(bytes.size() - 10), &raw), 0u);
  ASSERT_EQ(WriteIMPage(job, 1, nullptr, 0, nullptr), 0u);  // still state 0: nothing to finish
  const IMJOBINFO info = jobInfo(job);
  EXPECT_EQ(info.pages, 1u);
  // The hold is gone now: such bytes would be lost, and the call says so.
  EXPECT_EQ(WriteIMPage(job, 1, bytes.data(), 10, &raw), 29u);
  CloseIMJob(job);
  EXPECT_EQ(fs::file_size(f), bytes.size());
}

// Files that cannot grow past a few kilobytes stand in for a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    m_oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &m_old);
    rlimit limit = m_old;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_old);
    ::signal(SIGXFSZ, m_oldHandler);
  }

 private:
  rlimit m_old{};
  sighandler_t m_oldHandler;
};

TEST_F(JobTest, FailedWritesFailTheirCall) {
  const std::string f = doc("a.PGJ");
  makeJob(f, {{1728, 2000}});
  HIMJOB job = openJob(f);
  {
    FileSizeLimit limit(4096);
    // Coding a page into its temporary file, and making the one-page TIFF file.
    std::vector<uint8_t> buffer(32768);
    const IMPAGEFORMAT t4 = form(IMKIND_FAX, IMVARIANT_T4, 1728, 2000, 1);
    const IMPAGEFORMAT tiff = form(IMKIND_FAX, 0, 1728, 2000, 1);
    uint32_t count = 0;
    ASSERT_EQ(OpenIMPage(job, 1), 0u);
    EXPECT_NE(ReadIMPage(job, 1, buffer.data(), 32768, &t4, &count), 0u);
    EXPECT_NE(ReadIMPage(job, 1, buffer.data(), 32768, &tiff, &count), 0u);
    CloseIMPage(job, 1);
    // Storing a page that does not fit.
    EXPECT_EQ(writePage(job, 2, form(IMKIND_ROWS, 0, 1728, 2000, 1), barRows(1728, 2000)), 29u);
  }
  CloseIMJob(job);
  EXPECT_EQ(pageCount(f), 1u);
}

}  // namespace
