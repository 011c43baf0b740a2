// The mail system's extended messaging as its callers load it (MAPI32.DLL by ordinal): logons,
// profile administration and a session's address book over the profile's files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "plat/extended_mapi.h"
#include "plat/module.h"
#include "plat/ui_model.h"
#include "plat/wab.h"
#include "plat/wabstore.h"
#include "svtest/machine_fixture.h"

namespace plat::mapi {
namespace {

// Fixture for tests that drive the library only through entry points looked up at run time. A test
// usually calls start, then makeProfile, logs on, and at its end releases what it holds before
// m_uninitialize.
class ExtendedMessaging : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    m_lib = LoadLibrary("MAPI32.DLL");
    ASSERT_NE(m_lib, nullptr);
    const auto at = [&](uint16_t o) { return GetProcAddress(m_lib, ordinalName(o)); };
    m_initialize = reinterpret_cast<MAPIInitializeFn>(at(kOrdinalInitialize));
    m_uninitialize = reinterpret_cast<MAPIUninitializeFn>(at(kOrdinalUninitialize));
    m_logon = reinterpret_cast<MAPILogonExFn>(at(kOrdinalLogonEx));
    m_admin = reinterpret_cast<MAPIAdminProfilesFn>(at(kOrdinalAdminProfiles));
    m_freeRows = reinterpret_cast<FreeProwsFn>(at(kOrdinalFreeProws));
    // A fatal failure in SetUp makes the test framework skip the test body, so the tests call
    // these pointers without checking them.
    ASSERT_TRUE(m_initialize && m_uninitialize && m_logon && m_admin && m_freeRows);
  }
  void TearDown() override {
    plat::ui::resetModel();
    // TearDown runs even when SetUp failed, so the handle can still be null here. The function
    // pointers are of no use once the library is freed.
    if (m_lib)
      FreeLibrary(m_lib);
    MachineFixture::TearDown();
  }
  // A profile with one personal address book per file given (Windows paths).
  void makeProfile(IProfAdmin* admin, const char* name, const std::vector<std::string>& files) {
    ASSERT_EQ(admin->CreateProfile(name, nullptr, 0, 0), S_OK);
    IMsgServiceAdmin* services = nullptr;
    ASSERT_EQ(admin->AdminServices(name, nullptr, 0, 0, &services), S_OK);
    // CreateMsgService does not hand back the new service's identifier, so each turn reads it from
    // the service table and then uses it to set the file path.
    for (const auto& file : files) {
      ASSERT_EQ(services->CreateMsgService(kPersonalAddressBook, file.c_str(), 0, 0), S_OK);
      IMAPITable* table = nullptr;
      ASSERT_EQ(services->GetMsgServiceTable(0, &table), S_OK);
      // Laid out as an SPropTagArray: the count first, then that many tags. With this one column
      // selected, lpProps[0] below is the service's identifier.
      uint32_t tags[2] = {1, PR_SERVICE_UID};
      ASSERT_EQ(table->SetColumns(reinterpret_cast<SPropTagArray*>(tags), 0), S_OK);
      // One row back from the end is the last row. On the second file the table holds two
      // services, and this lands on the second, provided new services are appended.
      ASSERT_EQ(table->SeekRow(BOOKMARK_END, -1, nullptr), S_OK);  // the service made last
      SRowSet* rows = nullptr;
      ASSERT_EQ(table->QueryRows(1, 0, &rows), S_OK);
      MAPIUID uid;
      // The bytes belong to the row set, so they are copied out before m_freeRows releases it.
      std::memcpy(uid.ab, rows->aRow[0].lpProps[0].Value.bin.lpb, 16);
      m_freeRows(rows);
      table->Release();
      SPropValue v{};
      v.ulPropTag = PR_AB_FILE;
      // lpszA is a pointer to non-const char, hence the writable copy. It has to live until
      // ConfigureMsgService returns.
      std::string path = file;
      v.Value.lpszA = path.data();
      ASSERT_EQ(services->ConfigureMsgService(&uid, 0, 0, 1, &v), S_OK);
    }
    services->Release();
  }
  // The library initialised, its profile administration in `admin`, and the folders of the
  // address book files made.
  void start(IProfAdmin*& admin, std::initializer_list<const char*> folders) {
    // An ASSERT leaves only the function it stands in, so callers wrap start in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well. The caller releases `admin`.
    ASSERT_EQ(m_initialize(nullptr), S_OK);
    ASSERT_EQ(m_admin(0, &admin), S_OK);
    for (const char* folder : folders)
      std::filesystem::create_directories(machine().pathFromWindows(folder));
  }
  // The names of the session's containers.
  std::vector<std::string> containers(IMAPISession* session) {
    // Walks from the address book to its root container, then to that container's hierarchy table,
    // whose rows are the containers.
    IAddrBook* book = nullptr;
    EXPECT_EQ(session->OpenAddressBook(0, nullptr, AB_NO_DIALOG, &book), S_OK);
    if (!book)
      return {};
    uint32_t type = 0;
    IUnknown* root = nullptr;
    // An entry identifier of size 0 and null asks for the root container.
    EXPECT_EQ(book->OpenEntry(0, nullptr, nullptr, 0, &type, &root), S_OK);
    IMAPITable* table = nullptr;
    EXPECT_EQ(static_cast<IABContainer*>(root)->GetHierarchyTable(CONVENIENT_DEPTH, &table), S_OK);
    SRowSet* rows = nullptr;
    // Reads at most 10 rows, which is enough for the one or two address books the tests configure.
    EXPECT_EQ(table->QueryRows(10, 0, &rows), S_OK);
    std::vector<std::string> out;
    // No columns are set on this table, so the name is expected in its first default column. The
    // strings are copied into `out` before the rows are freed.
    for (uint32_t i = 0; rows && i < rows->cRows; ++i)
      out.push_back(rows->aRow[i].lpProps[0].Value.lpszA);
    m_freeRows(rows);
    table->Release();
    root->Release();
    book->Release();
    return out;
  }

  HMODULE m_lib = nullptr;
  MAPIInitializeFn m_initialize = nullptr;
  MAPIUninitializeFn m_uninitialize = nullptr;
  MAPILogonExFn m_logon = nullptr;
  MAPIAdminProfilesFn m_admin = nullptr;
  FreeProwsFn m_freeRows = nullptr;
};

TEST_F(ExtendedMessaging, LogonsFindTheirProfile) {
  IMAPISession* session = nullptr;
  // Has to come before start, which initialises the library.
  EXPECT_EQ(m_logon(0, "Work", nullptr, MAPI_EXTENDED, &session), MAPI_E_NOT_INITIALIZED)
      << "nothing before the initialisation";
  IProfAdmin* admin = nullptr;
  ASSERT_NO_FATAL_FAILURE(start(admin, {"C:\\a", "C:\\b"}));
  makeProfile(admin, "Work", {"C:\\a\\one.wab", "C:\\a\\two.wab"});
  makeProfile(admin, "Home", {"C:\\b\\home.wab"});
  // The profile was created as "Home"; the lower-case spelling must find it too.
  ASSERT_EQ(admin->SetDefaultProfile("home", 0), S_OK);
  EXPECT_EQ(admin->CreateProfile("work", nullptr, 0, 0), MAPI_E_NO_ACCESS) << "names are compared without case";
  EXPECT_EQ(admin->CreateProfile("..\\Other", nullptr, 0, 0), E_INVALIDARG) << "a name is never a path";

  // One logon each: the profile name, the flags that say how to choose the profile, the expected
  // answer, and the containers in the order their files were configured. The containers are
  // compared only when the logon succeeds.
  struct Case {
    const char* what;
    const char* profile;
    uint32_t flags;
    HRESULT answer;
    std::vector<std::string> containers;
  } cases[] = {
      {"named", "WORK", MAPI_EXPLICIT_PROFILE, S_OK, {"C:\\a\\one.wab", "C:\\a\\two.wab"}},
      {"the default", nullptr, MAPI_USE_DEFAULT, S_OK, {"C:\\b\\home.wab"}},
      {"no name, no default asked", nullptr, 0, MAPI_E_LOGON_FAILED, {}},
      {"a profile that is not there", "Nowhere", MAPI_EXPLICIT_PROFILE, MAPI_E_LOGON_FAILED, {}},
      {"a path for a name", "..\\Work", MAPI_EXPLICIT_PROFILE, MAPI_E_LOGON_FAILED, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared on each turn so that the pointer released in the turn before is not carried into the
    // next logon.
    session = nullptr;
    ASSERT_EQ(m_logon(0, c.profile, nullptr, MAPI_EXTENDED | MAPI_NO_MAIL | c.flags, &session), c.answer);
    // A refused logon gives no session to look into or release.
    if (failed(c.answer))
      continue;
    EXPECT_EQ(containers(session), c.containers);
    EXPECT_EQ(session->Logoff(0, 0, 0), S_OK);
    session->Release();
  }

  // Deleting the default profile leaves no default.
  ASSERT_EQ(admin->DeleteProfile("Home", 0), S_OK);
  // "Work" still exists at this point, so the failure shows that no other profile takes over as
  // the default.
  EXPECT_EQ(m_logon(0, nullptr, nullptr, MAPI_USE_DEFAULT, &session), MAPI_E_LOGON_FAILED);
  admin->Release();
  m_uninitialize();
}

// A damaged file is never half read: its service is left out of the session's address book.
TEST_F(ExtendedMessaging, ADamagedFileLeavesItsServiceOut) {
  IProfAdmin* admin = nullptr;
  ASSERT_NO_FATAL_FAILURE(start(admin, {"C:\\a"}));
  ASSERT_TRUE(wab::Store::open(machine().pathFromWindows("C:\\a\\good.wab"), true));
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // logon reads the file.
  std::ofstream(machine().pathFromWindows("C:\\a\\bad.wab")) << "not an address book at all";
  // The damaged file comes first, which shows that it does not keep the services after it from
  // being opened.
  makeProfile(admin, "Work", {"C:\\a\\bad.wab", "C:\\a\\good.wab"});
  IMAPISession* session = nullptr;
  // The logon itself succeeds; the damage shows only in the list of containers.
  ASSERT_EQ(m_logon(0, "Work", nullptr, MAPI_EXPLICIT_PROFILE, &session), S_OK);
  EXPECT_EQ(containers(session), (std::vector<std::string>{"C:\\a\\good.wab"}));
  session->Release();
  admin->Release();
  m_uninitialize();
}

// The address book's dialogs: a new entry's kind and properties, an entry's details changed and
// kept, recipients picked into a list that keeps the caller's own, and each of them cancelled.
TEST_F(ExtendedMessaging, TheAddressBookDialogsMakeChangeAndPickEntries) {
  IProfAdmin* admin = nullptr;
  ASSERT_NO_FATAL_FAILURE(start(admin, {"C:\\a"}));
  makeProfile(admin, "Work", {"C:\\a\\work.wab"});
  IMAPISession* session = nullptr;
  ASSERT_EQ(m_logon(0, "Work", nullptr, MAPI_EXPLICIT_PROFILE, &session), S_OK);
  IAddrBook* book = nullptr;
  ASSERT_EQ(session->OpenAddressBook(0, nullptr, AB_NO_DIALOG, &book), S_OK);
  using plat::ui::Dialog;
  using plat::ui::scriptDialog;
  // Reads an entry back through the address book as name, mail address and fax number. A value
  // that does not come back as a string is given as "-", so the three positions stay fixed when a
  // property is absent.
  const auto fields = [&](uint32_t cb, ENTRYID* id) {
    uint32_t type = 0;
    IUnknown* object = nullptr;
    EXPECT_EQ(book->OpenEntry(cb, id, nullptr, 0, &type, &object), S_OK);
    std::vector<std::string> out;
    if (!object)
      return out;
    uint32_t tags[4] = {3, PR_DISPLAY_NAME, wab::PR_EMAIL_ADDRESS, wab::PR_BUSINESS_FAX_NUMBER};
    uint32_t count = 0;
    SPropValue* v = nullptr;
    (void)static_cast<IMAPIProp*>(object)->GetProps(reinterpret_cast<SPropTagArray*>(tags), 0, &count, &v);
    for (uint32_t i = 0; i < count; ++i)
      out.push_back(propType(v[i].ulPropTag) == PT_STRING8 ? v[i].Value.lpszA : "-");
    (void)wab::freeBuffer(v);
    object->Release();
    return out;
  };

  // A new mail user: its kind, then its properties (a blank name is refused first).
  bool refusedBlank = false;
  // Scripts are registered by caption before the call that shows the dialogs. NewEntry shows two
  // of them, so both scripts must be in place before it.
  scriptDialog("New Entry", [](Dialog& d) {
    EXPECT_EQ(d.control(1021)->items, (std::vector<std::string>{"Mail User", "Personal Distribution List"}));
    d.select(1021, 0);
    d.click(plat::ui::kIdOk);
  });
  scriptDialog("Properties", [&](Dialog& d) {
    d.click(plat::ui::kIdOk);
    // OK with a blank name must leave the dialog open; the script then goes on in the same dialog.
    refusedBlank = !d.ended();
    // The spaces around the name are there to be trimmed: the entry reads back as "Dora Dean".
    d.type(1001, "  Dora Dean ");
    d.type(1002, "dora@example.com");
    d.type(1003, "555 0400");
    d.click(plat::ui::kIdOk);
  });
  uint32_t cb = 0;
  ENTRYID* made = nullptr;
  ASSERT_EQ(book->NewEntry(0, 0, 0, nullptr, 0, nullptr, &cb, &made), S_OK);
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(refusedBlank);
  EXPECT_EQ(fields(cb, made), (std::vector<std::string>{"Dora Dean", "dora@example.com", "555 0400"}));

  // Its details: shown, changed and kept; cancelled, nothing changes.
  std::string shown;
  UIParam window = 0;
  scriptDialog("Properties", [&](Dialog& d) {
    // The texts are read before anything is typed, so `shown` holds what the dialog loaded from
    // the entry.
    shown = d.text(1001) + "|" + d.text(1002) + "|" + d.text(1003);
    d.type(1003, "555 0401");
    d.click(plat::ui::kIdOk);
  });
  EXPECT_EQ(book->Details(&window, nullptr, nullptr, cb, made, nullptr, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(shown, "Dora Dean|dora@example.com|555 0400");
  scriptDialog("Properties", [](Dialog& d) {
    d.type(1003, "nothing");
    d.click(plat::ui::kIdCancel);
  });
  EXPECT_EQ(book->Details(&window, nullptr, nullptr, cb, made, nullptr, nullptr, nullptr, 0), MAPI_E_USER_CANCEL);
  // Index 2 is the fax number: the change confirmed with OK stays, and the cancelled "nothing" was
  // not stored.
  EXPECT_EQ(fields(cb, made)[2], "555 0401");
  scriptDialog("New Entry", [](Dialog& d) { d.click(plat::ui::kIdCancel); });
  uint32_t cbNone = 0;
  ENTRYID* none = nullptr;
  EXPECT_EQ(book->NewEntry(0, 0, 0, nullptr, 0, nullptr, &cbNone, &none), MAPI_E_USER_CANCEL);
  EXPECT_EQ(none, nullptr);
  uint32_t cbPab = 0;
  ENTRYID* pab = nullptr;
  ASSERT_EQ(book->GetPAB(&cbPab, &pab), S_OK);
  EXPECT_EQ(book->Details(&window, nullptr, nullptr, cbPab, pab, nullptr, nullptr, nullptr, 0), MAPI_E_NO_SUPPORT)
      << "a container has no details";

  // Recipients: the caller's own one kept as it came, the new entry picked to it.
  const auto givenList = [] {
    // The list and the row's property array are separate blocks, as FreeProws frees each row's
    // properties and then the list. The name is allocated with allocateMore on the property array,
    // so it goes with that block.
    void* block = nullptr;
    EXPECT_EQ(wab::allocateBuffer(static_cast<uint32_t>(sizeOfRowSet(1)), &block), S_OK);
    auto* list = static_cast<ADRLIST*>(block);
    void* values = nullptr;
    EXPECT_EQ(wab::allocateBuffer(2 * sizeof(SPropValue), &values), S_OK);
    auto* v = static_cast<SPropValue*>(values);
    void* text = nullptr;
    // Five bytes: the four letters of "Kept" and the terminating zero.
    EXPECT_EQ(wab::allocateMore(5, values, &text), S_OK);
    std::memcpy(text, "Kept", 5);
    v[0].ulPropTag = PR_DISPLAY_NAME;
    v[0].Value.lpszA = static_cast<char*>(text);
    v[1].ulPropTag = PR_RECIPIENT_TYPE;
    // Type 2 is a copy recipient (MAPI_CC), unlike the type 1 that a pick gets by default, so the
    // two can be told apart in the result.
    v[1].Value.ul = 2;
    list->cRows = 1;
    list->aRow[0] = {0, 2, v};
    return list;
  };
  ADRLIST* list = givenList();
  std::vector<std::string> offered, chosen;
  scriptDialog("Address Book", [&](Dialog& d) {
    offered = d.control(1032)->items;
    d.select(1032, 0);
    d.click(1033);
    d.click(1033);  // once only
    chosen = d.control(1034)->items;
    d.click(plat::ui::kIdOk);
  });
  // The list goes in by address because adding a recipient can replace it; afterwards only the
  // pointer in `list` is used.
  ASSERT_EQ(book->Address(&window, nullptr, &list), S_OK);
  EXPECT_EQ(offered, (std::vector<std::string>{"Dora Dean"}));
  EXPECT_EQ(chosen, (std::vector<std::string>{"Kept", "Dora Dean"}));
  ASSERT_EQ(list->cRows, 2u);
  EXPECT_STREQ(list->aRow[0].lpProps[0].Value.lpszA, "Kept");
  EXPECT_EQ(list->aRow[0].lpProps[1].Value.ul, 2u);
  // Looks a property of the added row up by its tag, so the checks do not depend on the order of
  // the properties.
  const auto value = [&](uint32_t tag) -> const SPropValue* {
    for (uint32_t i = 0; i < list->aRow[1].cValues; ++i)
      if (list->aRow[1].lpProps[i].ulPropTag == tag)
        return &list->aRow[1].lpProps[i];
    return nullptr;
  };
  // The lines below dereference these results, so a missing property has to end the test here.
  ASSERT_TRUE(value(PR_ENTRYID) && value(PR_RECIPIENT_TYPE) && value(wab::PR_EMAIL_ADDRESS));
  EXPECT_EQ(std::vector<uint8_t>(value(PR_ENTRYID)->Value.bin.lpb, value(PR_ENTRYID)->Value.bin.lpb + cb),
            std::vector<uint8_t>(reinterpret_cast<uint8_t*>(made), reinterpret_cast<uint8_t*>(made) + cb));
  EXPECT_EQ(value(PR_RECIPIENT_TYPE)->Value.ul, 1u);
  EXPECT_STREQ(value(wab::PR_EMAIL_ADDRESS)->Value.lpszA, "dora@example.com");
  ADRLIST* before = list;
  scriptDialog("Address Book", [](Dialog& d) { d.click(plat::ui::kIdCancel); });
  EXPECT_EQ(book->Address(&window, nullptr, &list), MAPI_E_USER_CANCEL);
  // Cancel must leave the caller's pointer as it was, so the same list is still the caller's to
  // free.
  EXPECT_EQ(list, before);
  m_freeRows(list);

  // A caller's caption and two wells: the kept recipient stands in the well of its type, each
  // pick gets the type of the well it was added to, and the list comes back well by well.
  char caption[] = "Fax Recipients", wellsTitle[] = "Send to:", toTitle[] = "&To", ccTitle[] = "&Copy";
  char* titles[] = {toTitle, ccTitle};
  // Runs parallel to `titles`: entry 0 is the type of the "&To" well, entry 1 that of the "&Copy"
  // well.
  uint32_t types[] = {MAPI_TO, MAPI_CC};
  ADRPARM parameters{};
  parameters.ulFlags = DIALOG_MODAL;
  parameters.lpszCaption = caption;
  parameters.lpszDestWellsTitle = wellsTitle;
  parameters.cDestFields = 2;
  parameters.lppszDestTitles = titles;
  parameters.lpulDestComps = types;
  list = givenList();
  std::vector<std::string> shownWells;
  std::vector<std::vector<std::string>> wells;
  scriptDialog("Fax Recipients", [&](Dialog& d) {
    shownWells = {d.text(1036), d.text(1033), d.text(1041)};
    // Taken before any pick: "Kept" has type 2, so it already stands in the second well.
    wells.push_back(d.control(1051)->items);
    d.select(1032, 0);
    d.click(1033);
    // The same selected entry is added to both wells, which is allowed because duplicates are
    // refused only within one well.
    d.click(1041);
    wells.push_back(d.control(1034)->items);
    wells.push_back(d.control(1051)->items);
    d.click(plat::ui::kIdOk);
  });
  ASSERT_EQ(book->Address(&window, &parameters, &list), S_OK);
  EXPECT_EQ(shownWells, (std::vector<std::string>{"Send to:", "&To ->", "&Copy ->"}));
  EXPECT_EQ(wells, (std::vector<std::vector<std::string>>{{"Kept"}, {"Dora Dean"}, {"Kept", "Dora Dean"}}));
  using Recipients = std::vector<std::pair<std::string, uint32_t>>;
  const auto recipients = [](const ADRLIST* l) {
    Recipients out;
    for (uint32_t i = 0; l && i < l->cRows; ++i) {
      auto& r = out.emplace_back();
      for (uint32_t k = 0; k < l->aRow[i].cValues; ++k) {
        const SPropValue& v = l->aRow[i].lpProps[k];
        if (v.ulPropTag == PR_DISPLAY_NAME)
          r.first = v.Value.lpszA;
        else if (v.ulPropTag == PR_RECIPIENT_TYPE)
          r.second = v.Value.ul;
      }
    }
    return out;
  };
  // "Kept" came in as row 0 and leaves as row 1, because the rows of the first well are written
  // before those of the second.
  EXPECT_EQ(recipients(list), (Recipients{{"Dora Dean", MAPI_TO}, {"Kept", MAPI_CC}, {"Dora Dean", MAPI_CC}}));

  // One recipient only: a second pick replaces the first, whichever well it goes to.
  parameters.ulFlags = DIALOG_MODAL | ADDRESS_ONE;
  // Starts from a null list, so the call has to allocate the one it returns.
  ADRLIST* one = nullptr;
  scriptDialog("Fax Recipients", [&](Dialog& d) {
    d.select(1032, 0);
    d.click(1033);
    d.click(1041);
    d.click(plat::ui::kIdOk);
  });
  ASSERT_EQ(book->Address(&window, &parameters, &one), S_OK);
  // The pick into "&To" is gone and only the later one into "&Copy" remains.
  EXPECT_EQ(recipients(one), (Recipients{{"Dora Dean", MAPI_CC}}));
  m_freeRows(one);

  // Parameters the dialog cannot honour are refused before it shows; the list stays.
  struct Refused {
    const char* what;
    uint32_t flags, wells;
    HRESULT answer;
  } refused[] = {
      {"wide strings", MAPI_UNICODE, 2, MAPI_E_BAD_CHARWIDTH},
      {"modeless", DIALOG_SDI, 2, MAPI_E_NO_SUPPORT},
      {"seven wells", DIALOG_MODAL, 7, E_INVALIDARG},
  };
  // No script is registered for these calls, since each must be answered without showing a dialog.
  for (const auto& r : refused) {
    ADRPARM p = parameters;
    // Seven valid types, so in the last case the number of wells is the only thing to object to.
    uint32_t manyTypes[7] = {1, 2, 3, 1, 2, 3, 1};
    p.ulFlags = r.flags;
    p.cDestFields = r.wells;
    // `titles` has just two entries, too few for a count of seven, so no titles are passed.
    p.lppszDestTitles = nullptr;
    p.lpulDestComps = manyTypes;
    before = list;
    EXPECT_EQ(book->Address(&window, &p, &list), r.answer) << r.what;
    EXPECT_EQ(list, before) << r.what;
  }
  // The refused calls left this list alone, so it is freed once, here.
  m_freeRows(list);
  (void)wab::freeBuffer(pab);
  (void)wab::freeBuffer(made);
  // Interfaces are released in the reverse of the order they were obtained, and the library is
  // uninitialised last.
  book->Release();
  session->Release();
  admin->Release();
  m_uninitialize();
}

}  // namespace
}  // namespace plat::mapi
