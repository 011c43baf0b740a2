// The viewer's item-id list and shortcut routines on a machine with a few pictures.
#include <gtest/gtest.h>
#include <plat/files.h>
#include <plat/machine.h>
#include <svtest/machine_fixture.h>

#include "viewer/shell_items.h"

namespace {

using namespace viewer;
namespace shell = plat::shell;

// Starts each test with C:\Pics holding the folder Old and the three-byte file a.jpg. The base
// SetUp comes first because machinePath asks the current machine for the real location of a path.
class ShellItems : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    svtest::MachineFixture::SetUp();
    ASSERT_TRUE(plat::files::createDirectories(machinePath("C:\\Pics\\Old")));
    write("C:\\Pics\\a.jpg", {1, 2, 3});
  }
  static std::filesystem::path machinePath(std::string_view p) { return plat::Machine::current().pathFromWindows(p); }
  // CreateAlways replaces a file that is already there. A failed ASSERT here leaves only this
  // helper, so the calling test still runs on.
  static void write(std::string_view path, const std::vector<uint8_t>& bytes) {
    auto f = plat::files::open(machinePath(path), plat::files::Access::Write, plat::files::Share::None,
                               plat::files::Disposition::CreateAlways);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->writeAll(bytes));
  }
};

TEST_F(ShellItems, PathsSplitParseAndBind) {
  auto list = ParsePath("C:\\Pics\\a.jpg");
  ASSERT_TRUE(list);
  ItemIdList last;
  // The result is the list without its last item, and that item comes back through the pointer as
  // a list of one.
  const ItemIdList folder = SplitLastItem(*list, &last);
  EXPECT_EQ(shell::pathOf(folder), "C:\\Pics");
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last.items()[0].name, "a.jpg");
  // A null pointer drops the split-off item. C:\Pics is two items, the drive and Pics, so one
  // remains.
  EXPECT_EQ(SplitLastItem(folder, nullptr).size(), 1u);

  auto bound = BindToFolder(folder);
  ASSERT_TRUE(bound);
  // Parsing inside a bound folder gives a list relative to it, which is why it equals the single
  // item split off above.
  EXPECT_EQ(ParseInFolder(*bound, "a.jpg"), last);
  EXPECT_FALSE(ParseInFolder(*bound, "b.jpg"));
  EXPECT_FALSE(BindToFolder(*list));  // a file is no folder
  // The empty list stands for the desktop.
  EXPECT_TRUE(BindToFolder(ItemIdList())->location().isDesktop());

  EXPECT_EQ(shell::pathOf(ShellFolderOfPath("C:\\Pics\\Old")->location()), "C:\\Pics\\Old");
  EXPECT_FALSE(ShellFolderOfPath("C:\\Nowhere"));
  EXPECT_FALSE(ParsePath("Pics\\a.jpg"));
}

TEST_F(ShellItems, ShortcutsResolveToTheirTargetOrEmptyTheOutput) {
  shell::Shortcut s;
  s.target = "C:\\Pics\\a.jpg";
  write("C:\\Pics\\a.lnk", shell::writeShortcut(s).value());
  s.target = "C:\\Pics\\gone.jpg";
  write("C:\\Pics\\gone.lnk", shell::writeShortcut(s).value());
  write("C:\\Pics\\junk.lnk", {'S', 'V', 'L', 'K', 1, 0, 1, 0, 0xFF, 0xFF});

  struct {
    const char* shortcut;
    // When false, the stored target is returned even if it no longer exists, as the two gone.lnk
    // rows show.
    bool resolve;
    shell::HRESULT result;
    const char* target;
  } cases[] = {
      {"C:\\Pics\\a.lnk", true, shell::S_OK, "C:\\Pics\\a.jpg"},
      {"C:\\Pics\\gone.lnk", false, shell::S_OK, "C:\\Pics\\gone.jpg"},
      {"C:\\Pics\\gone.lnk", true, shell::hresultFromWin32(plat::err::kFileNotFound), ""},
      {"C:\\Pics\\junk.lnk", true, shell::hresultFromWin32(plat::err::kInvalidData), ""},
      {"C:\\Pics\\none.lnk", false, shell::hresultFromWin32(plat::err::kFileNotFound), ""},
  };
  for (const auto& c : cases) {
    // The old text proves that a failed call empties the output.
    std::string out = "stale";
    EXPECT_EQ(ResolveShortcut(0, c.shortcut, out, shell::slr::kNoUi, c.resolve), c.result) << c.shortcut;
    EXPECT_EQ(out, c.target) << c.shortcut;
  }
}

}  // namespace
