// The client library against the request server in this process, over the simulated device on
// LPT1: initialisation and shutdown, every server object kind opened through the exported
// functions, the common checks, and attributes read and written on the wire.
#include <cstring>
#include <vector>

#include "objects_fixture.h"
#include "plat/bytes.h"
#include "svclient.h"
#include "svrequests.h"
#include "svtest/wait.h"

namespace {

TEST(ClientLibraryUninitialised, EveryCallIsRefusedAndShutdownChangesNothing) {
  SVSIF_HANDLE handle = reinterpret_cast<SVSIF_HANDLE>(1);
  uint32_t value = 0;
  EXPECT_EQ(SvsifShutdown(), 5u);
  EXPECT_EQ(SvsifOpenDevice(SVSIF_CLIENT_MON, "LPT1", &handle), 5u);
  EXPECT_EQ(SvsifCloseDevice(handle), 5u);
  EXPECT_EQ(SvsifGetDeviceData(handle, 1, 1, 4, &value), 5u);
  EXPECT_EQ(SvsifSetDeviceData(handle, 1, 1, 4, &value), 5u);
  EXPECT_EQ(SvsifShutdown(), 5u);
}

// Without the socket layer's programs the session layer cannot start; a later initialisation
// once they are there starts it and works.
class ClientLibraryStart : public svtest::ObjectsFixture {};

TEST_F(ClientLibraryStart, AFailedFirstInitialisationDoesNotBreakTheNextOne) {
  setWindows("XP");
  EXPECT_EQ(SvsifInitialize(), 5u);
  EXPECT_EQ(SvsifShutdown(), 5u);  // nothing was counted
  installPrograms();
  ASSERT_EQ(RpsInitialize(), 0);
  ASSERT_EQ(SvsifInitialize(), 0u);
  SVSIF_HANDLE handle = nullptr;
  EXPECT_TRUE(svtest::eventually([&] { return SvsifOpenDevice(SVSIF_CLIENT_MON, "LPT1", &handle) == 0; }, 30000));
  EXPECT_EQ(SvsifCloseDevice(handle), 0u);
  EXPECT_EQ(SvsifShutdown(), 0u);
  EXPECT_EQ(RpsShutdown(1), 0);
}

class ClientLibrary : public svtest::ObjectsFixture {
 protected:
  void SetUp() override {
    ObjectsFixture::SetUp();
    setWindows("XP");
    installPrograms();
    ASSERT_EQ(RpsInitialize(), 0);
    ASSERT_EQ(SvsifInitialize(), 0u);
    // The device manager's first pass has connected the device once a monitor opens.
    ASSERT_TRUE(svtest::eventually(
        [&] {
          SVSIF_HANDLE probe = nullptr;
          if (SvsifOpenDevice(SVSIF_CLIENT_MON, "LPT1", &probe) != 0)
            return false;
          SvsifCloseDevice(probe);
          return true;
        },
        30000));
  }
  void TearDown() override {
    EXPECT_EQ(SvsifShutdown(), 0u);
    EXPECT_EQ(SvsifShutdown(), 5u);
    EXPECT_EQ(RpsShutdown(1), 0);
    ObjectsFixture::TearDown();
  }
};

TEST_F(ClientLibrary, EveryServerObjectKindOpensAndClosesByItsClientId) {
  for (uint16_t id = SVSIF_CLIENT_PRINT; id <= SVSIF_CLIENT_FAX_LOG; ++id) {
    SVSIF_HANDLE handle = nullptr;
    ASSERT_EQ(SvsifOpenDevice(id, "LPT1", &handle), 0u) << id;
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(SvsifCloseDevice(handle), 0u) << id;
    EXPECT_EQ(SvsifCloseDevice(handle), 87u) << id;  // a closed handle is gone
  }
  for (uint16_t id : {uint16_t{0}, uint16_t{11}}) {
    SVSIF_HANDLE handle = reinterpret_cast<SVSIF_HANDLE>(1);
    EXPECT_EQ(SvsifOpenDevice(id, "LPT1", &handle), 87u) << id;
    EXPECT_EQ(handle, nullptr) << id;
  }
  SVSIF_HANDLE handle = nullptr;
  EXPECT_EQ(SvsifOpenDevice(SVSIF_CLIENT_MON, nullptr, &handle), 87u);
  EXPECT_EQ(SvsifOpenDevice(SVSIF_CLIENT_MON, "LPT1", nullptr), 87u);
  EXPECT_EQ(SvsifCloseDevice(nullptr), 87u);
  // An unknown device comes back from the server as no device.
  EXPECT_EQ(SvsifOpenDevice(SVSIF_CLIENT_MON, "LPT9", &handle), 535u);
  EXPECT_EQ(handle, nullptr);
}

TEST_F(ClientLibrary, OneSettingsObjectPerProcessAndShutdownClosesWhatIsOpen) {
  SVSIF_HANDLE first = nullptr, second = nullptr, monitor = nullptr;
  ASSERT_EQ(SvsifOpenDevice(SVSIF_CLIENT_MNGMT, "LPT1", &first), 0u);
  EXPECT_EQ(SvsifOpenDevice(SVSIF_CLIENT_MNGMT, "LPT1", &second), 5u);
  ASSERT_EQ(SvsifCloseDevice(first), 0u);
  ASSERT_EQ(SvsifOpenDevice(SVSIF_CLIENT_MNGMT, "LPT1", &second), 0u);
  // A second initialisation counts; its shutdown leaves the objects open.
  ASSERT_EQ(SvsifInitialize(), 0u);
  ASSERT_EQ(SvsifOpenDevice(SVSIF_CLIENT_MON, "LPT1", &monitor), 0u);
  ASSERT_EQ(SvsifShutdown(), 0u);
  uint8_t value[4] = {};
  EXPECT_NE(SvsifGetDeviceData(monitor, 1, 1, 4, value), 5u);
  // The fixture's final shutdown closes both; the handles are gone after it.
  EXPECT_EQ(SvsifShutdown(), 0u);
  EXPECT_EQ(SvsifInitialize(), 0u);
  EXPECT_EQ(SvsifCloseDevice(second), 87u);
  EXPECT_EQ(SvsifCloseDevice(monitor), 87u);
}

TEST_F(ClientLibrary, AttributesTravelAndAListTooLongForAPacketIsRefused) {
  SVSIF_HANDLE handle = nullptr;
  ASSERT_EQ(SvsifOpenDevice(SVSIF_CLIENT_MNGMT, "LPT1", &handle), 0u);
  uint8_t country[4];
  plat::storeLe32(country, 0, 0xFFFF);
  const uint32_t got = SvsifGetDeviceData(handle, SVAID_RSC_COUNTRY_ID, 1, 4, country);
  EXPECT_EQ(got, 0u);
  EXPECT_NE(plat::loadLe32(country), 0xFFFFu);

  std::vector<uint8_t> big(40000, 'x');
  EXPECT_EQ(SvsifSetDeviceData(handle, SVAID_RSC_COUNTRY_ID, 1, static_cast<uint16_t>(big.size()), big.data()), 87u);
  EXPECT_EQ(SvsifGetDeviceData(handle, SVAID_RSC_COUNTRY_ID, 1, static_cast<uint16_t>(big.size()), big.data()), 87u);
  EXPECT_EQ(SvsifGetDeviceData(handle, SVAID_RSC_COUNTRY_ID, 1, 4, nullptr), 87u);
  // The connection is still in step after the refusals.
  EXPECT_EQ(SvsifGetDeviceData(handle, SVAID_RSC_COUNTRY_ID, 1, 4, country), got);
  EXPECT_EQ(SvsifCloseDevice(handle), 0u);
}

}  // namespace
