// The settings windows, headless: the units and clamping of the custom area, the target folder
// chooser, the sheet driven page by page by control id (the blocks it stores on OK, the checks
// that keep a page, Cancel leaving the registry as it was), the Preferences page's sources, the
// progress dialog and the about box.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "plat/html_help.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "settings_dialogs.h"
#include "settings_sheet.h"
#include "svtest/dialog_fixture.h"
#include "toolbar.h"

namespace {

using namespace scanbar;
using namespace plat::ui;
using plat::mfc::IDCANCEL;
using plat::mfc::IDOK;

// Areas are kept in thousandths of an inch whatever the unit: 0 shows millimetres, 1 inches, 2
// pixels at the given resolution. 8500 is 8500 * 25.4 / 1000 = 215.9 millimetres or 8500 * 300 /
// 1000 = 2550 pixels. Showing can lose precision: 11693 appears as 11.69 and reads back as 11690.
TEST(AreaUnits, ValuesAreShownAndReadBackInEachUnit) {
  struct Case {
    int32_t value;
    int units, dpi;
    char decimal;
    const char* shown;
    const char* typed;  // what the user types
    int32_t read;       // its value
  };
  for (const Case& c : {
           Case{8500, 0, 300, '.', "215.9", "215.9", 8500},
           Case{8500, 0, 300, ',', "215,9", "215,9", 8500},  // the locale's comma both ways
           Case{8500, 1, 300, '.', "8.50", "0.5", 500}, Case{11693, 1, 300, '.', "11.69", "11.69", 11690},
           Case{8500, 2, 300, '.', "2550", "2551", 8504},  // pixels round up to whole thousandths
           Case{8267, 2, 75, '.', "620", "620", 8267},
           Case{1000, 0, 300, '.', "25.4", "abc", 0},  // no number reads as 0
       }) {
    SCOPED_TRACE(c.shown);
    // The resolution matters for pixels alone. At 75 dots per inch 8267 gives 620.025 and shows as
    // 620; reading 620 back gives 8266.67, rounded up to 8267, so this value survives the round
    // trip.
    EXPECT_EQ(areaText(c.value, c.units, c.dpi, c.decimal), c.shown);
    EXPECT_EQ(areaValue(c.typed, c.units, c.dpi, c.decimal), c.read);
  }
  // A unit outside 0 to 2 gives an empty text.
  EXPECT_EQ(areaText(8500, 7, 300), "");
  // One click of the arrows, in thousandths of an inch: about a tenth of a millimetre (3.94, taken
  // as 4), a hundredth of an inch (10), and for pixels a step that grows as the resolution falls.
  // A pixel at 300 dots per inch is 3.33 thousandths, so a step of 4 is enough to move the number
  // shown.
  EXPECT_EQ((std::vector<int>{spinStep(0, 300), spinStep(1, 300), spinStep(2, 300), spinStep(2, 75)}),
            (std::vector<int>{4, 10, 4, 16}));
}

// The letter is the first character of the device's name and scanFrom is 0 for the flatbed, 1 for
// the feeder. The width is 8500 in these cases; the height varies with both, as 'Y' shows: 14000
// from the feeder here, 11693 from the flatbed in the clamping test below. Without a letter the
// height falls back to 11000.
TEST(AreaUnits, TheLargestAreaFollowsTheDeviceAndItsSide) {
  struct Case {
    char letter;
    int scanFrom;
    int32_t height;
  };
  for (const Case& c :
       {Case{'A', 0, 11693}, Case{'t', 0, 11693}, Case{'T', 1, 14000}, Case{'Y', 1, 14000}, Case{'U', 1, 13800},
        Case{'Z', 0, 13800}, Case{'V', 0, 14000}, Case{'K', 1, 11000}, Case{'\0', 0, 11000}}) {
    SCOPED_TRACE(c.letter);
    EXPECT_EQ(maximumScanArea(c.letter, c.scanFrom).width, 8500);
    EXPECT_EQ(maximumScanArea(c.letter, c.scanFrom).height, c.height);
  }
}

// The settings windows' world: the toolbar started on a machine with one device of the suite,
// the desktop manager's registry values, and the answers of the parts the sheet asks.
class SettingsWindows : public svtest::DialogFixture {
 protected:
  // The device, the data folder's names and the viewer go into the registry before Start, so the
  // toolbar starts on a machine that already has them. The later tests rely on these exact values:
  // the device's letter sets the largest area, the folder names decide what the chooser refuses,
  // and the viewer's path decides when "/delete" is shown.
  void SetUp() override {
    DialogFixture::SetUp();
    plat::RegKey k;
    ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, std::string(kDevicesKey) + "\\Y0001"), 0u);
    ASSERT_EQ(k.writeString("ScanDriver", "SvScan"), 0u);
    ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, kMySorvanaKey), 0u);
    ASSERT_EQ(k.writeString("Path", "C:\\Sorvana"), 0u);
    ASSERT_EQ(k.writeString("FolderName", "My Sorvana"), 0u);
    // The folder chooser test carries this same identifier as 16 bytes; change the two together.
    ASSERT_EQ(k.writeString("CLSID", "{01234567-89AB-CDEF-0123-456789ABCDEF}"), 0u);
    ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, kScanFolderKey), 0u);
    ASSERT_EQ(k.writeString("FolderName", "Scans"), 0u);
    ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, kCommonKey), 0u);
    ASSERT_EQ(k.writeString("Viewer", "C:\\Sorvana\\picview.exe"), 0u);
    ASSERT_TRUE(m_app.Start());
    m_app.settings.dataSource = "SvScan-Twain";

    env.faxAvailable = [] { return true; };
    env.faxPrinterCurrent = [](std::string&, std::array<uint8_t, block::kDevModeSize>&) { return true; };
    env.printerOpens = [](const std::string& name) { return name == "Sorvana Fax"; };
    // Marks the first and the last byte of the 1024 tested, so that the comparison after OK
    // notices a DEVMODE that was stored only in part.
    env.documentProperties = [](plat::HWND, const std::string&, std::array<uint8_t, block::kDevModeSize>& d) {
      d[0] = 0x42;
      d[1023] = 0x24;
      return IDOK;
    };
    // This callback and those for the sources and the picked folder read the fixture's fields when
    // they are called. A test can therefore change mapi, sources or picked after SetUp and the
    // next question gets the new answer.
    env.mapiAvailable = [this] { return mapi; };
    env.twainSources = [this](plat::HWND) { return sources; };
    // Stands in for the file system's own check: a name with a question mark is unusable and other
    // names pass. The bad base name "a?b" further down depends on it.
    env.fileNameUsable = [](const std::string&, const std::string& name) {
      return name.find('?') == std::string::npos;
    };
    env.shellVersion = [] { return 5u << 16; };
    env.browseForFolder = [this](plat::HWND, const std::string&) { return picked; };
    env.programPath = "C:\\Sorvana\\svscanbar.exe";
    // Any path that is not empty counts as present, so a test makes a program go missing by
    // clearing its path.
    env.fileExists = [](const std::string& path) { return !path.empty(); };
  }
  // The toolbar is shut down first, while the fixture's machine and windows still exist, and the
  // base class is torn down last.
  void TearDown() override {
    (void)m_app.ExitInstance();
    DialogFixture::TearDown();
  }
  // The sheet run with fn as its user; its result.
  intptr_t runSheet(std::function<void(PropertySheet&)> fn, int command = -1) {
    // The script has to be registered before the sheet runs, because RunSettingsSheet returns only
    // when the sheet has ended. An ASSERT inside fn leaves fn alone; the test around it goes on,
    // which is why callers check the result or captured values afterwards.
    scriptSheet("Toolbar Settings", std::move(fn));
    return RunSettingsSheet(m_app, env, command);
  }
  // The boxes shown since the last call, by text.
  static std::vector<std::string> boxes() {
    std::vector<std::string> texts;
    for (const auto& b : plat::messageBoxLog())
      texts.push_back(b.text);
    plat::resetMessageBoxes();
    return texts;
  }
  // Expected texts come from the resources by id, so rewording a string does not break the tests.
  // An id without a string yields "?".
  static std::string text(int id) { return loadString(kResources, id).value_or("?"); }

  ToolbarApp m_app;
  SheetEnvironment env;
  bool mapi = true;
  // Two sources of the suite, one for each driver form, and one foreign source; the Preferences
  // test filters them in three ways.
  std::optional<std::vector<std::string>> sources =
      std::vector<std::string>{"SvScan-Twain", "WIA-SvScan", "Other-Twain"};
  std::optional<BrowsedFolder> picked;
};

TEST_F(SettingsWindows, TheFolderChooserAcceptsSavesToTheDatabaseOrRefuses) {
  // The CLSID written in SetUp in its memory layout: the first three groups have their bytes
  // reversed and the last eight bytes stand in reading order. A picked folder carrying it lies in
  // the suite's own namespace.
  const std::array<uint8_t, 16> ours = {0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD,
                                        0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  using K = FolderChoice::Kind;
  // The data folder's path is the registry's Path joined with FolderName, here "C:\Sorvana\My
  // Sorvana". It and what lies below it are refused whatever the letter case, except the scans
  // folder, which means saving to the database. A namespace folder has no path and is recognised
  // by the identifier and its name.
  struct Case {
    const char* what;
    BrowsedFolder picked;
    bool identity;
    K kind;
    std::string folder;
    int reason;
  };
  // Three characters for "C:\" and 207 more make 210, the longest path accepted. The limit is
  // measured before the closing backslash is added, since the accepted result is 211 characters
  // long. A path that already ends in a backslash, like the network folder above the limit cases,
  // gets no second one.
  const std::string long210 = "C:\\" + std::string(207, 'a'), long211 = long210 + "b";
  for (const Case& c : {
           Case{"a folder", {"C:\\Images", "Images", {}}, true, K::kFolder, "C:\\Images\\", 0},
           Case{"a network folder", {"\\\\server\\scans\\", "scans", {}}, false, K::kFolder, "\\\\server\\scans\\", 0},
           Case{"210 characters", {long210, "a", {}}, true, K::kFolder, long210 + "\\", 0},
           Case{"211 characters", {long211, "b", {}}, true, K::kRefused, "", 20301},
           Case{"211 characters, path form", {long211, "b", {}}, false, K::kRefused, "", 20301},
           Case{"the data folder", {"C:\\Sorvana\\My Sorvana", "My Sorvana", {}}, true, K::kRefused, "", 61696},
           Case{"below the data folder", {"c:\\sorvana\\my sorvana\\Fax", "Fax", {}}, true, K::kRefused, "", 61696},
           Case{"the scans directory", {"C:\\Sorvana\\My Sorvana\\scans", "scans", {}}, true, K::kDatabase, "", 0},
           Case{"the namespace's scans", {"", "SCANS", ours}, true, K::kDatabase, "", 0},
           Case{"another namespace folder", {"", "Outbox", ours}, true, K::kRefused, "", 61696},
           Case{"the desktop", {"", "Desktop", {}}, true, K::kRefused, "", 61696},
           Case{"no path, path form", {"", "Scans", {}}, false, K::kDatabase, "", 0},
       }) {
    SCOPED_TRACE(c.what);
    const FolderChoice choice = chooseTargetFolder(c.picked, c.identity);
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(choice.folder, c.folder);
    // The reason is the id of a message and stays 0 unless the folder is refused.
    EXPECT_EQ(choice.reason, c.reason);
  }
  plat::RegKey k;
  ASSERT_EQ(k.open(plat::HKEY_LOCAL_MACHINE, kMySorvanaKey, plat::access::kKeyAllAccess), 0u);
  ASSERT_EQ(k.deleteValue("FolderName"), 0u);
  // Without the data folder's name nothing can be told apart from it, so even an ordinary folder
  // is refused, with a message of its own.
  EXPECT_EQ(chooseTargetFolder({"C:\\Images", "Images", {}}, false).reason, 61704);
}

// The sheet's Help button asks the framework for help: the sheet's handler opens the compiled
// help beside the toolbar's help file, owned by the sheet, which stays open.
TEST_F(SettingsWindows, TheSheetsHelpButtonOpensTheCompiledHelp) {
  EXPECT_EQ(runSheet([&](PropertySheet& sh) {
              ASSERT_FALSE(sh.buttons().empty());
              EXPECT_EQ(sh.buttons()[0].id, plat::mfc::IDHELP);
              // The first and the last page stand for the two kinds, a destination and the
              // Preferences. The log is emptied before each press, so one entry means one help
              // window for that press.
              for (int page : {0, sh.pageCount() - 1}) {
                ASSERT_TRUE(sh.selectPage(page));
                resetHtmlHelp();
                EXPECT_TRUE(sh.pressButton(plat::mfc::IDHELP));
                ASSERT_EQ(htmlHelpLog().size(), 1u) << "page " << page;
                EXPECT_EQ(htmlHelpLog()[0].file, "C:\\Sorvana\\SVTBar.CHM");
                EXPECT_EQ(htmlHelpLog()[0].command, plat::hh::kDisplayTopic);
                EXPECT_EQ(htmlHelpLog()[0].owner, sh.hwnd());
              }
              EXPECT_FALSE(sh.ended());
              EXPECT_TRUE(sh.pressCancel());
            }),
            IDCANCEL);
}

TEST_F(SettingsWindows, EachPageChangedByIdStoresExactlyItsChangesOnOk) {
  ToolbarSettings& s = m_app.settings;
  s.blocks[kFaxBlock].setText(block::kPrinter, block::kPrinterSize, "Sorvana Fax");
  s.blocks[kFaxBlock].setU32(block::kEnabled, 1);
  s.blocks[kFaxBlock].setU32(block::kResolution, 4);  // not in the fax page's one-item list: kept
  s.LastPage = 0;
  // The expected blocks start as a copy of the ones the sheet will open with, so the preparations
  // above have to come first. The changes the user makes are then applied to the copy by hand, and
  // anything else the sheet alters shows up as a difference.
  std::array<DestinationBlock, kBlockCount> expected = s.blocks;
  std::vector<std::string> tabs;
  // The answers to the file dialogs are used in the order they are scripted: the first goes to the
  // Text page, the second to the Photo page. Visiting those pages in another order would swap the
  // two programs.
  scriptCommonDialog(CommonDialog::kOpen, {true, "C:\\Tools\\ocr.exe"});
  scriptCommonDialog(CommonDialog::kOpen, {true, "C:\\SORVANA\\PICVIEW.EXE"});
  picked = BrowsedFolder{"C:\\Images", "Images", {}};

  const intptr_t result = runSheet([&](PropertySheet& sh) {
    for (int i = 0; i < sh.pageCount(); ++i)
      tabs.push_back(sh.pageCaption(i));
    // Fax: Letter, inches, its own settings off, the printer's document properties.
    Dialog* p = sh.page(0);
    // A page's dialog is fetched after the page has been shown; that is why the script selects a
    // page before it asks for it. Page 0 is already active because LastPage was set to 0.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->text(1003), "Sorvana Fax");
    EXPECT_FALSE(p->control(1015)->visible);
    // The position in the paper list is not the code that is stored: entry 1 here ends up as paper
    // 3 with 8500 by 11000.
    EXPECT_TRUE(p->select(1018, 1));
    EXPECT_TRUE(p->select(1023, 1));
    resetHelp();
    EXPECT_TRUE(p->help(1016));
    ASSERT_EQ(helpLog().size(), 1u);
    EXPECT_EQ(helpLog()[0].file, "C:\\Sorvana\\SVTBar.HLP");
    EXPECT_EQ(helpLog()[0].controlId, 1016);
    // A topic other than 0 shows that the control is mapped in the help file; the context menu
    // must lead to that same topic.
    EXPECT_NE(helpLog()[0].topic, 0u);
    EXPECT_TRUE(p->contextMenu(1016, {10, 10}));  // the right button: the control's help menu
    ASSERT_EQ(helpLog().size(), 2u);
    EXPECT_EQ(helpLog()[1].command, help::kContextMenu);
    EXPECT_EQ(helpLog()[1].topic, helpLog()[0].topic);
    EXPECT_TRUE(p->click(1004));
    EXPECT_TRUE(p->click(1084));
    // E-mail: switched on, grey, 300 dpi, a custom width of 4.25 inches.
    ASSERT_TRUE(sh.selectPage(1));
    p = sh.page(1);
    EXPECT_TRUE(p->click(1000));
    EXPECT_TRUE(p->select(1016, 1));
    EXPECT_TRUE(p->select(1017, 4));
    // The custom size is picked by its text rather than its position; it is stored as paper 8.
    // Choosing it brings up the arrows beside the area edits.
    EXPECT_TRUE(p->selectText(1018, text(158)));
    EXPECT_TRUE(p->control(1022)->visible);
    EXPECT_TRUE(p->type(1021, "4x.25"));
    EXPECT_EQ(p->text(1021), "4.25") << "the area edit takes digits and separators only";
    // Save: a name, restarting at 42, pixels, another folder, the folder not opened.
    ASSERT_TRUE(sh.selectPage(2));
    p = sh.page(2);
    EXPECT_EQ(p->control(1023)->items.size(), 3u);
    EXPECT_TRUE(p->type(1009, "Scan"));
    EXPECT_TRUE(p->click(1011));
    EXPECT_TRUE(p->type(1013, "41"));
    EXPECT_TRUE(p->select(1014, 1));  // the up arrow
    EXPECT_EQ(p->text(1013), "42");
    EXPECT_TRUE(p->select(1023, 2));
    EXPECT_TRUE(p->click(1008));
    EXPECT_EQ(p->text(1007), "C:\\Images\\");
    EXPECT_TRUE(p->click(1006));
    // Text: switched on with a program; Photo: the suite's viewer, which deletes its file.
    ASSERT_TRUE(sh.selectPage(3));
    p = sh.page(3);
    EXPECT_TRUE(p->click(1000));
    EXPECT_TRUE(p->click(1004));
    EXPECT_EQ(p->text(1003), "C:\\Tools\\ocr.exe");
    ASSERT_TRUE(sh.selectPage(4));
    p = sh.page(4);
    EXPECT_TRUE(p->click(1004));
    // The chosen path equals the registered viewer's apart from letter case, which is enough to
    // count as the viewer. The switch appears in the page's text, while the block's program field
    // takes the bare path, as the expected photo block shows.
    EXPECT_EQ(p->text(1003), "C:\\SORVANA\\PICVIEW.EXE /delete");
    // Custom 1: a name, TIFF, millimetres; Custom 2 shown and left as it is.
    ASSERT_TRUE(sh.selectPage(5));
    p = sh.page(5);
    EXPECT_EQ(p->text(1005), text(500));
    EXPECT_TRUE(p->type(1005, "Arch&ive12345"));  // "&" dropped, 9 characters kept
    EXPECT_EQ(p->text(1005), "Archive12");
    EXPECT_TRUE(p->select(1015, 2));
    EXPECT_TRUE(p->select(1023, 0));
    ASSERT_TRUE(sh.selectPage(6));
    // Preferences: on top, started with Windows, small buttons, the feeder, Save on the button.
    ASSERT_TRUE(sh.selectPage(8));
    p = sh.page(8);
    EXPECT_TRUE(p->click(1027));
    EXPECT_TRUE(p->click(1029));
    EXPECT_TRUE(p->click(1038));
    EXPECT_TRUE(p->selectText(1025, text(189)));
    EXPECT_TRUE(p->selectText(1026, text(139)));
    EXPECT_TRUE(sh.pressOk());
  });
  ASSERT_EQ(result, IDOK);
  EXPECT_EQ(tabs, (std::vector<std::string>{"Fax", "E-mail", "Save", "Text", "Photo", "Custom 1", "Custom 2",
                                            "Custom 3", "Preferences"}));

  DestinationBlock& fax = expected[kFaxBlock];
  fax.setU32(block::kPaper, 3);
  fax.setU32(block::kWidth, 8500);
  fax.setU32(block::kHeight, 11000);
  fax.setU32(block::kUnits, 1);
  fax.setU32(block::kOwnSettings, 0);
  // OK also copies the next number into the start number on this page, though the script typed
  // neither. The e-mail, text and photo blocks below expect the same.
  fax.setU32(block::kStartNumber, fax.u32(block::kNextNumber));
  fax.bytes[block::kDevMode] = 0x42;
  fax.bytes[block::kDevMode + 1023] = 0x24;
  DestinationBlock& mail = expected[kEmailBlock];
  mail.setU32(block::kEnabled, 1);
  mail.setU32(block::kImageType, 1);
  mail.setU32(block::kResolution, 4);
  mail.setU32(block::kPaper, 8);
  // A custom size is stored twice, as the area in use and as the custom size to be remembered:
  // 4.25 inches is 4250 thousandths in both.
  for (size_t w : {block::kWidth, block::kCustomWidth})
    mail.setU32(w, 4250);
  for (size_t h : {block::kHeight, block::kCustomHeight})
    mail.setU32(h, 11000);
  mail.setU32(block::kStartNumber, mail.u32(block::kNextNumber));
  DestinationBlock& save = expected[kSaveBlock];
  save.setText(block::kBaseName, block::kTextSize, "Scan");
  save.setU32(block::kNumbering, 1);
  // The typed 41 plus one click up makes 42, and restarting the count sets the start and the next
  // number alike.
  save.setU32(block::kStartNumber, 42);
  save.setU32(block::kNextNumber, 42);
  save.setU32(block::kUnits, 2);
  save.setText(block::kFolder, block::kTextSize, "C:\\Images\\");
  DestinationBlock& textBlock = expected[kTextBlock];
  textBlock.setU32(block::kEnabled, 1);
  textBlock.setText(block::kProgram, block::kTextSize, "C:\\Tools\\ocr.exe");
  textBlock.setU32(block::kStartNumber, textBlock.u32(block::kNextNumber));
  DestinationBlock& photo = expected[kPhotoBlock];
  photo.setText(block::kProgram, block::kTextSize, "C:\\SORVANA\\PICVIEW.EXE");
  photo.setU32(block::kStartNumber, photo.u32(block::kNextNumber));
  DestinationBlock& custom = expected[kFirstCustomBlock];
  custom.setText(block::kButtonName, block::kButtonNameSize, "Archive12");
  custom.setU32(block::kFileFormat, 2);
  custom.setU32(block::kUnits, 0);
  for (int i = 0; i < kBlockCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(s.blocks[i] == expected[i]);
    // The blocks are compared whole, so a stray change to a field nobody listed fails too. The
    // offset of the first differing byte leads to the field concerned.
    for (size_t at = 0; at < block::kSize; ++at)
      if (s.blocks[i].bytes[at] != expected[i].bytes[at]) {
        ADD_FAILURE() << "first difference at offset " << at;
        break;
      }
  }
  EXPECT_EQ(s.OpenFolder, 0);
  EXPECT_EQ(s.AlwaysOnTop, 1);
  EXPECT_EQ(s.SmallButtons, 2);
  EXPECT_EQ(s.ScanFrom, 1);
  EXPECT_EQ(s.PushButtonAction, 3);
  EXPECT_EQ(s.LastPage, 8);
  EXPECT_TRUE(StartsWithWindows(env.programPath));

  // Saved: a fresh load finds the blocks (the fax printer's DEVMODE is cleared on every load).
  ToolbarSettings reloaded;
  ASSERT_EQ(reloaded.Load(), 1);
  // Starts at 1 because block 0 is the fax block, whose DEVMODE does not survive a load.
  for (int i = 1; i < kStoredBlocks; ++i)
    EXPECT_TRUE(reloaded.blocks[i] == expected[i]) << i;
  EXPECT_EQ(reloaded.PushButtonAction, 3);
}

// Every value under a root, by key path and value name.
using RegistryDump = std::map<std::string, std::tuple<uint32_t, std::vector<uint8_t>>>;
// Walks a key and its subkeys depth first. A key that cannot be opened adds nothing, and a key
// without values leaves no entry of its own, so the comparison is one of values.
void dump(plat::HKEY root, const std::string& path, RegistryDump& out) {
  plat::RegKey k;
  if (k.open(root, path) != 0)
    return;
  for (const std::string& name : k.valueNames()) {
    // The first query passes no buffer and returns the type and size; the second fills a buffer of
    // that size.
    uint32_t type = 0, size = 0;
    (void)plat::RegQueryValueEx(k.get(), name.c_str(), nullptr, &type, nullptr, &size);
    std::vector<uint8_t> data(size);
    (void)plat::RegQueryValueEx(k.get(), name.c_str(), nullptr, &type, data.data(), &size);
    out[path + "|" + name] = {type, data};
  }
  for (const std::string& sub : k.subKeyNames())
    dump(root, path.empty() ? sub : path + "\\" + sub, out);
}
// The user's values get a prefix so that the same key path under both roots cannot overwrite one
// another in the joined map.
RegistryDump registry() {
  RegistryDump all, user;
  dump(plat::HKEY_LOCAL_MACHINE, "", all);
  dump(plat::HKEY_CURRENT_USER, "", user);
  for (auto& [k, v] : user)
    all["HKCU\\" + k] = v;
  return all;
}

TEST_F(SettingsWindows, TheSettingsCommandOpensTheSheetAtTheLastPageAndSavesOnOk) {
  InstallSettingsWindows(m_app, env);
  m_app.settings.LastPage = 3;
  // Stays -1 if the script never runs, so the check for page 3 also proves that the command opened
  // the sheet.
  int started = -1;
  bool busy = false;
  scriptSheet("Toolbar Settings", [&](PropertySheet& sh) {
    started = sh.activePage();
    busy = m_app.busy();
    ASSERT_TRUE(sh.selectPage(2));
    EXPECT_TRUE(sh.page(2)->type(1009, "Doc"));
    EXPECT_TRUE(sh.pressOk());
  });
  // Returns once the sheet has closed, which is why busy can be checked on both sides: true inside
  // the script, false afterwards.
  m_app.OnCommand(cmd::kSettings);
  EXPECT_EQ(started, 3);
  EXPECT_TRUE(busy) << "the toolbar's commands wait while the sheet is open";
  EXPECT_FALSE(m_app.busy());
  ToolbarSettings saved;
  ASSERT_EQ(saved.Load(), 1);
  EXPECT_EQ(saved.blocks[kSaveBlock].text(block::kBaseName, block::kTextSize), "Doc");
  // The page that was active on OK replaces the 3 set above, and it is read back from the
  // registry, not from the running settings.
  EXPECT_EQ(saved.LastPage, 2);
}

TEST_F(SettingsWindows, CancelLeavesTheBlocksAndTheRegistryAsTheyWere) {
  // Saved beforehand so that the dump already holds the settings in their stored form.
  ASSERT_EQ(m_app.settings.Save(), 1);
  const RegistryDump before = registry();
  const auto blocks = m_app.settings.blocks;
  const intptr_t result = runSheet([&](PropertySheet& sh) {
    // Clicks the same few ids on the pages after the first, whatever each page makes of them; the
    // results are dropped because the aim is just to leave as many edits pending as possible
    // before Cancel.
    for (int page = 1; page < sh.pageCount(); ++page) {
      ASSERT_TRUE(sh.selectPage(page));
      Dialog* p = sh.page(page);
      (void)p->click(1084);
      (void)p->select(1023, 0);
      (void)p->click(1027);
      (void)p->click(1029);
      (void)p->click(1037);
    }
    EXPECT_TRUE(sh.pressCancel());
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_TRUE(m_app.settings.blocks == blocks);
  EXPECT_EQ(m_app.settings.SmallButtons, 0);
  EXPECT_TRUE(registry() == before);
}

TEST_F(SettingsWindows, AnAreaOutOfRangeIsClampedReportedAndKeepsThePage) {
  // The limits are 1000 to 8500 thousandths and the message states them in the page's unit. 0.5
  // inches is 500 and rises to 1000; 300 millimetres is about 11811 and drops to 8500; 4 inches
  // fits, so no message comes and the page can be left.
  struct Case {
    int units;
    const char* width;
    int32_t clamped;
    std::string message;
  };
  // The device "Y0001" scans 8500 by 11693 from the flatbed.
  for (const Case& c :
       {Case{1, "0.5", 1000, "The width must lie between 1.00 and 8.50 inches."},
        Case{0, "300", 8500, "The width must lie between 25.4 and 215.9 millimetres."}, Case{1, "4", 4000, ""}}) {
    SCOPED_TRACE(c.width);
    m_app.settings.blocks[kSaveBlock].setU32(block::kUnits, static_cast<uint32_t>(c.units));
    // Paper 8 is the custom size, the one that puts the area edits to use.
    m_app.settings.blocks[kSaveBlock].setU32(block::kPaper, 8);
    std::vector<std::string> shown;
    bool left = true;
    int32_t width = 0;
    (void)runSheet(
        [&](PropertySheet& sh) {
          Dialog* p = sh.page(sh.activePage());
          ASSERT_NE(p, nullptr);
          ASSERT_TRUE(p->type(1021, c.width));
          // Tries to leave for another page, which is what triggers the check. It returns false
          // when the page refuses.
          left = sh.selectPage(0);
          shown = boxes();
          // The 75 is without effect here, as the cases use inches and millimetres and the
          // resolution counts for pixels alone.
          width = static_cast<int32_t>(areaValue(p->text(1021), c.units, 75));
          if (!left) {
            EXPECT_EQ(p->focus(), 1021);
          }
          EXPECT_TRUE(sh.pressCancel());
        },
        cmd::kSave);
    EXPECT_EQ(left, c.message.empty());
    EXPECT_EQ(shown, c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    EXPECT_EQ(width, c.clamped);
  }
  // Pixels at 300 dots per inch: 8500 shows as 2550; a click on the up arrow adds 4 thousandths.
  DestinationBlock& b = m_app.settings.blocks[kSaveBlock];
  b.setU32(block::kUnits, 2);
  b.setU32(block::kResolution, 4);
  b.setU32(block::kCustomWidth, 5000);
  std::string before, after;
  (void)runSheet(
      [&](PropertySheet& sh) {
        Dialog* p = sh.page(sh.activePage());
        before = p->text(1021);
        EXPECT_TRUE(p->select(1022, 1));
        // 5000 thousandths are 1500 pixels; the click makes 5004, which is 1501.2 pixels and shows
        // as 1501. Reading 1501 back gives 5003.33, rounded up to 5004, so the stored value agrees
        // with the step.
        after = p->text(1021);
        EXPECT_TRUE(sh.pressOk());
      },
      cmd::kSave);
  EXPECT_EQ(before, "1500");
  EXPECT_EQ(after, "1501");
  EXPECT_EQ(b.u32(block::kCustomWidth), 5004u);
}

TEST_F(SettingsWindows, APageWithABadValueKeepsTheSheetOnIt) {
  // Each case opens the sheet on the page named by its command, makes one bad change and presses
  // OK. The message is the id of the text expected, and it must be the sole box shown.
  struct Case {
    const char* what;
    int command;
    std::function<void(Dialog&)> change;
    int message;
    int focus;  // 0: not checked
  };
  for (const Case& c : {
           Case{"a base name that is no file name", cmd::kSave, [](Dialog& p) { p.type(1009, "a?b"); }, 8099, 1009},
           Case{"a start number that is no number", cmd::kSave,
                [](Dialog& p) {
                  p.click(1011);
                  p.setText(1013, "x1");  // as pasted past the edit's number style
                },
                59394, 1013},
           Case{"a blank custom name", cmd::kCustom1, [](Dialog& p) { p.type(1005, " \t\x81\x40 "); }, 20402, 1005},
           Case{"a pasted \"&\"", cmd::kCustom1, [](Dialog& p) { p.setText(1005, "A&B"); }, 20401, 1005},
           Case{"a text program that is not there", cmd::kText, [](Dialog& p) { p.click(1000); }, 8096, 0},
           Case{"e-mail without a mail system", cmd::kEmail, [](Dialog& p) { p.click(1000); }, 8094, 0},
       }) {
    SCOPED_TRACE(c.what);
    mapi = c.command != cmd::kEmail;
    // An empty program path is what makes the text page fail once it is switched on. The snapshot
    // below is taken after this, so it holds what the sheet really started from.
    m_app.settings.blocks[kTextBlock].setText(block::kProgram, block::kTextSize, "");
    const auto blocks = m_app.settings.blocks;
    std::vector<std::string> shown;
    bool okEnded = true;
    int focus = -1;
    std::string name;
    const intptr_t result = runSheet(
        [&](PropertySheet& sh) {
          Dialog* p = sh.page(sh.activePage());
          // Boxes raised by the change itself are cleared right after it, so that shown holds just
          // what OK brought up.
          c.change(*p);
          (void)boxes();
          okEnded = sh.pressOk();
          shown = boxes();
          focus = p->focus();
          name = p->text(1005);
          EXPECT_TRUE(sh.pressCancel());
        },
        c.command);
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_FALSE(okEnded);
    EXPECT_EQ(shown, std::vector<std::string>{text(c.message)});
    if (c.focus) {
      EXPECT_EQ(focus, c.focus);
    }
    if (c.message == 20401) {
      EXPECT_EQ(name, text(500)) << "the previous name comes back";
    }
    EXPECT_TRUE(m_app.settings.blocks == blocks);
  }
}

TEST_F(SettingsWindows, ThePreferencesPageListsTheSuitesSourcesInTheDriversForm) {
  // Under this Windows version the page offers the choice between the two driver forms; the
  // Windows 2000 test below finds it hidden.
  plat::Machine::current().setWindowsVersion({plat::WindowsVersion::Release::XP, 5, 1, 2600});
  plat::RegKey device;
  ASSERT_EQ(device.create(plat::HKEY_LOCAL_MACHINE, std::string(kDevicesKey) + "\\Y0001"), 0u);
  ASSERT_EQ(device.writeDword("SourceEquipment", 0x02), 0u);  // the feeder only
  std::vector<std::string> twain, wia, all, scanFrom, paper;
  std::string sourceAfterCancel;
  int radioAfterCancel = -1;
  // The answers are used up in order. The first click on the other form is cancelled, so the radio
  // button and the source go back; the second is confirmed and the list is filled again with the
  // WIA source.
  plat::scriptMessageBoxAnswers({plat::idc::kCancel, plat::idc::kOk});
  (void)runSheet([&](PropertySheet& sh) {
    ASSERT_TRUE(sh.selectPage(8));
    Dialog* p = sh.page(8);
    twain = p->control(1024)->items;
    scanFrom = p->control(1025)->items;
    EXPECT_TRUE(p->click(1091));  // cancelled
    radioAfterCancel = p->checked(1090);
    sourceAfterCancel = p->text(1024);
    EXPECT_TRUE(p->click(1091));
    wia = p->control(1024)->items;
    EXPECT_EQ(p->text(1024), "WIA-SvScan");
    // The feeder chosen: the destination pages offer Legal in place of the largest area.
    ASSERT_TRUE(sh.selectPage(2));
    paper = sh.page(2)->control(1018)->items;
    EXPECT_TRUE(sh.pressCancel());
  });
  EXPECT_EQ(twain, std::vector<std::string>{"SvScan-Twain"});
  EXPECT_EQ(scanFrom, std::vector<std::string>{text(189)});
  EXPECT_EQ(radioAfterCancel, 1);
  EXPECT_EQ(sourceAfterCancel, "SvScan-Twain");
  EXPECT_EQ(wia, std::vector<std::string>{"WIA-SvScan"});
  EXPECT_NE(std::find(paper.begin(), paper.end(), text(160)), paper.end());
  EXPECT_EQ(std::find(paper.begin(), paper.end(), text(161)), paper.end());

  // With this set the list takes in foreign sources and both driver forms; without it, the suite's
  // sources in the chosen form.
  m_app.settings.EnumAllScanners = 1;
  (void)runSheet([&](PropertySheet& sh) {
    ASSERT_TRUE(sh.selectPage(8));
    all = sh.page(8)->control(1024)->items;
    EXPECT_TRUE(sh.pressCancel());
  });
  EXPECT_EQ(all, (std::vector<std::string>{"SvScan-Twain", "WIA-SvScan", "Other-Twain"}));

  // No source of the suite: a warning on filling and again on leaving; OK cannot close the sheet.
  m_app.settings.EnumAllScanners = 0;
  sources = std::vector<std::string>{"Other-Twain"};
  plat::resetMessageBoxes();
  bool okEnded = true;
  (void)runSheet([&](PropertySheet& sh) {
    ASSERT_TRUE(sh.selectPage(8));
    okEnded = sh.pressOk();
    EXPECT_TRUE(sh.pressCancel());
  });
  EXPECT_FALSE(okEnded);
  EXPECT_EQ(boxes(), (std::vector<std::string>{text(8207), text(8207)}));
}

TEST_F(SettingsWindows, AFaxPrinterThatIsGoneSwitchesTheFaxButtonOff) {
  // The printer is checked as the page opens: the message is already there before the script
  // touches anything. The button is then off and its target disabled, but the block changes only
  // on OK.
  env.faxPrinterCurrent = [](std::string&, std::array<uint8_t, block::kDevModeSize>&) { return false; };
  m_app.settings.blocks[kFaxBlock].setU32(block::kEnabled, 1);
  std::vector<std::string> shown;
  bool checked = true, targetEnabled = true;
  const intptr_t result = runSheet(
      [&](PropertySheet& sh) {
        shown = boxes();
        checked = sh.page(0)->checked(1000) != 0;
        targetEnabled = sh.page(0)->control(1003)->enabled;
        EXPECT_TRUE(sh.pressOk());
      },
      cmd::kFax);
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(shown, std::vector<std::string>{text(8098)});
  EXPECT_FALSE(checked);
  EXPECT_FALSE(targetEnabled);
  EXPECT_EQ(m_app.settings.blocks[kFaxBlock].u32(block::kEnabled), 0u);
}

TEST_F(SettingsWindows, WithoutAFaxPrinterTheSheetHasNoFaxPage) {
  plat::Machine::current().setWindowsVersion({plat::WindowsVersion::Release::Win2000, 5, 0, 2195});
  bool driverChoice = true;
  env.faxAvailable = [] { return false; };
  std::vector<std::string> tabs;
  std::vector<std::string> actions;
  (void)runSheet(
      [&](PropertySheet& sh) {
        for (int i = 0; i < sh.pageCount(); ++i)
          tabs.push_back(sh.pageCaption(i));
        // With a fax page Custom 2 would be page 6. Pages are found by their destination and not
        // by a fixed number, so the command still lands on the right one.
        EXPECT_EQ(sh.activePage(), 5);  // custom 2 lies one page earlier
        ASSERT_TRUE(sh.selectPage(7));
        actions = sh.page(7)->control(1026)->items;
        driverChoice = sh.page(7)->control(1090)->visible;
        EXPECT_TRUE(sh.pressCancel());
      },
      cmd::kCustom2);
  EXPECT_EQ(tabs.size(), 8u);
  EXPECT_EQ(tabs.front(), "E-mail");
  // The fax destination disappears from the push button's list of actions as well.
  EXPECT_EQ(std::find(actions.begin(), actions.end(), text(136)), actions.end());
  EXPECT_FALSE(driverChoice) << "Windows 2000 has only one driver type";
}

// The record is 272 bytes: the file name in the first 260, the status at 260 and the pages done at
// 268. One byte less is refused, and so is a name that fills its 260 bytes without a closing zero,
// since reading it as text would run on into the numbers.
TEST(ProgressRecord, IsReadFieldByFieldAndRefusedWhenShort) {
  std::array<uint8_t, ScanProgressRecord::kSize> bytes{};
  ScanProgressRecord{"C:\\Scans\\Scan0001.jpg", 7, 0, 3}.write(bytes);
  EXPECT_EQ(bytes[260], 7);
  EXPECT_EQ(bytes[268], 3);
  const auto r = ScanProgressRecord::read(bytes);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fileName, "C:\\Scans\\Scan0001.jpg");
  EXPECT_EQ(r->pagesDone, 3u);
  EXPECT_FALSE(ScanProgressRecord::read(std::span<const uint8_t>(bytes.data(), 271)));
  std::fill_n(bytes.begin(), 260, 'x');
  EXPECT_FALSE(ScanProgressRecord::read(bytes)) << "a name without its end";
}

TEST_F(SettingsWindows, TheProgressDialogSummarisesTheScanAndTakesItsRecords) {
  DestinationBlock& b = m_app.settings.blocks[kSaveBlock];
  b.setU32(block::kUnits, 2);
  b.setU32(block::kResolution, 4);
  b.setU32(block::kPaper, 0);
  b.setU32(block::kWidth, 8500);
  ProgressDialog progress(m_app);
  ASSERT_TRUE(progress.Create());
  // The toolbar keeps the dialog's handle, through which the main frame passes on the scan job's
  // records; destroying the window sets it back to 0.
  EXPECT_EQ(m_app.progressDialog, progress.m_hWnd);
  EXPECT_EQ(progress.dialog()->owner(), m_app.frame->hwnd());
  progress.Fill(cmd::kSave, b);
  Dialog& d = *progress.dialog();
  EXPECT_EQ(d.text(1043), text(139));
  EXPECT_EQ(d.text(1045), text(218));
  // The size is shown in the block's unit: 8500 thousandths at 300 dots per inch are 2550 pixels.
  EXPECT_EQ(d.text(1056), "2550 " + text(32781));
  EXPECT_FALSE(d.control(1041)->visible);
  EXPECT_TRUE(d.control(1009)->visible);
  EXPECT_FALSE(d.control(2)->enabled);

  // Hands the dialog a record as a scan job would, in a global memory block, and returns its
  // answer: 0 to go on, otherwise the flags of a cancelled scan.
  auto send = [&](uint32_t status, const char* name) {
    plat::HGLOBAL h = plat::GlobalAlloc(plat::kGhnd, ScanProgressRecord::kSize);
    ScanProgressRecord{name, status, 0, 1}.write(
        std::span<uint8_t, ScanProgressRecord::kSize>(static_cast<uint8_t*>(plat::GlobalLock(h)), 272));
    return progress.OnProgress(h);
  };
  EXPECT_EQ(send(0, "C:\\Scans\\Scan0001.jpg"), 0u);
  EXPECT_EQ(d.text(1009), "C:\\Scans\\Scan0001.jpg");
  EXPECT_FALSE(d.control(2)->enabled) << "file transfers report status 0";
  EXPECT_EQ(send(50, "C:\\Scans\\Scan0002.jpg"), 0u);
  EXPECT_TRUE(d.control(2)->enabled);
  // The scan job's records reach the dialog through the main frame.
  plat::HGLOBAL h = plat::GlobalAlloc(plat::kGhnd, ScanProgressRecord::kSize);
  // The block is allocated zeroed, so one letter is a complete name and the status is 0. That
  // status disables the cancel button again, and another record with status 50 is needed before
  // the cancel below.
  static_cast<uint8_t*>(plat::GlobalLock(h))[0] = 'A';
  EXPECT_EQ(plat::SendMessage(m_app.frame->hwnd(), TOOLBAR_PROGRESS_MSG, 0, reinterpret_cast<plat::LPARAM>(h)), 0);
  EXPECT_EQ(d.text(1009), "A");
  EXPECT_FALSE(d.control(2)->enabled);
  EXPECT_EQ(send(50, "C:\\Scans\\Scan0002.jpg"), 0u);
  EXPECT_TRUE(d.click(1072));
  // A null handle is allowed and just asks for the state. After the cancel both flags are set, the
  // 3 that the next record gets back.
  EXPECT_EQ(progress.OnProgress(nullptr), ProgressDialog::kCancelled | ProgressDialog::kSecondButton);
  EXPECT_EQ(send(50, "C:\\Scans\\Scan0003.jpg"), 3u);
  EXPECT_EQ(d.text(1009), "C:\\Scans\\Scan0002.jpg") << "no names once cancelled";
  EXPECT_FALSE(d.ended());

  // Fax: the printer in the target line, no file format.
  DestinationBlock fax = m_app.settings.blocks[kFaxBlock];
  fax.setU32(block::kMode, 1);
  fax.setText(block::kPrinter, block::kPrinterSize, "Sorvana Fax");
  // The same dialog is filled a second time for another destination, so Fill has to hide lines as
  // well as show them: the file format seen for Save must go.
  progress.Fill(cmd::kFax, fax);
  EXPECT_EQ(d.text(1041), "Sorvana Fax");
  EXPECT_EQ(d.text(1045), text(151));
  EXPECT_FALSE(d.control(1050)->visible);
  EXPECT_TRUE(progress.DestroyWindow());
  EXPECT_EQ(m_app.progressDialog, 0u);
}

TEST_F(SettingsWindows, TheAboutBoxComesOnceAndShowsNoVersionWithoutOne) {
  int opened = 0;
  std::string shownText;
  // The script is found by the dialog's caption. A second about box would raise the count in
  // opened and add an entry to the modal log, so both checks prove that the nested request was
  // dropped.
  scriptDialog(text(1002), [&](Dialog& d) {
    ++opened;
    shownText = d.text(1500);
    ShowAbout(m_app, env.programPath);  // a second request while it is open
    d.click(kIdOk);
  });
  ShowAbout(m_app, env.programPath);
  EXPECT_EQ(opened, 1);
  // No version can be read for the program's path, so the text ends after the word and its blank.
  EXPECT_EQ(shownText, "Sorvana Toolbar, version ");
  EXPECT_EQ(modalLog().size(), 1u);
  EXPECT_FALSE(fileVersionText("C:\\nothing.exe"));
}

}  // namespace
