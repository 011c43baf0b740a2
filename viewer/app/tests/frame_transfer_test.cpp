// The frame's Open, Copy and wallpaper commands given to its window by command id, and the drag
// of the shown image onto a drop target that moves it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "frame_fixture.h"
#include "plat/bytes.h"
#include "plat/ole.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "plat/ui_paint.h"
#include "svtest/wait.h"
#include "viewer/folder.h"
#include "viewer/open_dialog.h"
#include "viewer/viewer_commands.h"
#include "viewer/viewer_frame.h"
#include "viewer/viewer_process.h"

namespace {

using namespace viewer;
using namespace plat::ole;
namespace ui = plat::ui;

// A drop target that accepts nothing but a move and remembers the first file dropped on it. It
// lives on the test's stack, so Release only counts and never deletes.
class MovingTarget final : public IDropTarget {
 public:
  plat::com::HRESULT QueryInterface(const plat::com::IID&, void** out) override {
    *out = nullptr;
    return plat::com::E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  // The effect comes in holding what the source allows. Masking it leaves a move, or nothing if
  // the source does not offer one.
  plat::com::HRESULT DragEnter(IDataObject*, uint32_t, POINTL, uint32_t* effect) override {
    *effect &= DROPEFFECT_MOVE;
    return 0;
  }
  plat::com::HRESULT DragOver(uint32_t, POINTL, uint32_t* effect) override {
    *effect &= DROPEFFECT_MOVE;
    return 0;
  }
  plat::com::HRESULT DragLeave() override { return 0; }
  // Asks for the data as a file list and takes the entry at index 0. If the source has no such
  // format, dropped stays empty and the test's comparison fails. The medium belongs to the
  // receiver after GetData, so it is released here.
  plat::com::HRESULT Drop(IDataObject* data, uint32_t, POINTL, uint32_t* effect) override {
    FORMATETC f{CF_HDROP};
    STGMEDIUM medium;
    if (data->GetData(&f, &medium) == 0) {
      char name[300] = {};
      (void)DragQueryFile(medium.hGlobal, 0, name, sizeof name);
      dropped = name;
      ReleaseStgMedium(&medium);
    }
    *effect &= DROPEFFECT_MOVE;
    return 0;
  }
  std::atomic<uint32_t> refs{1};
  std::string dropped;
};

class FrameTransferTest : public viewer_test::FrameFixture {
 protected:
  void SetUp() override {
    FrameFixture::SetUp();
    prepareFrame(1024, 768);
    m_options.StretchWallpaper = 0;
    for (const char* name : {"a.png", "b.png"})
      writePicture(machine().pathFromWindows(std::string("C:\\Photos\\") + name), 64, 48, 0x336699);
    writePicture(machine().pathFromWindows("D:\\More\\c.png"), 32, 16, 0xFF0000);
    m_frame = std::make_unique<Viewer>(*m_plugins, m_options);
    ASSERT_TRUE(m_frame->Create());
    const std::vector<std::string> names{machine().pathFromWindows("C:\\Photos\\a.png").string()};
    ASSERT_TRUE(m_frame->ViewerOpenFiles(names, 0, Placement::Replace, 0));
    pump();
  }
  std::optional<std::string> desktop(const char* name) {
    plat::RegKey key;
    if (key.open(plat::HKEY_CURRENT_USER, "Control Panel\\desktop") != 0)
      return std::nullopt;
    return key.readString(name);
  }
};

TEST_F(FrameTransferTest, OpenCopyAndWallpaperWorkByCommandId) {
  // Only a.png was opened; b.png was taken in from its folder.
  ASSERT_EQ(m_frame->sequence().count(), 2u);
  // Open: the chosen file joins the sequence after the current one.
  ui::CommonAnswer chosen{true, "D:\\More\\c.png"};
  chosen.paths = {"D:\\More\\c.png"};
  // The answer must be queued before the command, because the dialog is run inside it.
  ui::scriptCommonDialog(ui::CommonDialog::kOpen, chosen);
  command(cmd::kOpen);
  ASSERT_EQ(m_frame->sequence().count(), 3u);
  EXPECT_EQ(m_frame->sequence().entry(m_frame->sequence().current())->name, "c.png");
  EXPECT_EQ(m_options.OpenFolder, "D:\\More");

  // Copy: the picture and its file, for every program.
  command(cmd::kCopy);
  ASSERT_TRUE(OpenClipboard(0));
  // A DIB starts with a 40-byte header that holds the width at offset 4 and the height at offset
  // 8, both little-endian. The bytes are copied out, so they stay valid after the clipboard is
  // closed.
  const std::vector<uint8_t> dib = globalBytes(GetClipboardData(CF_DIB));
  char name[300] = {};
  (void)DragQueryFile(GetClipboardData(CF_HDROP), 0, name, sizeof name);
  ASSERT_TRUE(CloseClipboard());
  ASSERT_GE(dib.size(), 40u);
  EXPECT_EQ(std::make_pair(plat::loadLe32(dib.data() + 4), plat::loadLe32(dib.data() + 8)), std::make_pair(32u, 16u));
  EXPECT_STREQ(name, "D:\\More\\c.png");

  // Wallpaper centred, tiled, restored; not at all while the option forbids it.
  command(cmd::kWallpaperTiled);
  EXPECT_EQ(desktop("Wallpaper"), WallpaperPath());
  EXPECT_EQ(desktop("TileWallpaper"), "1");
  command(cmd::kWallpaperCentred);
  EXPECT_EQ(desktop("TileWallpaper"), "0");
  // The machine had no wallpaper before: the one saved then is empty.
  command(cmd::kWallpaperRestore);
  EXPECT_EQ(desktop("Wallpaper"), "");
  m_options.DisableWallpaper = 1;
  command(cmd::kWallpaperCentred);
  // Still empty from the restore, so the centring command changed nothing.
  EXPECT_EQ(desktop("Wallpaper"), "");
}

TEST_F(FrameTransferTest, TheShownImageDraggedOutAndMovedLeavesTheSequence) {
  plat::WndClass wc{0, plat::DefWindowProc, "MoveHere"};
  plat::RegisterClass(wc);
  plat::HWND there = plat::CreateWindowEx(0, "MoveHere", "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  MovingTarget target;
  ASSERT_EQ(RegisterDragDrop(there, &target), 0);
  // The steps are queued beforehand, since StartDragOut carries out the whole drag before it
  // returns.
  queueDragSteps({{.window = there, .point = {3, 3}}, {.window = there, .point = {4, 4}}});
  m_frame->StartDragOut();
  EXPECT_EQ(m_frame->lastDropEffect(), DROPEFFECT_MOVE);
  EXPECT_EQ(target.dropped, "C:\\Photos\\a.png");
  // The reported move takes a.png out of the sequence, and b.png becomes entry 0.
  ASSERT_EQ(m_frame->sequence().count(), 1u);
  EXPECT_EQ(m_frame->sequence().entry(0)->name, "b.png");
  // Revoked while both the window and the target on the stack still exist.
  EXPECT_EQ(RevokeDragDrop(there), 0);
  (void)plat::DestroyWindow(there);
}

TEST_F(FrameTransferTest, WithShiftOrCtrlHeldTheContextMenuIsTheShellsMenuOfTheFile) {
  const auto popups = [] { return ui::popupMenuLog().size(); };
  // Shift: the shell's menu of the shown file; its Copy puts the file on the clipboard.
  (void)ui::keyInput(plat::wm::kKeyDown, ui::vk::kShift);
  ui::scriptMenuChoices({2});
  const size_t before = popups();
  m_frame->ShowContextMenu({20, 30});
  (void)ui::keyInput(plat::wm::kKeyUp, ui::vk::kShift);
  ASSERT_EQ(popups(), before + 1);
  const ui::PopupRecord shown = ui::popupMenuLog().back();
  std::vector<std::string> texts;
  for (const ui::MenuItem& i : shown.menu.items())
    texts.push_back(i.text);
  // The shell offers Properties; Rename only to a caller that can rename in place.
  EXPECT_EQ(texts, (std::vector<std::string>{"Cu&t", "&Copy", "", "&Delete", "", "P&roperties"}));
  EXPECT_EQ(shown.at.x, 20);
  EXPECT_EQ(shown.choice, 2);
  ASSERT_TRUE(OpenClipboard(0));
  char name[300] = {};
  EXPECT_EQ(DragQueryFile(GetClipboardData(CF_HDROP), 0xFFFFFFFF, nullptr, 0), 1u);
  (void)DragQueryFile(GetClipboardData(CF_HDROP), 0, name, sizeof name);
  EXPECT_STREQ(name, "C:\\Photos\\a.png");
  CloseClipboard();

  // Ctrl, with the file gone from its folder: no menu, a beep.
  std::filesystem::remove(machine().pathFromWindows("C:\\Photos\\a.png"));
  const uint32_t beeps = plat::beepCount();
  (void)ui::keyInput(plat::wm::kKeyDown, ui::vk::kControl);
  m_frame->ShowContextMenu({20, 30});
  (void)ui::keyInput(plat::wm::kKeyUp, ui::vk::kControl);
  EXPECT_EQ(popups(), before + 1);
  EXPECT_EQ(plat::beepCount(), beeps + 1);

  // No key held: the viewer's own image menu.
  ui::scriptMenuChoices({0});
  m_frame->ShowContextMenu({20, 30});
  ASSERT_EQ(popups(), before + 2);
  EXPECT_NE(ui::popupMenuLog().back().menu.find(cmd::kOptions), nullptr);
}

}  // namespace
