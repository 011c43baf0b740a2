// The mail system's extended messaging as its callers load it (MAPI32.DLL by ordinal): logons,
// profile administration and a session's address book over the profile's files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/extended_mapi.h"
#include "plat/module.h"
#include "plat/wab.h"
#include "plat/wabstore.h"
#include "svtest/machine_fixture.h"

namespace plat::mapi {
namespace {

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
    ASSERT_TRUE(m_initialize && m_uninitialize && m_logon && m_admin && m_freeRows);
  }
  void TearDown() override {
    if (m_lib)
      FreeLibrary(m_lib);
    MachineFixture::TearDown();
  }
  // A profile with one personal address book per file given (Windows paths).
  void makeProfile(IProfAdmin* admin, const char* name, const std::vector<std::string>& files) {
    ASSERT_EQ(admin->CreateProfile(name, nullptr, 0, 0), S_OK);
    IMsgServiceAdmin* services = nullptr;
    ASSERT_EQ(admin->AdminServices(name, nullptr, 0, 0, &services), S_OK);
    for (const auto& file : files) {
      ASSERT_EQ(services->CreateMsgService(kPersonalAddressBook, file.c_str(), 0, 0), S_OK);
      IMAPITable* table = nullptr;
      ASSERT_EQ(services->GetMsgServiceTable(0, &table), S_OK);
      uint32_t tags[2] = {1, PR_SERVICE_UID};
      ASSERT_EQ(table->SetColumns(reinterpret_cast<SPropTagArray*>(tags), 0), S_OK);
      ASSERT_EQ(table->SeekRow(BOOKMARK_END, -1, nullptr), S_OK);  // the service made last
      SRowSet* rows = nullptr;
      ASSERT_EQ(table->QueryRows(1, 0, &rows), S_OK);
      MAPIUID uid;
      std::memcpy(uid.ab, rows->aRow[0].lpProps[0].Value.bin.lpb, 16);
      m_freeRows(rows);
      table->Release();
      SPropValue v{};
      v.ulPropTag = PR_AB_FILE;
      std::string path = file;
      v.Value.lpszA = path.data();
      ASSERT_EQ(services->ConfigureMsgService(&uid, 0, 0, 1, &v), S_OK);
    }
    services->Release();
  }
  // The names of the session's containers.
  std::vector<std::string> containers(IMAPISession* session) {
    IAddrBook* book = nullptr;
    EXPECT_EQ(session->OpenAddressBook(0, nullptr, AB_NO_DIALOG, &book), S_OK);
    if (!book)
      return {};
    uint32_t type = 0;
    IUnknown* root = nullptr;
    EXPECT_EQ(book->OpenEntry(0, nullptr, nullptr, 0, &type, &root), S_OK);
    IMAPITable* table = nullptr;
    EXPECT_EQ(static_cast<IABContainer*>(root)->GetHierarchyTable(CONVENIENT_DEPTH, &table), S_OK);
    SRowSet* rows = nullptr;
    EXPECT_EQ(table->QueryRows(10, 0, &rows), S_OK);
    std::vector<std::string> out;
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
  EXPECT_EQ(m_logon(0, "Work", nullptr, MAPI_EXTENDED, &session), MAPI_E_NOT_INITIALIZED)
      << "nothing before the initialisation";
  ASSERT_EQ(m_initialize(nullptr), S_OK);
  IProfAdmin* admin = nullptr;
  ASSERT_EQ(m_admin(0, &admin), S_OK);
  for (const char* folder : {"C:\\a", "C:\\b"})
    std::filesystem::create_directories(machine().pathFromWindows(folder));
  makeProfile(admin, "Work", {"C:\\a\\one.wab", "C:\\a\\two.wab"});
  makeProfile(admin, "Home", {"C:\\b\\home.wab"});
  ASSERT_EQ(admin->SetDefaultProfile("home", 0), S_OK);
  EXPECT_EQ(admin->CreateProfile("work", nullptr, 0, 0), MAPI_E_NO_ACCESS) << "names are compared without case";
  EXPECT_EQ(admin->CreateProfile("..\\Other", nullptr, 0, 0), E_INVALIDARG) << "a name is never a path";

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
    session = nullptr;
    ASSERT_EQ(m_logon(0, c.profile, nullptr, MAPI_EXTENDED | MAPI_NO_MAIL | c.flags, &session), c.answer);
    if (failed(c.answer))
      continue;
    EXPECT_EQ(containers(session), c.containers);
    EXPECT_EQ(session->Logoff(0, 0, 0), S_OK);
    session->Release();
  }

  // Deleting the default profile leaves no default.
  ASSERT_EQ(admin->DeleteProfile("Home", 0), S_OK);
  EXPECT_EQ(m_logon(0, nullptr, nullptr, MAPI_USE_DEFAULT, &session), MAPI_E_LOGON_FAILED);
  admin->Release();
  m_uninitialize();
}

// A damaged file is never half read: its service is left out of the session's address book.
TEST_F(ExtendedMessaging, ADamagedFileLeavesItsServiceOut) {
  ASSERT_EQ(m_initialize(nullptr), S_OK);
  IProfAdmin* admin = nullptr;
  ASSERT_EQ(m_admin(0, &admin), S_OK);
  std::filesystem::create_directories(machine().pathFromWindows("C:\\a"));
  ASSERT_TRUE(wab::Store::open(machine().pathFromWindows("C:\\a\\good.wab"), true));
  std::ofstream(machine().pathFromWindows("C:\\a\\bad.wab")) << "not an address book at all";
  makeProfile(admin, "Work", {"C:\\a\\bad.wab", "C:\\a\\good.wab"});
  IMAPISession* session = nullptr;
  ASSERT_EQ(m_logon(0, "Work", nullptr, MAPI_EXPLICIT_PROFILE, &session), S_OK);
  EXPECT_EQ(containers(session), (std::vector<std::string>{"C:\\a\\good.wab"}));
  session->Release();
  admin->Release();
  m_uninitialize();
}

}  // namespace
}  // namespace plat::mapi
