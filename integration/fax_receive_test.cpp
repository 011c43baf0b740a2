// Fax reception on a machine that `svmachine run` runs: the simulated device on LPT1 rings with a
// three-page fax (`svmachine device ring`), the device server tells the reception service inside
// the fax redirector (the console user's logon program), and the fax arrives in the database's
// received faxes page for page; the run prints where it is.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "fax_database.h"
#include "fax_machine_run.h"
#include "plat/bytes.h"
#include "plat/registry.h"
#include "plat/scope_exit.h"
#include "plat/window.h"
#include "svdbapi.h"
#include "svpages.h"
#include "svtest/child_process.h"
#include "svtest/fax_page_job.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace svfax;

constexpr uint32_t kRows[] = {300, 220, 140};

// A byte of row `row` of page `page` of the fax: stripes of a height of the page's own.
uint8_t stripe(int32_t page, uint32_t row) { return row % (10 + 4 * page) < 5 ? 0xF0 : 0x00; }

// The rows of page `page` of the fax.
std::vector<uint8_t> pageRows(uint32_t page, uint32_t rows) {
  std::vector<uint8_t> data(216 * rows);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = stripe(static_cast<int32_t>(page), static_cast<uint32_t>(i / 216));
  return data;
}

// The rows of a stored page, top first, as 1-bit rows of the fax width.
std::vector<uint8_t> storedRows(HIMJOB job, int32_t page, uint32_t height) {
  const IMPAGEFORMAT dib{IMKIND_DIBFILE, 6, 1728, height, 1, 0, 1};
  std::vector<uint8_t> all, buffer(65536);
  for (uint32_t rc = 0; rc == 0;) {
    uint32_t count = 0;
    rc = ReadIMPage(job, page, buffer.data(), static_cast<uint32_t>(buffer.size()), &dib, &count);
    all.insert(all.end(), buffer.begin(), buffer.begin() + count);
  }
  const size_t header = all.size() >= 14 ? plat::loadLe32(all, 10) : all.size();
  return std::vector<uint8_t>(all.begin() + static_cast<ptrdiff_t>(std::min(header, all.size())), all.end());
}

class FaxReceive : public svtest::FaxMachineRunFixture {
 protected:
  void SetUp() override {
    FaxMachineRunFixture::SetUp();
    // The folders the desktop manager makes.
    m_received = makeFolder(258, "Received Faxes");
    ASSERT_NE(m_received, 0u);
    ASSERT_NE(makeFolder(259, "Outbox"), 0u);
    ASSERT_NE(makeFolder(260, "Sent Faxes"), 0u);
    ASSERT_NE(makeFolder(262, "Fax Log"), 0u);
  }
  bool printed(const std::string& line, uint32_t ms = 180000) const { return FaxMachineRunFixture::printed(line, ms); }
  // The three pages as a page-job file, the file the ring command sends.
  std::string faxFile() {
    const std::string file = (root() / "incoming.PGJ").string();
    EXPECT_TRUE(svtest::writeFaxPageJob(file, {std::begin(kRows), std::end(kRows)}, stripe));
    return file;
  }

  uint32_t m_received = 0;
};

TEST_F(FaxReceive, TheRingingDeviceDeliversAThreePageFaxIntoTheDatabase) {
  const std::string fax = faxFile();
  auto run = svmachine({"run", "--for", "600"});
  ASSERT_TRUE(printed("svmachine: started the logon program svfaxroute")) << output();
  // The reception's event windows exist once the redirector's scheduler runs.
  ASSERT_TRUE(svtest::eventually([] { return plat::FindWindow("T1FaxEventWndClass", "T1FaxEvent") != 0; }, 120000))
      << output();
  auto ring = svtest::ChildProcess::spawn({"/bin/sh", "-c",
                                           "env -u SORVANA_USER " + std::string(SORVANA_BIN_DIR) +
                                               "/svmachine device ring LPT1 0301234567 " + fax + " >>" +
                                               (root() / "ring.out").string() + " 2>&1"});
  ASSERT_EQ(ring.wait(120000), 0);
  ASSERT_TRUE(
      printed("svmachine: a fax of 3 page(s) from 0301234567 arrived in the database: \"Fax00001.PGJ\", "
              "document "))
      << output();

  auto docs = listChildren(m_received, ChildKind::Documents);
  ASSERT_TRUE(docs);
  ASSERT_EQ(docs->size(), 1u);
  auto doc = readDocument(docs->front());
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->name, "Fax00001.PGJ");
  EXPECT_EQ(doc->pageCount, 3u);
  EXPECT_EQ(doc->faxNumber, "0301234567");
  EXPECT_EQ(doc->direction, kDirectionReceived);
  // Page for page, row for row: the simulated device's pages come at fine resolution.
  char path[260] = {};
  ASSERT_EQ(SVDBGetPathName(docs->front(), sizeof path, path), 0u);
  uint32_t e = 0;
  HIMJOB job = OpenIMJob(path, nullptr, 0, &e);
  ASSERT_NE(job, nullptr);
  const auto close = plat::onScopeExit([&] { CloseIMJob(job); });
  for (int32_t page = 1; page <= 3; ++page) {
    SCOPED_TRACE(page);
    IMPAGEINFO pi{sizeof pi, 0, 0, 0, 0};
    ASSERT_EQ(ReadIMPageInfo(job, page, &pi), 0u);
    const uint32_t rows = kRows[page - 1];
    ASSERT_EQ(pi.height, rows);
    ASSERT_EQ(OpenIMPage(job, page), 0u);
    const std::vector<uint8_t> stored = storedRows(job, page, pi.height);
    CloseIMPage(job, page);
    const std::vector<uint8_t> sent = pageRows(page, rows);
    ASSERT_EQ(stored.size(), sent.size());
    for (uint32_t y = 0; y < rows; ++y)
      ASSERT_TRUE(std::equal(stored.begin() + y * 216, stored.begin() + (y + 1) * 216, sent.begin() + y * 216))
          << "row " << y;
  }
  kill(run.pid(), SIGINT);
  ASSERT_EQ(run.wait(120000), 0) << output();
}

}  // namespace
