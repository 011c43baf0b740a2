// The management, monitor and fax log objects through the exports, against the simulated device.
#include <cstring>
#include <vector>

#include "manager_fixture.h"
#include "plat/bytes.h"

namespace {

constexpr uint16_t kAnswerMode = 11104;  // a setting item of 4 bytes
constexpr uint16_t kFaxLogIndex = 1329;
constexpr uint16_t kFaxLogEntry = 1330;
constexpr uint16_t kFaxLogEntrySize = 195;

// An attribute list as the request server hands it over: u8 value type, u16 length, u16 id, the
// value, per record.
struct Record {
  uint16_t id;
  std::vector<uint8_t> value;
};
std::vector<uint8_t> attrList(const std::vector<Record>& records) {
  std::vector<uint8_t> list;
  for (const Record& r : records) {
    const size_t at = list.size();
    list.resize(at + 5 + r.value.size());
    list[at] = 2;
    plat::storeLe16(list.data() + at + 1, static_cast<uint16_t>(r.value.size()));
    plat::storeLe16(list.data() + at + 3, r.id);
    std::memcpy(list.data() + at + 5, r.value.data(), r.value.size());
  }
  return list;
}

class ServerObjects : public svtest::ManagerFixture {
 protected:
  std::pair<uint16_t, uint16_t> status(SvsObject* object) {
    uint16_t s = 0xBEEF, e = 0xBEEF;
    EXPECT_EQ(SvsQueryStatus(object, &s, &e), 0);
    return {s, e};
  }
  // Polls the management object's status until its thread has ended.
  std::pair<uint16_t, uint16_t> settled(SvsObject* object) {
    std::pair<uint16_t, uint16_t> now;
    EXPECT_TRUE(svtest::eventually([&] {
      now = status(object);
      return now.first != MJOBSTAT_PENDING;
    }));
    return now;
  }
};

TEST_F(ServerObjects, MonitorReadsTheStoreAndAnswersNothingElse) {
  SvsObject* monitor = open(SVS_OBJ_MONITOR);
  std::vector<uint8_t> list =
      attrList({{SVAID_DEVICE_TYPE, {0xEE, 0xEE}}, {SVAID_MODEL_NAME, std::vector<uint8_t>(128)}});
  ASSERT_EQ(SvsReadAttribute(monitor, 2, list.data()), 0);
  EXPECT_EQ(plat::loadLe16(list.data() + 5), svtest::kObjectsDeviceType);
  EXPECT_STREQ(reinterpret_cast<const char*>(list.data() + 7 + 5), svtest::kObjectsModel);
  // An unknown id is the read's answer; the records after it stay as sent.
  list = attrList({{0x7777, {1, 2}}, {SVAID_DEVICE_TYPE, {0xEE, 0xEE}}});
  EXPECT_NE(SvsReadAttribute(monitor, 2, list.data()), 0);
  EXPECT_EQ(plat::loadLe16(list.data() + 7 + 5), 0xEEEE);
  EXPECT_EQ(SvsReadAttribute(monitor, 1, nullptr), MFDERR_INVALID_PARAMETER);

  uint16_t a = 0, b = 0;
  uint8_t data[4] = {};
  EXPECT_EQ(SvsWriteAttribute(monitor, 1, list.data()), MFDERR_PARAM_NOT_SUPPORTED);
  EXPECT_EQ(SvsWriteData(monitor, 4, data, &a, 0), MFDERR_PARAM_NOT_SUPPORTED);
  EXPECT_EQ(SvsReadData(monitor, 4, data, &a, &b), MFDERR_PARAM_NOT_SUPPORTED);
  EXPECT_EQ(SvsQueryStatus(monitor, &a, &b), MFDERR_PARAM_NOT_SUPPORTED);
  EXPECT_EQ(SvsAbortData(monitor), MFDERR_PARAM_NOT_SUPPORTED);
  // Event registrations go to the monitor job: a pair, a zero value refused, then cleared.
  EXPECT_EQ(SvsEventFunc(monitor, 1, 0x1234, 7), 0);
  EXPECT_EQ(SvsEventFunc(monitor, 1, 0, 7), MFDERR_INVALID_PARAMETER);
  EXPECT_EQ(SvsEventFunc(monitor, 0, 0, 0), 0);
  EXPECT_EQ(SvsCloseObject(monitor), 0);
}

TEST_F(ServerObjects, ManagementUploadsAndDownloadsOnItsThreads) {
  SvsObject* mngmt = open(SVS_OBJ_MNGMT);
  EXPECT_EQ(status(mngmt), std::make_pair(uint16_t{0}, uint16_t{0}));
  EXPECT_EQ(SvsAbortData(mngmt), MFDERR_PARAM_NOT_SUPPORTED);
  EXPECT_EQ(SvsEventFunc(mngmt, 0, 0, 0), MFDERR_PARAM_NOT_SUPPORTED);

  // Upload: the read starts it and carries no data.
  uint16_t length = 0xBEEF, flags = 0xBEEF;
  uint8_t buffer[16];
  ASSERT_EQ(SvsReadData(mngmt, sizeof buffer, buffer, &length, &flags), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(settled(mngmt), std::make_pair(MJOBSTAT_COMPLETE, uint16_t{0}));
  std::vector<uint8_t> list = attrList({{kAnswerMode, {0xEE, 0xEE, 0xEE, 0xEE}}});
  ASSERT_EQ(SvsReadAttribute(mngmt, 1, list.data()), 0);

  // Download: the item written into the store, then committed with the speed dials.
  const uint32_t mode = plat::loadLe32(list.data() + 5) == 1 ? 2 : 1;
  list = attrList({{kAnswerMode, {uint8_t(mode), 0, 0, 0}}});
  ASSERT_EQ(SvsWriteAttribute(mngmt, 1, list.data()), 0);
  uint16_t result = 0xBEEF;
  ASSERT_EQ(SvsWriteData(mngmt, 0, nullptr, &result, 0), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(settled(mngmt), std::make_pair(MJOBSTAT_COMPLETE, uint16_t{0}));

  // A failed item read is the answer and makes the status a failure until a call succeeds.
  list = attrList({{0x0001, {0, 0, 0, 0}}});
  EXPECT_EQ(SvsReadAttribute(mngmt, 1, list.data()), MFDERR_PARAM_NOT_RECOGNIZED);
  EXPECT_EQ(status(mngmt), std::make_pair(MJOBSTAT_FAILURE, uint16_t{0}));
  list = attrList({{kAnswerMode, {0, 0, 0, 0}}});
  ASSERT_EQ(SvsReadAttribute(mngmt, 1, list.data()), 0);
  EXPECT_EQ(status(mngmt).first, MJOBSTAT_COMPLETE);
  EXPECT_EQ(plat::loadLe32(list.data() + 5), mode);
  EXPECT_EQ(SvsCloseObject(mngmt), 0);
}

// Starts one after the other without waiting, and a close while they run: every thread is
// waited for, none outlives the object.
TEST_F(ServerObjects, ManagementStartsWithoutAnEndLeaveNoThreadBehind) {
  SvsObject* mngmt = open(SVS_OBJ_MNGMT);
  uint16_t length = 0, flags = 0, result = 0;
  uint8_t buffer[4];
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(SvsReadData(mngmt, sizeof buffer, buffer, &length, &flags), 0);
    ASSERT_EQ(SvsWriteData(mngmt, 0, nullptr, &result, 0), 0);
  }
  EXPECT_EQ(SvsCloseObject(mngmt), 0);

  mngmt = open(SVS_OBJ_MNGMT);
  ASSERT_EQ(SvsReadData(mngmt, sizeof buffer, buffer, &length, &flags), 0);
  EXPECT_EQ(settled(mngmt).first, MJOBSTAT_COMPLETE);
  ASSERT_EQ(SvsReadData(mngmt, sizeof buffer, buffer, &length, &flags), 0);
  EXPECT_EQ(settled(mngmt).first, MJOBSTAT_COMPLETE);
  EXPECT_EQ(SvsCloseObject(mngmt), 0);
}

TEST_F(ServerObjects, ManagementUploadFromAnUnpluggedDeviceFails) {
  SvsObject* mngmt = open(SVS_OBJ_MNGMT);
  device().faults().unplug();
  uint16_t length = 0, flags = 0;
  uint8_t buffer[4];
  ASSERT_EQ(SvsReadData(mngmt, sizeof buffer, buffer, &length, &flags), 0);
  const auto [state, error] = settled(mngmt);
  EXPECT_EQ(state, MJOBSTAT_FAILURE);
  EXPECT_NE(error, 0);
  EXPECT_EQ(SvsCloseObject(mngmt), 0);
  device().faults().plug();
}

TEST_F(ServerObjects, FaxLogPassesRecordsAndEndsTheWalkAtAFailureWithSuccess) {
  SvsObject* log = open(SVS_OBJ_FAX_LOG);
  std::vector<uint8_t> list =
      attrList({{kFaxLogIndex, {0, 0, 0, 0}}, {kFaxLogEntry, std::vector<uint8_t>(kFaxLogEntrySize, 0xEE)}});
  ASSERT_EQ(SvsWriteAttribute(log, 1, list.data()), 0);
  ASSERT_EQ(SvsReadAttribute(log, 2, list.data()), 0);
  // The index record is no readable id: the walk ends there and the entry keeps what was sent.
  EXPECT_EQ(list[9 + 5], 0xEE);
  list = attrList({{kFaxLogEntry, std::vector<uint8_t>(kFaxLogEntrySize, 0xEE)}});
  ASSERT_EQ(SvsReadAttribute(log, 1, list.data()), 0);
  EXPECT_NE(std::vector<uint8_t>(list.begin() + 5, list.end()), std::vector<uint8_t>(kFaxLogEntrySize, 0xEE));

  // A value shorter than an entry is refused by the job, never written past.
  list = attrList({{kFaxLogEntry, {0xEE, 0xEE}}, {kFaxLogEntry, {0xEE}}});
  list.push_back(0x5A);
  ASSERT_EQ(SvsReadAttribute(log, 2, list.data()), 0);
  EXPECT_EQ(list.back(), 0x5A);
  EXPECT_EQ(list[5], 0xEE);

  uint16_t a = 0, b = 0;
  EXPECT_EQ(SvsWriteAttribute(log, 1, nullptr), MFDERR_INVALID_PARAMETER);
  EXPECT_EQ(SvsWriteData(log, 1, list.data(), &a, 0), MFDERR_PARAM_NOT_SUPPORTED);
  EXPECT_EQ(SvsQueryStatus(log, &a, &b), MFDERR_PARAM_NOT_SUPPORTED);
  EXPECT_EQ(SvsCloseObject(log), 0);
}

}  // namespace
