// The object manager: start and stop, the open-object list and its handles, the device passes
// with "PoolStatus", devices gone, the power and end-of-session answers, "ServiceStatus" and the
// service mailslot.
#include <atomic>
#include <thread>

#include "manager_fixture.h"

namespace {

using svtest::connected;
using svtest::poolStatus;
using svtest::serverAnswers;
using svtest::serviceStatus;

using Manager = svtest::ManagerFixture;

TEST_F(Manager, StartPublishesTheServerAndStopWithdrawsEverything) {
  EXPECT_EQ(svs::connectedDevices(), connected({svtest::kObjectsModel}));
  EXPECT_EQ(plat::GetWindowText(m_window), "SpecialWnd");
  EXPECT_TRUE(serverAnswers());
  EXPECT_EQ(poolStatus(), 0u);
  // A second start only counts.
  ASSERT_EQ(SvsInitialize(), 0);
  EXPECT_EQ(svs::managerWindow(), m_window);
  SvsObject* monitor = open(SVS_OBJ_MONITOR);

  EXPECT_EQ(SvsShutdown(1), 0);
  EXPECT_EQ(serviceStatus(), 0u);
  EXPECT_FALSE(serverAnswers());
  EXPECT_EQ(plat::FindWindow(kMfdSpecialWndClass, nullptr), 0u);
  EXPECT_TRUE(svs::connectedDevices().empty());
  EXPECT_EQ(SvsCloseObject(monitor), MFDERR_INVALID_HANDLE);

  // The module starts again after a stop (the fixture's stop ends the counted first start).
  ASSERT_EQ(SvsInitialize(), 0);
  ASSERT_TRUE(svtest::eventually([] { return svs::connectedDevices().size() == 1; }));
  EXPECT_TRUE(serverAnswers());
  EXPECT_EQ(SvsShutdown(0), 0);
  EXPECT_EQ(SvsShutdown(0), 0);  // a stop of a stopped module: 0
  ASSERT_EQ(SvsInitialize(), 0);
  ASSERT_TRUE(svtest::eventually([] { return serviceStatus() == 1; }));
}

TEST_F(Manager, OpenRefusesBadTypesAndNamesAndHandlesAreChecked) {
  SvsObject* object = reinterpret_cast<SvsObject*>(0x5EED);
  uint16_t deviceType = 0xBEEF;
  for (uint16_t type : {uint16_t{0}, uint16_t{9}, uint16_t{10}, uint16_t{0xFFFF}})
    EXPECT_EQ(SvsOpenObject(type, "LPT1", &object, &deviceType), MFDERR_INVALID_PARAMETER) << type;
  EXPECT_EQ(SvsOpenObject(SVS_OBJ_MONITOR, "LPT1", nullptr, &deviceType), MFDERR_INVALID_PARAMETER);
  EXPECT_EQ(SvsOpenObject(SVS_OBJ_MONITOR, "NOSUCH-1", &object, &deviceType), MFDERR_NO_DEVICE);
  EXPECT_EQ(SvsOpenObject(SVS_OBJ_MONITOR, "LPT2", &object, &deviceType), MFDERR_NO_DEVICE);
  EXPECT_EQ(object, reinterpret_cast<SvsObject*>(0x5EED));

  SvsObject* monitor = open(SVS_OBJ_MONITOR, svtest::kObjectsModel);
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(SvsCloseObject(monitor), 0);
  EXPECT_EQ(SvsCloseObject(monitor), MFDERR_INVALID_HANDLE);

  // Neither a closed object nor a guessed address reaches an object.
  uint8_t list[5 + 2] = {2, 2, 0, 0x15, 0x04};
  uint16_t a = 0, b = 0;
  uint8_t data[8] = {};
  for (SvsObject* bad : {monitor, reinterpret_cast<SvsObject*>(0x1234), static_cast<SvsObject*>(nullptr)}) {
    EXPECT_EQ(SvsReadAttribute(bad, 1, list), MFDERR_INVALID_HANDLE);
    EXPECT_EQ(SvsWriteAttribute(bad, 1, list), MFDERR_INVALID_HANDLE);
    EXPECT_EQ(SvsQueryStatus(bad, &a, &b), MFDERR_INVALID_HANDLE);
    EXPECT_EQ(SvsWriteData(bad, 8, data, &a, 0), MFDERR_INVALID_HANDLE);
    EXPECT_EQ(SvsReadData(bad, 8, data, &a, &b), MFDERR_INVALID_HANDLE);
    EXPECT_EQ(SvsAbortData(bad), MFDERR_INVALID_HANDLE);
    EXPECT_EQ(SvsEventFunc(bad, 0, 0, 0), MFDERR_INVALID_HANDLE);
    EXPECT_EQ(SvsCloseObject(bad), MFDERR_INVALID_HANDLE);
  }
}

// Requests on several workers race the close of their object: each either runs on the open
// object or answers 4, never on one being closed or gone.
TEST_F(Manager, RequestsNeverRunOnAnObjectBeingClosed) {
  for (int round = 0; round < 5; ++round) {
    SvsObject* monitor = open(SVS_OBJ_MONITOR);
    std::atomic<int> served{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
      workers.emplace_back([&] {
        for (;;) {
          uint8_t list[5 + 2] = {2, 2, 0, 0x15, 0x04};
          const uint16_t rc = SvsReadAttribute(monitor, 1, list);
          if (rc == MFDERR_INVALID_HANDLE)
            return;
          EXPECT_EQ(rc, 0);
          ++served;
        }
      });
    ASSERT_TRUE(svtest::eventually([&] { return served > 20; }));
    EXPECT_EQ(SvsCloseObject(monitor), 0);
    for (std::thread& t : workers)
      t.join();
  }
}

TEST_F(Manager, SuspendAndEndOfSessionAreRefusedWhileJobsAreOpen) {
  // Monitor objects hold no job: the query is granted and the server withdraws.
  SvsObject* monitor = open(SVS_OBJ_MONITOR);
  EXPECT_EQ(deliver(plat::wm::kQueryEndSession, 0), 1);
  EXPECT_NE(deliver(plat::wm::kPowerBroadcast, plat::pbt::kApmQuerySuspend), plat::pbt::kBroadcastQueryDeny);
  EXPECT_EQ(serviceStatus(), 0u);
  EXPECT_FALSE(serverAnswers());
  // The query failed: back again.
  deliver(plat::wm::kPowerBroadcast, plat::pbt::kApmQuerySuspendFailed);
  EXPECT_EQ(serviceStatus(), 1u);
  EXPECT_TRUE(serverAnswers());

  // A management object is a job: every query is refused and nothing is withdrawn.
  SvsObject* mngmt = open(SVS_OBJ_MNGMT);
  EXPECT_EQ(deliver(plat::wm::kPowerBroadcast, plat::pbt::kApmQueryStandby), plat::pbt::kBroadcastQueryDeny);
  EXPECT_EQ(deliver(plat::wm::kQueryEndSession, 0), 0);
  EXPECT_EQ(deliver(plat::wm::kPower, plat::pwr::kSuspendRequest), -1);
  EXPECT_EQ(serviceStatus(), 1u);
  EXPECT_TRUE(serverAnswers());

  // The suspend itself closes every object and every device connection.
  deliver(plat::wm::kPowerBroadcast, plat::pbt::kApmSuspend);
  EXPECT_EQ(SvsCloseObject(mngmt), MFDERR_INVALID_HANDLE);
  EXPECT_EQ(SvsCloseObject(monitor), MFDERR_INVALID_HANDLE);
  EXPECT_TRUE(svs::connectedDevices().empty());
  // The resume re-arms the device timer: the device is back within a pass.
  deliver(plat::wm::kPowerBroadcast, plat::pbt::kApmResumeSuspend);
  EXPECT_TRUE(serverAnswers());
  EXPECT_EQ(serviceStatus(), 1u);
  EXPECT_TRUE(svtest::eventually([] { return svs::connectedDevices().size() == 1; }));
}

TEST_F(Manager, ALostDeviceIsRetriedAndAParallelPortGivesUpAfterThreeFailures) {
  // A loss report for a job that is no device connection changes nothing.
  EXPECT_EQ(deliver(kMfdDeviceGoneMessage, 25, 0x1234), 1);
  EXPECT_EQ(svs::connectedDevices().size(), 1u);
  SvsObject* monitor = open(SVS_OBJ_MONITOR);

  device().faults().unplug();
  ASSERT_TRUE(svtest::eventually([] { return svs::connectedDevices().empty(); }, 60000));
  // Every failed pass on the parallel port counts; at 3 the device is no longer tried.
  ASSERT_TRUE(svtest::eventually([] { return poolStatus() == 3; }, 60000));
  const unsigned passes = svs::devicePasses();
  ASSERT_TRUE(svtest::eventually([&] { return svs::devicePasses() >= passes + 2; }, 60000));
  EXPECT_EQ(poolStatus(), 3u);

  // Back, it stays given up until a suspend resets the count.
  device().faults().plug();
  const unsigned later = svs::devicePasses();
  ASSERT_TRUE(svtest::eventually([&] { return svs::devicePasses() >= later + 2; }, 60000));
  EXPECT_TRUE(svs::connectedDevices().empty());
  // The client's object outlived the loss of its device.
  EXPECT_EQ(SvsEventFunc(monitor, 0, 0, 0), 0);
  deliver(plat::wm::kPowerBroadcast, plat::pbt::kApmSuspend);
  deliver(plat::wm::kPowerBroadcast, plat::pbt::kApmResumeSuspend);
  EXPECT_TRUE(svtest::eventually([] { return svs::connectedDevices().size() == 1; }, 60000));
  // The count started again from 0; a pass that failed on a loaded host before the device
  // answered again may have counted one more, and a connection leaves the count as it is.
  EXPECT_LT(poolStatus(), 3u);
}

// A registered device that is not there stays pending: the passes go on every 2,000 ms, and
// only a parallel port counts its failures.
TEST_F(Manager, AMissingUsbDeviceIsRetriedWithoutCountingFailures) {
  registerDevice("U1", "SV-7000", "USB001", "4.1");
  const unsigned passes = svs::devicePasses();
  // The next pass is the resume's: nothing arms the timer while every device is connected.
  deliver(plat::wm::kPowerBroadcast, plat::pbt::kApmResumeSuspend);
  ASSERT_TRUE(svtest::eventually([&] { return svs::devicePasses() >= passes + 3; }, 60000));
  EXPECT_EQ(svs::connectedDevices(), connected({svtest::kObjectsModel}));
  EXPECT_EQ(svtest::readDword("SOFTWARE\\Tarvex\\Sorvana4\\Devices\\U1", "PoolStatus"), 0xDEADBEEFu);
  EXPECT_EQ(poolStatus(), 0u);
}

}  // namespace
