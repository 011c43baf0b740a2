// svforcesetup: the French confirmation and the forced start of the setup of the current folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "svtest/wait.h"
#include "tools_fixture.h"

namespace fs = std::filesystem;

namespace svsetup::test {
namespace {

// Checks the launcher by running it in one folder and reading what is left behind: the recorded
// message box and the log that a planted Setup.exe script appends to. The literal is split after
// \xE9 wherever a hex digit follows, as in "ex\xE9" "cuter", since the escape would otherwise
// swallow the c.
constexpr char kText[] =
    "Ce programme pr\xE9pare votre syst\xE8me \xE0 une installation forc\xE9"
    "e du logiciel.\nVous ne devez l'ex\xE9"
    "cuter que si l'installation ou la d\xE9sinstallation s'arr\xEAte inopin\xE9ment et ne peut pas \xEAtre "
    "poursuivie.\nVoulez-vous continuer ?";

class ForceSetupTest : public ToolsTest {
 protected:
  fs::path launcher = fs::path(SORVANA_BIN_DIR) / "svforcesetup";
};

TEST_F(ForceSetupTest, EnterAnswersNoAndNothingStarts) {
  fs::path here = root() / "drives" / "d" / "disk1";
  writeScript(here / "Setup.exe", root() / "setup.log");
  EXPECT_EQ(runProgram(launcher, here), 0);
  auto log = plat::messageBoxLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].text, kText);
  EXPECT_EQ(log[0].caption, "Confirmation");
  EXPECT_EQ(log[0].owner, 0u);
  EXPECT_EQ(log[0].style, plat::mb::kYesNo | plat::mb::kIconExclamation | plat::mb::kDefButton2);
  // No answer was scripted, so this is what the default second button gives.
  EXPECT_EQ(log[0].answer, plat::idc::kNo);
  EXPECT_EQ(readText(root() / "setup.log"), "");
}

TEST_F(ForceSetupTest, YesStartsTheSetupOfTheCurrentFolderForced) {
  fs::path here = root() / "drives" / "d" / "disk1";
  fs::path elsewhere = root() / "drives" / "d" / "launcher";
  writeScript(here / "Setup.exe", root() / "setup.log");
  writeScript(elsewhere / "Setup.exe", root() / "wrong.log");
  // The link puts the program's own folder and the current folder apart, each with its own
  // Setup.exe and log.
  fs::create_symlink(launcher, elsewhere / "svforcesetup");
  plat::scriptMessageBoxAnswers({plat::idc::kYes});
  EXPECT_EQ(runProgram(elsewhere / "svforcesetup", here), 0);
  // The launcher can exit before the script has written its line, so the log is polled.
  EXPECT_TRUE(svtest::eventually([&] { return !readText(root() / "setup.log").empty(); }));
  EXPECT_NE(readText(root() / "setup.log").find("|--Force"), std::string::npos);
  EXPECT_EQ(readText(root() / "wrong.log"), "");
}

}  // namespace
}  // namespace svsetup::test
