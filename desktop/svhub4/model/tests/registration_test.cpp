// The registration helpers: the viewer's path, the data folder kept across a reinstallation,
// desktop.ini, the temporary folder and the suite's keys opened to every user.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "new_faxes.h"
#include "plat/ini.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "registration.h"
#include "svhub4_model.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace svhub4;
namespace fs = std::filesystem;

class Registration : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    ASSERT_EQ(common().writeString("ProgramFolder", "C:\\Program Files\\Sorvana"), 0);
    fs::create_directories(host("C:\\Program Files\\Sorvana"));
  }
  plat::RegKey common(const char* sub = "") {
    plat::RegKey k;
    EXPECT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, std::string(kRegBase) + "\\Shared\\Common" + sub), 0);
    return k;
  }
  static fs::path host(const std::string& windowsPath) { return plat::Machine::current().pathFromWindows(windowsPath); }
  static std::string text(int (*fn)(char*, int)) {
    char out[300];
    EXPECT_GE(fn(out, sizeof out), 0);
    return out;
  }
};

TEST_F(Registration, TheViewersPath) {
  struct Case {
    const char* value;  // null: no value
    const char* path;
  } cases[] = {
      {"D:\\Tools\\view.exe", "D:\\Tools\\view.exe"},
      {"tools\\v.exe", "C:\\Program Files\\Sorvana\\tools\\v.exe"},
      {nullptr, "C:\\Program Files\\Sorvana\\picdesk.exe"},
  };
  for (const Case& c : cases) {
    plat::RegKey k = common();
    if (c.value)
      ASSERT_EQ(k.writeString("Viewer", c.value), 0);
    else
      (void)k.deleteValue("Viewer");
    EXPECT_EQ(text(GetViewerPath), c.path) << (c.value ? c.value : "(none)");
  }
}

TEST_F(Registration, TheDataFolderComesBackAfterAReinstallation) {
  plat::RegKey root = common("\\My Sorvana");
  ASSERT_EQ(root.writeString("FolderName", ""), 0);
  ASSERT_EQ(root.writeString("Path", "D:\\Data"), 0);
  EXPECT_EQ(text(GetSorvanaFolderPath), "D:\\Data\\My Sorvana") << "an empty name stands for the default";

  EXPECT_EQ(RestoreDataFolderFromIni(), 0) << "no DataFold.ini";
  // Removal with DontDeleteDB keeps the path; a later registration restores its parent.
  ASSERT_TRUE(plat::WritePrivateProfileString("Uninstall", "DontDeleteDB", "1", text(GetModuleIniPath).c_str()));
  EXPECT_EQ(SaveDataFolderToIni("E:\\Old\\My Sorvana"), 1);
  EXPECT_EQ(RestoreDataFolderFromIni(), 0) << "the folder does not exist";
  fs::create_directories(host("E:\\Old\\My Sorvana"));
  EXPECT_EQ(RestoreDataFolderFromIni(), 1);
  EXPECT_EQ(root.readString("Path"), "E:\\Old");

  ASSERT_TRUE(plat::WritePrivateProfileString("Uninstall", "DontDeleteDB", "0", text(GetModuleIniPath).c_str()));
  EXPECT_EQ(SaveDataFolderToIni("E:\\Old\\My Sorvana"), 1);
  EXPECT_FALSE(fs::exists(host("C:\\Program Files\\Sorvana\\DataFold.ini")));

  ASSERT_EQ(common().deleteValue("ProgramFolder"), 0);
  EXPECT_EQ(RestoreDataFolderFromIni(), -1);
  EXPECT_EQ(SaveDataFolderToIni("E:\\Old\\My Sorvana"), -1);
}

TEST_F(Registration, DesktopIniBindsTheDataFolderTwice) {
  plat::RegKey root = common("\\My Sorvana");
  ASSERT_EQ(root.writeString("FolderName", "My Sorvana"), 0);
  ASSERT_EQ(root.writeString("Path", "D:\\Data"), 0);
  fs::create_directories(host("D:\\Data\\My Sorvana"));
  for (const char* clsid : {"{00000000-0000-0000-0000-000000000001}", "{7D2E9C51-4A38-43F1-B6D7-2E5F81C3A940}"})
    WriteDesktopIni(clsid);  // the second write replaces the read-only file of the first
  char value[64];
  plat::GetPrivateProfileString(".ShellClassInfo", "CLSID", "", value, sizeof value,
                                "D:\\Data\\My Sorvana\\desktop.ini");
  EXPECT_STREQ(value, "{7D2E9C51-4A38-43F1-B6D7-2E5F81C3A940}");
  std::ofstream probe(host("D:\\Data\\My Sorvana\\document.pgj"));
  EXPECT_TRUE(probe.good()) << "the data folder stays writable";
}

TEST_F(Registration, TheTemporaryFolderIsMadeAndRemovedAsTheSettingsSay) {
  const std::string folder = text(GetTempFolder);
  EXPECT_EQ(folder.substr(folder.rfind('\\') + 1), "_SV4SH_");
  ASSERT_TRUE(fs::is_directory(host(folder)));
  std::ofstream(host(folder + "\\000012ab.tif")) << "view";
  ASSERT_TRUE(plat::WritePrivateProfileString("Uninstall", "DeleteTempFiles", "0", text(GetModuleIniPath).c_str()));
  DeleteTempFolder();
  EXPECT_TRUE(fs::exists(host(folder + "\\000012ab.tif")));
  ASSERT_TRUE(plat::WritePrivateProfileString("Uninstall", "DeleteTempFiles", "1", text(GetModuleIniPath).c_str()));
  DeleteTempFolder();
  EXPECT_FALSE(fs::exists(host(folder)));
}

TEST_F(Registration, AnAdministratorOpensTheDeviceKeysToEveryUser) {
  const std::string before = plat::currentAccount();
  ASSERT_TRUE(plat::setCurrentAccount(plat::kAccountAdministrator));
  EXPECT_TRUE(IsAdministrator());
  plat::RegKey device;
  ASSERT_EQ(device.create(plat::HKEY_LOCAL_MACHINE, std::string(kRegBase) + "\\Devices\\SV-5100"), 0);
  device.close();

  ASSERT_TRUE(plat::setCurrentAccount("User"));
  EXPECT_FALSE(IsAdministrator());
  plat::RegKey probe;
  EXPECT_NE(
      probe.open(plat::HKEY_LOCAL_MACHINE, std::string(kRegBase) + "\\Devices\\SV-5100", plat::access::kKeySetValue),
      0);
  EXPECT_FALSE(OpenDeviceKeysToAllUsers()) << "a user cannot open the keys for everyone";

  ASSERT_TRUE(plat::setCurrentAccount(plat::kAccountAdministrator));
  EXPECT_TRUE(OpenDeviceKeysToAllUsers());
  ASSERT_TRUE(plat::setCurrentAccount("User"));
  ASSERT_EQ(probe.open(plat::HKEY_LOCAL_MACHINE, std::string(kRegBase) + "\\Devices\\SV-5100",
                       plat::access::kKeySetValue | plat::access::kKeyCreateSubKey),
            0);
  EXPECT_EQ(probe.writeString("Status", "ready"), 0);
  plat::RegKey other;
  EXPECT_NE(other.open(plat::HKEY_LOCAL_MACHINE, "Software", plat::access::kKeySetValue), 0)
      << "only the suite's keys were opened";
  ASSERT_TRUE(plat::setCurrentAccount(before));
}

}  // namespace
