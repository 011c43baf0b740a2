// The print job on LPT1: print data into PRINT_TX byte for byte, the job status from the queue
// state and the printer conditions, abort, and a print queue that stops taking data.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "devapi_fixture.h"
#include "sim/device.h"
#include "sim/panel.h"
#include "sim/queues.h"
#include "svtest/known_divergence.h"
#include "svtest/wait.h"

namespace {

class PrintJob : public svtest::ConnectedDeviceFixture {
 protected:
  void beforeConnect() override { sim::readyToPrint(device()); }
  // One chunk as the server hands it: a fresh ring with the bytes and the end of its stream.
  static uint16_t transfer(MfdDevice* job, const uint8_t* data, uint32_t n) {
    SvBaseZCBuffer* ring = nullptr;
    EXPECT_EQ(SvBaseZCCreate(&ring, 63486, nullptr), 0);
    EXPECT_EQ(SvBaseZCPut(ring, data, n, 1), 0);
    const uint16_t rc = MfdTransferData(job, ring);
    if (rc == 0) {
      EXPECT_EQ(SvBaseZCCount(ring), 0u);
    }
    SvBaseZCDestroy(ring);
    return rc;
  }
  size_t printed() {
    std::lock_guard g(device().mutex());
    return device().printer().printed.size();
  }
  // A print job at the start of its page, the device's print queue keeping the data it is sent;
  // null when the job did not open or start its page.
  MfdDevice* startPageWithQueueKept() {
    MfdDevice* job = openJob(MFD_JOB_PRINT);
    if (!job || MfdStartPage(job) != 0)
      return nullptr;
    std::lock_guard g(device().mutex());
    device().queues().setConsumer(sim::queue_id::kPrintTx, nullptr);
    return job;
  }
};

TEST_F(PrintJob, OneMegabyteReachesThePrintSinkByteForByte) {
  std::vector<uint8_t> data(1 << 20);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  MfdDevice* job = openJob(MFD_JOB_PRINT);
  ASSERT_NE(job, nullptr);
  MfdDevice* mon = openMonitor();
  ASSERT_NE(mon, nullptr);
  EXPECT_NE(readU32(mon, SVAID_DEVICE_ACTIVITY) & 0x40, 0u);
  ASSERT_EQ(MfdStartPage(job), 0);
  for (size_t at = 0; at < data.size(); at += 63486) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(63486, data.size() - at));
    ASSERT_EQ(transfer(job, data.data() + at, n), 0);
  }
  EXPECT_EQ(MfdEndPage(job), 0);
  EXPECT_EQ(jobStatus(job), std::make_pair(MJOBSTAT_COMPLETE, uint16_t{0}));
  {
    std::lock_guard g(device().mutex());
    EXPECT_TRUE(device().printer().printed == data);
    EXPECT_FALSE(device().queues().find(sim::queue_id::kPrintTx)->started);
  }
  // The status record's checks, and the kinds the job does not answer.
  uint8_t small[4];
  uint16_t n = 0;
  EXPECT_EQ(MfdQueryStatus(job, kMfdJobStatusKind, nullptr, 8, &n), MFDERR_INVALID_PARAMETER);
  EXPECT_EQ(MfdQueryStatus(job, kMfdJobStatusKind, small, 4, &n), MFDERR_STAT_OVERFLOW);
  EXPECT_EQ(n, 8);
  EXPECT_EQ(MfdQueryStatus(job, 1002, small, 4, &n), MFDERR_STAT_NOT_RECOGNIZED);
  EXPECT_EQ(MfdSetParam(job, 1, small, 4), MFDERR_FNC_NOT_SUPPORTED);
  EXPECT_EQ(MfdCloseDev(job, 0), 0);
  EXPECT_EQ(readU32(mon, SVAID_DEVICE_ACTIVITY) & 0x40, 0u);
  EXPECT_EQ(MfdCloseDev(mon, 0), 0);
  {
    std::lock_guard g(device().mutex());
    EXPECT_FALSE(device().queues().find(sim::queue_id::kPrintTx)->open);
  }
}

// With the queue in process the printer conditions give the failure, in the order jam, cover,
// paper, ink; a queue in error gives the general print fault.
TEST_F(PrintJob, StatusFollowsQueueStateAndPrinterConditions) {
  MfdDevice* job = openJob(MFD_JOB_PRINT);
  ASSERT_NE(job, nullptr);
  ASSERT_EQ(MfdStartPage(job), 0);
  auto setQueueState = [&](uint8_t st) {
    std::lock_guard g(device().mutex());
    device().queues().find(sim::queue_id::kPrintTx)->state = st;
  };
  auto expectStatus = [&](uint16_t state, uint16_t error) {
    EXPECT_TRUE(svtest::eventually([&] { return jobStatus(job) == std::make_pair(state, error); }))
        << state << " " << error << " got " << jobStatus(job).first << " " << jobStatus(job).second;
  };
  setQueueState(1);
  expectStatus(MJOBSTAT_PENDING, 0);
  sim::setInkOut(device(), true);
  expectStatus(MJOBSTAT_FAILURE, MFDERR_OUT_OF_TONER);
  sim::setPaperOut(device(), true);
  expectStatus(MJOBSTAT_FAILURE, MFDERR_NO_PAPER);
  sim::setCoverOpen(device(), true);
  expectStatus(MJOBSTAT_FAILURE, MFDERR_DOOR_OPEN_OR_NO_CART);
  sim::setPrinterJam(device(), true);
  expectStatus(MJOBSTAT_FAILURE, MFDERR_PAPER_JAM);
  EXPECT_EQ(paramU32(job, SVARMID_COVER_STATUS), 2u);
  EXPECT_EQ(paramU32(job, SVARMID_INK_CARTRIDGE), 1u);
  uint8_t v[4] = {};
  EXPECT_EQ(MfdGetParam(job, 4242, v, 4), MFDERR_PARAM_NOT_RECOGNIZED);
  // The model name fits the caller's area, cut and terminated when the area is short.
  char name[16];
  EXPECT_EQ(MfdGetParam(job, 600, name, sizeof name), 0);
  EXPECT_STREQ(name, "SV-5100");
  char shortName[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(MfdGetParam(job, 600, shortName, sizeof shortName), 0);
  EXPECT_EQ(std::string(shortName, 4), std::string("SV-\0", 4));
  setQueueState(2);
  expectStatus(MJOBSTAT_FAILURE, MFDERR_GENERAL_PRINT_FAULT);
  setQueueState(0);
  expectStatus(MJOBSTAT_COMPLETE, 0);
  EXPECT_EQ(MfdCloseDev(job, 0), 0);
}

// Data taken by the print queue does not mean the tray has paper: a paper-out the device
// reported stays while the job writes, and a stale one is put right by asking the device.
TEST_F(PrintJob, WritingKeepsThePaperStatusTheDeviceReports) {
  MfdDevice* job = openJob(MFD_JOB_PRINT);
  ASSERT_NE(job, nullptr);
  MfdDevice* mon = openMonitor();
  ASSERT_NE(mon, nullptr);
  ASSERT_EQ(MfdStartPage(job), 0);
  auto paperStatus = [&] {
    uint8_t v[4] = {};
    EXPECT_EQ(MfdGetParam(job, SVARMID_PAPER_STATUS, v, 4), 0);
    return plat::loadLe32(v);
  };
  const std::vector<uint8_t> data(1000, 0x3C);
  sim::setPaperOut(device(), true);
  ASSERT_TRUE(svtest::eventually([&] { return paperStatus() == 2; }));
  ASSERT_EQ(transfer(job, data.data(), 1000), 0);
  ASSERT_TRUE(svtest::eventually([&] { return printed() == 1000; }));
  EXPECT_EQ(paperStatus(), 2u);
  EXPECT_NE(readU32(mon, SVAID_DEVICE_ERROR_FLAGS) & PRINTER_PAPEROUT, 0u);
  // Paper is back but the device raised no status change: the next write asks it.
  {
    std::lock_guard g(device().mutex());
    device().printer().paper = 1;
  }
  ASSERT_EQ(transfer(job, data.data(), 1000), 0);
  EXPECT_EQ(paperStatus(), 1u);
  EXPECT_EQ(readU32(mon, SVAID_DEVICE_ERROR_FLAGS) & PRINTER_PAPEROUT, 0u);
  EXPECT_EQ(MfdCloseDev(job, 0), 0);
  EXPECT_EQ(MfdCloseDev(mon, 0), 0);
}

// After an abort the queued data is gone, TransferData takes nothing and EndPage sends no end.
TEST_F(PrintJob, AbortDeletesQueuedDataAndEndsTheQueueOnce) {
  MfdDevice* job = startPageWithQueueKept();
  ASSERT_NE(job, nullptr);
  const std::vector<uint8_t> data(1000, 0x5A);
  ASSERT_EQ(transfer(job, data.data(), 1000), 0);
  EXPECT_EQ(MfdAbortJob(job), 0);
  {
    std::lock_guard g(device().mutex());
    const sim::Queue* q = device().queues().find(sim::queue_id::kPrintTx);
    EXPECT_TRUE(q->data.empty());
    EXPECT_FALSE(q->started);
    device().queues().find(sim::queue_id::kPrintTx)->started = true;  // an end command would clear it
  }
  SvBaseZCBuffer* ring = nullptr;
  ASSERT_EQ(SvBaseZCCreate(&ring, 4096, nullptr), 0);
  ASSERT_EQ(SvBaseZCPut(ring, data.data(), 100, 1), 0);
  EXPECT_EQ(MfdTransferData(job, ring), 0);
  EXPECT_EQ(SvBaseZCCount(ring), 100u);
  SvBaseZCDestroy(ring);
  EXPECT_EQ(MfdEndPage(job), 0);
  {
    std::lock_guard g(device().mutex());
    EXPECT_TRUE(device().queues().find(sim::queue_id::kPrintTx)->started);
  }
  EXPECT_EQ(MfdCloseDev(job, 0), 0);
}

// A print queue that stops taking data ends the write with the data fault after the limit of
// machine time, and the bytes not written stay in the ring.
TEST_F(PrintJob, StalledPrintQueueEndsTheWriteWithDataFault) {
  MfdDevice* job = startPageWithQueueKept();
  ASSERT_NE(job, nullptr);
  plat::Clock::instance().setReal(500.0);
  const std::vector<uint8_t> data(63486, 0x11);
  uint16_t rc = 0;
  for (int i = 0; i < 3 && rc == 0; ++i)
    rc = transfer(job, data.data(), static_cast<uint32_t>(data.size()));
  plat::Clock::instance().setReal(1.0);
  SV_KNOWN_DIVERGENCE(rc == MFDERR_DATA_FAULT,
                      "a print queue whose free space does not grow for 60 s of machine time ends the write with "
                      "26, so that a device that stops taking data cannot hold the job for ever");
  EXPECT_EQ(MfdCloseDev(job, 0), 0);
}

// Two print jobs of the port print at once: the printing bit stays until the last one closes.
TEST_F(PrintJob, ThePrintingBitStaysUntilTheLastPrintJobCloses) {
  MfdDevice* mon = openMonitor();
  ASSERT_NE(mon, nullptr);
  MfdDevice* first = openJob(MFD_JOB_PRINT);
  MfdDevice* second = openJob(MFD_JOB_PRINT);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(MfdCloseDev(second, 0), 0);
  EXPECT_NE(readU32(mon, SVAID_DEVICE_ACTIVITY) & 0x40, 0u);
  EXPECT_EQ(MfdCloseDev(first, 0), 0);
  EXPECT_EQ(readU32(mon, SVAID_DEVICE_ACTIVITY) & 0x40, 0u);
  EXPECT_EQ(MfdCloseDev(mon, 0), 0);
}

// A caller that ends its data with an empty put ends the transfer once the data is written.
TEST_F(PrintJob, AnEmptyEndOfDataEndsTheTransfer) {
  MfdDevice* job = openJob(MFD_JOB_PRINT);
  ASSERT_NE(job, nullptr);
  ASSERT_EQ(MfdStartPage(job), 0);
  const std::vector<uint8_t> data(5000, 0x5A);
  SvBaseZCBuffer* ring = nullptr;
  ASSERT_EQ(SvBaseZCCreate(&ring, 63486, nullptr), 0);
  ASSERT_EQ(SvBaseZCPut(ring, data.data(), static_cast<uint32_t>(data.size()), 0), 0);
  ASSERT_EQ(SvBaseZCPut(ring, data.data(), 0, 1), 0);
  std::atomic<bool> done{false};
  std::atomic<uint16_t> rc{0xFFFF};
  std::thread transfer([&] {
    rc = MfdTransferData(job, ring);
    done = true;
  });
  const bool ended = svtest::eventually([&] { return done.load(); });
  if (!ended)
    MfdAbortJob(job);  // lets the transfer go, so that the test ends
  transfer.join();
  SvBaseZCDestroy(ring);
  EXPECT_TRUE(ended);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(MfdEndPage(job), 0);
  EXPECT_TRUE(svtest::eventually([&] { return printed() == data.size(); }));
  EXPECT_EQ(MfdCloseDev(job, 0), 0);
}

}  // namespace
