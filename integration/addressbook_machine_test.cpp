// The address book on a machine laid out as a new machine is: the service list the lay-out
// writes offers the personal address book and the messaging services, and svabook makes a
// profile of both through their providers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "addressbook_setup.h"
#include "machine_setup.h"
#include "plat/module.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "svabook.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat::ui;

// The controls of the core's "Address Books" and "Register Address Book" dialogs.
constexpr int kList = 1005, kRegister = 1006;

class AddressBookMachine : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    resetModel();
    svmachine::LayoutContext c{machine(), SORVANA_BIN_DIR, SORVANA_LIB_DIR, {}};
    std::vector<svmachine::LayoutStep> steps = svmachine::baseSteps();
    for (auto& s : svmachine::addressBookSteps())
      steps.push_back(s);
    std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
    ASSERT_TRUE(svmachine::layOut(c, steps)) << ::testing::PrintToString(c.report);
    m_book = plat::LoadLibrary("svabook.DLL");
    ASSERT_NE(m_book, nullptr);
  }
  void TearDown() override {
    if (m_book)
      plat::FreeLibrary(m_book);
    resetModel();
    MachineFixture::TearDown();
  }
  plat::HMODULE m_book = nullptr;
};

TEST_F(AddressBookMachine, TheServiceListOffersBothProvidersAndAProfileHoldsThem) {
  UABServiceSpec specs[2]{};
  std::strcpy(specs[0].serviceName, "WAB");
  std::strcpy(specs[1].serviceName, "MAPI");
  // Each service's entry is called as it joins the profile: its library and entry are found.
  ASSERT_EQ(plat::procAddress<decltype(&CreateProfile)>(m_book, "CreateProfile")("Profiles", 2, specs), 1);

  std::vector<std::string> profile, offered;
  bool registerEnabled = false;
  scriptDialog("Register Address Book", [&](Dialog& d) {
    offered = d.control(kList)->items;
    d.click(kIdCancel);
  });
  scriptDialog("Address Books", [&](Dialog& d) {
    profile = d.control(kList)->items;
    registerEnabled = d.control(kRegister)->enabled;
    d.click(kRegister);
    d.click(kIdOk);
  });
  EXPECT_EQ(plat::procAddress<decltype(&DisplayAdminProfiles)>(m_book, "DisplayAdminProfiles")(0, "Profiles"), 1);
  std::sort(profile.begin(), profile.end());
  EXPECT_EQ(profile, (std::vector<std::string>{"Messaging API", "Windows Address Book"}));
  EXPECT_TRUE(registerEnabled) << "the list names two services";
  EXPECT_EQ(offered, (std::vector<std::string>{"Windows Address Book", "Messaging API"}));
}

}  // namespace
