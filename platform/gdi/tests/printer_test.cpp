// Printers of the machine and printer contexts: the page a printer reports, a two-page document
// as a PDF that poppler renders at the sheet's size, and pages as bitmaps.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "gdi_pictures.h"
#include "plat/gdi.h"
#include "plat/ini.h"
#include "svtest/machine_fixture.h"

using namespace plat::gdi;

namespace {

class GdiPrinter : public svtest::MachineFixture {
 protected:
  PrinterInfo a4() {
    PrinterInfo p;
    p.name = "Office Printer";
    p.driver = "svprint";
    p.port = "LPT1:";
    p.dpiX = p.dpiY = 100;
    p.marginLeft = p.marginTop = p.marginRight = p.marginBottom = 127;  // half an inch: 50 pixels
    return p;
  }
};

// Width and height of a binary PPM file, and the grey of one pixel (0 when it is not there).
struct Ppm {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  int grey(int x, int y) const {
    const size_t at = (size_t(y) * width + x) * 3;
    return at + 2 < pixels.size() ? (pixels[at] + pixels[at + 1] + pixels[at + 2]) / 3 : -1;
  }
};

Ppm readPpm(const std::filesystem::path& path) {
  Ppm p;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxValue = 0;
  in >> magic >> p.width >> p.height >> maxValue;
  in.get();
  p.pixels.resize(size_t(p.width) * p.height * 3);
  in.read(reinterpret_cast<char*>(p.pixels.data()), std::streamsize(p.pixels.size()));
  return p;
}

}  // namespace

TEST_F(GdiPrinter, PrintersComeFromTheMachine) {
  EXPECT_TRUE(enumPrinters()->empty());
  EXPECT_EQ(printerInfo("Office Printer").error(), kErrorInvalidPrinterName);
  ASSERT_TRUE(addPrinter(a4()).ok());
  PrinterInfo fax = a4();
  fax.name = "Fax";
  fax.dpiX = fax.dpiY = 200;
  fax.bits = 1;
  ASSERT_TRUE(addPrinter(fax).ok());
  const auto printers = enumPrinters();
  ASSERT_EQ(printers->size(), 2u);
  EXPECT_EQ((*printers)[0].name, "Office Printer");
  EXPECT_EQ((*printers)[0].port, "LPT1:");
  EXPECT_EQ((*printers)[1].dpiX, 200);
  EXPECT_EQ((*printers)[1].bits, 1u);
  // The [devices] entry is what other programs read.
  char entry[64];
  plat::GetPrivateProfileString("devices", "Fax", "", entry, sizeof entry, "win.ini");
  EXPECT_STREQ(entry, "svprint,LPT1:");
  plat::WritePrivateProfileString("windows", "device", "Fax,svprint,LPT1:", "win.ini");
  EXPECT_EQ(defaultPrinter(), "Fax");

  // A sheet whose margins leave nothing is refused, on adding and on reading.
  PrinterInfo bad = a4();
  bad.marginLeft = bad.marginRight = 1100;
  EXPECT_EQ(addPrinter(bad).error(), plat::err::kInvalidParameter);
  plat::WritePrivateProfileString("Fax", "DpiX", "0", "printers.ini");
  EXPECT_FALSE(printerInfo("Fax").ok());
  EXPECT_TRUE(removePrinter("Fax").ok());
  EXPECT_EQ(enumPrinters()->size(), 1u);
  EXPECT_EQ(PrinterDc::create("Fax").error(), kErrorInvalidPrinterName);
}

TEST_F(GdiPrinter, TwoPagesAsPdfAtTheSheetSize) {
  ASSERT_TRUE(addPrinter(a4()).ok());
  auto dc = PrinterDc::create("Office Printer");
  ASSERT_TRUE(dc.ok());
  Dc& printer = **dc;
  // A4 at 100 dpi: 826 x 1169 pixels, the printable area 50 pixels in from each edge.
  EXPECT_EQ(printer.getDeviceCaps(caps::kTechnology), caps::kRasPrinter);
  EXPECT_EQ(printer.getDeviceCaps(caps::kPhysicalWidth), 826);
  EXPECT_EQ(printer.getDeviceCaps(caps::kPhysicalHeight), 1169);
  EXPECT_EQ(printer.getDeviceCaps(caps::kPhysicalOffsetX), 50);
  EXPECT_EQ(printer.getDeviceCaps(caps::kHorzRes), 726);
  EXPECT_EQ(printer.getDeviceCaps(caps::kVertRes), 1069);
  EXPECT_EQ(printer.getDeviceCaps(caps::kLogPixelsY), 100);

  std::vector<std::pair<int, int32_t>> pages;  // number, black pixels
  DocInfo doc;
  doc.name = "Report";
  doc.output = machine().tempDir() / "report.pdf";
  doc.onPage = [&](const Bitmap& page, int number) {
    EXPECT_EQ(page.width(), 826);
    EXPECT_EQ(page.height(), 1169);
    pages.push_back({number, gditest::countColour(page, 0)});
  };
  ASSERT_GT((*dc)->startDoc(doc), 0);
  ASSERT_GT((*dc)->startPage(), 0);
  printer.fillRect({0, 0, 100, 100}, {bs::kSolid, 0, 0});  // at the printable area's corner
  ASSERT_GT((*dc)->endPage(), 0);
  printer.setMapMode(mm::kLoMetric);  // kept on the next page
  ASSERT_GT((*dc)->startPage(), 0);
  printer.fillRect({0, -254, 254, -508}, {bs::kSolid, 0, 0});  // an inch down, an inch square
  ASSERT_GT((*dc)->endPage(), 0);
  ASSERT_GT((*dc)->endDoc(), 0);
  EXPECT_EQ(pages, (std::vector<std::pair<int, int32_t>>{{1, 100 * 100}, {2, 100 * 100}}));
  EXPECT_EQ((*dc)->outputPath(), doc.output);

  const auto prefix = machine().tempDir() / "page";
  const std::string command = "pdftoppm -r 50 '" + doc.output.string() + "' '" + prefix.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const Ppm one = readPpm(machine().tempDir() / "page-1.ppm");
  const Ppm two = readPpm(machine().tempDir() / "page-2.ppm");
  EXPECT_FALSE(std::filesystem::exists(machine().tempDir() / "page-3.ppm"));
  // 210 x 297 mm at 50 dpi, 413.4 x 584.6 pixels, which pdftoppm rounds up.
  EXPECT_EQ(one.width, 414);
  EXPECT_EQ(one.height, 585);
  EXPECT_EQ(two.width, 414);
  // Page 1: the square from 25 to 75 at 50 dpi; page 2 one inch further down.
  EXPECT_LT(one.grey(50, 50), 64);
  EXPECT_GT(one.grey(20, 20), 192);
  EXPECT_GT(one.grey(50, 100), 192);
  EXPECT_LT(two.grey(50, 100), 64);
  EXPECT_GT(two.grey(50, 50), 192);
}

TEST_F(GdiPrinter, BitmapPagesOnlyAndAbortedDocuments) {
  PrinterInfo fax = a4();
  fax.name = "Fax";
  fax.dpiX = fax.dpiY = 200;
  fax.bits = 1;
  ASSERT_TRUE(addPrinter(fax).ok());
  auto dc = PrinterDc::create("Fax");
  ASSERT_TRUE(dc.ok());
  DocInfo doc;
  doc.pdf = false;
  int seen = 0;
  doc.onPage = [&](const Bitmap& page, int) {
    EXPECT_EQ(page.bits(), 1u);
    EXPECT_EQ(page.width(), 1653);
    ++seen;
  };
  EXPECT_EQ((*dc)->startPage(), 0);  // no document yet
  ASSERT_GT((*dc)->startDoc(doc), 0);
  EXPECT_EQ((*dc)->startDoc(doc), 0);  // one at a time
  ASSERT_GT((*dc)->startPage(), 0);
  ASSERT_GT((*dc)->endPage(), 0);
  EXPECT_LT((*dc)->endPage(), 0);
  ASSERT_GT((*dc)->endDoc(), 0);
  EXPECT_EQ(seen, 1);

  // An aborted document leaves no file behind; without a path the PDF goes to the spool folder.
  DocInfo spooled;
  ASSERT_GT((*dc)->startDoc(spooled), 0);
  const auto path = (*dc)->outputPath();
  EXPECT_EQ(path.parent_path(), machine().windowsDir() / "spool" / "PRINTERS");
  ASSERT_GT((*dc)->startPage(), 0);
  EXPECT_GT((*dc)->abortDoc(), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(GdiPrinter, MetafileRecordedForThePrinterPlaysOntoItsPage) {
  ASSERT_TRUE(addPrinter(a4()).ok());
  auto dc = PrinterDc::create("Office Printer");
  ASSERT_TRUE(dc.ok());
  // An inch-square block recorded against the printer at 100 dpi, its frame a 2-inch square.
  const Rect frame{0, 0, 5080, 5080};
  auto recorder = MetafileDc::create(dc->get(), &frame);
  EXPECT_EQ(recorder->getDeviceCaps(caps::kLogPixelsX), 100);
  recorder->fillRect({50, 50, 150, 150}, {bs::kSolid, 0, 0});
  const Metafile mf = recorder->close();
  int32_t black = -1;
  Bitmap copy;
  DocInfo doc;
  doc.pdf = false;
  doc.onPage = [&](const Bitmap& page, int) {
    black = gditest::countColour(page, 0);
    copy = std::move(Bitmap::create(page.width(), page.height(), page.bits())).value();
    std::copy(page.pixels().begin(), page.pixels().end(), copy.pixels().begin());
  };
  ASSERT_GT((*dc)->startDoc(doc), 0);
  ASSERT_GT((*dc)->startPage(), 0);
  // Played twice as large: two inches square, an inch in from the printable area's corner.
  ASSERT_TRUE((*dc)->playMetafile(mf, {0, 0, 400, 400}));
  ASSERT_GT((*dc)->endPage(), 0);
  ASSERT_GT((*dc)->endDoc(), 0);
  EXPECT_EQ(black, 200 * 200);
  EXPECT_EQ(copy.colorAt(50 + 100, 50 + 100), 0u);  // the sheet's pixels: margin + inch
  EXPECT_EQ(copy.colorAt(50 + 299, 50 + 299), 0u);
  EXPECT_EQ(copy.colorAt(50 + 99, 50 + 100), 0xFFFFFFu);
}
