// The service list reader and the profile store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plat/ini.h"
#include "plat/registry.h"
#include "profilestore.h"
#include "props.h"
#include "servicelist.h"
#include "svtest/machine_fixture.h"

namespace svab {
namespace {

// Checks two stores: the INI service list that readServiceList turns into rows, and the per-user
// registry profiles that writeProfile and readProfileServices move out of and into a table. The
// list tests write entries into the fixture's system directory and read them back through a
// freshly made ServiceListFile. The profile tests build their tables in memory and look at the
// result through the raw registry key and through the reader. One rule runs through both: a single
// bad entry fails the whole call.
class ServiceList : public svtest::MachineFixture {
 protected:
  std::string path() { return (machine().systemDir() / kServiceListFile).string(); }
  void write(const char* section, const char* key, const char* value) {
    ASSERT_TRUE(plat::WritePrivateProfileString(section, key, value, path().c_str()));
  }
  // Hands out over to rows whatever the result, so a failed read also drops the rows of the read
  // before it.
  HRESULT read(const char* section, RowSetPtr& rows) {
    ServiceListFile file;
    SRowSet* out = nullptr;
    HRESULT h = readServiceList(file, section, &out);
    rows.reset(out);
    return h;
  }
  void addService(const char* name, const char* dll) {
    write("Services", name, "A service");
    write(name, "PR_SERVICE_DLL_NAME", dll);
  }
};

TEST_F(ServiceList, ARowCarriesTheTenServiceValues) {
  write("Services", "MemOne", " Memory  provider ");
  write("MemOne", "PR_DISPLAY_NAME", "Memory One");
  write("MemOne", "PR_SERVICE_DLL_NAME", "svabmemone.dll");
  write("MemOne", "PR_SERVICE_ENTRY_NAME", "MemServiceEntry");
  write("MemOne", "PR_SERVICE_SUPPORT_FILES", "a.dll, b.dll");
  // Only the known word counts: the last value of the row ends up as 2, and UNKNOWN_WORD neither
  // adds a bit nor fails the read.
  write("MemOne", "PR_RESOURCE_FLAGS", "SERVICE_SINGLE_COPY | UNKNOWN_WORD");
  write("MemOne", "PR_UNKNOWN_KEY", "ignored");
  RowSetPtr rows;
  ASSERT_EQ(read("Services", rows), S_OK);
  ASSERT_EQ(rows->cRows, 1u);
  const SRow& row = rows->aRow[0];
  ASSERT_EQ(row.cValues, 10u);
  const SPropValue* v = row.lpProps;
  EXPECT_EQ(v[0].ulPropTag, PR_INSTANCE_KEY);
  EXPECT_EQ(v[0].Value.bin.cb, 7u) << "the name with its terminator";
  EXPECT_STREQ(v[1].Value.lpszA, "MemOne");
  EXPECT_STREQ(v[2].Value.lpszA, "Memory  provider") << "the INI reader trims the value's ends";
  EXPECT_STREQ(v[3].Value.lpszA, "Memory One");
  EXPECT_STREQ(v[4].Value.lpszA, "svabmemone.dll");
  EXPECT_STREQ(v[5].Value.lpszA, "MemServiceEntry");
  ASSERT_EQ(v[6].Value.MVszA.cValues, 2u);
  EXPECT_STREQ(v[6].Value.MVszA.lp[0], "a.dll");
  EXPECT_STREQ(v[6].Value.MVszA.lp[1], " b.dll") << "no white space is removed from a file list";
  EXPECT_EQ(v[7].Value.MVszA.cValues, 0u);
  EXPECT_EQ(v[8].ulPropTag, PR_SERVICE_UID);
  EXPECT_EQ(v[8].Value.bin.cb, 0u);
  EXPECT_EQ(v[9].Value.l, 2);

  uint32_t count = 0;
  ServiceListFile file;
  EXPECT_EQ(countServices(file, nullptr, &count), S_OK);
  EXPECT_EQ(count, 1u);
}

TEST_F(ServiceList, MalformedListsAreRefusedWhole) {
  RowSetPtr rows;
  EXPECT_EQ(read("Services", rows), E_FAIL) << "no file";
  addService("MemOne", "one.dll");
  EXPECT_EQ(read("Default Services", rows), E_INVALIDARG) << "no such section";
  write("Services", "Mem Two", "spaces end the name");
  write("Mem Two", "PR_SERVICE_DLL_NAME", "two.dll");
  EXPECT_EQ(read("Services", rows), MAPI_E_BAD_VALUE);
  // A null value removes the key from the list, so the next refusal can come only from Orphan.
  write("Services", "Mem Two", nullptr);
  write("Services", "Orphan", "no section of its own");
  EXPECT_EQ(read("Services", rows), E_INVALIDARG);
  EXPECT_FALSE(rows);
}

TEST_F(ServiceList, ALongSectionIsReadWhole) {
  // The key names alone take 1210 bytes with their terminators: 10 of 9 bytes, 90 of 10 and 20 of
  // 11.
  for (int i = 0; i < 120; ++i)
    addService(("Service" + std::to_string(i)).c_str(), "x.dll");
  RowSetPtr rows;
  ASSERT_EQ(read("Services", rows), S_OK);
  EXPECT_EQ(rows->cRows, 120u);
  EXPECT_STREQ(rows->aRow[119].lpProps[1].Value.lpszA, "Service119");
}

class ProfileStoreTest : public svtest::MachineFixture {
 protected:
  // Gives each row a UID made of the first letter of its name and fifteen zero bytes, so names in
  // one table need different initials. The rows share one buffer that ends with this function, so
  // the table has to keep its own copy.
  Ref<TableObject> serviceTable(std::initializer_list<const char*> names) {
    auto table = TableObject::create();
    uint8_t uid[16] = {};
    for (const char* name : names) {
      SPropValue v[2] = {};
      v[0].ulPropTag = PR_SERVICE_NAME;
      v[0].Value.lpszA = const_cast<char*>(name);
      uid[0] = static_cast<uint8_t>(name[0]);
      v[1].ulPropTag = PR_SERVICE_UID;
      v[1].Value.bin = {16, uid};
      EXPECT_EQ(table->addRow(SIZE_MAX, 2, v), S_OK);
    }
    return table;
  }
};

TEST_F(ProfileStoreTest, ServicesAreReplacedAndTheProfileValuesStay) {
  auto first = serviceTable({"alpha", "beta"});
  ASSERT_EQ(writeProfile("Fax", *first), S_OK);
  plat::RegKey profile;
  ASSERT_EQ(profile.open(plat::HKEY_CURRENT_USER, std::string(kProfilesRoot) + "\\Fax", plat::access::kKeyAllAccess),
            0u);
  // Each subkey is named by the UID in hexadecimal: 'a' is 0x61, followed by fifteen zero bytes.
  EXPECT_EQ(profile.subKeyNames(),
            (std::vector<std::string>{"61000000000000000000000000000000", "62000000000000000000000000000000"}));
  PropertyStore settings;
  SPropValue pab{};
  pab.ulPropTag = PR_AB_DEFAULT_DIR;
  uint8_t id[20] = {};
  pab.Value.bin = {20, id};
  ASSERT_EQ(settings.set(pab), S_OK);
  ASSERT_EQ(writeKeyValues(profile.get(), settings, true), S_OK);
  // The value is named by its property tag in decimal: 0x3D060102 is 1023803650.
  EXPECT_EQ(profile.valueNames(), std::vector<std::string>{"1023803650"});

  auto second = serviceTable({"gamma"});
  // Registry key names ignore case, so this rewrites the same profile; alpha and beta must be gone
  // afterwards.
  ASSERT_EQ(writeProfile("FAX", *second), S_OK);
  auto read = TableObject::create();
  ASSERT_EQ(readProfileServices("Fax", *read), S_OK);
  ASSERT_EQ(read->rowCount(), 1u);
  EXPECT_STREQ(read->row(0).value(PR_SERVICE_NAME)->Value.lpszA, "gamma");
  EXPECT_EQ(profile.valueNames(), std::vector<std::string>{"1023803650"}) << "the settings stay";

  SPropValue noUid{};
  noUid.ulPropTag = PR_SERVICE_NAME;
  noUid.Value.lpszA = const_cast<char*>("delta");
  // Without a UID there is no name for the subkey, so this one row fails the call although gamma
  // is complete.
  ASSERT_EQ(second->addRow(SIZE_MAX, 1, &noUid), S_OK);
  EXPECT_EQ(writeProfile("Fax", *second), MAPI_E_MISSING_REQUIRED_COLUMN);
}

TEST_F(ProfileStoreTest, ADamagedRecordFailsTheWholeRead) {
  auto table = serviceTable({"alpha"});
  ASSERT_EQ(writeProfile("Fax", *table), S_OK);
  plat::RegKey service;
  ASSERT_EQ(
      service.open(plat::HKEY_CURRENT_USER, std::string(kProfilesRoot) + "\\Fax\\61000000000000000000000000000000",
                   plat::access::kKeyAllAccess),
      0u);
  // The first record is one byte short of the 24-byte header; the second claims 99 data bytes
  // where 8 follow the header.
  const std::vector<std::vector<uint8_t>> damaged = {
      std::vector<uint8_t>(23, 0),
      {32, 0, 0, 0, 99, 0, 0, 0, 0x1E, 0, 1, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0, 0},
  };
  for (const auto& bytes : damaged) {
    // The name is 0x3001001E in decimal, a value added beside those of alpha.
    ASSERT_EQ(service.writeBinary("805371934", bytes), 0u);
    auto read = TableObject::create();
    EXPECT_EQ(readProfileServices("Fax", *read), E_FAIL);
    EXPECT_EQ(read->rowCount(), 0u);
  }
}

}  // namespace
}  // namespace svab
