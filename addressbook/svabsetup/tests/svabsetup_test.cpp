// svabsetup as its own process: it edits the suite's profile in svabcore's editor, and with no
// profile it offers the set-up, whose cancel ends in its message. The dialogs of the child are
// answered by machine-wide scripts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plat/ini.h"
#include "plat/module.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "svabook.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat::ui;
using Step = DialogStep;

// Tests using this fixture share machine-wide state with the child process: the service list, the
// dialog scripts and logs, and the message box log. That is how a test can steer and observe
// dialogs that open in another process.
class ProfileProgram : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    resetMachineDialogs();
    plat::resetMessageBoxes();
    const std::string list = (machine().systemDir() / "SVUABSVC.inf").string();
    // Each service gets a key under "Services" and a section of its own name. Both sections name
    // the same DLL and entry point, so the two differ only by name. TestBook is written first and
    // WAB second.
    for (const char* service : {"TestBook", "WAB"}) {
      ASSERT_TRUE(plat::WritePrivateProfileString("Services", service, service, list.c_str()));
      ASSERT_TRUE(plat::WritePrivateProfileString(service, "PR_DISPLAY_NAME", service, list.c_str()));
      ASSERT_TRUE(plat::WritePrivateProfileString(service, "PR_SERVICE_DLL_NAME", "svabtestbook.dll", list.c_str()));
      ASSERT_TRUE(
          plat::WritePrivateProfileString(service, "PR_SERVICE_ENTRY_NAME", "TestBookServiceEntry", list.c_str()));
      ASSERT_TRUE(
          plat::WritePrivateProfileString(service, "PR_SERVICE_SUPPORT_FILES", "svabtestbook.dll", list.c_str()));
    }
  }
  // Scripts outlive the child, so they are cleared here as well as in SetUp; a leftover one could
  // answer a dialog in a later test.
  void TearDown() override {
    resetMachineDialogs();
    MachineFixture::TearDown();
  }
  // Yields -1 when the wait gives no exit code, which keeps a hang apart from the program's own
  // results 0 and 1.
  int runProgram() {
    auto child = svtest::ChildProcess::spawn({(machine().programDir() / "svabsetup").string()});
    auto code = child.wait(60000);
    return code.value_or(-1);
  }
  // The services of a profile, by display name, read through svabcore as any caller reads them.
  uint32_t serviceCount(const char* profile) {
    plat::HMODULE core = plat::LoadLibrary("svabcore.dll");
    auto adminProfiles =
        plat::procAddress<svab::HRESULT (*)(uint32_t, svab::IUABProfAdmin**)>(core, "UABAdminProfiles");
    // Stays 0 if a step below fails, so a result of 0 means either no services or a profile that
    // could not be read.
    uint32_t count = 0;
    svab::IUABProfAdmin* admin = nullptr;
    if (adminProfiles && adminProfiles(0, &admin) == svab::S_OK) {
      svab::IUABServiceAdmin* services = nullptr;
      if (admin->AdminServices(profile, 0, &services) == svab::S_OK) {
        svab::IMAPITable* table = nullptr;
        if (services->GetMsgServiceTable(0, &table) == svab::S_OK) {
          (void)table->GetRowCount(0, &count);
          table->Release();
        }
        services->Release();
      }
      admin->Release();
    }
    // Comes after the releases, because the interfaces' code lives in this library.
    plat::FreeLibrary(core);
    return count;
  }
};

TEST_F(ProfileProgram, EditsTheSuitesProfileInTheAddressBooksDialog) {
  plat::HMODULE book = plat::LoadLibrary("svabook.DLL");
  ASSERT_NE(book, nullptr);
  UABServiceSpec spec{};
  std::strcpy(spec.serviceName, "TestBook");
  // The profile must exist before the child starts, or the program would take its not-found path
  // and open the set-up.
  ASSERT_EQ(plat::procAddress<decltype(&CreateProfile)>(book, "CreateProfile")("Profiles", 1, &spec), 1);
  plat::FreeLibrary(book);
  ASSERT_EQ(serviceCount("Profiles"), 1u);

  // Register the second service of the list, then OK.
  scriptMachineDialog("Register Address Book", {Step{.kind = Step::Kind::kSelect, .id = 1005, .index = 1, .text = {}},
                                                Step{.kind = Step::Kind::kClick, .id = 1, .index = 0, .text = {}}});
  scriptMachineDialog("Address Books", {Step{.kind = Step::Kind::kClick, .id = 1006, .index = 0, .text = {}},
                                        Step{.kind = Step::Kind::kClick, .id = 1, .index = 0, .text = {}}});
  EXPECT_EQ(runProgram(), 0);
  // The register dialog opens from within the other one and closes first, so it is logged first.
  EXPECT_EQ(machineDialogLog(),
            (std::vector<ModalRecord>{{"Register Address Book", kIdOk, true}, {"Address Books", kIdOk, true}}));
  // One service from CreateProfile plus the one registered through the dialog makes 2.
  EXPECT_EQ(serviceCount("Profiles"), 2u);
  EXPECT_TRUE(plat::messageBoxLog().empty());
}

TEST_F(ProfileProgram, WithoutAProfileACancelledSetUpEndsInTheMessage) {
  // The exit code is 0 even here: run() returns 1 only when its own dialog cannot be created, so
  // the failure shows only in the message box.
  EXPECT_EQ(runProgram(), 0);
  const auto boxes = plat::messageBoxLog();
  // Stops the test before boxes[0] is read from an empty log.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Could not open address book.");
  EXPECT_EQ(boxes[0].style, plat::mb::kOk | plat::mb::kIconExclamation);
  EXPECT_EQ(serviceCount("Profiles"), 0u);
}

}  // namespace
