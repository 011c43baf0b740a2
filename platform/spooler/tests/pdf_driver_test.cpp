// The machine's PDF printer: a document's pages through the PDF graphics driver to a file port of
// the local port monitor, read back as a PDF.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/gdi.h"
#include "plat/print_job.h"
#include "plat/spooler.h"
#include "plat/win32.h"
#include "print_test_support.h"
#include "svtest/machine_fixture.h"
#include "svtest/pdf_pages.h"
#include "svtest/wait.h"

namespace {

using namespace plat;
namespace fs = std::filesystem;

// Serves as both the port's name and the Windows path of the file the port writes; output() turns
// it into the host path.
constexpr char kPort[] = "C:/Output/printed.pdf";

class PdfDriverTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    ASSERT_TRUE(AddMonitor("Local Port", "localspl.dll"));
    ASSERT_TRUE(AddPort(kPort, "Local Port"));
    DriverInfo3 driver;
    driver.name = "PDF";
    driver.driverPath = SV_PDF_DRIVER;
    ASSERT_TRUE(AddPrinterDriver(3, driver)) << lastError();
    ASSERT_TRUE(AddPrinter({"PDF", kPort, "PDF", 0, {}}));
    ASSERT_TRUE(OpenPrinter("PDF", &m_printer));
    // Resolution is stored as a four-byte little-endian number of type 4, REG_DWORD. At 100 dpi a
    // device unit equals a pixel of the pages rasterised at 100 below, so drawing coordinates can
    // be used to read colours.
    uint8_t dpi[4];
    storeLe32(dpi, 100);
    ASSERT_EQ(SetPrinterData(m_printer, "Resolution", 4, dpi, 4), 0u);
  }
  void TearDown() override {
    spoolerShutdown();
    ClosePrinter(m_printer);
    MachineFixture::TearDown();
  }
  fs::path output() { return machine().pathFromWindows(kPort); }

  // Prints one page per colour, each with a square of it at (100, 200) to (300, 400); the job id.
  uint32_t print(const std::vector<gdi::COLORREF>& colours) {
    // Pages count from 1 and the vector from 0, hence page - 1.
    return spooltest::printPages(
        "PDF", "Squares", int(colours.size()), [&](gdi::Dc& dc, int page, const ddi::GdiInfo&) {
          (void)dc.fillRect({100, 200, 300, 400}, {gdi::bs::kSolid, colours[size_t(page - 1)], 0});
        });
  }
  bool queued(uint32_t id) { return spooltest::jobQueued(m_printer, id); }

  HPRINTER m_printer = nullptr;
};

TEST_F(PdfDriverTest, PagesBecomeAPdfOnTheFilePortAndTheNextDocumentReplacesIt) {
  if (!svtest::pdf::available())
    GTEST_SKIP() << "pdfinfo / pdftoppm are not installed (Debian package poppler-utils)";
  auto device = printerDevice("PDF");
  ASSERT_TRUE(device);
  // 210 mm / 25.4 * 100 is 826.8 and 297 mm gives 1169.3; both are cut to whole pixels.
  EXPECT_EQ(device->horzRes, 826u);  // A4 at 100 dpi, the whole sheet
  EXPECT_EQ(device->vertRes, 1169u);
  EXPECT_EQ(device->logPixelsX, 100u);
  // The port does not create its folder, as the other test shows, so it has to exist before
  // printing.
  ASSERT_TRUE(files::createDirectories(output().parent_path()));

  struct Document {
    std::vector<gdi::COLORREF> colours;
  };
  // Two pages, then one. A page count of 1 after the second document shows that the file was
  // replaced and not added to.
  const Document documents[] = {{{gdi::rgb(255, 0, 0), gdi::rgb(0, 0, 255)}}, {{gdi::rgb(0, 160, 0)}}};
  for (const Document& d : documents) {
    SCOPED_TRACE(d.colours.size());
    const uint32_t id = print(d.colours);
    ASSERT_NE(id, 0u);
    // The file is read only once the job has left the queue, since before that it may not be
    // complete.
    ASSERT_TRUE(svtest::eventually([&] { return !queued(id); }));
    ASSERT_EQ(svtest::pdf::pageCount(output(), machine().tempDir()), int(d.colours.size()));
    EXPECT_FALSE(fs::exists(output().string() + ".part"));
    for (size_t n = 0; n < d.colours.size(); ++n) {
      const svtest::pdf::Raster page = svtest::pdf::page(output(), int(n) + 1, 100, machine().tempDir());
      EXPECT_NEAR(page.width, 826, 1);
      EXPECT_NEAR(page.height, 1169, 1);
      // The first two points lie just inside opposite corners of the square, the next two just
      // outside its left and right edges at 100 and 300, so a shift or a wrong scale shows.
      EXPECT_EQ(page.at(101, 201), d.colours[n]);
      EXPECT_EQ(page.at(298, 398), d.colours[n]);
      EXPECT_EQ(page.at(98, 300), 0xFFFFFFu);
      EXPECT_EQ(page.at(301, 300), 0xFFFFFFu);
    }
  }
}

TEST_F(PdfDriverTest, APortFileThatCannotBeWrittenLeavesTheJobInError) {
  // The port's folder does not exist.
  const uint32_t id = print({gdi::rgb(255, 0, 0)});
  ASSERT_NE(id, 0u);
  JobInfo1 info;
  // The status is tested as a bit, so other bits may be set beside it; the wait goes on until the
  // error appears.
  ASSERT_TRUE(
      svtest::eventually([&] { return GetJob(m_printer, id, &info) && (info.status & spool::kJobStatusError); }));
  EXPECT_FALSE(fs::exists(output()));
}

}  // namespace
