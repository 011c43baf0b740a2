// svabwab under the address book API: a profile whose service is the personal address book file,
// its contacts listed by the Address Book dialog through the provider and its wrappers.
#include <gtest/gtest.h>

#include <tuple>
#include <utility>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "plat/ascii.h"
#include "plat/ini.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/module_testing.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "plat/wabstore.h"
#include "svabcore.h"
#include "svabook.h"
#include "svtest/ab_provider.h"
#include "svtest/machine_fixture.h"

using namespace plat::ui;
using svab::HRESULT;
using svab::MAPI_E_USER_CANCEL;
using svab::S_OK;
namespace wab = plat::wab;
using Bytes = std::vector<uint8_t>;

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
    logOff();
    plat::resetModuleSeams();
    if (m_provider)
      plat::FreeLibrary(m_provider);
    if (m_coreLib)
      plat::FreeLibrary(m_coreLib);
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

  // The core as svabook loaded it.
  plat::HMODULE m_core() {
    // Loaded on first use and kept, so repeated calls hold a single reference, which TearDown
    // gives back.
    if (!m_coreLib)
      m_coreLib = plat::LoadLibrary("SVABCORE.dll");
    return m_coreLib;
  }

  // The profile "Profiles" with the one service of the file.
  bool makeProfile() {
    UABServiceSpec spec{};
    std::strcpy(spec.serviceName, "WAB");
    return m_createProfile("Profiles", 1, &spec) == 1;
  }

  // The profile made and the core's logon to it into m_book and m_session; svtest::ab's allocator
  // is the core's from here on.
  HRESULT logOn() {
    if (!makeProfile() || !svtest::ab::g_core.load(m_core()))
      return svab::E_FAIL;
    return plat::procAddress<decltype(&UABOpen)>(m_core(), "UABOpen")(0, "Profiles", 0, 0, 0, 0, &m_book, &m_session);
  }
  // The end of the logon: the book released, then the session.
  void logOff() {
    for (svab::IUnknown* held : {static_cast<svab::IUnknown*>(std::exchange(m_book, nullptr)),
                                 static_cast<svab::IUnknown*>(std::exchange(m_session, nullptr))})
      if (held)
        held->Release();
  }

  // The provider opened through its own export on the user's default file, with the core's side
  // played by m_section and m_support.
  void openProvider(svab::IAddrBook** book) {
    ASSERT_TRUE(svtest::ab::g_core.load(m_core()));
    m_provider = plat::LoadLibrary("svabwab.dll");
    ASSERT_NE(m_provider, nullptr);
    auto providerOpen = plat::procAddress<svab::ABProviderOpenFn>(m_provider, "ABProviderOpen");
    ASSERT_NE(providerOpen, nullptr);
    m_section.name = "Personal";
    m_section.hasSource = false;  // the user's default file
    ASSERT_EQ(providerOpen(m_provider, &m_support, &m_section, 0, 0x00080000, svtest::ab::allocateBuffer,
                           svtest::ab::allocateMore, svtest::ab::freeBuffer, book),
              S_OK);
  }

  plat::HMODULE m_lib = nullptr, m_coreLib = nullptr, m_provider = nullptr;
  svtest::ab::Section m_section;
  svtest::ab::Support m_support;
  svab::IAddrBook* m_book = nullptr;
  svab::IUABSession* m_session = nullptr;
  decltype(&OpenAddressBook) m_open = nullptr;
  decltype(&CloseAddressBook) m_close = nullptr;
  decltype(&DisplayAddressBook) m_show = nullptr;
  decltype(&CreateProfile) m_createProfile = nullptr;
};

// svabwab's dialog controls.
namespace svabwab_ids {
// Repeats the values of the provider's dialogs.h, and has to change with them.
constexpr int kBrowse = 1000, kPath = 1001, kName = 1002, kEntryTypes = 1004;
}

// An entry directly under the file's top container. An empty string stands for a number or address
// the contact does not have.
wab::Entry contact(const char* name, const char* businessFax, const char* homeFax, const char* email) {
  wab::Entry e;
  e.parent = wab::kTopContainer;
  e.name = name;
  e.businessFax = businessFax;
  e.homeFax = homeFax;
  e.email = email;
  return e;
}

// The first rows of a table with the columns given; nullptr where the table refuses.
svab::SRowSet* firstRows(svab::IMAPITable* table, std::initializer_list<uint32_t> tags, int32_t count) {
  std::vector<uint32_t> columns{static_cast<uint32_t>(tags.size())};
  columns.insert(columns.end(), tags);
  EXPECT_EQ(table->SetColumns(reinterpret_cast<svab::SPropTagArray*>(columns.data()), 0), S_OK);
  svab::SRowSet* rows = nullptr;
  EXPECT_EQ(table->QueryRows(count, 0, &rows), S_OK);
  return rows;
}

// The container (or entry) an id opens through the address book; the root for no id.
svab::IABContainer* openContainer(svab::IAddrBook* book, const std::vector<uint8_t>& id) {
  uint32_t type = 0;
  svab::IUnknown* object = nullptr;
  EXPECT_EQ(book->OpenEntry(static_cast<uint32_t>(id.size()), (svab::ENTRYID*)(id.empty() ? nullptr : id.data()),
                            nullptr, 0, &type, &object),
            S_OK);
  return static_cast<svab::IABContainer*>(object);
}

// A table's first 50 rows as display name and entry id; the table is released.
std::vector<std::pair<std::string, std::vector<uint8_t>>> namesAndIds(svab::IMAPITable* table) {
  svab::SRowSet* rows = firstRows(table, {svab::PR_DISPLAY_NAME, svab::PR_ENTRYID}, 50);
  std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
  for (uint32_t i = 0; rows && i < rows->cRows; ++i) {
    const auto& v = rows->aRow[i].lpProps;
    out.emplace_back(v[0].Value.lpszA,
                     std::vector<uint8_t>(v[1].Value.bin.lpb, v[1].Value.bin.lpb + v[1].Value.bin.cb));
  }
  svtest::ab::freeRows(rows);
  table->Release();
  return out;
}

std::vector<std::string> namesOf(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows)
    out.push_back(r.first);
  return out;
}

// The id of a container's child container of that name, empty if there is none.
std::vector<uint8_t> childId(svab::IABContainer* parent, const std::string& name) {
  svab::IMAPITable* hierarchy = nullptr;
  EXPECT_EQ(parent->GetHierarchyTable(1, &hierarchy), S_OK);
  std::vector<uint8_t> found;
  for (auto& [child, id] : namesAndIds(hierarchy))
    if (child == name)
      found = std::move(id);
  return found;
}

TEST_F(WabProvider, TheAddressBookDialogListsTheFilesContacts) {
  fill({contact("Bob Baker", "555 0200", "", "bob@example.test"),
        contact("Alice Archer", "+1 (555) 0100", "555-0101", "alice@example.test")});
  ASSERT_TRUE(makeProfile());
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
  ASSERT_TRUE(makeProfile());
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

// The service's settings dialog through the core's message-service administration: what OK
// takes, what it refuses and the message it shows.
TEST_F(WabProvider, TheSettingsDialogChecksTheNameAndThePath) {
  const std::string defaultFile = "C:\\ab\\book.wab";
  std::filesystem::create_directories(machine().pathFromWindows("C:\\ab"));
  ASSERT_TRUE(wab::Store::open(machine().pathFromWindows(defaultFile), true));
  auto admin = plat::procAddress<decltype(&UABAdminProfiles)>(m_core(), "UABAdminProfiles");
  ASSERT_NE(admin, nullptr);
  svab::IUABProfAdmin* profiles = nullptr;
  ASSERT_EQ(admin(0, &profiles), S_OK);
  ASSERT_EQ(profiles->CreateProfile("Settings", 0, 0), S_OK);
  svab::IUABServiceAdmin* services = nullptr;
  ASSERT_EQ(profiles->AdminServices("Settings", 0, &services), S_OK);
  ASSERT_EQ(services->CreateMsgService("WAB", "", "", 0, 0, 0), S_OK);
  svab::IMAPITable* table = nullptr;
  ASSERT_EQ(services->GetMsgServiceTable(0, &table), S_OK);
  svab::SRowSet* rows = firstRows(table, {svab::PR_SERVICE_UID}, 1);
  ASSERT_TRUE(rows && rows->cRows == 1);
  svab::MAPIUID uid;
  std::memcpy(uid.ab, rows->aRow[0].lpProps[0].Value.bin.lpb, 16);
  plat::procAddress<void (*)(svab::SRowSet*)>(m_core(), "UABFreeProws")(rows);
  table->Release();
  const std::string noExtension = defaultFile.substr(0, defaultFile.size() - 4);

  struct Case {
    const char* what;
    std::string name, path, browsed;
    HRESULT answer;
    std::string message;  // the box shown, if any
    std::string savedName, savedPath;
  } cases[] = {
      {"no name", "  ", defaultFile, "", MAPI_E_USER_CANCEL, "Name is not specified.", "", ""},
      {"a file that is not there", "Book", "C:\\nowhere\\book.wab", "", MAPI_E_USER_CANCEL,
       "Specified file does not exist.\nCheck the file name.", "", ""},
      {"a folder, no file name", "Book", "C:\\", "", MAPI_E_USER_CANCEL,
       "Specified file does not exist.\nCheck the file name.", "", ""},
      {"no extension: .wab added", " Office ", noExtension, "", S_OK, "", "Office", defaultFile},
      {"browsed, in lower case", "Office", "", "C:\\AB\\Book.WAB", S_OK, "", "Office", "c:\\ab\\book.wab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    plat::resetMessageBoxes();
    if (!c.browsed.empty()) {
      plat::ui::CommonAnswer answer;
      answer.ok = true;
      answer.path = c.browsed;
      scriptCommonDialog(CommonDialog::kOpen, answer);
    }
    plat::ui::resetHelp();
    scriptDialog("Add/Edit Windows Address Book", [&](Dialog& d) {
      // Help over a control, and the right button's help of the window clicked.
      EXPECT_TRUE(d.help(svabwab_ids::kName));
      EXPECT_TRUE(d.contextMenu(svabwab_ids::kBrowse, {10, 10}));
      EXPECT_TRUE(d.contextMenu(0, {10, 10}));
      d.type(svabwab_ids::kName, c.name);
      if (c.browsed.empty())
        d.type(svabwab_ids::kPath, c.path);
      else
        d.click(svabwab_ids::kBrowse);
      d.click(kIdOk);
      if (!d.ended())
        d.click(kIdCancel);
    });
    EXPECT_EQ(services->ConfigureMsgService(&uid, 0, svab::SERVICE_UI_ALWAYS, 0, nullptr), c.answer);
    std::vector<std::tuple<plat::UINT, int, uint32_t>> helped;
    for (const auto& r : plat::ui::helpLog())
      if (r.command != plat::ui::help::kQuit)
        helped.emplace_back(r.command, r.controlId, r.topic);
    EXPECT_EQ(helped, (std::vector<std::tuple<plat::UINT, int, uint32_t>>{
                          {plat::ui::help::kWmHelp, svabwab_ids::kName, 3841},
                          {plat::ui::help::kContextMenu, svabwab_ids::kBrowse, 3843},
                          {plat::ui::help::kContextMenu, 0, 0}}));
    const auto boxes = plat::messageBoxLog();
    if (c.message.empty()) {
      EXPECT_TRUE(boxes.empty());
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.message);
      EXPECT_EQ(boxes[0].caption, "Add/Edit Windows Address Book");
    }
    if (c.answer != S_OK)
      continue;
    svab::IProfSect* section = nullptr;
    ASSERT_EQ(services->OpenProfileSection(&uid, nullptr, 0, &section), S_OK);
    uint32_t wanted[3] = {2, svab::PR_DISPLAY_NAME, svab::PR_UAB_SOURCE};
    uint32_t count = 0;
    svab::SPropValue* values = nullptr;
    ASSERT_EQ(section->GetProps(reinterpret_cast<svab::SPropTagArray*>(wanted), 0, &count, &values), S_OK);
    EXPECT_STREQ(values[0].Value.lpszA, c.savedName.c_str());
    EXPECT_STREQ(values[1].Value.lpszA, c.savedPath.c_str());
    plat::procAddress<decltype(&UABFreeBuffer)>(m_core(), "UABFreeBuffer")(values);
    section->Release();
  }
  services->Release();
  profiles->Release();
}

// NewEntry without a template asks for the kind of entry; Cancel answers the user's cancel.
TEST_F(WabProvider, NewEntryWithoutATemplateAsksForTheKind) {
  fill({contact("Bob Baker", "555 0200", "", "")});
  ASSERT_EQ(logOn(), S_OK);
  // The file's container, as the core's root lists it.
  svab::IABContainer* root = openContainer(m_book, {});
  ASSERT_NE(root, nullptr);
  const auto container = childId(root, "Contacts");
  root->Release();
  ASSERT_FALSE(container.empty());

  std::vector<std::string> kinds;
  scriptDialog("New Entry", [&](Dialog& d) {
    kinds = d.control(svabwab_ids::kEntryTypes)->items;
    d.click(kIdCancel);
  });
  uint32_t cb = 0;
  svab::ENTRYID* made = nullptr;
  EXPECT_EQ(m_book->NewEntry(0, 0, static_cast<uint32_t>(container.size()), (svab::ENTRYID*)container.data(), 0,
                             nullptr, &cb, &made),
            svab::MAPI_E_USER_CANCEL);
  EXPECT_EQ(kinds, (std::vector<std::string>{"WAB Contact", "WAB Distribution List"}));
  EXPECT_EQ(made, nullptr);
  logOff();
}

// The 21-byte root id is no id only where an entry is opened; CompareEntryIDs and Advise refuse a
// missing id themselves. The provider is opened through its own export, with the core's side
// played by the test.
TEST_F(WabProvider, TheRootIdOpensTheRootAndMissingIdsAreRefused) {
  fill({contact("Dora Dean", "555 0400", "", "")});
  svab::IAddrBook* book = nullptr;
  ASSERT_NO_FATAL_FAILURE(openProvider(&book));
  std::vector<uint8_t> root(21, 0);  // the header with the service's UID and one zero
  std::memcpy(root.data() + 4, m_section.uid.ab, 16);
  uint32_t type = 0;
  svab::IUnknown* object = nullptr;
  ASSERT_EQ(book->OpenEntry(0, nullptr, nullptr, 0, &type, &object), S_OK);
  svab::IMAPITable* hierarchy = nullptr;
  ASSERT_EQ(static_cast<svab::IABContainer*>(object)->GetHierarchyTable(0, &hierarchy), S_OK);
  svab::SRowSet* rows = firstRows(hierarchy, {svab::PR_ENTRYID}, 1);
  ASSERT_TRUE(rows && rows->cRows == 1);
  const svab::SBinary& first = rows->aRow[0].lpProps[0].Value.bin;
  std::vector<uint8_t> contacts(first.lpb, first.lpb + first.cb);
  svtest::ab::freeRows(rows);
  hierarchy->Release();
  object->Release();
  ASSERT_GT(contacts.size(), 21u);
  auto* rootId = reinterpret_cast<svab::ENTRYID*>(root.data());
  auto* contactsId = reinterpret_cast<svab::ENTRYID*>(contacts.data());
  const auto cbContacts = static_cast<uint32_t>(contacts.size());
  ASSERT_EQ(book->OpenEntry(cbContacts, contactsId, nullptr, 0, &type, &object), S_OK);
  auto* container = static_cast<svab::IABContainer*>(object);

  const auto opens = [&](HRESULT h, svab::IUnknown** opened) {
    if (*opened)
      (*opened)->Release();
    return h;
  };
  svab::IUnknown* a = nullptr;
  svab::IUnknown* b = nullptr;
  uint32_t same = 2, other = 2, missing = 2, none = 2, connection = 0;
  struct Case {
    const char* what;
    HRESULT answer, expected;
  } cases[] = {
      {"the address book's OpenEntry", opens(book->OpenEntry(21, rootId, nullptr, 0, &type, &a), &a), S_OK},
      {"a container's OpenEntry", opens(container->OpenEntry(21, rootId, nullptr, 0, &type, &b), &b), S_OK},
      // Elsewhere the root id reaches the file as its one byte after the header, not as no id.
      {"CompareEntryIDs of the root with itself", book->CompareEntryIDs(21, rootId, 21, rootId, 0, &same), S_OK},
      {"CompareEntryIDs of the root with a container",
       book->CompareEntryIDs(21, rootId, cbContacts, contactsId, 0, &other), S_OK},
      {"CompareEntryIDs of the root with no id", book->CompareEntryIDs(21, rootId, 0, nullptr, 0, &missing),
       svab::MAPI_E_UNKNOWN_ENTRYID},
      {"CompareEntryIDs of no ids", book->CompareEntryIDs(0, nullptr, 0, nullptr, 0, &none),
       svab::MAPI_E_UNKNOWN_ENTRYID},
      {"Advise without an id", book->Advise(0, nullptr, 0, nullptr, &connection), svab::MAPI_E_UNKNOWN_ENTRYID},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.answer, c.expected) << c.what;
  EXPECT_EQ(same, 1u);
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(missing, 2u);
  container->Release();
  book->Release();
}

// A list of the file made, filled and grown through the provider: its templates, CopyEntries
// one member at a time and CreateEntry in the list's container.
// An id routed to the provider by its UID but without the provider's header (the 20 header bytes
// alone): OpenEntry answers MAPI_E_INVALID_ENTRYID, every other operation MAPI_E_UNKNOWN_ENTRYID.
TEST_F(WabProvider, AnIdWithoutTheHeaderIsRefusedByEveryOperation) {
  fill({contact("Alice Archer", "555 0100", "", "")});
  ASSERT_EQ(logOn(), S_OK);
  uint32_t type = 0;
  svab::IUnknown* object = nullptr;
  ASSERT_EQ(m_book->OpenEntry(0, nullptr, nullptr, 0, &type, &object), S_OK);
  auto* top = static_cast<svab::IABContainer*>(object);
  svab::IMAPITable* table = nullptr;
  ASSERT_EQ(top->GetHierarchyTable(0, &table), S_OK);
  svab::SRowSet* rows = firstRows(table, {svab::PR_ENTRYID}, 1);
  ASSERT_TRUE(rows && rows->cRows == 1);
  const svab::SBinary& first = rows->aRow[0].lpProps[0].Value.bin;
  ASSERT_GT(first.cb, 20u);
  std::vector<uint8_t> bare(first.lpb, first.lpb + 20);  // the service's header without an id
  std::vector<uint8_t> ofProvider(first.lpb, first.lpb + first.cb);
  svtest::ab::freeRows(rows);
  table->Release();
  top->Release();
  auto* id = reinterpret_cast<svab::ENTRYID*>(bare.data());
  svab::IUnknown* opened = nullptr;
  ASSERT_EQ(m_book->OpenEntry(static_cast<uint32_t>(ofProvider.size()), (svab::ENTRYID*)ofProvider.data(), nullptr, 0,
                              &type, &opened),
            S_OK);
  auto* contacts = static_cast<svab::IABContainer*>(opened);
  svab::SBinary one{20, bare.data()};
  svab::ENTRYLIST list{1, &one};
  svab::UIParam window = 0;
  uint32_t connection = 0;
  svab::IMAPIProp* made = nullptr;
  struct Case {
    const char* what;
    HRESULT answer, expected;
  } cases[] = {
      {"the address book's OpenEntry", m_book->OpenEntry(20, id, nullptr, 0, &type, &object),
       svab::MAPI_E_INVALID_ENTRYID},
      {"a container's OpenEntry", contacts->OpenEntry(20, id, nullptr, 0, &type, &object),
       svab::MAPI_E_INVALID_ENTRYID},
      {"Details", m_book->Details(&window, nullptr, nullptr, 20, id, nullptr, nullptr, nullptr, 0),
       svab::MAPI_E_UNKNOWN_ENTRYID},
      {"Advise", m_book->Advise(20, id, 0, nullptr, &connection), svab::MAPI_E_UNKNOWN_ENTRYID},
      {"a container's CreateEntry", contacts->CreateEntry(20, id, 0, &made), svab::MAPI_E_UNKNOWN_ENTRYID},
      {"a container's DeleteEntries", contacts->DeleteEntries(&list, 0), svab::MAPI_E_UNKNOWN_ENTRYID},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.answer, c.expected) << c.what;
  contacts->Release();
  logOff();
}

TEST_F(WabProvider, AListIsMadeAndTakesMembersThroughTheProvider) {
  fill({contact("Alice Archer", "555 0100", "", ""), contact("Bob Baker", "555 0200", "", "")});
  ASSERT_EQ(logOn(), S_OK);
  const auto openId = [&](const std::vector<uint8_t>& id) { return openContainer(m_book, id); };
  const auto templateOf = [&](svab::IMAPIProp* object, uint32_t tag) {
    uint32_t tags[2] = {1, tag};
    uint32_t count = 0;
    svab::SPropValue* values = nullptr;
    EXPECT_EQ(object->GetProps(reinterpret_cast<svab::SPropTagArray*>(tags), 0, &count, &values), S_OK);
    Bytes id;
    if (values && values[0].ulPropTag == tag)
      id.assign(values[0].Value.bin.lpb, values[0].Value.bin.lpb + values[0].Value.bin.cb);
    (void)svtest::ab::freeBuffer(values);
    return id;
  };
  const auto save = [](svab::IMAPIProp* object, const char* name) {
    svab::SPropValue v{};
    v.ulPropTag = svab::PR_DISPLAY_NAME;
    std::string text = name;
    v.Value.lpszA = text.data();
    EXPECT_EQ(object->SetProps(1, &v, nullptr), S_OK);
    EXPECT_EQ(object->SaveChanges(svab::KEEP_OPEN_READWRITE), S_OK);
  };

  // The file's container from the core's root.
  svab::IABContainer* root = openId({});
  ASSERT_NE(root, nullptr);
  const Bytes containerId = childId(root, "Contacts");
  root->Release();
  svab::IABContainer* contacts = openId(containerId);
  ASSERT_NE(contacts, nullptr);

  // A new list from the container's template.
  const Bytes listTemplate = templateOf(contacts, svab::PR_DEF_CREATE_DL);
  ASSERT_GT(listTemplate.size(), 20u) << "a template with the provider's header";
  svab::IMAPIProp* made = nullptr;
  ASSERT_EQ(
      contacts->CreateEntry(static_cast<uint32_t>(listTemplate.size()), (svab::ENTRYID*)listTemplate.data(), 0, &made),
      S_OK);
  save(made, "Team");
  made->Release();
  svab::IMAPITable* table = nullptr;
  ASSERT_EQ(contacts->GetContentsTable(0, &table), S_OK);
  const auto entries = namesAndIds(table);
  ASSERT_EQ(namesOf(entries), (std::vector<std::string>{"Alice Archer", "Bob Baker", "Team"}));
  svab::IABContainer* list = openId(entries[2].second);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(templateOf(list, svab::PR_DEF_CREATE_MAILUSER), templateOf(contacts, svab::PR_DEF_CREATE_MAILUSER))
      << "the list answers its container's templates";

  Bytes foreign = entries[0].second;
  foreign[5] ^= 0xFF;  // not the provider's header
  struct Copy {
    const char* what;
    std::vector<Bytes> ids;
    HRESULT answer;
    std::vector<std::string> members;
  } copies[] = {
      {"no entries", {}, S_OK, {}},
      {"an id without the header: nothing copied", {entries[0].second, foreign}, svab::MAPI_E_UNKNOWN_ENTRYID, {}},
      {"one of two refused", {entries[0].second, containerId}, svab::MAPI_W_PARTIAL_COMPLETION, {"Alice Archer"}},
      {"both", {entries[0].second, entries[1].second}, S_OK, {"Alice Archer", "Bob Baker"}},
  };
  for (auto& c : copies) {
    SCOPED_TRACE(c.what);
    std::vector<svab::SBinary> bins;
    for (auto& id : c.ids)
      bins.push_back({static_cast<uint32_t>(id.size()), id.data()});
    svab::ENTRYLIST given{static_cast<uint32_t>(bins.size()), bins.data()};
    EXPECT_EQ(list->CopyEntries(&given, 0, nullptr, 0), c.answer);
    ASSERT_EQ(list->GetContentsTable(0, &table), S_OK);
    EXPECT_EQ(namesOf(namesAndIds(table)), c.members);
  }

  // CreateEntry of the list: a template without the header is refused; a new contact in the
  // container, joined and handed out to be filled in.
  EXPECT_EQ(list->CreateEntry(static_cast<uint32_t>(foreign.size()), (svab::ENTRYID*)foreign.data(), 0, &made),
            svab::MAPI_E_UNKNOWN_ENTRYID);
  const Bytes userTemplate = templateOf(list, svab::PR_DEF_CREATE_MAILUSER);
  ASSERT_EQ(
      list->CreateEntry(static_cast<uint32_t>(userTemplate.size()), (svab::ENTRYID*)userTemplate.data(), 0, &made),
      S_OK);
  save(made, "Dan Dale");
  made->Release();
  ASSERT_EQ(list->GetContentsTable(0, &table), S_OK);
  EXPECT_EQ(namesOf(namesAndIds(table)), (std::vector<std::string>{"Alice Archer", "Bob Baker", "Dan Dale"}));
  ASSERT_EQ(contacts->GetContentsTable(0, &table), S_OK);
  EXPECT_EQ(namesOf(namesAndIds(table)), (std::vector<std::string>{"Alice Archer", "Bob Baker", "Dan Dale", "Team"}));
  list->Release();
  contacts->Release();
  logOff();
}

// Entries made, changed, copied and deleted through the core reach the file through the provider
// and the address book's own dialogs: the provider's New Entry picks the kind, the book's
// Properties fills it in, and what was done is in the file when the profile is closed.
TEST_F(WabProvider, EntriesMadeChangedCopiedAndDeletedThroughTheCoreStayInTheFile) {
  fill({contact("Alice Archer", "555 0100", "", "")});
  ASSERT_EQ(logOn(), S_OK);
  const auto openId = [&](const std::vector<uint8_t>& id) { return openContainer(m_book, id); };
  svab::IABContainer* root = openId({});
  ASSERT_NE(root, nullptr);
  const Bytes containerId = childId(root, "Contacts");
  ASSERT_GT(containerId.size(), 20u);
  svab::IABContainer* contacts = openId(containerId);
  ASSERT_NE(contacts, nullptr);
  const auto names = [&] {
    svab::IMAPITable* table = nullptr;
    EXPECT_EQ(contacts->GetContentsTable(0, &table), S_OK);
    return namesOf(namesAndIds(table));
  };

  // New: the provider's kind (a contact), then the book's properties.
  scriptDialog("New Entry", [](Dialog& d) { d.click(kIdOk); });
  scriptDialog("Properties", [](Dialog& d) {
    d.type(1001, "Carl Cole");
    d.type(1003, "555 0300");
    d.click(kIdOk);
  });
  uint32_t cb = 0;
  svab::ENTRYID* made = nullptr;
  ASSERT_EQ(m_book->NewEntry(0, 0, static_cast<uint32_t>(containerId.size()), (svab::ENTRYID*)containerId.data(), 0,
                             nullptr, &cb, &made),
            S_OK);
  ASSERT_NE(made, nullptr);
  const Bytes carl((uint8_t*)made, (uint8_t*)made + cb);
  (void)svtest::ab::freeBuffer(made);
  ASSERT_EQ(carl.size(), 20 + wab::kEntryIdSize);
  EXPECT_EQ(Bytes(carl.begin(), carl.begin() + 20), Bytes(containerId.begin(), containerId.begin() + 20))
      << "the provider's header before the file's own id";

  // Details: the book's properties of the entry, changed.
  svab::UIParam window = 0;
  std::string shown;
  scriptDialog("Properties", [&](Dialog& d) {
    shown = d.text(1001) + "|" + d.text(1003);
    d.type(1003, "555 0301");
    d.click(kIdOk);
  });
  EXPECT_EQ(m_book->Details(&window, nullptr, nullptr, static_cast<uint32_t>(carl.size()), (svab::ENTRYID*)carl.data(),
                            nullptr, nullptr, nullptr, 1),
            S_OK);
  EXPECT_EQ(shown, "Carl Cole|555 0300");

  // Copied in its container, then the first one deleted through the core's root.
  svab::SBinary one{static_cast<uint32_t>(carl.size()), const_cast<uint8_t*>(carl.data())};
  svab::ENTRYLIST list{1, &one};
  EXPECT_EQ(contacts->CopyEntries(&list, 0, nullptr, 0), S_OK);
  EXPECT_EQ(names(), (std::vector<std::string>{"Alice Archer", "Carl Cole", "Carl Cole"}));
  EXPECT_EQ(root->DeleteEntries(&list, 0), S_OK);
  EXPECT_EQ(names(), (std::vector<std::string>{"Alice Archer", "Carl Cole"}));
  root->Release();
  contacts->Release();
  logOff();

  auto store = wab::Store::open(machine().dataDir() / "addressbook" / "default.wab", false);
  ASSERT_TRUE(store);
  auto left = (*store)->children(wab::kTopContainer, 0, 10);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 2u);
  EXPECT_EQ((*left)[1].name, "Carl Cole");
  EXPECT_EQ((*left)[1].businessFax, "555 0301");
  EXPECT_NE(wab::entryId((*left)[1].id, wab::kContact), Bytes(carl.begin() + 20, carl.end())) << "the copy";
}

// A damaged file fails the profile's logon with the file's answer, and is left as it was.
TEST_F(WabProvider, ADamagedFileFailsTheLogonAndIsLeftAsItWas) {
  fill({contact("Alice Archer", "555 0100", "", "")});
  const auto file = machine().dataDir() / "addressbook" / "default.wab";
  std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
  const auto bytes = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = bytes();
  EXPECT_EQ(logOn(), svab::MAPI_E_CORRUPT_DATA);
  EXPECT_EQ(m_book, nullptr);
  EXPECT_EQ(m_session, nullptr);
  EXPECT_EQ(bytes(), before);
}

// The book's address dialog through the provider: the caller's recipient comes back with the id it
// came with, and a picked entry gets the provider's header before the file's own id. The provider is opened
// through its own export, with the core's side played by the test.
TEST_F(WabProvider, RecipientsPickedThroughTheProviderCarryItsHeader) {
  fill({contact("Dora Dean", "555 0400", "", "dora@example.test")});
  svab::IAddrBook* book = nullptr;
  ASSERT_NO_FATAL_FAILURE(openProvider(&book));
  std::vector<uint8_t> header(20, 0);
  std::memcpy(header.data() + 4, m_section.uid.ab, 16);

  // The caller's recipient: one of the book's entries, by the provider's id.
  auto kept = header;
  const auto own = wab::entryId(2, wab::kContact);  // Dora, the file's first entry after its container
  kept.insert(kept.end(), own.begin(), own.end());
  void* block = nullptr;
  ASSERT_EQ(svtest::ab::allocateBuffer(static_cast<uint32_t>(svab::sizeOfRowSet(1)), &block), S_OK);
  auto* list = static_cast<svab::ADRLIST*>(block);
  void* values = nullptr;
  ASSERT_EQ(svtest::ab::allocateBuffer(2 * sizeof(svab::SPropValue), &values), S_OK);
  auto* v = static_cast<svab::SPropValue*>(values);
  void* bytes = nullptr;
  ASSERT_EQ(svtest::ab::allocateMore(static_cast<uint32_t>(kept.size()), values, &bytes), S_OK);
  std::memcpy(bytes, kept.data(), kept.size());
  v[0].ulPropTag = svab::PR_ENTRYID;
  v[0].Value.bin = {static_cast<uint32_t>(kept.size()), static_cast<uint8_t*>(bytes)};
  v[1].ulPropTag = svab::PR_RECIPIENT_TYPE;
  v[1].Value.ul = svab::MAPI_TO;
  list->cRows = 1;
  list->aRow[0] = {0, 2, v};

  std::vector<std::string> offered;
  scriptDialog("Address Book", [&](Dialog& d) {
    offered = d.control(1032)->items;
    d.select(1032, 0);
    d.click(1033);
    d.click(kIdOk);
  });
  svab::UIParam window = 0;
  ASSERT_EQ(book->Address(&window, nullptr, &list), S_OK);
  EXPECT_EQ(offered, std::vector<std::string>{"Dora Dean"});
  ASSERT_TRUE(list && list->cRows == 2);
  std::vector<std::vector<uint8_t>> ids;
  for (uint32_t r = 0; r < list->cRows; ++r)
    for (uint32_t i = 0; i < list->aRow[r].cValues; ++i)
      if (list->aRow[r].lpProps[i].ulPropTag == svab::PR_ENTRYID)
        ids.emplace_back(list->aRow[r].lpProps[i].Value.bin.lpb,
                         list->aRow[r].lpProps[i].Value.bin.lpb + list->aRow[r].lpProps[i].Value.bin.cb);
  EXPECT_EQ(ids, (std::vector<std::vector<uint8_t>>{kept, kept})) << "the kept one as it came, the picked one wrapped";
  svtest::ab::freeRows(list);
  book->Release();
}

}  // namespace
