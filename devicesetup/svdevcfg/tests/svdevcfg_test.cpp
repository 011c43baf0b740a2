// The launcher: its statuses before any library is loaded, and the call reaching the family's
// setup library (a test double) with the device's name, key and start page.
#include "svdevcfg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "plat/module_testing.h"
#include "plat/registry.h"
#include "svtest/machine_fixture.h"

namespace {

struct Call {
  std::string name, key, folder;
  int32_t page = -1;
  int calls = 0;
} g_call;

uint32_t fakeSheet(const char* name, const char* key, int32_t page) {
  char here[PATH_MAX] = {};
  g_call = {name, key, getcwd(here, sizeof here) ? here : "", page, g_call.calls + 1};
  return 1223;  // any result goes back as it is
}

class Launcher : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    g_call = {};
    plat::RegKey common;
    ASSERT_EQ(common.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common"), 0u);
    ASSERT_EQ(common.writeString("ProgramFolder", machine().programDir().string()), 0u);
    ASSERT_EQ(m_device.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Devices\\T1"), 0u);
    ASSERT_EQ(m_device.writeString("MDL", "SV-5100"), 0u);
    ASSERT_EQ(m_device.writeString("DeviceSetupDll", "FAKESET.dll"), 0u);
    plat::registerTestModule("FAKESET.dll", {{1, "SvDevCfgDlg", reinterpret_cast<void*>(&fakeSheet)}});
  }
  void TearDown() override {
    plat::resetModuleSeams();
    MachineFixture::TearDown();
  }
  plat::RegKey m_device;
};

TEST_F(Launcher, BothEntriesReachTheSetupLibraryWithTheDevicesNameAndTheirPage) {
  char before[PATH_MAX] = {};
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  EXPECT_EQ(SvDevCfgMain("T1"), 1223u);
  EXPECT_EQ(g_call.name, "SV-5100");
  EXPECT_EQ(g_call.key, "T1");
  EXPECT_EQ(g_call.page, 0);
  EXPECT_EQ(g_call.folder, machine().programDir().string());  // the program folder during the call
  char after[PATH_MAX] = {};
  EXPECT_STREQ(getcwd(after, sizeof after), before);

  EXPECT_EQ(SetRecvModeMain("T1"), 1223u);
  EXPECT_EQ(g_call.page, 2);
  EXPECT_EQ(g_call.folder, before);  // left alone
  EXPECT_EQ(g_call.calls, 2);
}

TEST_F(Launcher, EachMissingPieceHasItsStatusAndNoSheetOpens) {
  EXPECT_EQ(SvDevCfgMain(nullptr), 87u);
  EXPECT_EQ(SetRecvModeMain(""), 87u);
  EXPECT_EQ(SvDevCfgMain("T9"), 1011u);  // no such device key
  ASSERT_EQ(m_device.writeString("DeviceSetupDll", std::string(300, 'x')), 0u);
  EXPECT_EQ(SvDevCfgMain("T1"), 1011u);  // a value longer than its buffer counts as missing
  ASSERT_EQ(m_device.writeString("DeviceSetupDll", "NOSUCH.dll"), 0u);
  EXPECT_EQ(SvDevCfgMain("T1"), 1157u);
  ASSERT_EQ(m_device.writeString("DeviceSetupDll", "FAKESET.dll"), 0u);
  plat::hideProcedure("FAKESET.dll", "SvDevCfgDlg");
  EXPECT_EQ(SvDevCfgMain("T1"), 126u);
  ASSERT_EQ(m_device.deleteValue("MDL"), 0u);
  EXPECT_EQ(SvDevCfgMain("T1"), 1011u);
  EXPECT_EQ(g_call.calls, 0);
}

}  // namespace
