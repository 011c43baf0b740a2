// With every trace switch on at every level, no trace line in the viewer's mailslot holds a
// secret: a fax send's sub-address password, the settings' passwords and codes.
#include <string>
#include <vector>

#include "devapi_fixture.h"
#include "plat/mailslot.h"
#include "settings_job.h"
#include "sim/device.h"
#include "sim/fax.h"
#include "sim/queues.h"
#include "sim/settings.h"
#include "svbase_trace.h"
#include "svtest/wait.h"

namespace {

constexpr char kDebugKey[] = "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common\\Debug";
constexpr char kSlot[] = "\\\\.\\mailslot\\Svdbwin\\Secrets";
constexpr char kPassword[] = "Pw7Q4Zk2";

class TraceSecrets : public svtest::DeviceApiFixture {
 protected:
  void TearDown() override {
    SvBaseDebugInitialize(0, "off");
    DeviceApiFixture::TearDown();
  }
  // Every trace switch on at every level, into the viewer's mailslot.
  plat::Handle traceEverything() {
    plat::RegKey debug;
    EXPECT_EQ(debug.create(plat::HKEY_LOCAL_MACHINE, kDebugKey), 0u);
    for (const char* name :
         {"Svdbwin", "SvLink", "SvCommands", "SvDevApi", "SvObjects", "SvRequests", "Svclient", "Monitor", "SvDiscover",
          "PortMon", "SvOutput", "SvPortMon", "SvSockEmu", "Svnetdir", "Svsession"})
      EXPECT_EQ(debug.writeDword(name, 1), 0u) << name;
    EXPECT_EQ(debug.writeDword("level", 0), 0u);
    plat::Handle slot = plat::createMailslot(kSlot, 0, 0);
    EXPECT_TRUE(slot);
    SvBaseDebugInitialize(0, "Secrets");
    return slot;
  }
  static void expectNoLineHolds(const plat::Handle& slot, std::initializer_list<std::string> secrets) {
    size_t lines = 0;
    uint8_t buffer[4096];
    uint32_t read = 0;
    while (plat::readMailslot(slot, buffer, &read)) {
      const std::string line(reinterpret_cast<char*>(buffer), read);
      ++lines;
      for (const std::string& secret : secrets)
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    EXPECT_GT(lines, 10u);  // tracing was on
  }
};

TEST_F(TraceSecrets, SubAddressPasswordNeverReachesATraceLine) {
  plat::Handle slot = traceEverything();
  svtest::EventSlots slots(svtest::kModel);
  MfdDevice* connectJob = nullptr;
  ASSERT_EQ(connect(&connectJob), 0);
  ASSERT_TRUE(slots.monitor.until(SVSIF_EVENTTYPE_ONLINE));
  MfdDevice* job = nullptr;
  char model[128] = {};
  uint16_t type = 0;
  uint32_t aux = 0;
  ASSERT_EQ(MfdOpenDev("LPT1", MFD_JOB_FAX_TX, &job, &type, model, reinterpret_cast<uintptr_t>(&aux)), 0);
  ASSERT_EQ(MfdSetParam(job, SVARMID_FAX_PHONE_NO, "0301234567", 11), 0);
  ASSERT_EQ(MfdSetParam(job, SVARMID_FAX_SUB_ADDRESS, "1234", 5), 0);
  ASSERT_EQ(MfdSetParam(job, SVARMID_FAX_PASSWORD, kPassword, sizeof kPassword), 0);
  ASSERT_EQ(MfdStartPage(job), 0);
  {
    std::lock_guard g(device().mutex());
    const auto& dial = device().fax().lastDialRecord;
    ASSERT_EQ(dial.size(), 226u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dial.data() + 206)), kPassword);  // the device has it
  }
  EXPECT_EQ(MfdCloseDev(job, 0), 0);
  EXPECT_EQ(MfdCloseDev(connectJob, 0), 0);
  SvBaseDebugInitialize(0, "off");

  expectNoLineHolds(slot, {kPassword});
}

// The settings' secrets: the lock-phone password, the access and ID codes of the UK and a
// speed dial's sub-address password, retrieved, written and committed with every switch on.
TEST_F(TraceSecrets, SettingsSecretsNeverReachATraceLine) {
  {
    std::lock_guard g(device().mutex());
    device().settings().values["ST"] = "03";  // the UK: the codes go out
  }
  plat::Handle slot = traceEverything();
  svtest::EventSlots slots(svtest::kModel);
  MfdDevice* connectJob = nullptr;
  ASSERT_EQ(connect(&connectJob), 0);
  ASSERT_TRUE(slots.monitor.until(SVSIF_EVENTTYPE_ONLINE));
  // The connect thread's clock exchange is over before the speed dials begin theirs.
  ASSERT_TRUE(svtest::eventually([&] {
    std::lock_guard g(device().mutex());
    return device().settings().values.count("UC") && !device().queues().find(sim::queue_id::kRmdTx)->open;
  }));
  svtest::SettingsJob job;
  ASSERT_EQ(mfd::exportStatus(job.open(nullptr, nullptr, nullptr, 0, 0)), 0);
  ASSERT_EQ(job.setU32(SVAID_RSC_LOCK_PHONE_PSWD, 0xC3A7), 0);  // 50087
  ASSERT_EQ(job.setText(SVAID_RSC_MEKEY_ACCS_CODE, "7391"), 0);
  ASSERT_EQ(job.setText(SVAID_RSC_MEKEY_ID_CODE, "Q8Z1K4W2"), 0);
  mfd::SpeedDialEntry e = svtest::makeEntry(speed_dial::kCoded, 9, speed_dial::kIndividual, "NAME", "0123");
  std::strcpy(reinterpret_cast<char*>(e.data() + speed_dial::kPassword), kPassword);
  ASSERT_EQ(mfd::exportStatus(job.writeSettingItem(SVAID_RSC_SPEED_DIAL, e.data(), kSpeedDialEntrySize)), 0);
  ASSERT_EQ(mfd::exportStatus(job.commitSettings()), 0);
  ASSERT_EQ(mfd::exportStatus(job.speedDialBegin()), 0);
  ASSERT_EQ(mfd::exportStatus(job.speedDialSend()), 0);
  ASSERT_EQ(mfd::exportStatus(job.speedDialEnd()), 0);
  ASSERT_EQ(mfd::exportStatus(job.retrieveSettings()), 0);  // the device's answer holds the password too
  uint8_t back[kSpeedDialEntrySize] = {speed_dial::kCoded, 9};
  ASSERT_EQ(mfd::exportStatus(job.readSettingItem(SVAID_RSC_SPEED_DIAL, back, kSpeedDialEntrySize, nullptr)), 0);
  {
    std::lock_guard g(device().mutex());
    EXPECT_NE(device().settings().values.at("UK").find("7391"), std::string::npos);  // the device has them
    EXPECT_EQ(device().settings().values.at("UN").substr(58 * 4, 4), "A7C3");
  }
  ASSERT_EQ(mfd::exportStatus(job.close(0)), 0);
  EXPECT_EQ(MfdCloseDev(connectJob, 0), 0);
  SvBaseDebugInitialize(0, "off");
  expectNoLineHolds(slot, {"A7C3", "50087", "C3A7", "7391", "Q8Z1K4W2", kPassword});
}

}  // namespace
