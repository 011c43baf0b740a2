// The machine's shell: item-id lists read field by field and refused when malformed, names
// parsed into lists and bound to folders, special folders, and shortcut files.
#include <gtest/gtest.h>

#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/shell.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat;
using namespace plat::shell;

// Puts a folder, C:\Photos\2024, and an empty file, beach.jpg, side by side, so that the tests
// have one item that binds and one that does not.
class ShellTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    svtest::MachineFixture::SetUp();
    const auto& m = Machine::current();
    ASSERT_TRUE(files::createDirectories(m.pathFromWindows("C:\\Photos\\2024")));
    auto f = files::open(m.pathFromWindows("C:\\Photos\\beach.jpg"), files::Access::Write, files::Share::None,
                         files::Disposition::CreateAlways);
    ASSERT_TRUE(f);
  }
};

// Builds one raw item. The caller gives the size instead of having it computed, so a test can
// state a wrong one. The right size is 3 plus the length of the name, for two size bytes and the
// kind: 5 for "C:", 9 for "Photos".
std::vector<uint8_t> item(uint16_t size, uint8_t kind, std::string_view name) {
  std::vector<uint8_t> out;
  ByteWriter(out).le16(size).u8(kind).text(name);
  return out;
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An item size of zero ends a list.
const std::vector<uint8_t> kEnd = {0, 0};

TEST(ItemIdLists, WellFormedBlocksReadAndMalformedOnesAreRefused) {
  const auto good = join({item(5, 1, "C:"), item(9, 3, "Photos"), kEnd});
  auto list = ItemIdList::fromBytes(good);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->items(), (std::vector<Item>{{ItemKind::kDrive, "C:"}, {ItemKind::kName, "Photos"}}));
  // Writing the list out again gives the same bytes it was read from.
  EXPECT_EQ(list->bytes(), good);
  EXPECT_EQ(pathOf(*list), "C:\\Photos");
  // Bytes after the terminator are not read.
  auto trailing = good;
  trailing.push_back(0xEE);
  EXPECT_EQ(ItemIdList::fromBytes(trailing).value(), *list);
  // The terminator alone is a valid list, the desktop. A block with no bytes at all is refused
  // below.
  EXPECT_TRUE(ItemIdList::fromBytes(kEnd)->isDesktop());

  std::vector<uint8_t> tooMany;
  // The <= makes one item more than kMaxItems. Each item is well formed, so the count alone is at
  // fault.
  for (size_t i = 0; i <= kMaxItems; ++i)
    tooMany = join({tooMany, item(4, 3, "a")});
  tooMany = join({tooMany, kEnd});
  // Each block breaks a rule that the good list above keeps. Kind 1 is a drive, 2 a share and 3 a
  // name. The name with a NUL is given its length of 3, as it would otherwise end at the "a".
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> bad = {
      {"empty block", {}},
      {"half a terminator", {0}},
      {"no terminator", join({item(5, 1, "C:")})},
      {"size past the block", join({item(40, 3, "abc"), kEnd})},
      {"size below an item", join({item(3, 3, ""), kEnd})},
      {"size of one byte", join({{1, 0}, kEnd})},
      {"unknown kind", join({item(4, 9, "a"), kEnd})},
      {"drive not first", join({item(4, 3, "a"), item(5, 1, "C:"), kEnd})},
      {"bad drive", join({item(5, 1, "1:"), kEnd})},
      {"share without share name", join({item(11, 2, "\\\\server"), kEnd})},
      {"backslash in a name", join({item(6, 3, "a\\b"), kEnd})},
      {"NUL in a name", join({item(6, 3, std::string_view("a\0b", 3)), kEnd})},
      {"too many items", tooMany},
  };
  for (const auto& [what, block] : bad) {
    auto r = ItemIdList::fromBytes(block);
    EXPECT_FALSE(r) << what;
    EXPECT_EQ(r.error(), err::kInvalidData) << what;
  }
}

TEST(ItemIdLists, SplitAndJoinKeepDrivesAndSharesFirst) {
  // Server and share form one item, so the parent of a file on the share is the share itself and
  // not the server.
  auto list = ItemIdList::fromItems({{ItemKind::kShare, "\\\\srv\\pics"}, {ItemKind::kName, "a.jpg"}});
  ASSERT_TRUE(list);
  EXPECT_EQ(pathOf(*list), "\\\\srv\\pics\\a.jpg");
  EXPECT_EQ(pathOf(list->parent()), "\\\\srv\\pics");
  EXPECT_EQ(list->lastItem().items(), (std::vector<Item>{{ItemKind::kName, "a.jpg"}}));
  // parent and lastItem split a list without loss: appending one to the other gives the whole
  // again.
  EXPECT_EQ(list->parent().append(list->lastItem()).value(), *list);
  EXPECT_FALSE(list->append(list->parent()));  // a share after the first item
  EXPECT_FALSE(pathOf(list->lastItem()));      // a relative list names no path
  // The parent of the empty list is the desktop again, not an error, so walking upwards ends
  // there.
  EXPECT_TRUE(ItemIdList().parent().isDesktop());
}

TEST_F(ShellTest, NamesParseIntoListsAndFoldersBind) {
  const auto desktop = ShellFolder::desktop();
  auto photos = desktop.parseDisplayName("c:\\Photos\\");
  ASSERT_TRUE(photos);
  // The closing backslash is dropped, while the drive letter keeps the case in which it was typed.
  EXPECT_EQ(pathOf(*photos), "c:\\Photos");
  auto folder = desktop.bindToObject(*photos);
  ASSERT_TRUE(folder);
  auto beach = folder->parseDisplayName("beach.jpg");
  ASSERT_TRUE(beach);
  // A name parsed by a folder gives a list relative to it, with just the one item.
  EXPECT_EQ(beach->size(), 1u);
  // The file exists and parses, but only a folder can be bound.
  EXPECT_EQ(folder->bindToObject(*beach).error(), err::kDirectory);
  auto year = folder->parseDisplayName("2024");
  ASSERT_TRUE(year);
  // The relative item was added to the place of the folder that bound it, so the new folder knows
  // its full path.
  EXPECT_EQ(pathOf(folder->bindToObject(*year)->location()), "c:\\Photos\\2024");

  // Names that are refused, with the folder asked. The desktop wants a full path and a bound
  // folder a single name. A bad form gives kInvalidName, even for "..", where the path would lead
  // to a real folder; a good form with nothing behind it gives kFileNotFound.
  struct {
    const ShellFolder* in;
    const char* name;
    uint32_t error;
  } refused[] = {
      {&desktop, "C:\\Photos\\missing.jpg", err::kFileNotFound},
      {&desktop, "Photos", err::kInvalidName},
      {&desktop, "C:\\Photos\\..\\Photos", err::kInvalidName},
      {&desktop, "C:\\Photos\\*.jpg", err::kInvalidName},
      {&desktop, "", err::kInvalidName},
      {&*folder, "2024\\x", err::kInvalidName},
      {&*folder, "gone.jpg", err::kFileNotFound},
  };
  for (const auto& r : refused) {
    auto got = r.in->parseDisplayName(r.name);
    EXPECT_FALSE(got) << r.name;
    EXPECT_EQ(got.error(), r.error) << r.name;
  }
  // An empty list adds nothing to the folder it is given to, so there is no child to bind.
  EXPECT_EQ(desktop.bindToObject(ItemIdList()).error(), err::kInvalidParameter);
}

TEST_F(ShellTest, SpecialFoldersLieOnTheMachine) {
  EXPECT_TRUE(specialFolderLocation(csidl::kDesktop)->isDesktop());
  auto docs = specialFolderLocation(csidl::kPersonal);
  ASSERT_TRUE(docs);
  EXPECT_EQ(pathOf(*docs), "C:\\My Documents");
  // The folder has to exist on the disk as well as have a name.
  EXPECT_TRUE(files::attributes(Machine::current().pathFromWindows("C:\\My Documents")));
  EXPECT_EQ(specialFolderPath(csidl::kSystem).value(), "C:\\WINDOWS\\SYSTEM");
  EXPECT_EQ(specialFolderPath(0x7777).error(), err::kInvalidParameter);
}

TEST(Shortcuts, RoundTripAndMalformedFilesAreRefused) {
  const Shortcut s{"C:\\Photos\\beach.jpg", "/view", "C:\\Photos", "Beach", 3};
  const auto bytes = writeShortcut(s).value();
  // Magic, version and one more 16-bit field take 8 bytes. Then come four strings, each after a
  // 2-byte length: 21 + 7 + 11 + 7, for 54 bytes in all.
  EXPECT_EQ(bytes.size(), 4 + 2 + 2 + (2 + 19) + (2 + 5) + (2 + 9) + (2 + 5));
  EXPECT_EQ(readShortcut(bytes).value(), s);

  // Overwrites one length field in a copy of the good file. Offset 8 is the length of the target,
  // straight after the 8 bytes that come first.
  auto withLength = [&](size_t at, uint16_t length) {
    auto b = bytes;
    storeLe16(b.data() + at, length);
    return b;
  };
  // Unlike an item-id list, a shortcut has to end exactly with its last string, so one more byte
  // is an error.
  auto extra = bytes;
  extra.push_back(0);
  auto wrongMagic = bytes;
  wrongMagic[0] = 'X';
  auto wrongVersion = bytes;
  wrongVersion[4] = 2;
  // The reader answers kInvalidData for each of these, so a caller cannot tell one kind of damage
  // from another.
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> bad = {
      {"empty", {}},
      {"magic only", {'S', 'V', 'L', 'K'}},
      {"wrong magic", wrongMagic},
      {"wrong version", wrongVersion},
      {"target past the end", withLength(8, 0xFFFF)},
      {"empty target", withLength(8, 0)},
      {"cut short", std::vector<uint8_t>(bytes.begin(), bytes.end() - 1)},
      {"bytes after the end", extra},
      {"larger than a shortcut", std::vector<uint8_t>(kMaxShortcutFile + 1, 0)},
  };
  for (const auto& [what, b] : bad)
    EXPECT_EQ(readShortcut(b).error(), err::kInvalidData) << what;

  // A shortcut without a target is not written, just as one with an empty target is not read.
  EXPECT_EQ(writeShortcut(Shortcut{}).error(), err::kInvalidParameter);
  // One target is too long at 260 characters. The other has a NUL inside, and the explicit length
  // 3 keeps it in the string.
  for (std::string target : {std::string(260, 'a'), std::string("a\0b", 3)}) {
    Shortcut t;
    t.target = target;
    EXPECT_EQ(writeShortcut(t).error(), err::kInvalidParameter);
  }
}

TEST_F(ShellTest, ShellLinksLoadResolveAndGivePaths) {
  ShellLink link;
  // The buffer starts with text in it, so the empty string afterwards proves that a failed getPath
  // clears it.
  char out[260] = "x";
  EXPECT_EQ(link.getPath(out, sizeof out), E_FAIL);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(link.resolve(0, slr::kNoUi), E_FAIL);

  Shortcut target;
  target.target = "C:\\Photos\\beach.jpg";
  link.setShortcut(target);
  ASSERT_EQ(link.save("C:\\Photos\\beach.lnk"), S_OK);
  // A fresh object, so that the path can only have come from the saved file.
  ShellLink loaded;
  ASSERT_EQ(loaded.load("C:\\Photos\\beach.lnk"), S_OK);
  EXPECT_EQ(loaded.resolve(0, slr::kNoUi), S_OK);
  ASSERT_EQ(loaded.getPath(out, sizeof out), S_OK);
  EXPECT_STREQ(out, "C:\\Photos\\beach.jpg");
  // Room for five characters and the NUL. The path is cut to "C:\Ph" and the call still gives
  // S_OK, so the result does not tell a caller that something is missing.
  char small[6];
  ASSERT_EQ(loaded.getPath(small, sizeof small), S_OK);
  EXPECT_STREQ(small, "C:\\Ph");
  EXPECT_EQ(loaded.getPath(nullptr, 5), hresultFromWin32(err::kInvalidParameter));

  ASSERT_TRUE(files::remove(Machine::current().pathFromWindows("C:\\Photos\\beach.jpg")));
  // The link was loaded while its target existed. resolve looks at the disk again on each call and
  // now finds the target gone.
  EXPECT_EQ(loaded.resolve(0, slr::kNoUi), hresultFromWin32(err::kFileNotFound));

  EXPECT_EQ(ShellLink().load("C:\\Photos\\none.lnk"), hresultFromWin32(err::kFileNotFound));
  auto f = files::open(Machine::current().pathFromWindows("C:\\Photos\\bad.lnk"), files::Access::Write,
                       files::Share::None, files::Disposition::CreateAlways);
  ASSERT_TRUE(f);
  // The right magic and version, but the file ends there. It opens, so the error concerns its
  // contents and differs from the one for a missing file.
  ASSERT_TRUE(f->writeAll(std::vector<uint8_t>{'S', 'V', 'L', 'K', 1, 0}));
  // The file was opened with Share::None, so it has to be closed before load can open it.
  f->close();
  EXPECT_EQ(ShellLink().load("C:\\Photos\\bad.lnk"), hresultFromWin32(err::kInvalidData));
}

}  // namespace
