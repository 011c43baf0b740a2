// The direct send against a device client double that records every block and its flag: the
// blocks of a page and which one ends the page or the job, the bytes sent, the job start block, the device's
// result, and the failures (bad arguments, a short write, a job error while sending).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "job_start_record.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/module_testing.h"
#include "svclient.h"
#include "svfaxout.h"
#include "svpages.h"
#include "svtest/client_stand_in.h"
#include "svtest/machine_fixture.h"
#include "svtest/white_page_job.h"

namespace {

// One recorded write: its size and its flag. The data itself is not kept, so the tests check how a
// page is cut into blocks, not the coded bytes.
struct Block {
  uint32_t bytes;
  uint16_t flag;
  // Lets EXPECT_EQ compare a whole vector of blocks, order included.
  bool operator==(const Block&) const = default;
};

struct FakeDevice {
  std::vector<Block> blocks;
  std::vector<uint8_t> data;  // every block's bytes, one after the other
  std::vector<std::vector<uint8_t>> starts;
  uint16_t errorAfterBlock = 0;  // the job error the status reports from this block on (1-based)
  uint16_t jobError = 0;
  bool shortWrite = false;
  int ends = 0, aborts = 0, closes = 0, polls = 0;
};
// The client's functions take no context argument, so the fakes reach the current test's device
// through this pointer. It is null outside a test.
FakeDevice* g_device = nullptr;
// A token that no fake dereferences; it only has to be non-null.
SVSIF_HANDLE kDevice = reinterpret_cast<SVSIF_HANDLE>(0x4711);

uint32_t fakeInitialize() { return 0; }
uint32_t fakeShutdown() { return 0; }
uint32_t fakeOpen(uint16_t id, const char* model, SVSIF_HANDLE* h) {
  if (id != 4 || std::string(model) != "SV-5100")
    return 87;
  *h = kDevice;
  return 0;
}
uint32_t fakeClose(SVSIF_HANDLE) {
  ++g_device->closes;
  return 0;
}
uint32_t fakeJobStart(SVSIF_HANDLE, void* block, SvsifJobStatus* st) {
  return svfaxout_test::keepJobStart(g_device->starts, block, st);
}
uint32_t fakeJobEnd(SVSIF_HANDLE) {
  ++g_device->ends;
  return 0;
}
uint32_t fakeJobAbort(SVSIF_HANDLE) {
  ++g_device->aborts;
  return 0;
}
uint32_t fakeJobWrite(SVSIF_HANDLE, const void* data, uint32_t size, uint32_t* taken, uint16_t flag) {
  g_device->blocks.push_back({size, flag});
  const auto* bytes = static_cast<const uint8_t*>(data);
  g_device->data.insert(g_device->data.end(), bytes, bytes + size);
  *taken = g_device->shortWrite && size > 0 ? size - 1 : size;
  return 0;
}
uint32_t fakeJobStatus(SVSIF_HANDLE, SvsifJobStatus* st) {
  FakeDevice& d = *g_device;
  const bool failed = d.errorAfterBlock && d.blocks.size() >= d.errorAfterBlock;
  const bool ended = !d.blocks.empty() && d.blocks.back().flag == 4;
  if (ended)
    ++d.polls;
  *st = {static_cast<uint16_t>(ended && d.polls > 2 ? 2 : 1), failed ? d.jobError : uint16_t{0}};
  return 0;
}
uint32_t fakeDeviceData(SVSIF_HANDLE, uint16_t item, uint8_t, uint16_t size, void* value) {
  if (item != 1341 || size != 18)
    return 87;
  auto* v = static_cast<uint8_t*>(value);
  std::memset(v, 0, 18);
  plat::storeLe16(v, 41);
  std::memcpy(v + 2, "0601011200", 10);
  plat::storeLe32(v + 13, 37);
  return 0;
}

const std::vector<plat::OrdinalEntry> kFakeClient =
    svtest::clientEntries({fakeInitialize, fakeShutdown, fakeOpen, fakeClose, fakeJobStart, fakeJobEnd, fakeJobAbort,
                           fakeJobWrite, svtest::unusedJobRead, fakeJobStatus, fakeDeviceData, svtest::unusedFaxLogInfo,
                           svtest::unusedRegisterEvent, svtest::unusedUnregisterEvent});

class DirectSend : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    g_device = &m_device;
    plat::registerTestModule("svclient.dll", kFakeClient);
    plat::Clock::instance().setReal(1000);  // the 500 ms after each block and the 3 s polls
  }
  void TearDown() override {
    plat::Clock::instance().setReal(1);
    plat::resetModuleSeams();
    g_device = nullptr;
    MachineFixture::TearDown();
  }
  // A page-job file of white pages of the fax width, `rows[p]` rows on page p.
  std::string pageJob(const std::string& name, const std::vector<uint32_t>& rows) {
    const std::string f = (machine().root() / name).string();
    std::filesystem::remove(f);
    EXPECT_TRUE(svtest::writeWhitePageJob(f, rows));
    return f;
  }
  // The fax coding of every page of the page-job files, one page after the other.
  static std::vector<uint8_t> faxCoded(const std::vector<std::string>& files) {
    std::vector<uint8_t> coded;
    for (const std::string& f : files) {
      uint32_t e = 0;
      HIMJOB job = OpenIMJob(f.c_str(), nullptr, 0, &e);
      IMJOBINFO info{};
      info.size = sizeof info;
      info.version = 1;
      EXPECT_EQ(ReadIMJobInfo(job, &info), 0u);
      for (int32_t page = 1; page <= static_cast<int32_t>(info.pages); ++page) {
        IMPAGEINFO pi{};
        pi.size = sizeof pi;
        pi.version = 1;
        EXPECT_EQ(OpenIMPage(job, page), 0u);
        EXPECT_EQ(ReadIMPageInfo(job, page, &pi), 0u);
        const IMPAGEFORMAT t4{IMKIND_FAX, IMVARIANT_T4, pi.width, pi.height, 1, 0, 0};
        std::vector<uint8_t> buffer(1 << 20);
        uint32_t n = 0;
        (void)ReadIMPage(job, page, buffer.data(), static_cast<uint32_t>(buffer.size()), &t4, &n);
        coded.insert(coded.end(), buffer.begin(), buffer.begin() + n);
        CloseIMPage(job, page);
      }
      CloseIMJob(job);
    }
    return coded;
  }
  std::vector<uint8_t> startBlock() {
    std::vector<uint8_t> b(kFaxJobStartBlockSize, 0);
    std::memcpy(b.data(), "0301234567", 10);
    plat::storeLe32(b.data() + 216, 1);
    plat::storeLe32(b.data() + 224, 1);
    return b;
  }
  FakeDevice m_device;
};

TEST_F(DirectSend, BlocksAndTheirFlags) {
  struct Case {
    const char* name;
    std::vector<uint32_t> cover, document;  // rows per page
    std::vector<Block> blocks;
  } cases[] = {
      // White rows of the fax width: 100 code to 410 bytes, 2045 to 8192, 1500 to 6010.
      {"a one-block page", {}, {100}, {{410, 4}}},
      {"a page of an exact multiple of the block", {}, {2045}, {{4096, 1}, {4096, 2}, {0, 4}}},
      {"cover and a one-page document", {100}, {1500}, {{410, 3}, {4096, 1}, {1914, 4}}},
      {"two pages", {}, {1100, 2}, {{4096, 1}, {314, 3}, {18, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_device = {};
    const std::string cover = c.cover.empty() ? "" : pageJob("cover.PGJ", c.cover);
    const std::string document = pageJob("doc.PGJ", c.document);
    std::vector<uint8_t> block = startBlock();
    uint8_t result[kFaxSendDeviceResultSize] = {};
    uint32_t error = 0xFF;
    EXPECT_EQ(FxSendFax("SV-5100", cover.c_str(), document.c_str(), 0, 0, block.data(), result, &error), 0u);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(m_device.blocks, c.blocks);
    std::vector<std::string> files{document};
    if (!cover.empty())
      files.insert(files.begin(), cover);
    EXPECT_EQ(m_device.data, faxCoded(files));
    ASSERT_EQ(m_device.starts.size(), 1u);
    EXPECT_EQ(plat::loadLe32(m_device.starts[0].data() + 228), c.document.size() + (c.cover.empty() ? 0 : 1));
    EXPECT_EQ(m_device.ends, 1);
    EXPECT_EQ(m_device.aborts, 0);
    EXPECT_EQ(m_device.closes, 1);
    EXPECT_EQ(plat::loadLe16(result), 41);
    EXPECT_EQ(plat::loadLe32(result + 13), 37u);
  }
}

TEST_F(DirectSend, Failures) {
  const std::string document = pageJob("doc.PGJ", {3000});
  std::vector<uint8_t> block = startBlock();
  uint32_t error = 0;
  EXPECT_EQ(FxSendFax(nullptr, "", document.c_str(), 0, 0, block.data(), nullptr, &error), 87u);
  EXPECT_EQ(FxSendFax("SV-5100", "", document.c_str(), 0, 0, nullptr, nullptr, &error), 87u);
  EXPECT_EQ(FxSendFile(kDevice, nullptr, "", 0, 0, 1, &error, nullptr), 87u);
  // The device reports a job error after the second block: 29, the error passed on, the job
  // aborted rather than ended.
  m_device = {};
  m_device.errorAfterBlock = 2;
  m_device.jobError = 18;
  EXPECT_EQ(FxSendFax("SV-5100", "", document.c_str(), 0, 0, block.data(), nullptr, &error), 29u);
  EXPECT_EQ(error, 18u);
  EXPECT_EQ(m_device.blocks.size(), 2u);
  EXPECT_EQ(m_device.aborts, 1);
  EXPECT_EQ(m_device.ends, 0);
  // A block the device took only in part.
  m_device = {};
  m_device.shortWrite = true;
  EXPECT_EQ(FxSendFax("SV-5100", "", document.c_str(), 0, 0, block.data(), nullptr, &error), 29u);
  EXPECT_EQ(m_device.blocks.size(), 1u);
  EXPECT_EQ(m_device.aborts, 1);
  // More pages asked for than the document holds: its page goes out whole, then the page-job
  // error of the page that is not there.
  m_device = {};
  EXPECT_NE(FxSendFax("SV-5100", "", document.c_str(), 2, 0, block.data(), nullptr, &error), 0u);
  EXPECT_EQ(m_device.blocks.size(), 3u);
  EXPECT_EQ(m_device.data, faxCoded({document}));
  EXPECT_EQ(m_device.aborts, 1);
  // A document that is not there: the page-job error, nothing written.
  m_device = {};
  EXPECT_NE(
      FxSendFax("SV-5100", "", (machine().root() / "none.PGJ").string().c_str(), 0, 0, block.data(), nullptr, &error),
      0u);
  EXPECT_TRUE(m_device.blocks.empty());
}

}  // namespace
