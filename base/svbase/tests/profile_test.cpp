// The settings profile: where each section's keys live, cutting, integers, the INI sections,
// unknown sections, the access lists and writers in two processes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "plat/ini.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "svbase.h"
#include "svcore.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"

namespace {

// The default value of a key, or "<none>".
std::string stored(plat::HKEY root, const std::string& path) {
  plat::RegKey key;
  if (key.open(root, path) != 0)
    return "<none>";
  return key.readString("").value_or("<none>");
}

std::string read(const char* section, const char* key, const char* def = "dflt", uint16_t size = 512) {
  char buffer[512];
  std::memset(buffer, '#', sizeof buffer);
  uint16_t n = SvBaseReadProfileStr(section, key, buffer, size, def);
  EXPECT_EQ(n, std::strlen(buffer));
  return buffer;
}

class Profile : public ::svtest::MachineFixture {
 protected:
  void TearDown() override {
    plat::setCurrentAccount(plat::kAccountAdministrator);
    MachineFixture::TearDown();
  }
};

TEST_F(Profile, SectionsLiveWhereTheTableSays) {
  struct Case {
    const char* section;
    plat::HKEY root;
    const char* keyPath;
  } cases[] = {
      {"Common", plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common\\Timeout"},
      {"Monitor Position", plat::HKEY_CURRENT_USER, "Software\\Tarvex\\Sorvana4\\Shared\\Monitor Position\\Timeout"},
      {"setup", plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Server\\setup\\Timeout"},
      {"Window Placement/Main", plat::HKEY_CURRENT_USER,
       "Software\\Tarvex\\Sorvana4\\Shared\\Window Placement/Main\\Timeout"},
      {"debug log/svservice", plat::HKEY_LOCAL_MACHINE,
       "Software\\Tarvex\\Sorvana4\\Shared\\debug log/svservice\\Timeout"},
      {"object api", plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Server\\object api\\Timeout"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read(c.section, "Timeout", "5"), "5") << c.section;
    EXPECT_EQ(SvBaseWrtProfileString(c.section, "Timeout", "30"), SVBASE_OK) << c.section;
    char buffer[16];
    EXPECT_EQ(SvBaseReadProfileStr(c.section, "Timeout", buffer, sizeof buffer, "5"), 2) << c.section;
    EXPECT_STREQ(buffer, "30");
    EXPECT_EQ(stored(c.root, c.keyPath), "30") << c.section;
  }
  // Nothing of the table's registry sections reached the INI file.
  char ini[64];
  EXPECT_EQ(plat::GetPrivateProfileString(nullptr, nullptr, "", ini, sizeof ini, "sorva4.ini"), 0u);
}

TEST_F(Profile, PublicLivesInTheIniFile) {
  EXPECT_EQ(SvBaseWrtProfileString("Public", "Name", "abc"), SVBASE_OK);
  char text[16];
  plat::GetPrivateProfileString("Public", "Name", "", text, sizeof text, "sorva4.ini");
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(read("public", "Name"), "abc");
  EXPECT_EQ(SvBaseProfileKeyExist("Public", "Name"), 1);
  EXPECT_EQ(SvBaseWrtProfileString("Public", "Minus", "-1"), SVBASE_OK);
  EXPECT_EQ(SvBaseProfileKeyExist("Public", "Minus"), 0);  // "-1" reads as absent
  EXPECT_EQ(SvBaseDeleteProfileKey("Public", "Name"), SVBASE_OK);
  EXPECT_EQ(SvBaseProfileKeyExist("Public", "Name"), 0);
  EXPECT_EQ(stored(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Public\\Name"), "<none>");
}

TEST_F(Profile, UnknownSectionIsRecordedAndServedFromShared) {
  EXPECT_EQ(read("NetUtil", "DefaultWRKServer", "none"), "none");
  EXPECT_EQ(stored(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Missing Section\\NetUtil"), "1");
  EXPECT_EQ(SvBaseWrtProfileString("NetUtil", "DefaultWRKServer", "host"), SVBASE_OK);
  EXPECT_EQ(stored(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\NetUtil\\DefaultWRKServer"), "host");
}

TEST_F(Profile, BasePathComesFromTheIniFileOnEveryCall) {
  char path[SVBASE_BASE_PATH_SIZE];
  EXPECT_EQ(SvBaseGetRegBasePath(path), 15);
  EXPECT_STREQ(path, "Tarvex\\Sorvana4");
  ASSERT_TRUE(plat::WritePrivateProfileString("Registry", "Base_Path", "Other\\Tree", "sorva4.ini"));
  EXPECT_EQ(SvBaseGetRegBasePath(path), 10);
  EXPECT_EQ(SvBaseWrtProfileString("Common", "Timeout", "7"), SVBASE_OK);
  EXPECT_EQ(stored(plat::HKEY_LOCAL_MACHINE, "Software\\Other\\Tree\\Shared\\Common\\Timeout"), "7");
  EXPECT_EQ(stored(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common\\Timeout"), "<none>");
  EXPECT_EQ(SvBaseGetRegBasePath(nullptr), 0);
}

TEST_F(Profile, ReadsCutToTheBufferAndFallBackToTheDefault) {
  ASSERT_EQ(SvBaseWrtProfileString("Common", "Text", "abcdef"), SVBASE_OK);
  EXPECT_EQ(read("Common", "Text", "", 4), "abc");
  EXPECT_EQ(read("Common", "Missing", "default text", 8), "default");
  EXPECT_EQ(read("Common", "Missing", nullptr), "");
  EXPECT_EQ(read(nullptr, "Text"), "dflt");
  char one[1] = {'#'};
  EXPECT_EQ(SvBaseReadProfileStr("Common", "Text", one, 1, ""), 0);
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(SvBaseReadProfileStr("Common", "Text", nullptr, 10, ""), 0);
  // Texts longer than a read can return are refused rather than stored unreadable.
  std::string longest(511, 'x');
  EXPECT_EQ(SvBaseWrtProfileString("Common", "Long", longest.c_str()), SVBASE_OK);
  EXPECT_EQ(read("Common", "Long", ""), longest);
  EXPECT_EQ(SvBaseWrtProfileString("Common", "Long", (longest + "y").c_str()), SVBASE_ERR_FAILED);
  EXPECT_EQ(read("Common", "Long", ""), longest);
}

TEST_F(Profile, IntegersAreSixteenBitDecimalTexts) {
  EXPECT_EQ(SvBaseReadProfileInt("Common", "Count", 42), 42);
  EXPECT_EQ(SvBaseWrtProfileInt("Common", "Count", uint16_t(-1)), SVBASE_OK);
  EXPECT_EQ(read("Common", "Count"), "65535");
  EXPECT_EQ(SvBaseReadProfileInt("Common", "Count", 0), 65535);
  struct Case {
    const char* text;
    uint16_t value;
  } cases[] = {{"12abc", 12}, {"abc", 0}, {" 7", 0}, {"70000", 4464}, {"", 0}};
  for (const Case& c : cases) {
    SvBaseWrtProfileString("Common", "Count", c.text);
    EXPECT_EQ(SvBaseReadProfileInt("Common", "Count", 9), c.value) << c.text;
  }
}

TEST_F(Profile, KeyExistenceAndDeletion) {
  EXPECT_EQ(SvBaseProfileKeyExist("Common", nullptr), 0);
  ASSERT_EQ(SvBaseWrtProfileString("Common", "Timeout", "30"), SVBASE_OK);
  EXPECT_EQ(SvBaseProfileKeyExist("Common", nullptr), 1);
  EXPECT_EQ(SvBaseProfileKeyExist("Common", "Timeout"), 1);
  EXPECT_EQ(SvBaseProfileKeyExist("Common", "Other"), 0);
  EXPECT_EQ(SvBaseDeleteProfileKey("Common", "Timeout"), SVBASE_OK);
  EXPECT_EQ(SvBaseProfileKeyExist("Common", "Timeout"), 0);
  EXPECT_EQ(SvBaseDeleteProfileKey("Common", "Timeout"), SVBASE_ERR_FAILED);  // nothing to delete
  EXPECT_EQ(SvBaseWrtProfileString(nullptr, "Timeout", "1"), SVBASE_ERR_FAILED);
  EXPECT_EQ(SvBaseWrtProfileString("Common", nullptr, "1"), SVBASE_ERR_FAILED);
  EXPECT_EQ(SvBaseProfileKeyExist(nullptr, nullptr), 0);
}

TEST_F(Profile, LocalProfileLiesInTheRootDirectory) {
  EXPECT_EQ(SvBaseReadLocalProfileInt("Local", "Port", 17), 17);
  char text[32];
  EXPECT_EQ(SvBaseReadLocalProfileString("Local", "Name", text, sizeof text, "none"), 4);
  std::filesystem::create_directories(plat::profileFilePath("C:\\svroot\\svlocal.ini").parent_path());
  ASSERT_TRUE(plat::WritePrivateProfileString("Local", "Port", "1284", "C:\\svroot\\svlocal.ini"));
  EXPECT_EQ(SvBaseReadLocalProfileInt("Local", "Port", 17), 17);  // still looked for in \sorva4
  ASSERT_EQ(SvBaseWrtProfileString("Common", "Root Directory", "\\svroot"), SVBASE_OK);
  EXPECT_EQ(SvBaseReadLocalProfileInt("Local", "Port", 17), 1284);
  EXPECT_EQ(SvCoreReadLocalProfileString("Local", "Port", text, sizeof text, ""), 4);
  EXPECT_STREQ(text, "1284");
}

TEST_F(Profile, UsersWriteOnlyWhereTheirProgramsKeepState) {
  // The administrator sets the machine up: the settings, the program folder, the Debug switches.
  ASSERT_EQ(SvBaseWrtProfileString("Common", "Timeout", "30"), SVBASE_OK);
  ASSERT_EQ(SvBaseWrtProfileString("Missing Section", "Seen", "1"), SVBASE_OK);
  {
    plat::RegKey common;
    ASSERT_EQ(common.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common"), 0);
    ASSERT_EQ(common.writeString("ProgramFolder", "/opt/program"), 0);
    plat::RegKey fax;
    ASSERT_EQ(fax.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Fax"), 0);
    plat::RegKey device;
    ASSERT_EQ(device.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Devices\\01"), 0);
  }
  ASSERT_EQ(SvBaseSvFixAllRegKeys(), 0);

  ASSERT_TRUE(plat::setCurrentAccount("alice"));
  EXPECT_EQ(read("Common", "Timeout"), "30");  // everyone reads
  EXPECT_EQ(SvBaseWrtProfileString("Common", "Timeout", "1"), SVBASE_ERR_FAILED);
  EXPECT_EQ(SvBaseWrtProfileString("Common", "Debug", "1"), SVBASE_ERR_FAILED);
  EXPECT_EQ(SvBaseDeleteProfileKey("Common", "Timeout"), SVBASE_ERR_FAILED);
  EXPECT_EQ(read("Common", "Timeout"), "30");
  plat::RegKey common;
  EXPECT_EQ(
      common.open(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common", plat::access::kKeySetValue),
      static_cast<plat::LSTATUS>(plat::err::kAccessDenied));
  // Unknown sections are still recorded, and the users' own state can be written.
  EXPECT_EQ(read("NetUtil", "DefaultWRKServer", "x"), "x");
  EXPECT_EQ(stored(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Missing Section\\NetUtil"), "1");
  plat::RegKey fax, device;
  ASSERT_EQ(fax.open(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Fax",
                     plat::access::kKeySetValue | plat::access::kKeyCreateSubKey),
            0);
  EXPECT_EQ(fax.writeDword("NowUploading", 1), 0);
  ASSERT_EQ(
      device.open(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Devices\\01", plat::access::kKeySetValue), 0);
  // Per-user sections go to the user's own hive.
  EXPECT_EQ(SvBaseWrtProfileString("Monitor Position", "Monitor RectLeft", "10.."), SVBASE_OK);
  EXPECT_EQ(read("Monitor Position", "Monitor RectLeft"), "10..");
  // A user cannot reset the lists.
  EXPECT_EQ(SvBaseSvFixAllRegKeys(), 0xFFFF);
}

TEST_F(Profile, KeyRepairGivesEveryKeyTheListOfItsPlace) {
  plat::RegKey made;
  ASSERT_EQ(made.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common\\Debug"), 0);
  ASSERT_EQ(made.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Fax\\Cover Sheet"), 0);
  ASSERT_EQ(made.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Devices\\01\\Scanner"), 0);
  made.close();
  ASSERT_EQ(SvBaseSvFixAllRegKeys(), 0);
  struct Case {
    const char* path;
    bool usersWrite;
  } cases[] = {
      {"", false},
      {"\\Shared", false},
      {"\\Shared\\Common", false},
      {"\\Shared\\Common\\Debug", false},
      {"\\Shared\\Fax", true},
      {"\\Shared\\Fax\\Cover Sheet", true},
      {"\\Devices", false},
      {"\\Devices\\01", true},
      {"\\Devices\\01\\Scanner", true},
  };
  for (const Case& c : cases) {
    plat::RegKey key;
    ASSERT_EQ(key.open(plat::HKEY_LOCAL_MACHINE, std::string("Software\\Tarvex\\Sorvana4") + c.path,
                       plat::access::kReadControl),
              0)
        << c.path;
    plat::AccessList list;
    ASSERT_EQ(plat::RegGetKeyAccessList(key.get(), &list), 0);
    EXPECT_EQ(list.check("alice", plat::access::kKeySetValue, plat::kKeyGenericMapping), c.usersWrite) << c.path;
    EXPECT_TRUE(list.check("alice", plat::access::kKeyRead, plat::kKeyGenericMapping)) << c.path;
    EXPECT_FALSE(list.check("alice", plat::access::kWriteDac, plat::kKeyGenericMapping)) << c.path;
    EXPECT_TRUE(list.check(plat::kAccountSystem, plat::access::kKeyAllAccess, plat::kKeyGenericMapping));
    EXPECT_TRUE(list.check(plat::kAccountAdministrator, plat::access::kKeyAllAccess, plat::kKeyGenericMapping));
  }
}

TEST_F(Profile, KeyRepairDoesNothingOnWindows9x) {
  setWindows("98");
  EXPECT_EQ(SvBaseSvFixAllRegKeys(), 0);  // also without a tree to repair
  EXPECT_EQ(SvBaseWrtProfileString("Common", "Timeout", "3"), SVBASE_OK);
  EXPECT_EQ(read("Common", "Timeout"), "3");
}

SV_CHILD(profile_writer) {
  const std::string tag = args.at(0);
  for (int i = 0; i < 40; ++i) {
    std::string key = tag + std::to_string(i);
    if (SvCoreWrtProfileString("Common", key.c_str(), tag.c_str()) != 0)
      return 1;
  }
  return 0;
}

TEST_F(Profile, WritersInTwoProcessesLoseNothing) {
  // The machine's hive exists before the writers start: this is about the profile's writes, not
  // about two processes making a new hive file at once.
  ASSERT_EQ(SvBaseWrtProfileString("Common", "Before", "1"), SVBASE_OK);
  auto a = ::svtest::ChildProcess::start("profile_writer", {"a"});
  auto b = ::svtest::ChildProcess::start("profile_writer", {"b"});
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  for (const char* tag : {"a", "b"})
    for (int i = 0; i < 40; ++i) {
      std::string key = tag + std::to_string(i);
      EXPECT_EQ(read("Common", key.c_str(), ""), tag) << key;
    }
}

}  // namespace
