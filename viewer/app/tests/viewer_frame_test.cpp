// The viewer frame on the test's thread: a folder opened from one of its files, the command states
// walked through the sequence and the pages of a page job, the zoom steps, the fit modes, the
// read-ahead and its budget of decoded bitmaps, the title and status texts, the toolbar's first
// arrangement and its customisation kept in the registry, and the delete-after-view file.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "frame_fixture.h"
#include "plat/html_help.h"
#include "plat/registry.h"
#include "plat/ui_bars.h"
#include "plat/ui_model.h"
#include "plat/ui_paint.h"
#include "svtest/wait.h"
#include "viewer/viewer_commands.h"
#include "viewer/viewer_frame.h"
#include "viewer/viewer_process.h"

namespace {

using namespace viewer;
namespace ui = plat::ui;

class ViewerFrameTest : public viewer_test::FrameFixture {
 protected:
  void SetUp() override {
    FrameFixture::SetUp();
    prepareFrame(1280, 1024);
    m_folder = machine().dataDir() / "photos";
  }
  Viewer& make() {
    m_frame = std::make_unique<Viewer>(*m_plugins, m_options);
    EXPECT_TRUE(m_frame->Create());
    return *m_frame;
  }
  // Pumps the frame's messages and idle steps until the shown image is decoded and nothing is
  // read ahead any more.
  bool settle() {
    return svtest::eventually([&] {
      pump();
      while (m_frame->IdleStep())
        pump();
      Image* image = m_frame->CurrentImage();
      return image && image->IsPageReady(-1) && !image->IsDecoding() &&
             !(m_frame->readAhead() && m_frame->readAhead()->IsDecoding()) && !m_frame->view()->renderThreadRunning();
    });
  }
  // Images holding a decoded page.
  int decodedImages() {
    int n = 0;
    for (int32_t i = 0; i < int32_t(m_frame->sequence().count()); ++i) {
      Image* image = const_cast<ViewSequence&>(m_frame->sequence()).PeekImage(i);
      if (image && image->GetPage(0) && image->GetPage(0)->bitmap)
        ++n;
    }
    return n;
  }
  std::filesystem::path m_folder;
};

TEST_F(ViewerFrameTest, AFolderIsSteppedThroughWithItsCommandStatesAndAtMostThreeBitmaps) {
  for (int i = 0; i < 5; ++i)
    writePicture(m_folder / ("img" + std::to_string(i) + ".png"), 300 + i, 200, 0x204060);
  Viewer& f = make();
  const std::vector<std::string> names{(m_folder / "img2.png").string()};
  ASSERT_TRUE(f.ViewerOpenFiles(names, 0, Placement::Replace, 0));
  ASSERT_TRUE(settle());
  EXPECT_EQ(f.sequence().count(), 5u);
  EXPECT_EQ(f.sequence().current(), 2);
  EXPECT_EQ(plat::GetWindowText(f.hwnd()), "img2 - Sorvana Viewer");
  EXPECT_EQ(f.StatusTexts()[0], "3/5");
  EXPECT_EQ(f.StatusTexts()[1], "img2");
  EXPECT_TRUE(ui::isWindowVisible(f.hwnd()));

  // The states at each place of the sequence: first, inside, last.
  struct Place {
    int command;  // how to get there
    int32_t index;
    bool previous, next;
  } places[] = {{cmd::kFirstFile, 0, false, true},
                {cmd::kNextFile, 1, true, true},
                {cmd::kLastFile, 4, true, false},
                {cmd::kNextFile, 4, true, false},
                {cmd::kPrevFile, 3, true, true}};
  for (const Place& p : places) {
    command(p.command);
    ASSERT_TRUE(settle());
    EXPECT_EQ(f.sequence().current(), p.index);
    EXPECT_EQ(f.StateOf(cmd::kPrevFile).enabled, p.previous) << p.index;
    EXPECT_EQ(f.StateOf(cmd::kNextFile).enabled, p.next) << p.index;
    EXPECT_EQ(plat::SendMessage(f.toolbar().hwnd(), ui::tb::kIsButtonEnabled, cmd::kNextFile, 0) != 0, p.next);
    const auto bar = ui::menuBar(f.hwnd());
    ASSERT_TRUE(bar);
    EXPECT_EQ((bar->state(cmd::kNextFile).value_or(0) & ui::mf::kDisabled) == 0, p.next);
    // The shown, the one behind and the one read ahead: no more hold bitmaps.
    EXPECT_LE(decodedImages(), 3);
    EXPECT_NE(f.readAhead(), nullptr);
  }
  for (int id : {cmd::kFirstFile, cmd::kLastFile, cmd::kZoomIn, cmd::kZoomOut, cmd::kFitImage, cmd::kReload,
                 cmd::kClose, cmd::kOptions, cmd::kEdit})
    EXPECT_TRUE(f.StateOf(id).enabled) << id;
  for (int id : {cmd::kNextPage, cmd::kPrevPage, cmd::kFirstPage, cmd::kLastPage})
    EXPECT_FALSE(f.StateOf(id).enabled) << id;
  EXPECT_TRUE(f.StateOf(cmd::kNextPage).hidden);
  EXPECT_TRUE(f.StateOf(cmd::kFitImage).checked);  // the default zoom mode

  // Open puts the chosen file's folder after the current image and keeps the folder it came from.
  const auto other = m_folder / "more";
  writePicture(other / "extra.png", 50, 50, 0x00FF00);
  ui::CommonAnswer chosen;
  chosen.ok = true;
  chosen.path = (other / "extra.png").string();
  chosen.paths = {chosen.path};
  ui::scriptCommonDialog(ui::CommonDialog::kOpen, chosen);
  command(cmd::kOpen);
  ASSERT_TRUE(settle());
  EXPECT_EQ(f.sequence().count(), 6u);
  EXPECT_EQ(f.sequence().current(), 4);
  EXPECT_EQ(f.sequence().entry(4)->name, "extra.png");
  EXPECT_EQ(m_options.OpenFolder, other.string());

  // Closing every image leaves an empty window with the caption alone.
  command(cmd::kCloseAll);
  EXPECT_EQ(f.sequence().count(), 0u);
  EXPECT_EQ(plat::GetWindowText(f.hwnd()), "Sorvana Viewer");
  for (int id : {cmd::kNextFile, cmd::kZoomIn, cmd::kClose, cmd::kPrint, cmd::kEdit})
    EXPECT_FALSE(f.StateOf(id).enabled) << id;
}

TEST_F(ViewerFrameTest, ZoomWalksTheStepsAndTheFitModesFollowTheWindow) {
  writePicture(m_folder / "wide.png", 1600, 400, 0x808080);
  m_options.EnlargeToFit = 0;
  Viewer& f = make();
  const std::vector<std::string> names{(m_folder / "wide.png").string()};
  ASSERT_TRUE(f.ViewerOpenFiles(names, 0, Placement::Replace, 0));
  ASSERT_TRUE(settle());
  const plat::gdi::Size area = f.AvailableArea(false);
  EXPECT_NEAR(f.zoom(), double(area.cx) / 1600, 1e-9);  // fit image: a large picture is reduced
  command(cmd::kFullSize);
  EXPECT_DOUBLE_EQ(f.zoom(), 1.0);
  EXPECT_TRUE(f.StateOf(cmd::kFullSize).checked);
  // Up through every step to 5000 %, where zoom in is disabled, and down to 5 %.
  std::vector<int> up, down;
  for (int i = 0; i < 20 && f.StateOf(cmd::kZoomIn).enabled; ++i) {
    command(cmd::kZoomIn);
    up.push_back(int(std::lround(f.zoom() * 100)));
  }
  EXPECT_EQ(up, (std::vector<int>{150, 200, 300, 500, 700, 1000, 2000, 3000, 5000}));
  EXPECT_FALSE(f.StateOf(cmd::kZoomIn).enabled);
  EXPECT_EQ(f.StatusTexts()[4], "5000%");
  for (int i = 0; i < 20 && f.StateOf(cmd::kZoomOut).enabled; ++i) {
    command(cmd::kZoomOut);
    down.push_back(int(std::lround(f.zoom() * 100)));
  }
  EXPECT_EQ(down, (std::vector<int>{3000, 2000, 1000, 700, 500, 300, 200, 150, 100, 70, 50, 30, 20, 15, 10, 7, 5}));
  EXPECT_FALSE(f.StateOf(cmd::kZoomOut).enabled);
  command(cmd::kFitHeight);
  EXPECT_DOUBLE_EQ(f.zoom(), 1.0);  // never enlarged: EnlargeToFit is off
  command(cmd::kFitWidth);
  EXPECT_NEAR(f.zoom(), double(area.cx) / 1600, 1e-9);
  command(cmd::kLock);
  EXPECT_TRUE(f.locked());
  EXPECT_EQ(f.StatusTexts()[4].front(), '*');
}

TEST_F(ViewerFrameTest, APageJobShowsItsPagesAndIsDeletedWhenTheWindowCloses) {
  const std::string job = writePageJob(m_folder / "fax.pgj", 3);
  viewerProcess().deleteAfterView = true;
  Viewer& f = make();
  const std::vector<std::string> names{job};
  ASSERT_TRUE(f.ViewerOpenFiles(names, 0, Placement::Replace, 0));
  ASSERT_TRUE(settle());
  EXPECT_FALSE(viewerProcess().deleteAfterView);
  EXPECT_EQ(f.deleteOnClose(), std::filesystem::path(job).lexically_normal().string());
  EXPECT_EQ(f.StatusTexts()[0], "1/1[page 1/3]");
  EXPECT_EQ(f.pagesBar().count(), 3);
  struct Step {
    int command;
    int32_t page;
    bool previous, next;
  } steps[] = {{cmd::kNextPage, 1, true, true}, {cmd::kLastPage, 2, true, false}, {cmd::kFirstPage, 0, false, true}};
  for (const Step& s : steps) {
    command(s.command);
    ASSERT_TRUE(settle());
    EXPECT_EQ(f.view()->page(), s.page);
    EXPECT_EQ(f.StateOf(cmd::kPrevPage).enabled, s.previous);
    EXPECT_EQ(f.StateOf(cmd::kNextPage).enabled, s.next);
    EXPECT_FALSE(f.StateOf(cmd::kNextPage).hidden);
    EXPECT_EQ(f.pagesBar().selected(), s.page);
  }
  command(cmd::kExit);
  m_frame.reset();
  EXPECT_FALSE(std::filesystem::exists(job));
}

TEST_F(ViewerFrameTest, TheToolbarStartsWithItsShownButtonsAndKeepsACustomisation) {
  Viewer& f = make();
  EXPECT_EQ(f.toolbar().BarCommands(),
            (std::vector<int>{0, cmd::kPrevPage, cmd::kNextPage, cmd::kPrevFile, cmd::kNextFile, 0, cmd::kZoomOut,
                              cmd::kZoomIn, 0, cmd::kEdit, cmd::kRotate, cmd::kPrint, 0, cmd::kProperties, 0,
                              cmd::kOptions}));
  EXPECT_EQ(f.toolbar().table().size(), std::size(kToolbar143));
  EXPECT_EQ(f.toolbar().table()[17].label, "Edit");
  EXPECT_EQ(f.toolbar().table()[17].toBytes()[9], ui::btns::kDropDown);
  // The customise dialog adds Reload (offered as the table's ninth row) before the current first.
  ui::scriptDialog(ui::kCustomizeCaption, [](ui::Dialog& d) {
    ASSERT_TRUE(d.selectText(ui::customize::kAvailable, "Reload"));
    ASSERT_TRUE(d.click(ui::customize::kAdd));
    ASSERT_TRUE(d.click(ui::customize::kClose));
  });
  command(cmd::kCustomise);
  const std::vector<int> customised = f.toolbar().BarCommands();
  ASSERT_FALSE(customised.empty());
  EXPECT_NE(std::find(customised.begin(), customised.end(), cmd::kReload), customised.end());
  command(cmd::kExit);
  m_frame.reset();
  // The arrangement in the registry: the words of the bar, then the rows off it.
  plat::RegKey key;
  ASSERT_EQ(key.open(plat::HKEY_CURRENT_USER, kViewerRegistryRoot), 0u);
  const auto bytes = key.readBinary("ViewerButtons");
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size() % 4, 0u);
  EXPECT_EQ(bytes->size() / 4, customised.size() + 10);  // ten rows are still off the bar
  // A new frame starts with the same bar.
  Viewer& again = make();
  EXPECT_EQ(again.toolbar().BarCommands(), customised);
}

// The help files are found in the program folder when they are there; Contents and F1 show the
// compiled one, owned by the frame, and bring its viewer up again.
TEST_F(ViewerFrameTest, ContentsAndF1ShowTheCompiledHelpFoundInTheProgramFolder) {
  const std::filesystem::path folder = machine().programDir();
  std::ofstream(folder / "picdesk.chm") << "help";
  ViewerProcess found;
  ResolveHelpFiles(found, folder);
  EXPECT_EQ(found.htmlHelpFile, (folder / "picdesk.chm").string());
  EXPECT_EQ(found.helpFile, "picdesk.hlp");  // not there: the bare name
  const ViewerProcess defaults;
  viewerProcess().htmlHelpFile = found.htmlHelpFile;
  Viewer& f = make();
  ui::resetHtmlHelp();
  command(cmd::kContents);
  command(cmd::kContentsKey);
  viewerProcess().htmlHelpFile = defaults.htmlHelpFile;
  const auto log = ui::htmlHelpLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].owner, f.hwnd());
  EXPECT_EQ(log[0].file, found.htmlHelpFile);
  EXPECT_EQ(log[0].command, plat::hh::kDisplayTopic);
  ASSERT_NE(log[0].window, 0u);
  EXPECT_EQ(plat::GetClassName(log[0].window), plat::kHtmlHelpClass);
  EXPECT_EQ(plat::GetWindowText(log[0].window), "picdesk");
  EXPECT_EQ(log[1].window, log[0].window);
}

}  // namespace
