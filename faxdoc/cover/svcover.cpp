// svcover's library state (index, settings, sessions), its 17 exports and the drawing of pages
// into device contexts and metafile files.
#include "svcover.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "library.h"
#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/print_job.h"
#include "plat/process_state.h"
#include "plat/registry.h"
#include "plat/text.h"
#include "plat/ui.h"
#include "svcore.h"
#include "svcore_keys.h"

namespace svcover {

namespace {

constexpr char kCommonKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Common";
constexpr char kFaxKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Fax";
constexpr char kCoverKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Fax\\Cover Sheet";
constexpr char kTemplatesFolder[] = "Templates";  // string 64120
constexpr char kIndexFile[] = "cseindex.txt";     // string 64121
constexpr char kCaption[] = "Cover Sheet";        // string 62102
// Registry values are kept to at most 259 bytes, one less than this, by readValue; SetTemplateInfo
// cuts the template name to the same length.
constexpr size_t kValueBuffer = 260;

// The lock guards everything reachable through lib. lib is null until library() first runs and
// again after unloadLibrary(), while the lock itself stays in place, so a later call can start the
// library afresh.
struct Holder {
  std::mutex lock;
  std::unique_ptr<Library> lib;
};
Holder& holder() { return plat::processState<Holder>(); }

// Returns an empty string for a value that cannot be read, so callers cannot tell a missing value
// from an empty one. The text ends at its first zero byte, as a C string would, and is then cut to
// 259 bytes.
std::string readValue(const plat::RegKey& key, const char* name) {
  std::string v = key.readString(name).value_or("");
  if (auto nul = v.find('\0'); nul != std::string::npos)
    v.resize(nul);
  if (v.size() >= kValueBuffer)
    v.resize(kValueBuffer - 1);
  return v;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The separator follows the form of the folder: a folder that begins with '/' is a host path and
// gets '/', anything else gets a backslash. "C:\App" and "Templates" give "C:\App\Templates",
// "/opt/app" gives "/opt/app/Templates", and a folder that already ends in a separator gets no
// second one.
std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty())
    return name;
  const char sep = folder.front() == '/' ? '/' : '\\';
  return isSeparator(folder.back()) ? folder + name : folder + sep + name;
}

// Runs on first use, from library(). Neither registry key is required: without a program folder
// the index stays empty and no template can be found, and without the cover-sheet key the settings
// keep their defaults. The folder has to be known before the index is read, because each entry's
// path is built on it.
std::unique_ptr<Library> startLibrary() {
  auto lib = std::make_unique<Library>();
  plat::RegKey common;
  if (common.open(plat::HKEY_LOCAL_MACHINE, kCommonKey) == 0) {
    const std::string program = readValue(common, "ProgramFolder");
    if (!program.empty()) {
      lib->templateFolder = joinPath(program, kTemplatesFolder);
      lib->indexPath = joinPath(lib->templateFolder, kIndexFile);
      lib->index = readIndex(lib->templateFolder, lib->indexPath);
    }
  }
  plat::RegKey cover;
  if (cover.open(plat::HKEY_LOCAL_MACHINE, kCoverKey) == 0) {
    CoverSettings& s = lib->settings;
    s.enable = std::atoi(readValue(cover, "Enable cover sheet").c_str());
    s.templateName = readValue(cover, "Template name");
    s.senderName = readValue(cover, "Sender name");
    s.company = readValue(cover, "Company");
    s.faxNumber = readValue(cover, "Fax number");
    s.phoneNumber = readValue(cover, "Phone number");
  }
  return lib;
}

// The machine path of a path as the library keeps it (Windows or host form).
std::filesystem::path machinePath(const std::string& path) { return plat::Machine::current().pathFromWindows(path); }

// Names match without regard to case and the first match in index order wins. A null name finds
// nothing. The pointer points into lib.index and holds only while that vector is unchanged.
const TemplateIndexEntry* findEntry(const Library& lib, const char* name) {
  if (!name)
    return nullptr;
  for (const auto& e : lib.index)
    if (plat::equalNoCase(e.name, name))
      return &e;
  return nullptr;
}

// Looks only at the low 16 bits, so a handle from OpenCSE and one from OpenFSS, which carries the
// owner in its upper half, reach the same session: 0x00051234 and 0x1234 both find 0x1234. A
// successful lookup also makes the session's owner the current one, and showTemplateMessage uses
// that as the parent of its message box.
Session* findSession(Library& lib, int32_t handle) {
  auto it = lib.sessions.find(static_cast<uint32_t>(handle) & 0xFFFF);
  if (it == lib.sessions.end())
    return nullptr;
  lib.currentOwner = it->second->owner;
  return it->second.get();
}

// Copies a text out as the exports do: the whole buffer zeroed, then min(size, length) bytes.
void copyOut(const std::string& text, char* buffer, size_t size) {
  // A text that fills the whole buffer leaves no zero byte after it: "Memo" copied with a size of
  // 4 is four letters and no terminator. With a larger size the zeroing supplies the terminator.
  std::memset(buffer, 0, size);
  std::memcpy(buffer, text.data(), std::min(size, text.size()));
}

// Gives the file name without folder and extension: "C:\T\fax.cse" becomes "fax". A dot that lies
// before the last separator belongs to a folder, so "C:\a.b\cover" gives "cover" and is not cut at
// the folder's dot.
std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  const size_t from = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.find_last_of('.');
  return path.substr(from, dot == std::string::npos || dot < from ? std::string::npos : dot - from);
}

void showTemplateMessage(const Library& lib, int id, const std::string& path) {
  const char* text = id == kMsgInUse ? "Cannot use the cover sheet template '<%s>' because it is currently edited."
                     : id == kMsgVersion
                         ? "Cannot open the cover sheet template '<%s>' because it is a different version."
                         : "Cannot find the cover sheet template '<%s>'.";
  std::string message = text;
  // The name is put in by replacing the two characters of the placeholder, not by a formatting
  // call, so a percent sign in a file name is shown as it is.
  const size_t at = message.find("%s");
  message.replace(at, 2, baseName(path));
  plat::MessageBox(lib.currentOwner, message.c_str(), kCaption, plat::mb::kOk | plat::mb::kIconAsterisk);
}

// A field that fills its full width needs no terminating zero; reading stops at the width, so the
// next field of the record is not taken along.
std::string field(const uint8_t* record, size_t offset, size_t width) {
  const auto* p = reinterpret_cast<const char*>(record + offset);
  return std::string(p, strnlen(p, width));
}

// The two tables repeat the COVER_PARTY_* layout and must change together with it. The last field
// starts at 440 and is 512 bytes wide, which ends exactly at the record size of 952. The order of
// the entries fixes what each index of PartyTexts::field holds: 0 is the name, 1 the fax number, 4
// the company, 7 the address.
PartyTexts partyFrom(const uint8_t* r) {
  static constexpr size_t kOffsets[8] = {0, 88, 136, 184, 248, 312, 376, 440};
  static constexpr size_t kWidths[8] = {88, 48, 48, 64, 64, 64, 64, 512};
  PartyTexts p;
  for (size_t i = 0; i < 8; ++i)
    p.field[i] = field(r, kOffsets[i], kWidths[i]);
  return p;
}

// Cuts a lead byte left dangling at the end of a field of the caller's record.
void cutDanglingLead(uint8_t* r, size_t offset, size_t width) {
  auto* p = reinterpret_cast<char*>(r + offset);
  const size_t n = strnlen(p, width);
  size_t i = 0;
  // The walk has to begin at the start of the field: a trail byte can have the same value as a
  // lead byte, so the last byte alone does not tell which it is. In a full 48-byte field whose
  // last character starts at byte 47, that byte is a lead without its trail and becomes zero.
  while (i < n) {
    const bool isLead = plat::IsDBCSLeadByte(static_cast<uint8_t>(p[i]));
    if (isLead && i + 1 == n) {
      p[i] = '\0';
      return;
    }
    i += isLead ? 2 : 1;
  }
}

// The page lists hold plain pointers to objects that the template owns. They have to be emptied
// before the template is loaded again or cleared, or they would point to destroyed objects.
void clearPages(Session& s) {
  s.pages.clear();
  s.recipients.clear();
  s.sender = {};
  s.fax = {};
}

// Draws one attached picture around its centre point, stretched to its scaled size. Sizes and
// centre are in 0.1 mm and scale is in thousandths of a device unit per 0.1 mm. A width of 400 at
// 500 per mille becomes 200.
int drawBitmap(const AttachedBitmap& b, gdi::Dc& dc, int32_t scale, gdi::Point origin) {
  const int32_t w = static_cast<int32_t>(int64_t(b.width) * b.perMille / 1000);
  const int32_t h = static_cast<int32_t>(int64_t(b.height) * b.perMille / 1000);
  gdi::Rect r;
  // Dividing by -2000 takes off the thousandths and halves in one step, which moves from the
  // centre to the edge: a width of 200 at a scale of 3937 gives 3937 * 200 / -2000 = -393. The
  // products are formed in 64 bits so that large pictures do not overflow.
  r.left = scaled(scale, b.centreX) + static_cast<int32_t>(int64_t(scale) * w / -2000);
  r.top = scaled(scale, b.centreY) + static_cast<int32_t>(int64_t(scale) * h / -2000);
  r.right = r.left + scaled(scale, w);
  r.bottom = r.top + scaled(scale, h);
  r = {r.left + origin.x, r.top + origin.y, r.right + origin.x, r.bottom + origin.y};
  // A picture scaled down to nothing is no error; the page goes on without it.
  if (r.empty())
    return 0;
  auto picture = gdi::Bitmap::fromPackedDib(b.dib);
  if (!picture)
    return 0;  // a picture that cannot be decoded is skipped, as when it cannot be opened for drawing
  // Saving and restoring the context keeps the stretch mode from reaching whatever is drawn next.
  const int saved = dc.saveDc();
  dc.setStretchBltMode(gdi::kColorOnColor);
  const int rows = dc.stretchDiBits(r.left, r.top, r.width(), r.height(), 0, 0, picture->width(), picture->height(),
                                    *picture, b.rasterOp);
  dc.restoreDc(saved);
  return rows == gdi::kGdiError ? -1 : 0;
}

// Turns a bitmap file into a packed DIB and works out its place on the page. Returns -1 when the
// file cannot be opened and -2 when its contents are refused. Offsets count from the start of the
// file, whose 14-byte file header comes before the info header.
int loadBitmap(const CoverImageRecord& rec, const TemplateHeader& h, AttachedBitmap& out) {
  const std::string path(rec.BitmapPath, strnlen(rec.BitmapPath, sizeof rec.BitmapPath));
  auto file = plat::files::open(machinePath(path), plat::files::Access::Read, plat::files::Share::Read,
                                plat::files::Disposition::OpenExisting);
  if (!file)
    return -1;
  auto size = file->size();
  if (!size || *size > (256u << 20))
    return -2;
  std::vector<uint8_t> bytes(static_cast<size_t>(*size));
  auto got = file->read(bytes);
  // The smallest file taken has the 14-byte file header and a 40-byte info header. This check
  // comes before any field is read, since the loads below go to fixed offsets within those 54
  // bytes.
  if (!got || *got != bytes.size() || bytes.size() < 14 + 40)
    return -2;
  const uint32_t pixelOffset = plat::loadLe32(bytes.data() + 10);
  const uint32_t headerSize = plat::loadLe32(bytes.data() + 14);
  if (headerSize < 40 || 14 + uint64_t(headerSize) > bytes.size())
    return -2;
  const uint16_t bits = plat::loadLe16(bytes.data() + 14 + 14);
  uint64_t colours = plat::loadLe32(bytes.data() + 14 + 32);
  // A colour count of 0 stands for the full table of that depth: 8 bits per pixel give 256
  // entries, so with a 40-byte header the table ends at 14 + 40 + 1024 = 1078. From 16 bits on no
  // table is counted.
  if (bits < 16 && colours == 0)
    colours = uint64_t{1} << bits;
  if (bits >= 16)
    colours = 0;
  // Worked out in 64 bits, because a colour count near the 32-bit limit times 4 would wrap and
  // pass the comparison below.
  const uint64_t tableEnd = 14 + uint64_t(headerSize) + colours * 4;
  if (tableEnd > bytes.size() || pixelOffset > bytes.size() || pixelOffset < 14 + headerSize)
    return -2;
  // In a packed DIB the pixels follow the colour table directly, while the file may leave a gap
  // before pixelOffset. Copying the two ranges separately closes that gap.
  out.dib.assign(bytes.begin() + 14, bytes.begin() + static_cast<std::ptrdiff_t>(tableEnd));
  out.dib.insert(out.dib.end(), bytes.begin() + pixelOffset, bytes.end());
  out.fileLength = static_cast<uint32_t>(bytes.size());
  out.perMille = rec.ScalePercent * 10;
  // The centre is given in percent from the middle of the page, so 50 is added to count from the
  // left or top edge. On a page 2100 wide, 0 gives 1050, 25 gives 1575 and -50 gives the left
  // edge.
  out.centreX = static_cast<int32_t>((int64_t(rec.CenterX) + 50) * h.pageWidth / 100);
  out.centreY = static_cast<int32_t>((int64_t(rec.CenterY) + 50) * h.pageHeight / 100);
  out.width = rec.ImageWidth;
  out.height = rec.ImageHeight;
  out.rasterOp = rec.RasterOp;
  return 0;
}

// In renderTemplate and emfRendering, -2 means a page number out of range, and it alone becomes
// SVCOVER_E_INVALIDARG. Their other failures all read as SVCOVER_E_FAIL to the caller.
int32_t exportResult(int r) { return r == 0 ? 0 : r == -2 ? SVCOVER_E_INVALIDARG : SVCOVER_E_FAIL; }

}  // namespace

// Takes no lock itself. The exports reach it through guarded(), which holds the lock first, so
// that two threads cannot both start the library.
Library& library() {
  Holder& h = holder();
  if (!h.lib)
    h.lib = startLibrary();
  return *h.lib;
}

void unloadLibrary() {
  Holder& h = holder();
  if (!h.lib)
    return;
  h.lib->sessions.clear();
  // Only a process that changed the settings writes them back, so that one that merely read
  // them does not undo what another process wrote meanwhile.
  if (h.lib->settingsChanged)
    (void)writeSettings(h.lib->settings);
  h.lib.reset();
}

// Each line reads name|file|columns|rows, and further parts are ignored. "Standard|std.cse|60|12"
// gives an entry of 60 columns and 12 rows. Lines that break a rule are passed over without
// stopping the rest, and an index file that cannot be read gives an empty list.
std::vector<TemplateIndexEntry> readIndex(const std::string& folder, const std::string& indexPath) {
  std::vector<TemplateIndexEntry> out;
  auto bytes = plat::files::readAll(machinePath(indexPath));
  if (!bytes)
    return out;
  const std::string text(bytes->begin(), bytes->end());
  size_t pos = 0;
  while (pos < text.size()) {
    // Lines are read with a 260-byte buffer: a longer line goes on as a line of its own.
    size_t end = text.find('\n', pos);
    end = end == std::string::npos ? text.size() : end + 1;
    // A line takes at most 259 bytes, newline included. One of 300 bytes is handled as a line of
    // 259 and another of 41, each of which must satisfy the rules by itself.
    end = std::min(end, pos + 259);
    std::string line = text.substr(pos, end - pos);
    pos = end;
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
      const size_t bar = line.find('|', from);
      parts.push_back(line.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
      if (bar == std::string::npos)
        break;
      from = bar + 1;
    }
    if (parts.size() < 4 || parts[0].empty() || parts[1].empty())
      continue;
    // atol stops at the first character that is no digit, so the newline still attached to the
    // last part does no harm. Text without a leading number gives 0 and drops the line.
    const long columns = std::atol(parts[2].c_str()), rows = std::atol(parts[3].c_str());
    if (columns == 0 || rows == 0)
      continue;
    // Names and paths that do not fit the entry's fields are refused rather than cut.
    const std::string path = joinPath(folder, parts[1]);
    if (parts[0].size() > 87 || path.size() > 259)
      continue;
    // An entry is listed only when its file exists at this moment, and a folder of that name does
    // not count. The index is not read again until the library is restarted, so templates added
    // later stay unknown until then.
    auto kind = plat::files::entryKind(machinePath(path));
    if (!kind || *kind != plat::files::EntryKind::File)
      continue;
    bool duplicate = false;
    for (const auto& e : out)
      duplicate = duplicate || e.name == parts[0];
    // The first line with a name keeps it; a later line with exactly the same name is dropped.
    if (duplicate)
      continue;
    out.push_back({parts[0], path, static_cast<uint32_t>(columns), static_cast<uint32_t>(rows)});
  }
  return out;
}

bool writeSettings(const CoverSettings& s) {
  const bool nt = SvCoreIsNT() != 0;
  const plat::AccessList list = svcore::sharedKeyAccess();
  plat::RegKey key;
  // Both keys are created, the parent first, and on NT each receives the shared access list. The
  // loop ends with key open on the cover-sheet key, and the values below depend on that: reversing
  // the order would write them into the parent.
  for (const char* path : {kFaxKey, kCoverKey}) {
    key.close();
    if (key.create(plat::HKEY_LOCAL_MACHINE, path) != 0)
      return false;
    if (nt && plat::RegSetKeyAccessList(key.get(), list) != 0)
      return false;
  }
  bool ok = key.writeString("Enable cover sheet", std::to_string(s.enable)) == 0;
  // The write stands before "&& ok", so it is tried even after an earlier one failed. The other
  // way round, the first failure would skip all remaining values.
  ok = key.writeString("Template name", s.templateName) == 0 && ok;
  ok = key.writeString("Sender name", s.senderName) == 0 && ok;
  ok = key.writeString("Company", s.company) == 0 && ok;
  ok = key.writeString("Fax number", s.faxNumber) == 0 && ok;
  ok = key.writeString("Phone number", s.phoneNumber) == 0 && ok;
  return ok;
}

// page counts from 0 here, and the caller must have checked it against the page list. Objects are
// drawn in list order and attached bitmaps after them, so the bitmaps lie on top, on the first
// page only. The first failure ends the drawing, with what was drawn so far left in the context.
int drawPage(Session& s, gdi::Dc& dc, size_t page, int32_t scale, gdi::Point origin) {
  for (CDrawObj* o : s.pages.list[page])
    if (o->draw(dc, scale, origin) != 0)
      return -1;
  if (page == 0)
    for (const AttachedBitmap& b : s.bitmaps)
      if (drawBitmap(b, dc, scale, origin) != 0)
        return -1;
  return 0;
}

namespace {

// Fits a page, counted from 1, into the given rectangle, or into the context's clip box when there
// is none. The whole page stays visible: the smaller of the two scales is used for both directions
// and the spare space is split evenly.
int renderTemplate(Session& s, gdi::Dc* dc, int32_t page, const SVCOVER_RECT* given) {
  if (!s.tpl.loaded())
    return -5;
  if (page < 1 || size_t(page) > s.pages.list.size())
    return -2;
  if (!dc)
    return -1;
  const TemplateHeader& h = s.tpl.header();
  if (h.pageWidth <= 0 || h.pageHeight <= 0)
    return -1;
  gdi::Rect r;
  if (given) {
    r = {given->left, given->top, given->right, given->bottom};
  } else {
    dc->clipBox(&r);
  }
  // The scales are device units per 0.1 mm, times 1000. For a page of 2100 by 2970 in a rectangle
  // of 800 by 1000, sx is 380 and sy is 336. The scale becomes 336, the page is about 705 wide,
  // and some 47 units stay free on the left and on the right.
  const int64_t sx = int64_t(r.width()) * 1000 / h.pageWidth, sy = int64_t(r.height()) * 1000 / h.pageHeight;
  const int32_t scale = static_cast<int32_t>(std::min(sx, sy));
  int32_t offX = 0, offY = 0;
  if (sx != sy) {
    if (sx < sy) {
      offY = (r.bottom - scaled(scale, h.pageHeight) - r.top) / 2;
      r.top += offY;
      r.bottom -= offY;
    } else {
      offX = (r.right - scaled(scale, h.pageWidth) - r.left) / 2;
      r.left += offX;
      r.right -= offX;
    }
  }
  // Only the page's own area is painted white. The margins left by the fitting keep what the
  // context already showed.
  dc->fillRect(r, gdi::LogBrush{gdi::bs::kSolid, 0xFFFFFF, 0});
  const gdi::Point origin{offX + (given ? given->left : 0), offY + (given ? given->top : 0)};
  return drawPage(s, *dc, size_t(page - 1), scale, origin);
}

// Records one page, counted from 1, into a metafile at the printer's resolution and saves it. The
// printer serves only as a source of resolution; nothing is sent to it.
int emfRendering(Session& s, const char* path, int32_t page, const char* printer) {
  if (!s.tpl.loaded())
    return -5;
  if (page < 1 || size_t(page) > s.pages.list.size())
    return -2;
  if (!path || !printer)
    return -6;
  // The printer's resolution: the drawing layer's printer of that name, else the one the spooler's
  // printer driver describes (a fax printer with a graphics driver of its own).
  std::unique_ptr<gdi::Dc> reference;
  gdi::Bitmap referenceBitmap;
  if (gdi::printerInfo(printer)) {
    auto pdc = gdi::PrinterDc::create(printer);
    if (!pdc)
      return -1;
    reference = std::move(*pdc);
  } else if (auto device = plat::printerDevice(printer); device && device->logPixelsX > 0 && device->logPixelsY > 0) {
    // One pixel is enough: the bitmap is never drawn on and only carries the resolution that
    // getDeviceCaps reports below.
    auto bitmap = gdi::Bitmap::create(1, 1, 24);
    if (!bitmap)
      return -1;
    referenceBitmap = std::move(*bitmap);
    referenceBitmap.setDpi(int32_t(device->logPixelsX), int32_t(device->logPixelsY));
    reference = gdi::Dc::onBitmap(referenceBitmap);
  } else {
    return -1;
  }
  const TemplateHeader& h = s.tpl.header();
  if (h.pageWidth <= 0 || h.pageHeight <= 0)
    return -3;
  const int32_t dpiX = reference->getDeviceCaps(gdi::caps::kLogPixelsX),
                dpiY = reference->getDeviceCaps(gdi::caps::kLogPixelsY);
  // An inch has 254 tenths of a millimetre. At 200 dots per inch a page of 2100 by 2970 becomes
  // 1653 by 2338 dots.
  const int32_t w = static_cast<int32_t>(int64_t(dpiX) * h.pageWidth / 254);
  int32_t ht = static_cast<int32_t>(int64_t(dpiY) * h.pageHeight / 254);
  // Doubles a height that came out smaller than the width. At 204 by 98 dots per inch, a page of
  // 2100 by 2970 gives 1686 by 1145, and the height becomes 2290.
  if (ht < w)
    ht *= 2;
  // The frame is in 0.01 mm, hence 2540 to the inch: 1653 dots at 200 per inch give 20993, about
  // 210 mm. The lower bound of 1 keeps a reported resolution of 0 from causing a division by zero.
  const gdi::Rect frame{0, 0, static_cast<int32_t>(int64_t(w) * 2540 / std::max(dpiX, 1)),
                        static_cast<int32_t>(int64_t(ht) * 2540 / std::max(dpiY, 1))};
  auto mdc = gdi::MetafileDc::create(reference.get(), &frame);
  if (!mdc)
    return -3;
  const int32_t scale =
      static_cast<int32_t>(std::min(int64_t(w) * 1000 / h.pageWidth, int64_t(ht) * 1000 / h.pageHeight));
  const int drawn = drawPage(s, *mdc, size_t(page - 1), scale, {0, 0});
  // The recording is closed before the result is looked at, so the metafile is finished whether or
  // not the drawing succeeded.
  gdi::Metafile metafile = mdc->close();
  if (drawn != 0)
    return -3;  // nothing was written: no half-drawn page is left behind
  // A write that fails part-way removes what it wrote: no metafile is left that looks finished.
  const std::filesystem::path target = machinePath(path);
  if (!metafile.save(target)) {
    (void)plat::files::remove(target);
    return -3;
  }
  return 0;
}

// Copies the caller's records into the session and has replaceFields build the pages from them.
// The records are not only read: dangling lead bytes are cut in the sender's and the first
// recipient's own memory, which is why sender is not const.
int replaceFaxFields(Session& s, const char* printer, const CoverRecipientList* list, uint8_t* sender,
                     const uint8_t* fax) {
  if (!s.tpl.loaded())
    return -5;
  const uint32_t count = list ? list->count : 0;
  // Checked before anything is changed, so a call refused here leaves both the session and the
  // caller's records as they were.
  if (!printer || (count > 0 && !list->records[0]))
    return -6;
  if (sender) {
    cutDanglingLead(sender, COVER_PARTY_NAME, 88);
    cutDanglingLead(sender, COVER_PARTY_COMPANY, 64);
    cutDanglingLead(sender, COVER_PARTY_FAX, 48);
    cutDanglingLead(sender, COVER_PARTY_PHONE, 48);
  }
  if (count > 0) {
    uint8_t* r = list->records[0];
    cutDanglingLead(r, COVER_PARTY_NAME, 88);
    cutDanglingLead(r, COVER_PARTY_COMPANY, 64);
    cutDanglingLead(r, COVER_PARTY_FAX, 48);
    cutDanglingLead(r, COVER_PARTY_PHONE, 48);
    cutDanglingLead(r, COVER_PARTY_EMAIL, 64);
  }
  s.sender = sender ? partyFrom(sender) : PartyTexts{};
  s.recipients.clear();
  for (uint32_t i = 0; i < count; ++i) {
    if (!list->records[i])
      return -6;  // a null record further on is refused as the first one is
    s.recipients.push_back(partyFrom(list->records[i]));
  }
  s.fax = {};
  if (fax) {
    s.fax.comment = field(fax, COVER_FAX_COMMENT, 1680);
    s.fax.date = field(fax, COVER_FAX_DATE, 44);
    s.fax.pageCount = field(fax, COVER_FAX_PAGECOUNT, 44);
  }
  // Null pointers tell replaceFields that no sender or no fax data was given, which the emptied
  // texts in the session could not express.
  return replaceFields(s.tpl, s.pages, sender ? &s.sender : nullptr, s.recipients, fax ? &s.fax : nullptr);
}

}  // namespace

}  // namespace svcover

using namespace svcover;

namespace {
// Every export that touches the library runs its body through here, with the lock held. std::mutex
// cannot be locked twice by one thread, so a body must not call another export; OpenFSS calls
// OpenCSE without guarding itself for that reason. The failed value is handed to plat::guardExport
// as the export's failure result.
template <class F>
int32_t guarded(int32_t failed, F&& body) {
  return plat::guardExport(failed, [&]() -> int32_t {
    std::lock_guard<std::mutex> lock(holder().lock);
    return body(library());
  });
}
}  // namespace

extern "C" {

// Returns a session number from 1 to 32768, or 0 on failure. The number is also the key in the
// session map and has to fit in 16 bits, because findSession ignores the rest.
int32_t OpenCSE(SVCOVER_HWND owner) {
  return guarded(0, [&](Library& lib) -> int32_t {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    uint32_t number = 0;
    int collisions = 0;
    for (;;) {
      number = static_cast<uint32_t>(std::rand() % 32768);
      // A number whose low 16 bits are 0 reads as failure to the caller: drawn again.
      if (number == 0)
        continue;
      if (!lib.sessions.count(number))
        break;
      if (++collisions >= 127) {
        // The largest drawn number is 32767, so adding one gives at most 32768, still within 16
        // bits and not 0.
        number = number + 1;
        break;
      }
    }
    auto session = std::make_unique<Session>();
    session->owner = owner;
    lib.sessions[number & 0xFFFF] = std::move(session);
    return static_cast<int32_t>(number & 0xFFFF);
  });
}

int32_t OpenFSS(SVCOVER_HWND owner) {
  const int32_t handle = OpenCSE(owner);
  if (handle == 0)
    return 0;
  // The owner's low 16 bits go into the upper half and the session number into the lower: owner 5
  // and session 0x1234 give 0x00051234.
  return static_cast<int32_t>((uint32_t(owner) << 16) | (uint32_t(handle) & 0xFFFF));
}

// Returns 1 when a session was destroyed and 0 when the handle names none, so closing twice is
// harmless.
int32_t CloseSession(int32_t handle) {
  return guarded(
      0, [&](Library& lib) -> int32_t { return lib.sessions.erase(static_cast<uint32_t>(handle) & 0xFFFF) ? 1 : 0; });
}

// Returns the number of templates and writes their names, each followed by a semicolon: "A" and
// "B" give "A;B;". With a null buffer, *size receives the length needed, 4 here, without a
// terminating zero. With a buffer, *size gives its capacity on entry and the bytes copied on
// return.
int32_t GetAllTemplates(int32_t handle, char* buffer, uint32_t* size) {
  return guarded(0, [&](Library& lib) -> int32_t {
    if (!findSession(lib, handle))
      return 0;
    std::string all;
    for (const auto& e : lib.index)
      all += e.name + ";";
    if (size) {
      if (buffer) {
        copyOut(all, buffer, *size);
        *size = static_cast<uint32_t>(std::min<size_t>(*size, all.size()));
      } else {
        *size = static_cast<uint32_t>(all.size());
      }
    }
    return static_cast<int32_t>(lib.index.size());
  });
}

// The result is the full length of the name even when the buffer is null or too small for it. It
// is 0 for an unknown handle as well as for a session without a loaded, indexed template.
int32_t GetTemplateName(int32_t handle, char* buffer, int32_t size) {
  return guarded(0, [&](Library& lib) -> int32_t {
    Session* s = findSession(lib, handle);
    if (!s)
      return 0;
    std::string name;
    if (s->tpl.loaded())
      for (const auto& e : lib.index)
        if (plat::equalNoCase(e.path, s->tpl.path())) {
          name = e.name;
          break;
        }
    if (buffer && size > 0)
      copyOut(name, buffer, size_t(size));
    return static_cast<int32_t>(name.size());
  });
}

// As in GetTemplateName, the returned length is that of the whole path, however little of it
// fitted. 0 means that the handle or the name is unknown.
int32_t GetTemplatePath(int32_t handle, const char* name, char* buffer, int32_t size) {
  return guarded(0, [&](Library& lib) -> int32_t {
    if (!findSession(lib, handle))
      return 0;
    const TemplateIndexEntry* e = findEntry(lib, name);
    const std::string path = e ? e->path : std::string();
    if (buffer && size > 0)
      copyOut(path, buffer, size_t(size));
    return static_cast<int32_t>(path.size());
  });
}

int32_t GetTemplateMemoSize(int32_t handle, const char* name, int32_t* columns, int32_t* rows) {
  return guarded(SVCOVER_E_FAIL, [&](Library& lib) -> int32_t {
    // Both results are zeroed before the handle and name are checked, so a failed call leaves
    // zeros rather than old values. Either pointer may be null.
    if (columns)
      *columns = 0;
    if (rows)
      *rows = 0;
    if (!findSession(lib, handle))
      return SVCOVER_E_FAIL;
    const TemplateIndexEntry* e = findEntry(lib, name);
    if (!e)
      return SVCOVER_E_FAIL;
    if (columns)
      *columns = static_cast<int32_t>(e->columns);
    if (rows)
      *rows = static_cast<int32_t>(e->rows);
    return 0;
  });
}

int32_t LoadTemplate(int32_t handle, const char* name) {
  return guarded(SVCOVER_E_FAIL, [&](Library& lib) -> int32_t {
    Session* s = findSession(lib, handle);
    if (!s)
      return SVCOVER_E_FAIL;
    const TemplateIndexEntry* e = findEntry(lib, name);
    const std::string path = e ? e->path : std::string();
    // The pages go before the template they point into, and the bitmaps go because their positions
    // were worked out from the old template's page size.
    clearPages(*s);
    s->bitmaps.clear();
    // This value is kept only when the name is not in the index. Otherwise load() sets its own,
    // and 0 there means a failure without a message, as for a damaged file.
    int message = kMsgNotFound;
    const int r = path.empty() ? -1 : s->tpl.load(machinePath(path).string(), &message);
    if (r != 0) {
      if (path.empty())
        s->tpl.clear();
      if (message)
        showTemplateMessage(lib, message, path);
      return SVCOVER_E_FAIL;
    }
    // Until ReplaceFaxFields is called the session has one page showing the template's objects as
    // they were loaded. The page borrows the pointers; the template keeps ownership.
    s->pages.list.emplace_back();
    for (auto& o : s->tpl.objects())
      s->pages.list[0].push_back(o.get());
    return 0;
  });
}

// size must point to two integers, which receive the page width and height in 0.1 mm. The result
// is the paper code, or -1 for a bad argument and -5 when no template is loaded.
int32_t GetTemplateProperties(int32_t handle, int32_t* size) {
  return guarded(-1, [&](Library& lib) -> int32_t {
    Session* s = findSession(lib, handle);
    if (!s || !size)
      return -1;
    if (!s->tpl.loaded())
      return -5;
    size[0] = s->tpl.header().pageWidth;
    size[1] = s->tpl.header().pageHeight;
    return s->tpl.header().paperCode;
  });
}

int32_t NumTemplatePages(int32_t handle) {
  return guarded(0, [&](Library& lib) -> int32_t {
    Session* s = findSession(lib, handle);
    if (!s || !s->tpl.loaded())
      return 0;
    return static_cast<int32_t>(s->pages.list.size());
  });
}

int32_t ReplaceFaxFields(int32_t handle, const char* printer, const CoverRecipientList* recipients, uint8_t* sender,
                         const uint8_t* fax) {
  return guarded(SVCOVER_E_FAIL, [&](Library& lib) -> int32_t {
    Session* s = findSession(lib, handle);
    if (!s)
      return SVCOVER_E_FAIL;
    return replaceFaxFields(*s, printer, recipients, sender, fax) == 0 ? 0 : SVCOVER_E_FAIL;
  });
}

int32_t RenderTemplate(int32_t handle, SVCOVER_HDC dc, int32_t page, const SVCOVER_RECT* rect) {
  return guarded(SVCOVER_E_FAIL, [&](Library& lib) -> int32_t {
    Session* s = findSession(lib, handle);
    if (!s)
      return SVCOVER_E_FAIL;
    return exportResult(renderTemplate(*s, static_cast<gdi::Dc*>(dc), page, rect));
  });
}

int32_t EMFRendering(int32_t handle, const char* path, int32_t page, const char* printer) {
  return guarded(SVCOVER_E_FAIL, [&](Library& lib) -> int32_t {
    Session* s = findSession(lib, handle);
    if (!s)
      return SVCOVER_E_FAIL;
    return exportResult(emfRendering(*s, path, page, printer));
  });
}

// Replaces the earlier bitmaps instead of adding to them, and a count of 0 or less just removes
// them. A template must be loaded first, since loadBitmap needs its page size to place a picture.
int32_t AttachBitmap(int32_t handle, int32_t count, const CoverImageRecord* images) {
  return guarded(SVCOVER_E_FAIL, [&](Library& lib) -> int32_t {
    Session* s = findSession(lib, handle);
    if (!s || (count > 0 && !images))
      return SVCOVER_E_FAIL;
    s->bitmaps.clear();
    if (count <= 0)
      return 0;
    if (!s->tpl.loaded())
      return SVCOVER_E_FAIL;
    for (int32_t i = 0; i < count; ++i) {
      AttachedBitmap b;
      if (loadBitmap(images[i], s->tpl.header(), b) != 0)
        return SVCOVER_E_FAIL;
      s->bitmaps.push_back(std::move(b));
    }
    return 0;
  });
}

void Preview(int32_t handle, char** buffer) {
  (void)buffer;
  (void)guarded(0, [&](Library& lib) -> int32_t {
    (void)findSession(lib, handle);
    return 0;
  });
}

// Needs no session. sender must have room for a full 952-byte record, which is zeroed whole before
// four of its fields are filled. Texts longer than their field are cut to its width.
int32_t GetTemplateInfo(int32_t* enable, char* name, int32_t size, uint8_t* sender) {
  return guarded(SVCOVER_E_FAIL, [&](Library& lib) -> int32_t {
    if (!enable || !name || size <= 0 || !sender)
      return SVCOVER_E_FAIL;
    std::memset(name, 0, size_t(size));
    std::memset(sender, 0, COVER_PARTY_RECORD_SIZE);
    const CoverSettings& st = lib.settings;
    *enable = st.enable;
    std::memcpy(name, st.templateName.data(), std::min(size_t(size), st.templateName.size()));
    auto put = [&](const std::string& v, size_t offset, size_t width) {
      std::memcpy(sender + offset, v.data(), std::min(width, v.size()));
    };
    put(st.senderName, COVER_PARTY_NAME, 88);
    put(st.company, COVER_PARTY_COMPANY, 64);
    put(st.faxNumber, COVER_PARTY_FAX, 48);
    put(st.phoneNumber, COVER_PARTY_PHONE, 48);
    return 0;
  });
}

int32_t SetTemplateInfo(int32_t enable, const char* name, const uint8_t* sender) {
  return guarded(SVCOVER_E_FAIL, [&](Library& lib) -> int32_t {
    if (!name || !sender)
      return SVCOVER_E_FAIL;
    CoverSettings& st = lib.settings;
    st.enable = enable;
    st.templateName = std::string(name, strnlen(name, kValueBuffer - 1));
    st.senderName = field(sender, COVER_PARTY_NAME, 88);
    st.company = field(sender, COVER_PARTY_COMPANY, 64);
    st.faxNumber = field(sender, COVER_PARTY_FAX, 48);
    st.phoneNumber = field(sender, COVER_PARTY_PHONE, 48);
    // Off NT the settings go to the registry at once. On NT they are only marked as changed, and
    // unloadLibrary writes them; GetTemplateInfo sees the new values in either case, as it reads
    // them from memory.
    if (SvCoreIsNT() == 0)
      (void)writeSettings(st);
    else
      lib.settingsChanged = true;
    return 0;
  });
}

}  // extern "C"

// Unloading the library writes changed settings back, on every system.
__attribute__((destructor)) static void svcoverUnload() {
  plat::guardExportVoid([] { unloadLibrary(); });
}
