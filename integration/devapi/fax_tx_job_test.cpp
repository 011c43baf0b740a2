// The fax send job on LPT1: the dial record, two pages matched in the device with their
// data-end bytes, the job status record, parameters, abort, and a send memory that stays full.
#include <algorithm>
#include <cstring>
#include <vector>

#include "devapi_fixture.h"
#include "plat/scope_exit.h"
#include "sim/device.h"
#include "sim/fax.h"
#include "svtest/known_divergence.h"
#include "svtest/wait.h"

namespace {

class FaxTxJob : public svtest::ConnectedDeviceFixture {
 protected:
  static uint16_t set32(MfdDevice* job, uint16_t id, uint32_t v) {
    uint8_t b[4];
    plat::storeLe32(b, 0, v);
    return MfdSetParam(job, id, b, 4);
  }
  static uint16_t sendPage(MfdDevice* job, const std::vector<uint8_t>& page) {
    SvBaseZCBuffer* ring = nullptr;
    EXPECT_EQ(SvBaseZCCreate(&ring, std::max<uint32_t>(256 * 1024, static_cast<uint32_t>(page.size())), nullptr), 0);
    EXPECT_EQ(SvBaseZCPut(ring, page.data(), static_cast<uint32_t>(page.size()), 1), 0);
    const uint16_t rc = MfdTransferData(job, ring);
    SvBaseZCDestroy(ring);
    return rc;
  }
};

TEST_F(FaxTxJob, TwoPagesSentWithDialRecordAndDataEndBytes) {
  std::vector<std::vector<uint8_t>> pages = {std::vector<uint8_t>(70000), std::vector<uint8_t>(10000)};
  for (size_t p = 0; p < pages.size(); ++p)
    for (size_t i = 0; i < pages[p].size(); ++i)
      pages[p][i] = static_cast<uint8_t>(i * 7 + p * 31 + (i >> 8));
  MfdDevice* job = openJob(MFD_JOB_FAX_TX);
  ASSERT_NE(job, nullptr);
  ASSERT_EQ(MfdSetParam(job, SVARMID_FAX_PHONE_NO, "0301234567", 11), 0);
  ASSERT_EQ(MfdSetParam(job, SVARMID_FAX_CONN_ID, "HOST STATION", 13), 0);
  ASSERT_EQ(MfdSetParam(job, SVARMID_FAX_SUB_ADDRESS, "1234", 5), 0);
  ASSERT_EQ(MfdSetParam(job, SVARMID_FAX_PASSWORD, "9876", 5), 0);
  EXPECT_EQ(MfdSetParam(job, SVARMID_FAX_SUB_FRAME, "x", 2), MFDERR_PARAM_NOT_RECOGNIZED);
  EXPECT_EQ(set32(job, SVARMID_FAX_SUCCESS_RCV, 1), MFDERR_PARAM_NOT_SUPPORTED);
  ASSERT_EQ(set32(job, SVARMID_PAGE_RESOLUTION, 1), 0);
  ASSERT_EQ(set32(job, SVARMID_PAGE_HIGHT_PIXCEL, 2200), 0);
  for (size_t p = 0; p < pages.size(); ++p) {
    ASSERT_EQ(set32(job, SVARMID_LAST_PAGE, p + 1 == pages.size()), 0);
    ASSERT_EQ(MfdStartPage(job), 0);
    ASSERT_EQ(sendPage(job, pages[p]), 0);
    ASSERT_EQ(MfdEndPage(job), 0);
  }
  EXPECT_EQ(jobStatus(job), std::make_pair(MJOBSTAT_COMPLETE, uint16_t{0}));
  {
    std::lock_guard g(device().mutex());
    const sim::FaxUnit& fx = device().fax();
    EXPECT_EQ(fx.sentPages, pages);
    EXPECT_EQ(fx.sentEndBytes, (std::vector<uint8_t>{0, 0, 0x08, 0x1C}));
    ASSERT_EQ(fx.lastDialRecord.size(), 226u);
    std::vector<uint8_t> dial(226, 0);
    dial[0] = 1;
    std::memcpy(dial.data() + 3, "0301234567", 10);
    std::memcpy(dial.data() + 131, "HOST STATION", 12);
    std::memcpy(dial.data() + 184, "1234", 4);
    std::memcpy(dial.data() + 206, "9876", 4);
    EXPECT_EQ(fx.lastDialRecord, dial);
    EXPECT_EQ(fx.docType.x3, 1);
    EXPECT_EQ(fx.docType.x5, 0);
    EXPECT_EQ(fx.docType.x6, 128);
  }
  uint8_t v[4] = {};
  EXPECT_EQ(MfdGetParam(job, SVAID_SEND_ACTIVITYID, v, 4), 0);
  EXPECT_NE(plat::loadLe32(v), 0u);
  EXPECT_EQ(MfdGetParam(job, SVARMID_FAX_SUCCESS_SEND, v, 4), 0);
  EXPECT_EQ(plat::loadLe32(v), 1u);
  EXPECT_EQ(MfdGetParam(job, SVARMID_PAGE_DATA_FMT, v, 4), 0);
  EXPECT_EQ(plat::loadLe32(v), 16u);
  ASSERT_EQ(set32(job, SVARMID_DATA_FMT, 4), 0);
  EXPECT_EQ(MfdGetParam(job, SVARMID_PAGE_DATA_FMT, v, 4), 0);
  EXPECT_EQ(plat::loadLe32(v), 0x100000u);
  EXPECT_EQ(MfdCloseDev(job, 0), 0);
}

// A page three times the send partition goes out whole: the device carries what it takes over
// the line, so its memory frees as the page goes.
TEST_F(FaxTxJob, APageLargerThanTheSendMemoryIsSentWhole) {
  std::vector<uint8_t> page(3 * 131072);
  for (size_t i = 0; i < page.size(); ++i)
    page[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
  MfdDevice* job = openJob(MFD_JOB_FAX_TX);
  ASSERT_NE(job, nullptr);
  ASSERT_EQ(MfdSetParam(job, SVARMID_FAX_PHONE_NO, "0301234567", 11), 0);
  ASSERT_EQ(set32(job, SVARMID_LAST_PAGE, 1), 0);
  ASSERT_EQ(MfdStartPage(job), 0);
  plat::Clock::instance().setReal(50.0);  // a memory that never frees runs out its limit at once
  auto wall = plat::onScopeExit([] { plat::Clock::instance().setReal(1.0); });
  EXPECT_EQ(sendPage(job, page), 0);
  EXPECT_EQ(jobStatus(job), std::make_pair(MJOBSTAT_COMPLETE, uint16_t{0}));
  {
    std::lock_guard g(device().mutex());
    EXPECT_EQ(device().fax().sentPages, std::vector<std::vector<uint8_t>>{page});
  }
  EXPECT_EQ(MfdCloseDev(job, 0), 0);
}

// Abort before the send started sends no stop; after it, the device stops the send and the job
// answers 44.
TEST_F(FaxTxJob, AbortStopsTheSendAndFailsTheJob) {
  MfdDevice* job = openJob(MFD_JOB_FAX_TX);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(MfdAbortJob(job), 0);
  ASSERT_EQ(MfdSetParam(job, SVARMID_FAX_PHONE_NO, "0301234567", 11), 0);
  ASSERT_EQ(MfdStartPage(job), 0);
  EXPECT_EQ(jobStatus(job).first, MJOBSTAT_PENDING);
  EXPECT_EQ(MfdAbortJob(job), 0);
  {
    std::lock_guard g(device().mutex());
    EXPECT_FALSE(device().fax().lineInUse);
  }
  uint8_t r[8];
  EXPECT_EQ(MfdQueryStatus(job, kMfdJobStatusKind, r, 8, nullptr), MFDERR_DEVICE_REBOOTED);
  EXPECT_EQ(sendPage(job, std::vector<uint8_t>(100)), MFDERR_DEVICE_REBOOTED);
  EXPECT_EQ(MfdCloseDev(job, 0), 0);
}

// A fax job that ends while the next one of the port has already taken the send memory (its
// sender gone, the next fax started) leaves that memory to the next one, which sends its page.
TEST_F(FaxTxJob, AJobEndingAfterTheNextOneStartedLeavesItTheSendMemory) {
  MfdDevice* first = openJob(MFD_JOB_FAX_TX);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(MfdSetParam(first, SVARMID_FAX_PHONE_NO, "0301234567", 11), 0);
  ASSERT_EQ(MfdStartPage(first), 0);
  EXPECT_EQ(MfdAbortJob(first), 0);
  MfdDevice* next = openJob(MFD_JOB_FAX_TX);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(MfdCloseDev(first, 0), 0);
  {
    std::lock_guard g(device().mutex());
    EXPECT_EQ(device().store().partitionSizes[5], 131072u);
  }
  const std::vector<uint8_t> page(5000, 0x5A);
  ASSERT_EQ(MfdSetParam(next, SVARMID_FAX_PHONE_NO, "0301234567", 11), 0);
  ASSERT_EQ(set32(next, SVARMID_LAST_PAGE, 1), 0);
  ASSERT_EQ(MfdStartPage(next), 0);
  plat::Clock::instance().setReal(2000.0);  // a memory left at 0 would run out its limit at once
  auto wall = plat::onScopeExit([] { plat::Clock::instance().setReal(1.0); });
  EXPECT_EQ(sendPage(next, page), 0);
  EXPECT_EQ(jobStatus(next), std::make_pair(MJOBSTAT_COMPLETE, uint16_t{0}));
  EXPECT_EQ(MfdCloseDev(next, 0), 0);
  std::lock_guard g(device().mutex());
  EXPECT_EQ(device().fax().sentPages, std::vector<std::vector<uint8_t>>{page});
  EXPECT_EQ(device().store().partitionSizes[5], 0u);
}

// A number with nothing to dial is refused without a call; a send memory that never frees ends
// the page with the memory-full error after the limit of machine time.
TEST_F(FaxTxJob, UndialableNumberAndFullSendMemoryFail) {
  MfdDevice* job = openJob(MFD_JOB_FAX_TX);
  ASSERT_NE(job, nullptr);
  ASSERT_EQ(MfdSetParam(job, SVARMID_FAX_PHONE_NO, "--", 3), 0);
  EXPECT_EQ(MfdStartPage(job), MFDERR_DEVICE_ERROR);
  {
    std::lock_guard g(device().mutex());
    EXPECT_TRUE(device().fax().lastDialRecord.empty());
  }
  ASSERT_EQ(MfdSetParam(job, SVARMID_FAX_PHONE_NO, "0301234567", 11), 0);
  ASSERT_EQ(MfdStartPage(job), 0);
  {
    std::lock_guard g(device().mutex());
    device().store().partitionSizes[5] = 1000;
  }
  plat::Clock::instance().setReal(2000.0);
  const uint16_t rc = sendPage(job, std::vector<uint8_t>(4000));
  plat::Clock::instance().setReal(1.0);
  SV_KNOWN_DIVERGENCE(rc == MFDERR_FAX_MEMORY_FULL,
                      "a send partition that stays full for 120 s of machine time ends the page with 42 instead "
                      "of holding the job for ever");
  EXPECT_EQ(MfdCloseDev(job, 0), 0);
}

}  // namespace
