// What the tests of the family KB TWAIN source share: a machine with the simulated device on LPT1,
// the request server in the test's process, KBUSD's device found by the program folder's name,
// and the source in the machine's TWAIN folder.
#pragma once

#include <filesystem>
#include <mutex>

#include "client_fixture.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "plat/twain.h"
#include "sim/device.h"
#include "sim/panel.h"
#include "sim/scanner.h"
#include "svrequests.h"
#include "svtest/objects_fixture.h"
#include "svtest/wait.h"

namespace svtest {

// The device's scanner source, which the family KB source takes as its name.
inline constexpr char kKbSource[] = "Sorvana KB-Twain";

class TwainKbFixture : public ObjectsFixture {
 protected:
  void SetUp() override {
    ObjectsFixture::SetUp();
    setWindows("2000");
    installPrograms();
    installServerService();
    // The driver finds its device by the folder it was loaded from: the program folder.
    plat::RegKey k;
    ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\T1"), 0u);
    ASSERT_EQ(k.writeString("RVID", machine().programDir().filename().string()), 0u);
    ASSERT_EQ(k.writeString("ScanDriver", kKbSource), 0u);
    std::filesystem::create_directories(plat::twain::sourceFolder());
    std::filesystem::create_symlink(std::filesystem::path(SORVANA_LIB_DIR) / "svtwainkb.ds",
                                    std::filesystem::path(plat::twain::sourceFolder()) / "svtwainkb.ds");
    ASSERT_EQ(RpsInitialize(), 0);
    ASSERT_EQ(SvsifInitialize(), 0u);
    ASSERT_TRUE(clientReachesTheDevice(kObjectsModel, 30000));
  }
  void TearDown() override {
    EXPECT_EQ(SvsifShutdown(), 0u);
    EXPECT_EQ(RpsShutdown(1), 0);
    stopServerService();
    ObjectsFixture::TearDown();
  }
  // Sheets in the feeder, and the wait until the device server's feeder state says so.
  void loadFeeder(unsigned sheets) {
    {
      std::lock_guard g(device().mutex());
      device().scanner().feederSheets = sheets;
    }
    // The status reply's ADF bits: none set, a document ready.
    (void)sim::setAdfStatus(device(), 0);
    SVSIF_HANDLE h = nullptr;
    ASSERT_EQ(SvsifOpenDevice(SVSIF_CLIENT_SCAN, kObjectsModel, &h), 0u);
    EXPECT_TRUE(eventually([&] {
      uint32_t state = 0;
      return SvsifGetDeviceData(h, 6503, 3, 4, &state) == 0 && state == 2;
    }));
    SvsifCloseDevice(h);
  }
};

}  // namespace svtest
