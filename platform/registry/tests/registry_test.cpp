// Keys, values, enumeration, volatile keys, hives and two writing processes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/registry_testing.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat;

// Pins down what callers may rely on from the registry calls, each test working on the machine its
// fixture sets up. Most tests build keys under HKEY_LOCAL_MACHINE with make or RegKey::create,
// then check both the RegKey helpers and the raw Reg calls, since the helpers turn some errors
// into an empty result. Account, Windows version, restart and write failure are switched in the
// middle of a test, so the order of its steps matters. An ASSERT guards a step that later lines
// build on; an EXPECT lets the test go on.
constexpr LSTATUS kOk = 0;
constexpr LSTATUS st(uint32_t e) { return static_cast<LSTATUS>(e); }

class RegistryTest : public svtest::MachineFixture {
 protected:
  void SetUp() override { MachineFixture::SetUp(); }

  // Uses EXPECT because gtest's ASSERT macros work only in functions returning void. After a
  // failed create the caller still gets a RegKey, so the path is printed to show which key was at
  // fault.
  RegKey make(const char* path, uint32_t options = reg::kOptionNonVolatile) {
    RegKey k;
    EXPECT_EQ(k.create(HKEY_LOCAL_MACHINE, path, access::kKeyAllAccess, options), kOk) << path;
    return k;
  }
};

// Counts the terminator in the stored size, so "0123456789" is stored as 11 bytes. The size checks
// in the enumeration test rest on this.
LSTATUS setSz(HKEY key, const char* name, const char* text) {
  return RegSetValueEx(key, name, 0, reg::kSz, reinterpret_cast<const uint8_t*>(text),
                       static_cast<uint32_t>(std::strlen(text) + 1));
}

TEST_F(RegistryTest, KeysAreFoundRegardlessOfCaseAndKeepTheirCase) {
  HKEY key = nullptr;
  uint32_t disposition = 0;
  // One call makes every missing level of the path, and the trailing backslash is accepted.
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common\\", 0, nullptr, 0,
                           access::kKeyAllAccess, nullptr, &key, &disposition),
            kOk);
  EXPECT_EQ(disposition, reg::kCreatedNewKey);
  ASSERT_EQ(RegCloseKey(key), kOk);
  // The same path in another case and without the trailing backslash must reach the same key,
  // which the disposition proves.
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\tarvex\\SORVANA4\\shared\\COMMON", 0, nullptr, 0,
                           access::kKeyAllAccess, nullptr, &key, &disposition),
            kOk);
  EXPECT_EQ(disposition, reg::kOpenedExistingKey);
  RegCloseKey(key);

  RegKey shared;
  ASSERT_EQ(shared.open(HKEY_LOCAL_MACHINE, "software\\TARVEX\\sorvana4\\Shared"), kOk);
  // The name comes back as first created; opening it as "COMMON" did not rename it.
  EXPECT_EQ(shared.subKeyNames(), std::vector<std::string>{"Common"});
  RegKey missing;
  EXPECT_EQ(missing.open(HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Nothing"), st(err::kFileNotFound));
  EXPECT_FALSE(missing);

  // An empty path component is a malformed path, reported differently from a well-formed path that
  // does not exist.
  for (const char* bad : {"\\Software", "Software\\\\Tarvex"})
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, bad, 0, access::kKeyRead, &key), st(err::kBadPathname)) << bad;
  // A single component of 256 characters is one more than the platform's limit of 255 for a key
  // name.
  EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, std::string(256, 'x').c_str(), 0, nullptr, 0, access::kKeyAllAccess,
                           nullptr, &key, nullptr),
            st(err::kInvalidParameter));
}

TEST_F(RegistryTest, SubkeysEnumerateInNameOrderAndValuesInCreationOrder) {
  RegKey k = make("Software\\Order");
  // The create results are not checked here; a key that failed to appear would show in the list
  // comparison below.
  for (const char* name : {"beta", "Alpha", "_under", "Zed"})
    RegKey().create(k.get(), name);
  // Names compare upper-cased, so "_" (after "Z") sorts after the letters.
  EXPECT_EQ(k.subKeyNames(), (std::vector<std::string>{"Alpha", "beta", "Zed", "_under"}));

  ASSERT_EQ(k.writeString("b", "1"), kOk);
  ASSERT_EQ(k.writeString("A", "2"), kOk);
  ASSERT_EQ(k.writeString("c", "3"), kOk);
  // The order runs b, A, c, then B, A, c after this update, B, c after the delete, and B, c, a at
  // the end.
  ASSERT_EQ(k.writeDword("B", 9), kOk);  // an update keeps its place and takes the new name's case
  ASSERT_EQ(k.deleteValue("a"), kOk);
  ASSERT_EQ(k.writeString("a", "4"), kOk);  // made anew: last
  EXPECT_EQ(k.valueNames(), (std::vector<std::string>{"B", "c", "a"}));
  EXPECT_EQ(k.readDword("b"), 9u);

  char name[16];
  uint32_t cch = sizeof name;
  // The four subkeys have indexes 0 to 3, so 4 is the first one past the end; below, three values
  // make 3 the first.
  EXPECT_EQ(RegEnumKeyEx(k.get(), 4, name, &cch, nullptr, nullptr, nullptr, nullptr), st(err::kNoMoreItems));
  // The length is both input and output, so it is set again before each call.
  cch = sizeof name;
  EXPECT_EQ(RegEnumValue(k.get(), 3, name, &cch, nullptr, nullptr, nullptr, nullptr), st(err::kNoMoreItems));
}

TEST_F(RegistryTest, QueryValueBehavesAsThePlatformForSizesTypesAndMissingValues) {
  RegKey k = make("Software\\Values");
  // Stored as given: no terminator counted here, so none comes back.
  ASSERT_EQ(RegSetValueEx(k.get(), nullptr, 0, reg::kSz, reinterpret_cast<const uint8_t*>("abcdef"), 6), kOk);
  uint8_t buf[16];
  // The filler makes any byte the call writes visible, both for the refused read and past the end
  // of the good one.
  std::memset(buf, 'X', sizeof buf);
  // Three bytes are too few for the six stored, and 99 is a marker that shows the type is filled
  // in even when the data do not fit.
  uint32_t type = 99, size = 3;
  // The value was written with a null name and is read with an empty one: both mean the key's
  // default value.
  EXPECT_EQ(RegQueryValueEx(k.get(), "", nullptr, &type, buf, &size), st(err::kMoreData));
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(type, reg::kSz);
  EXPECT_EQ(buf[0], 'X');  // a short buffer is left alone
  size = sizeof buf;
  ASSERT_EQ(RegQueryValueEx(k.get(), nullptr, nullptr, &type, buf, &size), kOk);
  EXPECT_EQ(size, 6u);
  // Eight characters are compared for six stored, so the two left over prove that no terminator
  // was added.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 8), "abcdefXX");

  // No type check: a DWORD read into a byte buffer gives its four bytes and its type.
  ASSERT_EQ(k.writeDword("n", 0x01020304), kOk);
  size = sizeof buf;
  ASSERT_EQ(RegQueryValueEx(k.get(), "N", nullptr, &type, buf, &size), kOk);
  EXPECT_EQ(type, reg::kDword);
  EXPECT_EQ(size, 4u);
  // The bytes are in little-endian order, so 0x01020304 starts with 0x04.
  EXPECT_EQ(buf[0], 0x04);
  EXPECT_EQ(k.readString("n"), std::nullopt);  // the typed reader does check

  // Without a data buffer the call only asks for the size, so a size of 0 is a success here and
  // not a short buffer.
  size = 0;
  EXPECT_EQ(RegQueryValueEx(k.get(), "n", nullptr, nullptr, nullptr, &size), kOk);
  EXPECT_EQ(size, 4u);
  size = 77;
  EXPECT_EQ(RegQueryValueEx(k.get(), "none", nullptr, &type, buf, &size), st(err::kFileNotFound));
  // A data buffer without a size is refused, since the call could not know how much fits.
  EXPECT_EQ(RegQueryValueEx(k.get(), "n", nullptr, nullptr, buf, nullptr), st(err::kInvalidParameter));
  EXPECT_EQ(RegSetValueEx(k.get(), "x", 0, reg::kBinary, nullptr, 4), st(err::kNoaccess));
  EXPECT_EQ(RegDeleteValue(k.get(), "none"), st(err::kFileNotFound));

  ASSERT_EQ(k.writeMultiString("m", {"one", "two"}), kOk);
  EXPECT_EQ(k.readMultiString("m"), (std::vector<std::string>{"one", "two"}));
  ASSERT_EQ(k.writeBinary("bin", {1, 0, 2}), kOk);
  EXPECT_EQ(k.readBinary("bin"), (std::vector<uint8_t>{1, 0, 2}));
  // An expandable string is read back as stored, with the variable name not replaced.
  ASSERT_EQ(k.writeString("e", "%WINDIR%", reg::kExpandSz), kOk);
  EXPECT_EQ(k.readString("e"), "%WINDIR%");
}

TEST_F(RegistryTest, ShortEnumerationBuffersReportTheSizeNeeded) {
  RegKey k = make("Software\\Enum");
  RegKey().create(k.get(), "LongerName");
  ASSERT_EQ(setSz(k.get(), "ValueName", "0123456789"), kOk);

  char name[32];
  // Five characters cannot hold the ten of "LongerName"; the length reported back leaves out the
  // terminator.
  uint32_t cch = 5;
  EXPECT_EQ(RegEnumKeyEx(k.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), st(err::kMoreData));
  EXPECT_EQ(cch, 10u);
  // Eleven is the exact fit: ten characters and the terminator that the input length must include.
  cch = 11;
  ASSERT_EQ(RegEnumKeyEx(k.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), kOk);
  EXPECT_EQ(cch, 10u);
  EXPECT_STREQ(name, "LongerName");

  uint8_t data[4];
  uint32_t cb = sizeof data, type = 0;
  cch = sizeof name;
  // The name fits and the data do not: the call fails with the size needed, yet the name is filled
  // in.
  EXPECT_EQ(RegEnumValue(k.get(), 0, name, &cch, nullptr, &type, data, &cb), st(err::kMoreData));
  EXPECT_EQ(cb, 11u);
  EXPECT_STREQ(name, "ValueName");

  uint32_t subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
  ASSERT_EQ(RegQueryInfoKey(k.get(), nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values, &maxName, &maxData,
                            nullptr, nullptr),
            kOk);
  EXPECT_EQ(subKeys, 1u);
  // Name lengths are in characters without terminator, 10 for "LongerName" and 9 for "ValueName",
  // while the data size is the full 11 bytes.
  EXPECT_EQ(maxSub, 10u);
  EXPECT_EQ(values, 1u);
  EXPECT_EQ(maxName, 9u);
  EXPECT_EQ(maxData, 11u);
}

TEST_F(RegistryTest, DeleteKeyRefusesKeysWithSubkeysAndStaleHandlesSayDeleted) {
  RegKey parent = make("Software\\Del");
  RegKey child;
  ASSERT_EQ(child.create(parent.get(), "Child"), kOk);
  ASSERT_EQ(child.writeString("v", "x"), kOk);
  // The refusal comes from the child alone, as the caller has full access to the key.
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "Software\\Del"), st(err::kAccessDenied));
  EXPECT_EQ(RegDeleteKey(parent.get(), "Missing"), st(err::kFileNotFound));
  ASSERT_EQ(RegDeleteKey(parent.get(), "child"), kOk);
  // The reader gives the same empty result for a deleted key as for a missing value; only the
  // write below tells them apart.
  EXPECT_EQ(child.readString("v"), std::nullopt);
  EXPECT_EQ(child.writeString("v", "y"), st(err::kKeyDeleted));
  // A key made again under the same name is another key: the old handle stays stale.
  RegKey again;
  ASSERT_EQ(again.create(parent.get(), "Child"), kOk);
  EXPECT_EQ(child.writeString("v", "y"), st(err::kKeyDeleted));
  EXPECT_TRUE(again.valueNames().empty());
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, ""), st(err::kAccessDenied));  // a root stays

  // The raw handle is taken out of the wrapper so that the test can close it by hand and then use
  // it once more.
  HKEY closed = child.release();
  ASSERT_EQ(RegCloseKey(closed), kOk);
  // A closed handle is invalid, which is a different answer from the deleted key seen above
  // through an open one.
  EXPECT_EQ(RegCloseKey(closed), st(err::kInvalidHandle));
  uint32_t size = 0;
  EXPECT_EQ(RegQueryValueEx(closed, "v", nullptr, nullptr, nullptr, &size), st(err::kInvalidHandle));
  EXPECT_EQ(RegOpenKeyEx(HKEY_USERS, "x", 0, access::kKeyRead, &closed), st(err::kFileNotFound));  // no hive "x"
}

// On the Windows 9x family a key goes with everything below it; its stale handles and those of
// its subkeys say deleted, and the rest of the tree stays.
TEST_F(RegistryTest, OnWindows9xDeleteKeyTakesTheWholeSubtree) {
  plat::WindowsVersion v;
  ASSERT_TRUE(plat::WindowsVersion::fromName("98", &v));
  // The version has to be switched before the delete, because it decides whether a key with
  // subkeys is refused or removed whole.
  ASSERT_TRUE(machine().setWindowsVersion(v));
  RegKey keep = make("Software\\Keep");
  RegKey top = make("Software\\Tree");
  // Lies two levels below the key to be deleted, with A made on the way, so the delete has to
  // reach further than direct children.
  RegKey deep = make("Software\\Tree\\A\\B");
  ASSERT_EQ(deep.writeString("v", "x"), kOk);
  ASSERT_EQ(top.writeDword("n", 1), kOk);
  ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "Software\\Tree"), kOk);
  RegKey look;
  EXPECT_EQ(look.open(HKEY_LOCAL_MACHINE, "Software\\Tree"), st(err::kFileNotFound));
  EXPECT_EQ(deep.writeString("v", "y"), st(err::kKeyDeleted));
  EXPECT_EQ(look.open(HKEY_LOCAL_MACHINE, "Software\\Keep"), kOk);
}

TEST_F(RegistryTest, VolatileKeysLastUntilTheMachineRestarts) {
  RegKey stay = make("Software\\Stay");
  RegKey vol = make("Software\\Stay\\Session", reg::kOptionVolatile);
  ASSERT_EQ(vol.writeDword("n", 1), kOk);
  RegKey sub;
  // A create without options asks for a lasting key, which cannot live below one that vanishes at
  // restart.
  EXPECT_EQ(sub.create(vol.get(), "Plain"), st(err::kChildMustBeVolatile));
  ASSERT_EQ(sub.create(vol.get(), "AlsoVolatile", access::kKeyAllAccess, reg::kOptionVolatile), kOk);

  // What follows is checked with a newly opened key, not through the handles from before the
  // restart.
  registrySimulateRestart();
  RegKey look;
  EXPECT_EQ(look.open(HKEY_LOCAL_MACHINE, "Software\\Stay\\Session"), st(err::kFileNotFound));
  EXPECT_EQ(look.open(HKEY_LOCAL_MACHINE, "Software\\Stay"), kOk);
}

TEST_F(RegistryTest, CurrentUserIsPerAccountAndClassesRootIsPartOfTheMachineHive) {
  // HKEY_CURRENT_USER follows the account set here, so the same path leads to different keys after
  // each switch.
  ASSERT_TRUE(setCurrentAccount("alice"));
  RegKey a;
  ASSERT_EQ(a.create(HKEY_CURRENT_USER, "Software\\Tarvex\\Sorvana4\\Shared\\Monitor Position\\Left"), kOk);
  ASSERT_EQ(a.writeString("", "12"), kOk);
  a.close();
  ASSERT_TRUE(setCurrentAccount("bob"));
  EXPECT_EQ(a.open(HKEY_CURRENT_USER, "Software\\Tarvex\\Sorvana4\\Shared\\Monitor Position\\Left"),
            st(err::kFileNotFound));
  ASSERT_TRUE(setCurrentAccount("Alice"));  // accounts compare regardless of case
  ASSERT_EQ(a.open(HKEY_CURRENT_USER, "Software\\Tarvex\\Sorvana4\\Shared\\Monitor Position\\Left"), kOk);
  EXPECT_EQ(a.readString(""), "12");

  // The last account was an ordinary one, and creating keys in the machine hive takes an
  // administrator.
  ASSERT_TRUE(setCurrentAccount(kAccountAdministrator));
  RegKey cls;
  ASSERT_EQ(cls.create(HKEY_CLASSES_ROOT, "CLSID\\{X}"), kOk);
  RegKey viaMachine;
  EXPECT_EQ(viaMachine.open(HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID\\{X}"), kOk);
}

TEST_F(RegistryTest, UsersListsTheLoadedHivesOnlyAdministratorsLoad) {
  ASSERT_TRUE(setCurrentAccount(kAccountAdministrator));
  std::filesystem::path file = Machine::current().dataDir() / "bob.dat";
  ASSERT_TRUE(registryCreateHiveFile(file, "bob"));
  RegKey nothing;
  // The hive file exists by now, but its keys can be reached only after it is loaded under a name.
  EXPECT_EQ(nothing.open(HKEY_USERS, "S-1-5-21-7"), st(err::kFileNotFound));

  ASSERT_EQ(RegLoadKey(HKEY_USERS, "S-1-5-21-7", file.c_str()), kOk);
  RegKey k;
  ASSERT_EQ(k.create(HKEY_USERS, "S-1-5-21-7\\Software\\Tarvex"), kOk);
  ASSERT_EQ(k.writeString("Lang", "1036"), kOk);
  // Wraps the predefined root just to list its names; the release below takes the handle back out
  // without closing it.
  RegKey users(HKEY_USERS);
  EXPECT_EQ(users.subKeyNames(), (std::vector<std::string>{".DEFAULT", "S-1-5-21-7"}));
  users.release();

  // Refusals: the name taken, a missing file, a file that is no hive, an ordinary account, keys
  // made directly below HKEY_USERS, other calls on HKEY_USERS itself.
  EXPECT_EQ(RegLoadKey(HKEY_USERS, "s-1-5-21-7", file.c_str()), st(err::kAlreadyExists));
  EXPECT_EQ(RegLoadKey(HKEY_USERS, "Other", (Machine::current().dataDir() / "none.dat").c_str()),
            st(err::kFileNotFound));
  EXPECT_EQ(RegLoadKey(HKEY_LOCAL_MACHINE, "Other", file.c_str()), st(err::kInvalidParameter));
  RegKey made;
  // Even an administrator cannot add a name here with a create; a name comes from loading a hive.
  EXPECT_EQ(made.create(HKEY_USERS, "Other"), st(err::kAccessDenied));
  EXPECT_EQ(RegQueryValueEx(HKEY_USERS, "x", nullptr, nullptr, nullptr, nullptr), st(err::kNotSupported));
  ASSERT_TRUE(setCurrentAccount("carol"));
  // An ordinary account gets the missing-privilege code and not the general access-denied one.
  EXPECT_EQ(RegLoadKey(HKEY_USERS, "Other", file.c_str()), kRegPrivilegeNotHeld);
  EXPECT_EQ(RegUnLoadKey(HKEY_USERS, "S-1-5-21-7"), kRegPrivilegeNotHeld);
  ASSERT_TRUE(setCurrentAccount(kAccountAdministrator));
  EXPECT_EQ(RegLoadKey(HKEY_USERS, ".default", file.c_str()), st(err::kAlreadyExists));
  EXPECT_EQ(RegUnLoadKey(HKEY_USERS, ".DEFAULT"), st(err::kAccessDenied));

  // Unloading closes the hive: its handles die, the name is free, the data stay in the file.
  ASSERT_EQ(RegUnLoadKey(HKEY_USERS, "S-1-5-21-7"), kOk);
  // After an unload the handle is invalid, not marked deleted, because the key still exists in the
  // file.
  EXPECT_EQ(k.writeString("Lang", "9"), st(err::kInvalidHandle));
  EXPECT_EQ(RegUnLoadKey(HKEY_USERS, "S-1-5-21-7"), st(err::kFileNotFound));
  // The name below HKEY_USERS is chosen at each load and is not part of the file, so the same data
  // appear under another one.
  ASSERT_EQ(RegLoadKey(HKEY_USERS, "Again", file.c_str()), kOk);
  RegKey again;
  ASSERT_EQ(again.open(HKEY_USERS, "again\\Software\\Tarvex"), kOk);
  // The value from before the unload proves it reached the file and that the refused write of "9"
  // did not.
  EXPECT_EQ(again.readString("Lang"), "1036");
  // The unload succeeds although a key of the hive is still open.
  EXPECT_EQ(RegUnLoadKey(HKEY_USERS, "Again"), kOk);
}

// The default user's hive is always below HKEY_USERS: the administrators write it, every
// account reads it, and it stays when the machine restarts.
TEST_F(RegistryTest, DefaultUserHiveIsAlwaysThere) {
  ASSERT_TRUE(setCurrentAccount(kAccountAdministrator));
  {
    // The block ends the life of this key before the simulated restart.
    RegKey k;
    ASSERT_EQ(k.create(HKEY_USERS, ".DEFAULT\\Control Panel\\Desktop\\ResourceLocale"), kOk);
    ASSERT_EQ(k.writeString("", "00000411"), kOk);
  }
  registrySimulateRestart();
  ASSERT_TRUE(setCurrentAccount("carol"));
  RegKey read;
  ASSERT_EQ(read.open(HKEY_USERS, ".default\\Control Panel\\Desktop\\ResourceLocale"), kOk);
  EXPECT_EQ(read.readString(""), "00000411");
  RegKey write;
  // Write access is refused at the open already, before any value is touched.
  EXPECT_EQ(write.open(HKEY_USERS, ".DEFAULT\\Control Panel\\Desktop\\ResourceLocale", access::kKeyWrite),
            st(err::kAccessDenied));
}

// Body of the child processes started below. Each step that can fail has its own exit code, so the
// parent's failed comparison with 0 tells which one it was.
SV_CHILD(registry_writer) {
  RegKey k;
  if (k.create(HKEY_LOCAL_MACHINE, "Software\\Shared\\Race") != 0)
    return 2;
  for (int i = 0; i < 150; ++i) {
    // The prefix keeps the two writers' names apart, a0 to a149 and b0 to b149, so neither
    // overwrites the other.
    std::string n = args.at(0) + std::to_string(i);
    if (k.writeDword(n, static_cast<uint32_t>(i)) != 0)
      return 3;
    RegKey sub;
    // Goes through the full path each time, so both writers also compete to create the common
    // parent "Keys".
    if (sub.create(HKEY_LOCAL_MACHINE, "Software\\Shared\\Race\\Keys\\" + n) != 0)
      return 4;
  }
  return 0;
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  // Both children are started before the first wait; waiting in between would run them one after
  // the other and test no overlap.
  auto a = svtest::ChildProcess::start("registry_writer", {"a"});
  auto b = svtest::ChildProcess::start("registry_writer", {"b"});
  ASSERT_EQ(a.wait(60000), 0);
  ASSERT_EQ(b.wait(60000), 0);
  RegKey k;
  ASSERT_EQ(k.open(HKEY_LOCAL_MACHINE, "Software\\Shared\\Race"), kOk);
  // Two writers with 150 names each give 300; a smaller number means one writer's update wiped out
  // the other's.
  EXPECT_EQ(k.valueNames().size(), 300u);
  RegKey keys;
  ASSERT_EQ(keys.open(k.get(), "Keys"), kOk);
  EXPECT_EQ(keys.subKeyNames().size(), 300u);
  EXPECT_EQ(k.readDword("b149"), 149u);
}

}  // namespace

namespace {

// Covers injected write failures, separate from the tests that expect every write to reach the
// store.
class RegistryFaultSeam : public svtest::MachineFixture {};

TEST_F(RegistryFaultSeam, FailsOneWriteAndChangesNothing) {
  plat::RegKey key;
  ASSERT_EQ(key.create(plat::HKEY_CURRENT_USER, "Software\\Seam"), 0u);
  // Set after the key is created, so that the create does not use up the count: one write passes,
  // the second fails, and later ones work again.
  plat::failRegistryWriteAfter(1);
  EXPECT_EQ(key.writeDword("a", 1), 0u);
  EXPECT_EQ(key.writeDword("b", 2), plat::err::kRegistryIoFailed);
  EXPECT_EQ(key.writeDword("c", 3), 0u);
  // The failed write must leave no trace of "b", while "c" shows that the handle is still usable.
  EXPECT_FALSE(key.readDword("b"));
  EXPECT_EQ(key.readDword("c"), 3u);
}

}  // namespace
