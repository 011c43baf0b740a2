// The two print operations: the printer from the print dialog or the profile's default device,
// the page range, the job with its images, the setup dialog, and the printing of the laid-out
// sheets with the progress dialog.
#include <algorithm>
#include <cstdio>

#include "plat/ascii.h"
#include "plat/ini.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "viewer/print.h"
#include "viewer/print_setup_dialog.h"
#include "viewer/progress_dialog.h"
#include "viewer/shell_util.h"
#include "viewer/window_util.h"

namespace viewer {

namespace gdi = plat::gdi;
namespace ui = plat::ui;

namespace {

std::string stringOf(const std::string& instance, int id) {
  return ui::loadString(instance, id).value_or(std::string());
}

void failure(const PrintJob& job, int textId, uint32_t style = plat::mb::kOk) {
  (void)MessageFromStrings(job.instance.c_str(), job.owner, textId, print_ids::kPrintingFailure, style);
}

std::string pageSuffix(int32_t page) { return page > 0 ? " [" + std::to_string(page + 1) + "]" : std::string(); }

// Prints one item; false when it failed (or the user cancelled: *abort).
bool printItem(PrintJob& job, gdi::Dc& dc, const PrintItem& item, ProgressDialog& progress, bool* abort) {
  Image& image = *item.image;
  image.SetCurrentPage(item.page);
  const int32_t natW = image.GetImageWidth(item.page), natH = image.GetImageHeight(item.page);
  gdi::Rect src{0, 0, natW, natH};
  if (!job.selection.empty())
    src = job.selection;
  const std::string path = image.source() ? image.source()->GetName(nullptr) : "";
  const size_t slash = path.find_last_of("\\/");
  const std::string title = (slash == std::string::npos ? path : path.substr(slash + 1)) + pageSuffix(item.page);

  DecodeRequest request;
  request.metafileToBitmap = false;
  if (job.applied.gammaCorrect)
    request.gamma = job.applied.gamma;
  request.progress = &ProgressDialog::ProgressCallback;
  request.context = &progress;
  const bool vector = (image.GetPageFlags(item.page) & page_flag::kVector) != 0;
  if (vector) {
    request.maxWidth = request.maxHeight = 100;
  } else {
    // The rendering resolution bounds how many pixels are worth decoding: an item 3600 device
    // pixels wide at 600 dots per inch needs 1800 at a setting of 300. The lower bounds of 1 keep
    // a zero setting or an empty rectangle from leading to a division by zero.
    const int32_t res = std::max<int32_t>(job.applied.dotsPerInch, 1);
    const int32_t needW = std::max(MulDiv(item.rect.width(), res, job.dpiX), 1);
    const int32_t needH = std::max(MulDiv(item.rect.height(), res, job.dpiY), 1);
    // Takes the smaller of the two ratios so that neither direction gets fewer pixels than needed.
    // A 5400 pixel wide source for 1800 needed gives f = 3 and a limit of 5400 / 3 + 1 = 1801. The
    // limit is for the whole page, not the selection, hence natW and natH.
    const double f = std::min(double(std::max(src.width(), 1)) / needW, double(std::max(src.height(), 1)) / needH);
    if (f > 2) {
      request.maxWidth = static_cast<int32_t>(natW / f + 1);
      request.maxHeight = static_cast<int32_t>(natH / f + 1);
    }
  }
  progress.SetMessage((stringOf(job.instance, print_ids::kDecoding) + title).c_str());
  // A cancel ends the job without a message. After a read error the user chooses: OK returns false
  // and lets later sheets go on, Cancel sets *abort for the whole job.
  if (!image.Decode(request)) {
    if (progress.cancelled()) {
      *abort = true;
      return false;
    }
    std::string text;
    FormatString(text, job.instance.c_str(), print_ids::kReadError, title.c_str());
    if (plat::MessageBox(job.owner, text.c_str(), job.caption.c_str(), plat::mb::kOkCancel) == plat::idc::kCancel)
      *abort = true;
    return false;
  }
  progress.SetMessage((stringOf(job.instance, print_ids::kPrinting) + title).c_str());

  bool ok = true;
  if (vector) {
    if (MetafileHandle mf = image.GetMetafile(item.page)) {
      (void)dc.saveDc();
      (void)dc.intersectClipRect(item.rect.left, item.rect.top, item.rect.right, item.rect.bottom);
      // The rectangle that maps the source rectangle onto the item's.
      const double sx = double(item.rect.width()) / std::max(src.width(), 1);
      const double sy = double(item.rect.height()) / std::max(src.height(), 1);
      // The metafile is played at the size of the whole page, and the clip set above hides what
      // lies outside the item. With a source left of 100 and width 200 in an 800 wide page, drawn
      // at left 50 and width 400, sx is 2 and the page spans -150 to 1450.
      const gdi::Rect whole{item.rect.left - static_cast<int32_t>(src.left * sx),
                            item.rect.top - static_cast<int32_t>(src.top * sy),
                            item.rect.left + static_cast<int32_t>((natW - src.left) * sx),
                            item.rect.top + static_cast<int32_t>((natH - src.top) * sy)};
      ok = dc.playMetafile(*mf, whole);
      (void)dc.restoreDc(-1);
    } else {
      ok = false;
    }
  } else {
    BitmapHandle bitmap = image.GetBitmap(item.page);
    if (!bitmap || !bitmap->valid()) {
      (void)MessageFromString(job.instance.c_str(), job.owner, print_ids::kNoBitmap, job.caption.c_str(),
                              plat::mb::kOk);
      ok = false;
    } else {
      // The source rectangle in decoded pixels.
      const double fx = double(bitmap->width()) / std::max(natW, 1), fy = double(bitmap->height()) / std::max(natH, 1);
      // The decoded bitmap can be smaller than the page, so the source rectangle is scaled to it:
      // in a 4000 wide page decoded to 1000, a left edge at 800 becomes 200. Width and height stay
      // at least 1, because a thin selection could otherwise truncate to nothing.
      const int32_t sx = static_cast<int32_t>(src.left * fx), sy = static_cast<int32_t>(src.top * fy);
      const int32_t sw = std::max(static_cast<int32_t>(src.width() * fx), 1);
      const int32_t sh = std::max(static_cast<int32_t>(src.height() * fy), 1);
      (void)dc.setStretchBltMode(gdi::kColorOnColor);
      ok = dc.stretchDiBits(item.rect.left, item.rect.top, item.rect.width(), item.rect.height(), sx, sy, sw, sh,
                            *bitmap, gdi::rop::kSrcCopy) != gdi::kGdiError;
    }
  }
  progress.SetProgress(100, 100);
  if (!ok && !progress.cancelled())
    (void)MessageFromString(job.instance.c_str(), job.owner, print_ids::kPrintBitmapError, job.caption.c_str(),
                            plat::mb::kOk | plat::mb::kIconExclamation);
  image.Reset(false);
  return ok;
}

// PrintPages calls this after restoreDc, so the content clip does not apply to captions.
// LayoutPages measured the rectangles with the same printer font that is selected here; another
// font would not fit the wrapping worked out there.
void drawCaptions(const PrintJob& job, gdi::Dc& dc, const PrintItem& item) {
  const gdi::LogFont old = dc.selectFont(job.printerFont);
  (void)dc.setBkMode(gdi::kTransparent);
  (void)dc.setTextColor(0);
  if (item.hasCaption1) {
    gdi::Rect r = item.caption1Rect;
    (void)dc.drawText(item.caption1, &r, item.caption1Format);
  }
  if (item.hasCaption2) {
    gdi::Rect r = item.caption2Rect;
    (void)dc.drawText(item.caption2, &r, item.caption2Format);
  }
  (void)dc.selectFont(old);
}

}  // namespace

// Chooses between the two ways to reach a printer. A given driver name decides by itself; without
// one, a device that devicesEntry knows counts as spooled. On success just one of m_spooled and
// m_drawing is set, and the other methods rely on that when they fall through to m_drawing. Null
// means the device could not be opened.
std::unique_ptr<PrinterContext> PrinterContext::Create(const std::string& driver, const std::string& device) {
  auto context = std::make_unique<PrinterContext>();
  const bool spooled = driver.empty() ? !plat::devicesEntry(device).empty() : plat::equalNoCase(driver, "winspool");
  if (spooled) {
    auto dc = plat::PrinterDeviceContext::create("winspool", device);
    if (!dc)
      return nullptr;
    context->m_spooled = std::move(*dc);
  } else {
    auto dc = gdi::PrinterDc::create(device);
    if (!dc)
      return nullptr;
    context->m_drawing = std::move(*dc);
  }
  return context;
}

int PrinterContext::GetDeviceCaps(int index) const {
  return m_spooled ? m_spooled->getDeviceCaps(index) : m_drawing->getDeviceCaps(index);
}

int PrinterContext::StartDoc(const std::string& documentName) {
  if (m_spooled)
    return m_spooled->startDoc(documentName);
  gdi::DocInfo doc;
  doc.name = documentName;
  return m_drawing->startDoc(doc);
}

// m_inPage follows the result, since Page() hands out a drawing context just between a successful
// StartPage and the next EndPage, EndDoc or AbortDoc.
int PrinterContext::StartPage() {
  const int r = m_spooled ? m_spooled->startPage() : m_drawing->startPage();
  m_inPage = r > 0;
  return r;
}

gdi::Dc* PrinterContext::Page() const {
  if (!m_inPage)
    return nullptr;
  return m_spooled ? m_spooled->page() : m_drawing.get();
}

int PrinterContext::EndPage() {
  m_inPage = false;
  return m_spooled ? m_spooled->endPage() : m_drawing->endPage();
}

int PrinterContext::EndDoc() {
  m_inPage = false;
  return m_spooled ? m_spooled->endDoc() : m_drawing->endDoc();
}

int PrinterContext::AbortDoc() {
  m_inPage = false;
  return m_spooled ? m_spooled->abortDoc() : m_drawing->abortDoc();
}

// Expects job.pages to be laid out already for this printer. Sends the sheets as one document and
// returns true just when EndDoc succeeds; a failed start or end of a page, or a cancel, goes to
// AbortDoc instead.
bool PrintPages(PrintJob& job) {
  if (!job.printer)
    return false;
  PrinterContext& printer = *job.printer;
  // The sheets are bitmaps and stretched DIBs: a printer that cannot take bitmaps is refused, one
  // that cannot stretch them is tried when the user agrees.
  const int rasterCaps = printer.GetDeviceCaps(gdi::caps::kRasterCaps);
  if ((rasterCaps & gdi::caps::kRcBitBlt) == 0) {
    failure(job, print_ids::kCannotPrintBitmaps);
    return false;
  }
  if ((rasterCaps & (gdi::caps::kRcStretchBlt | gdi::caps::kRcStretchDib)) == 0 &&
      MessageFromStrings(job.instance.c_str(), job.owner, print_ids::kNoScaling, print_ids::kPrintingFailure,
                         plat::mb::kOkCancel) == plat::idc::kCancel)
    return false;
  {
    std::lock_guard lock(job.pagesLock);
    for (auto& page : job.pages)
      for (auto& item : page->items)
        item.image->ReleasePage(item.page);
  }
  ProgressDialog progress;
  (void)progress.Create(job.instance.c_str(), job.owner, 0);
  progress.SetCaption(print_ids::kPrintingTitle);
  std::string docName = job.caption + " print job";
  FormatString(docName, job.instance.c_str(), print_ids::kJobName, job.caption.c_str());
  if (printer.StartDoc(docName) <= 0) {
    progress.Close();
    failure(job, print_ids::kCannotStart);
    return false;
  }
  const gdi::Rect clip = ContentRect(job, job.applied);
  bool aborted = false, ok = true;
  // Held until the function returns, so the sheets and their items cannot change while the loop
  // walks them.
  std::lock_guard lock(job.pagesLock);
  for (auto& page : job.pages) {
    if (aborted || !progress.PumpMessages())
      break;
    if (printer.StartPage() <= 0) {
      ok = false;
      break;
    }
    gdi::Dc& dc = *printer.Page();
    // The clip keeps a picture larger than the content rectangle out of the margins.
    for (auto& item : page->items) {
      (void)dc.saveDc();
      (void)dc.selectClipRect(&clip);
      const bool printed = printItem(job, dc, item, progress, &aborted);
      (void)dc.restoreDc(-1);
      drawCaptions(job, dc, item);
      // A failed item ends its sheet early, but the sheet is still closed with EndPage, and the
      // next one is tried unless the job was aborted.
      if (!printed || aborted)
        break;
    }
    if (printer.EndPage() <= 0) {
      ok = false;
      break;
    }
  }
  if (!ok) {
    progress.Hide();
    if (!progress.cancelled())
      failure(job, print_ids::kUnknownError);
    (void)printer.AbortDoc();
    progress.Close();
    return false;
  }
  if (aborted || progress.cancelled()) {
    (void)printer.AbortDoc();
    progress.Close();
    return false;
  }
  const bool ended = printer.EndDoc() > 0;
  progress.Close();
  if (!ended)
    failure(job, print_ids::kUnknownError);
  return ended;
}

bool PrintImages(PlugInManager& plugins, PrintRequest& request, std::span<const std::string> files) {
  if (files.empty())
    return false;
  const bool hasSelection = !request.selection.empty();
  bool selectionChosen = false, pageNums = false;
  // The range counts from 1, and a minPage of 0 means that none is offered, as with several files,
  // a single page or an animation.
  int minPage = 0, maxPage = 0, fromPage = 0, toPage = 0;
  if (files.size() == 1) {
    Image probe(plugins, files[0].c_str());
    (void)probe.LoadInfo();
    const int32_t count = probe.GetPageCount();
    if (count > 1 && !probe.IsAnimated()) {
      minPage = fromPage = 1;
      maxPage = toPage = count;
    }
    // currentPage counts from 0, so 4 presets the range 5 to 5.
    if (request.currentPage >= 0) {
      fromPage = toPage = request.currentPage + 1;
      if (!hasSelection)
        pageNums = true;
    }
  }

  std::unique_ptr<PrinterContext> printer;
  // The default printer is taken without asking only when the setup dialog is not wanted either.
  // Its win.ini entry holds device, driver and port in one string.
  if (request.defaultPrinter && !request.showSetup) {
    char value[512] = {};
    (void)plat::GetPrivateProfileString("windows", "device", ",,,", value, sizeof value, "win.ini");
    const ProfileDevice device = SplitProfileDevice(value);
    printer = PrinterContext::Create(device.driver, device.device);
  } else {
    ui::PrintRequest dialog;
    dialog.owner = request.owner;
    dialog.minPage = minPage, dialog.maxPage = maxPage;
    dialog.fromPage = fromPage, dialog.toPage = toPage;
    dialog.selection = hasSelection;
    auto answer = ui::printDialog(dialog, false);
    if (!answer || !answer->ok)
      return false;
    const std::string name = answer->printer.empty() ? gdi::defaultPrinter() : answer->printer;
    printer = PrinterContext::Create("", name);
    // The dialog's answer: a page range inside the offered one is a page selection, the whole
    // range all pages (an answer without a range keeps the one asked for); the Selection
    // range, offered only with a selection rectangle, prints that part of the current page.
    if (minPage > 0 && answer->fromPage > 0 && answer->toPage > 0) {
      pageNums = answer->fromPage != minPage || answer->toPage != maxPage;
      // Clamping in this order also settles a reversed answer: with 1 to 10 offered, 7 to 3
      // becomes 7 to 7, and the lower bound of the second clamp cannot exceed its upper one.
      fromPage = std::clamp(answer->fromPage, minPage, maxPage);
      toPage = std::clamp(answer->toPage, fromPage, maxPage);
    }
    selectionChosen = hasSelection && answer->selection;
  }
  if (!printer)
    return false;

  auto job = std::make_unique<PrintJob>();
  if (files.size() < 2) {
    if (selectionChosen) {
      job->firstPage = job->lastPage = request.currentPage + 1 > 0 ? request.currentPage + 1 : 1;
    } else {
      // Without the Selection choice the rectangle is dropped, in the caller's request too, so
      // that whole pages are printed.
      request.selection = {};
      if (pageNums) {
        job->firstPage = fromPage, job->lastPage = toPage;
      } else {
        // Both are 0 when no range was offered, which LayoutPages reads as first to last page.
        job->firstPage = minPage, job->lastPage = maxPage;
      }
    }
  }
  for (const std::string& file : files) {
    auto image = std::make_unique<Image>(plugins, file.c_str());
    (void)image->LoadInfo();
    job->images.push_back(std::move(image));
  }
  job->plugins = &plugins;
  job->printer = std::move(printer);
  job->edit = job->applied = request.settings;
  job->selection = request.selection;
  job->scale = request.scale;
  job->instance = request.instance;
  job->owner = request.owner;
  job->printMode = request.printMode;
  job->describe = request.describe;
  job->caption = request.caption;
  // takeMetrics needs the printer and the screen resolution in place: it reads the sheet size from
  // the one and builds the screen font from the other.
  job->screenDpiX = job->screenDpiY = 96;
  job->takeMetrics();
  // The override goes into applied and leaves edit alone, so it does not reach the settings handed
  // back to the caller.
  if (request.printMode == print_mode::kThumbnails)
    job->applied.sizeMode = size_mode::kThumbnails;

  bool go = true;
  if (request.showSetup) {
    go = RunPrintSetupDialog(*job);
  } else {
    LayoutPages(*job);
  }
  // Copied back before go is tested, so the caller receives job->edit after a cancelled dialog as
  // well.
  request.settings = job->edit;
  if (!go)
    return false;
  return PrintPages(*job);
}

// Runs the dialog without a printer, so takeMetrics falls back on its fixed sheet size. The
// caller's settings change just on OK.
bool RunPrintSetup(PlugInManager& plugins, const std::string& instance, plat::HWND owner, PrintSettings& settings) {
  PrintJob job;
  job.plugins = &plugins;
  job.edit = job.applied = settings;
  job.instance = instance;
  job.owner = owner;
  job.printMode = print_mode::kAll;
  job.scale = 100.0;
  job.takeMetrics();
  if (!RunPrintSetupDialog(job))
    return false;
  settings = job.edit;
  return true;
}

}  // namespace viewer
