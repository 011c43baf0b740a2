// Accounts of processes and the access-list check.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "plat/clock.h"
#include "plat/security.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

using plat::AccessList;
namespace access = plat::access;

// Starts the tests from a known state in which no account is set. The base set-up runs first, then
// the account variable is dropped.
class SecurityTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    // A value inherited from the shell that runs the tests would otherwise decide currentAccount()
    // and hide the default.
    unsetenv(plat::kAccountVariable);
  }
};

// The order matters: the default and the settings file are tried while the variable is unset, and
// setCurrentAccount comes last.
TEST_F(SecurityTest, AccountComesFromTheEnvironmentWithTheOrdinaryConsoleUserAsDefault) {
  EXPECT_EQ(plat::currentAccount(), "User");
  EXPECT_EQ(plat::accountKind(plat::currentAccount()), plat::AccountKind::User);
  // machine.ini names the console user; an administrator there is not taken.
  struct Case {
    const char* setting;
    const char* account;
  } cases[] = {{"Alice", "Alice"}, {"Administrator", "User"}, {"system", "User"}, {"", "User"}};
  // Opening the stream truncates the file, and the temporary is closed at the end of the
  // statement, so currentAccount() reads a complete new file on each pass. "Alice" is taken;
  // "system" falls back to "User".
  for (const auto& c : cases) {
    std::ofstream(machine().settingsFile()) << "[Windows]\nVersion=XP\n[Accounts]\nConsoleUser=" << c.setting << "\n";
    EXPECT_EQ(plat::currentAccount(), c.account) << c.setting;
  }
  // Writing nothing still truncates the file, which leaves no ConsoleUser line from the last case.
  std::ofstream(machine().settingsFile()) << "";
  // An empty name and one with a line break are refused, and a refused call leaves the account as
  // it was.
  EXPECT_FALSE(plat::setCurrentAccount(""));
  EXPECT_FALSE(plat::setCurrentAccount("bad\nname"));
  EXPECT_EQ(plat::currentAccount(), "User");
  ASSERT_TRUE(plat::setCurrentAccount("alice"));
  EXPECT_EQ(plat::currentAccount(), "alice");
  EXPECT_EQ(plat::accountKind("alice"), plat::AccountKind::User);
  EXPECT_EQ(plat::accountKind("system"), plat::AccountKind::System);
  EXPECT_TRUE(plat::isAdministrator("ADMINISTRATOR"));
}

// Blocks until a signal arrives, so the process stays readable until the test kills it.
SV_CHILD(wait_forever) {
  pause();
  return 0;
}

// The environment of a process is what it was started with, so the child is read only once it
// runs the child entry (its command line then names it).
bool waitUntilStarted(pid_t pid) {
  // Before its exec, a forked child still shows the command line and environment of its parent, so
  // a pid alone is not enough to go by.
  return svtest::eventually(
      [&] {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        // The arguments are separated by NUL bytes, so the whole file is read as binary and
        // searched. A file that cannot be opened gives an empty string, and polling goes on.
        std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return cmd.find("wait_forever") != std::string::npos;
      },
      5000, 1);
}

TEST_F(SecurityTest, AccountOfAnotherProcessIsReadFromItsEnvironment) {
  // Set before the start, because the child receives its copy of the environment then.
  ASSERT_TRUE(plat::setCurrentAccount("bob"));
  auto child = svtest::ChildProcess::start("wait_forever");
  ASSERT_TRUE(waitUntilStarted(child.pid()));
  EXPECT_EQ(plat::processAccount(child.pid()), "bob");
  child.kill();
  // Affects children started from here on; the second one therefore reports the default.
  unsetenv(plat::kAccountVariable);
  auto plain = svtest::ChildProcess::start("wait_forever");
  ASSERT_TRUE(waitUntilStarted(plain.pid()));
  EXPECT_EQ(plat::processAccount(plain.pid()), "User");
  plain.kill();
  EXPECT_EQ(plat::processAccount(0), std::nullopt);
  EXPECT_EQ(plat::processAccount(plain.pid()), std::nullopt);  // reaped: gone
}

TEST_F(SecurityTest, GroupMembership) {
  struct Case {
    const char* account;
    const char* trustee;
    bool member;
  } cases[] = {
      {"SYSTEM", "SYSTEM", true},
      {"SYSTEM", "Administrators", true},
      {"SYSTEM", "Authenticated Users", true},
      {"Administrator", "administrators", true},
      {"Administrator", "Users", true},
      {"Administrator", "SYSTEM", false},
      {"carol", "Users", true},
      {"carol", "Everyone", true},
      {"carol", "Administrators", false},
      {"carol", "SYSTEM", false},
      {"carol", "interactive", true},
      {"Administrator", "INTERACTIVE", true},
      {"SYSTEM", "INTERACTIVE", false},
      {"SYSTEM", "LOCAL", true},
      {"carol", "local", true},
      {"carol", "CAROL", true},
      {"carol", "dave", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plat::accountMatches(c.account, c.trustee), c.member) << c.account << " in " << c.trustee;
}

// "dave" matches just the Authenticated Users entry; "carol" matches that one and her own.
TEST_F(SecurityTest, CheckGrantsTheUnionOfMatchingEntriesWithGenericRightsMapped) {
  AccessList list{{"SYSTEM", access::kGenericAll},
                  {"Administrators", access::kKeyAllAccess},
                  {"Authenticated Users", access::kGenericRead},
                  {"carol", access::kKeySetValue}};
  const auto& m = plat::kKeyGenericMapping;
  EXPECT_TRUE(list.check("SYSTEM", access::kKeyAllAccess, m));
  EXPECT_TRUE(list.check("dave", access::kKeyRead, m));
  EXPECT_FALSE(list.check("dave", access::kKeySetValue, m));
  // Neither entry grants both rights: query comes from the group and set-value from her own entry.
  EXPECT_TRUE(list.check("carol", access::kKeyQueryValue | access::kKeySetValue, m));
  EXPECT_FALSE(list.check("carol", access::kGenericWrite, m));  // KEY_WRITE includes create-subkey
  EXPECT_FALSE(list.check("carol", access::kWriteDac, m));
  EXPECT_EQ(list.grantedTo("dave", m), access::kKeyRead);
  // A maximum-allowed request passes when something is granted, and so fails on the empty list
  // below.
  EXPECT_TRUE(list.check("dave", access::kMaximumAllowed, m));
  EXPECT_FALSE(AccessList{}.check("SYSTEM", access::kKeyQueryValue, m));
  EXPECT_FALSE(AccessList{}.check("SYSTEM", access::kMaximumAllowed, m));
}

TEST_F(SecurityTest, StoredFormRoundTripsAndRejectsDamage) {
  AccessList list{{"Administrators", access::kKeyAllAccess}, {"Users", access::kKeyRead}};
  list.allow("users", access::kKeySetValue);  // merged into the entry above
  // "users" joined "Users" despite its case; a separate entry would make this 3.
  ASSERT_EQ(list.entries().size(), 2u);
  auto back = AccessList::fromText(list.toText());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, list);
  // Empty text is a valid stored form of the empty list, not damage.
  EXPECT_EQ(AccessList::fromText(""), AccessList{});
  // In turn: no final line break, a space for the tab, rights that are not a number, an empty
  // trustee, and too many digits.
  for (const char* bad : {"Users\t1", "Users 1\n", "Users\tXYZ\n", "\t1\n", "Users\t123456789\n"})
    EXPECT_FALSE(AccessList::fromText(bad)) << bad;
}

}  // namespace
