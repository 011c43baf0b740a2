// Another account's hive below HKEY_USERS.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "helper_fixture.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/registry_testing.h"
#include "plat/security.h"
#include "svsetuphelp.h"
#include "svtest/known_divergence.h"

namespace fs = std::filesystem;

namespace svsetup::test {
namespace {

// Loads and unloads another account's registry hive and checks who may do so and which profiles
// are refused. addProfile supplies the profile entry and, on request, the hive file; the tests
// then load the hive by security id and use it below HKEY_USERS. Order matters: a second load
// fails while the hive is in place, and keys inside it are closed before it is unloaded.
constexpr char kSid[] = "S-1-5-21-1004336348-1177238915-682003330-1003";

class HivesTest : public HelperTest {
 protected:
  // Registers the profile of kSid at profileFolder; with a hive file in it when makeHive.
  void addProfile(const std::string& profileFolder, bool makeHive) {
    // Switches to the administrator account and leaves it active for the rest of the test.
    ASSERT_TRUE(plat::setCurrentAccount(plat::kAccountAdministrator));
    plat::RegKey profile;
    ASSERT_EQ(profile.create(plat::HKEY_LOCAL_MACHINE,
                             std::string("Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\") + kSid),
              0u);
    ASSERT_EQ(profile.writeString("ProfileImagePath", profileFolder, plat::reg::kExpandSz), 0u);
    if (!makeHive)
      return;
    // The hive file goes into this folder whatever profileFolder says, so a test can register a
    // path that does not lead to it.
    fs::path folder = plat::Machine::current().pathFromWindows("C:\\Documents and Settings\\bob");
    ASSERT_TRUE(plat::files::createDirectories(folder));
    ASSERT_TRUE(plat::registryCreateHiveFile(folder / "NTUSER.DAT", "bob"));
  }
};

TEST_F(HivesTest, LoadsTheProfileHiveUnderTheSecurityIdAndUnloadsIt) {
  addProfile("%SystemDrive%\\Documents and Settings\\bob", true);
  ASSERT_EQ(ihLoadUserHive(kSid), 1u);
  plat::RegKey k;
  ASSERT_EQ(k.create(plat::HKEY_USERS, std::string(kSid) + "\\Software\\Tarvex\\Sorvana4"), 0u);
  ASSERT_EQ(k.writeString("Language", "1036"), 0u);
  // An open key would keep the hive in use and make the unload fail.
  k.close();
  EXPECT_EQ(ihLoadUserHive(kSid), 0u);  // already loaded
  ASSERT_EQ(ihUnLoadUserHive(kSid), 1u);
  EXPECT_EQ(k.open(plat::HKEY_USERS, std::string(kSid) + "\\Software"),
            static_cast<uint32_t>(plat::err::kFileNotFound));
  EXPECT_EQ(ihUnLoadUserHive(kSid), 0u);

  // Loaded again, the hive holds what was written through HKEY_USERS.
  ASSERT_EQ(ihLoadUserHive(kSid), 1u);
  ASSERT_EQ(k.open(plat::HKEY_USERS, std::string(kSid) + "\\Software\\Tarvex\\Sorvana4"), 0u);
  EXPECT_EQ(k.readString("Language"), "1036");
  k.close();

  // An ordinary account may neither unload nor load.
  ASSERT_TRUE(plat::setCurrentAccount("bob"));
  EXPECT_EQ(ihUnLoadUserHive(kSid), 0u);
  ASSERT_TRUE(plat::setCurrentAccount(plat::kAccountAdministrator));
  // Unloaded by the administrator first, so that the failed load below is due to the account and
  // not to a hive that is still loaded.
  ASSERT_EQ(ihUnLoadUserHive(kSid), 1u);
  ASSERT_TRUE(plat::setCurrentAccount("bob"));
  EXPECT_EQ(ihLoadUserHive(kSid), 0u);
  ASSERT_TRUE(plat::setCurrentAccount(plat::kAccountAdministrator));
}

TEST_F(HivesTest, RefusesWhatCannotBeLoaded) {
  EXPECT_EQ(ihLoadUserHive(kSid), 0u);  // no profile
  EXPECT_EQ(ihLoadUserHive(nullptr), 0u);
  EXPECT_EQ(ihUnLoadUserHive(nullptr), 0u);
  addProfile("%SystemDrive%\\Documents and Settings\\carol\\", false);
  EXPECT_EQ(ihLoadUserHive(kSid), 0u);  // no NTUSER.DAT there
  addProfile("%NoSuchVariable%\\Documents and Settings\\bob", true);
  SV_KNOWN_DIVERGENCE(ihLoadUserHive(kSid) == 0u,
                      "a profile path expands only the system's folder variables, so that a profile entry cannot "
                      "reach a folder through the setup's own environment");
  // A literal path with a trailing backslash works, so the earlier refusals were not caused by the
  // backslash.
  addProfile("C:\\Documents and Settings\\bob\\", true);
  EXPECT_EQ(ihLoadUserHive(kSid), 1u);
  EXPECT_EQ(ihUnLoadUserHive(kSid), 1u);
  // 3 + 260 = 263 characters, beyond the 260 of a Windows path.
  addProfile("C:\\" + std::string(260, 'x'), false);
  EXPECT_EQ(ihLoadUserHive(kSid), 0u);  // longer than a profile folder may be
}

}  // namespace
}  // namespace svsetup::test
