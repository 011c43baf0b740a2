// svabwab under the address book API: a profile whose service is the personal address book file,
// its contacts listed by the Address Book dialog through the provider and its wrappers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "plat/ini.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/module_testing.h"
#include "plat/ui_model.h"
#include "plat/wabstore.h"
#include "svabook.h"
#include "svtest/machine_fixture.h"

using namespace plat::ui;
namespace wab = plat::wab;

namespace {

class WabProvider : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    resetModel();
    const std::string list = (machine().systemDir() / "SVUABSVC.inf").string();
    struct Line {
      const char *section, *key, *value;
    } lines[] = {
        {"Services", "WAB", "Windows Address Book"},         {"WAB", "PR_DISPLAY_NAME", "Windows Address Book"},
        {"WAB", "PR_SERVICE_DLL_NAME", "svabwab.dll"},       {"WAB", "PR_SERVICE_ENTRY_NAME", "WABServiceEntry"},
        {"WAB", "PR_RESOURCE_FLAGS", "SERVICE_SINGLE_COPY"},
    };
    for (const auto& l : lines)
      ASSERT_TRUE(plat::WritePrivateProfileString(l.section, l.key, l.value, list.c_str()));
    m_lib = plat::LoadLibrary("svabook.DLL");
    ASSERT_NE(m_lib, nullptr);
    m_open = plat::procAddress<decltype(&OpenAddressBook)>(m_lib, "OpenAddressBook");
    m_close = plat::procAddress<decltype(&CloseAddressBook)>(m_lib, "CloseAddressBook");
    m_show = plat::procAddress<decltype(&DisplayAddressBook)>(m_lib, "DisplayAddressBook");
    m_createProfile = plat::procAddress<decltype(&CreateProfile)>(m_lib, "CreateProfile");
    ASSERT_NE(m_createProfile, nullptr);
  }
  void TearDown() override {
    plat::resetModuleSeams();
    if (m_lib)
      plat::FreeLibrary(m_lib);
    resetModel();
    MachineFixture::TearDown();
  }
  // The user's default address book file, filled directly.
  void fill(const std::vector<wab::Entry>& entries) {
    const auto folder = machine().dataDir() / "addressbook";
    std::filesystem::create_directories(folder);
    auto store = wab::Store::open(folder / "default.wab", true);
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE((*store)->addMany(entries));
  }

  plat::HMODULE m_lib = nullptr;
  decltype(&OpenAddressBook) m_open = nullptr;
  decltype(&CloseAddressBook) m_close = nullptr;
  decltype(&DisplayAddressBook) m_show = nullptr;
  decltype(&CreateProfile) m_createProfile = nullptr;
};

wab::Entry contact(const char* name, const char* businessFax, const char* homeFax, const char* email) {
  wab::Entry e;
  e.parent = wab::kTopContainer;
  e.name = name;
  e.businessFax = businessFax;
  e.homeFax = homeFax;
  e.email = email;
  return e;
}

TEST_F(WabProvider, TheAddressBookDialogListsTheFilesContacts) {
  fill({contact("Bob Baker", "555 0200", "", "bob@example.test"),
        contact("Alice Archer", "+1 (555) 0100", "555-0101", "alice@example.test")});
  UABServiceSpec spec{};
  std::strcpy(spec.serviceName, "WAB");
  ASSERT_EQ(m_createProfile("Profiles", 1, &spec), 1);
  UABHandle* h = m_open(0, "Profiles", 0);
  ASSERT_NE(h, nullptr);

  std::vector<std::string> tree;
  std::vector<std::vector<std::string>> shown;
  scriptDialog("Address Book", [&](Dialog& d) {
    for (const auto& node : d.control(svabook::kTree)->tree)
      tree.push_back(node.text);
    d.select(svabook::kTree, 2);  // the file's container
    shown = d.control(svabook::kList)->rows;
    d.click(kIdOk);
  });
  EXPECT_EQ(m_show(h, 0), 1);
  m_close(h);
  // The service's own row (the provider address book), the file's container below it.
  EXPECT_EQ(tree, (std::vector<std::string>{"Windows Address Book", "Contacts"}));
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], (std::vector<std::string>{"Alice Archer", "+1 (555) 0100", "555-0101", "", "", ""}));
  EXPECT_EQ(shown[1][0], "Bob Baker");
  EXPECT_EQ(shown[1][1], "555 0200");
}

// Without the address book library the service still opens, answers nothing and lists nothing.
TEST_F(WabProvider, WithoutTheLibraryTheServiceShowsNoContainer) {
  fill({contact("Bob Baker", "555 0200", "", "bob@example.test")});
  plat::hideModule("WAB32.DLL");
  UABServiceSpec spec{};
  std::strcpy(spec.serviceName, "WAB");
  ASSERT_EQ(m_createProfile("Profiles", 1, &spec), 1);
  UABHandle* h = m_open(0, "Profiles", 0);
  ASSERT_NE(h, nullptr);
  std::vector<std::string> tree;
  scriptDialog("Address Book", [&](Dialog& d) {
    for (const auto& node : d.control(svabook::kTree)->tree)
      tree.push_back(node.text);
    d.click(kIdOk);
  });
  EXPECT_EQ(m_show(h, 0), 1);
  m_close(h);
  EXPECT_EQ(std::count(tree.begin(), tree.end(), "Contacts"), 0) << "no container of the file is reached";
}

}  // namespace
