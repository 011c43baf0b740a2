// svabcore through its exports: profiles, message services, logon with the two in-memory
// providers, the root hierarchy, routing, distribution-list expansion, and what stays in the
// registry.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "own.h"
#include "plat/ini.h"
#include "plat/mapi_testing.h"
#include "plat/module.h"
#include "plat/module_testing.h"
#include "plat/registry.h"
#include "plat/registry_testing.h"
#include "svabcore.h"
#include "svtest/child_process.h"
#include "svtest/known_divergence.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace svab;

// Drives the core as a client would and compares statuses, registry dumps and the calls the two
// providers noted. The fixture writes the service list, loads both providers and counts the memory
// blocks held; a test then creates profiles, mostly logs on through UABOpen and works with the
// session and the book. At the end the block count must be back where it began and no provider
// object may be alive. Reading a provider's log empties it, so reads whose result is dropped are
// there to clear it for the next check.
constexpr char kRoot[] = "Software\\Tarvex\\Sorvana4\\Shared\\UAB Profiles";
// A status no operation answers, for a test step that found the table unlike it expected.
constexpr HRESULT E_UNEXPECTED_ROWS = plat::mapi::hr(0x8000FFFF);

struct FreeBuffer {
  void operator()(void* p) const { UABFreeBuffer(p); }
};
template <class T>
using Block = std::unique_ptr<T, FreeBuffer>;

// "Roaming" is listed as a service but not as a default one, so profiles with default services get
// MemOne and MemTwo. MemOne alone has a display name and is limited to a single copy; other tests
// depend on both differences.
void writeServiceList() {
  const std::string path = (plat::Machine::current().systemDir() / "SVUABSVC.inf").string();
  struct Line {
    const char *section, *key, *value;
  } lines[] = {
      {"Services", "MemOne", "Memory provider one"},
      {"Services", "MemTwo", "Memory provider two"},
      {"Services", "Roaming", "A library named with a folder"},
      {"Default Services", "MemOne", "Memory provider one"},
      {"Default Services", "MemTwo", "Memory provider two"},
      {"MemOne", "PR_DISPLAY_NAME", "Memory One"},
      {"MemOne", "PR_SERVICE_DLL_NAME", "svabmemone.dll"},
      {"MemOne", "PR_SERVICE_ENTRY_NAME", "MemServiceEntry"},
      {"MemOne", "PR_RESOURCE_FLAGS", "SERVICE_SINGLE_COPY"},
      {"MemTwo", "PR_SERVICE_DLL_NAME", "svabmemtwo.dll"},
      {"MemTwo", "PR_SERVICE_ENTRY_NAME", "MemServiceEntry"},
      {"Roaming", "PR_SERVICE_DLL_NAME", "..\\data\\svabmemtwo.dll"},
      {"Roaming", "PR_SERVICE_ENTRY_NAME", "MemServiceEntry"},
  };
  for (const auto& l : lines)
    ASSERT_TRUE(plat::WritePrivateProfileString(l.section, l.key, l.value, path.c_str()));
}

// Every key and value below the profiles root, as text, to compare the registry before and after.
void dumpKey(plat::HKEY key, const std::string& indent, std::string& out) {
  plat::RegKey k(key);
  for (const auto& name : k.valueNames()) {
    uint32_t size = 0, type = 0;
    // The first call asks for the size, the second fetches the bytes into a buffer of that size.
    plat::RegQueryValueEx(key, name.c_str(), nullptr, &type, nullptr, &size);
    std::vector<uint8_t> data(size);
    plat::RegQueryValueEx(key, name.c_str(), nullptr, &type, data.data(), &size);
    // A value reads as name, type and bytes, such as "x=1:65,0,". Equal dumps therefore mean the
    // same names, types and data, down to the last byte.
    out += indent + name + "=" + std::to_string(type) + ":";
    for (uint8_t b : data)
      out += std::to_string(b) + ",";
    out += "\n";
  }
  for (const auto& name : k.subKeyNames()) {
    plat::RegKey child;
    child.open(key, name);
    out += indent + "[" + name + "]\n";
    dumpKey(child.get(), indent + "  ", out);
  }
  // The handle belongs to the caller, to root or to child, so the wrapper gives it up here instead
  // of closing it.
  k.release();
}

std::string dumpProfiles() {
  plat::RegKey root;
  // A missing root key reads differently from an empty one, which a test uses to prove that not
  // even the root was created.
  if (root.open(plat::HKEY_CURRENT_USER, kRoot) != 0)
    return "(none)";
  std::string out;
  dumpKey(root.get(), "", out);
  return out;
}

// Reads one column from the first row to the last. Setting a single column puts the wanted value
// at index 0 of each row.
std::vector<std::string> readColumn(IMAPITable* table, uint32_t tag) {
  std::vector<std::string> out;
  SPropTagArray cols{1, {tag}};
  EXPECT_EQ(table->SetColumns(&cols, 0), S_OK);
  // Going back to the start allows the same table to be read again for another column, as the
  // logon test does with names and depths.
  EXPECT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
  while (true) {
    SRowSet* rows = nullptr;
    EXPECT_EQ(table->QueryRows(1, 0, &rows), S_OK);
    if (!rows)
      break;
    // Worked out before the rows are freed, because the set that marks the end has to be freed as
    // well.
    const bool end = rows->cRows == 0;
    if (!end) {
      // Points into the row set, so the text is copied into the result before the set is released.
      // A value of an unexpected type, an error value included, becomes "?" and keeps the result
      // as long as the table.
      const SPropValue& v = rows->aRow[0].lpProps[0];
      if (v.ulPropTag == PR_DISPLAY_NAME || v.ulPropTag == PR_SERVICE_NAME)
        out.push_back(v.Value.lpszA);
      else if (v.ulPropTag == PR_DEPTH)
        out.push_back(std::to_string(v.Value.l));
      else
        out.push_back("?");
    }
    UABFreeProws(rows);
    if (end)
      break;
  }
  return out;
}

std::vector<std::string> profileNames(IUABProfAdmin* admin) {
  Own<IMAPITable> table;
  EXPECT_EQ(admin->GetProfileTable(0, table.put()), S_OK);
  return table.get() ? readColumn(table.get(), PR_DISPLAY_NAME) : std::vector<std::string>{};
}

// A profile's services, one column of their table, sorted.
std::vector<std::string> sortedServiceColumn(IUABProfAdmin* admin, const char* profile, uint32_t tag) {
  Own<IUABServiceAdmin> services;
  Own<IMAPITable> table;
  EXPECT_EQ(admin->AdminServices(profile, 0, services.put()), S_OK);
  if (!services.get() || services->GetMsgServiceTable(0, table.put()) != S_OK)
    return {};
  auto names = readColumn(table.get(), tag);
  // The order of the services in their table is not fixed, so callers compare a sorted list.
  std::sort(names.begin(), names.end());
  return names;
}

// A recipient's three values from the core's allocator: its entry id, its type under `typeTag`
// and its recipient type.
ADRENTRY recipientEntry(const std::vector<uint8_t>& id, uint32_t typeTag, uint32_t type, int32_t recipientType) {
  SPropValue* v = nullptr;
  EXPECT_EQ(UABAllocateBuffer(3 * sizeof(SPropValue), reinterpret_cast<void**>(&v)), S_OK);
  void* bytes = nullptr;
  // Chained on the values, so the identifier is released together with them.
  EXPECT_EQ(UABAllocateMore(uint32_t(id.size()), v, &bytes), S_OK);
  std::memcpy(bytes, id.data(), id.size());
  v[0].ulPropTag = PR_ENTRYID;
  v[0].Value.bin = {uint32_t(id.size()), static_cast<uint8_t*>(bytes)};
  v[1].ulPropTag = typeTag;
  v[1].Value.l = int32_t(type);
  v[2].ulPropTag = PR_RECIPIENT_TYPE;
  v[2].Value.l = recipientType;
  // The values now belong to the entry, and later to the list it is put in; UABFreePadrlist
  // releases both.
  return ADRENTRY{0, 3, v};
}

// An address list of the entries given, from the core's allocator.
ADRLIST* recipientList(const std::vector<ADRENTRY>& entries) {
  ADRLIST* list = nullptr;
  // Room for the head of the list and exactly the rows given, whatever length the array at its end
  // is declared with.
  EXPECT_EQ(UABAllocateBuffer(uint32_t(offsetof(ADRLIST, aRow) + entries.size() * sizeof(ADRENTRY)),
                              reinterpret_cast<void**>(&list)),
            S_OK);
  list->cRows = 0;
  // The entries are copied but not the values they point to: the list takes those over, and the
  // caller must not free them again.
  for (const ADRENTRY& e : entries)
    list->aRow[list->cRows++] = e;
  return list;
}

class AddressBookCore : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    writeServiceList();
    for (int i = 0; i < 2; ++i) {
      // Loaded by the fixture too, so that a provider's log and object count outlive the logon
      // that used it and can be read afterwards.
      m_providers[i] = plat::LoadLibrary(i == 0 ? "svabmemone.dll" : "svabmemtwo.dll");
      ASSERT_NE(m_providers[i], nullptr);
    }
    // Counted last, so that whatever the setup keeps is not blamed on the test.
    m_blocks = plat::mapi::taskBlocksHeld();
  }
  void TearDown() override {
    // A test that stopped at a failed assertion may have left a failure armed; both are switched
    // off before anything else runs.
    plat::failRegistryWriteAfter(-1);
    plat::mapi::failTaskAllocAfter(-1);
    EXPECT_EQ(plat::mapi::taskBlocksHeld(), m_blocks) << "every block allocated was freed";
    // The object counts live inside the providers, so they are read before each library is let go.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(plat::procAddress<int (*)()>(m_providers[i], "MemProviderObjects")(), 0)
          << "provider " << i + 1 << " keeps objects alive";
      plat::FreeLibrary(m_providers[i]);
    }
    MachineFixture::TearDown();
  }
  // What provider 1 or 2 saw since the last call.
  std::string log(int provider) {
    // Providers are numbered from 1 and the array from 0. The text is copied into a string at
    // once, since the provider reuses its buffer at the next read.
    return plat::procAddress<const char* (*)()>(m_providers[provider - 1], "MemProviderLog")();
  }
  void failAt(int provider, const char* step) {
    plat::procAddress<void (*)(const char*)>(m_providers[provider - 1], "MemProviderFailAt")(step);
  }
  // Answers through a parameter because ASSERT_EQ needs a function that returns nothing. A failure
  // leaves just this function, so the caller goes on unless it checks for it.
  void admin(Own<IUABProfAdmin>& out) { ASSERT_EQ(UABAdminProfiles(0, out.put()), S_OK); }
  // A new profile without services, and its service administration.
  void newProfile(const char* name, Own<IUABProfAdmin>& profiles, Own<IUABServiceAdmin>& services) {
    admin(profiles);
    ASSERT_EQ(profiles->CreateProfile(name, 0, 0), S_OK);
    ASSERT_EQ(profiles->AdminServices(name, 0, services.put()), S_OK);
  }
  void createWithServices(const char* name) {
    Own<IUABProfAdmin> profiles;
    admin(profiles);
    ASSERT_EQ(profiles->CreateProfile(name, 0, UAB_DEFAULT_SERVICES), S_OK);
  }

  plat::HMODULE m_providers[2] = {};
  size_t m_blocks = 0;
};

TEST_F(AddressBookCore, ProfilesAreListedCreatedCopiedRenamedAndDeleted) {
  Own<IUABProfAdmin> profiles;
  admin(profiles);
  EXPECT_EQ(profileNames(profiles.get()), std::vector<std::string>{}) << "no root key: no profile, no failure";
  ASSERT_EQ(profiles->CreateProfile("Fax", 0, UAB_DEFAULT_SERVICES), S_OK);
  EXPECT_EQ(profiles->CreateProfile("Fax", 0, 0), E_ACCESSDENIED);
  EXPECT_EQ(profiles->CreateProfile("", 0, 0), E_INVALIDARG);
  EXPECT_EQ(profiles->CreateProfile("Fax", 0, MAPI_UNICODE), MAPI_E_BAD_CHARWIDTH);
  EXPECT_EQ(log(1) + log(2), "") << "the default services' entries are not called";

  // The table is compared sorted, with "Roaming" absent because it is not among the default
  // services.
  EXPECT_EQ(sortedServiceColumn(profiles.get(), "Fax", PR_SERVICE_NAME),
            (std::vector<std::string>{"MemOne", "MemTwo"}));
  Own<IUABServiceAdmin> services;
  EXPECT_EQ(profiles->AdminServices("fax", 0, services.put()), MAPI_E_NOT_FOUND) << "names match exactly";

  ASSERT_EQ(profiles->SetDefaultProfile("Fax", 0), S_OK);
  ASSERT_EQ(profiles->CopyProfile("Fax", "Copy", 0), S_OK);
  EXPECT_EQ(profiles->CopyProfile("Fax", "Copy", 0), E_ACCESSDENIED);
  ASSERT_EQ(profiles->RenameProfile("Fax", "Office", 0), S_OK);
  EXPECT_EQ(profileNames(profiles.get()), (std::vector<std::string>{"Copy", "Office"}));
  plat::RegKey root;
  ASSERT_EQ(root.open(plat::HKEY_CURRENT_USER, kRoot), 0u);
  EXPECT_EQ(root.readString("DefaultProfile"), "Office") << "the default moves with the rename";
  ASSERT_EQ(profiles->DeleteProfile("Office", 0), S_OK);
  EXPECT_EQ(root.readString("DefaultProfile"), "Office") << "deleting leaves the default as it was";
  EXPECT_EQ(profiles->DeleteProfile("Office", 0), MAPI_E_NOT_FOUND);
  EXPECT_EQ(profiles->SetDefaultProfile("Office", 0), MAPI_E_NOT_FOUND);
  EXPECT_EQ(profileNames(profiles.get()), std::vector<std::string>{"Copy"});

  // A key name the profile table cannot hold fails the table.
  plat::RegKey longKey;
  // 65 characters, one key name too long to be listed, placed straight into the registry past the
  // core's own checks.
  ASSERT_EQ(longKey.create(plat::HKEY_CURRENT_USER, std::string(kRoot) + "\\" + std::string(65, 'x')), 0u);
  // A second administration object has no list from earlier, so its first load meets the long
  // name.
  Own<IUABProfAdmin> fresh;
  admin(fresh);
  Own<IMAPITable> none;
  EXPECT_EQ(fresh->GetProfileTable(0, none.put()), E_FAIL);
  // A reload that fails discards the list it had: nothing stale is answered afterwards.
  EXPECT_EQ(profiles->SetDefaultProfile("Copy", 0), E_FAIL);
  EXPECT_EQ(profiles->GetProfileTable(0, none.put()), E_FAIL);
  ASSERT_EQ(plat::RegDeleteKey(root.get(), std::string(65, 'x').c_str()), 0u);
  // The object whose reload failed works again once the key is gone: the failure is not
  // remembered.
  EXPECT_EQ(profileNames(profiles.get()), std::vector<std::string>{"Copy"});
}

TEST_F(AddressBookCore, AProfileOfAnotherCaseSharesItsKey) {
  createWithServices("FAX");
  Own<IUABProfAdmin> profiles;
  admin(profiles);
  const std::string before = dumpProfiles();
  // The core compares names exactly and sees no "Fax" beside "FAX", but registry keys ignore case,
  // so both names lead to the same key.
  ASSERT_EQ(profiles->CreateProfile("Fax", 0, 0), S_OK);
  EXPECT_NE(dumpProfiles(), before);
  Own<IUABServiceAdmin> services;
  ASSERT_EQ(profiles->AdminServices("FAX", 0, services.put()), S_OK);
  Own<IMAPITable> table;
  ASSERT_EQ(services->GetMsgServiceTable(0, table.put()), S_OK);
  // Starts at 99 so that the zero expected below must have been written by the call.
  uint32_t rows = 99;
  ASSERT_EQ(table->GetRowCount(0, &rows), S_OK);
  EXPECT_EQ(rows, 0u) << "the services of the key were replaced";
}

TEST_F(AddressBookCore, CreateWithoutTheServiceListCreatesNothing) {
  std::error_code ec;
  // The form with an error code does not throw, should the file not be there.
  std::filesystem::remove(machine().systemDir() / "SVUABSVC.inf", ec);
  Own<IUABProfAdmin> profiles;
  admin(profiles);
  EXPECT_EQ(profiles->CreateProfile("Fax", 0, UAB_DEFAULT_SERVICES), E_FAIL);
  EXPECT_EQ(dumpProfiles(), "(none)");
}

// Each profile operation is run with the registry failing at its first, second, ... write,
// until it succeeds; every failed run must leave the registry exactly as it was.
TEST_F(AddressBookCore, AProfileOperationThatFailsHalfWayLeavesTheRegistryAsItWas) {
  // The operations below start from this profile, which has both default services and is made the
  // default.
  createWithServices("Fax");
  {
    Own<IUABProfAdmin> profiles;
    admin(profiles);
    ASSERT_EQ(profiles->SetDefaultProfile("Fax", 0), S_OK);
  }
  // The order counts, since each operation builds on the results before it: copy makes "Copy",
  // rename turns "Fax" into "Moved", the two service steps work on "Moved", and delete removes
  // "Copy".
  struct Operation {
    const char* what;
    std::function<HRESULT(IUABProfAdmin*)> run;
  } operations[] = {
      {"create", [](IUABProfAdmin* a) { return a->CreateProfile("New", 0, UAB_DEFAULT_SERVICES); }},
      {"copy", [](IUABProfAdmin* a) { return a->CopyProfile("Fax", "Copy", 0); }},
      {"rename", [](IUABProfAdmin* a) { return a->RenameProfile("Fax", "Moved", 0); }},
      {"add a service",
       [](IUABProfAdmin* a) {
         Own<IUABServiceAdmin> services;
         HRESULT h = a->AdminServices("Moved", 0, services.put());
         return h == S_OK ? services->CreateMsgService("MemTwo", "Another", "Work", 0, 0, 0) : h;
       }},
      {"remove a service",
       [](IUABProfAdmin* a) {
         Own<IUABServiceAdmin> services;
         Own<IMAPITable> table;
         if (HRESULT h = a->AdminServices("Moved", 0, services.put()); h != S_OK)
           return h;
         if (HRESULT h = services->GetMsgServiceTable(0, table.put()); h != S_OK)
           return h;
         SPropTagArray uidColumn{1, {PR_SERVICE_UID}};
         SRowSet* rows = nullptr;
         if (table->SetColumns(&uidColumn, 0) != S_OK || table->QueryRows(1, 0, &rows) != S_OK || rows->cRows != 1)
           return E_UNEXPECTED_ROWS;
         MAPIUID uid;
         // The identifier lies inside the row set, so it is copied out before the set is freed.
         std::memcpy(uid.ab, rows->aRow[0].lpProps[0].Value.bin.lpb, 16);
         UABFreeProws(rows);
         return services->DeleteMsgService(&uid);
       }},
      {"delete", [](IUABProfAdmin* a) { return a->DeleteProfile("Copy", 0); }},
  };
  for (const auto& op : operations) {
    SCOPED_TRACE(op.what);
    bool done = false;
    // Step 0 fails the first write, step 1 the second, and so on, until the operation has fewer
    // writes than that and succeeds. The limit of 200 ends the loop for an operation that keeps
    // failing.
    for (long step = 0; step < 200 && !done; ++step) {
      const std::string before = dumpProfiles();
      // A new administration object for each run, so that no list loaded before a failed run is
      // carried into the next.
      Own<IUABProfAdmin> profiles;
      admin(profiles);
      // Armed after the object exists and switched off before the dump, so the failure strikes
      // within the operation alone.
      plat::failRegistryWriteAfter(step);
      const HRESULT h = op.run(profiles.get());
      plat::failRegistryWriteAfter(-1);
      if (h == S_OK) {
        done = true;
        EXPECT_NE(dumpProfiles(), before);
      } else {
        EXPECT_EQ(h, E_FAIL) << "at write " << step;
        SV_KNOWN_DIVERGENCE(dumpProfiles() == before,
                            "a profile operation that fails half-way writes back the image of the keys it "
                            "touched, so that the registry is left as it was instead of half changed");
      }
    }
    EXPECT_TRUE(done);
  }
}

TEST_F(AddressBookCore, MessageServicesAreCreatedThroughTheirEntries) {
  Own<IUABProfAdmin> profiles;
  Own<IUABServiceAdmin> services;
  // newProfile asserts inside a helper, which stops the helper and not the test; this wrapper
  // stops the test too.
  ASSERT_NO_FATAL_FAILURE(newProfile("Fax", profiles, services));

  ASSERT_EQ(services->CreateMsgService("MemOne", "Mine", "C:\\book.wab", 0, 7, 0), S_OK);
  // Creating a service that has a source calls its entry twice, once for the creation (2) and once
  // to set the source (16).
  EXPECT_EQ(log(1), "entry 2 flags=0 count=0\nentry 16 flags=0 count=1 source=C:\\book.wab\n");
  // The reference for the refusals that follow: each of them must bring the registry back to this
  // text.
  const std::string once = dumpProfiles();
  EXPECT_EQ(services->CreateMsgService("MemOne", "Again", "", 0, 0, 0), MAPI_E_COLLISION) << "a single-copy service";
  EXPECT_EQ(dumpProfiles(), once);
  EXPECT_EQ(services->CreateMsgService("Nothing", "x", nullptr, 0, 0, 0), MAPI_E_NOT_FOUND);
  EXPECT_EQ(services->CreateMsgService("Roaming", "x", nullptr, 0, 0, 0), MAPI_E_NOT_FOUND)
      << "a library is taken by its bare name only";
  EXPECT_EQ(dumpProfiles(), once) << "a service whose library cannot be had is removed again";
  // Fails the creation call of the second provider once; the same request two steps later finds
  // nothing armed and succeeds.
  failAt(2, "entry2");
  EXPECT_EQ(services->CreateMsgService("MemTwo", "Two", "", 0, 0, 0), E_FAIL);
  EXPECT_EQ(dumpProfiles(), once) << "a service whose creation failed leaves no key";
  ASSERT_EQ(services->CreateMsgService("MemTwo", "Two", "", 0, 0, 0), S_OK);
  // Clears the creation calls so that the check after ConfigureMsgService sees its own call alone.
  log(2);

  Own<IMAPITable> first, second;
  ASSERT_EQ(services->GetMsgServiceTable(0, first.put()), S_OK);
  ASSERT_EQ(services->GetMsgServiceTable(0, second.put()), S_OK);
  EXPECT_NE(first.get(), second.get());
  SPropTagArray uidColumn{1, {PR_SERVICE_UID}};
  // The first row can be either service, which is why both logs are joined when the configure call
  // is checked.
  ASSERT_EQ(first->SetColumns(&uidColumn, 0), S_OK);
  SRowSet* rows = nullptr;
  ASSERT_EQ(first->QueryRows(1, 0, &rows), S_OK);
  ASSERT_EQ(rows->cRows, 1u);
  MAPIUID uid;
  std::memcpy(uid.ab, rows->aRow[0].lpProps[0].Value.bin.lpb, 16);
  UABFreeProws(rows);

  // A context of 0 is refused, and no entry is called: the log read after the next call shows that
  // call alone.
  EXPECT_EQ(services->ConfigureMsgService(&uid, 0, 0, 0, nullptr), E_INVALIDARG);
  ASSERT_EQ(services->ConfigureMsgService(&uid, 3, SERVICE_UI_ALLOWED, 0, nullptr), S_OK);
  EXPECT_EQ(log(1) + log(2), "entry 3 flags=16 count=0\n");

  const std::string before = dumpProfiles();
  Own<IProfSect> section;
  ASSERT_EQ(services->OpenProfileSection(&uid, &IID_IProfSect, 0, section.put()), S_OK);
  SPropValue source{};
  source.ulPropTag = PR_UAB_SOURCE;
  source.Value.lpszA = const_cast<char*>("D:\\other.wab");
  ASSERT_EQ(section->SetProps(1, &source, nullptr), S_OK);
  // Drops the section with its change unsaved; the dump that follows must equal the one taken
  // before.
  section.reset();
  EXPECT_EQ(dumpProfiles(), before) << "nothing is written without SaveChanges";
  ASSERT_EQ(services->OpenProfileSection(&uid, &IID_IProfSect, 0, section.put()), S_OK);
  ASSERT_EQ(section->SetProps(1, &source, nullptr), S_OK);
  ASSERT_EQ(section->SaveChanges(0), S_OK);
  EXPECT_NE(dumpProfiles(), before);

  ASSERT_EQ(services->DeleteMsgService(&uid), S_OK);
  EXPECT_EQ(services->DeleteMsgService(&uid), MAPI_E_NOT_FOUND);
}

// Logs on to a profile of both providers and walks what the address book offers.
TEST_F(AddressBookCore, LogonListsRoutesAndExpands) {
  createWithServices("Fax");
  Own<IUABSession> session;
  Own<IAddrBook> book;
  // The profile is called "Fax", and logon compares names exactly, as the administration does.
  EXPECT_EQ(UABOpen(0, "fax", 0, 0, 0, 0, nullptr, session.put()), MAPI_E_LOGON_FAILED);
  // No default profile has been set yet, so there is none to use.
  EXPECT_EQ(UABOpen(0, nullptr, UAB_USE_DEFAULT, 0, 0, 0, nullptr, session.put()), MAPI_E_LOGON_FAILED);
  EXPECT_EQ(UABOpen(0, nullptr, UAB_USE_DEFAULT | UAB_LOGON_UI, 0, 0, 0, nullptr, session.put()), MAPI_E_UNKNOWN_FLAGS);
  EXPECT_EQ(UABOpen(0, "Fax", 0, 1, 0, 0, nullptr, session.put()), MAPI_E_NO_SUPPORT);
  EXPECT_EQ(UABOpen(0, "Fax", MAPI_UNICODE, 0, 0, 0, nullptr, session.put()), MAPI_E_BAD_CHARWIDTH);
  ASSERT_EQ(UABOpen(9, "Fax", 0, 0, 0, 0, book.put(), session.put()), S_OK);
  EXPECT_NE(log(1).find("open flags=0"), std::string::npos);
  log(2);

  // The root hierarchy: every provider's root, and with convenient depth its sub-containers.
  uint32_t type = 0;
  Own<IUnknown> rootObject;
  // An identifier of no length opens the root that lies above the providers' own roots.
  ASSERT_EQ(book->OpenEntry(0, nullptr, nullptr, 0, &type, rootObject.put()), S_OK);
  EXPECT_EQ(type, MAPI_ABCONT);
  // The cast rests on the type checked above: a container was answered.
  auto* root = static_cast<IABContainer*>(rootObject.get());
  Own<IMAPITable> hierarchy;
  ASSERT_EQ(root->GetHierarchyTable(CONVENIENT_DEPTH, hierarchy.put()), S_OK);
  auto names = readColumn(hierarchy.get(), PR_DISPLAY_NAME);
  auto depths = readColumn(hierarchy.get(), PR_DEPTH);
  ASSERT_EQ(names.size(), 3u);
  std::vector<std::pair<std::string, std::string>> rows;
  for (size_t i = 0; i < names.size(); ++i)
    rows.emplace_back(names[i], depths[i]);
  // The providers may come in either order, so each row is searched for instead of expected at a
  // position.
  const auto one = std::find(rows.begin(), rows.end(), std::pair<std::string, std::string>{"Memory One", "0"});
  ASSERT_NE(one, rows.end());
  // The provider reports its sub-container at depth 0, counted from its own root. The core lists
  // it straight after that root, one deeper.
  EXPECT_EQ(*(one + 1), (std::pair<std::string, std::string>{"Friends", "1"}));
  EXPECT_NE(std::find(rows.begin(), rows.end(), std::pair<std::string, std::string>{"Memory Two", "0"}), rows.end());
  hierarchy.reset();
  ASSERT_EQ(root->GetHierarchyTable(0, hierarchy.put()), S_OK);
  // Without convenient depth the table holds the two roots alone. Their order is kept, since
  // PrepareRecips is expected to follow it further down.
  const auto providerOrder = readColumn(hierarchy.get(), PR_DISPLAY_NAME);
  ASSERT_EQ(providerOrder.size(), 2u);
  log(1);
  log(2);

  // Routing: each identifier reaches its owner; the core's own and short ones reach nobody.
  auto idOf = [](int provider, const char* name) {
    // The same layout as the provider's own identifiers: four zero bytes, 16 bytes of UID and the
    // name without a closing zero, so "dan" takes 23 bytes.
    std::vector<uint8_t> id(4, 0);
    const uint8_t uid[16] = {
        0xA0, uint8_t(provider), 0x5E, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,
        0xCC, uint8_t(provider)};
    id.insert(id.end(), uid, uid + 16);
    id.insert(id.end(), name, name + std::strlen(name));
    return id;
  };
  auto dan = idOf(2, "dan");
  Own<IUnknown> entry;
  ASSERT_EQ(
      book->OpenEntry(uint32_t(dan.size()), reinterpret_cast<ENTRYID*>(dan.data()), nullptr, 0, &type, entry.put()),
      S_OK);
  EXPECT_EQ(type, MAPI_MAILUSER);
  EXPECT_EQ(log(2), "open dan\n");
  EXPECT_EQ(log(1), "");
  // 19 bytes are one short of the 20 that the zero bytes and the UID take.
  EXPECT_EQ(book->OpenEntry(19, reinterpret_cast<ENTRYID*>(dan.data()), nullptr, 0, &type, entry.put()),
            MAPI_E_INVALID_ENTRYID);
  uint32_t coreSize = 0;
  ENTRYID* core = nullptr;
  ASSERT_EQ(session->GetCoreEntryID(&coreSize, &core), S_OK);
  EXPECT_EQ(book->OpenEntry(coreSize, core, nullptr, 0, &type, entry.put()), MAPI_E_INVALID_ENTRYID);
  UABFreeBuffer(core);
  // Well formed, but no provider carries the index 3; hence "not found" instead of "invalid".
  auto stranger = idOf(3, "who");
  EXPECT_EQ(book->OpenEntry(uint32_t(stranger.size()), reinterpret_cast<ENTRYID*>(stranger.data()), nullptr, 0, &type,
                            entry.put()),
            MAPI_E_NOT_FOUND);

  // Advise numbers grow by one, also after a removal.
  uint32_t c1 = 0, c2 = 0, c3 = 0;
  ASSERT_EQ(book->Advise(uint32_t(dan.size()), reinterpret_cast<ENTRYID*>(dan.data()), 1, nullptr, &c1), S_OK);
  ASSERT_EQ(book->Advise(uint32_t(dan.size()), reinterpret_cast<ENTRYID*>(dan.data()), 1, nullptr, &c2), S_OK);
  ASSERT_EQ(book->Unadvise(c1), S_OK);
  ASSERT_EQ(book->Advise(uint32_t(dan.size()), reinterpret_cast<ENTRYID*>(dan.data()), 1, nullptr, &c3), S_OK);
  EXPECT_EQ((std::vector<uint32_t>{c1, c2, c3}), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(book->Unadvise(c1), MAPI_E_NOT_FOUND);
  // The core hands out 1, 2 and 3 and keeps the provider's 101, 102 and 103 behind them: removing
  // the core's 1 reaches the provider as 101.
  EXPECT_EQ(log(2), "advise dan 101\nadvise dan 102\nunadvise 101\nadvise dan 103\n");

  // A list holding a mail user and a list that holds the same user, itself and its parent.
  auto ann = idOf(1, "ann");
  auto team = idOf(1, "team");
  ADRLIST* list = recipientList(
      {recipientEntry(ann, PR_OBJECT_TYPE, MAPI_MAILUSER, 2), recipientEntry(team, PR_OBJECT_TYPE, MAPI_DISTLIST, 2)});
  // Takes the address of the list because the call may put another one in its place; the variable
  // is what gets freed later.
  ASSERT_EQ(session->ExpandRecipients(0, &list), S_OK);
  std::vector<std::string> expanded;
  for (uint32_t i = 0; i < list->cRows; ++i) {
    const ADRENTRY& e = list->aRow[i];
    std::string name = "?", recipientType;
    for (uint32_t k = 0; k < e.cValues; ++k)
      if (e.lpProps[k].ulPropTag == PR_DISPLAY_NAME)
        name = e.lpProps[k].Value.lpszA;
      else if (e.lpProps[k].ulPropTag == PR_RECIPIENT_TYPE)
        recipientType = ":" + std::to_string(e.lpProps[k].Value.l);
    expanded.push_back(name + recipientType);
  }
  // "team" holds Ann and "nested"; "nested" holds Bob, "team", itself and Cat. Ann is there
  // already and the lists were visited, so Bob and Cat are added, with the recipient type 2 of the
  // list they came from. Ann's entry was given without a display name and shows as "?".
  EXPECT_EQ(expanded, (std::vector<std::string>{"?:2", "Bob:2", "Cat:2"}))
      << "Ann once (as given), then the members of both lists once each";

  // PrepareRecips answers the entries grouped by provider, in provider-list order.
  ADRLIST* mixed = recipientList({recipientEntry(ann, PR_OBJECT_TYPE, MAPI_MAILUSER, 2),
                                  recipientEntry(dan, PR_OBJECT_TYPE, MAPI_MAILUSER, 2),
                                  recipientEntry(stranger, PR_OBJECT_TYPE, MAPI_MAILUSER, 2)});
  SPropTagArray wanted{1, {PR_DISPLAY_NAME}};
  ASSERT_EQ(book->PrepareRecips(0, &wanted, mixed), S_OK);
  ASSERT_EQ(mixed->cRows, 3u);
  const bool twoFirst = providerOrder[0] == "Memory Two";
  // The provider rebuilds its entries with the display name second, hence index 1. The stranger
  // has no provider, so there the core puts the wanted column first, as an error value.
  EXPECT_STREQ(mixed->aRow[0].lpProps[1].Value.lpszA, twoFirst ? "Dan" : "Ann") << "in provider-list order";
  EXPECT_STREQ(mixed->aRow[1].lpProps[1].Value.lpszA, twoFirst ? "Ann" : "Dan");
  EXPECT_EQ(mixed->aRow[2].lpProps[0].ulPropTag, changeType(PR_DISPLAY_NAME, PT_ERROR)) << "merged by the core";
  UABFreePadrlist(mixed);
  UABFreePadrlist(list);

  // Defaults: the first container of the hierarchy that holds recipients, and one that is modifiable.
  uint32_t cb = 0;
  ENTRYID* id = nullptr;
  ASSERT_EQ(book->GetDefaultDir(&cb, &id), S_OK);
  UABFreeBuffer(id);
  ASSERT_EQ(book->GetPAB(&cb, &id), S_OK);
  // The name follows the 20 bytes of zeros and UID. The root of the first provider is the one
  // container marked modifiable.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(id) + 20, cb - 20), "root");
  UABFreeBuffer(id);
  SRowSet* path = nullptr;
  ASSERT_EQ(book->GetSearchPath(0, &path), S_OK);
  // Memory One, Friends and Memory Two, all of which hold recipients.
  EXPECT_EQ(path->cRows, 3u);
  UABFreeProws(path);

  // Entries to delete go to the root container of their own provider.
  ENTRYLIST doomed{2, nullptr};
  SBinary bins[2] = {{uint32_t(ann.size()), ann.data()}, {uint32_t(dan.size()), dan.data()}};
  doomed.lpbin = bins;
  log(1);
  log(2);
  ASSERT_EQ(root->DeleteEntries(&doomed, 0), S_OK);
  // The core opens the provider's root first and then passes it the entries that belong to it,
  // leaving the other provider's entry out.
  EXPECT_EQ(log(1), "open root\ndelete root ann\n");
  EXPECT_EQ(log(2), "open root\ndelete root dan\n");

  rootObject.reset();
  entry.reset();
  // The session goes while the book is still held. The book must remain callable and answer that
  // the session has ended.
  session.reset();
  EXPECT_EQ(book->QueryInterface(IID_IAddrBook, reinterpret_cast<void**>(entry.put())), MAPI_E_END_OF_SESSION);
  EXPECT_EQ(
      book->OpenEntry(uint32_t(dan.size()), reinterpret_cast<ENTRYID*>(dan.data()), nullptr, 0, &type, entry.put()),
      MAPI_E_END_OF_SESSION);
  EXPECT_EQ(book->Unadvise(c2), MAPI_E_NOT_FOUND) << "the session's end unadvised everything";
  // Connection 101 was removed by hand earlier, so 102 and 103 are left for the end of the
  // session.
  EXPECT_NE(log(2).find("unadvise 102\nunadvise 103\n"), std::string::npos);
}

TEST_F(AddressBookCore, ALogonWithAMissingLibraryOpensNothing) {
  createWithServices("Fax");
  // The fixture has this library loaded, so hiding it is what makes the logon miss it.
  plat::hideModule("svabmemtwo.dll");
  Own<IUABSession> session;
  EXPECT_EQ(UABOpen(0, "Fax", 0, 0, 0, 0, nullptr, session.put()), MAPI_E_NOT_FOUND);
  plat::resetModuleSeams();
  // Whether the first provider was opened before the missing one depends on the services'
  // order; when it was, it is released again.
  const std::string seen = log(1);
  const bool opened = seen.find("open flags") != std::string::npos;
  // Compares two facts instead of demanding either: opened and released, or neither.
  EXPECT_EQ(opened, seen.find("released") != std::string::npos) << seen;
  EXPECT_EQ(session.get(), nullptr);
}

// An address list of entries {PR_ENTRYID of provider 1's `names`, PR_OBJECT_TYPE}, from the
// exports, as a caller makes one.
ADRLIST* addressList(std::initializer_list<std::pair<const char*, uint32_t>> entries) {
  std::vector<ADRENTRY> rows;
  for (auto [name, type] : entries) {
    std::vector<uint8_t> id(4, 0);
    const uint8_t uid[16] = {0xA0, 1, 0x5E, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 1};
    id.insert(id.end(), uid, uid + 16);
    id.insert(id.end(), name, name + std::strlen(name));
    // A type of 0 puts another tag in place of the object type, which yields an entry without the
    // column that expansion needs.
    rows.push_back(recipientEntry(id, type ? PR_OBJECT_TYPE : PR_ADDRTYPE, type, 1));
  }
  return recipientList(rows);
}

TEST_F(AddressBookCore, FailedExpansionsAndPreparationsLeaveValidLists) {
  createWithServices("Fax");
  Own<IUABSession> session;
  Own<IAddrBook> book;
  ASSERT_EQ(UABOpen(0, "Fax", 0, 0, 0, 0, book.put(), session.put()), S_OK);

  ADRLIST* list = addressList({{"ann", MAPI_MAILUSER}, {"bob", 0}, {"cat", MAPI_MAILUSER}});
  EXPECT_EQ(session->ExpandRecipients(0, &list), MAPI_E_MISSING_REQUIRED_COLUMN) << "bob has no object type";
  ASSERT_NE(list, nullptr);
  // Ann was collected, Bob failed and Cat was not reached, so one row is left, in a list the
  // caller can still free.
  EXPECT_EQ(list->cRows, 1u) << "the recipients collected before the failure";
  UABFreePadrlist(list);

  list = addressList({{"ann", MAPI_MAILUSER}, {"team", MAPI_DISTLIST}});
  // Ann is taken over first; then reading the contents of "team" fails, and Ann alone remains.
  failAt(1, "contents");
  EXPECT_EQ(session->ExpandRecipients(0, &list), E_FAIL);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->cRows, 1u);
  UABFreePadrlist(list);
  list = addressList({{"ann", MAPI_MAILUSER}});
  EXPECT_EQ(session->ExpandRecipients(1, &list), MAPI_E_UNKNOWN_FLAGS);
  UABFreePadrlist(list);
  EXPECT_EQ(session->ExpandRecipients(0, nullptr), E_INVALIDARG);

  list = addressList({{"ann", MAPI_MAILUSER}, {"bob", MAPI_MAILUSER}});
  failAt(1, "prepare");
  SPropTagArray wanted{1, {PR_DISPLAY_NAME}};
  EXPECT_EQ(book->PrepareRecips(0, &wanted, list), E_FAIL);
  EXPECT_EQ(list->cRows, 2u) << "every entry is given back, unchanged";
  // A rebuilt entry would be the provider's work, and the provider failed; the identifier is still
  // the first value, as it was given.
  EXPECT_EQ(list->aRow[0].lpProps[0].ulPropTag, PR_ENTRYID);
  EXPECT_EQ(book->PrepareRecips(1, &wanted, list), E_INVALIDARG);
  UABFreePadrlist(list);
  log(1);
  log(2);
}

TEST_F(AddressBookCore, AProfileWithoutAModifiableContainerHasNoPab) {
  Own<IUABProfAdmin> profiles;
  Own<IUABServiceAdmin> services;
  ASSERT_NO_FATAL_FAILURE(newProfile("Two", profiles, services));
  // MemTwo alone: its root holds recipients but is not modifiable, so a default directory exists
  // while a PAB does not.
  ASSERT_EQ(services->CreateMsgService("MemTwo", "Two", "", 0, 0, 0), S_OK);
  Own<IUABSession> session;
  Own<IAddrBook> book;
  ASSERT_EQ(UABOpen(0, "Two", 0, 0, 0, 0, book.put(), session.put()), S_OK);
  // Both outputs start with values that mean nothing, to prove that the failing call clears them.
  uint32_t cb = 7;
  ENTRYID* id = reinterpret_cast<ENTRYID*>(0x1);
  EXPECT_EQ(book->GetPAB(&cb, &id), E_FAIL);
  EXPECT_EQ(cb, 0u);
  EXPECT_EQ(id, nullptr);
  ASSERT_EQ(book->GetDefaultDir(&cb, &id), S_OK);
  UABFreeBuffer(id);
  log(2);
}

// Every step of a logon and of what follows is made to fail once, in the providers and in the
// allocator; each run must end with a status and nothing held.
TEST_F(AddressBookCore, EveryStepFailingOnceLeaksNothing) {
  createWithServices("Fax");
  // One logon with the root, its hierarchy and the PAB. The interfaces are held by Own, so an
  // early return at any step releases what was obtained so far.
  auto scenario = []() -> HRESULT {
    Own<IUABSession> session;
    Own<IAddrBook> book;
    if (HRESULT h = UABOpen(0, "Fax", 0, 0, 0, 0, book.put(), session.put()); h != S_OK)
      return h;
    uint32_t type = 0;
    Own<IUnknown> root;
    if (HRESULT h = book->OpenEntry(0, nullptr, nullptr, 0, &type, root.put()); h != S_OK)
      return h;
    Own<IMAPITable> table;
    if (HRESULT h = static_cast<IABContainer*>(root.get())->GetHierarchyTable(CONVENIENT_DEPTH, table.put()); h != S_OK)
      return h;
    uint32_t cb = 0;
    ENTRYID* id = nullptr;
    HRESULT h = book->GetPAB(&cb, &id);
    // Freed before the status is looked at, so a failed call and a successful one take the same
    // path.
    UABFreeBuffer(id);
    return h;
  };
  const char* steps[] = {"open", "getprops", "openentry", "contents", "queryrows"};
  for (int provider = 1; provider <= 2; ++provider)
    for (const char* step : steps) {
      failAt(provider, step);
      (void)scenario();
      // Disarms a step the scenario did not reach, so that it cannot strike in the next round.
      failAt(provider, "");
      EXPECT_EQ(plat::mapi::taskBlocksHeld(), m_blocks) << provider << " " << step;
    }
  bool done = false;
  // Fails the first allocation, then the second, and so on, until a run succeeds with nothing left
  // over. The limit of 2000 ends the loop if that does not come about, and the check after it then
  // fails.
  for (long step = 0; step < 2000 && !done; ++step) {
    plat::mapi::failTaskAllocAfter(step);
    const HRESULT h = scenario();
    plat::mapi::failTaskAllocAfter(-1);
    done = h == S_OK && plat::mapi::taskBlocksHeld() == m_blocks;
    EXPECT_EQ(plat::mapi::taskBlocksHeld(), m_blocks) << "allocation " << step;
  }
  EXPECT_TRUE(done);
  log(1);
  log(2);
}

// The scenario of a first process: a profile of two services, a logon, a copy and a rename.
SV_CHILD(svabcore_first_process) {
  // Each stage returns a number of its own, so the exit code seen by the parent tells where the
  // child stopped; 0 means it got through.
  Own<IUABProfAdmin> profiles;
  if (UABAdminProfiles(0, profiles.put()) != S_OK || profiles->CreateProfile("Fax", 0, 0) != S_OK)
    return 1;
  Own<IUABServiceAdmin> services;
  if (profiles->AdminServices("Fax", 0, services.put()) != S_OK ||
      services->CreateMsgService("MemOne", "Mine", "C:\\book.wab", 0, 0, 0) != S_OK ||
      services->CreateMsgService("MemTwo", "Yours", "Work", 0, 0, 0) != S_OK)
    return 2;
  // The copy is made while the profile is still called "Fax". The default is set before the rename
  // and has to follow it to "Office".
  if (profiles->SetDefaultProfile("Fax", 0) != S_OK || profiles->CopyProfile("Fax", "Copy", 0) != S_OK ||
      profiles->RenameProfile("Fax", "Office", 0) != S_OK)
    return 3;
  Own<IUABSession> session;
  Own<IAddrBook> book;
  if (UABOpen(0, "Office", 0, 0, 0, 0, book.put(), session.put()) != S_OK)
    return 4;
  // The second provider's root becomes the default directory, kept in the profile at logoff.
  std::vector<uint8_t> two(4, 0);
  const uint8_t uid[16] = {0xA0, 2, 0x5E, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 2};
  two.insert(two.end(), uid, uid + 16);
  two.insert(two.end(), {'r', 'o', 'o', 't'});
  if (book->SetDefaultDir(uint32_t(two.size()), reinterpret_cast<ENTRYID*>(two.data())) != S_OK)
    return 5;
  // Returning releases the book and then the session, and that logoff is what stores the default
  // directory.
  return 0;
}

TEST_F(AddressBookCore, EverythingIsFoundAgainAfterARestart) {
  auto first = svtest::ChildProcess::start("svabcore_first_process");
  // Waits for the child to end, so that what is found below can come from nothing but the stored
  // state.
  ASSERT_EQ(first.wait(), 0);

  Own<IUABProfAdmin> profiles;
  admin(profiles);
  EXPECT_EQ(profileNames(profiles.get()), (std::vector<std::string>{"Copy", "Office"}));
  plat::RegKey root;
  ASSERT_EQ(root.open(plat::HKEY_CURRENT_USER, kRoot), 0u);
  EXPECT_EQ(root.readString("DefaultProfile"), "Office");

  for (const char* profile : {"Office", "Copy"}) {
    SCOPED_TRACE(profile);
    // MemOne was created as "Mine" but shows the display name of the service list, which has one
    // for it. The list gives MemTwo none, so the name "Yours" stands.
    EXPECT_EQ(sortedServiceColumn(profiles.get(), profile, PR_DISPLAY_NAME),
              (std::vector<std::string>{"Memory One", "Yours"}));
  }
  Own<IUABSession> session;
  Own<IAddrBook> book;
  ASSERT_EQ(UABOpen(0, nullptr, UAB_USE_DEFAULT, 0, 0, 0, book.put(), session.put()), S_OK);
  // Both logs are joined, as each provider notes its own source when opened; the text must have
  // travelled from the first process through the profile.
  std::string opened = log(1) + log(2);
  EXPECT_NE(opened.find("source=C:\\book.wab"), std::string::npos) << opened;
  EXPECT_NE(opened.find("source=Work"), std::string::npos) << opened;
  uint32_t cb = 0;
  ENTRYID* dir = nullptr;
  ASSERT_EQ(book->GetDefaultDir(&cb, &dir), S_OK);
  // 4 zero bytes, 16 of UID and the 4 letters of "root".
  ASSERT_EQ(cb, 24u);
  // Byte 5 is the second byte of the UID, which holds the provider's index.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(dir)[5], 2) << "the stored default directory of the second provider";
  UABFreeBuffer(dir);
  EXPECT_EQ(profileNames(profiles.get()).size(), 2u);
}

}  // namespace
