// The thumbnail view: which documents get a picture, the 120-pixel cache bitmaps in the
// extension's temporary folder (made through the page-job library or the imaging kit and
// rebuilt only when the document is newer), the thumbnail items, and the switch between the
// thumbnails and the Details list.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

#include "helpers.h"
#include "new_faxes.h"
#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/files.h"
#include "plat/imaging.h"
#include "plat/ini.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/ui.h"
#include "plat/win32.h"
#include "registration.h"
#include "shell_folder.h"
#include "surface_objects.h"
#include "svhub4_model.h"
#include "svpages.h"
#include "view_internal.h"
#include "view_settings.h"

namespace svhub4::surface {
namespace {

namespace files = plat::files;
namespace gdi = plat::gdi;

// Gives each entry of the thumbnail view a picture and draws the entries into one bitmap.
// AddThumbnailItem asks GetThumbnailFile for the cached picture, which calls MakeThumbnail when
// the cache is missing, empty, unreadable or older than the document, and falls back on a stock
// picture. The finished entries collect in m_thumbs, which SortThumbnails orders and
// PaintThumbnails lays out from m_scrollRow and the view mode. ChangeListCtrl switches between
// this control and the list and keeps m_thumbnailsActive in step, on which scrolling depends.
constexpr int kThumbnailSide = 120;
constexpr uint32_t kReadPiece = 4096;
constexpr uint32_t kEndOfPage = 38;
constexpr gdi::COLORREF kGrey = 0x808080, kWhite = 0xFFFFFF;
constexpr int kCaptionHeight = 16, kCellGap = 28;
constexpr int64_t kFileTimeEpoch = 116444736000000000;  // 1601 to 1970 in 100 ns

std::filesystem::path hostPath(const std::string& windowsPath) {
  return plat::Machine::current().pathFromWindows(windowsPath);
}

// A missing INI path and a missing key both give an empty string, which IsSupportedImageFile takes
// as no setting.
std::string iniValue(const char* key) {
  char ini[520];
  if (GetModuleIniPath(ini, sizeof ini) <= 0)
    return {};
  char value[520] = "";
  (void)plat::GetPrivateProfileString("SVHUB4", key, "", value, sizeof value, ini);
  return value;
}

// Trims spaces and drops empty parts: "pgj, bmp,,tif " gives pgj, bmp and tif.
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // For a part made of spaces the search gives npos and the erase empties it; the next line then
    // gets npos + 1, which is 0, and erases nothing more.
    part.erase(0, part.find_first_not_of(' '));
    part.erase(part.find_last_not_of(' ') + 1);
    if (!part.empty())
      out.push_back(part);
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  return out;
}

int64_t nowFileTime() {
  const auto since = plat::Clock::instance().wallTime().time_since_epoch();
  // Ten units of 100 ns to the microsecond.
  return kFileTimeEpoch + std::chrono::duration_cast<std::chrono::microseconds>(since).count() * 10;
}

// A SYSTEMTIME in local time (year, month, day of week, day, hour, minute, second, ms) as UTC
// FILETIME units; 0 for no date.
int64_t fileTimeOfLocal(const std::array<uint8_t, 16>& t) {
  // The day is at offset 6, since the day of the week at offset 4 is skipped.
  const int y = plat::loadLe16(t.data()), m = plat::loadLe16(t.data() + 2), d = plat::loadLe16(t.data() + 6);
  if (y == 0 || m == 0 || d == 0)
    return 0;
  const std::chrono::sys_days day = std::chrono::year_month_day{
      std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)), std::chrono::day(static_cast<unsigned>(d))};
  int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(day.time_since_epoch()).count();
  seconds += plat::loadLe16(t.data() + 8) * 3600 + plat::loadLe16(t.data() + 10) * 60 + plat::loadLe16(t.data() + 12);
  // The bias is what must be added to local time to get UTC: with -60, one hour east, 12:00 local
  // becomes 11:00.
  seconds += int64_t{plat::Clock::instance().localTime().biasMinutes} * 60;
  return kFileTimeEpoch + seconds * 10000000 + int64_t{plat::loadLe16(t.data() + 14)} * 10000;
}

// The document's page as a 24-bit bitmap through the imaging kit (bitmap files directly).
std::optional<gdi::Bitmap> loadImage(const std::string& path) {
  const std::filesystem::path host = hostPath(path);
  const plat::Result<std::vector<uint8_t>> bytes = files::readAll(host);
  if (!bytes)
    return std::nullopt;
  // A bitmap file keeps its own depth here, which scaled allows for. If it cannot be decoded the
  // result is empty; the imaging kit is not tried.
  if (bytes->size() > 2 && (*bytes)[0] == 'B' && (*bytes)[1] == 'M') {
    plat::Result<gdi::Bitmap> b = gdi::Bitmap::fromBmpFile(*bytes);
    if (!b)
      return std::nullopt;
    return std::move(*b);
  }
  plat::imaging::Bitmap page;
  plat::imaging::LoadOptions options;
  if (plat::imaging::loadPageMemory(*bytes, &page, 24, plat::imaging::ColorOrder::Bgr, options) !=
      plat::imaging::kSuccess)
    return std::nullopt;
  plat::Result<gdi::Bitmap> out =
      gdi::Bitmap::create(static_cast<int32_t>(page.width()), static_cast<int32_t>(page.height()), 24);
  if (!out)
    return std::nullopt;
  // Copied row by row, because a DIB row is padded to four bytes and the kit's rows need not have
  // the same length. Three bytes per pixel leave the padding out.
  for (uint32_t y = 0; y < page.height(); ++y)
    std::copy_n(page.imageRow(y), size_t{page.width()} * 3, out->row(static_cast<int32_t>(y)));
  return std::move(*out);
}

// Nearest-pixel resampling of a 24-bit bitmap.
std::optional<gdi::Bitmap> scaled(const gdi::Bitmap& source, int32_t width, int32_t height) {
  plat::Result<gdi::Bitmap> out = gdi::Bitmap::create(width, height, 24);
  if (!out)
    return std::nullopt;
  for (int32_t y = 0; y < height; ++y) {
    // The 64-bit product cannot overflow, and rounding down keeps the index inside the source:
    // reducing 1000 pixels to 120, the last x of 119 reads column 991.
    const int32_t sy = static_cast<int32_t>(int64_t{y} * source.height() / height);
    for (int32_t x = 0; x < width; ++x) {
      const int32_t sx = static_cast<int32_t>(int64_t{x} * source.width() / width);
      // Other depths go through colorAt, because their stored value need not be a 24-bit colour.
      out->setValue(x, y, source.bits() == 24 ? source.value(sx, sy) : source.colorAt(sx, sy));
    }
  }
  return std::move(*out);
}

bool writeFile(const std::string& path, std::span<const uint8_t> bytes) {
  plat::Result<files::File> f =
      files::open(hostPath(path), files::Access::Write, files::Share::None, files::Disposition::CreateAlways);
  return f && f->writeAll(bytes).ok();
}

std::shared_ptr<const gdi::Bitmap> loadPicture(const std::string& path) {
  const plat::Result<std::vector<uint8_t>> bytes = files::readAll(hostPath(path));
  if (!bytes)
    return nullptr;
  plat::Result<gdi::Bitmap> b = gdi::Bitmap::fromBmpFile(*bytes);
  if (!b)
    return nullptr;
  return std::make_shared<const gdi::Bitmap>(std::move(*b));
}

// The stock pictures of the program folder, loaded once; the grey square in place of one that
// does not load.
std::shared_ptr<const gdi::Bitmap> stockPicture(Placeholder which) {
  // Held during loading too, so two threads do not load the same picture twice.
  static std::mutex lock;
  static std::map<Placeholder, std::shared_ptr<const gdi::Bitmap>> loaded;
  std::lock_guard g(lock);
  auto it = loaded.find(which);
  if (it != loaded.end())
    return it->second;
  char folder[520];
  std::shared_ptr<const gdi::Bitmap> picture;
  if (GetProgramFolder(folder, sizeof folder) > 0)
    picture = loadPicture(std::string(folder) + "\\" + PlaceholderFileName(which));
  if (!picture) {
    plat::Result<gdi::Bitmap> grey = gdi::Bitmap::create(50, 50, 24);
    if (grey) {
      grey->fill(kGrey);
      picture = std::make_shared<const gdi::Bitmap>(std::move(*grey));
    }
  }
  // The fallback is stored as well, so a file that failed to load is not tried again while the
  // process runs. The pointer is null if even the grey square could not be made.
  loaded[which] = picture;
  return picture;
}

}  // namespace

// Reads the INI file for both values; callers that test many names pass the result on instead of
// reading it each time.
ImageExtensions ReadImageExtensions() { return {iniValue("SupportedImageExt"), iniValue("ExtTumbnailSupport")}; }

// With thumbnailRoute the question is narrower: whether the page-job library should make the
// picture. The extension is what follows the last dot, compared without regard to case, and a name
// without a dot is refused.
bool IsSupportedImageFile(const std::string& name, bool thumbnailRoute, const ImageExtensions& rules) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos)
    return false;
  const std::string ext = name.substr(dot + 1);
  if (!rules.supported.empty()) {
    bool found = false;
    for (const std::string& e : splitList(rules.supported))
      found = found || plat::equalNoCase(e, ext);
    if (!found)
      return false;
    // pageJob is one extension, not a list. If it is empty, no name takes the page-job route.
    return !thumbnailRoute || plat::equalNoCase(ext, rules.pageJob);
  }
  // Applies only when no list is configured, and pageJob is then ignored. The order matters: the
  // first entry is the one for the page-job route.
  static const char* const kBuiltIn[] = {"pgj", "bmp", "jpg", "tif"};
  if (thumbnailRoute)
    return plat::equalNoCase(ext, kBuiltIn[0]);
  for (const char* e : kBuiltIn)
    if (plat::equalNoCase(ext, e))
      return true;
  return false;
}

bool IsSupportedImageFile(const std::string& name, bool thumbnailRoute) {
  return IsSupportedImageFile(name, thumbnailRoute, ReadImageExtensions());
}

// The longer side becomes 120 and the other follows in proportion, rounded down: 1700 x 2200 gives
// 92 x 120. Smaller pictures are enlarged, so 60 x 30 gives 120 x 60. The minimum of 1 keeps a
// very narrow one from vanishing: 5000 x 10 would otherwise get height 0.
gdi::Size thumbnailSize(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0)
    return {0, 0};
  if (width >= height)
    return {kThumbnailSide, static_cast<int32_t>(std::max<uint64_t>(1, uint64_t{height} * kThumbnailSide / width))};
  return {static_cast<int32_t>(std::max<uint64_t>(1, uint64_t{width} * kThumbnailSide / height)), kThumbnailSide};
}

std::vector<uint8_t> bmpFileOf(const gdi::Bitmap& bitmap) {
  const std::vector<uint8_t> dib = bitmap.toPackedDib();
  const uint32_t header = plat::loadLe32(dib.data());
  const uint32_t colours = bitmap.bits() <= 8 ? (1u << bitmap.bits()) : 0;
  std::vector<uint8_t> out(14 + dib.size());
  out[0] = 'B';
  out[1] = 'M';
  plat::storeLe32(out.data() + 2, static_cast<uint32_t>(out.size()));
  plat::storeLe32(out.data() + 6, 0);
  // Offset of the pixels: the 14-byte file header, the info header and four bytes per palette
  // colour. With a 40-byte info header that is 54 for 24 bits and 14 + 40 + 1024 = 1078 for 8
  // bits.
  plat::storeLe32(out.data() + 10, 14 + header + 4 * colours);
  std::copy(dib.begin(), dib.end(), out.begin() + 14);
  return out;
}

// Named by database id, so a renamed document keeps its cache file.
std::string thumbnailCachePath(uint32_t databaseId) {
  char temp[300];
  (void)GetTempFolder(temp, sizeof temp);
  char id[9];
  return std::string(temp) + "\\" + FormatObjectId(databaseId, id) + ".bmp";
}

bool MakeThumbnail(const std::string& documentPath, const std::string& thumbnailPath) {
  return MakeThumbnail(documentPath, thumbnailPath, ReadImageExtensions());
}

// Tries the page-job library for its own extension and the imaging kit for everything else. A job
// that cannot be opened or read to its end also goes on to the kit, which overwrites what was
// written so far; a missing library or a cache file that cannot be created ends with false.
bool MakeThumbnail(const std::string& documentPath, const std::string& thumbnailPath, const ImageExtensions& rules) {
  if (IsSupportedImageFile(documentPath, true, rules)) {
    plat::HMODULE pages = plat::LoadLibrary("svpages.dll");
    if (!pages) {
      (void)ShowSystemErrorBox(plat::lastError(), 0, formatted(239, "svpages.dll").c_str(), plat::mb::kIconExclamation);
      return false;
    }
    const auto open = plat::procAddress<decltype(&::OpenIMJob)>(pages, "OpenIMJob");
    const auto close = plat::procAddress<decltype(&::CloseIMJob)>(pages, "CloseIMJob");
    const auto info = plat::procAddress<decltype(&::ReadIMJobInfo)>(pages, "ReadIMJobInfo");
    const auto openPage = plat::procAddress<decltype(&::OpenIMPage)>(pages, "OpenIMPage");
    const auto closePage = plat::procAddress<decltype(&::CloseIMPage)>(pages, "CloseIMPage");
    const auto readPage = plat::procAddress<decltype(&::ReadIMPage)>(pages, "ReadIMPage");
    bool made = false;
    if (open && close && info && openPage && closePage && readPage) {
      // A read-only file cannot be deleted, so the attributes are reset before the old cache is
      // removed.
      const std::filesystem::path cache = hostPath(thumbnailPath);
      (void)files::setAttributes(cache, files::kAttributeNormal);  // there may be none
      (void)files::remove(cache);
      uint32_t error = 0;
      if (HIMJOB job = open(documentPath.c_str(), nullptr, 0, &error)) {
        plat::Result<files::File> out =
            files::open(cache, files::Access::Write, files::Share::None, files::Disposition::CreateAlways);
        // The kit would have to write the same file, so there is no point in falling through; job
        // and library are released before leaving.
        if (!out) {
          close(job);
          (void)plat::FreeLibrary(pages);
          return false;
        }
        IMJOBINFO ji{};
        // The structure's size is filled in before the call, and the page is closed below only if
        // it was opened.
        ji.size = sizeof ji;
        if (info(job, &ji) == 0 && ji.pages > 0 && openPage(job, 1) == 0) {
          const IMPAGEFORMAT form{IMKIND_DIBFILE, IMVARIANT_BGR, kThumbnailSide, kThumbnailSide, 24, 2, 0};
          std::vector<uint8_t> piece(kReadPiece);
          for (;;) {
            uint32_t count = 0;
            const uint32_t rc = readPage(job, 1, piece.data(), kReadPiece, &form, &count);
            // Written before the return code is looked at, because the call that reports the end
            // of the page may still deliver bytes.
            if (count > 0 && !out->writeAll(std::span(piece.data(), count)))
              break;
            if (rc == kEndOfPage) {
              made = true;
              break;
            }
            if (rc != 0)
              break;
          }
          closePage(job, 1);
        }
        // Closed before the kit may open the same path, since this handle shares it with nobody.
        out->close();
        close(job);
      }
    }
    (void)plat::FreeLibrary(pages);
    if (made)
      return true;
  }
  const std::optional<gdi::Bitmap> image = loadImage(documentPath);
  if (!image)
    return false;
  const gdi::Size size = thumbnailSize(static_cast<uint32_t>(image->width()), static_cast<uint32_t>(image->height()));
  const std::optional<gdi::Bitmap> small = scaled(*image, size.cx, size.cy);
  return small && writeFile(thumbnailPath, bmpFileOf(*small));
}

// Returns the length of the path in out, or -1 on failure. For a name that is not a supported
// image, out is the document itself and picture stays untouched, so a positive result does not
// promise a picture.
int CShellView::GetThumbnailFile(const ViewEntry& entry, std::string* out,
                                 std::shared_ptr<const gdi::Bitmap>* picture) {
  const std::string document = documentPath(entry.fields);
  if (!IsSupportedImageFile(entry.fields.record.name, false, m_extensions)) {
    *out = document;
    return static_cast<int>(document.size());
  }
  const std::string cache = thumbnailCachePath(entry.fields.record.databaseId);
  // Write access is for setTimes below. A document that cannot be opened this way gives -1, and
  // AddThumbnailItem then shows the stock picture.
  plat::Result<files::File> doc =
      files::open(hostPath(document), files::Access::ReadWrite, files::Share::Read | files::Share::Write,
                  files::Disposition::OpenExisting);
  if (!doc)
    return -1;
  plat::Result<files::FileTimes> times = doc->times();
  if (!times)
    return -1;
  // A time in the future (a clock set wrong when the file came) is brought back to now.
  const int64_t now = nowFileTime();
  // A cache made now would count as older than a date in the future and be rebuilt at each visit.
  // The comparison below uses the corrected values.
  if (times->lastAccess > now || times->lastWrite > now || times->creation > now) {
    times->lastAccess = std::min(times->lastAccess, now);
    times->lastWrite = std::min(times->lastWrite, now);
    times->creation = std::min(times->creation, now);
    (void)doc->setTimes(times->lastAccess, times->lastWrite);  // the cache is made anew either way
  }
  doc->close();
  plat::Result<files::File> cached =
      files::open(hostPath(cache), files::Access::Read, files::Share::Read, files::Disposition::OpenExisting);
  if (cached) {
    const plat::Result<uint64_t> size = cached->size();
    const plat::Result<files::FileTimes> cacheTimes = cached->times();
    // Closed whether or not the cache proves usable, because MakeThumbnail deletes or overwrites
    // this file.
    cached->close();
    if (size && *size > 0 && cacheTimes) {
      // The newest of three dates counts. A copied file can have an old write time but a new
      // creation time, and the record's own date is a local time converted first.
      int64_t docTime = std::max(times->creation, times->lastWrite);
      docTime = std::max(docTime, fileTimeOfLocal(entry.fields.created));
      const int64_t cacheTime = std::max(cacheTimes->creation, cacheTimes->lastWrite);
      // Equal times count as up to date. A cache that is new enough but cannot be loaded falls
      // through and is made again.
      if (cacheTime >= docTime && (*picture = loadPicture(cache))) {
        *out = cache;
        return static_cast<int>(cache.size());
      }
    }
  }
  if (!MakeThumbnail(document, cache, m_extensions))
    return -1;
  *picture = loadPicture(cache);
  *out = cache;
  return static_cast<int>(cache.size());
}

void CShellView::AddThumbnailItem(const ItemIdList& element, const ItemFields& fields) {
  ViewEntry e;
  e.element = element;
  e.fields = fields;
  e.caption = fields.text;
  // In the received folder a document with flag bit 0 clear is marked, "Report" becoming "* Report
  // *". The stars are in the caption alone; sorting compares the fields.
  if (IsReceivedFaxes() && (fields.documentFlags & 1) == 0 && fields.itemClass == kClassFile)
    e.caption = "* " + fields.text + " *";
  if (fields.itemClass == kClassFile) {
    std::string path;
    std::shared_ptr<const gdi::Bitmap> picture;
    // The name is tested again because GetThumbnailFile also returns a positive length for
    // unsupported files. Whatever leaves the picture null ends with the stock one.
    if (GetThumbnailFile(e, &path, &picture) > 0 && IsSupportedImageFile(fields.record.name, false, m_extensions))
      e.picture = picture;
    if (!e.picture)
      e.picture = stockPicture(Placeholder::File);
  } else {
    e.picture = stockPicture(fields.itemClass == kClassFolder ? Placeholder::SystemFolder : Placeholder::UserFolder);
  }
  m_thumbs.push_back(std::move(e));
}

void CShellView::SortThumbnails() {
  SortParameters byName = m_sort;
  byName.columnId = 2;
  byName.descending = false;
  const uint16_t os = GetOsCode();
  // Stable, so entries that compare equal keep the order in which they were added.
  std::stable_sort(m_thumbs.begin(), m_thumbs.end(), [&](const ViewEntry& a, const ViewEntry& b) {
    return compareListItems(a.fields, b.fields, byName, os) < 0;
  });
}

// The thumbnail control as the pane shows it: cells of the item size in rows, each picture
// centred over its caption, a selected item framed in the highlight colour.
void CShellView::PaintThumbnails() {
  if (!m_pane)
    return;
  // The cached pictures are 120 pixels in either mode; for the 80-pixel cells they are reduced
  // while painting.
  const int cell = m_settings.ViewMode == 2 ? 80 : kThumbnailSide;
  const int32_t width = std::max(m_rect.right - m_rect.left, 200);
  const int32_t height = std::max(m_rect.bottom - m_rect.top, 150);
  plat::Result<gdi::Bitmap> surface = gdi::Bitmap::create(width, height, 24);
  if (!surface)
    return;
  surface->fill(kWhite);
  // At 120 pixels a column takes 148, so a width of 600 gives (600 - 28) / 148 = 3. At least one
  // column keeps the divisions below valid.
  const int columns = std::max(1, (width - kCellGap) / (cell + kCellGap));
  const int rowHeight = cell + kCaptionHeight + kCellGap;
  // One row more than fits, so that a partly visible row at the bottom is painted too.
  const int visibleRows = std::max(1, height / rowHeight + 1);
  std::unique_ptr<gdi::Dc> dc = gdi::Dc::onBitmap(*surface);
  const size_t first = static_cast<size_t>(std::max(0, m_scrollRow)) * static_cast<size_t>(columns);
  for (size_t i = first; i < m_thumbs.size() && i < first + static_cast<size_t>(columns * visibleRows); ++i) {
    const ViewEntry& e = m_thumbs[i];
    const int col = static_cast<int>((i - first) % static_cast<size_t>(columns));
    const int row = static_cast<int>((i - first) / static_cast<size_t>(columns));
    const int x0 = kCellGap + col * (cell + kCellGap), y0 = kCellGap + row * rowHeight;
    if (e.picture && e.picture->valid()) {
      const gdi::Bitmap& p = *e.picture;
      const int32_t longer = std::max(p.width(), p.height());
      // Pictures are only reduced, not enlarged: 90 x 120 becomes 60 x 80 in a small cell, while
      // the 50-pixel grey square keeps its size and is centred.
      const int32_t pw = longer > cell ? p.width() * cell / longer : p.width();
      const int32_t ph = longer > cell ? p.height() * cell / longer : p.height();
      const int32_t px = x0 + (cell - pw) / 2, py = y0 + (cell - ph) / 2;
      for (int32_t y = 0; y < ph; ++y)
        for (int32_t x = 0; x < pw; ++x)
          if (px + x < width && py + y < height)
            surface->setValue(px + x, py + y,
                              p.colorAt(static_cast<int32_t>(int64_t{x} * p.width() / std::max(pw, 1)),
                                        static_cast<int32_t>(int64_t{y} * p.height() / std::max(ph, 1))));
    }
    if (e.selected && dc) {
      const plat::gdi::LogBrush highlight{.color = plat::ui::getSysColor(plat::ui::sys_color::kHighlight)};
      // Two one-pixel frames, the outer at edge 0. Both lie in the gap around the cell, so the
      // picture is not covered.
      for (int edge = 0; edge < 2; ++edge) {
        (void)dc->fillRect({x0 - 2 + edge, y0 - 2 + edge, x0 + cell + 2 - edge, y0 - 1 + edge}, highlight);
        (void)dc->fillRect({x0 - 2 + edge, y0 + cell + 1 - edge, x0 + cell + 2 - edge, y0 + cell + 2 - edge},
                           highlight);
        (void)dc->fillRect({x0 - 2 + edge, y0 - 2 + edge, x0 - 1 + edge, y0 + cell + 2 - edge}, highlight);
        (void)dc->fillRect({x0 + cell + 1 - edge, y0 - 2 + edge, x0 + cell + 2 - edge, y0 + cell + 2 - edge},
                           highlight);
      }
    }
    if (dc) {
      // Half the gap on either side is lent to the caption, which gives it 148 pixels at the large
      // size without touching its neighbour. kNoPrefix keeps an ampersand in a name visible.
      gdi::Rect text{x0 - kCellGap / 2, y0 + cell + 1, x0 + cell + kCellGap / 2, y0 + cell + kCaptionHeight};
      (void)dc->drawText(e.caption, &text, gdi::dt::kCenter | gdi::dt::kSingleLine | gdi::dt::kNoPrefix);
    }
  }
  // The device context draws on surface, so it has to go before surface is moved away.
  dc.reset();
  m_pane->edit(kThumbnailsId)->picture = std::make_shared<const gdi::Bitmap>(std::move(*surface));
}

void CShellView::ScrollThumbnails(int32_t wheelDelta) {
  if (!m_thumbnailsActive)
    return;
  // One wheel notch is 120, and a positive delta moves up: -240 goes two rows down. A smaller
  // delta rounds to zero rows, and the first row is the upper limit.
  m_scrollRow = std::max(0, m_scrollRow - wheelDelta / 120);
  PaintThumbnails();
}

// Mode 4 is the Details list, and 1 and 2 are the thumbnail sizes. With force the work is done
// even if the mode is already set. Without a pane the mode is only recorded and stored for the
// folder.
void CShellView::ChangeListCtrl(uint32_t mode, bool force) {
  if (!force && mode == m_settings.ViewMode)
    return;
  const bool thumbnails = mode != 4;
  // Any other value becomes 1, so 0 or 3 shows the large thumbnails and 1 is also what gets
  // stored.
  if (thumbnails && mode != 1 && mode != 2)
    mode = 1;
  m_settings.ViewMode = mode;
  if (m_pane) {
    (void)m_pane->show(kListViewId, !thumbnails);
    (void)m_pane->show(kThumbnailsId, thumbnails);
    m_thumbnailsActive = thumbnails;
    // The focus is an index into the entries shown so far, and the other control may order them
    // differently.
    m_focus = -1;
    // Thumbnails already loaded are painted at once in the new size, before FillList runs.
    if (thumbnails && m_thumbsFilled)
      PaintThumbnails();  // the item size follows the mode
    FillList(thumbnails ? 2 : 1);
    SelChange();
  }
  (void)SetViewMode(m_record.databaseId, static_cast<int>(mode));
}

}  // namespace svhub4::surface
