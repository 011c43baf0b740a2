// The viewer's Open dialog on a display, through the Qt front end on an X server of the test's
// own: the user selects a picture, the preview pane shows it with its format and size, and the
// dialog is grabbed from the screen (build/<preset>/screenshots/picdesk_open_dialog.png).
#include <gtest/gtest.h>

// Before Qt's headers, whose keyword macros clash with the viewer's containers.
#include "viewer/data_object.h"
#include "viewer/dib.h"
#include "viewer/open_dialog.h"
#include "viewer/page_writer.h"
#include "viewer/plugin_manager.h"

#include "picdesk_fixture.h"

#include <QImage>
#include <filesystem>
#include <string>

#include "plat/files.h"
#include "plat/registry.h"
#include "plat/ui_model.h"
#include "plat/ui_qt.h"
#include "svtest/machine_fixture.h"
#include "svtest/shot_pixels.h"
#include "svtest/xvfb_display.h"

namespace gdi = plat::gdi;
namespace ui = plat::ui;
namespace qt = plat::ui::qt;
using namespace viewer;

namespace {

class OpenDialogOnADisplay : public svtest::PicdeskDisplayFixture {
 protected:
  void SetUp() override {
    PicdeskDisplayFixture::SetUp();
    startPlugInHost({"IDE_Sorvana.apl"});
    ui::ResourceTable t;
    addFolderResources(&t);
    addPlugInResources(&t);
    ui::registerResources("picdesk", std::move(t));
  }
};

}  // namespace

TEST_F(OpenDialogOnADisplay, ThePreviewShowsTheSelectedPictureWithItsFields) {
  if (!svtest::XvfbDisplay::installed())
    GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the open dialog is not shown on a display";
  const std::filesystem::path pics = machine().pathFromWindows("C:\\Pics");
  ASSERT_TRUE(plat::files::createDirectories(pics));
  auto dib = Dib::Create(90, 60, 24, 0);
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 90; ++x) {
      uint8_t* p = dib->row(y) + x * 3;
      p[0] = uint8_t(x * 2), p[1] = uint8_t(y * 4), p[2] = uint8_t((x / 15 + y / 15) % 2 * 220);
    }
  ASSERT_EQ(SaveDib(*m_plugins, *dib, kPng, nullptr, (pics / "photo.png").string().c_str(), nullptr, nullptr), 0);

  svtest::XvfbDisplay display(machine().runDir() / "xdg", "1024x768x24");
  ASSERT_TRUE(display.started()) << "Xvfb did not start";
  ui::setFrontEnd(qt::frontEnd());

  OpenImageDialog dialog(*m_plugins);
  dialog.initialFolder = "C:\\Pics";
  std::optional<qt::ShownCommonDialog> shown;
  std::shared_ptr<const gdi::Bitmap> preview;
  std::vector<std::string> fields;
  bool grabbed = false;
  qt::whenShown([&] {
    shown = qt::shownCommonDialog();
    EXPECT_TRUE(qt::userSelectFile("C:\\Pics\\photo.png"));
    preview = dialog.previewPicture();
    if (const Image* image = dialog.previewImage())
      fields = {std::to_string(const_cast<Image*>(image)->GetImageWidth(0)),
                std::to_string(const_cast<Image*>(image)->GetImageHeight(0))};
    grabbed = qt::grabShown(m_shots / "picdesk_open_dialog.png");
    ui::CommonAnswer ok{true, "C:\\Pics\\photo.png"};
    ok.paths = {"C:\\Pics\\photo.png"};
    EXPECT_TRUE(qt::userAnswerCommonDialog(ok));
  });
  ASSERT_TRUE(dialog.Run());
  EXPECT_EQ(dialog.files, std::vector<std::string>{"C:\\Pics\\photo.png"});
  ASSERT_TRUE(grabbed);
  ASSERT_TRUE(shown && shown->extension);
  EXPECT_EQ(shown->folder, "C:\\Pics");
  EXPECT_EQ(fields, (std::vector<std::string>{"90", "60"}));

  // The preview: the picture in its one-pixel frame inside the extension below the dialog.
  const QImage shot(QString::fromStdString((m_shots / "picdesk_open_dialog.png").string()));
  ASSERT_FALSE(shot.isNull());
  ASSERT_TRUE(preview);
  EXPECT_EQ(std::make_pair(preview->width(), preview->height()), std::make_pair(92, 62));
  const gdi::Rect ext = *shown->extension;
  const auto at =
      svtest::findPicture(shot, *preview, QRect(ext.left, ext.top, ext.right - ext.left, ext.bottom - ext.top));
  EXPECT_TRUE(at) << "the preview is not in the pane";
}
