// The address book providers' dialogs on a display: svabwab's "Add/Edit Windows Address Book" and
// "New Entry", svabmapi's "Add/Edit Messaging API" over the mail system's profiles, the address
// book windows of the personal address book and of the mail system behind them, reached through
// svabcore's message-service administration and its address book as the suite reaches them,
// shown through the Qt front end on an X server of the test's own (Xvfb). Screenshots go to
// build/<preset>/screenshots/ beside the model's drawings and are compared at the level of the
// controls.
#include <gtest/gtest.h>

#include <QImage>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plat/extended_mapi.h"
#include "plat/files.h"
#include "plat/ini.h"
#include "plat/module.h"
#include "plat/ui_model.h"
#include "plat/ui_qt.h"
#include "plat/wab.h"
#include "plat/wabstore.h"
#include "svabcore.h"
#include "svtest/ab_service_list.h"
#include "svtest/dialog_shots.h"
#include "svtest/machine_fixture.h"
#include "svtest/xvfb_display.h"

namespace fs = std::filesystem;
using namespace plat::ui;
namespace gdi = plat::gdi;
namespace mapi = plat::mapi;
using svab::S_OK;

namespace {

// Gives each test the two listed services, a contacts file, the loaded core and an empty profile
// named "Profiles". The pointers start as null and are filled step by step, so TearDown can tell
// how far the setup got.
class ProviderDialogsOnADisplay : public svtest::DialogDisplayFixture {
 protected:
  void SetUp() override {
    DialogDisplayFixture::SetUp();
    // A failed assertion or a skip in the base class returns only from the base's own SetUp, so it
    // has to be asked for here before going on.
    if (IsSkipped() || HasFatalFailure())
      return;
    // The first text of each row is the name the tests pass to addService; the last two are the
    // provider's library and its entry.
    ASSERT_TRUE(svtest::listAbServices(
        {{"WAB", "Windows Address Book", "Windows Address Book", "svabwab.dll", "WABServiceEntry"},
         {"MAPI", "Messaging API", "Messaging API", "svabmapi.dll", "MAPIServiceEntry"}}));
    fs::create_directories(machine().pathFromWindows("C:\\ab"));
    // The store is a temporary and is gone at the end of the statement, so the test does not hold
    // it when the provider opens the same file.
    ASSERT_TRUE(plat::wab::Store::open(machine().pathFromWindows("C:\\ab\\office.wab"), true));
    m_core = plat::LoadLibrary("SVABCORE.dll");
    ASSERT_NE(m_core, nullptr);
    svab::IUABProfAdmin* admin = nullptr;
    ASSERT_EQ(plat::procAddress<decltype(&UABAdminProfiles)>(m_core, "UABAdminProfiles")(0, &admin), S_OK);
    m_admin = admin;
    // The tests that open the address book pass this same profile name to UABOpen.
    ASSERT_EQ(m_admin->CreateProfile("Profiles", 0, 0), S_OK);
    ASSERT_EQ(m_admin->AdminServices("Profiles", 0, &m_services), S_OK);
  }

  void TearDown() override {
    // The mail system has to be ended while MAPI32.DLL is still loaded, since the entry called
    // here lies in it. The flag is separate from the handle because the library may load and its
    // initialisation still fail.
    if (m_mailStarted)
      mapiEntry<mapi::MAPIUninitializeFn>(mapi::kOrdinalUninitialize)();
    if (m_mapi32)
      plat::FreeLibrary(m_mapi32);
    // The interfaces are released before the core library is freed, as their code belongs to it.
    // The service administration goes before the profile administration it came from.
    if (m_services)
      m_services->Release();
    if (m_admin)
      m_admin->Release();
    if (m_core)
      plat::FreeLibrary(m_core);
    DialogDisplayFixture::TearDown();
  }

  // A service of the suite's profile (the WAB one with the file above); its UID.
  svab::MAPIUID addService(const char* name, const char* source) {
    // The checks in this helper are EXPECT and not ASSERT, because an ASSERT can only return from
    // a function without a result.
    EXPECT_EQ(m_services->CreateMsgService(name, "", source, 0, 0, 0), S_OK);
    svab::IMAPITable* table = nullptr;
    EXPECT_EQ(m_services->GetMsgServiceTable(0, &table), S_OK);
    // A property tag array written as plain words: the count first, then the tags. The order
    // chosen here is the order of each row's values, so lpProps[0] is the name and lpProps[1] the
    // UID.
    uint32_t tags[3] = {2, svab::PR_SERVICE_NAME, svab::PR_SERVICE_UID};
    EXPECT_EQ(table->SetColumns(reinterpret_cast<svab::SPropTagArray*>(tags), 0), S_OK);
    svab::SRowSet* rows = nullptr;
    EXPECT_EQ(table->QueryRows(10, 0, &rows), S_OK);
    svab::MAPIUID uid{};
    // The row is found by name, and the UID's 16 bytes are copied out because the rows are freed
    // just below.
    for (uint32_t i = 0; rows && i < rows->cRows; ++i)
      if (std::string(rows->aRow[i].lpProps[0].Value.lpszA) == name)
        std::memcpy(uid.ab, rows->aRow[i].lpProps[1].Value.bin.lpb, 16);
    plat::procAddress<void (*)(svab::SRowSet*)>(m_core, "UABFreeProws")(rows);
    table->Release();
    return uid;
  }

  // MAPI32.DLL's entry of `ordinal`.
  template <class Entry>
  Entry mapiEntry(uint16_t ordinal) const {
    // The cast checks nothing: the caller must name the function type that belongs to the ordinal.
    return reinterpret_cast<Entry>(plat::GetProcAddress(m_mapi32, plat::ordinalName(ordinal)));
  }
  // The mail system started (MAPI32.DLL loaded and initialised, ended with the test) with a
  // profile "Work" of the personal address books `books`.
  void startMailWithWorkProfile(std::initializer_list<const char*> books) {
    m_mapi32 = plat::LoadLibrary("MAPI32.DLL");
    ASSERT_NE(m_mapi32, nullptr);
    auto initialize = mapiEntry<mapi::MAPIInitializeFn>(mapi::kOrdinalInitialize);
    auto adminProfiles = mapiEntry<mapi::MAPIAdminProfilesFn>(mapi::kOrdinalAdminProfiles);
    // The uninitialize entry is looked up here as well, though it is not used yet, so that
    // TearDown can call it without a test.
    ASSERT_TRUE(initialize && adminProfiles && mapiEntry<mapi::MAPIUninitializeFn>(mapi::kOrdinalUninitialize));
    ASSERT_EQ(initialize(nullptr), S_OK);
    // Set directly after the initialisation succeeded, so that a later failed assertion in this
    // function still has the mail system ended.
    m_mailStarted = true;
    mapi::IProfAdmin* profiles = nullptr;
    ASSERT_EQ(adminProfiles(0, &profiles), S_OK);
    ASSERT_EQ(profiles->CreateProfile("Work", nullptr, 0, 0), S_OK);
    mapi::IMsgServiceAdmin* services = nullptr;
    ASSERT_EQ(profiles->AdminServices("Work", nullptr, 0, 0, &services), S_OK);
    // One service is made for each book, all of the same kind and told apart by their display
    // names.
    for (const char* book : books)
      ASSERT_EQ(services->CreateMsgService(mapi::kPersonalAddressBook, book, 0, 0), S_OK);
    services->Release();
    profiles->Release();
  }
  // The next Properties window filled in with Bob Baker's name, e-mail and fax numbers,
  // compared as `shot` and taken.
  void scriptBobBakersProperties(const std::string& shot) {
    // This only registers the script; it runs inside the later call that opens the window. The
    // name is therefore captured by value, as this function has returned by then.
    scriptDialog("Properties", [this, shot](Dialog& d) {
      d.type(1001, "Bob Baker");
      d.type(1002, "bob@example.com");
      d.type(1003, "555 0200");
      d.type(1004, "555 0201");
      // Compared after typing and before OK, while the window still exists and shows the texts.
      compare(d, shot, {1001, 1002, 1003, 1004, kIdOk});
      d.click(kIdOk);
    });
  }
  // The next Address Book window: the entry at `index` picked, compared as `shot` and taken; the
  // entries it offered and the ones picked into `offered` and `chosen`.
  void scriptAddressBookPick(int index, const std::string& shot, std::vector<std::string>* offered,
                             std::vector<std::string>* chosen) {
    // The capture copies the two pointers and not the vectors, so the caller's vectors must live
    // until the window has been shown.
    scriptDialog("Address Book", [=, this](Dialog& d) {
      *offered = d.control(1032)->items;
      // The index counts from 0 in the list of entries: with Alice Archer, Bob Baker and Team on
      // offer, 1 picks Bob Baker. The button then puts the pick into the list of control 1034,
      // which is read after the click.
      d.select(1032, index);
      d.click(1033);
      *chosen = d.control(1034)->items;
      compare(d, shot, {1030, 1031, 1032, 1033, 1034, 1035, kIdOk});
      d.click(kIdOk);
    });
  }

  plat::HMODULE m_mapi32 = nullptr;
  bool m_mailStarted = false;
  plat::HMODULE m_core = nullptr;
  svab::IUABProfAdmin* m_admin = nullptr;
  svab::IUABServiceAdmin* m_services = nullptr;
};

TEST_F(ProviderDialogsOnADisplay, TheWabSettingsShowTheServicesNameAndFile) {
  const auto uid = addService("WAB", "C:\\ab\\office.wab");
  std::string path;
  // The script must be in place before ConfigureMsgService, which shows the window and returns
  // only after it is closed. The path is therefore checked after that call.
  scriptDialog("Add/Edit Windows Address Book", [&](Dialog& d) {
    path = d.text(1001);
    compare(d, "wab_settings", {1002, 1001, 1000, kIdOk});
    // Leaving by Cancel is part of the test: the provider's answer has to come back through the
    // core as MAPI_E_USER_CANCEL.
    d.click(kIdCancel);
  });
  EXPECT_EQ(m_services->ConfigureMsgService(&uid, 0, svab::SERVICE_UI_ALWAYS, 0, nullptr), svab::MAPI_E_USER_CANCEL);
  EXPECT_EQ(path, "C:\\ab\\office.wab");
}

TEST_F(ProviderDialogsOnADisplay, TheNewEntryDialogOffersTheKindsOfEntry) {
  addService("WAB", "C:\\ab\\office.wab");
  svab::IAddrBook* book = nullptr;
  svab::IUABSession* session = nullptr;
  ASSERT_EQ(plat::procAddress<decltype(&UABOpen)>(m_core, "UABOpen")(0, "Profiles", 0, 0, 0, 0, &book, &session), S_OK);
  uint32_t type = 0;
  svab::IUnknown* object = nullptr;
  // An empty entry id opens the root of the address book, whose hierarchy table lists the
  // containers.
  ASSERT_EQ(book->OpenEntry(0, nullptr, nullptr, 0, &type, &object), S_OK);
  svab::IMAPITable* hierarchy = nullptr;
  ASSERT_EQ(static_cast<svab::IABContainer*>(object)->GetHierarchyTable(1, &hierarchy), S_OK);
  // The count and two tags again, now with the display name at index 0 and the entry id at index 1
  // of each row.
  uint32_t columns[3] = {2, svab::PR_DISPLAY_NAME, svab::PR_ENTRYID};
  ASSERT_EQ(hierarchy->SetColumns(reinterpret_cast<svab::SPropTagArray*>(columns), 0), S_OK);
  svab::SRowSet* rows = nullptr;
  ASSERT_EQ(hierarchy->QueryRows(10, 0, &rows), S_OK);
  // The entry id is copied into a vector because it is needed for NewEntry, long after the rows
  // that hold it were freed.
  std::vector<uint8_t> container;
  for (uint32_t i = 0; i < rows->cRows; ++i)
    if (std::string(rows->aRow[i].lpProps[0].Value.lpszA) == "Contacts")
      container.assign(rows->aRow[i].lpProps[1].Value.bin.lpb,
                       rows->aRow[i].lpProps[1].Value.bin.lpb + rows->aRow[i].lpProps[1].Value.bin.cb);
  plat::procAddress<void (*)(svab::SRowSet*)>(m_core, "UABFreeProws")(rows);
  hierarchy->Release();
  object->Release();
  // Checked only after the table and the root were released, so a missing "Contacts" container
  // does not leave them behind.
  ASSERT_FALSE(container.empty());
  scriptDialog("New Entry", [&](Dialog& d) {
    compare(d, "wab_new_entry", {1003, 1004, kIdOk});
    d.click(kIdCancel);
  });
  uint32_t cb = 0;
  svab::ENTRYID* made = nullptr;
  // The new entry is asked for in the "Contacts" container found above. The script cancels the
  // window, so the call must report that.
  EXPECT_EQ(book->NewEntry(0, 0, static_cast<uint32_t>(container.size()), (svab::ENTRYID*)container.data(), 0, nullptr,
                           &cb, &made),
            svab::MAPI_E_USER_CANCEL);
  book->Release();
  session->Release();
}

TEST_F(ProviderDialogsOnADisplay, TheMessagingSettingsShowTheProfilesAndTheirServices) {
  // A profile of the mail system with two address books.
  startMailWithWorkProfile({"Work Contacts", "Suppliers"});

  // For the messaging service the source is the name of a mail profile, where the other service
  // takes a file path. It has to match the profile made just above.
  const auto uid = addService("MAPI", "Work");
  std::string shown, onScreen;
  svtest::DialogShots shots;
  gdi::Rect box, firstLine, secondLine;
  scriptDialog("Add/Edit Messaging API", [&](Dialog& d) {
    shown = d.text(1003);
    compare(d, "mapi_settings", {1002, 1001, 1003, 1004, 1005, kIdOk}, &shots);
    // The text is taken a second time from what the Qt front end shows, so the model and the
    // screen are checked apart from each other.
    for (const auto& c : qt::shownControls(d))
      if (c.id == 1003)
        onScreen = c.text;
    // The services stand one a line from the top of their box, not on one line across its middle.
    box = d.pixelRect(1003);
    // The box is cut into thirds: with a height of 60, the first line is looked for in rows 0 to
    // 20 and the second in 20 to 40. A single line centred in the box would leave the top third
    // empty.
    firstLine = {box.left, box.top, box.right, box.top + box.height() / 3};
    secondLine = {box.left, box.top + box.height() / 3, box.right, box.top + 2 * box.height() / 3};
    d.click(kIdCancel);
  });
  EXPECT_EQ(m_services->ConfigureMsgService(&uid, 0, svab::SERVICE_UI_ALWAYS, 0, nullptr), svab::MAPI_E_USER_CANCEL);
  EXPECT_EQ(shown, "Work Contacts\r\nSuppliers");
  EXPECT_EQ(onScreen, "Work Contacts\r\nSuppliers");
  // Both strips must hold ink, in the screenshot and in the model's drawing alike, which shows
  // that each service has its own line.
  EXPECT_GT(shots.shotInk(firstLine), 0);
  EXPECT_GT(shots.drawnInk(firstLine), 0);
  EXPECT_GT(shots.shotInk(secondLine), 0);
  EXPECT_GT(shots.drawnInk(secondLine), 0);
}

// The mail system's own address book windows, as svabmapi's address book forwards to them: the
// kind of a new entry, its properties, and the address book that recipients are picked from.
TEST_F(ProviderDialogsOnADisplay, TheMailSystemsEntryAndAddressWindowsShowTheirEntries) {
  const auto folder = machine().dataDir() / "addressbook";
  fs::create_directories(folder);
  {
    // The store lives only in this block, so it is closed before the mail system is started and
    // reads its entries.
    auto store = plat::wab::Store::open(folder / "default.wab", true);
    ASSERT_TRUE(store);
    plat::wab::Entry e;
    e.parent = plat::wab::kTopContainer;
    e.name = "Alice Archer";
    e.email = "alice@example.com";
    e.businessFax = "555 0100";
    ASSERT_TRUE((*store)->addMany({e}));
  }
  startMailWithWorkProfile({"Work Contacts"});
  auto logon = mapiEntry<mapi::MAPILogonExFn>(mapi::kOrdinalLogonEx);
  auto freeRows = mapiEntry<mapi::FreeProwsFn>(mapi::kOrdinalFreeProws);
  ASSERT_TRUE(logon && freeRows);
  mapi::IMAPISession* session = nullptr;
  // The session is opened on the profile named here and not on a default one.
  ASSERT_EQ(logon(0, "Work", nullptr, mapi::MAPI_EXPLICIT_PROFILE, &session), S_OK);
  mapi::IAddrBook* book = nullptr;
  ASSERT_EQ(session->OpenAddressBook(0, nullptr, mapi::AB_NO_DIALOG, &book), S_OK);

  // One NewEntry call opens two windows, the choice of kind and then the properties, so both
  // scripts are registered before it.
  scriptDialog("New Entry", [&](Dialog& d) {
    compare(d, "mail_new_entry", {1020, 1021, kIdOk});
    d.click(kIdOk);
  });
  scriptBobBakersProperties("mail_properties");
  uint32_t cb = 0;
  mapi::ENTRYID* made = nullptr;
  ASSERT_EQ(book->NewEntry(0, 0, 0, nullptr, 0, nullptr, &cb, &made), S_OK);
  ASSERT_NE(made, nullptr);

  std::vector<std::string> offered, chosen;
  // Index 0 is Alice Archer, the entry put into the file at the start of the test; the check of
  // chosen below relies on that.
  scriptAddressBookPick(0, "mail_address_book", &offered, &chosen);
  mapi::ADRLIST* list = nullptr;
  mapi::UIParam window = 0;
  ASSERT_EQ(book->Address(&window, nullptr, &list), S_OK);
  EXPECT_EQ(chosen, (std::vector<std::string>{"Alice Archer"}));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->cRows, 1u);
  // The list belongs to the caller and is freed before the pointer is used again for the second
  // call.
  freeRows(list);

  // A caller's caption and two wells: each well's title on its button, each pick in its list.
  char caption[] = "Fax Recipients", wellsTitle[] = "Send to:", toTitle[] = "&To", ccTitle[] = "&Copy";
  // The titles stand in writable arrays because these MAPI structures take pointers to non-const
  // characters. The arrays must live until Address has returned.
  char* titles[] = {toTitle, ccTitle};
  // The recipient kinds of the two wells, To and Cc, in the order of the titles.
  uint32_t types[] = {1, 2};
  mapi::ADRPARM parameters{};
  parameters.ulFlags = mapi::DIALOG_MODAL;
  parameters.lpszCaption = caption;
  parameters.lpszDestWellsTitle = wellsTitle;
  // Must equal the length of both the titles and the types array, which carry no count of their
  // own.
  parameters.cDestFields = 2;
  parameters.lppszDestTitles = titles;
  parameters.lpulDestComps = types;
  std::vector<std::string> onScreen;
  std::vector<std::vector<std::string>> wells;
  scriptDialog("Fax Recipients", [&](Dialog& d) {
    d.select(1032, 0);
    d.click(1033);
    // Entry 1 is Bob Baker, who exists only because of the NewEntry call earlier in this test.
    // Button 1041 belongs to the second well, so he lands in list 1051 and not in 1034.
    d.select(1032, 1);
    d.click(1041);
    wells = {d.control(1034)->items, d.control(1051)->items};
    compare(d, "mail_address_book_wells", {1031, 1032, 1033, 1034, 1036, 1041, 1051, kIdOk});
    for (const auto& c : plat::ui::qt::shownControls(d))
      if (c.id == 1036 || c.id == 1033 || c.id == 1041)
        onScreen.push_back(c.text);
    d.click(kIdOk);
  });
  // Cleared so that the check after the call sees the new list and not the freed one.
  list = nullptr;
  ASSERT_EQ(book->Address(&window, &parameters, &list), S_OK);
  EXPECT_EQ(wells, (std::vector<std::vector<std::string>>{{"Alice Archer"}, {"Bob Baker"}}));
  // The mark before the access key is not part of the shown text: "&To" appears as "To ->" and
  // "&Copy" as "Copy ->".
  EXPECT_EQ(onScreen, (std::vector<std::string>{"Send to:", "To ->", "Copy ->"}));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->cRows, 2u);
  freeRows(list);
  (void)mapiEntry<mapi::MAPIFreeBufferFn>(mapi::kOrdinalFreeBuffer)(made);
  // The address book and the session are given back here, before TearDown ends the mail system
  // they belong to.
  book->Release();
  session->Logoff(0, 0, 0);
  session->Release();
}

// The personal address book's own windows behind svabwab: a new contact's properties after the
// provider's New Entry, a list's properties with its members (Details through the core), and, from
// the library itself, the kind of a new entry and the address book that recipients are picked from.
TEST_F(ProviderDialogsOnADisplay, TheWabsEntryAndAddressWindowsShowItsEntries) {
  const auto file = machine().pathFromWindows("C:\\ab\\office.wab");
  {
    auto store = plat::wab::Store::open(file, true);
    ASSERT_TRUE(store);
    plat::wab::Entry e;
    e.parent = plat::wab::kTopContainer;
    e.name = "Alice Archer";
    e.businessFax = "555 0100";
    // Alice is stored first because the list needs her id as a member. The same entry record is
    // then changed into the list, which is why its fax number is cleared.
    const auto alice = (*store)->add(e);
    e.type = plat::wab::kList;
    e.name = "Team";
    e.businessFax.clear();
    const auto team = (*store)->add(e);
    // Each result is tested before it is dereferenced: the chain stops at the first one that
    // failed, and addMember is not reached.
    ASSERT_TRUE(alice && team && (*store)->addMember(*team, *alice));
  }
  addService("WAB", "C:\\ab\\office.wab");
  svab::IAddrBook* book = nullptr;
  svab::IUABSession* session = nullptr;
  ASSERT_EQ(plat::procAddress<decltype(&UABOpen)>(m_core, "UABOpen")(0, "Profiles", 0, 0, 0, 0, &book, &session), S_OK);
  auto freeRows = plat::procAddress<void (*)(svab::SRowSet*)>(m_core, "UABFreeProws");
  // Takes over the table: it is released here, so a caller must not use its pointer afterwards.
  // Names and ids are copied out before the rows are freed.
  const auto rowsOf = [&](svab::IMAPITable* table) {
    uint32_t columns[3] = {2, svab::PR_DISPLAY_NAME, svab::PR_ENTRYID};
    EXPECT_EQ(table->SetColumns(reinterpret_cast<svab::SPropTagArray*>(columns), 0), S_OK);
    svab::SRowSet* rows = nullptr;
    EXPECT_EQ(table->QueryRows(10, 0, &rows), S_OK);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    for (uint32_t i = 0; rows && i < rows->cRows; ++i) {
      const auto& v = rows->aRow[i].lpProps;
      out.emplace_back(v[0].Value.lpszA,
                       std::vector<uint8_t>(v[1].Value.bin.lpb, v[1].Value.bin.lpb + v[1].Value.bin.cb));
    }
    freeRows(rows);
    table->Release();
    return out;
  };
  // The entry id of the table's row named `wanted` (empty: none).
  const auto idNamed = [&](svab::IMAPITable* table, const std::string& wanted) {
    // When two rows have the same name, the later one is returned.
    std::vector<uint8_t> found;
    for (const auto& [name, id] : rowsOf(table))
      if (name == wanted)
        found = id;
    return found;
  };
  uint32_t type = 0;
  svab::IUnknown* object = nullptr;
  ASSERT_EQ(book->OpenEntry(0, nullptr, nullptr, 0, &type, &object), S_OK);
  svab::IMAPITable* table = nullptr;
  ASSERT_EQ(static_cast<svab::IABContainer*>(object)->GetHierarchyTable(1, &table), S_OK);
  const std::vector<uint8_t> container = idNamed(table, "Contacts");
  object->Release();
  ASSERT_FALSE(container.empty());
  // The root was released above, so its variable can take the "Contacts" container. The contents
  // table lists the entries in it, where the hierarchy table of the root listed the containers.
  ASSERT_EQ(book->OpenEntry(static_cast<uint32_t>(container.size()), (svab::ENTRYID*)container.data(), nullptr, 0,
                            &type, &object),
            S_OK);
  ASSERT_EQ(static_cast<svab::IABContainer*>(object)->GetContentsTable(0, &table), S_OK);
  const std::vector<uint8_t> team = idNamed(table, "Team");
  object->Release();
  ASSERT_FALSE(team.empty());

  // The provider's window asks for the kind of entry and keeps its first choice; Bob Baker's
  // properties follow in the same NewEntry call.
  scriptDialog("New Entry", [](Dialog& d) { d.click(kIdOk); });
  scriptBobBakersProperties("wab_properties");
  uint32_t cb = 0;
  svab::ENTRYID* made = nullptr;
  ASSERT_EQ(book->NewEntry(0, 0, static_cast<uint32_t>(container.size()), (svab::ENTRYID*)container.data(), 0, nullptr,
                           &cb, &made),
            S_OK);
  // The returned entry id was allocated by the core and goes back through the core's own function.
  plat::procAddress<decltype(&UABFreeBuffer)>(m_core, "UABFreeBuffer")(made);

  std::vector<std::string> members;
  // This Properties window belongs to the list opened by Details below; its members stand in
  // control 1005. Cancel ends it without a change, and Details reports that.
  scriptDialog("Properties", [&](Dialog& d) {
    members = d.control(1005)->items;
    compare(d, "wab_list_properties", {1001, 1005, kIdOk});
    d.click(kIdCancel);
  });
  svab::UIParam window = 0;
  EXPECT_EQ(book->Details(&window, nullptr, nullptr, static_cast<uint32_t>(team.size()), (svab::ENTRYID*)team.data(),
                          nullptr, nullptr, nullptr, 1),
            svab::MAPI_E_USER_CANCEL);
  EXPECT_EQ(members, std::vector<std::string>{"Alice Archer"});
  // The core's address book and session are given back before the library opens the same file
  // directly.
  book->Release();
  session->Release();

  // The library's own address book over the same file.
  plat::HMODULE library = plat::LoadLibrary("WAB32.DLL");
  ASSERT_NE(library, nullptr);
  auto wabOpen = plat::procAddress<plat::wab::WABOpenFn>(library, "WABOpen");
  ASSERT_NE(wabOpen, nullptr);
  // The parameter below keeps only a pointer to these characters, so the string must outlive the
  // WABOpen call.
  const std::string name = "C:\\ab\\office.wab";
  plat::wab::WabParam param{16, 0, name.c_str(), 0};
  mapi::IAddrBook* own = nullptr;
  plat::wab::IWABObject* wabObject = nullptr;
  ASSERT_EQ(wabOpen(&own, &wabObject, &param, 0), S_OK);
  scriptDialog("New Entry", [&](Dialog& d) {
    compare(d, "wab_new_entry_kind", {1020, 1021, kIdOk});
    d.click(kIdCancel);
  });
  mapi::ENTRYID* none = nullptr;
  // No container is named here, and the window that opens is the library's own choice of kind with
  // controls 1020 and 1021, not the provider's.
  EXPECT_EQ(own->NewEntry(0, 0, 0, nullptr, 0, nullptr, &cb, &none), mapi::MAPI_E_USER_CANCEL);
  std::vector<std::string> offered, chosen;
  scriptAddressBookPick(1, "wab_address_book", &offered, &chosen);
  mapi::ADRLIST* list = nullptr;
  ASSERT_EQ(own->Address(&window, nullptr, &list), S_OK);
  // Bob Baker is in the list although he was made through the core: both ways lead to the same
  // file.
  EXPECT_EQ(offered, (std::vector<std::string>{"Alice Archer", "Bob Baker", "Team"}));
  EXPECT_EQ(chosen, std::vector<std::string>{"Bob Baker"});
  // Exactly one row is required before the row is touched below. There the row's properties are
  // freed first and the list last, since the pointer to the properties is stored in the list.
  ASSERT_TRUE(list && list->cRows == 1);
  (void)wabObject->FreeBuffer(list->aRow[0].lpProps);
  (void)wabObject->FreeBuffer(list);
  // Both objects come from the library and are released before it is unloaded.
  own->Release();
  wabObject->Release();
  plat::FreeLibrary(library);
}

}  // namespace
