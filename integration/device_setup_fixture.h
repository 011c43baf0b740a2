// What the device setup tests share: the machine with the simulated device on LPT1 registered
// as device T1 with the setup library KB2, the device server in the test's process, and a read
// of the device's settings through a fresh upload.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client_fixture.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "sim/device.h"
#include "sim/settings.h"
#include "svclient.h"
#include "svrequests.h"
#include "svtest/objects_fixture.h"

namespace svtest {

using plat::ui::Dialog;

inline constexpr char kSheet[] = "Device Setup - SV-5100";

// The items of the four pages of a US device, by id and type.
inline const std::vector<std::pair<uint16_t, uint8_t>> kPageItems = {
    {11014, 3}, {11015, 3}, {11100, 3}, {11013, 3}, {11012, 3}, {11101, 3}, {11142, 3}, {11181, 3},
    {11169, 1}, {11168, 1}, {11041, 1}, {11003, 4}, {11004, 4}, {11005, 1}, {11007, 3}, {11008, 3},
    {11038, 3}, {11039, 1}, {11104, 3}, {11106, 1}, {11105, 3}, {11144, 1}, {11027, 1}, {11040, 3}};

// Types the text key by key, as a user does (a whole text at once is a paste).
inline void typeKeys(Dialog& d, int id, const std::string& text) {
  for (char c : text)
    d.type(id, d.text(id) + c);
}

inline int indexOf(const Dialog& d, int id, const std::string& label) {
  const auto& items = d.control(id)->items;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i] == label)
      return static_cast<int>(i);
  return -1;
}

class DeviceSetupFixture : public ObjectsFixture {
 protected:
  void SetUp() override {
    ObjectsFixture::SetUp();
    setWindows("XP");
    installPrograms();
    installServerService();
    plat::RegKey k;
    ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common"), 0u);
    ASSERT_EQ(k.writeString("ProgramFolder", machine().programDir().string()), 0u);
    ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Devices\\T1"), 0u);
    ASSERT_EQ(k.writeString("DeviceSetupDll", "KB2.dll"), 0u);
    plat::ui::resetModel();
    plat::resetMessageBoxes();
    ASSERT_EQ(RpsInitialize(), 0);
    ASSERT_EQ(SvsifInitialize(), 0u);
    ASSERT_TRUE(clientReachesTheDevice("LPT1", 30000));
    plat::Clock::instance().setReal(50);
  }
  void TearDown() override {
    plat::Clock::instance().setReal(1);
    EXPECT_EQ(SvsifShutdown(), 0u);
    EXPECT_EQ(RpsShutdown(1), 0);
    ObjectsFixture::TearDown();
  }

  void seedSpeedDials(const std::vector<sim::SettingsStore::SpeedDial>& dials) {
    std::lock_guard g(device().mutex());
    device().settings().individuals = dials;
  }

  // The device's settings as a fresh upload gives them: the page items as text, and the speed
  // dials of the first one-touch keys and coded dials.
  struct Snapshot {
    std::map<uint16_t, std::string> items;
    std::map<std::pair<uint8_t, uint8_t>, std::vector<uint8_t>> dials;
  };
  Snapshot read() {
    Snapshot s;
    SVSIF_HANDLE h = nullptr;
    EXPECT_EQ(SvsifOpenDevice(SVSIF_CLIENT_MNGMT, "SV-5100", &h), 0u);
    EXPECT_EQ(SvsifUpLoadDevice(h, 1), 0u);
    for (auto [id, type] : kPageItems) {
      uint8_t b[128] = {};
      const uint16_t size = type == 4 ? 121 : type == 3 ? 4 : 1;
      EXPECT_EQ(SvsifGetDeviceData(h, id, type, size, b), 0u) << id;
      s.items[id] = type == 4 ? std::string(reinterpret_cast<char*>(b)) : std::to_string(plat::loadLe32(b));
    }
    for (uint8_t bank : {0, 1})
      for (uint8_t slot = bank ? 0 : 1; slot < 4; ++slot) {
        std::vector<uint8_t> e(218, 0);
        e[0] = bank;
        e[1] = slot;
        EXPECT_EQ(SvsifGetDeviceData(h, 11044, 5, 218, e.data()), 0u);
        s.dials[{bank, slot}] = e;
      }
    EXPECT_EQ(SvsifCloseDevice(h), 0u);
    return s;
  }
};

}  // namespace svtest
