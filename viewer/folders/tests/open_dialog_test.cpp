// The Open dialog with its preview, and the wallpaper with its registry values and the picture
// it writes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../../image/tests/image_fixture.h"
#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "viewer/data_object.h"
#include "viewer/open_dialog.h"

namespace {

using namespace viewer;
using namespace open_ctl;
namespace ui = plat::ui;

// Runs the Open dialog with scripted answers in place of a user, and sets the wallpaper from
// pictures saved beforehand. SetUp registers the dialog resources and fills C:\Pics with three
// readable PNG files of 120 by 60 and two text files that only bear the extension. A test calls
// answer first and Run afterwards, and then reads the dialog's public fields; steps given to
// answer act while the dialog is open. The wallpaper tests build on the same files and check the
// registry values and the header of the bitmap written.
class OpenDialogTest : public viewer_test::PlugInFixture {
 protected:
  void SetUp() override {
    PlugInFixture::SetUp();
    ASSERT_TRUE(plat::files::createDirectories(machine().pathFromWindows("C:\\Pics")));
    plat::ui::ResourceTable t;
    addFolderResources(&t);
    // The wallpaper tests hand this same name to SetWallpaper, so the two have to agree.
    ui::registerResources("picdesk", std::move(t));
    auto wide = viewer_test::picture(120, 60, [](int32_t x, int32_t) { return x < 60 ? 0xFF0000u : 0x0000FFu; });
    for (const char* name : {"a.png", "b.png", "c.png"})
      ASSERT_EQ(SaveDib(*m_host, *wide, viewer_test::kPng, nullptr, host(std::string("C:\\Pics\\") + name).c_str(),
                        nullptr, nullptr),
                0);
    std::ofstream(host("C:\\Pics\\bad.png")) << "not a picture";
    std::ofstream(host("C:\\Pics\\worse.png")) << "not one either";
  }
  std::string host(const std::string& windowsPath) { return machine().pathFromWindows(windowsPath).string(); }
  static void answer(std::vector<std::string> paths, std::function<void(ui::FileDialog&)> steps = nullptr) {
    ui::CommonAnswer a{true};
    a.paths = std::move(paths);
    // Read from a.paths because paths was moved from just above. The list must hold at least one
    // path, as front() of an empty vector is undefined.
    a.path = a.paths.front();
    a.steps = std::move(steps);
    ui::scriptCommonDialog(ui::CommonDialog::kOpen, a);
  }
};

TEST_F(OpenDialogTest, ChosenFilesComeBackReversedAndUnreadableOnesAreDropped) {
  // Files come back last chosen first. In the second case bad.png is dropped and sets rejected,
  // b.png passes, and worse.png is then kept although it is no picture either.
  struct Case {
    std::vector<std::string> chosen, files;
    bool rejected;
  } cases[] = {
      {{"C:\\Pics\\a.png", "C:\\Pics\\b.png", "C:\\Pics\\c.png"},
       {"C:\\Pics\\c.png", "C:\\Pics\\b.png", "C:\\Pics\\a.png"},
       false},
      // Once one file passed, the rest are taken unopened.
      {{"C:\\Pics\\bad.png", "C:\\Pics\\b.png", "C:\\Pics\\worse.png"},
       {"C:\\Pics\\worse.png", "C:\\Pics\\b.png"},
       true},
      {{"C:\\Pics\\bad.png"}, {}, true},
  };
  for (const Case& c : cases) {
    // A new dialog for each case, so files and rejected do not carry over from the one before.
    OpenImageDialog dialog(*m_host);
    dialog.multiple = true;
    dialog.initialFolder = "C:\\Pics";
    answer(c.chosen);
    EXPECT_EQ(dialog.Run(), !c.files.empty());
    EXPECT_EQ(dialog.files, c.files);
    EXPECT_EQ(dialog.rejected, c.rejected);
  }
  // Asked of the class, not of a dialog: the folder is remembered after the dialogs above are
  // gone.
  EXPECT_EQ(OpenImageDialog::LastFolder(), "C:\\Pics");
  // Cancelled: nothing.
  OpenImageDialog cancelled(*m_host);
  // No answer is scripted for this run, which counts as Cancel.
  EXPECT_FALSE(cancelled.Run());
  EXPECT_TRUE(cancelled.files.empty());
}

TEST_F(OpenDialogTest, ThePreviewShowsTheSelectedPictureAndItsFields) {
  OpenImageDialog dialog(*m_host);
  dialog.initialFile = "C:\\Pics\\a.png";
  // Filled while the dialog is open and compared after Run, when the picture has been loaded
  // separately to supply the expected format and colour texts.
  std::vector<std::string> seen;
  std::shared_ptr<const plat::gdi::Bitmap> preview;
  answer({"C:\\Pics\\b.png"}, [&](ui::FileDialog& f) {
    ui::Dialog* ext = f.extension();
    // A failed ASSERT leaves only this lambda, not the test; it also requires the lambda to return
    // void.
    ASSERT_TRUE(ext);
    EXPECT_EQ(ext->text(kFormatLabel), "Format");
    EXPECT_EQ(ext->checked(kShowPreview), 1);
    f.select("C:\\Pics\\a.png");
    for (int id : {kFormat, kWidth, kHeight, kColours})
      seen.push_back(ext->text(id));
    // Shares ownership of the bitmap, so its size can still be checked once the dialog has closed.
    preview = ext->control(kPreviewFrame)->picture;
    EXPECT_TRUE(ext->control(kPreviewFrame)->visible);
    f.select("C:\\Pics\\bad.png");
    seen.push_back(ext->text(kWidth));
    EXPECT_FALSE(ext->control(kPreviewFrame)->visible);
    // Back to a readable picture first, so that the frame vanishing below is due to the check box
    // and not to bad.png.
    f.select("C:\\Pics\\a.png");
    ASSERT_TRUE(ext->click(kShowPreview));  // off
    EXPECT_FALSE(ext->control(kPreviewFrame)->visible);
    EXPECT_TRUE(ext->help(kWidth));
  });
  ASSERT_TRUE(dialog.Run());
  EXPECT_EQ(dialog.files, std::vector<std::string>{"C:\\Pics\\b.png"});
  Image a(*m_host, host("C:\\Pics\\a.png").c_str());
  ASSERT_TRUE(a.LoadInfo());
  EXPECT_EQ(seen, (std::vector<std::string>{a.GetFormatName(), "120", "60", a.GetColorDescription(), ""}));
  // The picture at its own size in a one-pixel frame, as it fits the pane.
  ASSERT_TRUE(preview);
  // 120 + 2 by 60 + 2: one pixel of frame on each side.
  EXPECT_EQ(std::make_pair(preview->width(), preview->height()), std::make_pair(122, 62));
  EXPECT_FALSE(dialog.showPreview);
  ASSERT_FALSE(ui::helpLog().empty());
  EXPECT_EQ(ui::helpLog().back().topic, 662u);
}

class WallpaperTest : public OpenDialogTest {
 protected:
  std::optional<std::string> value(const char* name) {
    plat::RegKey key;
    if (key.open(plat::HKEY_CURRENT_USER, "Control Panel\\desktop") != 0)
      return std::nullopt;
    return key.readString(name);
  }
  // Reads width and height from the bitmap's header, at bytes 18 and 22, four bytes each, hence
  // the minimum of 26. A missing or shorter file gives 0 by 0, which no case expects.
  std::pair<int32_t, int32_t> writtenSize() {
    auto bytes = plat::files::readAll(machine().pathFromWindows(WallpaperPath()));
    if (!bytes || bytes->size() < 26)
      return {0, 0};
    return {int32_t(plat::loadLe32(bytes->data() + 18)), int32_t(plat::loadLe32(bytes->data() + 22))};
  }
};

TEST_F(WallpaperTest, ThePictureIsWrittenAtScreenSizeAndTheValuesBeforeAreKept) {
  plat::RegKey key;
  ASSERT_EQ(key.create(plat::HKEY_CURRENT_USER, "Control Panel\\desktop"), 0u);
  ASSERT_EQ(key.writeString("Wallpaper", "C:\\WINDOWS\\old.bmp"), 0u);
  ASSERT_EQ(key.writeString("TileWallpaper", "1"), 0u);
  ASSERT_EQ(key.writeString("WallpaperStyle", "2"), 0u);
  ui::setScreen({1024, 768, 24});
  const std::string a = host("C:\\Pics\\a.png");
  // Right and bottom are part of the selection: 0 to 59 and 0 to 29 make 60 by 30. Equal corners
  // count as no selection, so the whole picture is used.
  const ViewerRect part{0, 0, 59, 29}, empty{5, 5, 5, 5};
  struct Case {
    uint32_t flags;
    const ViewerRect* selection;
    // Turned right, 120 by 60 becomes 60 by 120. Stretching keeps the proportions: the width
    // limits it, as 1024/120 is less than 768/60, and 60 * 1024 / 120 is 512.
    std::pair<int32_t, int32_t> size;
    const char* tile;
  } cases[] = {
      {0, nullptr, {120, 60}, "0"},
      {wallpaper_flag::kTiled | wallpaper_flag::kRight, nullptr, {60, 120}, "1"},
      {wallpaper_flag::kStretch, nullptr, {1024, 512}, "0"},
      {0, &part, {60, 30}, "0"},
      {0, &empty, {120, 60}, "0"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetWallpaper(*m_host, "picdesk", 0, "Wallpaper", a.c_str(), c.flags, 1.0, c.selection));
    EXPECT_EQ(writtenSize(), c.size) << c.flags;
    EXPECT_EQ(value("Wallpaper"), WallpaperPath());
    EXPECT_EQ(value("TileWallpaper"), c.tile);
    // "0" for kStretch too, since the picture written has already been scaled.
    EXPECT_EQ(value("WallpaperStyle"), "0");
    // The values of before the first change stay saved.
    EXPECT_EQ(value("PrevWallpaper"), "C:\\WINDOWS\\old.bmp");
    EXPECT_EQ(value("PrevTileWallpaper"), "1");
    EXPECT_EQ(value("PrevWallpaperStyle"), "2");
  }
  // A file that is no picture changes nothing and says why.
  const size_t boxes = plat::messageBoxLog().size();
  EXPECT_FALSE(SetWallpaper(*m_host, "picdesk", 0, "", host("C:\\Pics\\bad.png").c_str(), 0, 1.0, nullptr));
  EXPECT_EQ(plat::messageBoxLog().size(), boxes + 1);
  EXPECT_EQ(plat::messageBoxLog().back().caption, "Set wallpaper");
  EXPECT_EQ(value("Wallpaper"), WallpaperPath());

  // Restoring takes the saved values back; with none saved the wallpaper is "(none)".
  ASSERT_TRUE(SetWallpaper(*m_host, "picdesk", 0, "", nullptr, 0, 1.0, nullptr));
  EXPECT_EQ(std::make_tuple(value("Wallpaper"), value("TileWallpaper"), value("WallpaperStyle")),
            std::make_tuple(std::optional<std::string>("C:\\WINDOWS\\old.bmp"), std::optional<std::string>("1"),
                            std::optional<std::string>("2")));
  // The key opened at the start of the test is still open and is used here to drop the saved
  // values, which leaves nothing to restore.
  for (const char* name : {"PrevWallpaper", "PrevTileWallpaper", "PrevWallpaperStyle"})
    ASSERT_EQ(key.deleteValue(name), 0u);
  ASSERT_TRUE(SetWallpaper(*m_host, "picdesk", 0, "", nullptr, wallpaper_flag::kTiled, 1.0, nullptr));
  EXPECT_EQ(std::make_tuple(value("Wallpaper"), value("TileWallpaper"), value("WallpaperStyle")),
            std::make_tuple(std::optional<std::string>("(none)"), std::optional<std::string>("1"),
                            std::optional<std::string>("0")));
}

}  // namespace
