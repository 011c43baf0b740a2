// Access lists of keys: defaults, inheritance, checks on open and on each call, Windows 9x.
#include <gtest/gtest.h>

#include "plat/registry.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat;

constexpr LSTATUS kOk = 0;
constexpr LSTATUS kDenied = static_cast<LSTATUS>(err::kAccessDenied);

// What the suite gives its keys: full control for the service account and the administrators,
// read, create, set and delete for every authenticated user.
AccessList suiteList() {
  return AccessList{{kTrusteeSystem, access::kKeyAllAccess},
                    {kTrusteeAdministrators, access::kKeyAllAccess},
                    {kTrusteeAuthenticatedUsers,
                     access::kKeyRead | access::kKeyCreateSubKey | access::kKeySetValue | access::kDelete}};
}

class RegistryAccessTest : public svtest::MachineFixture {
 protected:
  void SetUp() override { MachineFixture::SetUp(); }
};

TEST_F(RegistryAccessTest, MachineHiveIsReadOnlyForUsersUntilTheSuiteListIsSet) {
  RegKey k;
  // A process without an account is the ordinary console user, not an administrator.
  unsetenv(kAccountVariable);
  EXPECT_EQ(k.create(HKEY_LOCAL_MACHINE, "Software\\Tarvex"), kDenied);
  ASSERT_TRUE(setCurrentAccount("carol"));
  EXPECT_EQ(k.create(HKEY_LOCAL_MACHINE, "Software\\Tarvex"), kDenied);
  EXPECT_EQ(k.open(HKEY_LOCAL_MACHINE, "Software", access::kKeyRead), kOk);
  EXPECT_EQ(k.open(HKEY_LOCAL_MACHINE, "Software", access::kKeyWrite), kDenied);
  ASSERT_EQ(k.open(HKEY_LOCAL_MACHINE, "Software", access::kMaximumAllowed), kOk);
  EXPECT_EQ(RegSetValueEx(k.get(), "x", 0, reg::kDword, reinterpret_cast<const uint8_t*>("\1\0\0\0"), 4), kDenied);

  // The administrator lays the tree out and gives it the suite's list, as the set-up does.
  ASSERT_TRUE(setCurrentAccount(kAccountAdministrator));
  RegKey base;
  ASSERT_EQ(base.create(HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4"), kOk);
  RegKey before;
  ASSERT_EQ(before.create(base.get(), "Before"), kOk);
  ASSERT_EQ(RegSetKeyAccessList(base.get(), suiteList()), kOk);
  AccessList read;
  ASSERT_EQ(RegGetKeyAccessList(base.get(), &read), kOk);
  EXPECT_EQ(read, suiteList());

  ASSERT_TRUE(setCurrentAccount("carol"));
  RegKey mine;
  // Full access is more than the list gives a user, so such a create is refused and makes nothing.
  EXPECT_EQ(mine.create(HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared"), kDenied);
  EXPECT_EQ(mine.open(HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared"),
            static_cast<LSTATUS>(err::kFileNotFound));
  ASSERT_EQ(mine.create(HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common\\Timeout",
                        access::kKeyRead | access::kKeyWrite),
            kOk);
  EXPECT_EQ(mine.writeString("", "30"), kOk);
  // New keys inherit the list; keys made before keep the one they had.
  EXPECT_EQ(RegGetKeyAccessList(mine.get(), &read), kOk);
  EXPECT_EQ(read, suiteList());
  RegKey old;
  EXPECT_EQ(old.open(HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Before", access::kKeySetValue), kDenied);
  // Users may not change a list.
  EXPECT_EQ(RegSetKeyAccessList(mine.get(), AccessList{}), kDenied);
  RegKey dac;
  EXPECT_EQ(dac.open(HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4", access::kWriteDac), kDenied);
  // Delete is granted by the list, so the user may remove a key without subkeys.
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common\\Timeout"), kOk);
}

TEST_F(RegistryAccessTest, EachCallNeedsItsRightOnTheHandle) {
  RegKey k;
  ASSERT_EQ(k.create(HKEY_LOCAL_MACHINE, "Software\\Rights"), kOk);
  ASSERT_EQ(k.writeDword("n", 1), kOk);
  RegKey ro;
  ASSERT_EQ(ro.open(HKEY_LOCAL_MACHINE, "Software\\Rights", access::kKeyQueryValue), kOk);
  EXPECT_EQ(ro.readDword("n"), 1u);
  EXPECT_EQ(ro.writeDword("n", 2), kDenied);
  EXPECT_EQ(ro.deleteValue("n"), kDenied);
  EXPECT_EQ(RegSetKeyAccessList(ro.get(), AccessList{}), kDenied);
  RegKey sub;
  EXPECT_EQ(sub.create(ro.get(), "Sub"), kDenied);
  char name[8];
  uint32_t cch = sizeof name;
  EXPECT_EQ(RegEnumKeyEx(ro.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), kDenied);

  // A list given at creation is the new key's list.
  AccessList adminsOnly{{kTrusteeAdministrators, access::kKeyAllAccess}};
  SecurityAttributes sa{&adminsOnly};
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyEx(k.get(), "Private", 0, nullptr, 0, access::kKeyAllAccess, &sa, &h, nullptr), kOk);
  RegCloseKey(h);
  EXPECT_EQ(sub.open(k.get(), "Private"), kOk);
  ASSERT_TRUE(setCurrentAccount("carol"));
  EXPECT_EQ(sub.open(k.get(), "Private"), kDenied);
  EXPECT_EQ(sub.open(k.get(), ""), kOk);  // the parent still lets users read
}

TEST_F(RegistryAccessTest, UserHiveBelongsToItsAccount) {
  ASSERT_TRUE(setCurrentAccount("dave"));
  RegKey k;
  ASSERT_EQ(k.create(HKEY_CURRENT_USER, "Software\\Tarvex\\FAXDRV"), kOk);
  AccessList list;
  ASSERT_EQ(RegGetKeyAccessList(k.get(), &list), kOk);
  EXPECT_TRUE(list.check("dave", access::kKeyAllAccess, kKeyGenericMapping));
  EXPECT_FALSE(list.check("erin", access::kKeyQueryValue, kKeyGenericMapping));
}

TEST_F(RegistryAccessTest, Windows9xKeysCarryNoSecurity) {
  setWindows("98");
  ASSERT_TRUE(setCurrentAccount("carol"));
  RegKey k;
  ASSERT_EQ(k.create(HKEY_LOCAL_MACHINE, "Software\\Tarvex"), kOk);
  EXPECT_EQ(k.writeDword("n", 5), kOk);
  EXPECT_EQ(RegSetKeyAccessList(k.get(), suiteList()), static_cast<LSTATUS>(err::kCallNotImplemented));
  AccessList list;
  EXPECT_EQ(RegGetKeyAccessList(k.get(), &list), static_cast<LSTATUS>(err::kCallNotImplemented));
}

}  // namespace
