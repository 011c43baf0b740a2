// The desktop manager's model on a machine laid out by `svmachine layout`, against the database
// server: the folder skeleton made for the installed devices and repaired when damaged, and the
// received faxes listed as item id lists. Each case is a process of its own (as ctest runs them):
// the database client keeps its server and lock for the life of a process, one machine's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "database_records.h"
#include "enum_list.h"
#include "item_ids.h"
#include "new_faxes.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/registry.h"
#include "svdb_record.h"
#include "svhub4_model.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

using namespace svhub4;
using dbtest::serverWindow;
using svtest::eventually;

const std::string kBase = kRegBase;

class DesktopModel : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    auto layout = svtest::ChildProcess::spawn({std::string(SORVANA_BIN_DIR) + "/svmachine", "layout"});
    ASSERT_EQ(layout.wait(60000), 0);
    // The model is tested here, not the shell surface's view notices: without the library the
    // database's notifier ends at once, instead of one notifier per received fax waiting its turn
    // to count the unread faxes.
    std::filesystem::remove(machine().programDir() / "libsvhub4.so");
    plat::RegKey k;
    ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, kBase + "\\Shared\\Common\\My Sorvana"), 0);
    ASSERT_EQ(k.writeString("FolderName", "My Sorvana"), 0);
  }
  void TearDown() override {
    while (SvDbOpenCount() > 0)
      ShutdownDB();
    UnnitializeEnv();
    if (serverWindow()) {
      auto stop = svtest::ChildProcess::spawn({(machine().programDir() / "svdbserver").string(), "/x"});
      EXPECT_EQ(stop.wait(), 0);
      EXPECT_TRUE(eventually([] { return serverWindow() == 0; }));
    }
    MachineFixture::TearDown();
  }
  // A simulated device as the installer registers it, with the drivers given.
  // A device key with exactly these drivers (the lay-out's own driver values of the key go).
  static void addDevice(const std::string& key, std::initializer_list<const char*> drivers) {
    plat::RegKey k;
    ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, kBase + "\\Devices\\" + key), 0);
    ASSERT_EQ(k.writeString("MDL", "MFC-T" + key), 0);
    for (const char* d : {"PrinterDriver", "FaxDriver", "ScanDriver"})
      (void)k.deleteValue(d);
    for (const char* d : drivers)
      ASSERT_EQ(k.writeString(d, "drv"), 0);
  }
  static uint32_t child(uint32_t parent, const char* name) {
    uint32_t id = 0;
    EXPECT_EQ(dbApi().SVDBCheckNameExistance(parent, name, &id), 0u);
    return id;
  }
  static std::optional<uint32_t> registryId(const char* table) {
    plat::RegKey k;
    if (k.open(plat::HKEY_LOCAL_MACHINE, kBase + "\\Shared\\Folders\\" + table) != 0)
      return std::nullopt;
    return k.readDword("ID");
  }
  static std::string today() {
    const plat::LocalTime t = plat::Clock::instance().localTime();
    char text[16];
    std::snprintf(text, sizeof text, "%04u%02u%02u", t.year % 10000u, t.month % 100u, t.day % 100u);
    return text;
  }
  // A received fax as the reception path stores it: a document of origin 2 in the folder.
  uint32_t addReceivedFax(uint32_t folder, int n) {
    const std::filesystem::path file = machine().dataDir() / ("Fax" + std::to_string(n) + ".PGJ");
    std::ofstream(file) << "page job";
    std::vector<uint8_t> r = dbtest::objectRecord(513, "Fax" + std::to_string(n), file.string());
    plat::storeLe32(r, 414, 1);
    const std::string party = "Party " + std::to_string(n);
    std::memcpy(r.data() + 418, party.data(), party.size());
    std::memcpy(r.data() + 546, "0123 456", 8);
    plat::storeLe32(r, 674, 2);
    plat::storeLe32(r, 678, 1000u + static_cast<uint32_t>(n));
    plat::storeLe16(r, 682, 2024);
    plat::storeLe32(r, 698, 30);
    plat::storeLe16(r, 1218, 2);
    uint32_t id = 0;
    EXPECT_EQ(dbApi().SVDBCreateObject(513, folder, &id, r.data()), 0u);
    return id;
  }
};

TEST_F(DesktopModel, SkeletonIsMadeForTheDevicesAndRepairedWithoutLosingDocuments) {
  addDevice("T1", {"PrinterDriver", "FaxDriver"});
  addDevice("T2", {"PrinterDriver"});
  ASSERT_TRUE(InitSVDB());
  ASSERT_TRUE(InitializeMySorvanaFolder(true, 0));
  EXPECT_EQ(GetDeviceCapabilities(), kCapPrinter | kCapFax);
  EXPECT_EQ(CountUsableDevices(), 2);

  const uint32_t root = child(kStoreRootId, "My Sorvana");
  ASSERT_NE(root, 0u);
  EXPECT_EQ(root, GetRootFolderId());
  struct Row {
    const char* name;
    uint32_t kind;
    bool made;
  };
  for (const Row& row : {Row{"Outbox", 25, true}, Row{"Received Faxes", 26, true}, Row{"Sent Faxes", 27, true},
                         Row{"Scan to Save", 18, false}, Row{"Fax Log", 65, true}}) {
    const uint32_t id = child(root, row.name);
    EXPECT_EQ(id != 0, row.made) << row.name;
    EXPECT_EQ(GetSystemFolderId(row.kind), id) << row.name;
    if (row.made) {
      EXPECT_EQ(registryId(row.name), id) << row.name;
    }
  }
  EXPECT_NE(child(root, "ShellTemp"), 0u);

  // The user's document in Received Faxes; then the outbox is lost from the database and its key
  // from the registry.
  const uint32_t received = GetSystemFolderId(26);
  const uint32_t document = addReceivedFax(received, 1);
  const uint32_t oldOutbox = GetSystemFolderId(25);
  ASSERT_EQ(dbApi().SVDBDeleteObject(oldOutbox), 0u);
  ASSERT_EQ(plat::RegDeleteKey(plat::HKEY_LOCAL_MACHINE, (kBase + "\\Shared\\Folders\\Outbox").c_str()), 0);
  ShutdownDB();
  UnnitializeEnv();  // the next Explorer process

  ASSERT_TRUE(InitSVDB());
  ASSERT_TRUE(InitializeMySorvanaFolder(true, 0));
  const uint32_t outbox = child(root, "Outbox");
  ASSERT_NE(outbox, 0u);
  EXPECT_EQ(GetSystemFolderId(25), outbox);
  EXPECT_EQ(registryId("Outbox"), outbox);
  EXPECT_EQ(FindSystemFolderRow(25)->flags, kAnnounceFlag);
  plat::RegKey folders;
  ASSERT_EQ(folders.open(plat::HKEY_LOCAL_MACHINE, kBase + "\\Shared\\Folders"), 0);
  EXPECT_EQ(folders.readString("Outbox"), today());
  EXPECT_FALSE(folders.readString("Received Faxes")) << "an existing folder is not announced";
  EXPECT_EQ(GetSystemFolderId(26), received);
  EXPECT_EQ(FindSystemFolderRow(26)->flags, 0u);
  uint32_t docs = 0, member = 0;
  uint16_t count = 0;
  ASSERT_EQ(dbApi().SVDBEstablishEnum(8, received, 1, &docs, &count), 0u);
  ASSERT_EQ(count, 1u) << "the repair kept the user's document";
  EXPECT_EQ(dbApi().SVDBGetEnumMember(docs, 0, &member), 0u);
  EXPECT_EQ(member, document);
  EXPECT_EQ(dbApi().SVDBReleaseEnum(docs), 0u);
  EXPECT_EQ(GetRootFolderId(), root);
}

TEST_F(DesktopModel, ReceivedFaxesAreListedAsItemIdLists) {
  addDevice("T1", {"PrinterDriver", "FaxDriver", "ScanDriver"});
  ASSERT_TRUE(InitSVDB());
  ASSERT_TRUE(InitializeMySorvanaFolder(true, 0));
  const uint32_t folder = GetSystemFolderId(26);
  // More than one batch of the client's member fetches.
  constexpr int kFaxes = 300;
  std::vector<uint32_t> ids;
  for (int n = 0; n < kFaxes; ++n)
    ids.push_back(addReceivedFax(folder, n));

  plat::com::HRESULT hr = plat::com::E_FAIL;
  CEnumIDList list(folder, kEnumFolders | kEnumNonFolders, 26, &hr);
  ASSERT_EQ(hr, plat::com::S_OK);
  ASSERT_EQ(list.size(), static_cast<size_t>(kFaxes));
  std::vector<ItemIdList> items(kFaxes);
  uint32_t fetched = 0;
  ASSERT_EQ(list.Next(kFaxes, items.data(), &fetched), plat::com::S_OK);
  ASSERT_EQ(fetched, static_cast<uint32_t>(kFaxes));
  for (int n = 0; n < kFaxes; n += 61) {
    const ItemIdList& e = items[static_cast<size_t>(n)];
    const std::string name = "Fax" + std::to_string(n);
    SCOPED_TRACE(name);
    ASSERT_EQ(CheckItemIdList(e), ItemIdCheck::Ok);
    ASSERT_EQ(e.size(), 1143 + name.size() + 1 + 3);
    auto u32 = [&e](size_t off) { return plat::loadLe32(e.data() + off); };
    EXPECT_EQ(plat::loadLe16(e.data()), 1143 + name.size() + 1);
    EXPECT_EQ(u32(2), 128u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.data() + 14)), name);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.data() + 278)), name);
    EXPECT_EQ(u32(798), 131u);
    EXPECT_EQ(u32(802), 513u);
    EXPECT_EQ(u32(806), ids[static_cast<size_t>(n)]);
    EXPECT_EQ(u32(814), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.data() + 818)), "Party " + std::to_string(n));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.data() + 946)), "0123 456");
    EXPECT_EQ(u32(1074), 2u);
    EXPECT_EQ(u32(1078), 30u);
    EXPECT_EQ(u32(1086), 1000u + static_cast<uint32_t>(n));
    EXPECT_EQ(u32(1090), 0x80u);
    EXPECT_EQ(plat::loadLe16(e.data() + 1110), 2024u);
    EXPECT_NE(plat::loadLe16(e.data() + 1094), 0u) << "the database's creation time";
  }

  // Opening a received fax marks it read: one unread fewer.
  ASSERT_TRUE(SetReadFlagToFaxDoc(ids[0]));
  EXPECT_EQ(GetUnreadFaxCount(nullptr), static_cast<uint32_t>(kFaxes - 1));

  // The root lists the five folders the devices ask for, the fax log excepted.
  CEnumIDList root(GetRootFolderId(), 0, 17, &hr);
  ASSERT_EQ(hr, plat::com::S_OK);
  ASSERT_EQ(root.size(), 4u);
  ItemIdList folders[4];
  ASSERT_EQ(root.Next(4, folders, &fetched), plat::com::S_OK);
  EXPECT_EQ(CPidlManager::Read(folders[1])->text, "Received Faxes (299)");
  EXPECT_EQ(CPidlManager::Read(folders[3])->record.itemKind, 18u);
  ShutdownDB();
}

}  // namespace
