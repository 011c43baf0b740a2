// Printing pictures: one image (a selection and a range of its pages), several files one per
// sheet, or sheets of thumbnails. The print request and job, the printer from the print dialog or
// the profile's default device, the page range, the layout of items and caption lines on the
// sheets, and the printing of every laid-out item with a progress dialog that can stop the job.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "plat/gdi.h"
#include "plat/print_job.h"
#include "plat/window.h"
#include "viewer/image.h"
#include "viewer/print_settings.h"

namespace viewer {

// A printer device context as CreateDC makes it for a device of the profile: the driver
// "winspool" is the spooler's printer device context, which prints through the printer's
// graphics driver; any other driver of a [devices] entry is the drawing layer's own printer
// context (a PDF in the spool folder). Without a driver, the spooler's printers take "winspool".
// The results are the platform's: above 0 on success, 0 or below on failure.
class PrinterContext {
 public:
  // None when the printer is unknown or its device cannot be had.
  static std::unique_ptr<PrinterContext> Create(const std::string& driver, const std::string& device);
  int GetDeviceCaps(int index) const;
  int StartDoc(const std::string& documentName);
  int StartPage();
  // The open page's context; null outside a page.
  plat::gdi::Dc* Page() const;
  int EndPage();
  int EndDoc();
  int AbortDoc();

 private:
  std::unique_ptr<plat::PrinterDeviceContext> m_spooled;
  std::unique_ptr<plat::gdi::PrinterDc> m_drawing;
  bool m_inPage = false;
};

// Print modes of a request.
namespace print_mode {
inline constexpr int kAll = 0, kSingle = 1, kThumbnails = 2;
}

// Strings of the printing and its setup dialog.
namespace print_ids {
inline constexpr int kInvalidParameters = 1016, kCannotPrintBitmaps = 1007, kPrintingFailure = 1008, kNoScaling = 1009,
                     kReadError = 1010, kNoBitmap = 1012, kCropFailed = 1013, kPrintBitmapError = 1014,
                     kOutOfRange = 1006, kSizeDefault = 1119, kSizeFit = 1120, kSizeSpecified = 1121,
                     kSizeThumbnails = 1122, kDecoding = 1123, kPrinting = 1124, kPrintingTitle = 1129,
                     kBadResolution = 41731, kCannotStart = 41732, kJobName = 41733, kUnknownError = 41734;
}

struct PrintRequest {
  std::string instance;  // the component whose strings and dialogs are used
  plat::HWND owner = 0;
  PrintSettings settings;       // in and out
  plat::gdi::Rect selection{};  // image pixels; empty: the whole image
  double scale = 1.0;           // the screen zoom of size mode 0
  int32_t currentPage = -1;     // 0-based; -1 none
  bool showSetup = true;
  bool defaultPrinter = false;  // the profile's default device without any dialog
  int printMode = print_mode::kAll;
  // The caption text shown in the job's name ("%s print job").
  std::string caption = "Sorvana Viewer";
  // The description of a file (caption 2); none: no description line.
  std::function<std::string(const std::string& path)> describe;
};

void InitPrintRequest(PrintRequest& request);

// DrawText formats of the captions.
inline constexpr uint32_t kDtEndEllipsis = 0x8000;

struct PrintItem {
  Image* image = nullptr;
  int32_t page = 0;  // 0-based
  plat::gdi::Rect rect{};
  plat::gdi::Rect caption1Rect{};
  std::string caption1;
  bool hasCaption1 = false;
  uint32_t caption1Format = 0;
  plat::gdi::Rect caption2Rect{};
  std::string caption2;
  bool hasCaption2 = false;
  uint32_t caption2Format = 0;
};

struct PrintPage {
  std::vector<PrintItem> items;
};

// What a print or setup run works on; owned by the operation.
struct PrintJob {
  PrintJob();
  ~PrintJob();
  PrintJob(const PrintJob&) = delete;
  PrintJob& operator=(const PrintJob&) = delete;

  PrintSettings edit, applied;
  std::vector<std::unique_ptr<Image>> images;
  PlugInManager* plugins = nullptr;
  int32_t firstPage = 0, lastPage = 0;  // 1-based; 0: every page of each image
  plat::gdi::Rect selection{};
  double scale = 1.0;
  std::string instance;
  plat::HWND owner = 0;
  int printMode = print_mode::kAll;
  std::function<std::string(const std::string&)> describe;
  std::string caption = "Sorvana Viewer";

  plat::HWND dialog = 0, preview = 0;
  std::unique_ptr<PrinterContext> printer;  // none for the setup only
  plat::gdi::LogFont screenFont, printerFont;

  // The pagination and preview decode threads with their stop flags; the dialog's ready flag.
  std::thread pagination, decoding;
  std::atomic<bool> stopPagination{false}, stopDecode{false}, paginating{false};
  bool ready = false;

  // Shown sizes of size modes 2 and 3.
  float shownWidth = 6.0f, shownHeight = 6.0f, shownThumbWidth = 1.0f, shownThumbHeight = 1.0f;
  std::atomic<int32_t> previewPage{1};  // 1-based; read by the pagination thread

  // Printer metrics (30000 x 30000 pixels at 300 dpi without a printer) and the screen's dpi.
  int32_t horzRes = 30000, vertRes = 30000, dpiX = 300, dpiY = 300, screenDpiX = 96, screenDpiY = 96;
  int32_t lineHeight = 0;

  // The laid-out pages: written by the pagination thread, read by the dialog and decode threads
  // under the lock.
  mutable std::mutex pagesLock;
  std::vector<std::unique_ptr<PrintPage>> pages;
  size_t pageCount() const;

  // Takes the printer's metrics (or the defaults without one) and makes the caption fonts.
  void takeMetrics();
};

// The content rectangle of a sheet: the printable area less the margins.
plat::gdi::Rect ContentRect(const PrintJob& job, const PrintSettings& s);

// Lays out every page of the job's images with its applied settings, stopping at once when the
// pagination stop flag is set. posted: called when the page count reaches the current preview
// page + 1 (the setup dialog repaints its sheet then).
void LayoutPages(PrintJob& job, const std::function<void()>& onPreviewPageLaidOut = {});

// The default device of the profile ("windows" "device", default ",,,"): name, driver, port.
struct ProfileDevice {
  std::string device, driver, port;
};
ProfileDevice SplitProfileDevice(const std::string& value);

// Prints the files; true when the pages were sent to the printer. An empty list is false at once.
bool PrintImages(PlugInManager& plugins, PrintRequest& request, std::span<const std::string> files);
// The setup dialog without a printer; true with the settings updated when the user pressed OK.
bool RunPrintSetup(PlugInManager& plugins, const std::string& instance, plat::HWND owner, PrintSettings& settings);

// Prints the job's laid-out pages on its printer; true when every sheet went out.
bool PrintPages(PrintJob& job);

}  // namespace viewer
