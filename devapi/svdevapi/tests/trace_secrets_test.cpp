// With every trace switch on at every level, a fax send with a sub-address password leaves no
// trace line in the viewer's mailslot that holds the password.
#include <string>
#include <vector>

#include "devapi_fixture.h"
#include "plat/mailslot.h"
#include "sim/device.h"
#include "sim/fax.h"
#include "svbase_trace.h"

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
};

TEST_F(TraceSecrets, SubAddressPasswordNeverReachesATraceLine) {
  {
    plat::RegKey debug;
    ASSERT_EQ(debug.create(plat::HKEY_LOCAL_MACHINE, kDebugKey), 0u);
    for (const char* name :
         {"Svdbwin", "SvLink", "SvCommands", "SvDevApi", "SvObjects", "SvRequests", "Svclient", "Monitor", "SvDiscover",
          "PortMon", "SvOutput", "SvPortMon", "SvSockEmu", "Svnetdir", "Svsession"})
      ASSERT_EQ(debug.writeDword(name, 1), 0u) << name;
    ASSERT_EQ(debug.writeDword("level", 0), 0u);
  }
  plat::Handle slot = plat::createMailslot(kSlot, 0, 0);
  ASSERT_TRUE(slot);
  SvBaseDebugInitialize(0, "Secrets");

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

  size_t lines = 0;
  uint8_t buffer[4096];
  uint32_t read = 0;
  while (plat::readMailslot(slot, buffer, &read)) {
    const std::string line(reinterpret_cast<char*>(buffer), read);
    ++lines;
    EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
  }
  EXPECT_GT(lines, 10u);  // tracing was on
}

}  // namespace
