// The viewer's print setup dialog with its preview window, the image file types sheet (dialog
// 1016), the image properties sheet and the Save As dialog with its extension on a display, through the Qt front end on
// an X server of the test's own: each grabbed from the screen, the preview compared with the model pixel for pixel. The
// screenshots go to build/<preset>/screenshots/.
#include <gtest/gtest.h>

// Before Qt's headers, whose keyword macros clash with the viewer's containers.
#include "viewer/dib.h"
#include "viewer/file_associations.h"
#include "viewer/folder.h"
#include "viewer/image_properties.h"
#include "viewer/page_writer.h"
#include "viewer/plugin_manager.h"
#include "viewer/print.h"
#include "viewer/print_setup_dialog.h"
#include "viewer/save_as.h"
#include "viewer/viewer_commands.h"

#include "picdesk_fixture.h"

#include <QImage>
#include <filesystem>
#include <optional>
#include <string>

#include "plat/files.h"
#include "plat/registry.h"
#include "plat/ui_model.h"
#include "plat/ui_paint.h"
#include "plat/ui_qt.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"
#include "svtest/xvfb_display.h"

namespace fs = std::filesystem;
namespace gdi = plat::gdi;
namespace ui = plat::ui;
namespace qt = plat::ui::qt;
using namespace viewer;

namespace {

class ViewerPrintOnADisplay : public svtest::PicdeskDisplayFixture {
 protected:
  void SetUp() override {
    PicdeskDisplayFixture::SetUp();
    startPlugInHost({"IDE_PGJ.apl", "IDE_Sorvana.apl"});
    RegisterPicdeskResources();
  }
  std::string picture(const std::string& name, uint32_t colour) {
    const fs::path path = machine().pathFromWindows("C:\\Pictures\\" + name);
    EXPECT_TRUE(plat::files::createDirectories(path.parent_path()));
    auto dib = Dib::Create(160, 120, 24, 0);
    for (int32_t y = 0; y < 120; ++y)
      for (int32_t x = 0; x < 160; ++x) {
        uint8_t* p = dib->row(y) + x * 3;
        const bool stripe = (x / 20) % 2 == 0;
        p[0] = stripe ? uint8_t(colour) : 255, p[1] = stripe ? uint8_t(colour >> 8) : 255;
        p[2] = stripe ? uint8_t(colour >> 16) : 255;
      }
    EXPECT_EQ(SaveDib(*m_plugins, *dib, kPng, nullptr, path.string().c_str(), nullptr, nullptr), 0);
    return path.string();
  }
};

}  // namespace

TEST_F(ViewerPrintOnADisplay, PrintSetupWithItsPreviewFileTypesPropertiesAndSaveAs) {
  if (!svtest::XvfbDisplay::installed())
    GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the dialogs are not shown on a display";
  gdi::PrinterInfo printer;
  printer.name = "Office";
  printer.dpiX = printer.dpiY = 100;
  ASSERT_TRUE(gdi::addPrinter(printer).ok());
  const std::string files[] = {picture("red.png", 0xD02020), picture("green.png", 0x20A020),
                               picture("blue.png", 0x2020D0), picture("gold.png", 0xD0A020)};
  svtest::XvfbDisplay display(machine().runDir() / "xdg", "1024x768x24");
  ASSERT_TRUE(display.started()) << "Xvfb did not start";
  ui::setFrontEnd(qt::frontEnd());
  ui::setScreen({1024, 768, 24});

  // The print setup dialog over a sheet of four thumbnails, once laid out and decoded.
  PrintJob job;
  job.plugins = m_plugins.get();
  job.instance = kPicdeskResources;
  for (const auto& f : files) {
    job.images.push_back(std::make_unique<Image>(*m_plugins, f.c_str()));
    ASSERT_TRUE(job.images.back()->LoadInfo());
  }
  job.printer = PrinterContext::Create("", "Office");
  ASSERT_TRUE(job.printer);
  job.printMode = print_mode::kThumbnails;
  job.edit.thumbWidth = job.edit.thumbHeight = 2.0f;
  job.edit.captionInfo = 0;
  job.applied = job.edit;
  job.takeMetrics();
  bool grabbed = false;
  int previewOff = -1;
  ui::scriptDialog("Print setup", [&](ui::Dialog& d) {
    ASSERT_TRUE(qt::waitShown(d));
    ASSERT_TRUE(svtest::eventually([&] {
      (void)d.waitForClose(20);
      if (job.paginating || job.pageCount() != 1)
        return false;
      for (const auto& image : job.images)
        if (!image->IsPageReady(0))
          return false;
      return true;
    }));
    (void)d.waitForClose(50);
    ASSERT_TRUE(qt::waitShown(d));
    const fs::path dialogShot = m_shots / "picdesk_print_setup.png";
    grabbed = qt::grabWindow(d, dialogShot);
    // The preview as the user sees it, where the model places it, pixel for pixel.
    const QImage shot(QString::fromStdString(dialogShot.string()));
    const auto& preview = d.control(print_ctl::kPreview)->picture;
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(qt::writePng(*preview, m_shots / "picdesk_print_preview.png"));
    const gdi::Rect at = d.pixelRect(print_ctl::kPreview);
    previewOff = 0;
    for (int32_t y = 0; y < preview->height(); ++y)
      for (int32_t x = 0; x < preview->width(); ++x) {
        const gdi::COLORREF c = preview->colorAt(x, y);
        previewOff += shot.pixel(at.left + x, at.top + y) != qRgb(gdi::redOf(c), gdi::greenOf(c), gdi::blueOf(c));
      }
    // The four pictures' colours are on the sheet.
    int red = 0;
    for (int32_t y = 0; y < preview->height(); ++y)
      for (int32_t x = 0; x < preview->width(); ++x)
        red += preview->colorAt(x, y) == gdi::rgb(0xD0, 0x20, 0x20);
    EXPECT_GT(red, 0);
    d.click(ui::kIdCancel);
  });
  EXPECT_FALSE(RunPrintSetupDialog(job));
  EXPECT_TRUE(grabbed);
  EXPECT_EQ(previewOff, 0);

  // The image file types sheet.
  grabbed = false;
  size_t rows = 0;
  ui::scriptSheet(kAssocSheetCaption, [&](ui::PropertySheet& s) {
    grabbed = qt::waitShown(s) && qt::grabWindow(s, m_shots / "picdesk_file_types.png");
    rows = s.page(0) ? s.page(0)->control(assoc_ctl::kList)->rows.size() : 0;
    if (ui::Dialog* page = s.page(0)) {
      // Each row shows its tick as a check box, the page as the model draws it.
      const ui::Control* list = page->control(assoc_ctl::kList);
      std::vector<bool> ticks;
      for (size_t r = 0; r < list->rows.size(); ++r)
        ticks.push_back(list->rowChecked(int(r)));
      bool shown = false;
      for (const auto& c : qt::shownControls(*page))
        if (c.id == assoc_ctl::kList) {
          EXPECT_EQ(c.rowBoxes, ticks);
          shown = true;
        }
      EXPECT_TRUE(shown);
    }
    s.pressCancel();
  });
  EXPECT_EQ(RunFileAssociation({m_plugins.get(), kPicdeskResources, "C:\\Sorvana\\picdesk.exe"}, 0, 1), 0);
  EXPECT_TRUE(grabbed);
  EXPECT_GT(rows, 1u);

  // The image properties sheet.
  grabbed = false;
  std::string width;
  ui::scriptSheet("Properties", [&](ui::PropertySheet& s) {
    grabbed = qt::waitShown(s) && qt::grabWindow(s, m_shots / "picdesk_image_properties.png");
    width = s.page(0) ? s.page(0)->text(props_ctl::kWidth) : "";
    s.pressOk();
  });
  const fs::path first(files[0]);
  Ref<VFolder> folder = OpenFolderPath(WindowsPathOf(first.parent_path()), true, *m_plugins);
  ASSERT_TRUE(folder);
  DirTable entries(1, true);
  entries.Add(new DirEntry(folder.get(), FindData{first.filename().string(), 0, fs::file_size(first), 0}, *m_plugins));
  EXPECT_TRUE(ShowImageProperties(*m_plugins, kPicdeskResources, 0, entries));
  EXPECT_TRUE(grabbed);
  EXPECT_EQ(width, "160");

  // The Save As dialog: the save dialog with template 508 inside it, its title, the encoders'
  // file types with the picture's own chosen, and the user's answer on the display saving it.
  Image image(*m_plugins, files[0].c_str());
  ASSERT_TRUE(image.LoadInfo());
  SaveAsRequest request;
  request.instance = kPicdeskResources;
  request.image = &image;
  request.fileName = "C:\\Pictures\\red.png";
  std::optional<qt::ShownCommonDialog> shown;
  grabbed = false;
  qt::whenShown([&] {
    shown = qt::shownCommonDialog();
    grabbed = qt::grabShown(m_shots / "picdesk_save_as.png");
    ui::CommonAnswer answer{true, "C:\\Pictures\\copy.png"};
    EXPECT_TRUE(qt::userAnswerCommonDialog(answer));
  });
  EXPECT_EQ(SaveImageAs(*m_plugins, request), 1);
  EXPECT_TRUE(grabbed);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->title, "Save image as");
  EXPECT_EQ(shown->name, "red.png");
  ASSERT_GE(shown->filter, 0);
  ASSERT_LT(size_t(shown->filter), shown->filters.size());
  EXPECT_NE(shown->filters[size_t(shown->filter)].find("PNG"), std::string::npos);
  // The extension, of template 508's size, inside the dialog's screenshot.
  ASSERT_TRUE(shown->extension);
  const ui::DialogTemplate& extension = ui::resourcesOf(kPicdeskResources)->dialogs.at(save_ids::kTemplate);
  EXPECT_EQ(shown->extension->width(), extension.cx * 3 / 2);
  EXPECT_EQ(shown->extension->height(), extension.cy * 13 / 8);
  const QImage shot(QString::fromStdString((m_shots / "picdesk_save_as.png").string()));
  EXPECT_TRUE(QRect(0, 0, shot.width(), shot.height())
                  .contains(QRect(shown->extension->left, shown->extension->top, shown->extension->width(),
                                  shown->extension->height())));
  Image copy(*m_plugins, machine().pathFromWindows("C:\\Pictures\\copy.png").string().c_str());
  ASSERT_TRUE(copy.LoadInfo());
  EXPECT_EQ(copy.GetImageWidth(0), 160);
}
