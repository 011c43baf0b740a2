// The direct send of the fax send library through the device server in this process to the
// simulated device: a cover page and a two-page document as one fax, each page reaching the
// device byte for byte as the page-job files code it.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/gdi.h"
#include "plat/registry.h"
#include "plat/ui_model.h"
#include "sim/device.h"
#include "sim/fax.h"
#include "svclient.h"
#include "svfaxout.h"
#include "svpages.h"
#include "svrequests.h"
#include "svtest/cover_template.h"
#include "svtest/fax_device.h"
#include "svtest/fax_page_job.h"
#include "svtest/objects_fixture.h"
#include "svtest/program_folder.h"
#include "svtest/wait.h"

namespace {

class FaxSend : public svtest::ServedClientFixture {
 protected:
  void SetUp() override {
    ServedClientFixture::SetUp();
    plat::Clock::instance().setReal(50);  // the 500 ms after each block and the 3 s polls
  }
  void TearDown() override {
    plat::Clock::instance().setReal(1);
    ServedClientFixture::TearDown();
  }
  // A page-job file of striped pages, each page's stripes of a height of its own.
  std::string pageJob(const std::string& name, const std::vector<uint32_t>& rows) {
    const std::string f = (root() / name).string();
    EXPECT_TRUE(svtest::writeFaxPageJob(
        f, rows, [](int32_t page, uint32_t row) { return uint8_t(row % (6 + 4 * (page - 1)) < 3 ? 0xF0 : 0x00); }));
    return f;
  }
  // Each page of a page-job file in the fax coding, as the device is to get it.
  static std::vector<std::vector<uint8_t>> coded(const std::string& file) {
    std::vector<std::vector<uint8_t>> pages;
    uint32_t e = 0;
    HIMJOB job = OpenIMJob(file.c_str(), nullptr, 0, &e);
    IMJOBINFO info{};
    info.size = sizeof info;
    info.version = 1;
    EXPECT_EQ(ReadIMJobInfo(job, &info), 0u);
    for (int32_t p = 1; p <= static_cast<int32_t>(info.pages); ++p) {
      IMPAGEINFO pi{};
      pi.size = sizeof pi;
      pi.version = 1;
      EXPECT_EQ(OpenIMPage(job, p), 0u);
      EXPECT_EQ(ReadIMPageInfo(job, p, &pi), 0u);
      IMPAGEFORMAT format{IMKIND_FAX, IMVARIANT_T4, (pi.width + 7) / 8 * 8, pi.height, 1, 0, 0};
      std::vector<uint8_t> page, buffer(4096);
      uint32_t got = 0;
      while (ReadIMPage(job, p, buffer.data(), 4096, &format, &got) == 0 && got > 0)
        page.insert(page.end(), buffer.begin(), buffer.begin() + got);
      pages.push_back(page);
      CloseIMPage(job, p);
    }
    CloseIMJob(job);
    return pages;
  }
};

TEST_F(FaxSend, ACoverAndADocumentReachTheDeviceAsOneFax) {
  const std::string cover = pageJob("cover.PGJ", {300});
  const std::string document = pageJob("doc.PGJ", {1200, 900});
  std::vector<std::vector<uint8_t>> expected = coded(cover);
  for (auto& p : coded(document))
    expected.push_back(p);
  std::vector<uint8_t> block(kFaxJobStartBlockSize, 0);
  std::strcpy(reinterpret_cast<char*>(block.data()), "0301234567");
  plat::storeLe32(block.data() + 216, 1);
  plat::storeLe32(block.data() + 220, 1200);
  plat::storeLe32(block.data() + 224, 1);
  uint8_t result[kFaxSendDeviceResultSize] = {};
  uint32_t error = 0xFF;
  ASSERT_EQ(FxSendFax("LPT1", cover.c_str(), document.c_str(), 0, 0, block.data(), result, &error), 0u);
  EXPECT_EQ(error, 1u);  // no job error: the device's send result, 1 for a fax sent
  EXPECT_EQ(result[17], 1);
  std::lock_guard g(device().mutex());
  const auto& fx = device().fax();
  EXPECT_EQ(fx.sentPages, expected);
  EXPECT_FALSE(fx.lineInUse);
  ASSERT_EQ(fx.lastDialRecord.size(), 226u);
  EXPECT_EQ(std::memcmp(fx.lastDialRecord.data() + 3, "0301234567", 11), 0);
  EXPECT_EQ(plat::loadLe16(result), fx.lastActivityId);
}

// The send dialog filled by control id as a user fills it (two recipients, a cover sheet, Send
// Now) without a document database: the first recipient's fax reaches the device, its cover page
// first, then the document's pages byte for byte as the page-job file codes them.
TEST_F(FaxSend, TheSendDialogSendsTheFirstRecipientWithItsCover) {
  ASSERT_TRUE(svtest::registerProgramFolder(machine().programDir()));
  ASSERT_TRUE(svtest::registerDefaultFaxDevice("T1", "LPT1", "Sorvana Fax Driver"));
  plat::gdi::PrinterInfo printer;
  printer.name = "Sorvana Fax";
  printer.driver = "Sorvana Fax Driver";
  ASSERT_TRUE(plat::gdi::addPrinter(printer));
  ASSERT_TRUE(svtest::cover::writeShippedTemplates(machine().programDir() / "Templates"));

  const std::string document = pageJob("doc.PGJ", {1200, 900});
  const std::vector<std::vector<uint8_t>> pages = coded(document);
  FaxSendRequest q{};
  q.imagePath = document.c_str();
  q.documentName = "doc";
  q.documentOrigin = "LOCAL";
  q.documentComment = "";
  q.deviceKey = "T1";
  q.resolution = 1;
  q.pageWidth = 1728;
  q.pageHeight = 1200;
  auto keys = [](plat::ui::Dialog& d, int id, const std::string& text) {
    d.type(id, "");
    for (char c : text)
      d.type(id, d.text(id) + c);
  };
  plat::ui::scriptSheet("Send Fax", [&](plat::ui::PropertySheet& s) {
    plat::ui::Dialog& r = *s.page(0);
    for (const auto& [name, fax] : {std::pair<std::string, std::string>{"Ann", "0301234567"}, {"Bob", "0307654321"}}) {
      keys(r, 1023, name);
      keys(r, 1025, fax);
      ASSERT_TRUE(r.click(1028));
    }
    ASSERT_TRUE(s.selectPage(1));
    ASSERT_TRUE(s.page(1)->click(1004));  // this cover sheet for all faxes
    keys(*s.page(1), 1022, "Two pages follow.");
    ASSERT_TRUE(s.pressButton(901));  // Send Now
  });
  svfaxout::CFaxPropertySheet* sheet = nullptr;
  uint32_t job = 0;
  ASSERT_EQ(WrkSendDoSend(&sheet, &job, 0, &q), 0u);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(WrkSendFreeSendInfo(sheet), 0u);
  EXPECT_FALSE(std::filesystem::exists(document));
  std::lock_guard g(device().mutex());
  const auto& fx = device().fax();
  ASSERT_EQ(fx.sentPages.size(), 3u);
  EXPECT_GT(fx.sentPages[0].size(), 100u);  // the rendered cover page
  EXPECT_EQ(fx.sentPages[1], pages[0]);
  EXPECT_EQ(fx.sentPages[2], pages[1]);
  ASSERT_EQ(fx.lastDialRecord.size(), 226u);
  EXPECT_EQ(std::memcmp(fx.lastDialRecord.data() + 3, "0301234567", 11), 0);
}

}  // namespace
