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

// The PDF carries each page's text where the page's bitmap has it: pdftotext finds the words
// of each page at the pen positions, in points of the sheet.
TEST_F(GdiPrinter, ThePdfHoldsThePagesTextWhereTheBitmapDrawsIt) {
  ASSERT_TRUE(addPrinter(a4()).ok());
  auto dc = PrinterDc::create("Office Printer");
  ASSERT_TRUE(dc.ok());
  Dc& printer = **dc;
  DocInfo doc;
  doc.name = "Letter";
  doc.output = machine().tempDir() / "letter.pdf";
  std::vector<Rect> inked;  // where each page's bitmap has black pixels
  doc.onPage = [&](const Bitmap& page, int) {
    Rect r{page.width(), page.height(), 0, 0};
    for (int32_t y = 0; y < page.height(); ++y)
      for (int32_t x = 0; x < page.width(); ++x)
        if (page.colorAt(x, y) == 0)
          r = {std::min(r.left, x), std::min(r.top, y), std::max(r.right, x + 1), std::max(r.bottom, y + 1)};
    inked.push_back(r);
  };
  ASSERT_GT((*dc)->startDoc(doc), 0);
  for (const char* word : {"Invoice", "Remittance"}) {
    ASSERT_GT((*dc)->startPage(), 0);
    ASSERT_TRUE(printer.textOut(100, 200, word));
    ASSERT_GT((*dc)->endPage(), 0);
  }
  ASSERT_GT((*dc)->endDoc(), 0);
  ASSERT_EQ(inked.size(), 2u);

  const auto boxes = machine().tempDir() / "letter.html";
  const std::string command = "pdftotext -bbox '" + doc.output.string() + "' '" + boxes.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(boxes);
  std::string line;
  struct Word {
    int page;
    double xMin, yMin, xMax, yMax;
    std::string text;
  };
  std::vector<Word> words;
  int page = 0;
  while (std::getline(in, line)) {
    if (line.find("<page ") != std::string::npos)
      ++page;
    Word w{page, 0, 0, 0, 0, {}};
    char text[64] = {};
    const size_t at = line.find("<word ");
    if (at != std::string::npos &&
        std::sscanf(line.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\">%63[^<]", &w.xMin,
                    &w.yMin, &w.xMax, &w.yMax, text) == 5) {
      w.text = text;
      words.push_back(w);
    }
  }
  ASSERT_EQ(words.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(words[i].text);
    EXPECT_EQ(words[i].page, static_cast<int>(i) + 1);
    EXPECT_EQ(words[i].text, i == 0 ? "Invoice" : "Remittance");
    // 100 dpi: a pixel is 0.72 points; the word's box holds the inked pixels within a pixel or
    // two of the font's side bearings, and starts at the pen position 150 pixels in.
    const double pt = 0.72;
    EXPECT_NEAR(words[i].xMin, 150 * pt, 3 * pt);
    EXPECT_NEAR(words[i].xMax, inked[i].right * pt, 3 * pt);
    EXPECT_LE(words[i].yMin, inked[i].top * pt + pt);
    EXPECT_GE(words[i].yMax, inked[i].bottom * pt - 3 * pt);
    EXPECT_NEAR(words[i].yMin, 250 * pt, 4 * pt);
  }
}
