// The fax printer's lookups and readiness, its device context and the fax scan job.
#include "scan_fax.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/gdi.h"
#include "plat/print_ui.h"
#include "plat/spooler.h"
#include "toolbar.h"

namespace scanbar {

namespace files = plat::files;

namespace {

constexpr uint32_t kDriverNameSize = 260;
constexpr uint32_t kPrinterNameSize = block::kPrinterSize;
// Sizes of the two headers at the start of a BMP file; the packed DIB that gets printed begins
// right after the first.
constexpr size_t kFileHeader = 14, kInfoHeader = 40;

std::optional<std::string> faxDriverName() {
  char name[kDriverNameSize] = {};
  uint32_t size = sizeof name;
  if (!FindFaxDriverName(name, size))
    return std::nullopt;
  return std::string(name);
}

// A printer name that fills the whole buffer or more counts as no printer, since
// FindPrinterByDriver then answers false.
std::optional<std::string> printerOfDriver(const std::string& driver) {
  char name[kPrinterNameSize] = {};
  uint32_t size = sizeof name;
  if (!FindPrinterByDriver(driver, name, size))
    return std::nullopt;
  return std::string(name);
}

// The first byte belongs to the device name at the start of a DEVMODE, so a zero there marks a
// copy that was never filled.
bool loaded(const std::string& name, const DevModeBytes& devMode) { return !name.empty() && devMode[0] != 0; }

}  // namespace

bool ToolbarApp::IsFaxAvailable() const { return scanbar::IsFaxAvailable(nullptr); }

// ---- lookups ----

bool FindFaxDriverName(char* buffer, uint32_t& size) {
  // The default fax device names a subkey of the Devices key, and the driver's name is read from
  // that subkey.
  const auto device = readMachineText(kDevicesKey, "DefaultFaxDevice");
  if (!device || device->empty())
    return false;
  const auto driver = readMachineText(std::string(kDevicesKey) + "\\" + *device, "FaxDriver");
  if (!driver)
    return false;
  // The stored size includes the NUL: a driver name of 10 characters gives 11.
  const uint32_t stored = uint32_t(driver->size() + 1);
  if (buffer == nullptr) {
    size = stored;
    return true;
  }
  const bool fits = stored <= size;
  if (fits)
    std::memcpy(buffer, driver->c_str(), stored);
  // The size is reported even when the name did not fit, so the caller can learn how large a
  // buffer it needs.
  size = stored;
  return fits;
}

// The first printer with the driver decides: if its name is too long the answer is false, and
// later printers of the same driver are not tried.
bool FindPrinterByDriver(std::string_view driver, char* name, uint32_t& size) {
  if (driver.empty())
    return false;
  std::vector<plat::PrinterInfo2> printers;
  if (!plat::EnumPrinters(&printers) || printers.empty())
    return false;
  for (const plat::PrinterInfo2& p : printers) {
    if (!plat::equalNoCase(p.driverName, driver))
      continue;
    if (name != nullptr && size > 0) {
      // With size 8 and a name of 10 characters, 7 characters and a NUL are copied, the result is
      // false and size stays 8.
      const size_t n = std::min<size_t>(p.printerName.size(), size - 1);
      std::memcpy(name, p.printerName.data(), n);
      name[n] = '\0';
    }
    const bool shorter = p.printerName.size() < size;
    if (shorter)
      size = uint32_t(p.printerName.size());
    return shorter;
  }
  return false;
}

bool GetPrinterDevMode(const std::string& printer, uint8_t* devMode, uint32_t& size) {
  plat::HPRINTER h = nullptr;
  if (printer.empty() || !plat::OpenPrinter(printer.c_str(), &h))
    return false;
  bool ok = false;
  // With no flags and no buffers the call returns the number of bytes the DEVMODE needs; zero or a
  // negative number means failure, and the printer is then only closed.
  const int32_t needed = plat::DocumentProperties(0, h, printer.c_str(), {}, {}, 0);
  if (needed > 0) {
    if (devMode == nullptr) {
      size = uint32_t(needed);
      ok = true;
    } else if (uint32_t(needed) <= size) {
      ok = plat::DocumentProperties(0, h, printer.c_str(), std::span<uint8_t>(devMode, size_t(needed)), {},
                                    plat::ddi::kDmCopy) == plat::ddi::kIdOk;
      if (ok)
        size = uint32_t(needed);
    }
  }
  plat::ClosePrinter(h);
  return ok;
}

bool LoadFaxPrinter(std::string& name, DevModeBytes& devMode) {
  const auto driver = faxDriverName();
  if (!driver)
    return false;
  const auto printer = printerOfDriver(*driver);
  if (!printer)
    return false;
  // The record is fetched into a zeroed local and handed over after the last check, so a failure
  // leaves the caller's pair unchanged and the bytes behind a short record are zero.
  DevModeBytes fetched{};
  uint32_t size = uint32_t(fetched.size());
  if (!GetPrinterDevMode(*printer, fetched.data(), size))
    return false;
  name = *printer;
  devMode = fetched;
  return true;
}

// Without a block only the driver and its printer are looked up; with one the DEVMODE must also be
// readable, and the block is written only after that has worked.
bool IsFaxAvailable(DestinationBlock* load) {
  const auto driver = faxDriverName();
  if (!driver || !printerOfDriver(*driver))
    return false;
  if (load == nullptr)
    return true;
  std::string name = blockPrinter(*load);
  DevModeBytes devMode = blockDevMode(*load);
  if (!LoadFaxPrinter(name, devMode))
    return false;
  setBlockPrinter(*load, name, devMode);
  return true;
}

std::string GetCurrentFaxPrinterName() {
  const auto driver = faxDriverName();
  if (!driver)
    return {};
  return printerOfDriver(*driver).value_or("");
}

bool IsFaxPrinterCurrent(std::string& name, DevModeBytes& devMode) {
  if (!loaded(name, devMode) && !LoadFaxPrinter(name, devMode))
    return false;
  const std::string current = GetCurrentFaxPrinterName();
  // Clearing both parts makes loaded() false, so the next call begins with a fresh lookup.
  if (current.empty()) {
    name.clear();
    devMode.fill(0);
    return false;
  }
  if (plat::equalNoCase(current, name))
    return true;
  return LoadFaxPrinter(name, devMode);  // replaced: the new printer's settings are taken over
}

bool PrinterOpens(const std::string& printer) {
  plat::HPRINTER h = nullptr;
  if (printer.empty() || !plat::OpenPrinter(printer.c_str(), &h))
    return false;
  plat::ClosePrinter(h);
  return true;
}

bool IsPrinterBusy(const std::string& printer) {
  plat::HPRINTER h = nullptr;
  if (printer.empty() || !plat::OpenPrinter(printer.c_str(), &h))
    return true;
  plat::PrinterInfo2 info;
  const bool read = plat::GetPrinter(h, &info);
  plat::ClosePrinter(h);
  // The status is a set of bits with paused as the lowest: 0 and 1 pass, while paused together
  // with an error (1 + 2 = 3) counts as busy.
  return !read || info.status > plat::spool::kPrinterStatusPaused;
}

// Works on copies of the block's name and DEVMODE. Unlike IsFaxPrinterCurrent, it leaves the
// stored pair alone when no fax printer is found.
bool IsFaxPrinterReady(DestinationBlock& fax) {
  std::string name = blockPrinter(fax);
  DevModeBytes devMode = blockDevMode(fax);
  if (!loaded(name, devMode) && !LoadFaxPrinter(name, devMode))
    return false;
  const std::string current = GetCurrentFaxPrinterName();
  if (current.empty())
    return false;
  if (!plat::equalNoCase(current, name) && !LoadFaxPrinter(name, devMode))
    return false;
  // The block is updated before the open test, so it can hold the new printer even when the answer
  // is false.
  setBlockPrinter(fax, name, devMode);
  return PrinterOpens(name);
}

int RunDocumentProperties(plat::HWND owner, const std::string& printer, DevModeBytes& devMode) {
  plat::HPRINTER h = nullptr;
  if (printer.empty() || !plat::OpenPrinter(printer.c_str(), &h))
    return plat::ddi::kIdCancel;
  // Cancel is also the answer when the DEVMODE is larger than the array; no dialog is shown then.
  int result = plat::ddi::kIdCancel;
  const int32_t needed = plat::DocumentProperties(owner, h, printer.c_str(), {}, {}, 0);
  if (needed > 0 && size_t(needed) <= devMode.size()) {
    // The driver writes into a separate zeroed array, so a cancelled or failed dialog leaves the
    // caller's settings as they were.
    DevModeBytes edited{};
    result = plat::DocumentProperties(owner, h, printer.c_str(), std::span<uint8_t>(edited.data(), size_t(needed)),
                                      devModeRecord(devMode),
                                      plat::ddi::kDmModify | plat::ddi::kDmPrompt | plat::ddi::kDmCopy);
    if (result == plat::ddi::kIdOk)
      devMode = edited;
  }
  plat::ClosePrinter(h);
  return result;
}

std::unique_ptr<plat::PrinterDeviceContext> CreatePrinterDC(const std::string& printer, const DevModeBytes& devMode) {
  // The entry has the form "driver,port", for example "winspool,Ne00:", and the part before the
  // comma names the driver. An entry without a comma, as for an unknown printer, gives no context.
  std::string entry = plat::devicesEntry(printer).substr(0, 259);
  const size_t comma = entry.find(',');
  if (comma == std::string::npos)
    return nullptr;
  auto dc = plat::PrinterDeviceContext::create(entry.substr(0, comma), printer, devModeRecord(devMode));
  return dc ? std::move(*dc) : nullptr;
}

// ---- the stored printer ----

std::span<const uint8_t> devModeRecord(const DevModeBytes& devMode) {
  if (devMode[0] == 0)
    return {};
  // The two 16-bit fields are the sizes of the public and the private part, at their offsets in
  // the wide-character DEVMODE. Sizes of 220 and 1000 give a record of 1220 bytes if the array
  // holds that many.
  const size_t size = size_t(plat::loadLe16(devMode.data() + 68)) + plat::loadLe16(devMode.data() + 70);
  // A record under 72 bytes would not even cover the two size fields just read, and one beyond the
  // array would make the span run past its end.
  if (size < 72 || size > devMode.size())
    return {};
  return std::span<const uint8_t>(devMode.data(), size);
}

std::string blockPrinter(const DestinationBlock& fax) { return fax.text(block::kPrinter, block::kPrinterSize); }

DevModeBytes blockDevMode(const DestinationBlock& fax) {
  DevModeBytes d{};
  std::copy_n(fax.bytes.begin() + block::kDevMode, d.size(), d.begin());
  return d;
}

void setBlockPrinter(DestinationBlock& fax, const std::string& name, const DevModeBytes& devMode) {
  fax.setText(block::kPrinter, block::kPrinterSize, name);
  // The whole array is copied, including the zeros behind a short record, so nothing of a longer
  // earlier DEVMODE stays in the block.
  std::copy(devMode.begin(), devMode.end(), fax.bytes.begin() + block::kDevMode);
}

// ---- the fax scan job ----

FaxScanJob::FaxScanJob(plat::HWND parent, DestinationBlock& block, bool firstPage, plat::PrinterDeviceContext* printer,
                       std::string documentName, JobContext context)
    : ScanJob(parent, kFax, block, firstPage, std::move(context)),
      m_printer(printer),
      m_documentName(std::move(documentName)) {}

uint32_t FaxScanJob::PrepareNextFile() {
  // The source writes the page file itself: no separate transfer file.
  if (NamePageFile())
    return lastError();
  m_transfer.clear();
  m_pageOpen = true;
  return SetFileName(m_pageFiles.back());
}

// The base class goes first and its error ends the page. After that the printer must be able to
// stretch bitmaps, and the two scales are set for PrintPageFile.
uint32_t FaxScanJob::PageBegin(int32_t width, int32_t length, int bitsPerPixel, int xRes, int yRes) {
  if (ScanJob::PageBegin(width, length, bitsPerPixel, xRes, yRes))
    return lastError();
  if (!m_printer)
    return setLastError(joberr::kNoMemory), joberr::kNoMemory;
  const int dpiX = m_printer->getDeviceCaps(plat::gdi::caps::kLogPixelsX);
  const int dpiY = m_printer->getDeviceCaps(plat::gdi::caps::kLogPixelsY);
  // A page without a resolution cannot be scaled to the printer either.
  if (!(m_printer->getDeviceCaps(plat::gdi::caps::kRasterCaps) & plat::gdi::caps::kRcStretchDib) || dpiX <= 0 ||
      dpiY <= 0 || m_xRes <= 0 || m_yRes <= 0)
    return setLastError(joberr::kCannotStretch), joberr::kCannotStretch;
  // Printer dots per scanned pixel: a 200 dpi printer and a 100 dpi page give 2.0, so 850 pixels
  // become 1700 dots and the page keeps its physical size.
  m_scaleX = double(dpiX) / m_xRes;
  m_scaleY = double(dpiY) / m_yRes;
  return 0;
}

// Prints the page as soon as it is scanned: the document is started if needed, then come
// startPage, PrintPageFile and endPage. Each step runs only while e is 0, so the first error is
// the one reported.
uint32_t FaxScanJob::PageEnd(bool cancelled) {
  if (cancelled)
    return ScanJob::PageEnd(true);
  uint32_t e = 0;
  PageAccepted();
  // The document starts with the first page that gets here and stays open for the following ones.
  // The stretch mode follows that first page: black-on-white keeps thin black lines when a 1-bit
  // image shrinks. In text mapping one unit is one printer dot, as the scales assume.
  if (!m_documentStarted) {
    (void)m_printer->setStretchBltMode(m_bits == 1 ? plat::gdi::kBlackOnWhite : plat::gdi::kColorOnColor);
    (void)m_printer->setMapMode(plat::gdi::mm::kText);
    if (m_printer->startDoc(m_documentName) <= 0)
      e = joberr::kPrintDocument;
    else
      m_documentStarted = true;
  }
  if (e == 0 && m_printer->startPage() <= 0)
    e = joberr::kPrintDocument;
  if (e == 0)
    e = PrintPageFile();
  if (e == 0 && m_printer->endPage() <= 0)
    e = joberr::kPrintDocument;
  if (e != 0) {
    // The page was already accepted above, before printing, so it is marked open again before it
    // is rejected.
    m_pageOpen = true;
    PageRejected();
    setLastError(e);
    return e;
  }
  return CommonPageEnd(false);
}

// Reads the newest page file back, checks its headers and stretches it onto the current printer
// page. PageEnd calls it between startPage and endPage.
uint32_t FaxScanJob::PrintPageFile() {
  if (m_pageFiles.empty())
    return joberr::kNoPageFile;
  auto f = files::open(machinePath(m_pageFiles.back()), files::Access::Read, files::Share::Read,
                       files::Disposition::OpenExisting);
  if (!f)
    return joberr::kNoPageFile;
  uint8_t headers[kFileHeader + kInfoHeader] = {};
  auto got = f->read(headers);
  if (!got || *got != sizeof headers)
    return joberr::kUnreadable;
  const uint8_t* info = headers + kFileHeader;
  const uint32_t fileSize = plat::loadLe32(headers + 2), bitsOffset = plat::loadLe32(headers + 10);
  const uint32_t infoSize = plat::loadLe32(info), compression = plat::loadLe32(info + 16);
  const uint32_t imageSize = plat::loadLe32(info + 20), used = plat::loadLe32(info + 32);
  const uint16_t bitCount = plat::loadLe16(info + 14);
  // Only an uncompressed BMP with a 40-byte info header whose sizes agree is taken: a 1-bit image
  // of 1000 bytes starts at 62, so the file size must be 1062. Testing fileSize < bitsOffset first
  // keeps the unsigned subtraction from wrapping.
  if (headers[0] != 'B' || headers[1] != 'M' || infoSize != kInfoHeader || compression != 0 || bitCount == 0 ||
      fileSize < bitsOffset || fileSize - bitsOffset != imageSize)
    return joberr::kNotBitmap;
  uint32_t colours = 0;
  switch (bitCount) {
    case 1:
    case 4:
    case 8:
      // A zero count in the header means the full palette: 2, 16 or 256 colours for 1, 4 or 8
      // bits.
      colours = used != 0 ? used : 1u << bitCount;
      break;
    case 24:
      colours = 0;
      break;
    default:
      return joberr::kBitDepth;
  }
  // The count comes from the file, so it is limited before it sizes the buffer.
  if (colours > 256)
    return joberr::kNotBitmap;
  std::vector<uint8_t> dib;
  try {
    // Header, four bytes per colour and the pixels: 40 + 8 + 1000 = 1048 bytes for the 1-bit
    // example. The image size also comes from the file, so a failed allocation becomes an ordinary
    // job error.
    dib.resize(size_t(kInfoHeader) + 4u * colours + imageSize);
  } catch (const std::bad_alloc&) {
    return joberr::kNoMemory;
  }
  // Reading starts behind the file header, so the buffer begins with the info header, as a packed
  // DIB must; a short read is an error.
  auto read = f->readAt(kFileHeader, dib);
  if (!read || *read != dib.size())
    return joberr::kUnreadable;
  auto bitmap = plat::gdi::Bitmap::fromPackedDib(dib);
  plat::gdi::Dc* page = m_printer->page();
  if (!bitmap || !page)
    return joberr::kPrintFailed;
  const int32_t width = bitmap->width(), height = bitmap->height();
  // The conversion drops the fraction: 851 pixels at scale 1.5 give 1276 dots.
  const auto wide = int32_t(width * m_scaleX), high = int32_t(height * m_scaleY);
  const int rows = page->stretchDiBits(0, 0, wide, high, 0, 0, width, height, *bitmap, plat::gdi::rop::kSrcCopy);
  // The call returns the number of scan lines copied, so 0 means that nothing reached the page.
  if (rows == plat::gdi::kGdiError || rows == 0)
    return joberr::kPrintFailed;
  return 0;
}

uint32_t FaxScanJob::TransferEnded() {
  // Only a document that was started is ended: an ended scan without pages keeps its own error.
  if (m_documentStarted) {
    // Cleared before the document is ended, so a second call does not end it again.
    m_documentStarted = false;
    if (m_printer->endDoc() <= 0) {
      (void)m_printer->abortDoc();
      setLastError(joberr::kPrintDocument);
    }
  }
  // The page files were needed only until they were printed. A file that cannot be deleted is
  // passed over and does not change the result.
  for (const std::string& page : m_pageFiles)
    (void)files::remove(machinePath(page));
  m_pageFiles.clear();
  return lastError();
}

}  // namespace scanbar
