// An application's document spooled as pages of our metafile (plat/print_job.h).
#include "plat/print_job.h"

#include <string>

#include "engine_internal.h"
#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/devmode.h"
#include "plat/spooler.h"
#include "plat/win32.h"
#include "spooler_internal.h"

namespace plat {

namespace {

// Records an application's drawing into a spool file: PrintJob hands out a metafile DC for a page,
// and endPage writes the closed metafile to the printer handle behind its length.
// PrinterDeviceContext holds at most one PrintJob and borrows the open page's DC from it; its
// document and page calls return 0 and set the last error on failure. The order is start, then
// startPage and endPage for each page, then end, which also ends a page still open. A nonzero
// m_jobId marks the document as open, and a job destroyed before its end is cancelled.
Result<void> writeAll(HPRINTER printer, std::span<const uint8_t> bytes) {
  uint32_t written = 0;
  if (!WritePrinter(printer, bytes.data(), uint32_t(bytes.size()), &written))
    return Error{lastError()};
  return {};
}

}  // namespace

// Opening the printer only tests the name, so a bad one reports OpenPrinter's own error;
// queryDevice opens a handle for itself.
Result<ddi::GdiInfo> printerDevice(std::string_view printerName) {
  const std::string name(printerName);
  HPRINTER printer = nullptr;
  if (!OpenPrinter(name.c_str(), &printer))
    return Error{lastError()};
  ClosePrinter(printer);
  const std::vector<uint8_t> preferences = spool::userDevMode(name);
  return spool::queryDevice(name, preferences);
}

Result<std::unique_ptr<PrintJob>> PrintJob::start(std::string_view printerName, std::string_view documentName,
                                                  std::span<const uint8_t> devMode) {
  // A DEVMODE from the application is checked before any driver sees it.
  if (devMode.size() > spool::kMaxDevModeSize || (!devMode.empty() && !devmode::valid(devMode)))
    return Error{err::kInvalidParameter};
  const std::string name(printerName);
  // Without one, the document takes the user's printing preferences (the printer's default
  // when there are none).
  std::vector<uint8_t> preferences;
  if (devMode.empty()) {
    preferences = spool::userDevMode(name);
    // devMode now views the bytes of preferences, which is declared outside this block so that
    // they last until the header is written.
    devMode = preferences;
  }
  std::unique_ptr<PrintJob> job(new PrintJob);
  job->m_printerName = name;
  if (!OpenPrinter(name.c_str(), &job->m_printer))
    return Error{lastError()};
  // The driver is asked before StartDocPrinter, so a driver that fails to load or enable leaves no
  // job in the queue.
  job->m_device = SV_TRY(spool::queryDevice(name, devMode));
  // One pixel is enough: the bitmap serves as the reference device for the page metafiles and
  // carries the printer's resolution.
  job->m_referenceBitmap = SV_TRY(gdi::Bitmap::create(1, 1, 24));
  job->m_referenceBitmap.setDpi(int32_t(job->m_device.logPixelsX), int32_t(job->m_device.logPixelsY));
  job->m_reference = gdi::Dc::onBitmap(job->m_referenceBitmap);
  job->m_jobId = StartDocPrinter(job->m_printer, std::string(documentName).c_str(), spool::kDatatypeMetafile);
  if (job->m_jobId == 0)
    return Error{lastError()};
  // The job id is set by now, so if this write fails the destructor cancels the job. The header
  // holds the DEVMODE in effect, the user's preferences included.
  SV_TRY(writeAll(job->m_printer, spool::spoolFileHeader(devMode)));
  return job;
}

// abort needs the open handle, so it runs before ClosePrinter.
PrintJob::~PrintJob() {
  if (m_jobId != 0)
    abort();
  if (m_printer != nullptr)
    ClosePrinter(m_printer);
}

// The returned DC belongs to the job and is gone after endPage, end or abort.
Result<gdi::Dc*> PrintJob::startPage() {
  if (m_jobId == 0)
    return Error{spool::kErrorInvalidPrinterState};
  // The frame is in hundredths of a millimetre: 4960 pixels at 600 dpi give 4960 * 2540 / 600 =
  // 20997, about 210 mm. The product is taken in 64 bits against overflow, and queryDevice refuses
  // a resolution below 1, so the division holds.
  const gdi::Rect frame{0, 0, int32_t(int64_t(m_device.horzRes) * 2540 / m_device.logPixelsX),
                        int32_t(int64_t(m_device.vertRes) * 2540 / m_device.logPixelsY)};
  m_page = gdi::MetafileDc::create(m_reference.get(), &frame);
  return m_page.get();
}

// Starts a page under a DEVMODE of its own, which must not be empty here. Later pages keep these
// settings until another DEVMODE is given, both in m_device and when the job is played.
Result<gdi::Dc*> PrintJob::startPage(std::span<const uint8_t> devMode) {
  if (m_jobId == 0)
    return Error{spool::kErrorInvalidPrinterState};
  if (devMode.empty() || devMode.size() > spool::kMaxDevModeSize || !devmode::valid(devMode))
    return Error{err::kInvalidParameter};
  // An open page must be written first: readSpoolFile gives a DEVMODE record to the page that
  // follows it and refuses two such records in a row.
  if (m_page)
    SV_TRY(endPage());
  m_device = SV_TRY(spool::queryDevice(m_printerName, devMode));
  m_referenceBitmap.setDpi(int32_t(m_device.logPixelsX), int32_t(m_device.logPixelsY));
  m_reference = gdi::Dc::onBitmap(m_referenceBitmap);
  SV_TRY(writeAll(m_printer, spool::spoolDevModeRecord(devMode)));
  return startPage();
}

Result<void> PrintJob::endPage() {
  if (m_jobId == 0 || !m_page)
    return Error{spool::kErrorInvalidPrinterState};
  const std::vector<uint8_t> bytes = m_page->close().write();
  // The page is dropped before the writes, so after a failed write it cannot be ended again.
  m_page.reset();
  std::vector<uint8_t> size(4);
  // The length is little-endian and does not count itself: a metafile of 1000 bytes is preceded by
  // E8 03 00 00.
  storeLe32(size.data(), uint32_t(bytes.size()));
  SV_TRY(writeAll(m_printer, size));
  return writeAll(m_printer, bytes);
}

Result<uint32_t> PrintJob::end() {
  if (m_jobId == 0)
    return Error{spool::kErrorInvalidPrinterState};
  if (m_page)
    SV_TRY(endPage());
  const uint32_t id = m_jobId;
  // Cleared before EndDocPrinter so that the destructor does not cancel a document already handed
  // over. If endPage failed above, the id is still set and the destructor does cancel.
  m_jobId = 0;
  if (!EndDocPrinter(m_printer))
    return Error{lastError()};
  return id;
}

// Builds driver and port as one string, such as "winspool,LPT1:" for a printer on LPT1:, or an
// empty string when the printer cannot be opened or read.
std::string devicesEntry(std::string_view printerName) {
  const std::string name(printerName);
  HPRINTER printer = nullptr;
  if (!OpenPrinter(name.c_str(), &printer))
    return {};
  PrinterInfo2 info;
  const bool known = GetPrinter(printer, &info);
  ClosePrinter(printer);
  return known ? "winspool," + info.portName : std::string();
}

Result<std::unique_ptr<PrinterDeviceContext>> PrinterDeviceContext::create(std::string_view driver,
                                                                           std::string_view printerName,
                                                                           std::span<const uint8_t> devMode) {
  if (!equalNoCase(driver, "winspool"))
    return Error{err::kInvalidParameter};
  if (devMode.size() > spool::kMaxDevModeSize || (!devMode.empty() && !devmode::valid(devMode)))
    return Error{err::kInvalidParameter};
  std::unique_ptr<PrinterDeviceContext> dc(new PrinterDeviceContext);
  dc->m_printerName = std::string(printerName);
  // An empty DEVMODE is stored empty, so PrintJob::start reads the user's preferences again for
  // each document; those read below only supply the device capabilities.
  dc->m_devMode.assign(devMode.begin(), devMode.end());
  HPRINTER printer = nullptr;
  if (!OpenPrinter(dc->m_printerName.c_str(), &printer))
    return Error{lastError()};
  ClosePrinter(printer);
  const std::vector<uint8_t> preferences = devMode.empty() ? spool::userDevMode(dc->m_printerName) : dc->m_devMode;
  dc->m_device = SV_TRY(spool::queryDevice(dc->m_printerName, preferences));
  return dc;
}

// Destroying m_job cancels a document that was not ended.
PrinterDeviceContext::~PrinterDeviceContext() = default;

int PrinterDeviceContext::getDeviceCaps(int index) const {
  namespace caps = gdi::caps;
  switch (index) {
    case caps::kTechnology:
      return caps::kRasPrinter;
    case caps::kHorzRes:
      return int(m_device.horzRes);
    case caps::kVertRes:
      return int(m_device.vertRes);
    case caps::kHorzSize:
      return int(m_device.horzSize);
    case caps::kVertSize:
      return int(m_device.vertSize);
    case caps::kBitsPixel:
      return int(m_device.bitsPixel);
    // The whole colour depth is reported in kBitsPixel, hence a single plane.
    case caps::kPlanes:
      return 1;
    case caps::kLogPixelsX:
      return int(m_device.logPixelsX);
    case caps::kLogPixelsY:
      return int(m_device.logPixelsY);
    case caps::kPhysicalWidth:
      return m_device.physicalSize.cx;
    case caps::kPhysicalHeight:
      return m_device.physicalSize.cy;
    case caps::kPhysicalOffsetX:
      return m_device.physicalOffset.x;
    case caps::kPhysicalOffsetY:
      return m_device.physicalOffset.y;
    case caps::kRasterCaps:
      // The pages are recorded and drawn by the drawing layer, which stretches every DIB itself.
      return caps::kRasterCapsAll;
    default:
      return 0;
  }
}

// Each page gets a new DC, so the mode is kept here for startPage to apply, and is also passed to
// a page already open.
int PrinterDeviceContext::setStretchBltMode(int mode) {
  const int old = m_stretchMode;
  m_stretchMode = mode;
  if (m_page)
    (void)m_page->setStretchBltMode(mode);
  return old;
}

int PrinterDeviceContext::setMapMode(int mode) {
  const int old = m_mapMode;
  m_mapMode = mode;
  if (m_page)
    (void)m_page->setMapMode(mode);
  return old;
}

int PrinterDeviceContext::startDoc(std::string_view documentName) {
  if (m_job) {
    setLastError(spool::kErrorInvalidPrinterState);
    return 0;
  }
  auto job = PrintJob::start(m_printerName, documentName, m_devMode);
  if (!job) {
    setLastError(job.error());
    return 0;
  }
  m_job = std::move(*job);
  return int(m_job->jobId());
}

int PrinterDeviceContext::startPage() {
  if (!m_job) {
    setLastError(spool::kErrorInvalidPrinterState);
    return 0;
  }
  auto page = m_job->startPage();
  if (!page) {
    setLastError(page.error());
    return 0;
  }
  m_page = *page;
  (void)m_page->setStretchBltMode(m_stretchMode);
  (void)m_page->setMapMode(m_mapMode);
  return 1;
}

int PrinterDeviceContext::endPage() {
  if (!m_job || !m_page) {
    setLastError(spool::kErrorInvalidPrinterState);
    return 0;
  }
  // Cleared first because PrintJob::endPage destroys the DC it points to, even when the write then
  // fails.
  m_page = nullptr;
  if (auto r = m_job->endPage(); !r) {
    setLastError(r.error());
    return 0;
  }
  return 1;
}

int PrinterDeviceContext::endDoc() {
  if (!m_job) {
    setLastError(spool::kErrorInvalidPrinterState);
    return 0;
  }
  m_page = nullptr;
  auto id = m_job->end();
  // The context gives up the job whether or not end succeeded, so a new startDoc is possible; the
  // job itself is destroyed on return.
  std::unique_ptr<PrintJob> ended = std::move(m_job);
  if (!id) {
    setLastError(id.error());
    return 0;
  }
  return 1;
}

int PrinterDeviceContext::abortDoc() {
  if (!m_job) {
    setLastError(spool::kErrorInvalidPrinterState);
    return 0;
  }
  m_page = nullptr;
  m_job->abort();
  m_job.reset();
  return 1;
}

// Drops an open page unwritten. Clearing the id at the end makes a second call, such as the
// destructor's, do nothing.
void PrintJob::abort() {
  if (m_jobId == 0)
    return;
  m_page.reset();
  (void)SetJob(m_printer, m_jobId, spool::kJobControlCancel);  // EndDocPrinter then drops the job
  (void)EndDocPrinter(m_printer);
  m_jobId = 0;
}

}  // namespace plat
