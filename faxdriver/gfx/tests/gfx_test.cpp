// The fax printer's graphics driver: its table and device values, and documents printed through
// the spooler's print processor into it: the page-job file the spooler component writes, page by
// page against our drawing layer's own pixels, and the document packet on the fax IPC stream.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fax_packet.h"
#include "faxdm.h"
#include "faxdrvgfx.h"
#include "faxdrvspool.h"
#include "plat/bytes.h"
#include "plat/gdi.h"
#include "plat/module_testing.h"
#include "plat/network.h"
#include "plat/print_job.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "plat/spooler_testing.h"
#include "plat/ui.h"
#include "plat/win32.h"
#include "svfaxmsg.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/page_job_pages.h"
#include "svtest/redirector_stand_in.h"
#include "svtest/wait.h"
#include "testapp/fax_test_document.h"

namespace {

using namespace plat;
namespace fs = std::filesystem;

// Tests the fax printer driver in two ways: by calling its Drv entries directly, and by printing
// whole documents through the spooler. The fixture sets up a port, driver, printer and device key,
// then opens the server end of the fax mailslot. A printed page goes into a temporary page-job
// file, and the packet read from the mailslot names that file. The tests then compare its pages
// with the same drawing made on a plain bitmap. Printing has to follow the fixture's setup,
// because the hand-off writes to the mailslot and looks up the device key.
constexpr char kFax[] = "Tarvex Sorvana Fax";

// The redirector program as senders look for it in the process list.
SV_CHILD(faxredirector) {
  (void)args;
  // The test program starts itself again with --sv-child=faxredirector, and this body is what then
  // runs in that second process.
  return svtest::runRedirectorStandIn();
}

using svfaxprintapp::drawPage;

// Makes the reference page: the same drawing routine on a memory bitmap with the size, depth and
// dpi of the printed page, so no stored image is needed. The white fill matters because the
// drawing need not cover the paper.
gdi::Bitmap direct(int32_t width, int32_t height, uint32_t bits, int32_t xDpi, int32_t yDpi, bool colours) {
  gdi::Bitmap b = *gdi::Bitmap::create(width, height, bits);
  b.fill(gdi::rgb(255, 255, 255));
  b.setDpi(xDpi, yDpi);
  auto dc = gdi::Dc::onBitmap(b);
  drawPage(*dc, width, height, colours);
  return b;
}

// Every page of a page-job file; a step of the reading that fails fails the test.
svtest::PageJobPages readPageJob(const std::string& path) {
  svtest::PageJobPages job = svtest::readPageJobPages(path);
  // A failed expectation does not stop the caller, which may get fewer pages than it printed. The
  // tests therefore assert the page count before they index a page.
  EXPECT_EQ(job.failure, "");
  return job;
}

using svtest::differences;

// Gives each test its own spooler setup and one mailslot server. Packets left unread would be
// taken by the next read, so a test that prints several documents reads each packet before it
// starts the next.
class FaxGraphicsDriver : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();                                     // svpages is found by name in the program folder
    // The steps build on each other: monitor library, monitor, port, driver, then the printer that
    // names both the port and the driver.
    spool::registerDiscardingPortMonitor("nullport.dll");  // the port the tests print to
    ASSERT_TRUE(AddMonitor("Null", "nullport.dll"));
    ASSERT_TRUE(AddPort("NUL1:", "Null"));
    DriverInfo3 driver;
    driver.name = kFax;
    driver.driverPath = driver.configFile = SV_FAX_GFX_DRIVER;
    ASSERT_TRUE(AddPrinterDriver(3, driver)) << lastError();
    ASSERT_TRUE(AddPrinter({kFax, "NUL1:", kFax, 0, {}}));
    ASSERT_TRUE(OpenPrinter(kFax, &m_printer));
    RegKey device;
    ASSERT_EQ(device.create(HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Devices\\R1"), 0);
    // The hand-off searches the device keys for a FaxDriver value equal to the driver's name and
    // sends the key's own name, cut to 7 characters. This entry is why packets carry the device
    // code R1.
    ASSERT_EQ(device.writeString("FaxDriver", kFax), 0);
    const std::vector<std::string> argv = {fs::read_symlink("/proc/self/exe").string(), "--sv-child=faxredirector"};
    ASSERT_TRUE(registerProgramDouble("svfaxroute.EXE", argv));
    ASSERT_EQ(FxDsDoSetup(), 1);
    // The server end is opened before any document is printed, since the spooler component
    // connects to it as a one-way client when it closes a job.
    m_server = FxDsEstablish(FXDS_SERVER, FXDS_ROUTE_MAILSLOT);
    ASSERT_NE(m_server, nullptr);
  }
  void TearDown() override {
    // The spooler stops first, so that no job is still handing off a document when the mailslot
    // closes.
    spoolerShutdown();
    FxDsShut(m_server);
    EXPECT_EQ(FxDsDoCleanup(), 1);
    ClosePrinter(m_printer);
    resetModuleSeams();
    MachineFixture::TearDown();
  }

  // The printer's DEVMODE with the changes.
  static std::vector<uint8_t> devMode(int16_t orientation, int16_t colour) {
    // Starts from the driver's own defaults, so a test changes just the settings it names.
    // Orientation is 1 for portrait and 2 for landscape; colour is 1 for monochrome and 2 for
    // colour.
    faxdrv::SvFaxDm d;
    faxdrv::SetDefaultDevMode(d, u"Tarvex Sorvana Fax", true);
    storeLe16(d, faxdrv::dm::kOrientation, uint16_t(orientation));
    storeLe16(d, faxdrv::dm::kColor, uint16_t(colour));
    // Colour is recorded twice, in the public part and as a flag in the private part that follows
    // it, so both are set together.
    if (colour == faxdrv::kColour)
      storeLe32(d, faxdrv::kPublicSize + faxdrv::priv::kFlags, faxdrv::priv::kFlagColour);
    return {d.begin(), d.end()};
  }

  // Prints one page and waits for its packet; the packet.
  svfaxmsg::FaxDocumentPacket print(const std::string& name, std::span<const uint8_t> dm, bool colours,
                                    ddi::GdiInfo* device = nullptr) {
    auto job = PrintJob::start(kFax, name, dm);
    EXPECT_TRUE(job) << job.error();
    if (!job)
      return {};
    // Taken before the page starts, because the drawing below is scaled to the resolution the
    // driver reports for this DEVMODE.
    const ddi::GdiInfo info = (*job)->device();
    if (device != nullptr)
      *device = info;
    auto dc = (*job)->startPage();
    EXPECT_TRUE(dc);
    drawPage(**dc, int32_t(info.horzRes), int32_t(info.vertRes), colours);
    EXPECT_TRUE((*job)->endPage());
    auto id = (*job)->end();
    EXPECT_TRUE(id);
    // The wait ends when the job has left the queue, which makes GetJob fail, or when it is marked
    // as failed. A failed job is not reported here; it shows up as a missing packet below.
    EXPECT_TRUE(svtest::eventually([&] {
      JobInfo1 info;
      return !GetJob(m_printer, *id, &info) || (info.status & spool::kJobStatusError) != 0;
    }));
    svfaxmsg::FaxDocumentPacket packet;
    EXPECT_TRUE(svtest::eventually([&] {
      // A read can succeed and still bring no data, which means that nothing has arrived yet, so
      // both cases try again.
      if (FxDsRead(m_server) == 0 || m_server->lpData == nullptr)
        return false;
      // A packet that cannot be decoded also ends the wait: it fails the expectation and the
      // caller gets an empty packet, rather than a timeout that hides the cause.
      auto decoded = svfaxmsg::decodePacket({m_server->lpData, m_server->dwDataSize});
      EXPECT_TRUE(decoded);
      if (decoded)
        packet = *decoded;
      return true;
    }));
    return packet;
  }

  HPRINTER m_printer = nullptr;
  IPC_OBJ* m_server = nullptr;
};

TEST_F(FaxGraphicsDriver, TheTableAndTheUserModeQueryAnswerAsTheEngineAsks) {
  ddi::DrvEnableData data{};
  EXPECT_EQ(DrvEnableDriver(0x00030000, sizeof data, &data), 1);
  EXPECT_EQ(data.driverVersion, 0x00030000u);
  std::vector<uint32_t> indexes;
  for (uint32_t i = 0; i < data.count; ++i)
    indexes.push_back(data.functions[i].index);
  // Compares order as well as content, so adding, dropping or moving an entry in the driver's
  // table means changing this list.
  EXPECT_EQ(indexes, (std::vector<uint32_t>{0, 1, 2, 3, 4, 7, 13, 20, 32, 33, 34, 35, 57, 58}));
  setLastError(0);
  EXPECT_EQ(DrvEnableDriver(0x00010000, sizeof data, &data), 0);
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  EXPECT_EQ(DrvEnableDriver(0x00030000, 8, &data), 0);
  EXPECT_EQ(lastError(), err::kInsufficientBuffer);
  struct Case {
    uint32_t query, size;
    int32_t result;
    uint32_t error, needed;
  };
  // The marker 0xDEADBEEF shows that a successful query leaves the needed size untouched, while
  // both refusals set it to 4.
  for (const Case& c : {Case{1, 4, 1, 0, 0xDEADBEEF}, Case{2, 4, 0, err::kInvalidParameter, 4},
                        Case{1, 2, 0, err::kInsufficientBuffer, 4}}) {
    uint8_t buffer[4] = {};
    uint32_t needed = 0xDEADBEEF;
    setLastError(0);
    EXPECT_EQ(DrvQueryDriverInfo(c.query, buffer, c.size, &needed), c.result) << c.query;
    EXPECT_EQ(lastError(), c.error);
    EXPECT_EQ(needed, c.needed);
    if (c.result == 1) {
      EXPECT_EQ(loadLe32(buffer), 1u);
    }
  }
}

// Checks the reported device values for each DEVMODE, then creates the surface and checks that its
// size and stride agree with them.
TEST_F(FaxGraphicsDriver, TheDeviceFollowsPaperOrientationResolutionAndColour) {
  struct Case {
    int16_t orientation, paper, quality, yRes, colour;
    uint32_t width, height, horzSize, vertSize, bits, aspectXY, pattern;
  };
  // The sizes in millimetres are cut, not rounded: 1728 dots at 200 per inch are 219.456 mm, given
  // as 219, and 2338 are 296.9 mm, given as 296. Landscape swaps the fax width of 1728 onto the
  // vertical axis. The fourth row asks for 400 lines yet expects the 200-line size and aspect.
  const Case cases[] = {
      {1, 9, 200, 200, 1, 1728, 2338, 219, 296, 1, 282, 5},   // A4 portrait
      {2, 1, 200, 200, 1, 2200, 1728, 279, 219, 1, 282, 5},   // Letter landscape
      {1, 9, 200, 400, 1, 1728, 4677, 219, 296, 1, 448, 3},   // fine lines
      {2, 9, 200, 400, 1, 2338, 1728, 296, 219, 1, 282, 3},   // landscape at 400 lines: mode 2
      {1, 9, 400, 400, 2, 3456, 4677, 219, 296, 24, 566, 5},  // colour at 400 dots
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> dm = devMode(c.orientation, c.colour);
    // Bit 0x2 of the DEVMODE fields marks the paper size as set; the paper stored on the next line
    // goes with it.
    storeLe32(dm, faxdrv::dm::kFields, loadLe32(dm, faxdrv::dm::kFields) | 0x2);
    storeLe16(dm, faxdrv::dm::kPaperSize, uint16_t(c.paper));
    storeLe16(dm, faxdrv::dm::kPrintQuality, uint16_t(c.quality));
    storeLe16(dm, faxdrv::dm::kYResolution, uint16_t(c.yRes));
    ddi::GdiInfo g{};
    ddi::DevInfo d{};
    // Filled with a non-null value beforehand, so that the null expected below proves the driver
    // wrote the array.
    ddi::HSURF patterns[3] = {reinterpret_cast<ddi::HSURF>(1), reinterpret_cast<ddi::HSURF>(1),
                              reinterpret_cast<ddi::HSURF>(1)};
    ddi::DHPDEV pdev = DrvEnablePDEV(dm.data(), uint32_t(dm.size()), nullptr, 3, patterns, sizeof g, &g, sizeof d, &d,
                                     nullptr, u"Tarvex Sorvana Fax", m_printer);
    ASSERT_NE(pdev, nullptr) << c.width;
    EXPECT_EQ(
        (std::vector<uint32_t>{g.horzRes, g.vertRes, g.horzSize, g.vertSize, g.bitsPixel, g.aspectXY, g.htPatternSize}),
        (std::vector<uint32_t>{c.width, c.height, c.horzSize, c.vertSize, c.bits, c.aspectXY, c.pattern}))
        << c.orientation << " " << c.paper << " " << c.quality << "x" << c.yRes;
    EXPECT_EQ(g.version, 0x500u);
    EXPECT_EQ(d.graphicsCaps, ddi::kGcapsColorDither);
    EXPECT_EQ(d.ditherFormat, c.bits == 1 ? ddi::kBmf1Bpp : ddi::kBmf24Bpp);
    EXPECT_NE(d.defaultPalette, nullptr);
    EXPECT_EQ(patterns[2], nullptr);
    ddi::HSURF surface = DrvEnableSurface(pdev);
    ASSERT_NE(surface, nullptr);
    const ddi::SurfObj* s = EngLockSurface(surface);
    // A colour surface holds one of eight bands: 4677 lines give 584 rows. This formula fits
    // colour portrait; a colour landscape page is banded across its width, so such a case would
    // need another expectation.
    const int32_t bandRows = c.bits == 24 ? int32_t(c.height) / 8 : int32_t(c.height);
    EXPECT_EQ(s->size.cx, int32_t(c.width));
    EXPECT_EQ(s->size.cy, bandRows);
    // Rows are padded to four bytes: 2200 pixels at 1 bit need 275 bytes and take 276.
    EXPECT_EQ(s->stride, int32_t((c.width * c.bits + 31) / 8 & ~3u));
    DrvDisableSurface(pdev);
    DrvDisablePDEV(pdev);
  }
}

TEST_F(FaxGraphicsDriver, ABadDevModeFromAnApplicationIsReplacedOrRefusedNeverReadPastItsSize) {
  // A private part without the signature is not taken: the defaults' private part stays.
  std::vector<uint8_t> foreign = devMode(1, 1);
  storeLe32(foreign, faxdrv::kPublicSize, 0x12345678);
  // A line width that would show in horzRes if the private part were taken despite its wrong
  // signature.
  storeLe16(foreign, faxdrv::kPublicSize + faxdrv::priv::kLineWidth, 999);
  ddi::GdiInfo g{};
  ddi::DevInfo d{};
  ddi::DHPDEV pdev = DrvEnablePDEV(foreign.data(), uint32_t(foreign.size()), nullptr, 0, nullptr, sizeof g, &g,
                                   sizeof d, &d, nullptr, u"Tarvex Sorvana Fax", m_printer);
  ASSERT_NE(pdev, nullptr);
  EXPECT_EQ(g.horzRes, 1728u);
  DrvDisablePDEV(pdev);
  // A record whose sizes pass its end: the spooler refuses it before any driver sees it, and the
  // driver itself reads only the bytes it is given.
  std::vector<uint8_t> cut = devMode(1, 1);
  cut.resize(200);
  EXPECT_EQ(PrintJob::start(kFax, "cut", cut).error(), err::kInvalidParameter);
  // The shortened vector keeps its larger capacity, so a read past 200 bytes could go unnoticed
  // there; this block is exactly 200 bytes long.
  auto heap = std::make_unique<uint8_t[]>(200);  // the sanitizer sees a read past the 200 bytes
  std::copy(cut.begin(), cut.end(), heap.get());
  pdev = DrvEnablePDEV(heap.get(), 200, nullptr, 0, nullptr, sizeof g, &g, sizeof d, &d, nullptr, u"X", m_printer);
  // Either answer is accepted, a device or a refusal, as the point is which bytes are read.
  if (pdev != nullptr)
    DrvDisablePDEV(pdev);
  // A GDIINFO smaller than the record gets only its own size.
  std::vector<uint8_t> small(16, 0xAB);
  pdev = DrvEnablePDEV(nullptr, 0, nullptr, 0, nullptr, 8, reinterpret_cast<ddi::GdiInfo*>(small.data()), 0, nullptr,
                       nullptr, u"X", m_printer);
  ASSERT_NE(pdev, nullptr);
  EXPECT_EQ(small[8], 0xAB);
  DrvDisablePDEV(pdev);
}

TEST_F(FaxGraphicsDriver, PortraitLandscapeAndColourPagesReachThePageJobFileAndThePacketTheStream) {
  // Matches the origin the hand-off builds from the computer name. A machine without a name would
  // send LOCAL instead.
  const std::string origin = "\\\\" + net::computerName();

  // A portrait text page: the page as drawn, 1 bit, white paper.
  ddi::GdiInfo device{};
  svfaxmsg::FaxDocumentPacket p = print("Portrait text", devMode(1, 1), false, &device);
  EXPECT_EQ(p.dwActionVerb, 1u);
  EXPECT_EQ(p.dwSubFunction, 1u);
  EXPECT_EQ(p.dwIsColor, 0u);
  // Code 1 stands for 200 by 200 dpi, as the hand-off derives it from the page-stream header.
  EXPECT_EQ(p.dwResolution, 1u);
  EXPECT_EQ(p.dwImageWidth, 1728u);
  EXPECT_EQ(p.dwImageLines, 2338u);
  EXPECT_EQ(p.docName, "Portrait text");
  EXPECT_EQ(p.docOrigin, origin);
  EXPECT_EQ(p.szDeviceCode, "R1");
  EXPECT_EQ(fs::path(p.szImageFileName).extension(), ".PGJ");
  // The hand-off leaves the file in the temporary folder, so it can still be read once the job is
  // gone.
  svtest::PageJobPages job = readPageJob(p.szImageFileName);
  ASSERT_EQ(job.pages.size(), 1u);
  ASSERT_EQ(job.pages[0].width(), 1728);
  ASSERT_EQ(job.pages[0].height(), 2338);
  const gdi::Bitmap portrait = direct(1728, 2338, 1, 200, 200, false);
  EXPECT_EQ(differences(job.pages[0], [&](int32_t x, int32_t y) { return portrait.colorAt(x, y); }), 0u);

  // A landscape page: turned clockwise, the page's left edge its top line.
  p = print("Landscape", devMode(2, 1), false, &device);
  // The device is 2338 wide while the packet describes a page 1728 wide: the application draws
  // sideways and the page is turned on its way to the file.
  EXPECT_EQ(device.horzRes, 2338u);
  EXPECT_EQ(device.vertRes, 1728u);
  EXPECT_EQ(p.dwImageWidth, 1728u);
  EXPECT_EQ(p.dwImageLines, 2338u);
  job = readPageJob(p.szImageFileName);
  ASSERT_EQ(job.pages.size(), 1u);
  ASSERT_EQ(job.pages[0].width(), 1728);
  ASSERT_EQ(job.pages[0].height(), 2338);
  const gdi::Bitmap landscape = direct(2338, 1728, 1, 200, 200, false);
  // File pixel (0, 0) is the drawing's bottom left corner (0, 1727), and file pixel (1727, 0) its
  // top left corner (0, 0). The monochrome page must match exactly.
  EXPECT_EQ(differences(job.pages[0], [&](int32_t x, int32_t y) { return landscape.colorAt(y, 1727 - x); }), 0u);

  // A colour page: 24 bits in eight bands, eight band heights long.
  p = print("Colour", devMode(1, 2), true, &device);
  EXPECT_EQ(device.bitsPixel, 24u);
  EXPECT_EQ(p.dwIsColor, 1u);
  job = readPageJob(p.szImageFileName);
  ASSERT_EQ(job.pages.size(), 1u);
  ASSERT_EQ(job.pages[0].width(), 1728);
  // 2338 / 8 is 292, so the file holds 2336 lines and the last two drawn lines are not kept.
  ASSERT_EQ(job.pages[0].height(), 8 * (2338 / 8));
  // Drawn at the full 2338 lines, not 2336, since the drawing scales with the height it is given.
  const gdi::Bitmap colour = direct(1728, 2338, 24, 200, 200, true);
  // Colour pages are kept as JPEG: every pixel within a small distance of the drawn one.
  EXPECT_EQ(differences(
                job.pages[0], [&](int32_t x, int32_t y) { return colour.colorAt(x, y); }, 64),
            0u);
  // Samples (345, 1899), inside a red area of the drawing. A COLORREF has red in its low byte and
  // blue in its third, so swapped channels would fail here whatever the reference bitmap holds.
  const gdi::COLORREF red = job.pages[0].colorAt(1728 / 5, 2338 * 13 / 16);
  EXPECT_GT(red & 0xFF, 200u);
  EXPECT_LT(red >> 16 & 0xFF, 60u);
}

}  // namespace

namespace {

// A document whose second page brings its own DEVMODE must still end as one file with two pages
// and one packet, so the reset has to carry the open document over to the new device.
TEST_F(FaxGraphicsDriver, ADeviceResetBetweenPagesKeepsTheDocumentInOnePageJobFile) {
  const std::vector<uint8_t> dm = devMode(1, 1);
  auto job = PrintJob::start(kFax, "Reset", dm);
  ASSERT_TRUE(job) << job.error();
  for (int page = 0; page < 2; ++page) {
    // The second page resets the device to a record of its own.
    auto dc = page == 0 ? (*job)->startPage() : (*job)->startPage(dm);
    ASSERT_TRUE(dc) << dc.error();
    drawPage(**dc, int32_t((*job)->device().horzRes), int32_t((*job)->device().vertRes), false);
    ASSERT_TRUE((*job)->endPage());
  }
  ASSERT_TRUE((*job)->end());
  svfaxmsg::FaxDocumentPacket packet;
  // The packet's arrival is itself the sign that the job is finished, so the queue is not polled
  // here. An undecodable packet leaves the name empty and fails the next check.
  ASSERT_TRUE(svtest::eventually([&] {
    if (FxDsRead(m_server) == 0 || m_server->lpData == nullptr)
      return false;
    auto decoded = svfaxmsg::decodePacket({m_server->lpData, m_server->dwDataSize});
    if (decoded)
      packet = *decoded;
    return true;
  }));
  EXPECT_EQ(packet.docName, "Reset");
  const svtest::PageJobPages pages = readPageJob(packet.szImageFileName);
  ASSERT_EQ(pages.pages.size(), 2u);
  // Both pages use the same settings and drawing, so one reference serves for the two.
  const gdi::Bitmap expected = direct(1728, 2338, 1, 200, 200, false);
  for (const gdi::Bitmap& page : pages.pages)
    EXPECT_EQ(differences(page, [&](int32_t x, int32_t y) { return expected.colorAt(x, y); }), 0u);
  // Nothing else was sent: one document, one packet.
  EXPECT_TRUE(FxDsRead(m_server) != 0 && m_server->lpData == nullptr);
}

TEST_F(FaxGraphicsDriver, ResetAndTheDocumentCallsRefuseRecordsThatAreNotTheDrivers) {
  ddi::GdiInfo g{};
  ddi::DevInfo d{};
  const std::vector<uint8_t> dm = devMode(1, 1);
  // Both devices fill the same g and d; just the returned handles matter in this test.
  auto enable = [&] {
    return DrvEnablePDEV(dm.data(), uint32_t(dm.size()), nullptr, 0, nullptr, sizeof g, &g, sizeof d, &d, nullptr,
                         u"Tarvex Sorvana Fax", m_printer);
  };
  ddi::DHPDEV a = enable(), b = enable();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(DrvResetPDEV(a, b), 1);
  // A zeroed block that the driver did not create, used first as a device handle and then as the
  // one behind a surface.
  uint32_t notAPdev[8] = {};
  setLastError(0);
  EXPECT_EQ(DrvResetPDEV(notAPdev, b), 0);
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  ddi::SurfObj foreign{};
  foreign.dhpdev = notAPdev;
  ddi::PointL origin{7, 7};
  // The unary plus turns each lambda into a plain function pointer. Without it the lambdas have
  // different types and the list could not be looped over.
  for (auto call : {+[](ddi::SurfObj*s, ddi::PointL*) { return DrvStartPage(s); },
                    +[](ddi::SurfObj*s, ddi::PointL*) { return DrvSendPage(s); },
                    +[](ddi::SurfObj*s, ddi::PointL*o) { return DrvStartBanding(s, o); },
                    +[](ddi::SurfObj*s, ddi::PointL*o) { return DrvNextBand(s, o); },
                    +[](ddi::SurfObj*s, ddi::PointL*) { return DrvEndDoc(s, 0); },
                    +[](ddi::SurfObj*s, ddi::PointL*) { return DrvStartDoc(s, u"x", 0); }}) {
    // Cleared before each call, so an error left by the previous entry cannot pass for this one's.
    setLastError(0);
    EXPECT_EQ(call(&foreign, &origin), 0);
    EXPECT_EQ(lastError(), err::kInvalidParameter);
  }
  // The refused banding calls must not have written a band position.
  EXPECT_EQ(origin.x, 7);
  // The null output pattern is fine for this answer, which leaves the halftoning to the engine.
  EXPECT_EQ(DrvDitherColor(a, 0, 0x123456, nullptr), ddi::kDcrHalftone);
  // Resetting does not use up the old device, so both handles are still released.
  DrvDisablePDEV(a);
  DrvDisablePDEV(b);
}

}  // namespace
