// An application's printed document on a printer with a graphics driver: each page is drawn on a
// recording context of the drawing layer at the resolution and page size the printer's driver
// gives, and spooled as our metafile; the printer's spooler thread plays the pages into the
// driver after end().
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plat/gdi.h"
#include "plat/printer_driver.h"
#include "plat/result.h"

namespace plat {

class PrintJob {
 public:
  // Asks the printer's driver for its device (for the DEVMODE, or the printer's default when
  // empty) and starts the document: ERROR_INVALID_PRINTER_NAME, ERROR_UNKNOWN_PRINTER_DRIVER for a
  // driver without a graphics library, the driver's or the spooler's error otherwise.
  static Result<std::unique_ptr<PrintJob>> start(std::string_view printerName, std::string_view documentName,
                                                 std::span<const uint8_t> devMode = {});
  ~PrintJob();  // a document not ended is aborted
  PrintJob(const PrintJob&) = delete;
  PrintJob& operator=(const PrintJob&) = delete;

  uint32_t jobId() const { return m_jobId; }
  // The device as the driver described it: the page in pixels and the resolution.
  const ddi::GdiInfo& device() const { return m_device; }
  // A new page's context, in the device's pixels (MM_TEXT); valid until endPage().
  Result<gdi::Dc*> startPage();
  // A new page with a DEVMODE of its own (as ResetDC before it): the driver is asked for the
  // device again, device() changes to it, and the print processor resets the driver's device
  // before the page. ERROR_INVALID_PARAMETER for a DEVMODE whose sizes do not hold. A page still
  // open is spooled first.
  Result<gdi::Dc*> startPage(std::span<const uint8_t> devMode);
  // Spools the page.
  Result<void> endPage();
  // Ends the document and hands it to the printer's spooler thread; the job id.
  Result<uint32_t> end();
  // Cancels the document: the job leaves the queue with its spool file.
  void abort();

 private:
  PrintJob() = default;
  HPRINTER m_printer = nullptr;
  std::string m_printerName;
  uint32_t m_jobId = 0;
  ddi::GdiInfo m_device{};
  gdi::Bitmap m_referenceBitmap;
  std::unique_ptr<gdi::Dc> m_reference;
  std::unique_ptr<gdi::MetafileDc> m_page;
};

// The device the printer's graphics driver describes for a document without a DEVMODE of its own
// (the user's printing preferences, else the printer's default): the page in pixels and the
// resolution, as PrintJob::start would get it, without starting a document. What measures and
// records for such a printer (a reference context) takes its resolution from here.
// ERROR_INVALID_PRINTER_NAME for a printer the spooler does not know, ERROR_UNKNOWN_PRINTER_DRIVER
// for a driver without a graphics library, the driver's error otherwise.
Result<ddi::GdiInfo> printerDevice(std::string_view printerName);

// The printer's entry of the [Devices] section as the system's profile calls give it on the NT
// family: "winspool,<port>" for a printer of the spooler; empty for a printer it does not know.
std::string devicesEntry(std::string_view printerName);

// A printer device context as CreateDC makes it for a printer of the spooler (the driver
// "winspool", no output file, the DEVMODE or the printer's settings): it answers the device's
// capabilities before a document starts, keeps the stretch and mapping modes for every page, and
// prints StartDoc to EndDoc as one PrintJob. The results are the platform's: above 0 on success,
// 0 or below on failure with the thread's last error.
class PrinterDeviceContext {
 public:
  // ERROR_INVALID_PARAMETER for a driver other than "winspool" or a DEVMODE whose sizes do not
  // hold; the errors of printerDevice otherwise.
  static Result<std::unique_ptr<PrinterDeviceContext>> create(std::string_view driver, std::string_view printerName,
                                                              std::span<const uint8_t> devMode = {});
  ~PrinterDeviceContext();  // a document not ended is aborted
  PrinterDeviceContext(const PrinterDeviceContext&) = delete;
  PrinterDeviceContext& operator=(const PrinterDeviceContext&) = delete;

  int getDeviceCaps(int index) const;
  int setStretchBltMode(int mode);
  int setMapMode(int mode);
  // The job id.
  int startDoc(std::string_view documentName);
  int startPage();
  // The open page's context (null outside a page).
  gdi::Dc* page() const { return m_page; }
  int endPage();
  int endDoc();
  int abortDoc();

 private:
  PrinterDeviceContext() = default;
  std::string m_printerName;
  std::vector<uint8_t> m_devMode;
  ddi::GdiInfo m_device{};
  int m_stretchMode = gdi::kBlackOnWhite, m_mapMode = gdi::mm::kText;
  std::unique_ptr<PrintJob> m_job;
  gdi::Dc* m_page = nullptr;
};

}  // namespace plat
