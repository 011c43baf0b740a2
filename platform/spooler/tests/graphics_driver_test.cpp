// Documents printed through a graphics driver: the application's pages, spooled as our metafile,
// reach the test graphics driver page by page on the printer's spooler thread, and what the
// driver writes reaches the port.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/gdi.h"
#include "plat/module_testing.h"
#include "plat/print_job.h"
#include "plat/print_ui.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "plat/spooler_testing.h"
#include "plat/ui_model.h"
#include "plat/win32.h"
#include "print_test_support.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"
#include "testapp/test_document.h"

namespace {

using namespace plat;

// A port monitor that keeps what each document wrote to the port.
struct Captured {
  // The port functions run on the spooler's thread while the test reads on its own, so documents
  // is touched only with this lock held.
  std::mutex lock;
  std::vector<std::vector<uint8_t>> documents;
};
// One object for the whole process, which outlives each test; that is why SetUp empties it.
Captured& captured() {
  static Captured c;
  return c;
}
// Every opened port hands out the same shared object, so closePort has nothing to free.
int32_t openPort(MonitorText, MonitorPort* port) {
  *port = &captured();
  return 1;
}
// Starts a new entry for each document started on the port, not for each job: a job that is
// restarted leaves two entries.
int32_t startDocPort(MonitorPort, MonitorText, uint32_t, uint32_t, const DocInfo1*) {
  std::lock_guard g(captured().lock);
  captured().documents.emplace_back();
  return 1;
}
// Appends to the newest entry, so startDocPort must have run before: back() on an empty list is
// undefined.
int32_t writePort(MonitorPort, const uint8_t* data, uint32_t size, uint32_t* written) {
  std::lock_guard g(captured().lock);
  captured().documents.back().insert(captured().documents.back().end(), data, data + size);
  *written = size;
  return 1;
}
// The end of a document leaves no trace here. An entry is visible from its start on, so tests wait
// on the job's state before they read what was captured.
int32_t endDocPort(MonitorPort) { return 1; }
int32_t closePort(MonitorPort) { return 1; }
int32_t initCapture(MonitorText, MonitorTable* table) {
  *table = spool::portMonitorTable(openPort, startDocPort, writePort, endDocPort, closePort);
  return 1;
}

// One page as the test driver wrote it.
struct DriverPage {
  uint32_t number = 0, width = 0, height = 0, bits = 0, stride = 0;
  std::vector<uint8_t> rows;
};
struct DriverDocument {
  uint32_t jobId = 0;
  std::string name;
  std::vector<DriverPage> pages;
  // A value that stands for "no END record seen", so that a document cut off without one is not
  // taken for one that ended with flags 0.
  uint32_t endFlags = 0xFFFFFFFF;
};

// Walks the driver's output record by record, each opened by a four-character tag. DOC holds the
// job id, the name's length and the name; PAGE five numbers and then stride * height bytes of
// rows; END the flags. Everything is copied out, so the bytes may be a temporary, as in
// parse(documents()[0]).
DriverDocument parse(std::span<const uint8_t> bytes) {
  DriverDocument doc;
  ByteReader r(bytes);
  while (r.ok() && !r.atEnd()) {
    const std::span<const uint8_t> tag = r.take(4);
    const std::string t(tag.begin(), tag.end());
    if (t == "DOC ") {
      doc.jobId = r.le32();
      const std::span<const uint8_t> name = r.take(r.le32());
      doc.name.assign(name.begin(), name.end());
    } else if (t == "PAGE") {
      DriverPage p;
      // The comma operator evaluates from left to right, so the fields are read in the order they
      // have in the stream.
      p.number = r.le32(), p.width = r.le32(), p.height = r.le32(), p.bits = r.le32(), p.stride = r.le32();
      // Widened before the multiplication, so that a large page does not wrap at 32 bits.
      const std::span<const uint8_t> rows = r.take(size_t(p.stride) * p.height);
      p.rows.assign(rows.begin(), rows.end());
      doc.pages.push_back(std::move(p));
    } else if (t == "END ") {
      doc.endFlags = r.le32();
    } else {
      // Without a known tag the record's length is unknown too, so there is no next record to go
      // on to and the loop ends.
      ADD_FAILURE() << "unknown record " << t;
      break;
    }
  }
  // Fails when a record was shorter than its own lengths promised.
  EXPECT_TRUE(r.ok());
  return doc;
}

// Puts "Test Printer" on the port CAP1:, whose monitor is the capture functions above, registered
// as if they were a library. A test prints, waits for the job to leave the queue or reach a state,
// and then parses what documents() returns.
class GraphicsDriverTest : public svtest::MachineFixture {
 protected:
  // Each step needs the one before: the module is registered before the monitor that names it,
  // then come the port of that monitor and the printer on that port. Resolution and Bits go in
  // last, through the open handle.
  void SetUp() override {
    MachineFixture::SetUp();
    {
      std::lock_guard g(captured().lock);
      captured().documents.clear();
    }
    registerTestModule("capturemon.dll", {{0, "InitializeMonitorEx", reinterpret_cast<void*>(&initCapture)}});
    ASSERT_TRUE(AddMonitor("Capture", "capturemon.dll"));
    ASSERT_TRUE(AddPort("CAP1:", "Capture"));
    ASSERT_TRUE(spool::addTestGraphicsPrinter(SV_TEST_GFX_DRIVER, "CAP1:")) << lastError();
    ASSERT_TRUE(OpenPrinter("Test Printer", &m_printer));
    setDword("Resolution", 50);
    setDword("Bits", 24);
  }
  // The spooler stops before the module is unregistered, since its thread calls the port functions
  // that the module supplied.
  void TearDown() override {
    spoolerShutdown();
    ClosePrinter(m_printer);
    unregisterTestModule("capturemon.dll");
    MachineFixture::TearDown();
  }

  // A failed ASSERT in here leaves only this helper; the test goes on with the failure recorded.
  void setDword(const char* name, uint32_t value) {
    uint8_t data[4];
    storeLe32(data, value);
    ASSERT_EQ(SetPrinterData(m_printer, name, 4, data, 4), 0u);
  }

  // Prints the test application's document; its job id.
  uint32_t printTestDocument() {
    return spooltest::printPages("Test Printer", "Test page", svprintapp::kPages,
                                 [](gdi::Dc& dc, int page, const ddi::GdiInfo& device) {
                                   svprintapp::drawPage(dc, page, int32_t(device.horzRes), int32_t(device.vertRes));
                                 });
  }

  bool jobQueued(uint32_t id) { return spooltest::jobQueued(m_printer, id); }

  // Returns a copy taken under the lock, so the caller can parse it while the spooler's thread
  // goes on writing.
  std::vector<std::vector<uint8_t>> documents() {
    std::lock_guard g(captured().lock);
    return captured().documents;
  }

  HPRINTER m_printer = nullptr;
};

// The pixels our drawing layer gives for the same calls straight into a bitmap.
gdi::Bitmap directRendering(int page, const DriverPage& p, uint32_t dpi) {
  // Takes size and depth from the page the driver wrote, so that both images have the same layout.
  // The dpi must be the printer's resolution, for the drawing gets the page size in pixels just as
  // printTestDocument passes it.
  gdi::Bitmap b = *gdi::Bitmap::create(int32_t(p.width), int32_t(p.height), p.bits);
  b.fill(0xFFFFFF);
  b.setDpi(int32_t(dpi), int32_t(dpi));
  auto dc = gdi::Dc::onBitmap(b);
  svprintapp::drawPage(*dc, page, int32_t(p.width), int32_t(p.height));
  return b;
}

TEST_F(GraphicsDriverTest, PagesReachTheDriverWithTheDrawingLayersPixels) {
  const uint32_t id = printTestDocument();
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(svtest::eventually([&] { return !jobQueued(id); }));
  ASSERT_EQ(documents().size(), 1u);
  const DriverDocument doc = parse(documents()[0]);
  EXPECT_EQ(doc.jobId, id);
  EXPECT_EQ(doc.name, "Test page");
  EXPECT_EQ(doc.endFlags, 0u);
  ASSERT_EQ(doc.pages.size(), size_t(svprintapp::kPages));
  for (int page = 1; page <= svprintapp::kPages; ++page) {
    const DriverPage& p = doc.pages[size_t(page) - 1];
    EXPECT_EQ(p.number, uint32_t(page));
    // Integer division cuts the fraction: 827 * 50 / 100 is 413, and the height 1169 * 50 / 100 is
    // 584.
    EXPECT_EQ(p.width, 827u * 50 / 100);
    EXPECT_EQ(p.height, 1169u * 50 / 100);
    const gdi::Bitmap expected = directRendering(page, p, 50);
    // Checked with ASSERT because std::equal below runs over the length of p.rows and does not
    // look at where the expected pixels end.
    ASSERT_EQ(p.stride, expected.stride());
    EXPECT_TRUE(std::equal(p.rows.begin(), p.rows.end(), expected.pixels().begin())) << "page " << page;
    // The page is not blank.
    EXPECT_NE(std::count(p.rows.begin(), p.rows.end(), uint8_t(0xFF)), ptrdiff_t(p.rows.size()));
  }
  EXPECT_FALSE(std::filesystem::exists(spoolFilePath(id)));
}

TEST_F(GraphicsDriverTest, JobsArePausedCancelledAndRestarted) {
  // With the printer paused the three jobs gather in the queue, so cancelling, pausing and the
  // restart setting all take effect before any page is printed.
  ASSERT_TRUE(SetPrinter(m_printer, spool::kPrinterControlPause));
  const uint32_t first = printTestDocument();
  const uint32_t second = printTestDocument();
  const uint32_t third = printTestDocument();
  ASSERT_TRUE(SetJob(m_printer, first, spool::kJobControlCancel));
  ASSERT_TRUE(SetJob(m_printer, second, spool::kJobControlPause));
  setDword("RestartAtPage", 1);  // the third job starts over after its first page
  ASSERT_TRUE(SetPrinter(m_printer, spool::kPrinterControlResume));

  // The third job overtakes the second, which stays paused in the queue, so waiting for the third
  // is enough.
  ASSERT_TRUE(svtest::eventually([&] { return !jobQueued(third); }));
  EXPECT_FALSE(jobQueued(first));
  EXPECT_FALSE(std::filesystem::exists(spoolFilePath(first)));
  JobInfo1 info;
  ASSERT_TRUE(GetJob(m_printer, second, &info));
  EXPECT_NE(info.status & spool::kJobStatusPaused, 0u);
  // The restart ended the first document on the port after its first page and printed the job
  // again from its start.
  ASSERT_EQ(documents().size(), 2u);
  // The port saw the same job twice: entry 0 has one page and the abort flag, entry 1 has all the
  // pages and ends with flags 0.
  const DriverDocument cut = parse(documents()[0]), again = parse(documents()[1]);
  EXPECT_EQ(cut.jobId, third);
  EXPECT_EQ(cut.pages.size(), 1u);
  EXPECT_EQ(cut.endFlags, ddi::kEndDocAbort);
  EXPECT_EQ(again.jobId, third);
  EXPECT_EQ(again.pages.size(), size_t(svprintapp::kPages));
  EXPECT_EQ(again.endFlags, 0u);

  ASSERT_TRUE(SetJob(m_printer, second, spool::kJobControlResume));
  ASSERT_TRUE(svtest::eventually([&] { return !jobQueued(second); }));
  ASSERT_EQ(documents().size(), 3u);
  EXPECT_EQ(parse(documents()[2]).jobId, second);
}

TEST_F(GraphicsDriverTest, AFailingDriverLeavesTheJobInErrorWithItsSpoolFile) {
  setDword("FailAtPage", 2);
  const uint32_t id = printTestDocument();
  JobInfo1 info;
  // A failed job stays in the queue, so the wait is for its error status and not for it to vanish.
  // info is looked at only after GetJob has filled it.
  ASSERT_TRUE(
      svtest::eventually([&] { return GetJob(m_printer, id, &info) && (info.status & spool::kJobStatusError) != 0; }));
  EXPECT_TRUE(std::filesystem::exists(spoolFilePath(id)));
  // The port got the document as far as the driver sent it, and its end.
  ASSERT_EQ(documents().size(), 1u);
  // FailAtPage is 2, so page 1 is whole on the port and page 2 is missing.
  EXPECT_EQ(parse(documents()[0]).pages.size(), 1u);
  // The spooler lives on: the next job prints.
  setDword("FailAtPage", 0);
  const uint32_t next = printTestDocument();
  ASSERT_TRUE(svtest::eventually([&] { return !jobQueued(next); }));
  // The failed document keeps entry 0, which makes the next job's document entry 1.
  ASSERT_EQ(documents().size(), 2u);
  EXPECT_EQ(parse(documents()[1]).pages.size(), size_t(svprintapp::kPages));
}

TEST_F(GraphicsDriverTest, ThePrintingPreferencesSheetChangesTheDevModeOfTheNextJob) {
  ui::resetModel();
  std::string caption;
  ui::scriptSheet("Test Printer Printing Preferences", [&](ui::PropertySheet& s) {
    caption = s.pageCaption(0);
    ui::Dialog* page = s.page(0);
    // A failed ASSERT here returns from the script only, not from the test, and the buttons
    // further down are then not pressed.
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->checked(101), 1);  // portrait, as the printer's defaults say
    // 102 is the landscape choice: the pages printed afterwards are 1169 wide and 827 high.
    EXPECT_TRUE(page->click(102));
    EXPECT_TRUE(page->select(103, 1));  // 100 dpi
    EXPECT_TRUE(page->click(104));      // colour pages
    EXPECT_TRUE(s.pressOk());
  });
  EXPECT_EQ(PrintingPreferences(0, "Test Printer"), ddi::kIdOk);
  EXPECT_EQ(caption, "Layout");
  setDword("Bits", 1);  // the preferences' depth wins over the printer data's

  const uint32_t id = printTestDocument();
  ASSERT_TRUE(svtest::eventually([&] { return !jobQueued(id); }));
  ASSERT_EQ(documents().size(), 1u);
  const DriverDocument doc = parse(documents()[0]);
  ASSERT_EQ(doc.pages.size(), size_t(svprintapp::kPages));
  EXPECT_EQ(doc.pages[0].width, 1169u);  // landscape A4 at 100 dpi
  EXPECT_EQ(doc.pages[0].height, 827u);
  EXPECT_EQ(doc.pages[0].bits, 24u);
  const gdi::Bitmap expected = directRendering(2, doc.pages[1], 100);
  EXPECT_TRUE(std::equal(doc.pages[1].rows.begin(), doc.pages[1].rows.end(), expected.pixels().begin()));

  // Cancelled, the sheet changes nothing.
  ui::scriptSheet("Test Printer Printing Preferences", [&](ui::PropertySheet& s) {
    // Picks portrait and then cancels. Had the choice been kept, the width read from the device
    // below would be 827 and not 1169.
    EXPECT_TRUE(s.page(0)->click(101));
    EXPECT_TRUE(s.pressCancel());
  });
  EXPECT_EQ(PrintingPreferences(0, "Test Printer"), ddi::kIdCancel);
  auto job = PrintJob::start("Test Printer", "x");
  ASSERT_TRUE(job);
  EXPECT_EQ((*job)->device().horzRes, 1169u);
}

TEST_F(GraphicsDriverTest, ADevModeWhoseSizesLieIsRefused) {
  std::vector<uint8_t> devMode(220 + 8, 0);
  storeLe16(devMode.data() + 68, 220);
  // 220 + 9 claims 229 bytes, but the record holds 228.
  storeLe16(devMode.data() + 70, 9);  // one byte more than there is
  auto job = PrintJob::start("Test Printer", "x", devMode);
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error(), err::kInvalidParameter);
  // The private length is put right before the public size is spoiled, so each refusal has a
  // single cause.
  storeLe16(devMode.data() + 70, 8);
  storeLe16(devMode.data() + 68, 100);  // no public part of that size
  EXPECT_FALSE(PrintJob::start("Test Printer", "x", devMode));
  // 300 bytes are more than the full record of 228 needs. A short output buffer gives the same
  // error, so the room makes sure that it is the input that is refused.
  std::vector<uint8_t> out(300);
  EXPECT_EQ(DocumentProperties(0, m_printer, nullptr, out, devMode, ddi::kDmModify | ddi::kDmCopy), -1);
  EXPECT_EQ(lastError(), err::kInvalidParameter);
}

TEST_F(GraphicsDriverTest, DriversLoadOnlyFromTheDriverFolder) {
  // A driver whose library names a path outside the driver folder is never loaded.
  for (const char* library : {"../libsvtestgfx.so", "C:\\x\\svtestgfx.dll", "missing.dll"}) {
    RegKey key;
    ASSERT_EQ(key.open(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Print\\Drivers\\Test Graphics",
                       access::kKeyAllAccess),
              0);
    ASSERT_EQ(key.writeString("Driver", library), 0);
    auto job = PrintJob::start("Test Printer", "x");
    EXPECT_FALSE(job) << library;
    // A bare file name passes the check on the path and fails only when the module is looked for;
    // the two names with a path are refused as parameters. The string_view makes this compare
    // characters, not pointers.
    EXPECT_EQ(job.error(), std::string_view(library) == "missing.dll" ? err::kModNotFound : err::kInvalidParameter)
        << library;
  }
}

// A device context as CreateDC makes it: the device's answers before any document, the stretch
// mode carried onto the page, a DIB stretched to twice its size, and the calls out of order.
TEST_F(GraphicsDriverTest, APrinterDeviceContextPrintsItsPagesAsOneDocument) {
  EXPECT_EQ(devicesEntry("Test Printer"), "winspool,CAP1:");
  EXPECT_EQ(devicesEntry("Nowhere"), "");
  for (const char* driver : {"svprint", ""}) {
    auto refused = PrinterDeviceContext::create(driver, "Test Printer");
    ASSERT_FALSE(refused) << driver;
    EXPECT_EQ(refused.error(), err::kInvalidParameter);
  }
  // The upper-case name gets past the driver check, for the error is about the printer: the driver
  // name is compared without regard to case.
  auto missing = PrinterDeviceContext::create("WINSPOOL", "Nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), spool::kErrorInvalidPrinterName);

  auto dc = PrinterDeviceContext::create("winspool", "Test Printer");
  ASSERT_TRUE(dc) << dc.error();
  PrinterDeviceContext& c = **dc;
  EXPECT_EQ(c.getDeviceCaps(gdi::caps::kTechnology), gdi::caps::kRasPrinter);
  EXPECT_EQ(c.getDeviceCaps(gdi::caps::kLogPixelsX), 50);
  EXPECT_TRUE(c.getDeviceCaps(gdi::caps::kRasterCaps) & gdi::caps::kRcStretchDib);
  const int width = c.getDeviceCaps(gdi::caps::kHorzRes);
  EXPECT_GT(width, 0);
  // Nothing to end or draw on before a document and a page.
  EXPECT_EQ(c.startPage(), 0);
  EXPECT_EQ(c.endPage(), 0);
  EXPECT_EQ(c.endDoc(), 0);
  EXPECT_EQ(c.page(), nullptr);

  // Returns the mode in force until now, here the default. It is set before any page exists, so
  // the page has to take it over when it starts.
  EXPECT_EQ(c.setStretchBltMode(gdi::kColorOnColor), gdi::kBlackOnWhite);
  const int id = c.startDoc("Scanned");
  ASSERT_GT(id, 0);
  EXPECT_EQ(c.startDoc("Again"), 0);  // one document at a time
  ASSERT_EQ(c.startPage(), 1);
  ASSERT_NE(c.page(), nullptr);
  gdi::Bitmap dib = *gdi::Bitmap::create(4, 3, 24);
  dib.fill(gdi::rgb(0, 0, 0));
  // The answer is the number of source lines used, 3, and not the 6 lines they cover on the page.
  EXPECT_EQ(c.page()->stretchDiBits(0, 0, 8, 6, 0, 0, 4, 3, dib, gdi::rop::kSrcCopy), 3);
  EXPECT_EQ(c.endPage(), 1);
  EXPECT_EQ(c.endDoc(), 1);
  ASSERT_TRUE(svtest::eventually([&] { return !jobQueued(uint32_t(id)) && documents().size() == 1; }));
  const DriverDocument doc = parse(documents()[0]);
  EXPECT_EQ(doc.name, "Scanned");
  ASSERT_EQ(doc.pages.size(), 1u);
  const DriverPage& page = doc.pages[0];
  auto black = [&](uint32_t x, uint32_t y) {
    // Three bytes per pixel, which holds because SetUp sets Bits to 24. Rows are stride bytes
    // apart, which can be more than width * 3.
    const uint8_t* p = page.rows.data() + size_t(y) * page.stride + x * 3;
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
  };
  // The 4 x 3 bitmap doubled covers x 0 to 7 and y 0 to 5, so (7, 5) is its last pixel, and (8, 5)
  // and (7, 6) lie just outside.
  EXPECT_TRUE(black(0, 0));
  EXPECT_TRUE(black(7, 5));
  EXPECT_FALSE(black(8, 5));
  EXPECT_FALSE(black(7, 6));

  // An aborted document leaves the queue.
  ASSERT_GT(c.startDoc("Dropped"), 0);
  ASSERT_EQ(c.startPage(), 1);
  EXPECT_EQ(c.abortDoc(), 1);
  // The first abort closed the document, so there is nothing left for a second one to drop.
  EXPECT_EQ(c.abortDoc(), 0);
  EXPECT_TRUE(svtest::eventually([&] {
    std::vector<JobInfo1> jobs;
    return EnumJobs(m_printer, 0, 100, &jobs) && jobs.empty();
  }));
}

}  // namespace

namespace {

using namespace plat;

TEST(EngineCalls, PalettesStretchesAndBandMarksAnswerAsDriversExpect) {
  struct PaletteCase {
    uint32_t mode, count;
    bool made;
  };
  const uint32_t colours[2] = {0x000000, 0xFFFFFF};
  // An indexed palette needs 1 to 256 colours, so 0 and 257 are refused. The RGB and BGR modes are
  // made with none, and 0x40 is no known mode.
  for (const PaletteCase& c : {PaletteCase{ddi::kPalIndexed, 2, true}, PaletteCase{ddi::kPalIndexed, 0, false},
                               PaletteCase{ddi::kPalIndexed, 257, false}, PaletteCase{ddi::kPalRgb, 0, true},
                               PaletteCase{ddi::kPalBgr, 0, true}, PaletteCase{0x40, 0, false}}) {
    // A value that no call here sets, so that reading 0 after a success proves that the call
    // cleared the error itself.
    setLastError(0xDEADBEEF);
    ddi::HPALETTE p = EngCreatePalette(c.mode, c.count, colours, 0, 0, 0);
    EXPECT_EQ(p != nullptr, c.made) << c.mode << " " << c.count;
    EXPECT_EQ(lastError(), c.made ? 0u : err::kInvalidParameter);
    if (p != nullptr) {
      EXPECT_EQ(EngDeletePalette(p), 1);
      // A deleted palette's handle is refused the second time with an error of its own.
      EXPECT_EQ(EngDeletePalette(p), 0);
      EXPECT_EQ(lastError(), err::kInvalidHandle);
    }
  }
  // A stretch between two engine surfaces: a 2 x 2 source doubled onto 4 x 4.
  ddi::HSURF from = EngCreateBitmap({2, 2}, 8, ddi::kBmf24Bpp, ddi::kBmfTopDown, nullptr);
  // Rows are padded to four bytes: 4 pixels of 3 bytes make 12, while the source's 2 pixels make 6
  // and take 8.
  ddi::HSURF to = EngCreateBitmap({4, 4}, 12, ddi::kBmf24Bpp, ddi::kBmfTopDown, nullptr);
  ddi::SurfObj* s = EngLockSurface(from);
  ddi::SurfObj* t = EngLockSurface(to);
  ddi::RectL one{0, 0, 1, 1};
  // Only pixel (0, 0) is coloured. The others stay black, as the new bitmap starts out with zero
  // bytes.
  ASSERT_EQ(EngEraseSurface(s, &one, 0x0000FF), 1);
  ddi::RectL source{0, 0, 2, 2}, target{0, 0, 4, 4}, empty{2, 2, 2, 2};
  EXPECT_EQ(EngStretchBlt(t, s, nullptr, nullptr, nullptr, nullptr, nullptr, &target, &source, nullptr,
                          ddi::kStretchHalftone),
            1);
  const auto* row = static_cast<const uint8_t*>(t->bits);
  // Pixels 0 and 1 are the source's blue (0, 0), blue byte first; pixel 2 its black (1, 0).
  EXPECT_EQ((std::vector<uint8_t>(row, row + 9)), (std::vector<uint8_t>{0xFF, 0, 0, 0xFF, 0, 0, 0, 0, 0}));
  // The last palette case left this same error behind, so it is cleared to show that the empty
  // target sets it.
  setLastError(0);
  EXPECT_EQ(EngStretchBlt(t, s, nullptr, nullptr, nullptr, nullptr, nullptr, &empty, &source, nullptr, 0), 0);
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  EXPECT_EQ(EngMarkBandingSurface(from), 1);
  EXPECT_EQ(EngDeleteSurface(from), 1);
  // The same call succeeded before the deletion, so the refusal is due to the dead handle alone.
  EXPECT_EQ(EngMarkBandingSurface(from), 0);
  EXPECT_EQ(lastError(), err::kInvalidHandle);
  EXPECT_EQ(EngDeleteSurface(to), 1);
}

}  // namespace
