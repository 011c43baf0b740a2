// svabmapi over the messaging stand-in: a profile of the mail system with personal address book
// services, browsed, read and written through the provider's two exports (with a support object
// of the test's own) and through the address book API's dialog.
#include <gtest/gtest.h>

#include <tuple>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/extended_mapi.h"
#include "plat/ini.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/module_testing.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "plat/wab.h"
#include "plat/wabstore.h"
#include "svabcore.h"
#include "svabook.h"
#include "svtest/ab_provider.h"
#include "svtest/dialog_fixture.h"
#include "svtest/machine_fixture.h"

using namespace plat::mapi;
namespace wab = plat::wab;
using svtest::ab::Section;
using svtest::ab::Support;

namespace {

using Bytes = std::vector<uint8_t>;

// Drives an address book provider library against a simulated mail system and checks what it
// answers, reads and writes. A test makes mail profiles with makeProfile, puts contacts into the
// store files with fill, describes a service in a Section and calls openProvider, which leaves the
// opened book in m_book. From there ids lead the way: hierarchy lists the containers under the
// root, openContainer turns one of their ids into an object, and contents lists its rows. Objects
// handed out belong to the test and have to be released before the fixture unloads the library
// that holds their code.
constexpr uint32_t kNoDialog = 0x00080000;
constexpr IID kUnwrapIid = {0x00020308, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The messaging library by ordinal, as a program of the mail system would call it.
struct Messaging {
  plat::HMODULE module = nullptr;
  MAPIInitializeFn initialize = nullptr;
  MAPIUninitializeFn uninitialize = nullptr;
  MAPIAdminProfilesFn admin = nullptr;
  FreeProwsFn freeRows = nullptr;
  // The results go into fields because the ASSERT macros need a function that returns void. Call
  // it before using the function pointers, which are null until then.
  void load() {
    module = plat::LoadLibrary("MAPI32.DLL");
    ASSERT_NE(module, nullptr);
    // Exports are looked up by number, so ordinalName turns the number into the form
    // GetProcAddress accepts in place of a name.
    const auto at = [&](uint16_t o) { return plat::GetProcAddress(module, plat::ordinalName(o)); };
    initialize = reinterpret_cast<MAPIInitializeFn>(at(kOrdinalInitialize));
    uninitialize = reinterpret_cast<MAPIUninitializeFn>(at(kOrdinalUninitialize));
    admin = reinterpret_cast<MAPIAdminProfilesFn>(at(kOrdinalAdminProfiles));
    freeRows = reinterpret_cast<FreeProwsFn>(at(kOrdinalFreeProws));
    ASSERT_TRUE(initialize && uninitialize && admin && freeRows);
  }
};

// The parent is the file's top container, so the entry shows up directly in the contents of the
// service's container. The store numbers entries as they are added: in these tests the second
// contact passed to fill gets number 3.
wab::Entry contact(const char* name, const char* fax, const char* email = "") {
  wab::Entry e;
  e.parent = wab::kTopContainer;
  e.name = name;
  e.businessFax = fax;
  e.email = email;
  return e;
}

// A copy of one table row that owns its text and id, so it stays usable after the row set it came
// from is freed. Later steps build SBinary values that point into id.
struct Row {
  std::string name;
  Bytes id;
  uint32_t type = 0;
};

// The rows of a table (display name, entry id, object type), read 10 at a time.
std::vector<Row> rowsOf(IMAPITable* table) {
  // Laid out like an SPropTagArray: the count, 3, then the three tags. Their order fixes the
  // positions read below: v[0] is the name, v[1] the id, v[2] the type.
  uint32_t tags[4] = {3, PR_DISPLAY_NAME, PR_ENTRYID, PR_OBJECT_TYPE};
  EXPECT_EQ(table->SetColumns(reinterpret_cast<SPropTagArray*>(tags), 0), S_OK);
  std::vector<Row> out;
  for (;;) {
    SRowSet* rows = nullptr;
    // A failed query ends the reading but keeps the rows gathered so far, so a broken table shows
    // up as missing names in the caller's comparison.
    if (failed(table->QueryRows(10, 0, &rows)) || !rows)
      break;
    const uint32_t n = rows->cRows;
    for (uint32_t i = 0; i < n; ++i) {
      const SPropValue* v = rows->aRow[i].lpProps;
      Row r;
      // A property the row lacks comes back with another tag in its slot, so the tag is compared
      // before the pointer is read. Such a row gets an empty name here and, in the next step,
      // keeps an empty id.
      r.name = v[0].ulPropTag == PR_DISPLAY_NAME ? v[0].Value.lpszA : "";
      if (v[1].ulPropTag == PR_ENTRYID)
        r.id.assign(v[1].Value.bin.lpb, v[1].Value.bin.lpb + v[1].Value.bin.cb);
      r.type = v[2].Value.ul;
      out.push_back(r);
    }
    // Freed after the row's data has been copied, with the test's own helper, since the provider
    // was given the test's allocator. The tables of the mail system's admin objects go through
    // m_mapi.freeRows instead.
    svtest::ab::freeRows(rows);
    // A short batch is the last one. Two rows take one query; exactly 10 rows take a second query,
    // which returns none and ends the loop.
    if (n < 10)
      break;
  }
  // The table is used up here: callers pass their reference over and must not touch or release it
  // afterwards.
  table->Release();
  return out;
}

// Keeps the order of the rows, so comparing the result with a literal list also checks how the
// table is sorted.
std::vector<std::string> namesOf(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows)
    out.push_back(r.name);
  return out;
}

class MapiProvider : public svtest::DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    m_core = plat::LoadLibrary("SVABCORE.dll");
    ASSERT_NE(m_core, nullptr);
    ASSERT_TRUE(svtest::ab::g_core.load(m_core));
    m_mapi.load();
    ASSERT_EQ(m_mapi.initialize(nullptr), S_OK);
    ASSERT_EQ(m_mapi.admin(0, &m_admin), S_OK);
    m_lib = plat::LoadLibrary("svabmapi.dll");
    ASSERT_NE(m_lib, nullptr);
    m_open = plat::procAddress<svab::ABProviderOpenFn>(m_lib, "ABProviderOpen");
    m_entry = plat::procAddress<svab::ServiceEntryFn>(m_lib, "MAPIServiceEntry");
    ASSERT_TRUE(m_open && m_entry);
  }
  void TearDown() override {
    if (m_book)
      m_book->Release();
    if (m_admin)
      m_admin->Release();
    if (m_mapi.uninitialize)
      m_mapi.uninitialize();
    if (m_lib)
      plat::FreeLibrary(m_lib);
    if (m_mapi.module)
      plat::FreeLibrary(m_mapi.module);
    if (m_core)
      plat::FreeLibrary(m_core);
    plat::resetModuleSeams();
    plat::ui::resetModel();
    MachineFixture::TearDown();
  }

  // A profile of the mail system with one personal address book service per file (a Windows
  // path), filled with the entries given; the services' UIDs in the order of their table.
  std::vector<MAPIUID> makeProfile(const char* profile, const std::vector<std::pair<std::string, std::string>>& books,
                                   bool isDefault = false) {
    // EXPECT rather than ASSERT in this helper, because it returns a value and ASSERT works only
    // in functions returning void.
    EXPECT_EQ(m_admin->CreateProfile(profile, nullptr, 0, 0), S_OK);
    if (isDefault) {
      EXPECT_EQ(m_admin->SetDefaultProfile(profile, 0), S_OK);
    }
    IMsgServiceAdmin* services = nullptr;
    EXPECT_EQ(m_admin->AdminServices(profile, nullptr, 0, 0, &services), S_OK);
    std::vector<MAPIUID> made;
    for (const auto& [name, file] : books) {
      // CreateMsgService does not report the UID of the service it made, so the table is read
      // before and after, and the UID found only in the second reading is the new one. With A
      // there before and A and B after, B is added to made.
      std::vector<MAPIUID> before = uidsOf(services);
      EXPECT_EQ(services->CreateMsgService(kPersonalAddressBook, name.c_str(), 0, 0), S_OK);
      for (const auto& uid : uidsOf(services))
        if (std::none_of(before.begin(), before.end(), [&](const MAPIUID& b) { return !memcmp(b.ab, uid.ab, 16); }))
          made.push_back(uid);
      SPropValue v{};
      v.ulPropTag = PR_AB_FILE;
      // A writable copy, because lpszA takes a non-const pointer. It has to live until
      // ConfigureMsgService has returned.
      std::string path = file;
      v.Value.lpszA = path.data();
      // made.back() is the service found just above, so the file path goes to this book and not to
      // an earlier one of the same profile.
      EXPECT_EQ(services->ConfigureMsgService(&made.back(), 0, 0, 1, &v), S_OK);
    }
    services->Release();
    return made;
  }
  // Reads the table in a single query for up to 100 rows, far more than the tests create. The UIDs
  // are copied out by value before the rows are freed.
  std::vector<MAPIUID> uidsOf(IMsgServiceAdmin* services) {
    IMAPITable* table = nullptr;
    EXPECT_EQ(services->GetMsgServiceTable(0, &table), S_OK);
    uint32_t tags[2] = {1, PR_SERVICE_UID};
    EXPECT_EQ(table->SetColumns(reinterpret_cast<SPropTagArray*>(tags), 0), S_OK);
    SRowSet* rows = nullptr;
    EXPECT_EQ(table->QueryRows(100, 0, &rows), S_OK);
    std::vector<MAPIUID> out;
    for (uint32_t i = 0; i < rows->cRows; ++i) {
      MAPIUID uid;
      std::memcpy(uid.ab, rows->aRow[i].lpProps[0].Value.bin.lpb, 16);
      out.push_back(uid);
    }
    m_mapi.freeRows(rows);
    table->Release();
    return out;
  }
  // Writes straight into the store file, past the mail system and the provider, so the tests know
  // what is on disk. The Windows path is mapped to the host's path and its folder created first.
  // The order of the entries matters, since it decides their numbers.
  void fill(const std::string& windowsPath, const std::vector<wab::Entry>& entries) {
    const auto path = machine().pathFromWindows(windowsPath);
    std::filesystem::create_directories(path.parent_path());
    auto store = wab::Store::open(path, true);
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE((*store)->addMany(entries));
  }
  // Hands the provider the test's allocation functions, so buffers it returns are freed with
  // svtest::ab::freeBuffer. The default flag keeps the settings dialog away; passing 0 lets an
  // unconfigured service show it. The new book overwrites m_book, so an earlier one has to be
  // released first.
  HRESULT openProvider(Section& section, uint32_t flags = kNoDialog) {
    return m_open(m_lib, &m_support, &section, 0, flags, svtest::ab::allocateBuffer, svtest::ab::allocateMore,
                  svtest::ab::freeBuffer, &m_book);
  }
  // The provider's root container and the rows of its hierarchy.
  std::vector<Row> hierarchy() {
    IUnknown* object = nullptr;
    uint32_t type = 0;
    // An id of length zero asks for the root container.
    EXPECT_EQ(m_book->OpenEntry(0, nullptr, nullptr, 0, &type, &object), S_OK);
    if (!object)
      return {};
    IMAPITable* table = nullptr;
    EXPECT_EQ(static_cast<IABContainer*>(object)->GetHierarchyTable(0, &table), S_OK);
    // The table holds on by itself, so the container can go before the rows are read; rowsOf then
    // releases the table.
    object->Release();
    return table ? rowsOf(table) : std::vector<Row>{};
  }
  // The caller releases the result, which is null when the open failed. The cast does not look at
  // the returned type, so pass ids of containers or lists; a mail user has to be opened as in the
  // test that edits one.
  IABContainer* openContainer(const Bytes& id) {
    IUnknown* object = nullptr;
    uint32_t type = 0;
    EXPECT_EQ(m_book->OpenEntry(static_cast<uint32_t>(id.size()), (ENTRYID*)id.data(), nullptr, 0, &type, &object),
              S_OK);
    return static_cast<IABContainer*>(object);
  }
  // Leaves the container open for the caller, which may ask again after a change: the rows are a
  // snapshot and do not follow later saves.
  std::vector<Row> contents(IABContainer* c) {
    IMAPITable* table = nullptr;
    EXPECT_EQ(c->GetContentsTable(0, &table), S_OK);
    return table ? rowsOf(table) : std::vector<Row>{};
  }
  // Builds the 20-byte root id by hand: bytes 0 to 3 are zero and bytes 4 to 19 hold the section's
  // UID, the same place where the mail system's entry ids carry a service UID.
  Bytes rootId(const Section& s) {
    Bytes id(20, 0);
    std::memcpy(id.data() + 4, s.uid.ab, 16);
    return id;
  }

  plat::HMODULE m_core = nullptr;
  Messaging m_mapi;
  IProfAdmin* m_admin = nullptr;
  plat::HMODULE m_lib = nullptr;
  svab::ABProviderOpenFn m_open = nullptr;
  svab::ServiceEntryFn m_entry = nullptr;
  // A plain member, so it is still alive while TearDown releases a book that may hold a reference
  // to it.
  Support m_support;
  IAddrBook* m_book = nullptr;
};

// The two profiles hold differently named books, so the container name that comes back tells which
// profile the provider logged on to.
TEST_F(MapiProvider, SettingsOfTheSectionDecideTheOpen) {
  makeProfile("Work", {{"Work Contacts", "C:\\ab\\work.wab"}}, true);
  makeProfile("Home", {{"Family", "C:\\ab\\home.wab"}});
  fill("C:\\ab\\work.wab", {});
  fill("C:\\ab\\home.wab", {});
  // The three flags say whether the section has the property at all, while profile is the text it
  // holds when present. So a missing source and a profile that does not exist are separate cases
  // with separate answers.
  struct Case {
    const char* what;
    bool name, source, uid;
    const char* profile;
    HRESULT answer;
    std::vector<std::string> containers;
  } cases[] = {
      {"named profile", true, true, true, "Home", S_OK, {"Family"}},
      {"empty source: the default profile", true, true, true, "", S_OK, {"Work Contacts"}},
      {"no source", true, false, true, "Home", MAPI_E_NOT_FOUND, {}},
      {"no service UID", true, true, false, "Home", MAPI_E_BAD_VALUE, {}},
      {"unconfigured, no dialog", false, true, true, "Home", hr(0x8004011C), {}},
      {"a profile the mail system lacks", true, true, true, "Nowhere", MAPI_E_LOGON_FAILED, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Section s;
    s.name = "Messaging API";
    s.hasName = c.name;
    s.hasSource = c.source;
    s.hasUid = c.uid;
    s.source = c.profile;
    ASSERT_EQ(openProvider(s), c.answer);
    if (failed(c.answer)) {
      // A failed open must not leave an object behind; m_book is null at this point because the
      // cases before it cleared it.
      EXPECT_EQ(m_book, nullptr);
      continue;
    }
    EXPECT_EQ(namesOf(hierarchy()), c.containers);
    m_book->Release();
    // Without this the next case's check for null would see the old pointer, and TearDown would
    // release it a second time.
    m_book = nullptr;
  }
  // The one reference left is the fixture's own. The six cases share this support object, so a
  // reference kept by a failing open would show here as well as one kept by a successful open.
  EXPECT_EQ(m_support.refs, 1) << "every provider let the support object go";
}

// The logon the provider asks of the mail system: a new extended session without mail, the
// named profile or the default one.
struct Logon {
  std::string profile;
  uint32_t flags;
};
// Global because the recorder is called through a plain function pointer and has nowhere else to
// keep state. The test clears it before the opens it counts.
std::vector<Logon> g_logons;
MAPILogonExFn g_realLogon = nullptr;
// Records the call and passes it on with the same arguments, so the provider still gets a working
// session. A null profile is stored as "(none)", because a std::string cannot be made from a null
// pointer.
HRESULT recordedLogon(UIParam window, const char* profile, const char* password, uint32_t flags, IMAPISession** out) {
  g_logons.push_back({profile ? profile : "(none)", flags});
  return g_realLogon(window, profile, password, flags, out);
}

TEST_F(MapiProvider, TheLogonAsksForANewSessionWithoutMailOfTheNamedOrDefaultProfile) {
  makeProfile("Work", {{"Work Contacts", "C:\\ab\\work.wab"}}, true);
  fill("C:\\ab\\work.wab", {});
  // The mail system as the provider loads it, its logon recorded.
  std::vector<plat::OrdinalEntry> entries;
  // The double has to export the other functions too, not just the logon, and these point to the
  // genuine ones. The addresses are fetched while m_mapi.module is still held.
  for (uint16_t o : {kOrdinalInitialize, kOrdinalUninitialize, kOrdinalAdminProfiles, kOrdinalAllocateBuffer,
                     kOrdinalAllocateMore, kOrdinalFreeBuffer, kOrdinalFreeProws})
    entries.push_back({o, nullptr, plat::GetProcAddress(m_mapi.module, plat::ordinalName(o))});
  g_realLogon =
      reinterpret_cast<MAPILogonExFn>(plat::GetProcAddress(m_mapi.module, plat::ordinalName(kOrdinalLogonEx)));
  entries.push_back({kOrdinalLogonEx, nullptr, reinterpret_cast<void*>(&recordedLogon)});
  // The test's handle goes (the library stays loaded, as it always does) so that the provider's
  // load finds the double.
  plat::FreeLibrary(m_mapi.module);
  // TearDown would otherwise free the handle a second time. The function pointers in m_mapi stay
  // in use, uninitialize among them.
  m_mapi.module = nullptr;
  plat::registerTestModule("MAPI32.DLL", entries);
  g_logons.clear();
  for (const char* profile : {"", "Work"}) {
    Section s;
    s.name = "Messaging API";
    s.source = profile;
    ASSERT_EQ(openProvider(s), S_OK);
    m_book->Release();
    m_book = nullptr;
  }
  // One logon for each open, in the order of the loop, which is why the entries can be checked by
  // index.
  ASSERT_EQ(g_logons.size(), 2u);
  EXPECT_EQ(g_logons[0].profile, "(none)");
  // The two flag words share 0x00028022 and differ in two bits: this one adds 0x40, the one for
  // the named profile adds 0x10.
  EXPECT_EQ(g_logons[0].flags, 0x00028062u);
  EXPECT_EQ(g_logons[1].profile, "Work");
  EXPECT_EQ(g_logons[1].flags, 0x00028032u);
}

// Compares ids byte by byte on three levels: the UIDs registered with the support object, the
// layout of an entry id, and the root id, which carries the section's UID instead of a service's.
TEST_F(MapiProvider, EntryIdsCarryTheServiceUidsAndTheRootIdStaysTheProvidersOwn) {
  const auto uids = makeProfile("Work", {{"Work Contacts", "C:\\ab\\work.wab"}, {"Archive", "C:\\ab\\old.wab"}});
  fill("C:\\ab\\work.wab", {contact("Bob Baker", "555 0200"), contact("Alice Archer", "555 0100")});
  fill("C:\\ab\\old.wab", {contact("Carol Cole", "555 0300")});
  Section s;
  s.name = "Messaging API";
  s.source = "Work";
  ASSERT_EQ(openProvider(s), S_OK);

  // The provider UID, then each container's UID and its first entry's (the same here) once.
  ASSERT_EQ(m_support.uids.size(), 3u);
  EXPECT_EQ(m_support.uids[0], Bytes(s.uid.ab, s.uid.ab + 16));
  std::vector<Bytes> expected;
  for (const auto& u : uids)
    expected.emplace_back(u.ab, u.ab + 16);
  std::vector<Bytes> registered(m_support.uids.begin() + 1, m_support.uids.end());
  // Both lists are sorted because the order in which the container UIDs are registered is not part
  // of the check; only the provider's own UID has to come first.
  std::sort(expected.begin(), expected.end());
  std::sort(registered.begin(), registered.end());
  EXPECT_EQ(registered, expected);

  const auto containers = hierarchy();
  ASSERT_EQ(namesOf(containers), (std::vector<std::string>{"Work Contacts", "Archive"}));
  IABContainer* work = openContainer(containers[0].id);
  ASSERT_NE(work, nullptr);
  const auto rows = contents(work);
  // The contents come back sorted by name although Bob was added first, whereas the containers
  // above keep the order in which the services were made.
  ASSERT_EQ(namesOf(rows), (std::vector<std::string>{"Alice Archer", "Bob Baker"}));
  // The id as the mail system made it: its header, then the file's own id.
  ASSERT_EQ(rows[0].id.size(), kAbEntryIdSize);
  // Bytes 4 to 19 are the UID of the service, so the id alone tells which book of the profile
  // holds the entry.
  EXPECT_EQ(Bytes(rows[0].id.begin() + 4, rows[0].id.begin() + 20), Bytes(uids[0].ab, uids[0].ab + 16));
  // Number 3 because Alice was the second contact written to the file, although she is the first
  // row of the table.
  EXPECT_EQ(Bytes(rows[0].id.begin() + 20, rows[0].id.end()), wab::entryId(3, wab::kContact));

  const Bytes root = rootId(s);
  const Bytes entry = rows[0].id;
  struct Compare {
    const char* what;
    Bytes a, b;
    HRESULT answer;
    uint32_t same;
  } compares[] = {
      {"root with itself", root, root, S_OK, 1},
      {"root with an entry", root, entry, S_OK, 0},
      {"an entry with itself, by the mail system", entry, entry, S_OK, 1},
      {"a missing id", root, {}, MAPI_E_UNKNOWN_ENTRYID, 9},
  };
  for (auto& c : compares) {
    SCOPED_TRACE(c.what);
    // 9 is neither of the two real answers, so finding it afterwards proves that a refused
    // comparison left the output untouched.
    uint32_t same = 9;
    // An empty id goes in as length zero with a null pointer, the way a caller without an id would
    // pass it.
    EXPECT_EQ(m_book->CompareEntryIDs(static_cast<uint32_t>(c.a.size()), c.a.empty() ? nullptr : (ENTRYID*)c.a.data(),
                                      static_cast<uint32_t>(c.b.size()), c.b.empty() ? nullptr : (ENTRYID*)c.b.data(),
                                      0, &same),
              c.answer);
    EXPECT_EQ(same, c.same);
  }
  Bytes r = root;
  EXPECT_EQ(m_book->Details(nullptr, nullptr, nullptr, 20, (ENTRYID*)r.data(), nullptr, nullptr, nullptr, 0),
            MAPI_E_NO_SUPPORT);
  EXPECT_EQ(m_book->SetPAB(20, (ENTRYID*)r.data()), E_INVALIDARG);
  // The root id opens the mail system's root container.
  IABContainer* top = openContainer(root);
  ASSERT_NE(top, nullptr);
  IMAPITable* table = nullptr;
  ASSERT_EQ(top->GetHierarchyTable(0, &table), S_OK);
  // Two rows, one for each book of the profile, as in the listing taken through the zero-length
  // id.
  EXPECT_EQ(rowsOf(table).size(), 2u);
  top->Release();
  work->Release();
}

// Follows one session through an edit, a new list and its members. The contacts are added in the
// order Alice, Bob, so Bob is number 3 in the file and row 1 in the sorted table; the later
// indexes rely on that.
TEST_F(MapiProvider, AnEntryIsReadAndWrittenThroughItsIdAndAListTakesMembers) {
  makeProfile("Work", {{"Work Contacts", "C:\\ab\\work.wab"}}, true);
  fill("C:\\ab\\work.wab", {contact("Alice Archer", "555 0100"), contact("Bob Baker", "555 0200")});
  Section s;
  s.name = "Messaging API";
  ASSERT_EQ(openProvider(s), S_OK);
  IABContainer* work = openContainer(hierarchy().at(0).id);
  ASSERT_NE(work, nullptr);
  auto rows = contents(work);
  ASSERT_EQ(rows.size(), 2u);

  // Read and write a mail user through its id.
  IUnknown* object = nullptr;
  uint32_t type = 0;
  ASSERT_EQ(m_book->OpenEntry(static_cast<uint32_t>(rows[1].id.size()), (ENTRYID*)rows[1].id.data(), nullptr, 0, &type,
                              &object),
            S_OK);
  ASSERT_EQ(type, MAPI_MAILUSER);
  // The cast is valid only because the type was asserted to be a mail user just before.
  auto* user = static_cast<IMailUser*>(object);
  uint32_t tags[3] = {2, PR_DISPLAY_NAME, wab::PR_BUSINESS_FAX_NUMBER};
  uint32_t count = 0;
  SPropValue* values = nullptr;
  ASSERT_EQ(user->GetProps(reinterpret_cast<SPropTagArray*>(tags), 0, &count, &values), S_OK);
  EXPECT_STREQ(values[0].Value.lpszA, "Bob Baker");
  EXPECT_STREQ(values[1].Value.lpszA, "555 0200");
  // The property values and the strings they point to go together, so the texts have to be
  // compared before this line.
  svtest::ab::freeBuffer(values);
  SPropValue change{};
  change.ulPropTag = wab::PR_BUSINESS_FAX_NUMBER;
  char fax[] = "555 0299";
  change.Value.lpszA = fax;
  ASSERT_EQ(user->SetProps(1, &change, nullptr), S_OK);
  // SetProps changes the open object; saving makes the change permanent. The flag keeps the object
  // open, though here it is released right after.
  ASSERT_EQ(user->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  user->Release();
  {
    // Opens the file apart from the provider, so the check shows that the new number reached the
    // disk and not just the object's own state. The block closes this store before the provider
    // writes again.
    auto store = wab::Store::open(machine().pathFromWindows("C:\\ab\\work.wab"), false);
    ASSERT_TRUE(store);
    auto bob = (*store)->get(3);
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->businessFax, "555 0299");
  }

  // A new list from the container's template, its members copied in.
  uint32_t templateTag[2] = {1, PR_DEF_CREATE_DL};
  ASSERT_EQ(work->GetProps(reinterpret_cast<SPropTagArray*>(templateTag), 0, &count, &values), S_OK);
  ASSERT_EQ(values[0].ulPropTag, PR_DEF_CREATE_DL);
  IMAPIProp* made = nullptr;
  ASSERT_EQ(work->CreateEntry(values[0].Value.bin.cb, (ENTRYID*)values[0].Value.bin.lpb, 0, &made), S_OK);
  // The template id lies inside this block, so it can be freed only after CreateEntry has read it.
  svtest::ab::freeBuffer(values);
  SPropValue name{};
  name.ulPropTag = PR_DISPLAY_NAME;
  char team[] = "Team";
  name.Value.lpszA = team;
  ASSERT_EQ(made->SetProps(1, &name, nullptr), S_OK);
  ASSERT_EQ(made->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  made->Release();
  // The earlier rows do not know the new list, so they are read again. From here index 0 is Alice,
  // 1 is Bob and 2 is Team.
  rows = contents(work);
  ASSERT_EQ(namesOf(rows), (std::vector<std::string>{"Alice Archer", "Bob Baker", "Team"}));
  ASSERT_EQ(rows[2].type, MAPI_DISTLIST);
  IABContainer* list = openContainer(rows[2].id);
  ASSERT_NE(list, nullptr);
  // These point into the id buffers of rows and copy nothing, so rows must not be reassigned until
  // CopyEntries has returned.
  SBinary members[2] = {{static_cast<uint32_t>(rows[0].id.size()), rows[0].id.data()},
                        {static_cast<uint32_t>(rows[1].id.size()), rows[1].id.data()}};
  ENTRYLIST entries{2, members};
  ASSERT_EQ(list->CopyEntries(&entries, 0, nullptr, 0), S_OK);
  const auto inList = contents(list);
  EXPECT_EQ(namesOf(inList), (std::vector<std::string>{"Alice Archer", "Bob Baker"}));
  EXPECT_EQ(inList[0].id, rows[0].id) << "members keep the mail system's ids";
  // The provider's root id is the mail system's root for a container; a list passes it as it
  // stands, and the mail system knows no such id.
  Bytes root = rootId(s);
  for (auto [opener, answer] : {std::pair{work, S_OK}, std::pair{list, MAPI_E_UNKNOWN_ENTRYID}}) {
    object = nullptr;
    EXPECT_EQ(opener->OpenEntry(20, (ENTRYID*)root.data(), nullptr, 0, &type, &object), answer);
    // A refused open must leave the pointer null, which is why object is cleared at the start of
    // each round.
    EXPECT_EQ(object != nullptr, answer == S_OK);
    if (object)
      object->Release();
  }

  // A copy between two of the provider's objects stays with the mail system; to any other
  // object it is the core's.
  EXPECT_EQ(list->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IABContainer, work, 0, nullptr), MAPI_E_NO_SUPPORT);
  // Still zero, so the refusal came without the support object being asked to copy.
  EXPECT_EQ(m_support.copies, 0);
  // A Section is no object of the provider, which makes it a fitting target for the other branch:
  // the count of copies then goes from 0 to 1.
  Section elsewhere;
  EXPECT_EQ(list->CopyProps(nullptr, 0, nullptr, &IID_IMAPIProp, static_cast<IMAPIProp*>(&elsewhere), 0, nullptr),
            S_OK);
  EXPECT_EQ(m_support.copies, 1);
  // The unwrap id answers the mail system's own object.
  void* inner = nullptr;
  ASSERT_EQ(list->QueryInterface(kUnwrapIid, &inner), S_OK);
  EXPECT_NE(inner, static_cast<void*>(list));
  // QueryInterface hands out a reference of its own, separate from the one held through list.
  static_cast<IUnknown*>(inner)->Release();
  list->Release();
  work->Release();
}

// The script runs while the settings dialog is open and saves what it sees in locals. Those are
// checked after the entry point returns, when the controls are gone.
TEST_F(MapiProvider, TheSettingsDialogStoresTheNameAndTheChosenProfile) {
  makeProfile("Work", {{"Work Contacts", "C:\\ab\\work.wab"}}, true);
  makeProfile("Home", {{"Family", "C:\\ab\\home.wab"}, {"Friends", "C:\\ab\\friends.wab"}});
  Section s;
  s.hasName = false;
  s.source = "";
  std::vector<std::string> profiles;
  std::string services;
  bool profileEnabled = true;
  // The help log is compared as a whole further down, so it has to start empty.
  plat::ui::resetHelp();
  plat::ui::scriptDialog("Add/Edit Messaging API", [&](plat::ui::Dialog& d) {
    // Help over a control, and the right button's help of the window clicked.
    EXPECT_TRUE(d.help(1002));
    profiles = d.control(1001)->items;
    profileEnabled = d.control(1001)->enabled;
    EXPECT_TRUE(d.contextMenu(1001, {10, 10}));  // disabled: the dialog's own, no topic
    // This click turns the profile list on. The right click before it is logged with control 0 and
    // topic 0, the same click after it with control 1001 and topic 3844.
    d.click(1005);
    d.selectText(1001, "Home");
    EXPECT_TRUE(d.contextMenu(1001, {10, 10}));
    // Read after the selection, because the text follows the chosen profile: Home holds two
    // services, shown on two lines.
    services = d.text(1003);
    d.click(plat::ui::kIdOk);  // no name yet: the dialog stays
    // The surrounding blanks are typed on purpose: the stored name is expected to be "Office
    // Book".
    d.type(1002, "  Office Book  ");
    d.click(plat::ui::kIdOk);
  });
  ASSERT_EQ(m_entry(m_lib, 0, 0, svab::MSG_SERVICE_CONFIGURE, 0, nullptr, &s, &m_support), S_OK);
  std::sort(profiles.begin(), profiles.end());
  EXPECT_EQ(profiles, (std::vector<std::string>{"Home", "Work"}));
  EXPECT_FALSE(profileEnabled) << "the default profile is the choice of an empty source";
  EXPECT_EQ(services, "Family\r\nFriends");
  EXPECT_EQ(s.name, "Office Book");
  EXPECT_EQ(s.source, "Home");
  // One save although OK was pressed twice: the first press, without a name, stored nothing and
  // brought up the single message box.
  EXPECT_EQ(s.saves, 1);
  const auto boxes = plat::messageBoxLog();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Name is not specified.");
  EXPECT_EQ(boxes[0].caption, "Add/Edit Messaging API");
  std::vector<std::tuple<plat::UINT, int, uint32_t>> helped;
  // Quit requests are left out, so just the help calls made by the script remain, in their order.
  for (const auto& r : plat::ui::helpLog())
    if (r.command != plat::ui::help::kQuit)
      helped.emplace_back(r.command, r.controlId, r.topic);
  EXPECT_EQ(helped, (std::vector<std::tuple<plat::UINT, int, uint32_t>>{{plat::ui::help::kWmHelp, 1002, 3841},
                                                                        {plat::ui::help::kContextMenu, 0, 0},
                                                                        {plat::ui::help::kContextMenu, 1001, 3844}}));
}

// An unconfigured service opens after its settings dialog only when the section read again holds
// the name, the profile name and the service UID.
TEST_F(MapiProvider, AnOpenAfterTheSettingsNeedsTheServiceUidAgain) {
  makeProfile("Work", {{"Work Contacts", "C:\\ab\\work.wab"}}, true);
  fill("C:\\ab\\work.wab", {});
  for (bool keepsUid : {true, false}) {
    SCOPED_TRACE(keepsUid);
    Section s;
    s.hasName = false;
    s.source = "Work";
    plat::ui::scriptDialog("Add/Edit Messaging API", [&](plat::ui::Dialog& d) {
      // Changes the section while the dialog is up, so what the provider read before showing it no
      // longer tells what it will find afterwards. In the second round the name and the profile
      // are present and the UID alone is missing.
      s.hasUid = keepsUid;
      d.type(1002, "Office Book");
      d.click(plat::ui::kIdOk);
    });
    // Flags of 0 allow the dialog. The failure is the same code as for an unconfigured service
    // opened without one.
    ASSERT_EQ(openProvider(s, 0), keepsUid ? S_OK : hr(0x8004011C));
    EXPECT_EQ(m_book != nullptr, keepsUid);
    if (m_book) {
      EXPECT_EQ(namesOf(hierarchy()), (std::vector<std::string>{"Work Contacts"}));
      m_book->Release();
      m_book = nullptr;
    }
  }
}

// No profile is made and no dialog is scripted: the message appears and the call ends as
// cancelled, with nothing for a user to fill in.
TEST_F(MapiProvider, WithoutAProfileTheSettingsAreCancelled) {
  Section s;
  s.hasName = false;
  EXPECT_EQ(m_entry(m_lib, 0, 0, svab::MSG_SERVICE_CONFIGURE, 0, nullptr, &s, &m_support), MAPI_E_USER_CANCEL);
  const auto boxes = plat::messageBoxLog();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Profile is not specified.");
  // The open of an unconfigured service offers the same dialog.
  EXPECT_EQ(openProvider(s, 0), MAPI_E_USER_CANCEL);
}

// The address book API's dialog lists the mail system's containers when the suite's profile
// holds the provider.
TEST_F(MapiProvider, TheAddressBookDialogListsTheProfilesContainers) {
  makeProfile("Work", {{"Work Contacts", "C:\\ab\\work.wab"}}, true);
  fill("C:\\ab\\work.wab", {contact("Bob Baker", "555 0200"), contact("Alice Archer", "555 0100")});
  // The suite finds its services in this list: one section names them, and the service's own
  // section gives the library and the entry point to load.
  const std::string list = (machine().systemDir() / "SVUABSVC.inf").string();
  struct Line {
    const char *section, *key, *value;
  } lines[] = {
      {"Services", "MAPI", "Messaging API"},
      {"MAPI", "PR_DISPLAY_NAME", "Messaging API"},
      {"MAPI", "PR_SERVICE_DLL_NAME", "svabmapi.dll"},
      {"MAPI", "PR_SERVICE_ENTRY_NAME", "MAPIServiceEntry"},
      {"MAPI", "PR_RESOURCE_FLAGS", "SERVICE_SINGLE_COPY"},
  };
  for (const auto& l : lines)
    ASSERT_TRUE(plat::WritePrivateProfileString(l.section, l.key, l.value, list.c_str()));
  plat::HMODULE book = plat::LoadLibrary("svabook.DLL");
  ASSERT_NE(book, nullptr);
  auto createProfile = plat::procAddress<decltype(&CreateProfile)>(book, "CreateProfile");
  auto openBook = plat::procAddress<decltype(&OpenAddressBook)>(book, "OpenAddressBook");
  auto closeBook = plat::procAddress<decltype(&CloseAddressBook)>(book, "CloseAddressBook");
  auto show = plat::procAddress<decltype(&DisplayAddressBook)>(book, "DisplayAddressBook");
  // The service's configuration names the mail system's profile. It is a different thing from
  // "Profiles", the suite's own profile, which is created and opened below.
  SPropValue source{};
  source.ulPropTag = PR_UAB_SOURCE;
  char work[] = "Work";
  source.Value.lpszA = work;
  UABServiceSpec spec{};
  std::strcpy(spec.serviceName, "MAPI");
  spec.configuration = &source;
  ASSERT_EQ(createProfile("Profiles", 1, &spec), 1);
  UABHandle* h = openBook(0, "Profiles", 0);
  ASSERT_NE(h, nullptr);
  std::vector<std::string> tree;
  std::vector<std::vector<std::string>> shown;
  plat::ui::scriptDialog("Address Book", [&](plat::ui::Dialog& d) {
    // The tree and the rows are copied inside the script, since the dialog no longer exists when
    // show returns.
    for (const auto& node : d.control(svabook::kTree)->tree)
      tree.push_back(node.text);
    d.select(svabook::kTree, 2);  // the mail system's container
    shown = d.control(svabook::kList)->rows;
    d.click(plat::ui::kIdOk);
  });
  EXPECT_EQ(show(h, 0), 1);
  // The handle is closed first, because closing it runs code from the library freed on the next
  // line.
  closeBook(h);
  plat::FreeLibrary(book);
  EXPECT_EQ(tree, (std::vector<std::string>{"Messaging API", "Work Contacts"}));
  ASSERT_EQ(shown.size(), 2u);
  // Alice comes first although Bob was written first. Cell 0 of a row is the name and cell 1 the
  // business fax, in the order of the dialog's columns.
  EXPECT_EQ(shown[0][0], "Alice Archer");
  EXPECT_EQ(shown[0][1], "555 0100");
  EXPECT_EQ(shown[1][0], "Bob Baker");
}

}  // namespace
