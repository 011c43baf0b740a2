// The fax receive and fax log jobs on LPT1: a received fax announced, uploaded page by page and
// matched byte for byte, its pages and file deleted, the remote station's data; a file that
// never fixes a page; the fax log entries.
#include <cstring>
#include <vector>

#include "devapi_fixture.h"
#include "sim/device.h"
#include "sim/store.h"
#include "svtest/known_divergence.h"
#include "svtest/wait.h"

namespace {

class FaxRxJob : public svtest::ConnectedDeviceFixture {
 protected:
  static uint32_t u32(MfdDevice* job, uint16_t id) {
    uint8_t b[4] = {};
    EXPECT_EQ(MfdGetParam(job, id, b, 4), 0) << id;
    return plat::loadLe32(b);
  }
  static std::string text(MfdDevice* job, uint16_t id) {
    char b[130] = {};
    EXPECT_EQ(MfdGetParam(job, id, b, sizeof b), 0) << id;
    return b;
  }
};

TEST_F(FaxRxJob, ThreePagesUploadedByteForByteThenDeleted) {
  sim::ReceivedFax fax;
  fax.remoteNumber = "0301234567";
  fax.remoteId = "REMOTE STATION";
  fax.pages = 3;
  fax.pageBytes = 70000;  // more than one extent per page
  const uint16_t fileId = sim::simulateReceivedFax(device(), fax);
  const std::vector<std::vector<uint8_t>> expected = sim::storedPages(device(), fileId);
  ASSERT_TRUE(slots->fax.until(SVSIF_EVENTTYPE_RECEIVEFAX));

  MfdDevice* job = openJob(MFD_JOB_FAX_RX);
  ASSERT_NE(job, nullptr);
  SvBaseZCBuffer* ring = nullptr;
  ASSERT_EQ(SvBaseZCCreate(&ring, 256 * 1024, nullptr), 0);
  std::vector<std::vector<uint8_t>> got;
  for (int guard = 0; guard < 10; ++guard) {
    ASSERT_EQ(MfdStartPage(job), 0);
    if (u32(job, SVAID_JOB_END))
      break;
    ASSERT_EQ(u32(job, SVARMID_PAGE_RESOLUTION), 1u);
    ASSERT_EQ(MfdTransferData(job, ring), 0);
    std::vector<uint8_t> page(SvBaseZCCount(ring));
    uint32_t copied = 0;
    uint16_t end = 0;
    ASSERT_EQ(SvBaseZCGet(ring, page.data(), static_cast<uint32_t>(page.size()), &copied, &end), 0);
    EXPECT_EQ(end, 1);
    got.push_back(page);
    ASSERT_EQ(SvBaseZCReset(ring), 0);
    const bool last = u32(job, SVAID_JOB_END) != 0;
    ASSERT_EQ(MfdEndPage(job), 0);
    if (last)
      break;
  }
  SvBaseZCDestroy(ring);
  EXPECT_EQ(got, expected);
  {
    std::lock_guard g(device().mutex());
    EXPECT_EQ(device().store().file(fileId), nullptr);
  }
  // The remote station's data, read once the file was complete.
  EXPECT_EQ(text(job, SVARMID_FAX_PHONE_NO), "0301234567");
  EXPECT_EQ(text(job, SVARMID_FAX_CONN_ID), "REMOTE STATION");
  EXPECT_EQ(text(job, SVARMID_FAX_SUB_FRAME), "");
  EXPECT_EQ(u32(job, SVARMID_FAX_SUCCESS_RCV), 0u);
  EXPECT_EQ(u32(job, SVARMID_PAGE_BFR_SIZE), 65536u);
  uint8_t b[4];
  EXPECT_EQ(MfdGetParam(job, 4242, b, 4), MFDERR_PARAM_NOT_RECOGNIZED);
  EXPECT_EQ(MfdQueryStatus(job, 1002, b, 4, nullptr), MFDERR_STAT_NOT_RECOGNIZED);
  MfdDevice* mon = openMonitor();
  ASSERT_NE(mon, nullptr);
  EXPECT_EQ(readU32(mon, SVAID_FAXUPLOAD_STATUS), 1u);
  EXPECT_EQ(MfdCloseDev(job, 0), 0);
  EXPECT_EQ(readU32(mon, SVAID_FAXUPLOAD_STATUS), 0u);  // the slot is handed back
  EXPECT_EQ(readU32(mon, SVAID_DEVICE_ACTIVITY) & 0x8, 0u);
  MfdCloseDev(mon, 0);
}

// A file the device never fixes a page of ends StartPage after the limit with the activity's
// error, rather than holding the job for ever.
TEST_F(FaxRxJob, StartPageGivesUpOnAFileThatNeverFixesAPage) {
  sim::ReceivedFax fax;
  fax.pages = 1;
  const uint16_t fileId = sim::simulateReceivedFax(device(), fax);
  {
    std::lock_guard g(device().mutex());
    sim::File* f = device().store().file(fileId);
    f->fixed = false;
    f->pages[0].complete = false;
  }
  MfdDevice* mon = openMonitor();
  ASSERT_NE(mon, nullptr);
  // The reception threads wait for a fixed page; the upload slot is taken by hand.
  svtest::TestJob writer("LPT1");
  ASSERT_EQ(mfd::exportStatus(writer.open(nullptr, nullptr, nullptr, 0, 0)), 0);
  uint8_t id[2];
  plat::storeLe16(id, 0, fileId);
  ASSERT_EQ(mfd::exportStatus(writer.writeAttr(SVAID_RCV_FILEID, id)), 0);
  MfdDevice* job = openJob(MFD_JOB_FAX_RX);
  ASSERT_NE(job, nullptr);
  plat::Clock::instance().setReal(2000.0);
  const uint16_t rc = MfdStartPage(job);
  plat::Clock::instance().setReal(1.0);
  SV_KNOWN_DIVERGENCE(rc == MFDERR_DEVICE_ERROR,
                      "a received fax that fixes no page within 180 s of machine time ends StartPage with the "
                      "activity's error instead of holding the job for ever");
  EXPECT_EQ(readU32(mon, SVAID_DEVICE_ACTIVITY) & 0x8, 0u);
  EXPECT_EQ(MfdCloseDev(job, 0), 0);
  MfdCloseDev(mon, 0);
}

TEST_F(FaxRxJob, FaxLogHandsOutEntriesByIndex) {
  svtest::TestJob writer("LPT1");
  ASSERT_EQ(mfd::exportStatus(writer.open(nullptr, nullptr, nullptr, 0, 0)), 0);
  std::vector<uint8_t> list(30 * 195, 0);
  plat::storeLe16(list, 195 * 2, 77);
  std::memcpy(list.data() + 195 * 2 + 2, "0301234567", 10);
  ASSERT_EQ(mfd::exportStatus(writer.writeAttr(SVAID_FAXLOG_LIST, list)), 0);

  MfdDevice* job = openJob(MFD_JOB_FAX_LOG);
  ASSERT_NE(job, nullptr);
  uint8_t index[4];
  plat::storeLe32(index, 0, 2);
  ASSERT_EQ(MfdSetParam(job, 1329, index, 4), 0);
  std::vector<uint8_t> entry(195, 0xEE);
  ASSERT_EQ(MfdGetParam(job, 1330, entry.data(), 195), 0);
  EXPECT_TRUE(std::equal(entry.begin(), entry.end(), list.begin() + 195 * 2));
  // An index past the list or a short buffer is refused, not read past the list.
  struct Case {
    uint32_t index;
    uint32_t length;
    uint16_t rc;
  };
  for (const Case& c :
       {Case{30, 195, MFDERR_INVALID_PARAMETER}, Case{0, 194, MFDERR_INVALID_PARAMETER}, Case{29, 195, MFD_OK}}) {
    plat::storeLe32(index, 0, c.index);
    ASSERT_EQ(MfdSetParam(job, 1329, index, 4), 0);
    EXPECT_EQ(MfdGetParam(job, 1330, entry.data(), c.length), c.rc) << c.index;
  }
  EXPECT_EQ(MfdGetParam(job, 1331, entry.data(), 195), MFDERR_PARAM_NOT_RECOGNIZED);
  EXPECT_EQ(MfdSetParam(job, 1330, index, 4), MFDERR_PARAM_NOT_RECOGNIZED);
  EXPECT_EQ(MfdStartPage(job), MFDERR_FNC_NOT_SUPPORTED);
  EXPECT_EQ(MfdCloseDev(job, 0), 0);
}

}  // namespace
