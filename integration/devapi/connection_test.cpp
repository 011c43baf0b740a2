// The device connection on LPT1 (poll mode): open and close with their notices, the exports'
// argument checks, the monitor job, offline notices and "SpecialWndClass", and closes that
// come while the event thread sleeps or the connect thread waits.
#include <chrono>
#include <cstring>

#include "devapi_fixture.h"
#include "event.h"
#include "sim/device.h"
#include "sim/queues.h"
#include "svtest/wait.h"

namespace {

using svtest::EventRec;

class Connection : public svtest::DeviceApiFixture {};

TEST_F(Connection, OpensOnlineAnnouncesAndClosesWithShutdownRecords) {
  svtest::EventSlots slots(svtest::kModel);
  MfdDevice* job = nullptr;
  ASSERT_EQ(connect(&job), 0);
  // The first handler run refreshes every status (Monitor 6), then the device is online.
  auto seen = slots.monitor.until(SVSIF_EVENTTYPE_ONLINE);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->front(), (EventRec{SVSIF_EVENTTYPE_MONITOR, 0}));
  EXPECT_EQ(seen->back(), (EventRec{SVSIF_EVENTTYPE_ONLINE, svtest::kDeviceType}));

  MfdDevice* mon = openMonitor();
  ASSERT_NE(mon, nullptr);
  uint8_t flags[2] = {0xFF, 0xFF};
  uint16_t n = 0;
  EXPECT_EQ(MfdQueryDevCap(mon, SVAID_DEVICE_FLAGS, flags, 2, &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(flags[0] & 1, 0);
  EXPECT_EQ(readU32(mon, SVAID_DEVICE_TYPE), svtest::kDeviceType);
  char model[128] = {};
  EXPECT_EQ(MfdQueryDevCap(mon, SVAID_MODEL_NAME, model, 128, &n), 0);
  EXPECT_STREQ(model, svtest::kModel);
  n = 0xBEEF;
  EXPECT_EQ(MfdQueryDevCap(mon, 4242, model, 4, &n), 7);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(MfdStartPage(mon), MFDERR_FNC_NOT_SUPPORTED);
  EXPECT_EQ(MfdTransferData(mon, nullptr), MFDERR_FNC_NOT_SUPPORTED);
  EXPECT_EQ(MfdCloseDev(mon, 0), 0);

  // The channel was opened with its commands.
  {
    std::lock_guard g(device().mutex());
    const auto& sent = device().textChannel().received;
    EXPECT_NE(std::find(sent.begin(), sent.end(), "OprStatus=Enable;"), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), "OprPrinterJam=?;"), sent.end());
  }

  slots.monitor.drain();
  slots.fax.drain();
  EXPECT_EQ(MfdCloseDev(job, 1), 0);
  // The event thread's last pass may have written its "nothing new" record before the close.
  auto last = slots.monitor.next(0);
  while (last && *last == EventRec{SVSIF_EVENTTYPE_MONITOR, 0})
    last = slots.monitor.next(0);
  EXPECT_EQ(last, (EventRec{SVSIF_EVENTTYPE_SHUTDOWN, svtest::kDeviceType}));
  EXPECT_EQ(slots.fax.drain().back(), (EventRec{SVSIF_EVENTTYPE_SHUTDOWN, svtest::kDeviceType}));
}

// The connect reads the settings between two activity records; a model without a fax unit
// skips that, builds no fax log and starts no reception for a fax bit.
TEST_F(Connection, ModelsWithoutFaxSkipSettingsFaxLogAndReception) {
  struct Case {
    uint16_t type;
    std::vector<EventRec> afterOnline;
    bool faxLog;
  };
  const Case cases[] = {
      {25, {{SVSIF_EVENTTYPE_MONITOR, 0x1000}, {SVSIF_EVENTTYPE_MONITOR, 0}}, true},
      {23, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    writeDeviceList(c.type);
    svtest::EventSlots slots(svtest::kModel);
    MfdDevice* job = nullptr;
    ASSERT_EQ(connect(&job), 0);
    ASSERT_TRUE(slots.monitor.until(SVSIF_EVENTTYPE_ONLINE));
    // What follows until the device is quiet: the settings read's activity records, and the
    // event thread's own records, which may fall before, between or after them and repeat the
    // activity bits of the moment (so a run of equal records counts once).
    std::vector<EventRec> after;
    while (auto r = slots.monitor.next(300))
      if (after.empty() || after.back() != *r)
        after.push_back(*r);
    const EventRec idle{SVSIF_EVENTTYPE_MONITOR, 0};
    std::vector<EventRec> activity;
    for (size_t i = 0; i < after.size(); ++i)
      if (after[i] != idle || (!activity.empty() && activity.size() < c.afterOnline.size()))
        activity.push_back(after[i]);
    EXPECT_EQ(activity, c.afterOnline) << "after online: " << after.size() << " records";
    const auto fax = slots.fax.drain();
    EXPECT_EQ(fax == (std::vector<EventRec>{{SVSIF_EVENTTYPE_FAXLOG, c.type}}), c.faxLog);
    if (!c.faxLog) {
      EXPECT_TRUE(fax.empty());
      sim::simulateReceivedFax(device(), {});
      // The next poll finds the bit and has nothing to announce but the device being there.
      auto r = slots.monitor.next();
      while (r && *r == EventRec{SVSIF_EVENTTYPE_MONITOR, 0})
        r = slots.monitor.next();
      EXPECT_EQ(r, (EventRec{SVSIF_EVENTTYPE_ONLINE, c.type}));
      EXPECT_EQ(slots.fax.drain(), std::vector<EventRec>{});
    }
    EXPECT_EQ(MfdCloseDev(job, 0), 0);
  }
}

TEST_F(Connection, OpenDevRefusesBadArgumentsAndLeavesTheHandleAlone) {
  auto* const sentinel = reinterpret_cast<MfdDevice*>(0xDEADBEEF);
  char model[128] = {};
  uint16_t type = 0;
  for (uint32_t t : {0u, 1u, 10u, 0x10001u}) {
    MfdDevice* job = sentinel;
    EXPECT_EQ(MfdOpenDev("LPT1", t, &job, &type, model, 0), MFDERR_INVALID_PARAMETER) << t;
    EXPECT_EQ(job, sentinel);
  }
  MfdDevice* job = sentinel;
  EXPECT_EQ(MfdOpenDev(nullptr, MFD_JOB_MONITOR, &job, &type, model, 0), MFDERR_INVALID_PARAMETER);
  // Before any device connect the LPT port is offline: monitor and other jobs find no device.
  EXPECT_EQ(MfdOpenDev("LPT1", MFD_JOB_MONITOR, &job, &type, model, 0), MFDERR_NO_DEVICE);
  EXPECT_EQ(MfdOpenDev("LPT1", MFD_JOB_FAX_RX, &job, &type, model, 0), MFDERR_NO_DEVICE);
  EXPECT_EQ(job, sentinel);
}

TEST_F(Connection, MonitorOnAnotherPortOpensOfflineWithTheOfflineBit) {
  uint16_t rc = 0;
  MfdDevice* mon = openMonitor(&rc, "USB001");
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(readU32(mon, SVAID_DEVICE_FLAGS) & 0xFFFF, 1u);
  EXPECT_EQ(readU32(mon, SVAID_DEVICE_TYPE), 0u);
  EXPECT_EQ(MfdCloseDev(mon, 0), 0);
}

TEST_F(Connection, UnknownAndMissingDeviceTypesCloseThePortWithOfflineNoticesOnly) {
  struct Case {
    uint16_t type;
    uint16_t code;
  };
  for (const Case c : {Case{1, MFDERR_UNKNOWN_DEVICE}, Case{0, MFDERR_NO_DEVICE}}) {
    SCOPED_TRACE(c.type);
    writeDeviceList(c.type);
    svtest::EventSlots slots(svtest::kModel);
    MfdDevice* job = nullptr;
    EXPECT_EQ(connect(&job), c.code);
    EXPECT_EQ(job, nullptr);
    const auto seen = slots.monitor.drain();
    ASSERT_FALSE(seen.empty());
    for (const EventRec& r : seen)
      EXPECT_EQ(r.type, SVSIF_EVENTTYPE_DISCONNECT);
  }
}

TEST_F(Connection, AtMostFiveOfflineNoticesUntilOnline) {
  svtest::EventSlots slots(svtest::kModel);
  svtest::TestJob lpt("lpt1");
  ASSERT_EQ(mfd::exportStatus(lpt.open(nullptr, nullptr, nullptr, 0, 0)), 0);
  lpt.setDeviceType(25);
  for (int i = 0; i < 6; ++i)
    lpt.goOffline("test.");
  const auto seen = slots.monitor.drain();
  // Five notices; the reason text cleared the device type after the first.
  std::vector<EventRec> five(5, EventRec{SVSIF_EVENTTYPE_DISCONNECT, 0});
  five[0].value = 25;
  EXPECT_EQ(seen, five);
  EXPECT_EQ(poolOffLine(), 5u);
  lpt.goOnline();
  EXPECT_EQ(poolOffLine(), 0u);
  EXPECT_EQ(slots.monitor.drain(), (std::vector<EventRec>{{SVSIF_EVENTTYPE_ONLINE, 0}}));

  // A port that is not a parallel one gets the offline type.
  svtest::TestJob usb("USB001");
  ASSERT_EQ(mfd::exportStatus(usb.open(nullptr, nullptr, nullptr, 0, 0)), 0);
  usb.setDeviceType(25);
  usb.goOffline(nullptr);
  EXPECT_EQ(slots.monitor.drain(), (std::vector<EventRec>{{SVSIF_EVENTTYPE_OFFLINE, 25}}));
}

TEST_F(Connection, UnpluggedParallelDeviceGoesOfflineAndTellsTheServerWindow) {
  svtest::SpecialWindow window;
  svtest::EventSlots slots(svtest::kModel);
  MfdDevice* job = nullptr;
  ASSERT_EQ(connect(&job), 0);
  ASSERT_TRUE(slots.monitor.until(SVSIF_EVENTTYPE_ONLINE));
  device().faults().unplug();
  auto seen = slots.monitor.until(SVSIF_EVENTTYPE_DISCONNECT);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->back(), (EventRec{SVSIF_EVENTTYPE_DISCONNECT, svtest::kDeviceType}));
  std::vector<std::pair<plat::WPARAM, plat::LPARAM>> gone;
  ASSERT_TRUE(svtest::eventually([&] {
    gone = window.deviceGone();
    return !gone.empty();
  }));
  EXPECT_EQ(gone[0].first, svtest::kDeviceType);
  EXPECT_EQ(gone[0].second, reinterpret_cast<plat::LPARAM>(job));
  // Every command of the port now fails at once.
  uint16_t rc = 0;
  EXPECT_EQ(openMonitor(&rc), nullptr);
  EXPECT_EQ(rc, MFDERR_NO_DEVICE);
  EXPECT_EQ(MfdCloseDev(job, 0), 0);

  // Back again: a new connect is online (the port may take a moment to find the device again).
  device().faults().plug();
  ASSERT_TRUE(svtest::eventually([&] { return connect(&job) == 0; }));
  EXPECT_TRUE(slots.monitor.until(SVSIF_EVENTTYPE_ONLINE));
  EXPECT_EQ(MfdCloseDev(job, 0), 0);
}

// The event thread sleeps the default 10 s between polls; a close wakes and joins it at once.
TEST_F(Connection, CloseDuringAPollDoesNotWaitForTheSleepAndLeavesNoThread) {
  setPollInterval(0);
  MfdDevice* job = nullptr;
  ASSERT_EQ(connect(&job), 0);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(MfdCloseDev(job, 0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8));
}

// The connect thread waits up to 90 s for a busy settings queue; a close ends the wait.
TEST_F(Connection, CloseDuringAConnectEndsTheConnectThreadsWait) {
  MfdDevice* job = nullptr;
  // The settings retrieval of the open has run; the connect thread that closes the settings
  // queues and sets the clock waits for a busy queue.
  ASSERT_EQ(connect(&job), 0);
  {
    std::lock_guard g(device().mutex());
    device().queues().find(sim::queue_id::kRmdTx)->state = 1;
  }
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(MfdCloseDev(job, 0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8));
}

TEST_F(Connection, StalePrintQueueIsClosedAtOpen) {
  {
    std::lock_guard g(device().mutex());
    sim::Queue* q = device().queues().find(sim::queue_id::kPrintTx);
    q->open = true;
    q->state = 1;
  }
  MfdDevice* job = nullptr;
  ASSERT_EQ(connect(&job), 0);
  {
    std::lock_guard g(device().mutex());
    EXPECT_FALSE(device().queues().find(sim::queue_id::kPrintTx)->open);
  }
  EXPECT_EQ(MfdCloseDev(job, 0), 0);
}

TEST_F(Connection, ScanPartitionIsLargeOnlyWhenNoPartitionHasASize) {
  MfdDevice* job = nullptr;
  ASSERT_EQ(connect(&job), 0);
  svtest::TestJob t("LPT1");
  ASSERT_EQ(mfd::exportStatus(t.open(nullptr, nullptr, nullptr, 0, 0)), 0);
  EXPECT_EQ(t.allocatePartition(1), 262144u);
  EXPECT_EQ(t.allocatePartition(1), 65536u);
  EXPECT_EQ(mfd::exportStatus(t.freePartition(1)), 0);
  EXPECT_EQ(t.allocatePartition(5), 131072u);
  {
    std::lock_guard g(device().mutex());
    device().store().partitionSizes[0x80] = 1048576;
  }
  EXPECT_EQ(t.allocatePartition(4), 1048576u - 65536u - 196608u);
  MfdDevice* mon = openMonitor();
  EXPECT_EQ(readU32(mon, SVAID_PRINT_MEMORY), 1048576u);
  MfdCloseDev(mon, 0);
  EXPECT_EQ(mfd::exportStatus(t.close(0)), 0);
  EXPECT_EQ(MfdCloseDev(job, 0), 0);
}

TEST_F(Connection, EventHooksKeepTenPairsPerKind) {
  MfdDevice* job = nullptr;
  ASSERT_EQ(connect(&job), 0);
  MfdDevice* mon = openMonitor();
  EXPECT_EQ(MfdEventFunc(mon, 1, 0, 7), MFDERR_INVALID_PARAMETER);
  for (uint32_t i = 1; i <= 10; ++i)
    EXPECT_EQ(MfdEventFunc(mon, 1, i, 100 + i), 0);
  EXPECT_EQ(MfdEventFunc(mon, 1, 11, 111), MFDERR_PARAM_RANGE_ERROR);
  EXPECT_EQ(MfdEventFunc(mon, 5, 1, 1), 0);
  EXPECT_EQ(mfd::state().table(mfd::Table::Event)->size(), 1u);
  EXPECT_EQ(MfdEventFunc(mon, 0, 0, 0), 0);
  EXPECT_EQ(MfdEventFunc(mon, 1, 11, 111), 0);
  MfdCloseDev(mon, 0);
  EXPECT_EQ(MfdCloseDev(job, 0), 0);
}

}  // namespace
