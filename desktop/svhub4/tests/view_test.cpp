// The folder view's rules that need no window: the column tables and their stored widths, the
// column texts, the order of entries, which files get thumbnails and how large, the cache
// bitmaps made through the imaging kit and the page-job library, and the menus' greying.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "helpers.h"
#include "new_faxes.h"
#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/imaging.h"
#include "plat/ini.h"
#include "plat/registry.h"
#include "svhub4_model.h"
#include "svtest/machine_fixture.h"
#include "svtest/program_folder.h"
#include "view_internal.h"

namespace {

using namespace svhub4;
using namespace svhub4::surface;
namespace ui = plat::ui;

// Checks the folder view's rules by calling its free functions directly and comparing each answer
// with a table of cases or an expected list. The makers below (stamp, job, fax, folderItem) build
// the items that the column, order and menu tests pass in; fields they do not set keep their
// defaults. The fixture registers the program folder before each test, and ini() names the
// settings file that the thumbnail test rewrites. Menu tests build a new menu for each case,
// because updateMenu changes the menu it is given.
class View : public svtest::MachineFixture {
 protected:
  // The base goes first, since machine() is used on the next line. A failed registration ends the
  // set-up here, and the test framework then skips the test body.
  void SetUp() override {
    MachineFixture::SetUp();
    ASSERT_TRUE(svtest::registerProgramFolder(machine().programDir()));
  }
  std::string ini() {
    char path[520];
    EXPECT_GT(GetModuleIniPath(path, sizeof path), 0);
    return path;
  }
};

// Eight little-endian 16-bit words in the order of the Windows SYSTEMTIME: year, month, weekday,
// day, hour, minute, second, milliseconds. The weekday, seconds and milliseconds stay 0. For
// stamp(2026, 3, 7, 14, 5) bytes 0 and 1 are EA 07 and byte 6 is 7. An array of zeroes means that
// no time is set.
std::array<uint8_t, 16> stamp(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi) {
  std::array<uint8_t, 16> t{};
  const uint16_t f[8] = {y, mo, 0, d, h, mi, 0, 0};
  for (size_t i = 0; i < 8; ++i)
    plat::storeLe16(t.data() + 2 * i, f[i]);
  return t;
}

// The times default to zeroes, meaning not set, so a case names only the times it is about. The
// kind marks the item as a job; its class is the same as that of fax().
ItemFields job(uint32_t state, std::array<uint8_t, 16> created = {}, std::array<uint8_t, 16> event = {}) {
  ItemFields f;
  f.itemClass = kClassFile;
  f.record.itemKind = kKindFaxJob;
  f.state = state;
  f.created = created;
  f.eventTime = event;
  return f;
}

ItemFields fax(const std::string& name, std::array<uint8_t, 16> created) {
  ItemFields f;
  f.itemClass = kClassFile;
  f.record.itemKind = 129;
  f.text = name;
  f.created = created;
  return f;
}

// Its times stay zero. An undated item sorts after a dated one, so a folder that comes first in
// date order shows that the class was compared before the date.
ItemFields folderItem(const std::string& name) {
  ItemFields f;
  f.itemClass = kClassUserFolder;
  f.record.itemKind = kKindUserFolder;
  f.text = name;
  return f;
}

// The ids are compared in table order, so moving a row fails the test too. The columnIndex values
// in OrderOfEntries are places in these lists: place 6 of the fax table and place 5 of the outbox
// table are both column 8.
TEST_F(View, ColumnTablesOfEachFolderAndTheirDefaultOrder) {
  const auto ids = [](ColumnTableKind k) {
    std::vector<int> out;
    for (const ColumnRow& r : columnTable(k))
      out.push_back(r.columnId);
    return out;
  };
  EXPECT_EQ(ids(ColumnTableKind::General), (std::vector<int>{2, 7, 9, 8}));
  EXPECT_EQ(ids(ColumnTableKind::Outbox), (std::vector<int>{1, 3, 4, 5, 7, 8}));
  EXPECT_EQ(ids(ColumnTableKind::Fax), (std::vector<int>{1, 3, 4, 5, 6, 7, 8}));
  struct Case {
    uint32_t kind;
    ColumnTableKind table;
    int sort;
  } cases[] = {{kKindRoot, ColumnTableKind::General, 2},  {kKindOutbox, ColumnTableKind::Outbox, 1},
               {kKindReceived, ColumnTableKind::Fax, 8},  {kKindSent, ColumnTableKind::Fax, 8},
               {kKindScans, ColumnTableKind::General, 2}, {kKindUserFolder, ColumnTableKind::General, 2},
               {99, ColumnTableKind::General, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(columnTableOf(c.kind), c.table) << c.kind;
    EXPECT_EQ(defaultSortColumn(c.kind), c.sort) << c.kind;
  }
}

TEST_F(View, StoredColumnWidthsAreReadInOrderUntilOneIsMissing) {
  plat::RegKey key;
  ASSERT_EQ(key.create(plat::HKEY_CURRENT_USER, std::string(kRegBase) + "\\ShellSettings"), 0);
  // Ten widths of four bytes, more than the seven columns of the longest table, so surplus numbers
  // have to be ignored. For i from 0 to 3 they are 150, 0, 152 and 153, meant for the four columns
  // of the general table.
  std::vector<uint8_t> widths(40);
  for (uint32_t i = 0; i < 10; ++i)
    plat::storeLe32(widths.data() + 4 * i, i == 1 ? 0 : 150 + i);  // a stored 0 keeps 100
  ASSERT_EQ(key.writeBinary("ColumnSettings0", widths), 0);
  ASSERT_EQ(key.writeBinary("ColumnSettings2", widths), 0);  // not read: ColumnSettings1 is missing
  GetGlobalSettings();
  std::vector<int> general, fax;
  for (const ColumnRow& r : columnTable(ColumnTableKind::General))
    general.push_back(r.width);
  for (const ColumnRow& r : columnTable(ColumnTableKind::Fax))
    fax.push_back(r.width);
  EXPECT_EQ(general, (std::vector<int>{150, 100, 152, 153}));
  EXPECT_EQ(fax, std::vector<int>(7, 100));
  for (const ColumnRow& r : columnTable(ColumnTableKind::Outbox))
    EXPECT_EQ(r.width, 100);
}

TEST_F(View, ColumnTexts) {
  ItemFields received = fax("Fax1", stamp(2026, 3, 7, 14, 5));
  received.partyName = "Head Office";
  received.partyNumber = "555 0100";
  received.pages = 3;
  // 3725 seconds are one hour (3600), two minutes (120) and 5 seconds, hence 01:02:05.
  received.duration = 3725;
  // 5000 bytes are four times 1024 with 904 left over; the expected 4 KB shows that the size is
  // rounded down.
  received.sizeLow = 5000;
  ItemFields undated = fax("Fax2", {});
  ItemFields sending = job(4, stamp(2025, 12, 1, 8, 0), stamp(2026, 1, 2, 9, 30));  // jobs show their event time
  struct Case {
    int column;
    const ItemFields* item;
    uint32_t folder;
    const char* text;
  } cases[] = {
      {2, &received, kKindReceived, "Fax1"},
      {3, &received, kKindReceived, "Head Office"},
      {4, &received, kKindReceived, "555 0100"},
      {5, &received, kKindReceived, "3"},
      {6, &received, kKindReceived, "01:02:05"},
      {7, &received, kKindReceived, "4 KB"},
      {8, &received, kKindReceived, "3/7/2026 2:05 PM"},
      {8, &undated, kKindReceived, ""},
      {8, &sending, kKindOutbox, "Now Sending"},
      {8, &sending, kKindSent, "1/2/2026 9:30 AM"},
      {1, &received, kKindReceived, "Failed"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(columnText(c.column, *c.item, c.folder), c.text) << c.column;
  ItemFields folder = folderItem("Mine");
  EXPECT_EQ(columnText(7, folder, kKindRoot), "");  // folders have no size
  // State 1 reads Ok for a folder but Completed for a job, so statusText has to look at what the
  // item is as well as at its state.
  folder.state = 1;
  EXPECT_EQ(statusText(folder), "Ok");
  // The job states' texts, a scheduled job that tried before and an unknown state.
  struct State {
    uint32_t state, attempts;
    const char* text;
  } states[] = {{1, 0, "Completed"},     {2, 0, "Failed"},    {3, 0, "Stopped"},           {4, 0, "Active"},
                {5, 0, "Queued"},        {6, 0, "Scheduled"}, {6, 2, "Failed/will retry"}, {7, 0, "Hold"},
                {0, 0, "Not Scheduled"}, {42, 0, "Hold"}};
  for (const State& s : states) {
    ItemFields j = job(s.state);
    j.jobAttempts = s.attempts;
    EXPECT_EQ(statusText(j), s.text) << s.state;
  }
}

TEST_F(View, OrderOfEntries) {
  // Jobs by state in the order complete, active, queued, scheduled, failed, stopped, on hold.
  std::vector<uint32_t> states = {7, 3, 2, 6, 5, 4, 1, 9};
  // The states start out of order and the jobs have no times, so the state alone decides. The 9 is
  // outside the seven states named above and is expected after 7.
  std::sort(states.begin(), states.end(), [](uint32_t a, uint32_t b) { return compareJobs(job(a), job(b)) < 0; });
  EXPECT_EQ(states, (std::vector<uint32_t>{1, 4, 5, 6, 2, 3, 7, 9}));
  // Equal states by time; a scheduled job with its event time set comes first.
  EXPECT_LT(compareJobs(job(5, stamp(2026, 1, 1, 8, 0)), job(5, stamp(2026, 1, 1, 9, 0))), 0);
  // The first job has the later creation date, 9 January against 1 January, so only its event time
  // can put it first.
  EXPECT_LT(compareJobs(job(6, stamp(2026, 1, 9, 8, 0), stamp(2026, 2, 1, 8, 0)), job(6, stamp(2026, 1, 1, 8, 0))), 0);

  // The older fax is named b and the newer one a, so date order and name order disagree and a
  // mix-up of the two columns would show.
  const ItemFields older = fax("b", stamp(2026, 1, 1, 8, 0)), newer = fax("a", stamp(2026, 1, 2, 8, 0));
  const ItemFields undated = fax("c", {});
  const ItemFields folder = folderItem("z");
  SortParameters byDate{.columnIndex = 6, .columnId = 8, .descending = false, .folderKind = kKindReceived};
  EXPECT_LT(compareListItems(older, newer, byDate, 19), 0);
  EXPECT_LT(compareListItems(newer, undated, byDate, 19), 0);  // no date follows a date
  EXPECT_LT(compareListItems(folder, older, byDate, 19), 0);   // folders first
  byDate.descending = true;
  EXPECT_GT(compareListItems(older, newer, byDate, 19), 0);
  // Descending turns the classes round too, except on the systems that keep folders first.
  EXPECT_GT(compareListItems(folder, older, byDate, 19), 0);
  EXPECT_LT(compareListItems(folder, older, byDate, 16), 0);
  SortParameters byName{.columnIndex = 0, .columnId = 2, .descending = false, .folderKind = kKindRoot};
  EXPECT_GT(compareListItems(older, newer, byName, 19), 0);
  // In the outbox a job being sent comes first by date.
  SortParameters outbox{.columnIndex = 5, .columnId = 8, .descending = false, .folderKind = kKindOutbox};
  // The job in state 4 has the later date, May against January, so only its state can put it
  // first.
  EXPECT_LT(compareListItems(job(4, stamp(2026, 5, 1, 8, 0)), job(5, stamp(2026, 1, 1, 8, 0)), outbox, 19), 0);
}

// With false the question is whether a file gets a thumbnail at all, with true whether it takes
// the page-job route. Only the text after the last dot counts, whatever its case: a.b.PGJ is a pgj
// file, and a name without a dot is refused.
TEST_F(View, WhichFilesGetThumbnails) {
  struct Case {
    const char* name;
    bool supported, pageJob;
  } builtIn[] = {{"a.pgj", true, true},   {"A.TIF", true, false},        {"a.bmp", true, false}, {"a.jpg", true, false},
                 {"a.gif", false, false}, {"noextension", false, false}, {"a.b.PGJ", true, true}};
  for (const Case& c : builtIn) {
    EXPECT_EQ(IsSupportedImageFile(c.name, false), c.supported) << c.name;
    EXPECT_EQ(IsSupportedImageFile(c.name, true), c.pageJob) << c.name;
  }
  // A list of svhub4.ini replaces the built-in one; with no page-job extension named, no file
  // takes the page-job route.
  ASSERT_TRUE(plat::WritePrivateProfileString("SVHUB4", "SupportedImageExt", "bmp, gif", ini().c_str()));
  struct Case listed[] = {{"a.gif", true, false}, {"a.bmp", true, false}, {"a.pgj", false, false}};
  for (const Case& c : listed) {
    EXPECT_EQ(IsSupportedImageFile(c.name, false), c.supported) << c.name;
    EXPECT_EQ(IsSupportedImageFile(c.name, true), c.pageJob) << c.name;
  }
  ASSERT_TRUE(plat::WritePrivateProfileString("SVHUB4", "ExtTumbnailSupport", "gif", ini().c_str()));
  EXPECT_TRUE(IsSupportedImageFile("a.gif", true));
}

// The longer side becomes 120 and the other keeps the proportion, so small pictures are enlarged.
// For 1728 by 2200 the width is 1728 * 120 / 2200 = 94.25, which becomes 94; 50 by 10 grows to 120
// by 24. For 1 by 5000 the width would be 0.024, and the expected 1 shows that it is kept from
// dropping to 0.
TEST_F(View, ThumbnailSizes) {
  struct Case {
    uint32_t w, h;
    int32_t tw, th;
  } cases[] = {
      {1728, 2200, 94, 120}, {3000, 2000, 120, 80}, {120, 120, 120, 120}, {50, 10, 120, 24}, {1, 5000, 1, 120}};
  for (const Case& c : cases) {
    const plat::gdi::Size s = thumbnailSize(c.w, c.h);
    EXPECT_EQ(s.cx, c.tw) << c.w << "x" << c.h;
    EXPECT_EQ(s.cy, c.th) << c.w << "x" << c.h;
  }
}

// A page of the imaging kit as a file of the machine.
void writePage(const std::filesystem::path& path, uint32_t w, uint32_t h, uint32_t bits, uint32_t format) {
  plat::imaging::Bitmap page;
  ASSERT_EQ(page.create(w, h, bits), plat::imaging::kSuccess);
  page.fillWhite();
  plat::imaging::SaveOptions options;
  ASSERT_EQ(plat::imaging::savePage(path.string(), page, format, bits, 0, plat::imaging::kSaveNewFile, options),
            plat::imaging::kSuccess);
}

// A file that cannot be read or parsed is reported and gives an empty bitmap, so the caller's size
// checks still run. Each result is opened only after ok() has been checked.
plat::gdi::Bitmap loadBmp(const std::filesystem::path& path) {
  const plat::Result<std::vector<uint8_t>> bytes = plat::files::readAll(path);
  EXPECT_TRUE(bytes.ok());
  plat::Result<plat::gdi::Bitmap> b = plat::gdi::Bitmap::fromBmpFile(bytes.ok() ? *bytes : std::vector<uint8_t>{});
  EXPECT_TRUE(b.ok());
  return b.ok() ? std::move(*b) : plat::gdi::Bitmap();
}

TEST_F(View, ThumbnailsThroughTheImagingKitAndThePageJobLibrary) {
  installPrograms();
  const std::filesystem::path data = machine().dataDir();
  ASSERT_TRUE(plat::files::createDirectories(data).ok());
  // A photo of 300 by 200 and a fax page of 1728 by 2200 (as a TIFF, and as a page-job file).
  writePage(data / "photo.tif", 300, 200, 24, plat::imaging::kFormatTif);
  writePage(data / "page.tif", 1728, 2200, 1, plat::imaging::kFormatTif);
  // The contents are in the TIFF format like page.tif, so the extension alone sends this file down
  // the page-job route. Its thumbnail fills the whole 120 by 120 square, where the same page as a
  // TIFF gives 94 by 120.
  writePage(data / "job.pgj", 1728, 2200, 1, plat::imaging::kFormatTif);
  struct Case {
    const char* document;
    int32_t w, h;
  } cases[] = {{"photo.tif", 120, 80}, {"page.tif", 94, 120}, {"job.pgj", 120, 120}};
  for (const Case& c : cases) {
    const std::string document = (data / c.document).string();
    const std::string cache = (data / (std::string(c.document) + ".bmp")).string();
    ASSERT_TRUE(MakeThumbnail(document, cache)) << c.document;
    const plat::gdi::Bitmap b = loadBmp(cache);
    EXPECT_EQ(b.width(), c.w) << c.document;
    EXPECT_EQ(b.height(), c.h) << c.document;
    EXPECT_EQ(b.bits(), 24u) << c.document;
  }
  EXPECT_FALSE(MakeThumbnail((data / "missing.tif").string(), (data / "missing.bmp").string()));
}

// ---- menus ----

std::vector<int> ids(const std::vector<ui::MenuItem>& items) {
  // Separators have id 0, so the lists compared in the tests show where they stand. Only the top
  // level is read.
  std::vector<int> out;
  for (const ui::MenuItem& i : items)
    out.push_back(i.id);
  return out;
}

ui::Menu svhub4Menu(bool outbox) {
  std::vector<ui::MenuItem> items;
  for (int id : svhub4MenuRows(outbox))
    items.push_back({.id = id, .text = id ? "x" : "", .state = 0, .items = {}});
  return ui::Menu(std::move(items));
}

// False also when the menu has no such item, so a false answer does not show that the item is
// there.
bool greyed(const ui::Menu& m, int id) {
  const std::optional<uint32_t> s = m.state(id);
  return s && (*s & ui::mf::kGrayed);
}

// The id counts places in the whole device list, while the shown number counts listed devices
// only. MFC-B is second, so its id is kFirstDevice + 1 = 1287, and it is shown as 1. OnCommand
// takes the id back to a place in the device list, so ids must not close up over unusable devices.
TEST_F(View, DevicePopup) {
  // The first fax device is unusable: the one item is numbered 1 and has the second id.
  const std::vector<ui::MenuItem> two =
      deviceMenuItems({{"MFC-A", kCapFax, false}, {"MFC-B", kCapFax | kCapPrinter, true}}, cmd::kFirstDevice);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].id, 1287);
  EXPECT_EQ(two[0].text, "&1 MFC-B...");
  // Devices that cannot fax give the single greyed "(none)".
  const std::vector<ui::MenuItem> none = deviceMenuItems({{"SCAN", kCapScanner, true}}, cmd::kFirstDevice);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].id, cmd::kNone);
  EXPECT_EQ(none[0].text, "(none)");
  EXPECT_TRUE(none[0].state & ui::mf::kGrayed);
  // From the tenth item on the number is left out.
  std::vector<surface::DeviceEntry> many(10, surface::DeviceEntry{"M", kCapFax, true});
  const std::vector<ui::MenuItem> ten = deviceMenuItems(many, cmd::kFirstDevice);
  EXPECT_EQ(ten[8].text, "&9 M...");
  EXPECT_EQ(ten[9].text, "M...");
}

TEST_F(View, WithoutAFaxDeviceTheToolsLeaveTheMenu) {
  ui::Menu menu = svhub4Menu(false);
  MenuContext c;
  c.anyFaxDevice = false;
  updateMenu(menu, c);
  EXPECT_EQ(ids(menu.items()), (std::vector<int>{cmd::kOpen, 0, cmd::kHelp, cmd::kAbout}));
  // With a device but an empty default fax device the tools stay, greyed.
  ui::Menu other = svhub4Menu(false);
  c.anyFaxDevice = true;
  c.defaultFaxDeviceEmpty = true;
  updateMenu(other, c);
  for (int id : {cmd::kQuickFax, cmd::kFaxLog, cmd::kAutoForward, cmd::kAddressBook})
    EXPECT_TRUE(greyed(other, id)) << id;
  EXPECT_FALSE(greyed(other, cmd::kOptions));
}

// One job that can be stopped is enough for Stop, as the pair 6 and 3 shows, while Resend needs a
// selection of exactly one.
TEST_F(View, StopAndResendFollowTheSelectedJobs) {
  struct Case {
    std::vector<uint32_t> states;
    bool stopGreyed, resendGreyed;
  } cases[] = {
      {{6, 3}, false, true},  // a scheduled and a stopped job: Stop, no Resend
      {{3}, true, false},     // one stopped job: Resend only
      {{3, 3}, true, true},   // two stopped jobs: neither (Resend takes one)
      {{2}, false, false},    // a failed job
      {{1}, false, true},     // a complete one cannot be resent
  };
  for (const Case& k : cases) {
    ui::Menu menu = svhub4Menu(true);
    MenuContext c;
    c.outbox = true;
    for (uint32_t s : k.states)
      c.items.push_back(job(s));
    updateMenu(menu, c);
    EXPECT_EQ(greyed(menu, cmd::kStop), k.stopGreyed) << k.states.size() << " " << k.states[0];
    EXPECT_EQ(greyed(menu, cmd::kResend), k.resendGreyed) << k.states.size() << " " << k.states[0];
  }
  // The send side busy greys Quick Fax, Resend and Delete; nothing selected greys Open and Delete.
  ui::Menu busy = svhub4Menu(true);
  MenuContext c;
  c.outbox = true;
  c.sendBusy = true;
  c.items.push_back(job(2));
  updateMenu(busy, c);
  for (int id : {cmd::kQuickFax, cmd::kResend, cmd::kDelete})
    EXPECT_TRUE(greyed(busy, id)) << id;
  ui::Menu empty = svhub4Menu(true);
  MenuContext none;
  none.outbox = true;
  updateMenu(empty, none);
  for (int id : {cmd::kOpen, cmd::kDelete, cmd::kStop, cmd::kResend})
    EXPECT_TRUE(greyed(empty, id)) << id;
}

TEST_F(View, ViewModeItems) {
  const auto viewMenu = [] {
    return ui::Menu({{.id = cmd::kLargeIcon, .text = "L", .state = 0, .items = {}},
                     {.id = cmd::kSmallIcon, .text = "S", .state = 0, .items = {}},
                     {.id = cmd::kDetails, .text = "D", .state = 0, .items = {}},
                     {.id = cmd::kPrint, .text = "P", .state = 0, .items = {}}});
  };
  const auto checked = [](const ui::Menu& m, int id) { return (*m.state(id) & ui::mf::kChecked) != 0; };
  ui::Menu outbox = viewMenu();
  MenuContext outboxContext;
  outboxContext.outbox = true;
  // Mode 1 is what the large icon command sets, yet Details is checked: the outbox shows details
  // whatever the mode says.
  outboxContext.viewMode = 1;
  updateMenu(outbox, outboxContext);
  EXPECT_TRUE(checked(outbox, cmd::kDetails));
  EXPECT_FALSE(checked(outbox, cmd::kLargeIcon));
  for (int id : {cmd::kLargeIcon, cmd::kSmallIcon, cmd::kDetails, cmd::kPrint})
    EXPECT_TRUE(greyed(outbox, id)) << id;
  ui::Menu received = viewMenu();
  MenuContext c;
  c.viewMode = 2;
  c.items.push_back(fax("a", {}));
  updateMenu(received, c);
  EXPECT_TRUE(checked(received, cmd::kSmallIcon));
  EXPECT_FALSE(checked(received, cmd::kDetails));
  EXPECT_FALSE(greyed(received, cmd::kPrint));
}

// Six items go in and three come out: the outer separators are dropped and the pair in the middle
// becomes one, written as 0 between 1 and 2.
TEST_F(View, SeparatorsAreTidied) {
  std::vector<ui::MenuItem> items = {{}, {.id = 1, .text = "a", .state = 0, .items = {}}, {},
                                     {}, {.id = 2, .text = "b", .state = 0, .items = {}}, {}};
  tidySeparators(items);
  EXPECT_EQ(ids(items), (std::vector<int>{1, 0, 2}));
}

}  // namespace
