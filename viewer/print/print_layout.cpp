// The print settings' bytes and defaults, the print job's metrics and fonts, and the layout of
// the items and their caption lines on the sheets.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "plat/bytes.h"
#include "viewer/print.h"
#include "viewer/progress_dialog.h"
#include "viewer/shell_util.h"

namespace viewer {

namespace gdi = plat::gdi;

namespace {
uint32_t floatBits(float f) { return std::bit_cast<uint32_t>(f); }
float bitsFloat(uint32_t v) { return std::bit_cast<float>(v); }
}  // namespace

// Fields are written one by one at fixed offsets in little-endian order, so the block does not
// depend on struct padding or the machine's byte order. A left margin of 0.5 gives 00 00 00 3F at
// offset 0, and 300 dots per inch gives 2C 01 at 24. fromBytes must keep the same order.
std::array<uint8_t, PrintSettings::kSize> PrintSettings::toBytes() const {
  std::array<uint8_t, kSize> b{};
  const float floats[] = {leftMargin, rightMargin, topMargin, bottomMargin};
  for (size_t i = 0; i < 4; ++i)
    plat::storeLe32(b, i * 4, floatBits(floats[i]));
  const uint8_t flags[] = {position,    sizeMode,           keepAspect,  reserved1,
                           captionName, captionDescription, captionInfo, captionPath};
  for (size_t i = 0; i < 8; ++i)
    plat::store8(b, 16 + i, flags[i]);
  plat::storeLe16(b, 24, dotsPerInch);
  plat::store8(b, 26, gammaCorrect);
  plat::store8(b, 27, reserved2);
  const float tail[] = {gamma, width, height, thumbWidth, thumbHeight};
  for (size_t i = 0; i < 5; ++i)
    plat::storeLe32(b, 28 + i * 4, floatBits(tail[i]));
  return b;
}

void PrintSettings::fromBytes(std::span<const uint8_t> bytes) {
  // The current values are laid down first and the given bytes over them, which is what keeps the
  // fields beyond a short block. Bytes after the first 48 are ignored.
  std::array<uint8_t, kSize> b = toBytes();
  std::memcpy(b.data(), bytes.data(), std::min(bytes.size(), kSize));
  float* floats[] = {&leftMargin, &rightMargin, &topMargin, &bottomMargin};
  for (size_t i = 0; i < 4; ++i)
    *floats[i] = bitsFloat(plat::loadLe32(std::span<const uint8_t>(b), i * 4));
  uint8_t* flags[] = {&position,    &sizeMode,           &keepAspect,  &reserved1,
                      &captionName, &captionDescription, &captionInfo, &captionPath};
  for (size_t i = 0; i < 8; ++i)
    *flags[i] = b[16 + i];
  dotsPerInch = plat::loadLe16(std::span<const uint8_t>(b), 24);
  gammaCorrect = b[26];
  reserved2 = b[27];
  float* tail[] = {&gamma, &width, &height, &thumbWidth, &thumbHeight};
  for (size_t i = 0; i < 5; ++i)
    *tail[i] = bitsFloat(plat::loadLe32(std::span<const uint8_t>(b), 28 + i * 4));
}

void InitPrintSettings(PrintSettings& settings) { settings = PrintSettings{}; }

void InitPrintRequest(PrintRequest& request) {
  request = PrintRequest{};
  InitPrintSettings(request.settings);
}

PrintJob::PrintJob() = default;

PrintJob::~PrintJob() {
  // Both flags are raised before either join, so the two threads wind down together. The joins
  // must come before the members are destroyed, since the threads work on this job.
  stopPagination = true;
  stopDecode = true;
  if (pagination.joinable())
    pagination.join();
  if (decoding.joinable())
    decoding.join();
}

size_t PrintJob::pageCount() const {
  std::lock_guard lock(pagesLock);
  return pages.size();
}

namespace {

gdi::LogFont captionFont(int32_t dpiY) {
  gdi::LogFont f;
  // 8 points at 72 points per inch: 33 pixels at 300 dots per inch, 11 at 96. A positive height
  // asks for the height of the character cell, so takeMetrics can use it as the line height.
  f.height = MulDiv(8, dpiY, 72);
  f.weight = gdi::kFwNormal;
  f.charSet = 1;       // DEFAULT_CHARSET
  f.outPrecision = 7;  // OUT_TT_ONLY_PRECIS
  f.clipPrecision = 0;
  f.quality = 1;                                  // DRAFT_QUALITY
  f.pitchAndFamily = gdi::kVariablePitch | 0x30;  // FF_MODERN
  return f;
}

int32_t trunc32(double v) { return static_cast<int32_t>(v); }

}  // namespace

// Must run after printer and screenDpiY are set and before a layout, which reads its sheet size,
// resolution, font and line height from here. Without a printer the sheet is 30000 pixels at 300
// dots per inch, or 100 inches a side.
void PrintJob::takeMetrics() {
  if (printer) {
    horzRes = printer->GetDeviceCaps(gdi::caps::kHorzRes);
    vertRes = printer->GetDeviceCaps(gdi::caps::kVertRes);
    dpiX = printer->GetDeviceCaps(gdi::caps::kLogPixelsX);
    dpiY = printer->GetDeviceCaps(gdi::caps::kLogPixelsY);
  } else {
    horzRes = vertRes = 30000;
    dpiX = dpiY = 300;
  }
  screenFont = captionFont(screenDpiY);
  printerFont = captionFont(dpiY);
  lineHeight = printerFont.height;
}

// Margins count from the edge of the printable area. With 2400 pixels at 300 dots per inch and
// margins of 0.5 left and 0.25 right, left is 150 and right is 150 + 2400 - 225 = 2325, which
// leaves 75 pixels on the right.
gdi::Rect ContentRect(const PrintJob& job, const PrintSettings& s) {
  gdi::Rect r;
  r.left = trunc32(job.dpiX * double(s.leftMargin));
  r.top = trunc32(job.dpiY * double(s.topMargin));
  r.right = r.left + job.horzRes - trunc32(job.dpiX * (double(s.leftMargin) + s.rightMargin));
  r.bottom = r.top + job.vertRes - trunc32((double(s.topMargin) + s.bottomMargin) * job.dpiY);
  return r;
}

// Splits "Laser,winspool,Ne00:" into device, driver and port. A value without a comma is all
// device, and one without a second comma has no port.
ProfileDevice SplitProfileDevice(const std::string& value) {
  ProfileDevice d;
  const size_t comma = value.find(',');
  d.device = value.substr(0, comma);
  if (comma == std::string::npos)
    return d;
  const std::string rest = value.substr(comma + 1);
  const size_t sep = rest.find(", ");
  const size_t plain = rest.find(',');
  if (sep != std::string::npos) {
    d.driver = rest.substr(0, sep);
    d.port = rest.substr(sep + 2);
  } else if (plain != std::string::npos) {
    d.driver = rest.substr(0, plain);
    d.port = rest.substr(plain + 1);
  } else {
    d.driver = rest;
  }
  return d;
}

namespace {

std::string titleOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Places a caption of modes 0 to 2 at the top of the content rectangle, which it then leaves.
void placeCaption(gdi::Dc& dc, gdi::Rect& content, const std::string& text, gdi::Rect* rect, uint32_t* format) {
  // Both calls just measure. Equal heights mean that the text fits on one line, which is then
  // centred over the full width; a longer text gets its wrapped size and is aligned left.
  gdi::Rect one = content, wrapped = content;
  dc.drawText(text, &one, gdi::dt::kCalcRect | gdi::dt::kCenter | gdi::dt::kSingleLine | gdi::dt::kNoPrefix);
  dc.drawText(text, &wrapped, gdi::dt::kCalcRect | gdi::dt::kWordBreak | gdi::dt::kNoPrefix);
  const uint32_t base = kDtEndEllipsis | gdi::dt::kNoPrefix | gdi::dt::kWordBreak;
  if (one.height() == wrapped.height()) {
    *rect = {content.left, content.top, content.right, content.top + one.height()};
    *format = base | gdi::dt::kCenter;
  } else {
    *rect = {content.left, content.top, content.left + wrapped.width(), content.top + wrapped.height()};
    *format = base;
  }
  content.top += rect->height();
}

}  // namespace

// Appends sheets to job.pages without clearing it first. In thumbnail mode items share a sheet
// until its grid is full; otherwise each page of an image gets its own. pagesLock is held just for
// the appends, so another thread can read what is there meanwhile, and stopPagination ends the
// work between two pages.
void LayoutPages(PrintJob& job, const std::function<void()>& onPreviewPageLaidOut) {
  const PrintSettings& s = job.applied;
  const int mode = s.sizeMode;
  // Positions run by rows from 0 at top left to 8 at bottom right: 5 gives hpart 2 and vpart 1,
  // the right edge at middle height.
  const int hpart = s.position % 3, vpart = s.position / 3;
  const int32_t line = job.lineHeight;

  // Thumbnail cells.
  const double tw = job.dpiX * double(s.thumbWidth), th = job.dpiY * double(s.thumbHeight);
  // A cell is the thumbnail plus a tenth as gap: 1 inch at 300 dots per inch makes cellW 330 and
  // hgap 30. With both captions and a line of 33, cellH becomes 330 + 33 + 33 + 16 = 412.
  const int32_t cellW = trunc32(1.1 * tw), hgap = trunc32(0.1 * tw), vgap = trunc32(0.1 * th);
  int32_t cellH = trunc32(1.1 * th);
  if (mode == size_mode::kThumbnails) {
    if (s.captionName)
      cellH += line;
    if (s.captionInfo)
      cellH += line;
    if (s.captionName || s.captionInfo)
      cellH += line / 2;
  }

  // Captions are measured with the printer's font at its resolution.
  auto measureBitmap = gdi::Bitmap::create(1, 1, 24);
  if (!measureBitmap)
    return;
  measureBitmap->setDpi(job.dpiX, job.dpiY);
  auto dc = gdi::Dc::onBitmap(*measureBitmap);
  dc->selectFont(job.printerFont);

  // The sheet being filled, or null when the next item must start one. job.pages owns it; growth
  // of that list moves the owning pointers and not the sheet, so this pointer stays valid.
  PrintPage* open = nullptr;
  gdi::Rect grid;  // the thumbnail grid's content rectangle on the open page
  int32_t cellX = 0, cellY = 0;

  for (auto& imagePtr : job.images) {
    Image& image = *imagePtr;
    const std::string path = image.source() ? image.source()->GetName(nullptr) : "";
    const int32_t count = image.GetPageCount();
    // firstPage and lastPage count from 1, and a lastPage of 0 means the end. 3 to 5 in a file of
    // 4 pages gives first 2 and last 3; a range beyond the file gives no items.
    const int32_t first = std::max(job.firstPage, 1) - 1;
    const int32_t last = std::min(job.lastPage == 0 ? count : job.lastPage, count) - 1;
    // The information of every page in the range (the decoder is opened for it once).
    if (count > 1 && image.Open() == 0) {
      (void)image.ReadPageInfo(last);
      (void)image.CloseDecoder();
    }
    for (int32_t page = first; page <= last; ++page) {
      if (job.stopPagination)
        return;
      // Computed anew for each item, because placeCaption takes the captions' height off the top.
      gdi::Rect content = ContentRect(job, s);
      if (!open) {
        auto fresh = std::make_unique<PrintPage>();
        open = fresh.get();
        size_t n;
        {
          std::lock_guard lock(job.pagesLock);
          job.pages.push_back(std::move(fresh));
          n = job.pages.size();
        }
        // Called outside the lock, so the callback can take pagesLock itself.
        if (n == size_t(job.previewPage) + 1 && onPreviewPageLaidOut)
          onPreviewPageLaidOut();
        if (mode == size_mode::kThumbnails) {
          const int32_t width = content.width(), height = content.height();
          // hgap is added because the last column needs no gap: 2400 pixels with cells of 330 and
          // a gap of 30 hold 2430 / 330 = 7 columns and leave 120 spare. One column and one row
          // are used even if the cell is larger than the sheet.
          const int32_t cols = std::max<int32_t>(1, (width + hgap) / std::max(cellW, 1));
          const int32_t hspare = hgap + width - cols * cellW;
          const int32_t rows = std::max<int32_t>(1, (height + vgap) / std::max(cellH, 1));
          const int32_t vspare = vgap + height - rows * cellH;
          const int32_t dx = hpart == 0 ? 0 : hpart == 1 ? hspare / 2 : hspare;
          const int32_t dy = vpart == 0 ? 0 : vpart == 1 ? vspare / 2 : vspare;
          // Both edges move by the same amount, which keeps the tests for a full row and a full
          // sheet below in step with cols and rows.
          grid = {content.left + dx, content.top + dy, content.right + dx, content.bottom + dy};
          cellX = grid.left;
          cellY = grid.top;
        }
      }

      PrintItem item;
      item.image = &image;
      item.page = page;
      const int32_t natW = image.GetImageWidth(page), natH = image.GetImageHeight(page);
      const int32_t bpp = image.GetImageBitsPerPixel(page);
      const std::string title = titleOf(path);

      if (mode != size_mode::kThumbnails) {
        std::string text;
        if (s.captionInfo) {
          if (s.captionPath)
            text = FolderOfFile(path) + (s.captionName ? "\\ " : " ");
          if (job.plugins)
            text += FormatImageDescription(*job.plugins, s.captionName ? path.c_str() : "", image.GetFormatTag(), natW,
                                           natH, bpp, 1, s.captionName || s.captionPath, false);
        } else {
          if (s.captionPath)
            text = FolderOfFile(path);
          if (s.captionName)
            text += (text.empty() ? "" : "\\") + title;
        }
        if (!text.empty() && page > 0)
          text += " [" + std::to_string(page + 1) + "]";
        bool any = false;
        if (!text.empty()) {
          item.caption1 = text;
          item.hasCaption1 = true;
          placeCaption(*dc, content, text, &item.caption1Rect, &item.caption1Format);
          any = true;
        }
        if (s.captionDescription && job.describe) {
          const std::string description = job.describe(path);
          if (!description.empty()) {
            item.caption2 = description;
            item.hasCaption2 = true;
            placeCaption(*dc, content, description, &item.caption2Rect, &item.caption2Format);
            any = true;
          }
        }
        if (any)
          content.top += line / 2;
      }

      // The source rectangle.
      gdi::Rect src{0, 0, natW, natH};
      if (!job.selection.empty())
        src = {std::max(job.selection.left, 0), std::max(job.selection.top, 0), std::min(job.selection.right, natW),
               std::min(job.selection.bottom, natH)};
      const int32_t sw = std::max(src.width(), 1), sh = std::max(src.height(), 1);

      if (mode == size_mode::kThumbnails) {
        if (s.captionName) {
          item.caption1 = title;
          item.hasCaption1 = true;
        }
        if (s.captionInfo && job.plugins) {
          item.caption2 =
              FormatImageDescription(*job.plugins, "", image.GetFormatTag(), natW, natH, bpp, 1, false, false);
          item.hasCaption2 = !item.caption2.empty();
        }
      }

      int32_t w = 0, h = 0;
      switch (mode) {
        case size_mode::kDefault:
          // Same size on paper as on the screen, times scale: 960 pixels at 96 screen dots per
          // inch are 3000 at 300, and a scale of 0.5 makes that 1500.
          w = trunc32(MulDiv(sw, job.dpiX, job.screenDpiX) * job.scale);
          h = trunc32(MulDiv(sh, job.dpiY, job.screenDpiY) * job.scale);
          break;
        case size_mode::kFitToPage:
          w = content.width();
          h = content.height();
          break;
        case size_mode::kSpecified:
          w = trunc32(job.dpiX * double(s.width));
          h = trunc32(job.dpiY * double(s.height));
          break;
        default:
          w = trunc32(job.dpiX * double(s.thumbWidth));
          h = trunc32(job.dpiY * double(s.thumbHeight));
          break;
      }
      // w and h are the box to fit into; the direction with the smaller scale keeps its size and
      // the other shrinks. 4000 by 3000 into 2000 by 2000 gives scales of 0.5 and 0.67, so h
      // becomes 1500.
      if (s.keepAspect == 1) {
        const double sx = double(w) / sw, sy = double(h) / sh;
        if (sx >= sy)
          w = trunc32(sw * sy);
        else
          h = trunc32(sh * sx);
      }

      bool complete = false;
      if (mode != size_mode::kThumbnails) {
        // A picture larger than the content rectangle runs over its edges, on both sides when
        // centred; PrintPages clips it there.
        const int32_t x = hpart == 0   ? content.left
                          : hpart == 1 ? content.left + (content.width() - w) / 2
                                       : content.right - w;
        const int32_t y = vpart == 0   ? content.top
                          : vpart == 1 ? content.top + (content.height() - h) / 2
                                       : content.bottom - h;
        item.rect = {x, y, x + w, y + h};
        complete = true;
      } else {
        // Centred across the thumbnail's width but set on its lower edge, so that pictures of
        // different heights stand in line above their captions.
        const int32_t x = cellX + trunc32(tw - w) / 2, y = cellY + trunc32(th - h);
        item.rect = {x, y, x + w, y + h};
        const int32_t y1 = cellY + trunc32(th) + line / 2;
        const uint32_t format = gdi::dt::kCenter | gdi::dt::kSingleLine | kDtEndEllipsis | gdi::dt::kNoPrefix;
        if (item.hasCaption1) {
          item.caption1Rect = {cellX, y1, cellX + cellW, y1 + line};
          item.caption1Format = format;
        }
        if (item.hasCaption2) {
          const int32_t y2 = item.hasCaption1 ? y1 + line : y1;
          item.caption2Rect = {cellX, y2, cellX + cellW, y2 + line};
          item.caption2Format = format;
        }
        // Looks one cell ahead: the next one would end at cellX + 2 * cellW - hgap. If that passes
        // the grid, a new row begins, and the same test downwards closes the sheet. A new sheet
        // sets cellX and cellY again.
        if (grid.right < cellX + 2 * cellW - hgap) {
          cellX = grid.left;
          if (grid.bottom < cellY + 2 * cellH - vgap)
            complete = true;
          cellY += cellH;
        } else {
          cellX += cellW;
        }
      }
      {
        // The item goes in when all its fields are set, so a reader holding the lock does not meet
        // a half-built one.
        std::lock_guard lock(job.pagesLock);
        open->items.push_back(std::move(item));
      }
      if (complete)
        open = nullptr;
    }
  }
}

}  // namespace viewer
