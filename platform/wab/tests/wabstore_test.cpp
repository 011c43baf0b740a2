// The address book file: made owner-only, read back in pages, and refused whole when damaged; its
// objects' entries copied and deleted, and made, changed and picked through their dialogs.
#include "plat/wabstore.h"

#include "plat/ui_model.h"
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

// An object of the book opened by id (none: the root), released with this.
struct Opened {
  IUnknown* object = nullptr;
  uint32_t type = 0;
  Opened(IAddrBook* book, const std::vector<uint8_t>& id) {
    EXPECT_EQ(book->OpenEntry(static_cast<uint32_t>(id.size()), (ENTRYID*)(id.empty() ? nullptr : id.data()), nullptr,
                              0, &type, &object),
              S_OK);
  }
  ~Opened() {
    if (object)
      object->Release();
  }
  IABContainer* operator->() const { return static_cast<IABContainer*>(object); }
};

std::vector<std::string> contentsOf(const Opened& o) {
  IMAPITable* table = nullptr;
  if (o->GetContentsTable(0, &table) != S_OK)
    return {"GetContentsTable failed"};
  auto out = names(table, 50);
  table->Release();
  return out;
}

// Copied and deleted entries are written to the file at once: containers copy contacts and lists
// (a list with its members) and delete the entries they hold, the root on behalf of the top
// container; lists take and let go of members. Ids that are not the book's own refuse a copy
// whole; a delete does what it can.
TEST_F(WabStore, ContainersAndListsCopyAndDeleteEntriesThatStayInTheFile) {
  int64_t alice = 0, bob = 0, team = 0;
  {
    auto store = wab::Store::open(file(), true);
    ASSERT_TRUE(store);
    alice = *(*store)->add(entry(wab::kTopContainer, "Alice", wab::kContact, "alice@example.test", "555 0100"));
    bob = *(*store)->add(entry(wab::kTopContainer, "Bob"));
    team = *(*store)->add(entry(wab::kTopContainer, "Team", wab::kList));
  }
  IAddrBook* book = nullptr;
  ASSERT_EQ(wab::openAddressBook(file(), &book), S_OK);
  const auto aliceId = wab::entryId(alice, wab::kContact), bobId = wab::entryId(bob, wab::kContact),
             teamId = wab::entryId(team, wab::kList), topId = wab::entryId(wab::kTopContainer, wab::kContainer),
             gone = wab::entryId(999, wab::kContact);
  const std::vector<uint8_t> foreign(16, 7);
  Opened root(book, {}), top(book, topId), list(book, teamId), contact(book, aliceId);
  ASSERT_TRUE(root.object && top.object && list.object && contact.object);

  enum Op { kCopy, kDelete };
  struct Step {
    const char* what;
    const Opened& target;
    Op op;
    std::vector<std::vector<uint8_t>> ids;
    HRESULT answer;
    std::vector<std::string> contents, members;
  } steps[] = {
      {"no entries", list, kCopy, {}, S_OK, {"Alice", "Bob", "Team"}, {}},
      {"members", list, kCopy, {aliceId, bobId}, S_OK, {"Alice", "Bob", "Team"}, {"Alice", "Bob"}},
      {"the list into itself: nothing joins",
       list,
       kCopy,
       {teamId},
       MAPI_E_INVALID_ENTRYID,
       {"Alice", "Bob", "Team"},
       {"Alice", "Bob"}},
      {"a member let go, one that was none",
       list,
       kDelete,
       {aliceId, gone},
       MAPI_W_ERRORS_RETURNED,
       {"Alice", "Bob", "Team"},
       {"Bob"}},
      {"a foreign id: nothing copied",
       top,
       kCopy,
       {aliceId, foreign},
       MAPI_E_INVALID_ENTRYID,
       {"Alice", "Bob", "Team"},
       {"Bob"}},
      {"a container is not copied", top, kCopy, {topId}, MAPI_E_INVALID_ENTRYID, {"Alice", "Bob", "Team"}, {"Bob"}},
      {"a contact and a list copied, one missing",
       top,
       kCopy,
       {aliceId, teamId, gone},
       MAPI_W_PARTIAL_COMPLETION,
       {"Alice", "Alice", "Bob", "Team", "Team"},
       {"Bob"}},
      {"the root deletes from the top container",
       root,
       kDelete,
       {aliceId, foreign},
       MAPI_W_ERRORS_RETURNED,
       {"Alice", "Bob", "Team", "Team"},
       {"Bob"}},
      {"the top container cannot go",
       top,
       kDelete,
       {topId},
       MAPI_W_ERRORS_RETURNED,
       {"Alice", "Bob", "Team", "Team"},
       {"Bob"}},
      {"a contact holds no entries",
       contact,
       kCopy,
       {bobId},
       MAPI_E_NO_SUPPORT,
       {"Alice", "Bob", "Team", "Team"},
       {"Bob"}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    std::vector<SBinary> bins;
    for (const auto& id : s.ids)
      bins.push_back({static_cast<uint32_t>(id.size()), const_cast<uint8_t*>(id.data())});
    ENTRYLIST given{static_cast<uint32_t>(bins.size()), bins.data()};
    EXPECT_EQ(s.op == kCopy ? s.target->CopyEntries(&given, 0, nullptr, 0) : s.target->DeleteEntries(&given, 0),
              s.answer);
    EXPECT_EQ(contentsOf(top), s.contents);
    EXPECT_EQ(contentsOf(list), s.members);
  }
  ENTRYLIST unreadable{2, nullptr};
  EXPECT_EQ(top->DeleteEntries(&unreadable, 0), E_INVALIDARG);
  EXPECT_EQ(list->CopyEntries(&unreadable, 0, nullptr, 0), E_INVALIDARG);
  book->Release();

  // What stayed, read from the file itself: the copy of Alice with her values, and the copy of the
  // list with the member the list had.
  auto store = wab::Store::open(file(), false);
  ASSERT_TRUE(store);
  auto left = (*store)->children(wab::kTopContainer, 0, 10);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 4u);
  EXPECT_NE((*left)[0].id, alice);
  EXPECT_EQ((*left)[0].email, "alice@example.test");
  EXPECT_EQ((*left)[0].businessFax, "555 0100");
  const int64_t copy = (*left)[2].id == team ? (*left)[3].id : (*left)[2].id;
  EXPECT_NE(copy, team);
  EXPECT_EQ(*(*store)->members(team), std::vector<int64_t>{bob});
  EXPECT_EQ(*(*store)->members(copy), std::vector<int64_t>{bob});
}

// A file damaged under an open book is reported by copies and deletes, never taken for entries
// that are not there.
TEST_F(WabStore, AFileDamagedWhileOpenIsReportedByCopiesAndDeletes) {
  int64_t alice = 0, team = 0;
  {
    auto store = wab::Store::open(file(), true);
    ASSERT_TRUE(store);
    alice = *(*store)->add(entry(wab::kTopContainer, "Alice"));
    team = *(*store)->add(entry(wab::kTopContainer, "Team", wab::kList));
    ASSERT_TRUE((*store)->addMember(team, alice));
  }
  IAddrBook* book = nullptr;
  ASSERT_EQ(wab::openAddressBook(file(), &book), S_OK);
  auto aliceId = wab::entryId(alice, wab::kContact);
  Opened root(book, {}), list(book, wab::entryId(team, wab::kList));
  ASSERT_TRUE(root.object && list.object);
  const auto size = fs::file_size(file());
  std::ofstream(file(), std::ios::binary | std::ios::in) << std::string(size, 'x');
  SBinary one{static_cast<uint32_t>(aliceId.size()), aliceId.data()};
  ENTRYLIST given{1, &one};
  struct Case {
    const char* what;
    HRESULT answer;
  } cases[] = {
      {"a container's copy", root->CopyEntries(&given, 0, nullptr, 0)},
      {"a container's delete", root->DeleteEntries(&given, 0)},
      {"a list's delete", list->DeleteEntries(&given, 0)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.answer, MAPI_E_CORRUPT_DATA) << c.what;
  book->Release();
}

// The book's own dialogs write the file: a new entry of the kind chosen (no template given), an
// entry's details, and recipients picked with the book's own ids.
TEST_F(WabStore, TheEntryDialogsWriteTheFileAndPickItsEntries) {
  using plat::ui::Dialog;
  using plat::ui::scriptDialog;
  plat::ui::resetModel();
  IAddrBook* book = nullptr;
  ASSERT_EQ(wab::openAddressBook(file(), &book), S_OK);
  scriptDialog("New Entry", [](Dialog& d) {
    d.select(1021, 1);  // a list
    d.click(plat::ui::kIdOk);
  });
  bool membersShown = false;
  scriptDialog("Properties", [&](Dialog& d) {
    membersShown = d.control(1005)->visible && !d.control(1002)->visible;
    d.type(1001, "Team");
    d.click(plat::ui::kIdOk);
  });
  uint32_t cb = 0;
  ENTRYID* made = nullptr;
  ASSERT_EQ(book->NewEntry(0, 0, 0, nullptr, 0, nullptr, &cb, &made), S_OK);
  EXPECT_TRUE(membersShown);
  ASSERT_EQ(cb, wab::kEntryIdSize);
  const auto listId = std::vector<uint8_t>((uint8_t*)made, (uint8_t*)made + cb);
  wab::freeBuffer(made);
  ASSERT_EQ(wab::parseEntryId(listId)->second, wab::kList);

  // A contact from the container's template, named in the call.
  const auto top = wab::entryId(wab::kTopContainer, wab::kContainer), contactTemplate = wab::entryId(0, wab::kContact);
  scriptDialog("Properties", [](Dialog& d) {
    d.type(1001, "Dora Dean");
    d.type(1003, "555 0400");
    d.click(plat::ui::kIdOk);
  });
  ASSERT_EQ(book->NewEntry(0, 0, static_cast<uint32_t>(top.size()), (ENTRYID*)top.data(),
                           static_cast<uint32_t>(contactTemplate.size()), (ENTRYID*)contactTemplate.data(), &cb, &made),
            S_OK);
  const auto doraId = std::vector<uint8_t>((uint8_t*)made, (uint8_t*)made + cb);
  wab::freeBuffer(made);

  UIParam window = 0;
  std::string shown;
  scriptDialog("Properties", [&](Dialog& d) {
    shown = d.text(1001) + "|" + d.text(1003);
    d.type(1002, "dora@example.test");
    d.click(plat::ui::kIdOk);
  });
  EXPECT_EQ(book->Details(&window, nullptr, nullptr, static_cast<uint32_t>(doraId.size()), (ENTRYID*)doraId.data(),
                          nullptr, nullptr, nullptr, 0),
            S_OK);
  EXPECT_EQ(shown, "Dora Dean|555 0400");

  ADRLIST* list = nullptr;
  std::vector<std::string> offered;
  scriptDialog("Address Book", [&](Dialog& d) {
    offered = d.control(1032)->items;
    d.select(1032, 0);
    d.click(1033);
    d.click(plat::ui::kIdOk);
  });
  ASSERT_EQ(book->Address(&window, nullptr, &list), S_OK);
  EXPECT_EQ(offered, (std::vector<std::string>{"Dora Dean", "Team"}));
  ASSERT_TRUE(list && list->cRows == 1);
  const SPropValue* id = nullptr;
  for (uint32_t i = 0; i < list->aRow[0].cValues; ++i)
    if (list->aRow[0].lpProps[i].ulPropTag == PR_ENTRYID)
      id = &list->aRow[0].lpProps[i];
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb), doraId);
  wab::freeBuffer(list->aRow[0].lpProps);
  wab::freeBuffer(list);
  book->Release();
  plat::ui::resetModel();

  auto store = wab::Store::open(file(), false);
  ASSERT_TRUE(store);
  auto dora = (*store)->get(wab::parseEntryId(doraId)->first);
  ASSERT_TRUE(dora);
  EXPECT_EQ(dora->email, "dora@example.test");
  EXPECT_EQ(dora->businessFax, "555 0400");
  EXPECT_EQ((*store)->get(wab::parseEntryId(listId)->first)->name, "Team");
}

}  // namespace
