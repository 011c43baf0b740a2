// A sheet of thumbnails printed to a PDF printer of the machine through the print dialog, and the
// PDF read back: its pages, each picture's colour where the layout placed it, and the captions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../app/tests/viewer_fixture.h"
#include "plat/ini.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "viewer/print.h"
#include "viewer/print_setup_dialog.h"

namespace {

using namespace viewer;
namespace fs = std::filesystem;
namespace gdi = plat::gdi;
namespace ui = plat::ui;

// SetUp registers the print resources under this name and each request carries it in its instance
// field, so both must use the same string.
constexpr const char* kInstance = "printpdftest";

// One rasterised page: rows from top to bottom, three bytes a pixel and no padding between rows,
// as a binary PPM stores them. After a failed conversion it stays 0 x 0 with no bytes, and at()
// does not check its arguments, so a test must assert the size before it reads a pixel.
struct Raster {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  gdi::COLORREF at(int x, int y) const {
    // With a width of 2100 the pixel (10, 2) starts at byte (2 x 2100 + 10) x 3 = 12630. Casting y
    // first keeps the product in size_t.
    const size_t i = (size_t(y) * width + x) * 3;
    return gdi::rgb(rgb[i], rgb[i + 1], rgb[i + 2]);
  }
};

class PrintPdfTest : public viewer_test::ViewerFixture {
 protected:
  void SetUp() override {
    ViewerFixture::SetUp();
    ui::resetModel();
    plat::resetMessageBoxes();
    ui::ResourceTable t;
    addPrintResources(&t);
    ui::registerResources(kInstance, std::move(t));
  }
  // The error code turns a spool folder that cannot be opened into an empty list instead of an
  // exception. Directory iteration has no defined order, so callers must not take the last entry
  // for the latest job.
  std::vector<fs::path> spooled() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(machine().windowsDir() / "spool" / "PRINTERS", ec))
      if (e.path().extension() == ".pdf")
        out.push_back(e.path());
    return out;
  }
  // std::system hands back only a status, so the output goes through a file that the next call
  // overwrites. A failed command gives an empty string, in which the callers' searches find
  // nothing, and their expectations fail.
  std::string run(const std::string& command) {
    const fs::path out = machine().tempDir() / "out.txt";
    if (std::system((command + " > '" + out.string() + "' 2>/dev/null").c_str()) != 0)
      return {};
    std::ifstream in(out, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // One page of the PDF at the printer's resolution (a binary PPM read back).
  Raster page(const fs::path& pdf, int number, int dpi) {
    const fs::path base = machine().tempDir() / "page";
    // The same number for -f and -l picks one page, counted from 1. With -singlefile the output is
    // exactly base plus ".ppm"; otherwise pdftoppm would add a page number to the name.
    const std::string cmd = "pdftoppm -r " + std::to_string(dpi) + " -f " + std::to_string(number) + " -l " +
                            std::to_string(number) + " -singlefile '" + pdf.string() + "' '" + base.string() + "'";
    Raster r;
    if (std::system((cmd + " 2>/dev/null").c_str()) != 0)
      return r;
    std::ifstream in(base.string() + ".ppm", std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> r.width >> r.height >> maxval;
    // Exactly one whitespace byte separates the header from the pixels, and >> leaves it unread.
    // Without this get() every colour channel would be shifted by one byte.
    in.get();
    r.rgb.resize(size_t(r.width) * r.height * 3);
    in.read(reinterpret_cast<char*>(r.rgb.data()), std::streamsize(r.rgb.size()));
    return r;
  }
};

TEST_F(PrintPdfTest, FourPictureThumbnailGridOnTwoSheets) {
  if (std::system("pdftoppm -v >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "pdftoppm is not installed (Debian package poppler-utils)";
  // 254 dpi: a pixel is 0.1 mm, so the sheet's margins (5 mm) are 50 pixels.
  gdi::PrinterInfo p;
  p.name = "Office";
  p.dpiX = p.dpiY = 254;
  p.marginLeft = p.marginTop = p.marginRight = p.marginBottom = 50;
  ASSERT_TRUE(gdi::addPrinter(p).ok());
  // Written as 0xRRGGBB, one for each file in order. They all differ, so a picture in another's
  // place is noticed.
  const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
  std::vector<std::string> files;
  for (int i = 0; i < 4; ++i)
    files.push_back(writePicture(machine().dataDir() / ("pic" + std::to_string(i) + ".png"), 160, 120, colours[i]));

  PrintRequest request;
  InitPrintRequest(request);
  request.instance = kInstance;
  request.printMode = print_mode::kThumbnails;
  request.showSetup = false;
  // The request asks for thumbnails through printMode while the settings hold another mode, so the
  // check after printing can tell whether the mode was written back.
  request.settings.sizeMode = size_mode::kDefault;
  // At 254 dpi a box is 1016 pixels. Two side by side need 2032, more than the 2000 between the
  // margins; two above each other need 2032 of the 2870 pixels of height, three would need 3048.
  request.settings.thumbWidth = request.settings.thumbHeight = 4.0f;  // one column, two rows a sheet
  request.settings.captionInfo = 0;
  // The answer has to be in place before PrintImages, which opens the print dialog and returns
  // only when the job is done.
  ui::scriptCommonDialog(ui::CommonDialog::kPrint, {true, "", "Office", 0, 0, 1});
  ASSERT_TRUE(PrintImages(*m_plugins, request, files));
  EXPECT_EQ(request.settings.sizeMode, size_mode::kDefault);  // thumbnails for this job only
  EXPECT_TRUE(plat::messageBoxLog().empty());

  const auto pdfs = spooled();
  ASSERT_EQ(pdfs.size(), 1u);
  EXPECT_NE(run("pdfinfo '" + pdfs[0].string() + "'").find("Pages:           2"), std::string::npos);

  // The layout of the same job, to find each picture where it should be on its sheet.
  PrintJob job;
  job.plugins = m_plugins.get();
  for (const auto& f : files) {
    job.images.push_back(std::make_unique<Image>(*m_plugins, f.c_str()));
    ASSERT_TRUE(job.images.back()->LoadInfo());
  }
  auto dc = gdi::PrinterDc::create("Office");
  ASSERT_TRUE(dc.ok());
  // The printer goes in before takeMetrics, so that the layout is computed for the same device the
  // PDF was printed on.
  job.printer = std::move(*dc);
  job.takeMetrics();
  job.applied = request.settings;
  // The request still holds the default mode after printing, so the thumbnail mode must be set
  // here to get the same layout.
  job.applied.sizeMode = size_mode::kThumbnails;
  LayoutPages(job);
  ASSERT_EQ(job.pages.size(), 2u);
  for (int sheet = 0; sheet < 2; ++sheet) {
    SCOPED_TRACE(sheet);
    // Rasterising at the printer's own 254 dpi makes one raster pixel one printer pixel, so layout
    // rectangles need only the margin of 50 added, no scaling.
    const Raster r = page(pdfs[0], sheet + 1, 254);
    ASSERT_NEAR(r.width, 2100, 1);  // points rounded by the rasteriser
    ASSERT_NEAR(r.height, 2970, 1);
    ASSERT_EQ(job.pages[size_t(sheet)]->items.size(), 2u);
    for (int k = 0; k < 2; ++k) {
      const PrintItem& item = job.pages[size_t(sheet)]->items[size_t(k)];
      // Two pictures a sheet: the first item of the second sheet is 1 x 2 + 0 = picture 2.
      const int index = sheet * 2 + k;
      // The centre and the corners just inside the item's rectangle (sheet = printable + 50).
      const int cx = 50 + (item.rect.left + item.rect.right) / 2, cy = 50 + (item.rect.top + item.rect.bottom) / 2;
      EXPECT_EQ(r.at(cx, cy), gdi::COLORREF(gdi::rgb(uint8_t(colours[index] >> 16), uint8_t(colours[index] >> 8),
                                                     uint8_t(colours[index]))))
          << index;
      EXPECT_EQ(r.at(50 + item.rect.left + 2, 50 + item.rect.top + 2), r.at(cx, cy)) << index;
      // The right and bottom edges are exclusive: right - 1 is the last column, so right - 3 lies
      // two pixels inside, like left + 2 on the other side. That leaves room for rounding at the
      // edges.
      EXPECT_EQ(r.at(50 + item.rect.right - 3, 50 + item.rect.bottom - 3), r.at(cx, cy)) << index;
      // Outside the item the sheet is white.
      EXPECT_EQ(r.at(50 + item.rect.left - 3, cy), gdi::rgb(255, 255, 255)) << index;
    }
    // Text is taken from one sheet at a time, so a caption printed on the wrong sheet is not
    // found. The final "-" sends it to standard output, where run() collects it.
    const std::string text = run("pdftotext -f " + std::to_string(sheet + 1) + " -l " + std::to_string(sheet + 1) +
                                 " '" + pdfs[0].string() + "' -");
    EXPECT_NE(text.find("pic" + std::to_string(sheet * 2) + ".png"), std::string::npos) << text;
    EXPECT_NE(text.find("pic" + std::to_string(sheet * 2 + 1) + ".png"), std::string::npos) << text;
  }
}

TEST_F(PrintPdfTest, PageRangeOfOneImage) {
  gdi::PrinterInfo p;
  p.name = "Office";
  p.dpiX = p.dpiY = 100;
  ASSERT_TRUE(gdi::addPrinter(p).ok());
  const std::string three = writePageJob(machine().dataDir() / "three.pgj", 3);
  struct Case {
    // Counted from 0, while the caption counts from 1: page 1 prints as "three.pgj [2]". With -1
    // no page is singled out and the whole file is printed unless a selection applies.
    int32_t currentPage;
    bool selection;  // a selection rectangle
    bool chosen;     // the dialog's Selection range chosen
    int pages;
    const char* firstCaption;
  };
  const Case cases[] = {
      {1, true, true, 1, "three.pgj [2]"}, {1, false, false, 1, "three.pgj [2]"},
      {-1, false, false, 3, "three.pgj"},  {-1, true, false, 3, "three.pgj"},  // the range All drops the selection
      {-1, true, true, 1, "three.pgj"},                                        // the selection of the first page
      {-1, false, true, 3, "three.pgj"},  // Selection is not offered without a rectangle
  };
  // All cases print into the same spool folder, so each must add exactly one PDF to those already
  // there.
  size_t printed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.currentPage) + (c.selection ? " rect" : "") + (c.chosen ? " chosen" : ""));
    PrintRequest request;
    InitPrintRequest(request);
    request.instance = kInstance;
    request.printMode = print_mode::kSingle;
    request.showSetup = false;
    request.currentPage = c.currentPage;
    if (c.selection)
      request.selection = {0, 0, 50, 50};
    request.settings.captionInfo = request.settings.captionDescription = 0;
    ui::CommonAnswer answer{true, "", "Office", 0, 0, 1};
    answer.selection = c.chosen;
    ui::scriptCommonDialog(ui::CommonDialog::kPrint, answer);
    const std::string files[] = {three};
    ASSERT_TRUE(PrintImages(*m_plugins, request, files));
    const auto pdfs = spooled();
    ASSERT_EQ(pdfs.size(), ++printed);
    // Earlier cases' PDFs are still in the folder, so the one just printed is found by its write
    // time.
    fs::path newest = pdfs[0];
    for (const auto& f : pdfs)
      if (fs::last_write_time(f) > fs::last_write_time(newest))
        newest = f;
    EXPECT_NE(run("pdfinfo '" + newest.string() + "'").find("Pages:           " + std::to_string(c.pages)),
              std::string::npos);
    EXPECT_NE(run("pdftotext -f 1 -l 1 '" + newest.string() + "' -").find(c.firstCaption), std::string::npos);
  }
}

}  // namespace
