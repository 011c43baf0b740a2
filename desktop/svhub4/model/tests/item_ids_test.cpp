// The item id layout, the check of lists from outside, the database binding's counts and the
// folder listings, over an in-process stand-in for the database client.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "enum_list.h"
#include "helpers.h"
#include "item_files.h"
#include "item_ids.h"
#include "new_faxes.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/machine.h"
#include "plat/module_testing.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "plat/ui.h"
#include "registration.h"
#include "svdb_record.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace svhub4;
using plat::com::E_INVALIDARG;
using plat::com::E_OUTOFMEMORY;
using plat::com::S_FALSE;
using plat::com::S_OK;

// ---- A stand-in database client: objects by id, children by parent ----

struct FakeObject {
  uint32_t parent;
  std::vector<uint8_t> record;
};
struct FakeDb {
  std::map<uint32_t, FakeObject> objects;
  uint32_t nextId = 0x100;
  int initialized = 0, shutdowns = 0;
  std::vector<std::vector<uint32_t>> lists;
};
FakeDb& fake() {
  static FakeDb db;
  return db;
}

uint16_t typeOf(const std::vector<uint8_t>& r) { return plat::loadLe16(r.data() + 24); }

uint32_t fInitialize() { return ++fake().initialized, 0; }
uint32_t fShutdown() { return ++fake().shutdowns, 0; }
uint32_t fCreate(uint16_t type, uint32_t parent, uint32_t* id, const void* record) {
  std::vector<uint8_t> r(svdb::kMaxObjectRecordSize);
  std::memcpy(r.data(), record, svdb::kMaxObjectRecordSize);
  plat::storeLe16(r, 24, type);
  *id = fake().nextId++;
  fake().objects[*id] = {parent, r};
  return 0;
}
uint32_t fRead(uint32_t id, void* record) {
  auto it = fake().objects.find(id);
  if (it == fake().objects.end())
    return 2;
  const size_t size = typeOf(it->second.record) == 513 ? svdb::kDocumentRecordSize : svdb::kFolderRecordSize;
  std::memcpy(record, it->second.record.data(), size);
  return 0;
}
uint32_t fCheckName(uint32_t parent, const char* name, uint32_t* id) {
  *id = 0;
  for (const auto& [key, o] : fake().objects)
    if (o.parent == parent && std::strcmp(reinterpret_cast<const char*>(o.record.data() + 26), name) == 0)
      *id = key;
  return 0;
}
uint32_t fEstablish(uint8_t objectClass, uint32_t parent, uint16_t, uint32_t* list, uint16_t* count) {
  std::vector<uint32_t> members;
  for (const auto& [key, o] : fake().objects)
    if (o.parent == parent && ((objectClass == 8) == (typeOf(o.record) == 513)))
      members.push_back(key);
  fake().lists.push_back(members);
  *list = static_cast<uint32_t>(fake().lists.size());
  *count = static_cast<uint16_t>(members.size());
  return 0;
}
uint32_t fMember(uint32_t list, uint16_t index, uint32_t* id) {
  *id = fake().lists.at(list - 1).at(index);
  return 0;
}
uint32_t fRelease(uint32_t) { return 0; }
uint32_t fScan(uint32_t, uint32_t* found) { return *found = 0, 0; }
uint32_t fUnread(uint32_t, uint32_t* count, void*) { return *count = 12, 0; }
uint32_t fDelete(uint32_t id) { return fake().objects.erase(id) ? 0 : 5; }
uint32_t fParent(uint32_t id, uint32_t* parent) {
  auto it = fake().objects.find(id);
  return it == fake().objects.end() ? 2 : (*parent = it->second.parent, 0);
}
uint32_t fName(uint32_t id, uint16_t size, char* out) {
  auto it = fake().objects.find(id);
  if (it == fake().objects.end())
    return 2;
  std::snprintf(out, size, "%s", reinterpret_cast<const char*>(it->second.record.data() + 26));
  return 0;
}
uint32_t fPath(uint32_t, uint16_t size, char* out) { return std::snprintf(out, size, "D:\\Store"), 0; }

std::vector<plat::OrdinalEntry> fakeEntries(bool withUnread) {
  std::vector<plat::OrdinalEntry> e = {{1, "SVDBInitialize", reinterpret_cast<void*>(fInitialize)},
                                       {2, "SVDBShutdown", reinterpret_cast<void*>(fShutdown)},
                                       {3, "SVDBCreateObject", reinterpret_cast<void*>(fCreate)},
                                       {4, "SVDBReadAttribute", reinterpret_cast<void*>(fRead)},
                                       {5, "SVDBCheckNameExistance", reinterpret_cast<void*>(fCheckName)},
                                       {6, "SVDBEstablishEnum", reinterpret_cast<void*>(fEstablish)},
                                       {7, "SVDBGetEnumMember", reinterpret_cast<void*>(fMember)},
                                       {8, "SVDBReleaseEnum", reinterpret_cast<void*>(fRelease)},
                                       {9, "SVDBScanDatabase", reinterpret_cast<void*>(fScan)}};
  if (withUnread)
    e.push_back({10, "SVDBGetUnreadFaxCount", reinterpret_cast<void*>(fUnread)});
  e.push_back({11, "SVDBDeleteObject", reinterpret_cast<void*>(fDelete)});
  e.push_back({12, "SVDBGetParent", reinterpret_cast<void*>(fParent)});
  e.push_back({13, "SVDBGetObjectName", reinterpret_cast<void*>(fName)});
  e.push_back({14, "SVDBGetPathName", reinterpret_cast<void*>(fPath)});
  return e;
}

class Model : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    fake() = FakeDb{};
    plat::registerTestModule("svdbapi.dll", fakeEntries(true));
    const std::string base = kRegBase;
    plat::RegKey k;
    ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, base + "\\Shared\\Common\\My Sorvana"), 0);
    ASSERT_EQ(k.writeString("FolderName", "My Sorvana"), 0);
    ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, base + "\\Devices\\T1"), 0);
    ASSERT_EQ(k.writeString("MDL", "MFC-Test"), 0);
    ASSERT_EQ(k.writeString("FaxDriver", "x"), 0);
  }
  void TearDown() override {
    UnnitializeEnv();
    plat::resetModuleSeams();
    MachineFixture::TearDown();
  }
  uint32_t addDocument(uint32_t folder, const std::string& name, uint16_t origin, bool read = true) {
    std::vector<uint8_t> r(svdb::kMaxObjectRecordSize, 0);
    plat::storeLe16(r, 8, 2026);    // creation time: year
    plat::storeLe16(r, 682, 2025);  // transmission time: year
    std::memcpy(r.data() + 26, name.data(), name.size());
    plat::storeLe32(r, 414, 1);
    std::memcpy(r.data() + 418, "Remote Co", 9);
    std::memcpy(r.data() + 546, "0123 456", 8);
    plat::storeLe32(r, 674, 3);
    plat::storeLe32(r, 678, 4096);
    plat::storeLe32(r, 698, 45);
    plat::storeLe16(r, 1218, origin);
    plat::storeLe32(r, 1220, read ? 1 : 0);
    uint32_t id = 0;
    fCreate(513, folder, &id, r.data());
    return id;
  }
};

// ---- Layout ----

TEST(ItemIds, CreateLaysOutTheElementAndTheListTail) {
  const ItemIdList list = CPidlManager::CreateSystemFolder("Outbox");
  ASSERT_EQ(list.size(), 1153u);
  EXPECT_EQ(plat::loadLe16(list.data()), 1150u);
  EXPECT_EQ(plat::loadLe32(list.data() + 2), 16u);
  EXPECT_EQ(std::memcmp(list.data() + 14, "Outbox\0", 7), 0);
  EXPECT_EQ(CPidlManager::GetSize(list), 1153u);
  // A recognised class that no maker produces carries no text.
  const ItemIdList other = CPidlManager::Create(kClassOther, "abc", 4);
  EXPECT_EQ(plat::loadLe16(other.data()), 1147u);
  EXPECT_EQ(other[14], 0);
}

TEST(ItemIds, ConcatenateJoinsElementsAndOneTerminator) {
  const ItemIdList a = CPidlManager::CreateSystemFolder("Outbox");
  const ItemIdList b = CPidlManager::CreateFile("Fax 1");
  const ItemIdList ab = CPidlManager::Concatenate(a, b);
  ASSERT_EQ(ab.size(), 1150u + 1149u + 3u);
  EXPECT_EQ(CPidlManager::GetSize(ab), ab.size());
  EXPECT_EQ(std::memcmp(ab.data(), a.data(), 1150), 0);
  EXPECT_EQ(std::memcmp(ab.data() + 1150, b.data(), b.size()), 0);
  EXPECT_EQ(CPidlManager::GetLastItem(ab).size(), 1149u);
  EXPECT_EQ(CPidlManager::Concatenate({}, b), b);
  EXPECT_TRUE(CPidlManager::Concatenate({}, {}).empty());
  char path[64];
  EXPECT_EQ(CPidlManager::GetRelativeName(ab, path, sizeof path), 12);
  EXPECT_STREQ(path, "Outbox\\Fax 1");
}

TEST(ItemIds, TextsByClass) {
  const ItemIdList folder = CPidlManager::CreateSystemFolder("Outbox");
  char text[16];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(CPidlManager::GetFileText(folder, text, sizeof text, 0), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(CPidlManager::GetItemText(folder, text, sizeof text, 0), 6);
  EXPECT_STREQ(text, "Outbox");
  // A foreign element (the shell's own junction) is read by its length only.
  ItemIdList foreign = {6, 0, 0x1F, 0x50, 0xAA, 0xBB, 0, 0, 0};
  EXPECT_EQ(CPidlManager::GetItemText(foreign, text, sizeof text, 0), 0);
  const ItemIdList joined = CPidlManager::Concatenate(foreign, folder);
  EXPECT_EQ(CheckItemIdList(joined), ItemIdCheck::Ok);
  EXPECT_EQ(CPidlManager::GetRelativeName(joined, text, sizeof text), 6);
}

// Lists from outside are refused at the first field that is not as our makers write it.
TEST(ItemIds, CheckRefusesDamagedLists) {
  const ItemIdList good = CPidlManager::CreateFile("Fax 1");
  struct Case {
    const char* what;
    size_t offset, count;  // bytes set to value
    uint8_t value;
    size_t cutTo;
    ItemIdCheck expected;
  };
  const Case cases[] = {
      {"as made", 0, 0, 0, good.size(), ItemIdCheck::Ok},
      {"without its terminator", 0, 0, 0, 1149, ItemIdCheck::Truncated},
      {"length past the bytes", 0, 2, 0xFF, good.size(), ItemIdCheck::Truncated},
      {"length of one", 1, 1, 0, good.size(), ItemIdCheck::Truncated},
      {"length below the fixed part", 0, 1, 1, good.size(), ItemIdCheck::BadLength},
      {"text without its zero", 14, 6, 'x', good.size(), ItemIdCheck::BadText},
      {"record name without its zero", 278, 260, 'x', good.size(), ItemIdCheck::BadText},
      {"party number without its zero", 946, 128, 'x', good.size(), ItemIdCheck::BadText},
      {"text field past the text not zero", 14 + 6, 1, 'x', good.size(), ItemIdCheck::BadText},
      {"reserved field set", 6, 1, 1, good.size(), ItemIdCheck::BadRecord},
      {"object type upper half set", 804, 1, 1, good.size(), ItemIdCheck::BadRecord},
      {"tail not zero", 1140, 1, 1, good.size(), ItemIdCheck::BadRecord},
  };
  for (const Case& c : cases) {
    ItemIdList list = good;
    if (c.offset == 1 && c.count == 1)
      list[0] = 1;  // the whole 16-bit length is 1
    std::fill_n(list.begin() + static_cast<ptrdiff_t>(c.offset), c.count, c.value);
    list.resize(c.cutTo);
    EXPECT_EQ(CheckItemIdList(list), c.expected) << c.what;
  }
  // A length that is not 1143 + text: an element of our class shorter than its fixed part.
  ItemIdList shortElement(1000 + 3, 0);
  plat::storeLe16(shortElement, 0, 1000);
  plat::storeLe32(shortElement, 2, kClassFile);
  EXPECT_EQ(CheckItemIdList(shortElement), ItemIdCheck::BadLength);
  EXPECT_EQ(CheckItemIdList({}), ItemIdCheck::Truncated);
}

// ---- The binding ----

TEST_F(Model, BindingCountsUsesAndOpens) {
  ASSERT_TRUE(InitSVDB());
  ASSERT_TRUE(InitSVDB());
  EXPECT_EQ(SvDbUseCount(), 2);
  EXPECT_EQ(SvDbOpenCount(), 2);
  ShutdownDB();
  EXPECT_TRUE(SvDbLoaded());
  ShutdownDB();
  EXPECT_FALSE(SvDbLoaded());
  EXPECT_EQ(fake().shutdowns, 2);
  // A close without an open gives back nothing it did not take.
  ShutdownDB();
  EXPECT_EQ(fake().shutdowns, 2);
  EXPECT_EQ(SvDbUseCount(), 0);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(LoadAllLibs());
  UnloadAllLibs(true);
  EXPECT_FALSE(SvDbLoaded());
  EXPECT_EQ(SvDbUseCount(), 0);
  EXPECT_EQ(svhub4::dbApi().SVDBInitialize, nullptr);
}

// ---- Skeleton and listings ----

TEST_F(Model, SkeletonFollowsTheDevicesAndRootListsItsFolders) {
  ASSERT_TRUE(InitSVDB());
  ASSERT_TRUE(InitializeMySorvanaFolder(true, 0));
  EXPECT_NE(GetSystemFolderId(26), 0u);
  EXPECT_EQ(GetSystemFolderId(18), 0u) << "no device scans";
  EXPECT_NE(GetSystemFolderId(65), 0u);
  plat::com::HRESULT hr = E_INVALIDARG;
  CEnumIDList root(GetRootFolderId(), kEnumFolders | kEnumNonFolders, 17, &hr);
  ASSERT_EQ(hr, S_OK);
  // Outbox, Received Faxes (with its unread count) and Sent Faxes; the fax log is never shown.
  ASSERT_EQ(root.size(), 3u);
  ItemIdList items[4];
  uint32_t fetched = 9;
  EXPECT_EQ(root.Next(4, items, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 3u);
  const auto recv = CPidlManager::Read(items[1]);
  ASSERT_TRUE(recv);
  EXPECT_EQ(recv->text, "Received Faxes (12)");
  EXPECT_EQ(recv->record.name, "Received Faxes");
  EXPECT_EQ(recv->record.itemKind, 26u);
  EXPECT_EQ(recv->record.objectType, 258u);
  EXPECT_EQ(recv->fileAttributes, 0x15u);
  EXPECT_EQ(GetNewFaxCount(), 12);
  ShutdownDB();
}

TEST_F(Model, DocumentListingAndNextSkipReset) {
  ASSERT_TRUE(InitSVDB());
  ASSERT_TRUE(InitializeMySorvanaFolder(true, 0));
  const uint32_t folder = GetSystemFolderId(26);
  const uint32_t a = addDocument(folder, "Fax 1", 2);
  addDocument(folder, "Scan", 16);
  plat::com::HRESULT hr = E_INVALIDARG;
  CEnumIDList list(folder, kEnumFolders | kEnumNonFolders, 26, &hr);
  ASSERT_EQ(hr, S_OK);
  ItemIdList items[3];
  EXPECT_EQ(list.Next(2, items, nullptr), E_INVALIDARG);
  uint32_t fetched = 0;
  EXPECT_EQ(list.Next(3, items, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(list.Next(3, items, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(list.Reset(), S_OK);
  EXPECT_EQ(list.Skip(3), S_FALSE);
  EXPECT_EQ(list.Next(1, items, nullptr), S_FALSE);
  list.Reset();
  ASSERT_EQ(list.Next(1, items, nullptr), S_OK);

  const ItemIdList& e = items[0];
  ASSERT_EQ(e.size(), 1143u + 6u + 3u);
  auto u32 = [&e](size_t off) { return plat::loadLe32(e.data() + off); };
  EXPECT_EQ(u32(2), 128u);
  EXPECT_EQ(std::memcmp(e.data() + 278, "Fax 1", 6), 0);
  EXPECT_EQ(u32(798), 131u);
  EXPECT_EQ(u32(802), 513u);
  EXPECT_EQ(u32(806), a);
  EXPECT_EQ(u32(814), 1u);
  EXPECT_EQ(std::memcmp(e.data() + 818, "Remote Co", 10), 0);
  EXPECT_EQ(std::memcmp(e.data() + 946, "0123 456", 9), 0);
  EXPECT_EQ(u32(1074), 3u);
  EXPECT_EQ(u32(1078), 45u);
  EXPECT_EQ(u32(1082), 0u);
  EXPECT_EQ(u32(1086), 4096u);
  EXPECT_EQ(u32(1090), 0x80u);
  EXPECT_EQ(plat::loadLe16(e.data() + 1094), 2026u);
  EXPECT_EQ(plat::loadLe16(e.data() + 1110), 2025u) << "a received fax shows its transmission time";
  EXPECT_EQ(u32(1126), 1u);
  EXPECT_EQ(CheckItemIdList(e), ItemIdCheck::Ok);
  ShutdownDB();
  EXPECT_EQ(SvDbOpenCount(), 0);
}

TEST_F(Model, DeletionKeepsProtectedFoldersAndCountsUnreadFaxes) {
  ASSERT_TRUE(InitSVDB());
  ASSERT_TRUE(InitializeMySorvanaFolder(true, 0));
  plat::com::HRESULT hr = E_INVALIDARG;
  CEnumIDList root(GetRootFolderId(), kEnumFolders | kEnumNonFolders, 17, &hr);
  ItemIdList folders[3];
  uint32_t fetched = 0;
  ASSERT_EQ(root.Next(3, folders, &fetched), S_OK);
  const ItemIdList rootList = CPidlManager::CreateSystemFolder("My Sorvana");
  const ItemIdList received = CPidlManager::Concatenate(rootList, folders[1]);
  const size_t objects = fake().objects.size();

  plat::resetMessageBoxes();
  EXPECT_EQ(DeleteShellItem(folders[0], rootList), kDeleteProtected);
  EXPECT_EQ(fake().objects.size(), objects) << "a protected folder never reaches the database";
  ASSERT_EQ(plat::messageBoxLog().size(), 1u);
  EXPECT_EQ(plat::messageBoxLog()[0].caption, "Fail to Delete : Outbox");
  EXPECT_EQ(plat::messageBoxLog()[0].text, "This item can't be deleted because it is protected.");

  const uint32_t folder = GetSystemFolderId(26);
  const uint32_t unread = addDocument(folder, "Fax 1", 2, false);
  const uint32_t read = addDocument(folder, "Fax 2", 2, true);
  char temp[300], id[9];
  ASSERT_GT(GetTempFolder(temp, sizeof temp), 0);
  const std::filesystem::path view =
      plat::Machine::current().pathFromWindows(std::string(temp) + "\\" + FormatObjectId(unread, id) + ".tif");
  std::ofstream(view) << "view";
  SetNewFaxCount(3);
  for (const uint32_t doc : {unread, read}) {
    const MadeItem item = CPidlManager::MakeDocumentItem(doc, 26, nullptr);
    ASSERT_EQ(item.status, 1);
    EXPECT_EQ(DeleteShellItem(item.list, received), kDeleted);
    EXPECT_EQ(fake().objects.count(doc), 0u);
  }
  EXPECT_EQ(GetNewFaxCount(), 2) << "only the unread fax counts";
  EXPECT_FALSE(std::filesystem::exists(view)) << "its view file went with it";

  // The database refuses an object it does not hold: the system's text under the same caption.
  const uint32_t gone = addDocument(folder, "Fax 3", 2);
  const MadeItem item = CPidlManager::MakeDocumentItem(gone, 26, nullptr);
  fake().objects.erase(gone);
  plat::resetMessageBoxes();
  EXPECT_EQ(DeleteShellItem(item.list, received), kDeleteRefused);
  ASSERT_EQ(plat::messageBoxLog().size(), 1u);
  EXPECT_EQ(plat::messageBoxLog()[0].caption, "Fail to Delete : Fax 3");
  ShutdownDB();
}

// Another holder keeps the enumeration lock past the waits: the folder listing gives up with its
// failure, the root goes on without the lock.
TEST_F(Model, ListingsGiveUpOnTheLockWithinItsWaits) {
  ASSERT_TRUE(InitSVDB());
  ASSERT_TRUE(InitializeMySorvanaFolder(true, 0));
  const uint32_t folder = GetSystemFolderId(26);
  addDocument(folder, "Fax 1", 2);
  plat::Handle taken = plat::createEvent(plat::EventReset::Manual, plat::EventState::Reset);
  plat::Handle done = plat::createEvent(plat::EventReset::Manual, plat::EventState::Reset);
  plat::Handle holder = plat::createThread([&]() -> uint32_t {
    plat::Handle m = GetMutex(kDbEnumMutex, 0);
    plat::setEvent(taken);
    plat::waitForSingleObject(done, plat::kInfinite);
    EndMutex(m);
    return 0;
  });
  ASSERT_EQ(plat::waitForSingleObject(taken, 5000), plat::wait::kObject0);
  plat::Clock::instance().setReal(100);  // the 10.4 s of waits pass in about a tenth of a second
  const uint64_t start = plat::Clock::instance().nowMs();
  plat::com::HRESULT hr = S_OK;
  CEnumIDList files(folder, kEnumNonFolders, 26, &hr);
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  const uint64_t waited = plat::Clock::instance().nowMs() - start;
  EXPECT_GE(waited, 52u * 200u);
  EXPECT_LT(waited, 52u * 200u + 5000u);
  CEnumIDList root(0, 0, 17, &hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(root.size(), 3u);
  plat::setEvent(done);
  EXPECT_EQ(plat::waitForSingleObject(holder, 5000), plat::wait::kObject0);
  CEnumIDList again(folder, kEnumNonFolders, 26, &hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(again.size(), 1u);
  ShutdownDB();
}

TEST_F(Model, ListingFailsWithoutTheDatabaseAndFolderNameWithoutUnreadCount) {
  plat::resetModuleSeams();
  plat::hideModule("svdbapi.dll");
  plat::com::HRESULT hr = S_OK;
  CEnumIDList none(5, kEnumNonFolders, 26, &hr);
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  EXPECT_EQ(none.size(), 0u);

  // A client without the unread count still lists the root; the folder shows its name alone.
  plat::resetModuleSeams();
  plat::registerTestModule("svdbapi.dll", fakeEntries(false));
  CEnumIDList root(0, 0, 17, &hr);
  ASSERT_EQ(hr, S_OK);
  ItemIdList items[3];
  ASSERT_EQ(root.Next(3, items, nullptr), E_INVALIDARG);
  uint32_t fetched = 0;
  ASSERT_EQ(root.Next(3, items, &fetched), S_OK);
  EXPECT_EQ(CPidlManager::Read(items[1])->text, "Received Faxes");
}

}  // namespace
