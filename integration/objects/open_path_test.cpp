// The common open path: which registered device a name designates.
#include <cstring>

#include "object.h"
#include "registered_devices.h"
#include "svtest/objects_fixture.h"

namespace {

// The smallest object: a monitor job opened through the open path.
class OpenOnly : public svs::SvsObject {
 public:
  svs::Status OpenObject(uint16_t, const char* name, uint16_t* deviceType) override {
    // The requested type is ignored: the job is a monitor job whatever the caller passes.
    return OpenDeviceName(name, MFD_JOB_MONITOR, deviceType);
  }
  svs::Status CloseObject(uint16_t flag) override { return svs::fromCode(MfdCloseDev(m_job, flag)); }
};

class OpenPath : public svtest::ObjectsFixture {
 protected:
  void SetUp() override {
    ObjectsFixture::SetUp();
    ASSERT_EQ(MfdInitialize(), 0);
    char model[128] = {};
    std::strcpy(model, svtest::kObjectsModel);
    uint16_t type = 0;
    ASSERT_EQ(MfdOpenDev("LPT1", MFD_JOB_DEVICE_CONNECT, &m_connect, &type, model, 0), 0);
  }
  void TearDown() override {
    // Teardown runs in reverse of SetUp: the connection is closed while the device API is still
    // initialized, and the machine goes last.
    MfdCloseDev(m_connect, 0);
    MfdShutdown();
    ObjectsFixture::TearDown();
  }
  // Opens and closes a fresh object for each name and returns the open's code. After a successful
  // open the object must report the device's model, even when the name was a port or a longer
  // text.
  uint16_t open(const char* name) {
    OpenOnly object;
    uint16_t type = 0;
    const uint16_t rc = svs::exportStatus(object.OpenObject(SVS_OBJ_MONITOR, name, &type));
    if (rc == 0) {
      EXPECT_STREQ(object.modelName(), svtest::kObjectsModel);
      (void)object.CloseObject(0);  // its status is not what the case checks
    }
    return rc;
  }
  MfdDevice* m_connect = nullptr;
};

TEST_F(OpenPath, NamesSelectByPortOrByModelPrefix) {
  struct Case {
    const char* name;
    uint16_t rc;
  };
  // Port names match by exact case, so "lpt1" fails. A model name may be followed by more text, as
  // in "SV-5100 on the desk", but may not be cut short, as in "SV-51".
  for (const Case& c :
       {Case{"LPT1", 0}, Case{"lpt1", MFDERR_NO_DEVICE}, Case{"SV-5100", 0}, Case{"SV-5100 on the desk", 0},
        Case{"SV-51", MFDERR_NO_DEVICE}, Case{"usb1", MFDERR_NO_DEVICE}, Case{"", MFDERR_NO_DEVICE}})
    EXPECT_EQ(open(c.name), c.rc) << c.name;
}

TEST_F(OpenPath, RegisteredDevicesAndModelCodes) {
  registerDevice("U1", "SV-7000", "USB001", "4.1");
  std::vector<svs::RegisteredDevice> devices;
  ASSERT_TRUE(svs::readRegisteredDevices(devices));
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].deviceKey, "T1");
  EXPECT_EQ(devices[1].portName, "USB001");
  // The code is found from the device key alone: V1 and Q7 get an answer although only T1 and U1
  // are registered here.
  EXPECT_EQ(svs::modelCode("T1"), 22);
  EXPECT_EQ(svs::modelCode("U1"), 23);
  EXPECT_EQ(svs::modelCode("V1"), 24);
  EXPECT_EQ(svs::modelCode("Q7"), 1);
  // A nonzero write is combined with the stored value, so 2 and then 1 read back as 3, while a
  // write of 0 clears it. Each check reads the list again because the entries are copies.
  svs::writePoolStatus("T1", 2);
  svs::writePoolStatus("T1", 1);
  ASSERT_TRUE(svs::readRegisteredDevices(devices));
  EXPECT_EQ(devices[0].poolStatus, 3u);
  svs::writePoolStatus("T1", 0);
  ASSERT_TRUE(svs::readRegisteredDevices(devices));
  EXPECT_EQ(devices[0].poolStatus, 0u);
}

}  // namespace
