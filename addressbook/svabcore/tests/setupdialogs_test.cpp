// The Address Books and Register Address Book dialogs, reached as their users reach them:
// through EditProfile, with the two in-memory providers of the service list.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "own.h"
#include "plat/ini.h"
#include "plat/module.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "svabcore.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace svab;
using namespace plat::ui;

// Runs scripted users through the two dialogs and checks the lists, buttons, messages and the
// status of EditProfile. The fixture writes a service list and creates the profile "Fax" with
// MemOne in it. A test queues its scripts by dialog title first and calls EditProfile afterwards,
// which opens the dialogs and lets the scripts run. The scripts copy what they see into locals of
// the test, to be compared after the call.
constexpr int kList = 1005, kRegister = 1006, kDelete = 1007, kEdit = 1008;

class SetupDialogs : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    resetModel();
    plat::resetMessageBoxes();
    // The order matters: scripts pick by position, so 0 is MemOne, 1 is MemTwo and 2 is Broken,
    // whose support file does not exist.
    writeList({{"MemOne", "svabmemone.dll"}, {"MemTwo", "svabmemtwo.dll"}, {"Broken", "nosuch.dll"}});
    ASSERT_EQ(UABAdminProfiles(0, m_admin.put()), S_OK);
    ASSERT_EQ(m_admin->CreateProfile("Fax", 0, 0), S_OK);
    Own<IUABServiceAdmin> services;
    ASSERT_EQ(m_admin->AdminServices("Fax", 0, services.put()), S_OK);
    ASSERT_EQ(services->CreateMsgService("MemOne", "", nullptr, SERVICE_NO_PROPERTIES, 0, 0), S_OK);
  }
  void TearDown() override {
    resetModel();
    MachineFixture::TearDown();
  }
  // The service list: each service with the support file it names.
  void writeList(const std::vector<std::pair<std::string, std::string>>& services) {
    const auto path = machine().systemDir() / "SVUABSVC.inf";
    // The old file goes first, so a shorter list replaces the former one instead of being merged
    // into it.
    std::filesystem::remove(path);
    const std::string file = path.string();
    for (const auto& [name, support] : services) {
      // Broken gets the library of MemOne, which exists, so that its support file is the one thing
      // missing.
      const std::string dll = name == "MemTwo" ? "svabmemtwo.dll" : "svabmemone.dll";
      ASSERT_TRUE(
          plat::WritePrivateProfileString("Services", name.c_str(), (name + " provider").c_str(), file.c_str()));
      ASSERT_TRUE(plat::WritePrivateProfileString(name.c_str(), "PR_DISPLAY_NAME", name.c_str(), file.c_str()));
      ASSERT_TRUE(plat::WritePrivateProfileString(name.c_str(), "PR_SERVICE_DLL_NAME", dll.c_str(), file.c_str()));
      ASSERT_TRUE(
          plat::WritePrivateProfileString(name.c_str(), "PR_SERVICE_ENTRY_NAME", "MemServiceEntry", file.c_str()));
      ASSERT_TRUE(
          plat::WritePrivateProfileString(name.c_str(), "PR_SERVICE_SUPPORT_FILES", support.c_str(), file.c_str()));
      ASSERT_TRUE(
          plat::WritePrivateProfileString(name.c_str(), "PR_RESOURCE_FLAGS", "SERVICE_SINGLE_COPY", file.c_str()));
    }
  }
  // Picks the service at `index` in the Register dialog.
  static void scriptRegister(int index) {
    // The index is captured by value because the script runs after this function has returned.
    scriptDialog("Register Address Book", [index](Dialog& d) {
      d.select(kList, index);
      d.click(kIdOk);
    });
  }
  std::vector<std::string> messages() {
    // The caption is checked along the way, so a test compares the texts alone.
    std::vector<std::string> out;
    for (const auto& m : plat::messageBoxLog()) {
      EXPECT_EQ(m.caption, "Register Address Book");
      out.push_back(m.text);
    }
    return out;
  }

  Own<IUABProfAdmin> m_admin;
};

TEST_F(SetupDialogs, RegisterAddsAServiceOnceAndEditIsRefusedByTheFlags) {
  std::vector<std::string> afterTwice, atEnd;
  // Both start as the opposite of what is expected, so a script that did not run fails the test.
  bool editEnabled = true, registerEnabled = false;
  // Scripts for the same title are used in the order they were queued: the first click on Register
  // meets this one, the second click the next.
  scriptRegister(0);  // MemOne again: it may be there once only
  scriptRegister(1);  // MemTwo
  scriptDialog("Address Books", [&](Dialog& d) {
    editEnabled = d.control(kEdit)->enabled;
    registerEnabled = d.control(kRegister)->enabled;
    d.click(kRegister);
    afterTwice = d.control(kList)->items;
    d.click(kRegister);
    atEnd = d.control(kList)->items;
    // The service just added is selected. It can be edited, while MemOne, created with
    // SERVICE_NO_PROPERTIES, could not.
    EXPECT_EQ(d.control(kList)->selection, 1);
    EXPECT_TRUE(d.control(kEdit)->enabled);
    d.click(kIdOk);
  });
  EXPECT_EQ(m_admin->EditProfile("Fax", 0, 0), S_OK);
  EXPECT_FALSE(editEnabled);
  EXPECT_TRUE(registerEnabled);
  EXPECT_EQ(afterTwice, (std::vector<std::string>{"MemOne"}));
  EXPECT_EQ(atEnd, (std::vector<std::string>{"MemOne", "MemTwo"}));
  EXPECT_EQ(messages(), (std::vector<std::string>{"The selected Address Book already exists."}));
}

TEST_F(SetupDialogs, AMissingSupportFileKeepsTheRegisterDialogOpen) {
  bool stillOpen = false;
  scriptDialog("Register Address Book", [&](Dialog& d) {
    d.select(kList, 2);
    d.click(kIdOk);
    // Read between OK and Cancel: OK must have left the dialog open, and Cancel then ends it so
    // that EditProfile can go on.
    stillOpen = !d.ended();
    d.click(kIdCancel);
  });
  std::vector<std::string> items;
  scriptDialog("Address Books", [&](Dialog& d) {
    d.click(kRegister);
    items = d.control(kList)->items;
    d.click(kIdOk);
  });
  EXPECT_EQ(m_admin->EditProfile("Fax", 0, 0), S_OK);
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(items, (std::vector<std::string>{"MemOne"}));
  EXPECT_EQ(messages(), (std::vector<std::string>{"Missing the service support file of the selected Address Book."}));
}

TEST_F(SetupDialogs, DeleteThenCancelLeavesTheProfileAsItWasAndOneServiceDisablesRegister) {
  // Leaves one service in the list, which the profile already has, and Register is expected to be
  // disabled.
  writeList({{"MemOne", "svabmemone.dll"}});
  bool registerEnabled = true;
  std::vector<std::string> afterDelete;
  scriptDialog("Address Books", [&](Dialog& d) {
    registerEnabled = d.control(kRegister)->enabled;
    d.click(kDelete);
    afterDelete = d.control(kList)->items;
    d.click(kIdCancel);
  });
  EXPECT_EQ(m_admin->EditProfile("Fax", 0, 0), MAPI_E_USER_CANCEL);
  EXPECT_FALSE(registerEnabled);
  EXPECT_TRUE(afterDelete.empty());
  std::vector<std::string> items;
  // A second EditProfile shows what the profile really holds: the deletion was seen in the
  // dialog's list but dropped by Cancel.
  scriptDialog("Address Books", [&](Dialog& d) {
    items = d.control(kList)->items;
    d.click(kIdOk);
  });
  EXPECT_EQ(m_admin->EditProfile("Fax", 0, 0), S_OK);
  EXPECT_EQ(items, (std::vector<std::string>{"MemOne"}));
}

}  // namespace
