// The address book file: made owner-only, read back in pages, and refused whole when damaged.
#include "plat/wabstore.h"

#include "plat/wab.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>

#include "svtest/machine_fixture.h"

namespace wab = plat::wab;
namespace fs = std::filesystem;

namespace {

wab::Entry entry(int64_t parent, const char* name, uint32_t type = wab::kContact, const char* email = "",
                 const char* fax = "") {
  wab::Entry e;
  e.parent = parent;
  e.name = name;
  e.type = type;
  e.email = email;
  e.businessFax = fax;
  return e;
}

class WabStore : public svtest::MachineFixture {
 protected:
  fs::path file() const { return root() / "book.wab"; }
};

TEST_F(WabStore, ANewFileIsOwnerOnlyAndKeepsItsEntries) {
  EXPECT_EQ(wab::Store::open(file(), false).error(), plat::err::kFileNotFound);
  {
    auto store = wab::Store::open(file(), true);
    ASSERT_TRUE(store) << store.error();
    auto& s = **store;
    auto ann = s.add(entry(wab::kTopContainer, "Ann", wab::kContact, "", "555-0101"));
    auto bob = s.add(entry(wab::kTopContainer, "Bob", wab::kContact, "bob@example.test"));
    auto team = s.add(entry(wab::kTopContainer, "Team", wab::kList));
    ASSERT_TRUE(ann && bob && team);
    ASSERT_TRUE(s.addMember(*team, *ann));
    EXPECT_EQ(s.add(entry(*ann, "inside a contact")).error(), plat::err::kInvalidParameter);
    EXPECT_EQ(s.addMember(*ann, *bob).error(), plat::err::kInvalidParameter);
    EXPECT_EQ(s.remove(wab::kTopContainer).error(), plat::err::kAccessDenied);
  }
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto store = wab::Store::open(file(), false);
  ASSERT_TRUE(store) << store.error();
  auto& s = **store;
  EXPECT_EQ(*s.childCount(wab::kTopContainer), 3u);
  auto first = s.children(wab::kTopContainer, 0, 2);
  auto rest = s.children(wab::kTopContainer, 2, 2);
  ASSERT_TRUE(first && rest);
  ASSERT_EQ(first->size(), 2u);
  ASSERT_EQ(rest->size(), 1u);
  EXPECT_EQ((*first)[0].name, "Ann");
  EXPECT_EQ((*first)[0].businessFax, "555-0101");
  EXPECT_EQ((*first)[1].email, "bob@example.test");
  EXPECT_EQ((*rest)[0].type, wab::kList);
  auto after = s.childrenAfter(wab::kTopContainer, (*first)[1].name, (*first)[1].id, 5);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ((*after)[0].id, (*rest)[0].id);
  EXPECT_EQ(*s.members((*rest)[0].id), std::vector<int64_t>{(*first)[0].id});
  ASSERT_TRUE(s.remove((*first)[0].id));
  EXPECT_TRUE(s.members((*rest)[0].id)->empty());
  EXPECT_EQ(s.get((*first)[0].id).error(), plat::err::kNotFound);
}

TEST_F(WabStore, ADamagedFileIsRefusedWhole) {
  const auto damage = [&](const std::string& what) {
    fs::remove(file());
    if (what == "garbage") {
      std::ofstream(file()) << std::string(4096, 'x');
      return;
    }
    ASSERT_TRUE(wab::Store::open(file(), true));
    if (what == "truncated") {
      fs::resize_file(file(), fs::file_size(file()) / 2);
      return;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
    const char* sql = what == "format" ? "UPDATE wab_meta SET value = 'other'"
                      : what == "type" ? "INSERT INTO wab_entry (parent, type, name) VALUES (1, 5, 'odd')"
                                       : "INSERT INTO wab_entry (parent, type, name) VALUES (77, 6, 'orphan')";
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  };
  for (const char* what : {"garbage", "truncated", "format", "type", "orphan"}) {
    SCOPED_TRACE(what);
    damage(what);
    EXPECT_EQ(wab::Store::open(file(), true).error(), plat::err::kFileCorrupt);
  }
}

TEST(WabEntryId, RoundTripsAndRefusesOtherBytes) {
  const auto id = wab::entryId(0x123456789A, wab::kList);
  ASSERT_EQ(id.size(), wab::kEntryIdSize);
  auto parsed = wab::parseEntryId(id);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->first, 0x123456789A);
  EXPECT_EQ(parsed->second, wab::kList);
  auto other = id;
  other[4] = 5;  // an unknown type
  EXPECT_FALSE(wab::parseEntryId(other));
  EXPECT_FALSE(wab::parseEntryId(std::span(id).first(15)));
}

}  // namespace

namespace {

using namespace plat::mapi;

std::vector<std::string> names(IMAPITable* table, int32_t batch) {
  std::vector<std::string> out;
  while (true) {
    SRowSet* set = nullptr;
    if (table->QueryRows(batch, 0, &set) != S_OK || !set)
      return {"QueryRows failed"};
    const uint32_t n = set->cRows;
    for (uint32_t i = 0; i < n; ++i) {
      out.push_back(set->aRow[i].lpProps[0].Value.lpszA);
      wab::freeBuffer(set->aRow[i].lpProps);
    }
    wab::freeBuffer(set);
    if (!n)
      return out;
  }
}

TEST_F(WabStore, TheObjectsPageThroughTheFileAndRefuseADamagedOne) {
  {
    auto store = wab::Store::open(file(), true);
    ASSERT_TRUE(store);
    std::vector<wab::Entry> entries;
    for (const char* n : {"E", "B", "D", "A", "C"})
      entries.push_back(entry(wab::kTopContainer, n));
    ASSERT_TRUE((*store)->addMany(entries));
  }
  IAddrBook* book = nullptr;
  ASSERT_EQ(wab::openAddressBook(file(), &book), S_OK);
  uint32_t type = 0;
  IUnknown* object = nullptr;
  ASSERT_EQ(book->OpenEntry(0, nullptr, nullptr, 0, &type, &object), S_OK);
  EXPECT_EQ(type, MAPI_ABCONT);
  IMAPITable* hierarchy = nullptr;
  ASSERT_EQ(static_cast<IABContainer*>(object)->GetHierarchyTable(0, &hierarchy), S_OK);
  EXPECT_EQ(names(hierarchy, 10), std::vector<std::string>{"Contacts"});
  hierarchy->Release();
  object->Release();

  uint32_t cb = 0;
  ENTRYID* pab = nullptr;
  ASSERT_EQ(book->GetPAB(&cb, &pab), S_OK);
  ASSERT_EQ(book->OpenEntry(cb, pab, nullptr, 0, &type, &object), S_OK);
  wab::freeBuffer(pab);
  IMAPITable* contents = nullptr;
  ASSERT_EQ(static_cast<IABContainer*>(object)->GetContentsTable(0, &contents), S_OK);
  EXPECT_EQ(names(contents, 2), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
  int32_t moved = 0;
  ASSERT_EQ(contents->SeekRow(BOOKMARK_BEGINNING, 3, &moved), S_OK);  // by position again
  EXPECT_EQ(moved, 3);
  EXPECT_EQ(names(contents, 1), (std::vector<std::string>{"D", "E"}));
  contents->Release();
  object->Release();
  std::string foreign = "not an id of this book";
  EXPECT_EQ(book->OpenEntry(static_cast<uint32_t>(foreign.size()), reinterpret_cast<ENTRYID*>(foreign.data()), nullptr,
                            0, &type, &object),
            MAPI_E_INVALID_ENTRYID);
  book->Release();

  fs::resize_file(file(), fs::file_size(file()) / 2);
  EXPECT_EQ(wab::openAddressBook(file(), &book), MAPI_E_CORRUPT_DATA);
  EXPECT_EQ(book, nullptr);
}

}  // namespace
