// svabook through its exports, loaded by name as its callers load it, over svabcore and the
// writable test provider: the set-up fallback that makes the address book file, contacts and a
// list made through the dialogs, the recipient selection and its 509-byte records, contacts,
// the profile functions and the container lists.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/bytes.h"
#include "plat/ini.h"
#include "plat/module.h"
#include "plat/module_testing.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "svabook.h"
#include "svtest/known_divergence.h"
#include "svtest/machine_fixture.h"
#include "testbook.h"

namespace fs = std::filesystem;
using namespace plat::ui;
using svab::HRESULT;

namespace {

constexpr HRESULT kUserCancel = svab::MAPI_E_USER_CANCEL;
// Fills the buffers before a call, so that counting this byte afterwards shows which parts were
// left alone.
constexpr uint8_t kSentinel = 0xEE;

// The exports, bound by name.
struct Book {
  // The pointer types below are taken from the declarations in svabook.h, so a changed signature
  // there changes the pointer as well. The functions themselves are reached by name only.
  plat::HMODULE lib = nullptr;
  decltype(&OpenAddressBook) open = nullptr;
  decltype(&CloseAddressBook) close = nullptr;
  decltype(&GetLastUABError) lastError = nullptr;
  decltype(&DisplayRecipSelect) recipSelect = nullptr;
  decltype(&DisplayAddressBook) addressBook = nullptr;
  decltype(&CreateContact) createContact = nullptr;
  decltype(&CreateProfile) createProfile = nullptr;
  decltype(&DisplayAdminProfiles) adminProfiles = nullptr;
  decltype(&CreateSDInstance) createSd = nullptr;
  decltype(&DestroySDInstance) destroySd = nullptr;
  decltype(&GetABContainerList) containerList = nullptr;
  decltype(&GetABRecipList) recipList = nullptr;
};

// The test provider's own exports.
struct TestBook {
  // The header of the test provider does not declare these functions, so their types are written
  // out here and have to be kept equal to testbook.cpp by hand.
  plat::HMODULE lib = nullptr;
  void (*reset)() = nullptr;
  const char* (*add)(const char*, uint32_t, const char*) = nullptr;
  void (*set)(const char*, uint32_t, const char*) = nullptr;
  void (*addMember)(const char*, const char*) = nullptr;
  const char* (*find)(const char*) = nullptr;
  const char* (*value)(const char*, uint32_t) = nullptr;
  uint32_t (*type)(const char*) = nullptr;
  uint32_t (*members)(const char*) = nullptr;
};

// Reads at most the field's width, so a field without a terminator does not run on into the next
// one.
std::string field(const std::vector<uint8_t>& record, svabook::Field f) {
  const auto* p = reinterpret_cast<const char*>(record.data() + f.offset);
  return std::string(p, strnlen(p, f.width));
}

// The caller's record block: word 0 the capacity, then one pointer per record.
struct Records {
  // The words hold raw addresses into data, so data must not be resized afterwards, and a copy of
  // the object would still point at the first one's records. With capacity 2 the block is the word
  // 2 and two addresses.
  explicit Records(uint32_t capacity) : data(capacity, std::vector<uint8_t>(svabook::recip::kSize, kSentinel)) {
    words.push_back(capacity);
    for (auto& r : data)
      words.push_back(reinterpret_cast<uintptr_t>(r.data()));
  }
  std::vector<std::vector<uint8_t>> data;
  std::vector<uintptr_t> words;
};

class AddressBookApi : public svtest::MachineFixture {
 protected:
  // Puts the simulated machine, dialogs, help log and message boxes into a known state, then
  // writes the service list and loads both libraries. A failed assertion here skips the test body.
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    resetModel();
    resetHelp();
    plat::resetMessageBoxes();
    const std::string list = (machine().systemDir() / "SVUABSVC.inf").string();
    // Both services name the same library: a profile with the WAB service that the set-up makes
    // also ends up at the test provider.
    struct Line {
      const char *section, *key, *value;
    } lines[] = {
        {"Services", "TestBook", "Test book provider"},
        {"Services", "WAB", "Windows Address Book"},
        {"TestBook", "PR_DISPLAY_NAME", "Test Book"},
        {"TestBook", "PR_SERVICE_DLL_NAME", "svabtestbook.dll"},
        {"TestBook", "PR_SERVICE_ENTRY_NAME", "TestBookServiceEntry"},
        {"TestBook", "PR_RESOURCE_FLAGS", "SERVICE_SINGLE_COPY"},
        {"WAB", "PR_DISPLAY_NAME", "Windows Address Book"},
        {"WAB", "PR_SERVICE_DLL_NAME", "svabtestbook.dll"},
        {"WAB", "PR_SERVICE_ENTRY_NAME", "TestBookServiceEntry"},
    };
    for (const auto& l : lines)
      ASSERT_TRUE(plat::WritePrivateProfileString(l.section, l.key, l.value, list.c_str()));

    m_book.lib = plat::LoadLibrary("svabook.DLL");
    ASSERT_NE(m_book.lib, nullptr);
    bindAll();
    // Held for the whole test, so that the provider's book outlives each logon.
    m_test.lib = plat::LoadLibrary("svabtestbook.dll");
    ASSERT_NE(m_test.lib, nullptr);
    m_test.reset = plat::procAddress<void (*)()>(m_test.lib, "TestBookReset");
    m_test.add = plat::procAddress<const char* (*)(const char*, uint32_t, const char*)>(m_test.lib, "TestBookAdd");
    m_test.set = plat::procAddress<void (*)(const char*, uint32_t, const char*)>(m_test.lib, "TestBookSet");
    m_test.addMember = plat::procAddress<void (*)(const char*, const char*)>(m_test.lib, "TestBookAddMember");
    m_test.find = plat::procAddress<const char* (*)(const char*)>(m_test.lib, "TestBookFind");
    m_test.value = plat::procAddress<const char* (*)(const char*, uint32_t)>(m_test.lib, "TestBookValue");
    m_test.type = plat::procAddress<uint32_t (*)(const char*)>(m_test.lib, "TestBookType");
    m_test.members = plat::procAddress<uint32_t (*)(const char*)>(m_test.lib, "TestBookMemberCount");
    ASSERT_NE(m_test.members, nullptr);
    // Starts the test with just "Test Contacts" and "Work", whatever the loaded library held
    // before.
    m_test.reset();
  }
  // Runs after a failed SetUp too, so each pointer and library is checked first. The instance is
  // destroyed while its code is still loaded, and the libraries go before the machine does.
  void TearDown() override {
    if (m_book.destroySd)
      m_book.destroySd();
    plat::resetModuleSeams();
    if (m_test.lib)
      plat::FreeLibrary(m_test.lib);
    if (m_book.lib)
      plat::FreeLibrary(m_book.lib);
    resetModel();
    MachineFixture::TearDown();
  }
  void bindAll() {
    auto* l = m_book.lib;
    m_book.open = plat::procAddress<decltype(m_book.open)>(l, "OpenAddressBook");
    m_book.close = plat::procAddress<decltype(m_book.close)>(l, "CloseAddressBook");
    m_book.lastError = plat::procAddress<decltype(m_book.lastError)>(l, "GetLastUABError");
    m_book.recipSelect = plat::procAddress<decltype(m_book.recipSelect)>(l, "DisplayRecipSelect");
    m_book.addressBook = plat::procAddress<decltype(m_book.addressBook)>(l, "DisplayAddressBook");
    m_book.createContact = plat::procAddress<decltype(m_book.createContact)>(l, "CreateContact");
    m_book.createProfile = plat::procAddress<decltype(m_book.createProfile)>(l, "CreateProfile");
    m_book.adminProfiles = plat::procAddress<decltype(m_book.adminProfiles)>(l, "DisplayAdminProfiles");
    m_book.createSd = plat::procAddress<decltype(m_book.createSd)>(l, "CreateSDInstance");
    m_book.destroySd = plat::procAddress<decltype(m_book.destroySd)>(l, "DestroySDInstance");
    m_book.containerList = plat::procAddress<decltype(m_book.containerList)>(l, "GetABContainerList");
    m_book.recipList = plat::procAddress<decltype(m_book.recipList)>(l, "GetABRecipList");
    ASSERT_NE(m_book.recipList, nullptr);
  }
  // The suite's profile with the test provider's service.
  void makeProfile(uint32_t flags = 0) {
    UABServiceSpec spec{};
    std::strcpy(spec.serviceName, "TestBook");
    spec.flags = flags;
    ASSERT_EQ(m_book.createProfile("Profiles", 1, &spec), 1);
  }
  // Null when the logon fails and the set-up does not help.
  UABHandle* openProfiles() { return m_book.open(0, "Profiles", 0); }
  // The editor of the test provider, as a user fills it.
  static void scriptEditor(bool group, const std::string& name, const std::string& businessFax,
                           const std::string& homeFax, const std::string& email, const std::string& members = {}) {
    // Queues the answers for the next dialog with this caption. The script runs long after this
    // function has returned, so it captures its texts by value. The members are typed for a
    // contact as well, where the editor ignores them.
    scriptDialog(testbook::kEditorCaption, [=](Dialog& d) {
      d.click(group ? testbook::kGroup : testbook::kContact);
      d.type(testbook::kName, name);
      d.type(testbook::kBusinessFax, businessFax);
      d.type(testbook::kHomeFax, homeFax);
      d.type(testbook::kEmail, email);
      d.type(testbook::kMembers, members);
      d.click(kIdOk);
    });
  }
  // The row of the list with the name and column 2 text (empty: any).
  static int rowOf(const Dialog& d, const std::string& name, const std::string& info = {}) {
    const auto& rows = d.control(svabook::kList)->rows;
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i][0] == name && (info.empty() || rows[i][2] == info))
        return static_cast<int>(i);
    return -1;
  }

  Book m_book;
  TestBook m_test;
};

TEST_F(AddressBookApi, ContactsAndAListMadeInTheDialogsAreSelectedIntoRecords) {
  makeProfile();
  UABHandle* h = openProfiles();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(m_book.lastError(h), 0);

  // Two contacts and a list, each through New and the provider's editor.
  scriptEditor(false, "Alice Archer", "+1 (555) 0100", "555-0101", "alice@example.com");
  scriptEditor(false, "Bob Baker", "555 0200", "", "bob@example.com");
  // The list comes last because the editor looks its members up by name, and both contacts have to
  // be in the book by then.
  scriptEditor(true, "Team", "", "", "", "Alice Archer;Bob Baker");
  std::vector<std::vector<std::string>> shown;
  scriptDialog("Address Book", [&](Dialog& d) {
    ASSERT_EQ(d.control(svabook::kTree)->tree.size(), 2u);  // Test Contacts and its Work below it
    // This picks "Test Contacts": the rows read below begin with its sub-container "Work", and New
    // puts the entries into it.
    d.select(svabook::kTree, 1);
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(d.click(svabook::kNewButton));
    shown = d.control(svabook::kList)->rows;
    d.click(kIdOk);
  });
  EXPECT_EQ(m_book.addressBook(h, 0), 1);
  // After the dialog the last result is the button that closed it and not an error status.
  EXPECT_EQ(m_book.lastError(h), kIdOk);
  // The sub-container first, then the entries in table order; business, home, primary fax.
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0][0], "Work");
  EXPECT_EQ(shown[1], (std::vector<std::string>{"Alice Archer", "+1 (555) 0100", "555-0101", "", "", ""}));
  EXPECT_EQ(shown[3][0], "Team");
  // Copied out of the provider's buffer, which the next search by name overwrites.
  const std::string team = m_test.find("Team");
  EXPECT_EQ(m_test.type(team.c_str()), svab::MAPI_DISTLIST);
  EXPECT_EQ(m_test.members(team.c_str()), 2u);

  // The selection: the list expanded with Business chosen, a duplicate dropped, Alice's home fax.
  Records records(150);
  uint32_t count = 0;
  std::vector<std::vector<std::string>> rows;
  std::string info;
  bool okAtFirst = true;
  // This dialog comes up when the list is added, because Alice has two numbers. Both is set at
  // first; Business leaves one recipient per member, so the list adds 2 and not 3.
  scriptDialog("Select Recipient Fax Number", [](Dialog& d) {
    EXPECT_EQ(d.checked(svabook::kChoiceBoth), 1);
    d.click(svabook::kChoiceBusiness);
    d.click(kIdOk);
  });
  scriptDialog("Select Recipient from Address Book", [&](Dialog& d) {
    d.select(svabook::kTree, 1);
    rows = d.control(svabook::kList)->rows;
    // Read before anything is added: OK stays disabled as long as the selection is unchanged.
    okAtFirst = d.control(kIdOk)->enabled;
    ASSERT_TRUE(d.select(svabook::kList, rowOf(d, "Team")));
    info = d.text(svabook::kInfoBox);
    ASSERT_TRUE(d.click(svabook::kAddButton));
    EXPECT_EQ(d.control(svabook::kRecipList)->items.size(), 2u);
    ASSERT_TRUE(d.select(svabook::kList, rowOf(d, "Bob Baker")));
    d.click(svabook::kAddButton);  // the same name and number: dropped
    EXPECT_EQ(d.control(svabook::kRecipList)->items.size(), 2u);
    // The same name with another number is no duplicate, so Alice's home fax becomes the third
    // recipient.
    ASSERT_TRUE(d.select(svabook::kList, rowOf(d, "Alice Archer", "Secondary(Home)")));
    d.click(svabook::kAddButton);
    EXPECT_EQ(d.text(svabook::kRecipCount), "3");
    d.click(kIdOk);
  });
  EXPECT_EQ(m_book.recipSelect(h, 0, &count, records.words.data()), 1);
  EXPECT_FALSE(okAtFirst);
  // The contact with two numbers is two rows; rows ascend by name.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0],
            (std::vector<std::string>{"Alice Archer", "555-0101", "Secondary(Home)", "alice@example.com", "", ""}));
  EXPECT_EQ(rows[1][2], "Primary(Business)");
  EXPECT_EQ(rows[2][0], "Bob Baker");
  // The info box shows the members of the selected list, one to a line.
  EXPECT_EQ(info, "Alice Archer\r\nBob Baker");

  // Three records in the recipient list's order, each field in its place; the rest untouched.
  ASSERT_EQ(count, 3u);
  const auto& r = records.data;
  EXPECT_EQ(field(r[0], svabook::recip::kName), "Alice Archer");
  EXPECT_EQ(field(r[0], svabook::recip::kFax), "+1 (555) 0100");
  EXPECT_EQ(field(r[0], svabook::recip::kEmail), "alice@example.com");
  EXPECT_EQ(field(r[1], svabook::recip::kName), "Alice Archer");
  EXPECT_EQ(field(r[1], svabook::recip::kFax), "555-0101");
  EXPECT_EQ(field(r[2], svabook::recip::kName), "Bob Baker");
  EXPECT_EQ(field(r[2], svabook::recip::kFax), "555 0200");
  EXPECT_EQ(field(r[2], svabook::recip::kTelephone), "");
  // All bytes outside the three texts have to be 0, which shows that the sentinel was cleared from
  // the unused fields as well. Record 0 holds 12 + 13 + 17 = 42 characters, so 509 - 42 = 467
  // zeros are expected.
  for (int i = 0; i < 3; ++i) {
    size_t used = 0;
    for (auto f : {svabook::recip::kName, svabook::recip::kFax, svabook::recip::kEmail})
      used += field(r[i], f).size();
    EXPECT_EQ(std::count(r[i].begin(), r[i].end(), 0), static_cast<long>(svabook::recip::kSize - used)) << i;
  }
  // The first record past the count still holds nothing but sentinels.
  EXPECT_EQ(std::count(r[3].begin(), r[3].end(), kSentinel), static_cast<long>(svabook::recip::kSize));
  EXPECT_EQ(m_book.close(h), 1);
}

TEST_F(AddressBookApi, DeleteAsksFirstAndRefusesContainersAndACancelledPropertiesSaysNothing) {
  makeProfile();
  m_test.add("pab", svab::MAPI_MAILUSER, "Gil");
  m_test.add("pab", svab::MAPI_MAILUSER, "Hal");
  UABHandle* h = openProfiles();
  ASSERT_NE(h, nullptr);
  // The answers are used in turn: OK closes the refusal, No keeps Gil, Yes deletes him. The
  // cancelled editor needs none, and a box it raised would shift the answers and show up in the
  // log.
  plat::scriptMessageBoxAnswers({plat::idc::kOk, plat::idc::kNo, plat::idc::kYes});
  std::vector<std::string> names;
  scriptDialog(testbook::kEditorCaption, [](Dialog& d) { d.click(kIdCancel); });
  scriptDialog("Address Book", [&](Dialog& d) {
    d.select(svabook::kTree, 1);
    d.select(svabook::kList, rowOf(d, "Work"));
    d.click(svabook::kDeleteButton);  // a container: refused
    d.select(svabook::kList, rowOf(d, "Gil"));
    d.click(svabook::kPropertiesButton);  // the editor is cancelled
    // Gil is still selected after the cancelled editor and after the No, so the row is not chosen
    // again.
    d.click(svabook::kDeleteButton);      // No
    d.click(svabook::kDeleteButton);      // Yes
    for (const auto& row : d.control(svabook::kList)->rows)
      names.push_back(row[0]);
    d.click(kIdOk);
  });
  EXPECT_EQ(m_book.addressBook(h, 0), 1);
  // Read while the dialog is still open, so the list has to refresh itself after the deletion.
  EXPECT_EQ(names, (std::vector<std::string>{"Work", "Hal"}));
  std::vector<std::string> texts;
  for (const auto& m : plat::messageBoxLog())
    texts.push_back(m.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"The \"Delete\" method does not support Containers.",
                                             "Are you sure you want to delete the selected entry?",
                                             "Are you sure you want to delete the selected entry?"}));
  // Only Hal is left; Work is a child and not a member, so it is not counted.
  EXPECT_EQ(m_test.members("pab"), 1u);
  m_book.close(h);
}

TEST_F(AddressBookApi, TheCapacityRefusesAnAdditionAsAWholeAndCancelChangesNothing) {
  makeProfile();
  const char* ann = m_test.add("pab", svab::MAPI_MAILUSER, "Ann");
  // The key is used at once, before the next TestBookAdd overwrites the buffer it lies in; the
  // list's key is copied for the same reason.
  m_test.set(ann, testbook::kBusinessFaxTag, "100");
  const char* list = m_test.add("pab", svab::MAPI_DISTLIST, "Pair");
  const std::string pair = list;
  const std::string annKey = m_test.find("Ann");
  const char* cy = m_test.add("pab", svab::MAPI_MAILUSER, "Cy");
  m_test.set(cy, testbook::kHomeFaxTag, "300");
  m_test.addMember(pair.c_str(), annKey.c_str());
  // The list gets one contact with a business number and one with a home number, so adding it
  // means two recipients.
  m_test.addMember(pair.c_str(), m_test.find("Cy"));
  UABHandle* h = openProfiles();
  ASSERT_NE(h, nullptr);

  // One recipient already there, capacity 2: the list's two members are too many.
  Records records(2);
  // The zeros terminate the name copied next and leave the other fields empty.
  std::fill(records.data[0].begin(), records.data[0].end(), 0);
  std::memcpy(records.data[0].data() + svabook::recip::kName.offset, "Zed", 3);
  // The count works both ways: going in, it says how many records are already filled.
  uint32_t count = 1;
  std::vector<std::string> before, after;
  scriptDialog("Select Recipient from Address Book", [&](Dialog& d) {
    d.select(svabook::kTree, 1);
    before = d.control(svabook::kRecipList)->items;
    d.select(svabook::kList, rowOf(d, "Pair"));
    d.click(svabook::kAddButton);
    // 1 + 2 = 3 is over the capacity of 2. One member would still fit, but the list has to be
    // unchanged: an addition goes in whole or not at all.
    after = d.control(svabook::kRecipList)->items;
    // Context help: the dialog's own ids, the search's those of the address book dialog.
    for (int id : {svabook::kAddButton, kIdOk, svabook::kSearchEdit})
      EXPECT_TRUE(d.help(id));
    // Removing the one recipient is a change: OK takes it, but Cancel leaves the records.
    EXPECT_TRUE(d.select(svabook::kRecipList, 0));
    EXPECT_TRUE(d.click(svabook::kRemoveButton));
    EXPECT_TRUE(d.control(svabook::kRecipList)->items.empty());
    EXPECT_TRUE(d.control(kIdOk)->enabled);
    EXPECT_FALSE(d.control(svabook::kRemoveButton)->enabled);
    d.click(kIdCancel);
  });
  // A cancel still returns 1, so the result alone does not tell whether the records changed.
  EXPECT_EQ(m_book.recipSelect(h, 0, &count, records.words.data()), 1);
  const auto help = helpLog();
  ASSERT_EQ(help.size(), 3u);
  EXPECT_EQ(help[0].file, "\\SvFax.hlp");  // no program folder in the registry
  // The topic packs two numbers under the top bit: 103 in the upper half and 1043 in the lower
  // give 0x80670413. The next one, 0x80690001, is 105 and 1 in the same form.
  EXPECT_EQ(help[0].topic, 0x80000000u + 103u * 65536u + 1043u);
  EXPECT_EQ(help[1].topic, 0x80690001u);
  EXPECT_EQ(help[2].topic, 0x80000000u + 105u * 65536u + 1020u);
  // A recipient without a number gets this text in its place, with a blank at the end.
  EXPECT_EQ(before, (std::vector<std::string>{"Zed - No Fax Number "}));
  EXPECT_EQ(after, before);
  const auto boxes = plat::messageBoxLog();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "You have selected too many recipients.\rThe maximum number of recipients is 2.");
  EXPECT_EQ(boxes[0].caption, "Select Recipient from Address Book");
  // The removal was made in the dialog's own list, so after the cancel both the count and the
  // record are as they went in.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(field(records.data[0], svabook::recip::kName), "Zed");
  EXPECT_EQ(std::count(records.data[1].begin(), records.data[1].end(), kSentinel),
            static_cast<long>(svabook::recip::kSize));
  m_book.close(h);
}

TEST_F(AddressBookApi, CreateContactStoresTheFaxByTheFlagsAndRefusesAnEmptyRecord) {
  makeProfile();
  UABHandle* h = openProfiles();
  ASSERT_NE(h, nullptr);
  // Without a flag the number goes to the business fax, with kContactHomeFax to the home fax. A
  // name alone, with neither number nor e-mail, is refused.
  struct Case {
    const char *name, *fax, *email;
    uint32_t flags;
    HRESULT status;
    uint32_t faxTag;
  } cases[] = {
      {"Dora", "555 1", "", 0, 0, testbook::kBusinessFaxTag},
      {"Eve", "555 2", "eve@example.com", svabook::kContactHomeFax, 0, testbook::kHomeFaxTag},
      {"Fay", "", "", 0, svab::E_INVALIDARG, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A zeroed record ends each text copied in, and an empty text leaves its field blank.
    std::vector<uint8_t> record(svabook::recip::kSize, 0);
    std::memcpy(record.data() + svabook::recip::kName.offset, c.name, std::strlen(c.name));
    std::memcpy(record.data() + svabook::recip::kFax.offset, c.fax, std::strlen(c.fax));
    std::memcpy(record.data() + svabook::recip::kEmail.offset, c.email, std::strlen(c.email));
    EXPECT_EQ(m_book.createContact(h, 0, record.data(), c.flags), c.status);
    // Searching by name shows whether anything was stored: a refused record must leave no entry
    // behind.
    const std::string key = m_test.find(c.name);
    if (c.status != 0) {
      EXPECT_EQ(key, "");
      continue;
    }
    ASSERT_NE(key, "");
    // The result is made a string because the provider returns a pointer, and comparing that would
    // compare addresses.
    EXPECT_EQ(std::string(m_test.value(key.c_str(), c.faxTag)), c.fax);
    // The address type is set for Dora as well, who has no e-mail address.
    EXPECT_EQ(std::string(m_test.value(key.c_str(), svab::PR_ADDRTYPE)), "SMTP");
    EXPECT_EQ(std::string(m_test.value(key.c_str(), testbook::kEmailTag)), c.email);
  }
  // A handle that is not one is refused.
  UABHandle* bogus = reinterpret_cast<UABHandle*>(&cases);
  std::vector<uint8_t> record(svabook::recip::kSize, 'x');
  SV_KNOWN_DIVERGENCE(m_book.createContact(bogus, 0, record.data(), 0) == svab::E_FAIL,
                      "a handle counts only when it is one this library handed out and still lives, not "
                      "whenever its memory is writable, so that a stray pointer is refused, never used");
  m_book.close(h);
}

TEST_F(AddressBookApi, TheSetUpFallbackCreatesTheAddressBookFileAndTheProfile) {
  // The Windows Address Book library: it makes the file it is given.
  static std::string made;
  static WABOpenFn wabOpen = [](svab::IAddrBook** book, svab::IUnknown** object, WabParam* param, uint32_t) {
    *book = nullptr;
    *object = nullptr;
    // Checks the parameter block it is given: without the size 16 and a file name it makes no
    // file, and the expectations below fail.
    if (!param || param->size != 16 || !param->fileName)
      return svab::E_INVALIDARG;
    made = param->fileName;
    std::ofstream(plat::Machine::current().pathFromWindows(made)) << "wab";
    return svab::S_OK;
  };
  // The static keeps its value when the test is repeated in one process.
  made.clear();
  // Registered under its name and as number 1, so it can be found either way.
  plat::registerTestModule("WAB32.DLL", {{1, "WABOpen", reinterpret_cast<void*>(wabOpen)}});
  plat::RegKey shell, common;
  ASSERT_EQ(
      shell.create(plat::HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"),
      0u);
  // The two registry values are the pieces of the expected path: the user's folder, then the
  // program's folder below it, then the account name with ".wab".
  ASSERT_EQ(shell.writeString("AppData", "C:\\Users\\Sorva\\Application Data"), 0u);
  ASSERT_EQ(common.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common"), 0u);
  ASSERT_EQ(common.writeString("ApplicationDataFolder", "Tarvex\\Sorvana"), 0u);

  bool createChosen = false, otherEnabled = true, listEnabled = true;
  // Nothing in the registry names a current address book file, so creating one is the only choice
  // offered, and the other choice and its list are disabled.
  scriptDialog("Setup Windows Address Book", [&](Dialog& d) {
    createChosen = d.checked(svabook::kSetupCreateNew) == 1;
    otherEnabled = d.control(svabook::kSetupSelectExisting)->enabled;
    listEnabled = d.control(svabook::kSetupList)->enabled;
    d.click(kIdOk);
  });
  // No profile has been made in this test, so the logon fails first and that brings up the set-up
  // dialog.
  UABHandle* h = openProfiles();
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(createChosen);
  EXPECT_FALSE(otherEnabled);
  EXPECT_FALSE(listEnabled);
  const std::string expected =
      "C:\\Users\\Sorva\\Application Data\\Tarvex\\Sorvana\\" + plat::currentAccount() + ".wab";
  EXPECT_EQ(made, expected);
  EXPECT_TRUE(fs::exists(machine().pathFromWindows(expected)));
  plat::RegKey wab;
  ASSERT_EQ(wab.open(plat::HKEY_CURRENT_USER, "Software\\Tarvex\\Sorvana4\\Shared\\UAB Profiles\\WAB"), 0u);
  EXPECT_EQ(wab.readString("WAB File Name").value_or(""), expected);
  // A null handle asks for the library's last result and not that of an open book.
  EXPECT_EQ(m_book.lastError(nullptr), 0);
  m_book.close(h);

  // The profile is there now: the next open needs no set-up.
  h = openProfiles();
  EXPECT_NE(h, nullptr);
  m_book.close(h);
  EXPECT_EQ(modalLog().size(), 1u);
}

TEST_F(AddressBookApi, TheSetUpOffersTheCurrentFileAndAProfileThatCannotOpenStaysAsItIs) {
  plat::RegKey current;
  // The name of the current file is the unnamed value of this key; with it there, the dialog
  // offers the existing file first.
  ASSERT_EQ(current.create(plat::HKEY_CURRENT_USER, "Software\\microsoft\\WAB\\WAB4\\Wab File Name"), 0u);
  ASSERT_EQ(current.writeString("", "C:\\Books\\old.wab"), 0u);
  // Takes a pointer because the script runs later, inside the open. It is false before each use,
  // so it also shows that the dialog really came up.
  auto chooseCurrent = [](bool* offered) {
    scriptDialog("Setup Windows Address Book", [offered](Dialog& d) {
      *offered = d.checked(svabook::kSetupSelectExisting) == 1 && d.control(svabook::kSetupList)->enabled &&
                 d.control(svabook::kSetupList)->items == std::vector<std::string>{"C:\\Books\\old.wab"};
      d.click(kIdOk);
    });
  };

  // A profile that exists but whose provider library is missing: the set-up cannot make it again.
  UABServiceSpec spec{};
  std::strcpy(spec.serviceName, "TestBook");
  ASSERT_EQ(m_book.createProfile("Broken", 1, &spec), 1);
  // With the library hidden the profile exists but cannot be logged on to. That brings up the
  // set-up, whose own profile creation then fails because the name is taken.
  plat::hideModule("svabtestbook.dll");
  bool offered = false;
  chooseCurrent(&offered);
  EXPECT_EQ(m_book.open(0, "Broken", 0), nullptr);
  EXPECT_TRUE(offered);
  // The status has to be an error that says more than the general E_FAIL.
  const HRESULT firstOpen = m_book.lastError(nullptr);
  EXPECT_LT(firstOpen, 0);
  EXPECT_NE(firstOpen, svab::E_FAIL);
  plat::resetModuleSeams();

  // A missing profile is made for the chosen file, with a WAB service; no file is made.
  offered = false;
  chooseCurrent(&offered);
  UABHandle* h = openProfiles();
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(offered);
  plat::RegKey wab;
  // The name of a file is stored only when the set-up creates one. Here an existing file was
  // chosen, so even the key is missing.
  EXPECT_NE(wab.open(plat::HKEY_CURRENT_USER, "Software\\Tarvex\\Sorvana4\\Shared\\UAB Profiles\\WAB"), 0u);
  m_book.close(h);
}

TEST_F(AddressBookApi, OpenFailsAtOnceWhileTheSetUpDialogIsOpenAndAfterACancel) {
  // A cancelled set-up leaves the status of the failed logon.
  UABHandle* h = openProfiles();
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(m_book.lastError(nullptr), svab::MAPI_E_LOGON_FAILED);
  EXPECT_EQ(modalLog(), (std::vector<ModalRecord>{{"Setup Windows Address Book", kIdCancel, false}}));

  // A dialog without controls is enough, because only its caption has to match. It is created but
  // not run, so it stays open during the next call.
  const DialogTemplate open{"Setup Windows Address Book", 100, 50, "MS Sans Serif", 8, {}};
  auto shown = Dialog::create(open, 0, [](Dialog&, const Notification&) { return false; });
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(openProfiles(), nullptr);
  // The second open returns at once with the status 1. It differs from the logon error above, so a
  // caller can tell a set-up in progress from a failed one.
  EXPECT_EQ(m_book.lastError(nullptr), 1);
  EXPECT_EQ(modalLog().size(), 1u);  // no second set-up dialog
}

TEST_F(AddressBookApi, TheProfileFunctionsSetTheLastResult) {
  // Each call is followed by a look at the last result, since 0 or 1 alone does not say why it
  // failed. An empty name is refused, but a profile without services is allowed.
  EXPECT_EQ(m_book.createProfile("", 0, nullptr), 0);
  EXPECT_EQ(m_book.lastError(nullptr), svab::E_INVALIDARG);
  EXPECT_EQ(m_book.createProfile("Empty", 0, nullptr), 1);
  EXPECT_EQ(m_book.lastError(nullptr), 0);
  EXPECT_EQ(m_book.createProfile("Empty", 0, nullptr), 0);  // it exists
  EXPECT_LT(m_book.lastError(nullptr), 0);

  // The editor: a cancel counts as success; an unknown profile is not found.
  EXPECT_EQ(m_book.adminProfiles(0, "Empty"), 1);
  EXPECT_EQ(m_book.lastError(nullptr), kUserCancel);
  scriptDialog("Address Books", [](Dialog& d) { d.click(kIdOk); });
  EXPECT_EQ(m_book.adminProfiles(0, "Empty"), 1);
  EXPECT_EQ(m_book.lastError(nullptr), 0);
  EXPECT_EQ(m_book.adminProfiles(0, "Nowhere"), 0);
  EXPECT_EQ(m_book.lastError(nullptr), svab::MAPI_E_NOT_FOUND);
}

TEST_F(AddressBookApi, ANonRemovableServiceCannotBeDeletedInTheEditor) {
  makeProfile(1);
  bool deleteEnabled = true;
  std::vector<std::string> items;
  scriptDialog("Address Books", [&](Dialog& d) {
    items = d.control(1005)->items;
    deleteEnabled = d.control(1007)->enabled;
    d.click(kIdOk);
  });
  EXPECT_EQ(m_book.adminProfiles(0, "Profiles"), 1);
  // The editor lists the display name from the service list, "Test Book", and not the service's
  // name "TestBook".
  EXPECT_EQ(items, (std::vector<std::string>{"Test Book"}));
  // Read in the script without selecting a row first; the service was added with the flag 1 by
  // makeProfile.
  EXPECT_FALSE(deleteEnabled);
}

TEST_F(AddressBookApi, ContainerListsAreFlatRecordsOfTheTree) {
  makeProfile();
  // Longer than the 64 characters a record's name field takes, as the 130 digits below are longer
  // than the 120 of a number.
  const std::string longName(80, 'n');
  const char* carl = m_test.add("pab", svab::MAPI_MAILUSER, longName.c_str());
  m_test.set(carl, testbook::kBusinessFaxTag, std::string(130, '1').c_str());
  m_test.set(m_test.find(longName.c_str()), testbook::kHomeFaxTag, "22");
  m_test.add("pab", svab::MAPI_DISTLIST, "Group");
  UABHandle* h = openProfiles();
  ASSERT_NE(h, nullptr);

  uint32_t count = 0;
  EXPECT_EQ(m_book.containerList(nullptr, &count), 0);  // no instance yet
  ASSERT_EQ(m_book.createSd(h), 1);
  // Without a buffer the call only counts: Test Contacts and Work make 2.
  ASSERT_EQ(m_book.containerList(nullptr, &count), 1);
  ASSERT_EQ(count, 2u);
  std::vector<uint8_t> containers(2 * svabook::contrec::kSize, kSentinel);
  uint8_t* buffer = containers.data();
  // One record of room for two containers fails and writes nothing at all, unlike recipList below,
  // which fills what fits.
  uint32_t tooFew = 1;
  EXPECT_EQ(m_book.containerList(&buffer, &tooFew), 0);
  EXPECT_EQ(std::count(containers.begin(), containers.end(), kSentinel), static_cast<long>(containers.size()));
  ASSERT_EQ(m_book.containerList(&buffer, &count), 1);
  // The words lie at odd offsets such as 65 and 69, so they are read byte by byte and not through
  // a cast pointer.
  auto word = [](const uint8_t* p) { return plat::loadLe32(p); };
  const uint8_t* work = buffer + svabook::contrec::kSize;
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer), "Test Contacts");
  EXPECT_EQ(word(buffer + 69), 1u);
  EXPECT_EQ(word(buffer + 73), 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(work), "Work");
  EXPECT_EQ(word(work + 69), 2u);
  // Work carries at 73 the number that the top container has at 69, and the top container itself
  // has 0 there.
  EXPECT_EQ(word(work + 73), 1u);

  // An empty container gives one blank record.
  uint32_t n = 0;
  // The word at 65 is the reference that recipList takes to name a container.
  ASSERT_EQ(m_book.recipList(word(work + 65), nullptr, &n), 1);
  EXPECT_EQ(n, 1u);
  // The top container: its sub-container, then its entries, names and numbers cut to their fields.
  ASSERT_EQ(m_book.recipList(word(buffer + 65), nullptr, &n), 1);
  ASSERT_EQ(n, 3u);
  std::vector<uint8_t> entries(n * svabook::sdrec::kSize, kSentinel);
  uint8_t* out = entries.data();
  // A buffer for one record less (the container grew since the count): filled, no more.
  uint32_t room = n - 1;
  ASSERT_EQ(m_book.recipList(word(buffer + 65), &out, &room), 1);
  EXPECT_EQ(room, n - 1);
  EXPECT_EQ(std::count(entries.end() - svabook::sdrec::kSize, entries.end(), kSentinel),
            static_cast<long>(svabook::sdrec::kSize));
  ASSERT_EQ(m_book.recipList(word(buffer + 65), &out, &n), 1);
  const uint8_t* mail = out + svabook::sdrec::kSize;
  EXPECT_EQ(word(out), svabook::kKindContainer);
  EXPECT_EQ(word(mail), svabook::kKindMailUser);
  // The name starts at 8; 64 characters and a terminator end at 73, where the first number starts.
  // 120 digits and a terminator then end at 194, where the second one begins.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mail + 8)), std::string(64, 'n'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mail + 73)), std::string(120, '1'));
  EXPECT_STREQ(reinterpret_cast<const char*>(mail + 194), "22");
  // The sum comes to one record after the mail user, so this is the third record, the list.
  EXPECT_EQ(word(mail + 2 * svabook::sdrec::kSize - svabook::sdrec::kSize), svabook::kKindDistList);

  // A second instance replaces the first: the old references name nothing.
  ASSERT_EQ(m_book.createSd(h), 1);
  // A reference belongs to the instance that gave it out; after the replacement it is refused
  // instead of naming some container of the new one.
  EXPECT_EQ(m_book.recipList(word(buffer + 65), nullptr, &n), 0);
  m_book.destroySd();
  m_book.close(h);
}

}  // namespace
