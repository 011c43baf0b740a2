// The print setup dialog driven by control id: the validation of its fields (limits, the
// resolution message, silent failures, the user locale's decimal separator), what OK and Cancel
// hand back, the size mode offered for one image, and the preview of a sheet with a printer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../app/tests/viewer_fixture.h"
#include "plat/ini.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "plat/ui_paint.h"
#include "print_test_resources.h"
#include "svtest/wait.h"
#include "viewer/print.h"
#include "viewer/print_setup_dialog.h"

namespace {

using namespace viewer;
namespace gdi = plat::gdi;
namespace ui = plat::ui;
using namespace print_ctl;

constexpr const char* kInstance = "printtest";

// Runs the print setup dialog from scripts: a test registers a callback for the dialog titled
// "Print setup", then calls the function that runs the dialog, and the callback works its controls
// by id until OK or Cancel ends it.
class PrintSetupTest : public viewer_test::ViewerFixture {
 protected:
  void SetUp() override {
    ViewerFixture::SetUp();
    // This comes after the base set-up and clears the window model and the recorded message boxes,
    // so each test starts with its own resources and an empty message log.
    viewer_test::registerPrintTestResources(kInstance);
  }
  // Stands in for the user's locale by writing sDecimal to text.ini under the test machine's root.
  // The tests call it before the dialog is run, so that the fields are already filled with this
  // separator.
  void setSeparator(const char* sep) {
    ASSERT_TRUE(
        plat::WritePrivateProfileString("Text", "sDecimal", sep, (machine().root() / "text.ini").string().c_str()));
  }
};

TEST(PrintDecimals, FormatAndParseWithTheSeparator) {
  EXPECT_EQ(FormatDecimal(1.5, "."), "1.50");
  EXPECT_EQ(FormatDecimal(1.5, ","), "1,50");
  EXPECT_EQ(FormatDecimal(0.25, ","), "0,25");
  // 12.999 x 100 is 1299.9, which is cut to 1299; rounding would give 13.00.
  EXPECT_EQ(FormatDecimal(12.999, "."), "12.99");  // the integer part of v x 100
  EXPECT_DOUBLE_EQ(ParseDecimal("1,5", ","), 1.5);
  EXPECT_DOUBLE_EQ(ParseDecimal("1.5", "."), 1.5);
  EXPECT_DOUBLE_EQ(ParseDecimal("2", ","), 2.0);
}

TEST_F(PrintSetupTest, ValidationOfTheFieldsOnOk) {
  struct Case {
    const char* what;
    const char* sep;
    int field;
    const char* text;
    bool accepted;
    const char* message;  // the start of the message shown, "" none
  };
  // The pairs close to a limit bracket the tolerance: 3.0005 passes for a maximum of 3.00 and
  // 3.002 does not, -0.0005 passes for a minimum of 0.00 and -0.01 does not. A left margin of 99
  // lies within 0.00 to 1000.00, yet is refused without a message because of the sheet's width.
  const Case cases[] = {
      {"resolution 0", ".", kResolutionEdit, "0", false, "The value entered for the Resolution"},
      {"resolution 40000", ".", kResolutionEdit, "40000", false, "The value entered for the Resolution"},
      {"resolution not a number", ".", kResolutionEdit, "abc", false, ""},
      {"resolution 1200", ".", kResolutionEdit, "1200", true, ""},
      {"gamma just above 3 inside the tolerance", ".", kGammaEdit, "3.0005", true, ""},
      {"gamma above 3", ".", kGammaEdit, "3.002", false, "Please enter a value between 0.10 and 3.00"},
      {"margin just below 0", ".", kLeftEdit, "-0.0005", true, ""},
      {"margin below 0", ".", kTopEdit, "-0.01", false, "Please enter a value between 0.00 and 1000.00"},
      {"margins wider than the sheet", ".", kLeftEdit, "99", false, ""},
      {"width too small", ".", kWidthEdit, "0.05", false, "Please enter a value between 0.10 and 1000.00"},
      {"comma locale margin", ",", kRightEdit, "1,5", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setSeparator(c.sep);
    // The log is counted below, so a message left from the previous case would spoil the count.
    plat::resetMessageBoxes();
    PrintSettings settings;
    settings.sizeMode = size_mode::kSpecified;
    settings.leftMargin = settings.rightMargin = 2.0f;
    settings.gammaCorrect = 1;
    bool stayed = false;
    ui::scriptDialog("Print setup", [&](ui::Dialog& d) {
      d.type(c.field, c.text);
      d.click(ui::kIdOk);
      stayed = !d.ended();
      // A refused OK leaves the dialog open, so the script has to cancel it for the run to come to
      // an end.
      if (stayed)
        d.click(ui::kIdCancel);
    });
    const bool ok = RunPrintSetup(*m_plugins, kInstance, 0, settings);
    EXPECT_EQ(ok, c.accepted);
    EXPECT_EQ(stayed, !c.accepted);
    const auto log = plat::messageBoxLog();
    // An empty message covers both the accepted values and the silent refusals; what tells these
    // apart is the result and whether the dialog stayed.
    if (*c.message) {
      ASSERT_EQ(log.size(), 1u);
      EXPECT_NE(log[0].text.find(c.message), std::string::npos) << log[0].text;
    } else {
      EXPECT_TRUE(log.empty());
    }
    // The margin started at 2.0, so 1.5 can only come from the typed text.
    if (std::string(c.what) == "comma locale margin") {
      EXPECT_FLOAT_EQ(settings.rightMargin, 1.5f);
    }
  }
}

TEST_F(PrintSetupTest, FieldsShowTheLocaleAndFollowTheUpDown) {
  setSeparator(",");
  PrintSettings settings;
  settings.thumbWidth = 0;  // shown and used as 1.0
  settings.sizeMode = size_mode::kThumbnails;
  std::string left, afterSpin, width;
  ui::scriptDialog("Print setup", [&](ui::Dialog& d) {
    left = d.text(kLeftEdit);
    // In thumbnail mode the width field stands for thumbWidth, not for the width of the specified
    // size.
    width = d.text(kWidthEdit);
    // The up-down counts in tenths: position 15 gives 1.5, shown as 1,50.
    d.select(kLeftSpin, 15);
    afterSpin = d.text(kLeftEdit);
    EXPECT_FALSE(d.control(kSaveSettings)->visible);  // no printer: no preview, no Save settings
    d.click(ui::kIdOk);
  });
  ASSERT_TRUE(RunPrintSetup(*m_plugins, kInstance, 0, settings));
  EXPECT_EQ(left, "0,00");
  EXPECT_EQ(width, "1,00");
  EXPECT_EQ(afterSpin, "1,50");
  EXPECT_FLOAT_EQ(settings.leftMargin, 1.5f);
  EXPECT_FLOAT_EQ(settings.thumbWidth, 1.0f);
  // Cancel hands nothing back.
  ui::scriptDialog("Print setup", [&](ui::Dialog& d) {
    d.type(kLeftEdit, "3");
    d.click(ui::kIdCancel);
  });
  EXPECT_FALSE(RunPrintSetup(*m_plugins, kInstance, 0, settings));
  EXPECT_FLOAT_EQ(settings.leftMargin, 1.5f);
}

TEST_F(PrintSetupTest, PreviewOfOneImageOffersNoThumbnailsAndPaintsTheSheet) {
  gdi::PrinterInfo p;
  p.name = "Office";
  p.dpiX = p.dpiY = 100;
  // The printer must exist before PrinterContext::Create looks it up by name.
  ASSERT_TRUE(gdi::addPrinter(p).ok());
  const std::string photo = writePicture(machine().dataDir() / "red.png", 200, 100, 0xFF0000);
  PrintJob job;
  job.plugins = m_plugins.get();
  job.instance = kInstance;
  job.images.push_back(std::make_unique<Image>(*m_plugins, photo.c_str()));
  ASSERT_TRUE(job.images[0]->LoadInfo());
  job.printer = PrinterContext::Create("", "Office");
  ASSERT_TRUE(job.printer);
  job.printMode = print_mode::kSingle;
  // Starts from a mode that a single image is not offered, to see what the dialog puts in its
  // place.
  job.edit.sizeMode = size_mode::kThumbnails;
  job.edit.captionName = job.edit.captionInfo = job.edit.captionDescription = 0;
  job.applied = job.edit;
  job.takeMetrics();
  size_t modes = 0;
  int shownMode = -1;
  // 99 is no size mode, so the check after the run fails if the script never stored a value.
  uint8_t storedAtStart = 99;
  gdi::Bitmap preview;
  ui::scriptDialog("Print setup", [&](ui::Dialog& d) {
    modes = d.control(kSizeMode)->items.size();
    shownMode = d.control(kSizeMode)->selection;
    storedAtStart = job.edit.sizeMode;
    // Fit to page: the picture fills the sheet's width, once laid out and decoded.
    d.select(kSizeMode, size_mode::kFitToPage);
    // Layout and decoding finish some time after the selection, so the script polls, letting the
    // dialog run for a moment on each try. The pages are looked at only once pagination has ended.
    EXPECT_TRUE(svtest::eventually([&] {
      d.waitForClose(20);
      if (job.paginating || job.pageCount() != 1 || !job.images[0]->IsPageReady(0))
        return false;
      const auto& shown = d.control(kPreview)->picture;
      if (!shown)
        return false;
      // A copy is kept because the control's picture changes later in the script, while the last
      // checks run after the dialog has closed.
      preview = *shown;
      // The 200 x 100 picture fitted to the width is half as high as the sheet is wide. On a sheet
      // 1.41 times as high as wide it covers about the top 35 percent, so one eighth down is
      // inside it and three quarters down is below it.
      const int32_t mid = preview.width() / 2, top = preview.height() / 8;
      return preview.colorAt(mid, top) == gdi::rgb(255, 0, 0);
    }));
    // "Save settings" takes the fields into the settings handed back.
    d.type(kTopEdit, "0.25");
    d.click(kSaveSettings);
    EXPECT_FLOAT_EQ(job.edit.topMargin, 0.25f);
    // Margins wider than the sheet: the preview says so instead of drawing the sheet.
    d.type(kLeftEdit, "50");
    EXPECT_TRUE(svtest::eventually([&] {
      d.waitForClose(20);
      return !job.paginating;
    }));
    // One more turn after the layout has ended, for the preview to be painted again.
    d.waitForClose(20);
    const auto& invalid = d.control(kPreview)->picture;
    ASSERT_NE(invalid, nullptr);
    int red = 0, dark = 0;
    for (int32_t y = 0; y < invalid->height(); ++y)
      for (int32_t x = 0; x < invalid->width(); ++x) {
        red += invalid->colorAt(x, y) == gdi::rgb(255, 0, 0);
        dark += invalid->colorAt(x, y) == gdi::rgb(0, 0, 0);
      }
    EXPECT_EQ(red, 0);
    EXPECT_GT(dark, 0);  // the text of string 1016
    // With the margin still at 50, OK would be refused and the dialog would stay open.
    d.type(kLeftEdit, "0");
    d.click(ui::kIdOk);
  });
  ASSERT_TRUE(RunPrintSetupDialog(job));
  EXPECT_EQ(modes, 3u);
  EXPECT_EQ(shownMode, 0);
  EXPECT_EQ(storedAtStart, size_mode::kDefault);        // stored back for a single image
  EXPECT_EQ(job.edit.sizeMode, size_mode::kFitToPage);  // as saved
  ASSERT_TRUE(preview.valid());
  // Below the picture the sheet is white; the preview has the sheet's proportions.
  EXPECT_EQ(preview.colorAt(preview.width() / 2, preview.height() * 3 / 4), gdi::rgb(255, 255, 255));
  // The tolerance leaves room for the preview's size being in whole pixels.
  EXPECT_NEAR(double(preview.height()) / preview.width(), double(job.vertRes) / job.horzRes, 0.02);
}

}  // namespace
