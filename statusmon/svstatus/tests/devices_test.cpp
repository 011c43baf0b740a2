// The device table read from the registry of a fresh machine, and the Device Information
// dialog's port texts.
#include <gtest/gtest.h>

#include "monitor.h"
#include "plat/registry.h"
#include "svtest/machine_fixture.h"

namespace svstatus {
namespace {

class Devices : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    // The base fixture is set up first, before anything of this class.
    MachineFixture::SetUp();
    registerMonitorResources();
  }
  static void list(const std::string& version, const std::string& devices) {
    plat::RegKey k;
    ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, std::string(kInstallVersionsKey) + "\\" + version), 0u);
    ASSERT_EQ(k.writeString("TargetDevices", devices), 0u);
  }
  // Without `current` no CurrentMonitor value is written at all, which is a different case from a
  // stored 0.
  static void device(const std::string& key, const std::string& model, std::optional<uint32_t> current = {}) {
    plat::RegKey k;
    ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, std::string(kDevicesKey) + "\\" + key), 0u);
    ASSERT_EQ(k.writeString("MDL", model), 0u);
    ASSERT_EQ(k.writeString("Port", "LPT1:"), 0u);
    if (current) {
      ASSERT_EQ(k.writeDword("CurrentMonitor", *current), 0u);
    }
  }
  static uint32_t storedCurrent(const std::string& key) {
    plat::RegKey k;
    // This function returns a value, so it has to use EXPECT; ASSERT works only in functions
    // returning void.
    EXPECT_EQ(k.open(plat::HKEY_LOCAL_MACHINE, std::string(kDevicesKey) + "\\" + key), 0u);
    // 99 stands for a missing value, so it cannot pass for a stored 0 or 1.
    return k.readDword("CurrentMonitor").value_or(99);
  }
};

// T2 and T3 are both marked. T2 comes first in the joined list and keeps its mark; T3 loses it in
// the table.
TEST_F(Devices, TheListsOfAllVersionsJoinInOrderAndTheFirstMarkStays) {
  list("3.0", "T1");
  list("4.0", "T2,T3");
  device("T1", "SV-5100", 0);
  device("T2", "SV-5200", 1);
  device("T3", "SV-5300", 1);
  std::array<MonitorDevice, kMaxDevices> table{};
  uint32_t count = 0;
  ASSERT_TRUE(EnumDeviceForReg(&table, &count));
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(table[0].modelName, "SV-5100");
  EXPECT_EQ(table[1].modelName, "SV-5200");
  EXPECT_EQ(table[2].modelName, "SV-5300");
  EXPECT_EQ(table[1].current, 1u);
  EXPECT_EQ(table[2].current, 0u);
  EXPECT_EQ(storedCurrent("T3"), 0u);  // the second mark is cleared in the registry too
}

TEST_F(Devices, ATrailingCommaStopsThePassAfterTheDevicesBeforeItAndNoMarkMarksTheFirst) {
  list("4.0", "T1,T2,");
  device("T1", "SV-5100");
  device("T2", "SV-5200");
  std::array<MonitorDevice, kMaxDevices> table{};
  uint32_t count = 0;
  EXPECT_FALSE(EnumDeviceForReg(&table, &count));
  // The empty entry after the last comma is counted too: two devices and a count of 3, with an
  // empty key in the third row.
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(table[1].modelName, "SV-5200");
  EXPECT_TRUE(table[2].deviceKey.empty());
  EXPECT_EQ(table[0].current, 1u);
  // The mark given to the first device is also written to the registry, where `device` had stored
  // none.
  EXPECT_EQ(storedCurrent("T1"), 1u);
}

TEST_F(Devices, OnlyTheFirstTenDevicesAreUsed) {
  std::string keys;
  // The keys run from DA to DL, two more than the table is expected to use, so index 9 must hold
  // DJ.
  for (int i = 0; i < 12; ++i) {
    const std::string key = "D" + std::string(1, char('A' + i));
    keys += (i ? "," : "") + key;
    device(key, "Model " + key);
  }
  list("4.0", keys);
  std::array<MonitorDevice, kMaxDevices> table{};
  uint32_t count = 0;
  ASSERT_TRUE(EnumDeviceForReg(&table, &count));
  EXPECT_EQ(table[9].modelName, "Model DJ");
}

TEST(PortText, ParallelPortsByNumberAndModeAndEverythingElseIsUsb) {
  // This is a plain TEST without the fixture, so it registers the resources itself.
  registerMonitorResources();
  struct Case {
    const char* port;
    uint32_t mode;
    const char* text;
  };
  // The mode matters only for the parallel ports: mode 0 and the unknown LPT4 give an empty text,
  // while the USB port gets its text even with mode 0. Lower case input comes back in capitals.
  const Case cases[] = {
      {"LPT2:", 3, "LPT2: (Bi-Directional Printer Port)"},
      {"LPT1:", 1, "LPT1: (ECP Printer Port)"},
      {"lpt3:", 2, "LPT3: (ECP Printer Port)"},
      {"LPT1:", 0, ""},
      {"LPT4:", 1, ""},
      {"USB001", 0, "USB (Universal Serial Bus)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(portText(c.port, c.mode), c.text) << c.port << " " << c.mode;
}

}  // namespace
}  // namespace svstatus
