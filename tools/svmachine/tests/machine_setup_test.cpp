// The machine lay-out on a fresh machine: folders, program links, INI files, registry and lists.
#include <gtest/gtest.h>

#include <filesystem>

#include "machine_setup.h"
#include "plat/ini.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "svbase.h"
#include "svtest/machine_fixture.h"

namespace fs = std::filesystem;

namespace {

// Lays out a machine in the fixture's folders and checks what it leaves in the file system, the
// INI files and the registry. Each test takes a context, hands it to layOut with a list of steps,
// and reads the result, the context's report and the machine itself. A test that lays out
// repeatedly works on the same machine, so later runs meet what earlier ones left. The current
// account is shared state too: laying out needs the administrator, and a test that switches to a
// user stays that user until TearDown.
class MachineSetup : public ::svtest::MachineFixture {
 protected:
  void TearDown() override {
    // Comes before the base class's TearDown, because a test may end with "alice" as the current
    // account.
    plat::setCurrentAccount(plat::kAccountAdministrator);
    MachineFixture::TearDown();
  }
  // Returns a new context by value, so a report read after layOut tells of that run alone.
  svmachine::LayoutContext context() { return {machine(), SORVANA_BIN_DIR, SORVANA_LIB_DIR, {}}; }
};

TEST_F(MachineSetup, LaysOutTheDefaultMachineAgainAndAgain) {
  for (int round = 0; round < 2; ++round) {
    auto c = context();
    ASSERT_TRUE(svmachine::layOut(c, svmachine::defaultSteps())) << ::testing::PrintToString(c.report);
    EXPECT_FALSE(c.report.empty());
  }
  for (const fs::path& p : {machine().registryDir(), machine().systemDir(), machine().dataDir(), machine().runDir()})
    EXPECT_TRUE(fs::is_directory(p)) << p;
  // Built programs and libraries are linked; the tests and the test library are not.
  EXPECT_TRUE(fs::is_symlink(machine().programDir() / "libsvbase.so"));
  // This loop would also pass on an empty folder; the link checked above rules that out.
  for (const auto& entry : fs::directory_iterator(machine().programDir())) {
    std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.ends_with(".a") || name.ends_with("_tests")) << name;
  }
  char text[64];
  plat::GetPrivateProfileString("Registry", "Base_Path", "", text, sizeof text, "sorva4.ini");
  // The default passed above is empty, so a missing file, section or key fails here.
  EXPECT_STREQ(text, "Tarvex\\Sorvana4");
  EXPECT_TRUE(fs::exists(plat::profileFilePath("\\sorva4\\svlocal.ini")));
  // The cover-sheet templates and their index; a template changed by hand stays.
  const fs::path templates = machine().programDir() / "Templates";
  for (const char* name : {"cseindex.txt", "TXXCOVE1.cse", "TXXCOVE2.cse", "TXXCOVE3.cse"})
    EXPECT_TRUE(fs::is_regular_file(templates / name)) << name;
  // Stands for the change by hand: the size is read again after the last lay-out, and a template
  // copied anew would no longer have 7 bytes.
  fs::resize_file(templates / "TXXCOVE2.cse", 7);

  plat::RegKey common;
  ASSERT_EQ(common.open(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common"), 0);
  EXPECT_EQ(common.readString("ProgramFolder"), machine().programDir().string());
  EXPECT_EQ(SvBaseProfileKeyExist("Request Processing Subsystem", nullptr), 1);

  // The database's data folder lies in the machine's data folder; one chosen since stays.
  plat::RegKey documents;
  // Opened for writing as well, since Path is changed through this handle, which stays open across
  // the next lay-out.
  ASSERT_EQ(documents.open(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common\\My Sorvana",
                           plat::access::kKeyAllAccess),
            0);
  EXPECT_EQ(documents.readString("Path"), (machine().dataDir() / "My Sorvana").string());
  ASSERT_EQ(documents.writeString("Path", (root() / "elsewhere").string()), 0);
  auto again = context();
  ASSERT_TRUE(svmachine::layOut(again, svmachine::defaultSteps()));
  EXPECT_EQ(documents.readString("Path"), (root() / "elsewhere").string());
  EXPECT_EQ(fs::file_size(templates / "TXXCOVE2.cse"), 7u);
}

// A person's machine starts the status monitor with Windows; a machine laid out without asking
// (every test machine) does not, so that its runs start no monitor.
TEST_F(MachineSetup, TheStatusMonitorStartsWithWindowsOnlyWhenTheLayOutAsks) {
  if (!fs::exists(fs::path(SORVANA_BIN_DIR) / "svstatus"))
    GTEST_SKIP() << "the status monitor is not built";
  // Both rounds share one machine, so false comes first: the value must be absent before a lay-out
  // has written it.
  for (const bool monitor : {false, true}) {
    auto c = context();
    c.statusMonitor = monitor;
    ASSERT_TRUE(svmachine::layOut(c, svmachine::defaultSteps())) << ::testing::PrintToString(c.report);
    plat::RegKey run;
    ASSERT_EQ(run.open(plat::HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Run"), 0);
    // nullopt means no value at all, not an empty one. The expected command is quoted so that a
    // program path with spaces stays one piece.
    EXPECT_EQ(run.readString("svstatus"),
              monitor ? std::optional<std::string>("\"" + (machine().programDir() / "svstatus.exe").string() + "\"")
                      : std::nullopt);
    // Checked in both rounds: this entry does not depend on statusMonitor.
    EXPECT_TRUE(run.readString("svscanbar"));
  }
}

TEST_F(MachineSetup, UsersCannotRedirectWhatTheServiceStarts) {
  auto c = context();
  ASSERT_TRUE(svmachine::layOut(c, svmachine::defaultSteps()));
  // Everything below runs as this user, including the last lay-out.
  ASSERT_TRUE(plat::setCurrentAccount("alice"));
  plat::RegKey key;
  for (const char* path :
       {"Software\\Tarvex\\Sorvana4\\Shared\\Common", "Software\\Tarvex\\Sorvana4\\Shared\\Common\\Debug",
        "Software\\Tarvex\\Sorvana4\\Server\\setup"})
    EXPECT_EQ(key.open(plat::HKEY_LOCAL_MACHINE, path, plat::access::kKeySetValue),
              static_cast<plat::LSTATUS>(plat::err::kAccessDenied))
        << path;
  // The same request succeeds here, so the refusals above come from the rights on those keys, not
  // from a general ban on the account.
  EXPECT_EQ(key.open(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Fax", plat::access::kKeySetValue),
            0);
  // A user's first unknown section is recorded below the key the lay-out made for it.
  char out[8];
  // The text read is not looked at; the call is made for the record it leaves, which the next line
  // finds.
  SvBaseReadProfileStr("NetUtil", "DefaultWRKServer", out, sizeof out, "");
  EXPECT_EQ(SvBaseProfileKeyExist("Missing Section", "NetUtil"), 1);
  // Laying the machine out needs the administrator.
  auto again = context();
  EXPECT_FALSE(svmachine::layOut(again, svmachine::defaultSteps()));
  // The failed step is the report's last entry because layOut stops there; the steps ordered
  // before "registry" did not fail for this user.
  EXPECT_EQ(again.report.back(), "failed: registry");
}

TEST_F(MachineSetup, StepsOfLaterAreasRunInTheirOrderAndAFailureStops) {
  std::vector<std::string> ran;
  std::vector<svmachine::LayoutStep> steps = {
      {10, "first",
       [&](svmachine::LayoutContext&) {
         // Each step notes its name in the captured vector, which gives the order of the calls and
         // shows that "never" was not reached.
         ran.push_back("first");
         return true;
       }},
      {20, "fails",
       [&](svmachine::LayoutContext&) {
         ran.push_back("fails");
         return false;
       }},
      {30, "never",
       [&](svmachine::LayoutContext&) {
         ran.push_back("never");
         return true;
       }},
  };
  auto c = context();
  EXPECT_FALSE(svmachine::layOut(c, steps));
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "fails"}));
  EXPECT_EQ(c.report.back(), "failed: fails");

  // Order 250 places the step between "templates" and "ini" in the list below, though it is
  // registered last. Its action just returns true.
  svmachine::registerLayoutStep({250, "device", [](svmachine::LayoutContext&) { return true; }});
  std::vector<std::string> names;
  for (const auto& s : svmachine::defaultSteps())
    names.push_back(s.name);
  // The whole list is compared, so a default step added, renamed or reordered must be changed here
  // too.
  EXPECT_EQ(names, (std::vector<std::string>{"folders", "programs", "templates", "device", "ini", "registry",
                                             "logon programs"}));
}

}  // namespace
