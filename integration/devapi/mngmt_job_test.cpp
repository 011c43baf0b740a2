// The management job on LPT1 with a recording stand-in for the port's settings operations: which
// operation each parameter runs, the activity bit around it and the monitor events, the speed-dial
// exchange that ends after a failed send, and the items passed through unchanged; then the job
// over the port's own settings object, retrieving, changing and committing against the device.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "devapi_fixture.h"
#include "mngmt.h"
#include "settings_job.h"
#include "sim/device.h"
#include "sim/settings.h"
#include "svdevapi_settings.h"
#include "svtest/wait.h"

namespace {

// Records each operation with the activity bits (1033) it ran under; answers what the test set.
class RecordingSettings : public mfd::SettingsCommands {
 public:
  struct Call {
    std::string op;
    uint32_t activity;
    friend bool operator==(const Call&, const Call&) = default;
  };
  std::vector<Call> calls;
  std::map<std::string, uint16_t> results;
  std::vector<uint8_t> item;  // the last item written, read back by readItem

  uint16_t readItem(mfd::MfdDevice& owner, uint16_t id, void* buffer, uint16_t length, uint16_t* returned) override {
    note(owner, "read " + std::to_string(id));
    const size_t n = std::min<size_t>(length, item.size());
    if (n)
      std::memcpy(buffer, item.data(), n);
    if (returned)
      *returned = static_cast<uint16_t>(n);
    return answer("read");
  }
  uint16_t writeItem(mfd::MfdDevice& owner, uint16_t id, const void* buffer, uint16_t length) override {
    note(owner, "write " + std::to_string(id));
    item.assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + length);
    return answer("write");
  }
  uint16_t retrieveSettings(mfd::MfdDevice& owner) override { return run(owner, "retrieve"); }
  uint16_t commitSettings(mfd::MfdDevice& owner) override { return run(owner, "commit"); }
  uint16_t speedDialBegin(mfd::MfdDevice& owner) override { return run(owner, "begin"); }
  uint16_t speedDialSend(mfd::MfdDevice& owner) override { return run(owner, "send"); }
  uint16_t speedDialEnd(mfd::MfdDevice& owner) override { return run(owner, "end"); }
  uint16_t setClock(mfd::MfdDevice& owner) override { return run(owner, "clock"); }

 private:
  void note(mfd::MfdDevice& owner, std::string op) {
    calls.push_back({std::move(op), owner.readAttrU32(SVAID_DEVICE_ACTIVITY) & 0x1080});
  }
  uint16_t answer(const std::string& op) {
    auto it = results.find(op);
    return it == results.end() ? 0 : it->second;
  }
  uint16_t run(mfd::MfdDevice& owner, const std::string& op) {
    note(owner, op);
    return answer(op);
  }
};

class MngmtJob : public svtest::ConnectedDeviceFixture {
 protected:
  void SetUp() override {
    ConnectedDeviceFixture::SetUp();
    mfd::setManagementSettingsForTesting(&recorded);
  }
  void TearDown() override {
    mfd::setManagementSettingsForTesting(nullptr);
    ConnectedDeviceFixture::TearDown();
  }
  // The device activity bits (1033), read through a monitor job.
  uint32_t activity() {
    MfdDevice* monitor = openMonitor();
    EXPECT_NE(monitor, nullptr);
    const uint32_t v = monitor ? readU32(monitor, SVAID_DEVICE_ACTIVITY) : 0;
    MfdCloseDev(monitor, 0);
    return v;
  }
  // Whether monitor events 6 announce the bits of `mask` set and then cleared again (events of
  // the event-status thread may come between).
  bool announcedSetThenClear(uint32_t mask) {
    bool set = false;
    return svtest::eventually([&] {
      for (const svtest::EventRec& r : slots->monitor.drain()) {
        if (r.type != SVSIF_EVENTTYPE_MONITOR)
          continue;
        if ((r.value & mask) == mask)
          set = true;
        else if (set && (r.value & mask) == 0)
          return true;
      }
      return false;
    });
  }

  RecordingSettings recorded;
  RecordingSettings* settings = &recorded;
};

using Call = RecordingSettings::Call;

constexpr uint16_t kAnswerMode = 11104;  // a setting item of 4 bytes

TEST_F(MngmtJob, EachParameterRunsItsOperationUnderTheWriteBit) {
  MfdDevice* job = openJob(MFD_JOB_MANAGEMENT);
  ASSERT_NE(job, nullptr);
  struct Case {
    uint16_t id;
    uint16_t result;
    std::vector<std::string> ops;
  };
  const Case cases[] = {
      {SVARMID_MNGMT_SET_TIME, 0, {"clock"}},
      {SVARMID_MNGMT_COMMIT_SETTINGS, 0, {"commit"}},
      {SVARMID_MNGMT_SPEED_DIAL, 0, {"begin", "send", "end"}},
      {99, MFDERR_PARAM_NOT_RECOGNIZED, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    settings->calls.clear();
    (void)slots->monitor.drain();
    EXPECT_EQ(MfdSetParam(job, c.id, nullptr, 0), c.result);
    std::vector<Call> expected;
    for (const std::string& op : c.ops)
      expected.push_back({op, 0x80});
    EXPECT_EQ(settings->calls, expected);
    // The bit is set and cleared again, each change announced.
    EXPECT_EQ(activity() & 0x80, 0u);
    EXPECT_TRUE(announcedSetThenClear(0x80));
  }
  EXPECT_EQ(MfdCloseDev(job, 0), 0);
}

TEST_F(MngmtJob, AnyGetParamRetrievesTheSettingsUnderTheRetrieveBit) {
  MfdDevice* job = openJob(MFD_JOB_MANAGEMENT);
  ASSERT_NE(job, nullptr);
  for (uint16_t id : {SVARMID_RETRIEVE_COUNTRY_CODE, uint16_t{7}}) {
    SCOPED_TRACE(id);
    settings->calls.clear();
    (void)slots->monitor.drain();
    EXPECT_EQ(MfdGetParam(job, id, nullptr, 0), 0);
    EXPECT_EQ(settings->calls, (std::vector<Call>{{"retrieve", 0x1000}}));
    EXPECT_TRUE(announcedSetThenClear(0x1000));
  }
  settings->results["retrieve"] = MFDERR_DATA_FAULT;
  EXPECT_EQ(MfdGetParam(job, 1, nullptr, 0), MFDERR_DATA_FAULT);
  EXPECT_EQ(activity() & 0x1000, 0u);
  EXPECT_EQ(MfdCloseDev(job, 0), 0);
}

// A failed send still ends the speed-dial exchange and is the result; a failed begin sends
// nothing; a failed end after a good send is the result.
TEST_F(MngmtJob, SpeedDialExchangeEndsAfterAFailedSend) {
  MfdDevice* job = openJob(MFD_JOB_MANAGEMENT);
  ASSERT_NE(job, nullptr);
  struct Case {
    std::map<std::string, uint16_t> results;
    uint16_t expected;
    std::vector<std::string> ops;
  };
  const Case cases[] = {
      {{{"send", MFDERR_DEVICE_ERROR}, {"end", MFDERR_DATA_FAULT}}, MFDERR_DEVICE_ERROR, {"begin", "send", "end"}},
      {{{"begin", MFDERR_BUSY}}, MFDERR_BUSY, {"begin"}},
      {{{"end", MFDERR_DATA_FAULT}}, MFDERR_DATA_FAULT, {"begin", "send", "end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    settings->calls.clear();
    settings->results = c.results;
    EXPECT_EQ(MfdSetParam(job, SVARMID_MNGMT_SPEED_DIAL, nullptr, 0), c.expected);
    std::vector<std::string> ops;
    for (const Call& call : settings->calls)
      ops.push_back(call.op);
    EXPECT_EQ(ops, c.ops);
  }
  EXPECT_EQ(MfdCloseDev(job, 0), 0);
}

TEST_F(MngmtJob, ItemsPassThroughAndPageOperationsAreNotServed) {
  MfdDevice* job = openJob(MFD_JOB_MANAGEMENT);
  ASSERT_NE(job, nullptr);
  const uint8_t mode[4] = {2, 0, 0, 0};
  EXPECT_EQ(MfdSetDevCap(job, kAnswerMode, mode, 4), 0);
  uint8_t back[4] = {};
  uint16_t n = 0;
  EXPECT_EQ(MfdQueryDevCap(job, kAnswerMode, back, 4, &n), 0);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>(mode, mode + 4));
  const std::string id = std::to_string(kAnswerMode);
  EXPECT_EQ(settings->calls, (std::vector<Call>{{"write " + id, 0}, {"read " + id, 0}}));
  settings->results["read"] = MFDERR_PARAM_NOT_RECOGNIZED;
  EXPECT_EQ(MfdQueryDevCap(job, 1, back, 4, &n), MFDERR_PARAM_NOT_RECOGNIZED);

  uint8_t record[8];
  EXPECT_EQ(MfdStartPage(job), MFDERR_FNC_NOT_SUPPORTED);
  EXPECT_EQ(MfdEndPage(job), MFDERR_FNC_NOT_SUPPORTED);
  EXPECT_EQ(MfdTransferData(job, nullptr), MFDERR_FNC_NOT_SUPPORTED);
  EXPECT_EQ(MfdQueryStatus(job, kMfdJobStatusKind, record, 8, &n), MFDERR_FNC_NOT_SUPPORTED);
  EXPECT_EQ(MfdAbortJob(job), MFDERR_FNC_NOT_SUPPORTED);
  EXPECT_EQ(MfdEventFunc(job, 1, 5, 0), MFDERR_FNC_NOT_SUPPORTED);
  EXPECT_EQ(MfdCloseDev(job, 0), 0);
}

// An offline port opens no management job.
TEST_F(MngmtJob, OfflinePortOpensNoJob) {
  EXPECT_EQ(MfdCloseDev(m_connect, 0), 0);
  m_connect = nullptr;
  MfdDevice* job = nullptr;
  char model[128] = {};
  uint16_t type = 0;
  EXPECT_EQ(MfdOpenDev("LPT1", MFD_JOB_MANAGEMENT, &job, &type, model, 0), MFDERR_NO_DEVICE);
}

}  // namespace

namespace {

// The management job over the port's own settings object and the simulated device: what a client
// of the device server does to change the settings.
class ManagementSettings : public svtest::ConnectedDeviceFixture {
 protected:
  void SetUp() override {
    ConnectedDeviceFixture::SetUp();
    // The connect thread's clock exchange is over before the test starts its own.
    ASSERT_TRUE(svtest::eventually([&] {
      std::lock_guard g(device().mutex());
      return device().settings().values.count("UC") && !device().queues().find(sim::queue_id::kRmdTx)->open;
    }));
  }
  std::string text(MfdDevice* job, uint16_t id) {
    char b[129] = {};
    uint16_t n = 0;
    EXPECT_EQ(MfdQueryDevCap(job, id, b, sizeof b, &n), 0) << id;
    return std::string(b, strnlen(b, sizeof b));
  }
};

TEST_F(ManagementSettings, RetrieveChangeCommitAndRetrieveAgain) {
  MfdDevice* job = openJob(MFD_JOB_MANAGEMENT);
  ASSERT_NE(job, nullptr);
  ASSERT_EQ(MfdGetParam(job, 1, nullptr, 0), 0);
  const std::string station = "MGMT STATION";
  ASSERT_NE(text(job, SVAID_RSC_STATION_ID), station);
  ASSERT_EQ(MfdSetDevCap(job, SVAID_RSC_STATION_ID, station.c_str(), static_cast<uint16_t>(station.size() + 1)), 0);
  const mfd::SpeedDialEntry entry =
      svtest::makeEntry(speed_dial::kCoded, 55, speed_dial::kIndividual, "MGMT ENTRY", "0445551234");
  ASSERT_EQ(MfdSetDevCap(job, SVAID_RSC_SPEED_DIAL, entry.data(), kSpeedDialEntrySize), 0);
  ASSERT_EQ(MfdSetParam(job, 512, nullptr, 0), 0);
  ASSERT_EQ(MfdSetParam(job, 513, nullptr, 0), 0);
  {
    std::lock_guard g(device().mutex());
    const sim::SettingsStore& st = device().settings();
    EXPECT_EQ(st.values.at("KN"), station);
    EXPECT_TRUE(std::any_of(st.individuals.begin(), st.individuals.end(),
                            [](auto& e) { return e.number == "*055" && e.name == "MGMT ENTRY"; }));
  }
  // The object forgets the change; a retrieval brings back what the device holds.
  ASSERT_EQ(MfdSetDevCap(job, SVAID_RSC_STATION_ID, "X", 2), 0);
  ASSERT_EQ(MfdGetParam(job, 1, nullptr, 0), 0);
  EXPECT_EQ(text(job, SVAID_RSC_STATION_ID), station);
  EXPECT_EQ(MfdCloseDev(job, 0), 0);
}

}  // namespace
