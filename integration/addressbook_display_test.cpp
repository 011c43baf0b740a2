// The address book's browsing dialogs on a display: a machine whose setting asks for windows, an
// X server of the test's own (Xvfb), the Qt front end loaded by the model. svabook is loaded by
// name over svabcore and the test provider of the address book's tests; the screenshots go to
// build/<preset>/screenshots/ beside the model's drawings, and are compared at the level of the
// controls: places, texts and that the tree and the lists show their entries.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QImage>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plat/files.h"
#include "plat/ini.h"
#include "plat/module.h"
#include "plat/ui_model.h"
#include "plat/ui_qt.h"
#include "svabook.h"
#include "svtest/ab_service_list.h"
#include "svtest/child_process.h"
#include "svtest/dialog_shots.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"
#include "svtest/xvfb_display.h"

namespace fs = std::filesystem;
using namespace plat::ui;
namespace gdi = plat::gdi;

namespace {

constexpr uint32_t kBusinessFax = 0x3A24001E, kHomeFax = 0x3A25001E, kEmail = 0x3003001E;

class AddressBookOnADisplay : public svtest::DialogDisplayFixture {
 protected:
  void SetUp() override {
    DialogDisplayFixture::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    ASSERT_TRUE(svtest::listAbServices({svtest::kTestBookService}));

    // The book and a profile with a few entries in it.
    m_provider = plat::LoadLibrary("svabtestbook.dll");
    m_book = plat::LoadLibrary("svabook.DLL");
    ASSERT_NE(m_provider, nullptr);
    ASSERT_NE(m_book, nullptr);
    auto add = plat::procAddress<const char* (*)(const char*, uint32_t, const char*)>(m_provider, "TestBookAdd");
    auto set = plat::procAddress<void (*)(const char*, uint32_t, const char*)>(m_provider, "TestBookSet");
    plat::procAddress<void (*)()>(m_provider, "TestBookReset")();
    struct Contact {
      const char *name, *business, *home, *email;
    } contacts[] = {{"Alice Archer", "+1 (555) 0100", "555-0101", "alice@example.com"},
                    {"Bob Baker", "555 0200", "", "bob@example.com"},
                    {"Carol Clark", "", "555 0300", ""}};
    for (const auto& c : contacts) {
      const std::string key = add("pab", 6, c.name);
      set(key.c_str(), kBusinessFax, c.business);
      set(key.c_str(), kHomeFax, c.home);
      set(key.c_str(), kEmail, c.email);
    }
    add("pab", 8, "Team");
    UABServiceSpec spec{};
    std::strcpy(spec.serviceName, "TestBook");
    ASSERT_EQ(plat::procAddress<decltype(&CreateProfile)>(m_book, "CreateProfile")("Profiles", 1, &spec), 1);
    m_handle = plat::procAddress<decltype(&OpenAddressBook)>(m_book, "OpenAddressBook")(0, "Profiles", 0);
    ASSERT_NE(m_handle, nullptr);
  }

  void TearDown() override {
    if (m_handle)
      plat::procAddress<decltype(&CloseAddressBook)>(m_book, "CloseAddressBook")(m_handle);
    if (m_book)
      plat::FreeLibrary(m_book);
    if (m_provider)
      plat::FreeLibrary(m_provider);
    DialogDisplayFixture::TearDown();
  }

  plat::HMODULE m_provider = nullptr, m_book = nullptr;
  UABHandle* m_handle = nullptr;
};

TEST_F(AddressBookOnADisplay, TheAddressBookShowsItsContainersAndEntries) {
  std::vector<std::vector<std::string>> rows;
  scriptDialog("Address Book", [&](Dialog& d) {
    d.select(svabook::kTree, 1);
    rows = d.control(svabook::kList)->rows;
    compare(d, "address_book", {svabook::kTree, svabook::kList, svabook::kNewButton, kIdOk});
    d.click(kIdOk);
  });
  EXPECT_EQ(plat::procAddress<decltype(&DisplayAddressBook)>(m_book, "DisplayAddressBook")(m_handle, 0), 1);
  ASSERT_EQ(rows.size(), 5u);  // Work, three contacts and the list
  EXPECT_EQ(rows[1][0], "Alice Archer");
}

TEST_F(AddressBookOnADisplay, TheRecipientSelectionShowsTheEntriesAndTheChosenRecipients) {
  std::vector<std::string> chosen;
  scriptDialog("Select Recipient from Address Book", [&](Dialog& d) {
    d.select(svabook::kTree, 1);
    d.select(svabook::kList, 2);
    d.click(svabook::kAddButton);
    d.select(svabook::kList, 3);
    chosen = d.control(svabook::kRecipList)->items;
    compare(d, "recipient_selection",
            {svabook::kTree, svabook::kList, svabook::kInfoBox, svabook::kRecipList, svabook::kAddButton, kIdOk});
    d.click(kIdOk);
  });
  std::vector<std::vector<uint8_t>> records(10, std::vector<uint8_t>(svabook::recip::kSize));
  std::vector<uintptr_t> words = {10};
  for (auto& r : records)
    words.push_back(reinterpret_cast<uintptr_t>(r.data()));
  uint32_t count = 0;
  EXPECT_EQ(
      plat::procAddress<decltype(&DisplayRecipSelect)>(m_book, "DisplayRecipSelect")(m_handle, 0, &count, words.data()),
      1);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(count, 1u);
}

}  // namespace
