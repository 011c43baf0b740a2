// Tests of the change notifier against the recording stand-in of the desktop manager library.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/win32.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/svhub4_double.h"

namespace {

namespace fs = std::filesystem;

class Notifier : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    plat::RegKey common;
    ASSERT_EQ(common.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common"), 0u);
    ASSERT_EQ(common.writeString("ProgramFolder", machine().programDir().string()), 0u);
    fs::create_directories(machine().programDir());
  }
  void installLibrary() { svtest::svhub4::install(machine().programDir()); }
  int run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{std::string(SORVANA_BIN_DIR) + "/svnotify"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = svtest::ChildProcess::spawn(argv);
    return child.wait().value_or(-1);
  }
  std::vector<std::string> calls() { return svtest::svhub4::loggedCalls(machine().root()); }
};

TEST_F(Notifier, PassesTheIdInEveryFormItMayTake) {
  installLibrary();
  const std::vector<std::vector<std::string>> forms = {
      {"-id", "0x0100012A"}, {"-id", "0X0100012A"}, {"-ID", "0x0100012a"}, {"-debugx", "-id", "16777514", "junk"}};
  for (const auto& args : forms)
    EXPECT_EQ(run(args), 0) << args[1];
  EXPECT_EQ(calls(), std::vector<std::string>(forms.size(), "UpdateSvhub4ViewWindow 0x0100012a"));
}

TEST_F(Notifier, NoArgumentsRefreshesWithZeroAndInitRegisters) {
  installLibrary();
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(run({"-init", "-id", "0x5"}), 0);
  EXPECT_EQ(calls(), (std::vector<std::string>{"UpdateSvhub4ViewWindow 0x00000000", "DllRegisterServer"}));
  EXPECT_TRUE(plat::messageBoxLog().empty());
}

TEST_F(Notifier, MissingLibraryEndsWithOneAndShowsNothingUnlessDebugging) {
  EXPECT_EQ(run({"-id", "0x01000100"}), 1);
  EXPECT_TRUE(plat::messageBoxLog().empty());
  EXPECT_EQ(run({"-debug", "-id", "0x01000100"}), 1);
  const auto boxes = plat::messageBoxLog();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].caption, "DEBUG:SvNotify");
  EXPECT_EQ(boxes[0].text, "SvNotify call with ID : 0x1000100");
  EXPECT_EQ(boxes[1].caption, "Fail to load dll");
  EXPECT_TRUE(calls().empty());
}

// In debug mode a failure shows the system's message text for its error under the step's caption.
TEST_F(Notifier, DebugModeShowsTheSystemsTextOfEachFailure) {
  EXPECT_EQ(run({"-debug"}), 1);
  // A library of that name without the export.
  fs::create_symlink(fs::path(SORVANA_LIB_DIR) / "libsv_plat_win32.so", machine().programDir() / "libsvhub4.so");
  EXPECT_EQ(run({"-debug", "-id", "0x5"}), 1);
  std::vector<std::pair<std::string, std::string>> shown;
  for (const auto& box : plat::messageBoxLog())
    if (box.caption != "DEBUG:SvNotify")
      shown.emplace_back(box.caption, box.text);
  const auto text = [](uint32_t error) { return plat::systemMessageText(error).value_or("(no text)"); };
  EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>>{
                       {"Fail to load dll", text(plat::err::kModNotFound)},
                       {"Fail to get proc address", text(plat::err::kProcNotFound)}}));
  EXPECT_EQ(text(plat::err::kModNotFound), "The library, or a library it needs, cannot be found.\r\n");
}

}  // namespace
