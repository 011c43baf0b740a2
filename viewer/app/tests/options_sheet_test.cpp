// The Options sheet over a record, its colour button and the process's colour table with its
// ranks of recent use in the registry.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "plat/html_help.h"
#include "plat/registry.h"
#include "plat/ui_model.h"
#include "svtest/machine_fixture.h"
#include "viewer/color_button.h"
#include "viewer/options_sheet.h"
#include "viewer/viewer_commands.h"
#include "viewer/viewer_process.h"

namespace {

using namespace viewer;
namespace ui = plat::ui;
namespace gdi = plat::gdi;

class OptionsSheetTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    RegisterPicdeskResources();
    ProcessColourTable() = InitialColourTable();
    SetDefaultOptions(m_options);
  }
  void TearDown() override {
    ui::resetModel();
    MachineFixture::TearDown();
  }
  ViewerOptions m_options;
};

TEST_F(OptionsSheetTest, ThePageAppliesItsControlsAndCancelKeepsTheRecord) {
  struct Case {
    bool saveDefault, cancel;
    int result;
  } cases[] = {{true, false, 2}, {false, false, 1}, {true, true, 0}};
  for (const Case& c : cases) {
    SetDefaultOptions(m_options);
    const ViewerOptions before = m_options;
    ui::scriptSheet("Options", [&](ui::PropertySheet& s) {
      ui::Dialog* page = s.page(0);
      ASSERT_NE(page, nullptr);
      EXPECT_EQ(page->checked(kSaveDefaultCheck), 1);
      EXPECT_FALSE(page->control(278)->enabled);  // centring follows auto-sizing
      ASSERT_TRUE(page->click(136));
      EXPECT_TRUE(page->control(278)->enabled);
      ASSERT_TRUE(page->click(178));  // the toolbar off
      ASSERT_TRUE(page->click(1057));
      if (!c.saveDefault) {
        ASSERT_TRUE(page->click(kSaveDefaultCheck));
      }
      c.cancel ? s.pressCancel() : s.pressOk();
    });
    EXPECT_EQ(ShowOptionsSheet(m_options, 0), c.result);
    if (c.cancel) {
      EXPECT_EQ(m_options, before);
    } else {
      EXPECT_EQ(m_options.ViewerToolBar, 0);
      EXPECT_EQ(m_options.AutoSizeWindow, 1);
      EXPECT_EQ(m_options.ViewerBGStyle, 1);
      EXPECT_EQ(m_options.ViewerStatBar, before.ViewerStatBar);
    }
  }
}

TEST_F(OptionsSheetTest, TheColourPopupsChoiceMovesItsCellToTheFrontAndIsKept) {
  // Cell 11 is the least recently used at first: choosing it makes it the most recent.
  ColourTable t = InitialColourTable();
  ChooseColourCell(t, 10);
  EXPECT_EQ(t.ranks[10], 1);
  for (size_t i = 0; i < 20; ++i) {
    if (i != 10) {
      EXPECT_EQ(t.ranks[i], InitialColourTable().ranks[i] + 1) << i;
    }
  }
  // "Other..." with a new colour takes the least recently used cell; with a known one, that cell.
  ColourTable o = InitialColourTable();
  EXPECT_EQ(TakeOtherColour(o, gdi::rgb(1, 2, 3)), 10);
  EXPECT_EQ(o.colours[10], gdi::rgb(1, 2, 3));
  EXPECT_EQ(TakeOtherColour(o, gdi::rgb(255, 0, 0)), 13);
  EXPECT_EQ(o.ranks[13], 1);
  EXPECT_EQ(o.ranks[10], 2);

  // Through the sheet: the colour button's popup, cell 14 (red) clicked.
  ui::scriptDialog("", [](ui::Dialog& d) { ASSERT_TRUE(d.click(kColourCellFirst + 13)); });
  ui::scriptSheet("Options", [](ui::PropertySheet& s) {
    ASSERT_TRUE(s.page(0)->click(1054));
    s.pressOk();
  });
  EXPECT_EQ(ShowOptionsSheet(m_options, 0), 2);
  EXPECT_EQ(m_options.ViewerBGColor, gdi::rgb(255, 0, 0));
  EXPECT_EQ(m_options.ViewerBGStyle, 0);
  // The table went to the registry under "ViewerBG", field by field.
  plat::RegKey key;
  ASSERT_EQ(key.open(plat::HKEY_CURRENT_USER, kViewerRegistryRoot), 0u);
  const auto colours = key.readBinary("ViewerBG-ClrTable"), ranks = key.readBinary("ViewerBG-ClrTableMRU");
  ASSERT_TRUE(colours && ranks);
  ASSERT_EQ(colours->size(), 80u);
  EXPECT_EQ(std::vector<uint8_t>(colours->begin() + 52, colours->begin() + 56), (std::vector<uint8_t>{255, 0, 0, 0}));
  ASSERT_EQ(ranks->size(), 20u);
  EXPECT_EQ((*ranks)[13], 1);
  // Ranks that are no permutation are repaired when loaded.
  plat::RegKey writable;
  ASSERT_EQ(writable.create(plat::HKEY_CURRENT_USER, kViewerRegistryRoot), 0u);
  ASSERT_EQ(writable.writeBinary("ViewerBG-ClrTableMRU", std::vector<uint8_t>(20, 3)), 0u);
  ASSERT_TRUE(LoadColorTable(kViewerRegistryRoot, "ViewerBG"));
  EXPECT_EQ(ProcessColourTable().ranks, InitialColourTable().ranks);
  EXPECT_EQ(ProcessColourTable().colours[13], gdi::rgb(255, 0, 0));
}

TEST(ColourPopup, OpensBelowItsButtonOrAboveItNearTheScreensEdge) {
  struct Case {
    gdi::Rect button;
    gdi::Point at;
  } cases[] = {{{100, 100, 140, 120}, {100, 120}},
               {{100, 700, 140, 720}, {100, 600}},     // near the bottom: above the button
               {{1000, 100, 1020, 120}, {944, 120}}};  // near the right edge
  for (const Case& c : cases)
    EXPECT_EQ(ColourPopupPosition(c.button, {80, 100}, {1024, 768}), c.at);
}

// The sheet's Help button shows the viewer's compiled help, owned by the sheet, and leaves the
// sheet open.
TEST_F(OptionsSheetTest, HelpShowsTheCompiledHelp) {
  const std::filesystem::path file = machine().programDir() / "picdesk.chm";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "help";
  const std::string kept = viewerProcess().htmlHelpFile;
  viewerProcess().htmlHelpFile = file.string();
  ui::resetHtmlHelp();
  plat::HWND sheet = 0;
  ui::scriptSheet("Options", [&](ui::PropertySheet& s) {
    sheet = s.hwnd();
    EXPECT_TRUE(s.pressButton(9));
    EXPECT_TRUE(s.pressOk());
  });
  EXPECT_EQ(ShowOptionsSheet(m_options, 0), 2);
  viewerProcess().htmlHelpFile = kept;
  const auto log = ui::htmlHelpLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].owner, sheet);
  EXPECT_EQ(log[0].file, file.string());
  EXPECT_NE(log[0].window, 0u);
}

}  // namespace
