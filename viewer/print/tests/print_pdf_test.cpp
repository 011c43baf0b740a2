// Pictures printed through the print dialog and read back as PDF: a sheet of thumbnails and the
// single-image size modes through the machine's PDF printer (the spooler's graphics driver, a
// file port), each picture's colour where the layout placed it and its caption; the page ranges
// of one image on a printer of the drawing layer's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../app/tests/viewer_fixture.h"
#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/ini.h"
#include "plat/spooler.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "print_test_resources.h"
#include "svtest/pdf_pages.h"
#include "svtest/wait.h"
#include "viewer/print.h"
#include "viewer/print_setup_dialog.h"

namespace {

using namespace viewer;
namespace fs = std::filesystem;
namespace gdi = plat::gdi;
namespace ui = plat::ui;

constexpr const char* kInstance = "printpdftest";
constexpr char kPdfPrinter[] = "Office PDF";
constexpr char kPdfPort[] = "C:/Output/office.pdf";
constexpr int kDpi = 254;

class PrintPdfTest : public viewer_test::ViewerFixture {
 protected:
  void SetUp() override {
    ViewerFixture::SetUp();
    viewer_test::registerPrintTestResources(kInstance);
  }
  // The machine's PDF printer as the lay-out installs it: the PDF driver on a file port of the
  // local port monitor, at the resolution kDpi.
  void installPdfPrinter() {
    ASSERT_TRUE(plat::AddMonitor("Local Port", "localspl.dll"));
    ASSERT_TRUE(plat::AddPort(kPdfPort, "Local Port"));
    ASSERT_TRUE(plat::files::createDirectories(pdfOutput().parent_path()));
    plat::DriverInfo3 driver;
    driver.name = kPdfPrinter;
    driver.driverPath = SV_PDF_DRIVER;
    ASSERT_TRUE(plat::AddPrinterDriver(3, driver)) << plat::lastError();
    ASSERT_TRUE(plat::AddPrinter({kPdfPrinter, kPdfPort, kPdfPrinter, 0, {}}));
    plat::HPRINTER printer = nullptr;
    ASSERT_TRUE(plat::OpenPrinter(kPdfPrinter, &printer));
    uint8_t dpi[4];
    plat::storeLe32(dpi, kDpi);
    EXPECT_EQ(plat::SetPrinterData(printer, "Resolution", 4, dpi, 4), 0u);
    plat::ClosePrinter(printer);
  }
  void TearDown() override {
    plat::spoolerShutdown();
    ViewerFixture::TearDown();
  }
  fs::path pdfOutput() { return machine().pathFromWindows(kPdfPort); }
  void expectSheets(const fs::path& pdf, const std::vector<std::string>& files, const PrintSettings& settings,
                    const std::vector<uint32_t>& colours, size_t sheets);
  std::string run(const std::string& command) {
    const fs::path out = machine().tempDir() / "out.txt";
    if (std::system((command + " > '" + out.string() + "' 2>/dev/null").c_str()) != 0)
      return {};
    std::ifstream in(out, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

// The sheets of a job printed through the machine's PDF printer, checked against the layout of
// the same job: each item's picture in its colour where the layout put it, white around it, ink
// in its caption line.
void PrintPdfTest::expectSheets(const fs::path& pdf, const std::vector<std::string>& files,
                                const PrintSettings& settings, const std::vector<uint32_t>& colours, size_t sheets) {
  ASSERT_EQ(svtest::pdf::pageCount(pdf, machine().tempDir()), int(sheets));
  PrintJob job;
  job.plugins = m_plugins.get();
  for (const auto& f : files) {
    job.images.push_back(std::make_unique<Image>(*m_plugins, f.c_str()));
    ASSERT_TRUE(job.images.back()->LoadInfo());
  }
  job.printer = PrinterContext::Create("winspool", kPdfPrinter);
  ASSERT_TRUE(job.printer);
  job.takeMetrics();
  job.applied = settings;
  LayoutPages(job);
  ASSERT_EQ(job.pages.size(), sheets);
  size_t index = 0;
  for (size_t sheet = 0; sheet < sheets; ++sheet) {
    SCOPED_TRACE(sheet);
    const svtest::pdf::Raster r = svtest::pdf::page(pdf, int(sheet) + 1, kDpi, machine().tempDir());
    ASSERT_NEAR(r.width, 2100, 1);  // A4 at 254 dpi: a pixel is 0.1 mm
    ASSERT_NEAR(r.height, 2970, 1);
    for (const PrintItem& item : job.pages[sheet]->items) {
      ASSERT_LT(index, colours.size());
      const uint32_t c = colours[index++];
      const gdi::COLORREF colour = gdi::rgb(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
      const int cx = (item.rect.left + item.rect.right) / 2, cy = (item.rect.top + item.rect.bottom) / 2;
      EXPECT_EQ(r.at(cx, cy), colour) << index;
      EXPECT_EQ(r.at(item.rect.left + 2, item.rect.top + 2), colour) << index;
      EXPECT_EQ(r.at(item.rect.right - 3, item.rect.bottom - 3), colour) << index;
      EXPECT_EQ(r.at(item.rect.left - 3, cy), gdi::rgb(255, 255, 255)) << index;
      EXPECT_EQ(r.at(item.rect.right + 2, cy), gdi::rgb(255, 255, 255)) << index;
      if (item.hasCaption1) {
        bool ink = false;
        for (int y = item.caption1Rect.top; y < item.caption1Rect.bottom && !ink; ++y)
          for (int x = item.caption1Rect.left; x < item.caption1Rect.right && !ink; ++x)
            ink = r.at(x, y) != gdi::rgb(255, 255, 255);
        EXPECT_TRUE(ink) << index << " " << item.caption1;
      }
    }
  }
  EXPECT_EQ(index, colours.size());
}

TEST_F(PrintPdfTest, FourPictureThumbnailGridOnTwoSheetsThroughTheSpooler) {
  if (!svtest::pdf::available())
    GTEST_SKIP() << "pdfinfo / pdftoppm are not installed (Debian package poppler-utils)";
  installPdfPrinter();
  const std::vector<uint32_t> colours = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
  std::vector<std::string> files;
  for (size_t i = 0; i < colours.size(); ++i)
    files.push_back(writePicture(machine().dataDir() / ("pic" + std::to_string(i) + ".png"), 160, 120, colours[i]));

  PrintRequest request;
  InitPrintRequest(request);
  request.instance = kInstance;
  request.printMode = print_mode::kThumbnails;
  request.showSetup = false;
  request.settings.sizeMode = size_mode::kDefault;
  request.settings.thumbWidth = request.settings.thumbHeight = 4.0f;  // one column, two rows a sheet
  request.settings.captionInfo = 0;
  ui::scriptCommonDialog(ui::CommonDialog::kPrint, {true, "", kPdfPrinter, 0, 0, 1});
  ASSERT_TRUE(PrintImages(*m_plugins, request, files));
  EXPECT_EQ(request.settings.sizeMode, size_mode::kDefault);  // thumbnails for this job only
  EXPECT_TRUE(plat::messageBoxLog().empty());
  ASSERT_TRUE(svtest::eventually([&] { return fs::exists(pdfOutput()); }));
  PrintSettings laid = request.settings;
  laid.sizeMode = size_mode::kThumbnails;
  expectSheets(pdfOutput(), files, laid, colours, 2);
}

TEST_F(PrintPdfTest, SingleImageSizeModesThroughTheSpooler) {
  if (!svtest::pdf::available())
    GTEST_SKIP() << "pdfinfo / pdftoppm are not installed (Debian package poppler-utils)";
  installPdfPrinter();
  const std::string photo = writePicture(machine().dataDir() / "wide.png", 300, 150, 0x2040C0);
  const std::vector<std::string> files = {photo};
  struct Case {
    uint8_t mode, position;
    float width, height;  // the specified size of mode 2, inches
  };
  const Case cases[] = {
      {size_mode::kDefault, 0, 0, 0},    // the screen size, top left
      {size_mode::kFitToPage, 4, 0, 0},  // the whole content rectangle, centred
      {size_mode::kSpecified, 8, 3, 2}   // three inches by two, bottom right
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode));
    std::error_code ec;
    fs::remove(pdfOutput(), ec);
    PrintRequest request;
    InitPrintRequest(request);
    request.instance = kInstance;
    request.printMode = print_mode::kSingle;
    request.showSetup = false;
    request.settings.sizeMode = c.mode;
    request.settings.position = c.position;
    if (c.mode == size_mode::kSpecified)
      request.settings.width = c.width, request.settings.height = c.height;
    ui::scriptCommonDialog(ui::CommonDialog::kPrint, {true, "", kPdfPrinter, 0, 0, 1});
    ASSERT_TRUE(PrintImages(*m_plugins, request, files));
    ASSERT_TRUE(svtest::eventually([&] { return fs::exists(pdfOutput()); }));
    expectSheets(pdfOutput(), files, request.settings, {0x2040C0}, 1);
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
