// The drawing layer: bitmaps of 1, 4, 8, 24 and 32 bits (DIB sections), device contexts on them,
// on a recorded metafile of our own and on printers; pens, brushes, fonts and text, lines,
// shapes, fills, clipping, mapping modes and bit blits with raster operations.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plat/result.h"

namespace plat::gdi {

// A colour 0x00BBGGRR.
using COLORREF = uint32_t;
constexpr COLORREF rgb(uint8_t r, uint8_t g, uint8_t b) { return r | uint32_t{g} << 8 | uint32_t{b} << 16; }
constexpr uint8_t redOf(COLORREF c) { return static_cast<uint8_t>(c); }
constexpr uint8_t greenOf(COLORREF c) { return static_cast<uint8_t>(c >> 8); }
constexpr uint8_t blueOf(COLORREF c) { return static_cast<uint8_t>(c >> 16); }
inline constexpr COLORREF kClrInvalid = 0xFFFFFFFF;

struct Point {
  int32_t x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
struct Size {
  int32_t cx = 0, cy = 0;
  bool operator==(const Size&) const = default;
};
struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t width() const { return clamped(int64_t(right) - left); }
  int32_t height() const { return clamped(int64_t(bottom) - top); }
  bool empty() const { return left >= right || top >= bottom; }
  bool operator==(const Rect&) const = default;

 private:
  static int32_t clamped(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v); }
};

// IntersectRect (empty: all zero) and UnionRect (an empty side gives the other).
inline Rect intersect(const Rect& a, const Rect& b) {
  const Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
  return r.empty() ? Rect{} : r;
}
// PtInRect: the left and top edges are inside, the right and bottom ones outside.
inline bool ptInRect(const Rect& r, Point p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}
inline Rect unite(const Rect& a, const Rect& b) {
  if (a.empty())
    return b;
  if (b.empty())
    return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Pen styles.
namespace ps {
inline constexpr uint32_t kSolid = 0, kDash = 1, kDot = 2, kDashDot = 3, kDashDotDot = 4, kNull = 5, kInsideFrame = 6;
}
// Brush styles and hatches.
namespace bs {
inline constexpr uint32_t kSolid = 0, kNull = 1, kHollow = 1, kHatched = 2;
}
namespace hs {
inline constexpr uint32_t kHorizontal = 0, kVertical = 1, kFDiagonal = 2, kBDiagonal = 3, kCross = 4, kDiagCross = 5;
}
// Background modes.
inline constexpr int kTransparent = 1, kOpaque = 2;
// Binary raster operations of pens and brushes (SetROP2).
namespace r2 {
inline constexpr int kBlack = 1, kNotMergePen = 2, kMaskNotPen = 3, kNotCopyPen = 4, kMaskPenNot = 5, kNot = 6,
                     kXorPen = 7, kNotMaskPen = 8, kMaskPen = 9, kNotXorPen = 10, kNop = 11, kMergeNotPen = 12,
                     kCopyPen = 13, kMergePenNot = 14, kMergePen = 15, kWhite = 16;
}
// Ternary raster operations of blits: the operation index in bits 16 to 23.
namespace rop {
inline constexpr uint32_t kSrcCopy = 0x00CC0020, kSrcPaint = 0x00EE0086, kSrcAnd = 0x008800C6, kSrcInvert = 0x00660046,
                          kSrcErase = 0x00440328, kNotSrcCopy = 0x00330008, kNotSrcErase = 0x001100A6,
                          kMergeCopy = 0x00C000CA, kMergePaint = 0x00BB0226, kPatCopy = 0x00F00021,
                          kPatPaint = 0x00FB0A09, kPatInvert = 0x005A0049, kDstInvert = 0x00550009,
                          kBlackness = 0x00000042, kWhiteness = 0x00FF0062;
}
// Mapping modes.
namespace mm {
inline constexpr int kText = 1, kLoMetric = 2, kHiMetric = 3, kLoEnglish = 4, kHiEnglish = 5, kTwips = 6,
                     kIsotropic = 7, kAnisotropic = 8;
}
// Text alignment (SetTextAlign).
namespace ta {
inline constexpr uint32_t kLeft = 0, kRight = 2, kCenter = 6, kTop = 0, kBottom = 8, kBaseline = 24;
}
// DrawText formats.
namespace dt {
inline constexpr uint32_t kLeft = 0, kCenter = 0x1, kRight = 0x2, kVCenter = 0x4, kBottom = 0x8, kWordBreak = 0x10,
                          kSingleLine = 0x20, kExpandTabs = 0x40, kNoClip = 0x100, kExternalLeading = 0x200,
                          kCalcRect = 0x400, kNoPrefix = 0x800;
}
// ExtTextOut options.
namespace eto {
inline constexpr uint32_t kOpaque = 0x2, kClipped = 0x4;
}
// GetDeviceCaps indices and the technology values.
namespace caps {
inline constexpr int kTechnology = 2, kHorzSize = 4, kVertSize = 6, kHorzRes = 8, kVertRes = 10, kBitsPixel = 12,
                     kPlanes = 14, kNumColors = 24, kLogPixelsX = 88, kLogPixelsY = 90, kPhysicalWidth = 110,
                     kPhysicalHeight = 111, kPhysicalOffsetX = 112, kPhysicalOffsetY = 113;
inline constexpr int kRasDisplay = 1, kRasPrinter = 2, kMetafile = 5;
// RASTERCAPS and its bits: every context of the layer blits, stretches and takes DIBs.
inline constexpr int kRasterCaps = 38;
inline constexpr int kRcBitBlt = 0x1, kRcBitmap64 = 0x8, kRcDiBitmap = 0x80, kRcDibToDev = 0x200, kRcStretchBlt = 0x800,
                     kRcStretchDib = 0x2000;
inline constexpr int kRasterCapsAll =
    kRcBitBlt | kRcBitmap64 | kRcDiBitmap | kRcDibToDev | kRcStretchBlt | kRcStretchDib;
}  // namespace caps
// Stretch modes and polygon fill modes.
inline constexpr int kBlackOnWhite = 1, kWhiteOnBlack = 2, kColorOnColor = 3, kHalftone = 4;
inline constexpr int kAlternate = 1, kWinding = 2;
// Clip region kinds (results of the clipping calls).
inline constexpr int kRegionError = 0, kNullRegion = 1, kSimpleRegion = 2, kComplexRegion = 3;
// StretchDIBits failure.
inline constexpr int kGdiError = -1;
// Font weights and pitch.
inline constexpr int32_t kFwNormal = 400, kFwBold = 700;
inline constexpr uint8_t kFixedPitch = 1, kVariablePitch = 2;

struct LogPen {
  uint32_t style = ps::kSolid;
  int32_t width = 0;  // logical units; 0 is one pixel whatever the mapping
  COLORREF color = 0;
  bool operator==(const LogPen&) const = default;
};
struct LogBrush {
  uint32_t style = bs::kSolid;
  COLORREF color = 0xFFFFFF;
  uint32_t hatch = 0;
  bool operator==(const LogBrush&) const = default;
};
// A font description. height < 0: character (em) height, > 0: cell height, 0: 12 points; in
// logical units. width 0: the face's own proportions; otherwise the average character width.
struct LogFont {
  int32_t height = 0, width = 0, escapement = 0, orientation = 0, weight = 0;
  uint8_t italic = 0, underline = 0, strikeOut = 0, charSet = 0, outPrecision = 0, clipPrecision = 0, quality = 0,
          pitchAndFamily = 0;
  char faceName[32] = {};
  bool operator==(const LogFont&) const = default;
};
// Metrics of the selected font, in logical units.
struct TextMetric {
  int32_t height = 0, ascent = 0, descent = 0, internalLeading = 0, externalLeading = 0, aveCharWidth = 0,
          maxCharWidth = 0, weight = 0, overhang = 0;
  uint8_t italic = 0, underlined = 0, struckOut = 0, pitchAndFamily = 0, charSet = 0;
};

struct RgbQuad {
  uint8_t blue = 0, green = 0, red = 0, reserved = 0;
  bool operator==(const RgbQuad&) const = default;
};

// A device-independent bitmap (a DIB section): 1, 4 or 8 bits per pixel with a colour table,
// or 24 (blue, green, red) or 32 (blue, green, red, unused) bits; rows padded to 4 bytes and
// kept top row first in memory.
class Bitmap {
 public:
  Bitmap() = default;
  // ERROR_INVALID_PARAMETER for a side below 1, a depth not listed or more than 2^28 pixels,
  // ERROR_NOT_ENOUGH_MEMORY. The colour table defaults to black and white (1 bit), the sixteen
  // standard colours (4 bits) or a grey ramp (8 bits); a given one is cut or padded with black to
  // 2^bits entries. The pixels start at 0 (black in the default tables).
  static Result<Bitmap> create(int32_t width, int32_t height, uint32_t bits, std::vector<RgbQuad> palette = {});
  // A packed DIB: a 40-byte (or larger) info header, the colour table and the pixel rows, bottom
  // row first for a positive height, top row first for a negative one; uncompressed only.
  // ERROR_INVALID_DATA for anything malformed or short.
  static Result<Bitmap> fromPackedDib(std::span<const uint8_t> dib);
  // The packed DIB of the bitmap: 40-byte header, full colour table, rows bottom row first.
  std::vector<uint8_t> toPackedDib() const;
  // A bitmap file: the 14-byte file header ("BM", size, the offset of the pixels) and a packed
  // DIB whose pixels lie at that offset. ERROR_INVALID_DATA for anything else.
  static Result<Bitmap> fromBmpFile(std::span<const uint8_t> file);

  bool valid() const { return m_width > 0; }
  int32_t width() const { return m_width; }
  int32_t height() const { return m_height; }
  uint32_t bits() const { return m_bits; }
  uint32_t stride() const { return m_stride; }
  uint8_t* row(int32_t y) { return m_pixels.data() + size_t(y) * m_stride; }
  const uint8_t* row(int32_t y) const { return m_pixels.data() + size_t(y) * m_stride; }
  std::span<uint8_t> pixels() { return m_pixels; }
  std::span<const uint8_t> pixels() const { return m_pixels; }
  const std::vector<RgbQuad>& palette() const { return m_palette; }
  // SetDIBColorTable: entries from the first one on are replaced in place (the table keeps its
  // length; entries past it are left out); the number replaced.
  size_t setColorTable(std::span<const RgbQuad> entries);

  // The raw value of a pixel: a colour table index, or 0x00RRGGBB for 24 and 32 bits.
  uint32_t value(int32_t x, int32_t y) const;
  void setValue(int32_t x, int32_t y, uint32_t value);
  // The value a colour has here: the exact or nearest colour table entry, or the colour itself.
  uint32_t valueOf(COLORREF color) const;
  COLORREF colorOf(uint32_t value) const;
  COLORREF colorAt(int32_t x, int32_t y) const { return colorOf(value(x, y)); }
  // Every pixel of the colour.
  void fill(COLORREF color);

  // The resolution a device context on this bitmap reports (96 by default).
  int32_t xDpi() const { return m_xDpi; }
  int32_t yDpi() const { return m_yDpi; }
  void setDpi(int32_t x, int32_t y) {
    m_xDpi = x;
    m_yDpi = y;
  }

 private:
  int32_t m_width = 0, m_height = 0;
  uint32_t m_bits = 0, m_stride = 0;
  int32_t m_xDpi = 96, m_yDpi = 96;
  std::vector<RgbQuad> m_palette;
  std::vector<uint8_t> m_pixels;
  struct Nearest {
    COLORREF color = kClrInvalid;
    uint32_t value = 0;
  };
  mutable std::vector<Nearest> m_nearest;  // colour to value cache of colour-table bitmaps
};

// --- drawing objects by handle -------------------------------------------------------------------

// HGDIOBJ and HBITMAP: values of the process's table of drawing objects (for now the bitmaps that
// LoadImage makes). A value that is not in the table is refused with ERROR_INVALID_HANDLE, never
// dereferenced.
struct GdiObject;
using HGDIOBJ = GdiObject*;
using HBITMAP = HGDIOBJ;

// LoadImage's image type and flags.
inline constexpr uint32_t kImageBitmap = 0;
namespace lr {
inline constexpr uint32_t kLoadFromFile = 0x10, kCreateDibSection = 0x2000;
}

// What GetObject answers for a bitmap (the platform's BITMAP): type 0, the size, the bytes of one
// row (padded to 4), one plane, the depth and the pixels, top row first, valid until the bitmap
// is deleted.
struct BitmapObject {
  int32_t type = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t widthBytes = 0;
  uint16_t planes = 0;
  uint16_t bitsPixel = 0;
  void* bits = nullptr;
};

// LoadImage: a bitmap file (a Windows path of the machine; a relative one from the current
// folder) as a DIB section of the file's own depth and size. Only kImageBitmap with
// kLoadFromFile and kCreateDibSection, and cx, cy 0 or the file's own size, are built: anything
// else is null with ERROR_NOT_SUPPORTED (another type: ERROR_INVALID_PARAMETER). A missing
// file gives its open error, a file that is no bitmap ERROR_INVALID_DATA. `instance` is not
// looked at for a file.
HBITMAP LoadImage(void* instance, const char* name, uint32_t type, int32_t cx, int32_t cy, uint32_t flags);
// GetObject: with `out` null the size of the object's record; else, for a bitmap and a size of
// at least sizeof(BitmapObject), the record and its size. 0 for a size too small
// (ERROR_INVALID_PARAMETER) or a value that is no object (ERROR_INVALID_HANDLE).
int GetObject(HGDIOBJ object, int size, void* out);
// GetBitmapBits: up to `count` bytes of the bitmap's rows, top row first, each widthBytes long
// as GetObject reports it; the number copied, or 0 (ERROR_INVALID_HANDLE for a value that is no
// bitmap, ERROR_INVALID_PARAMETER for a null buffer or a negative count).
int32_t GetBitmapBits(HBITMAP bitmap, int32_t count, void* bits);
// DeleteObject: the object goes from the table. False with ERROR_INVALID_HANDLE for a value that
// is no object.
bool DeleteObject(HGDIOBJ object);

class Metafile;
class Recording;

// A device context. Coordinates pass from logical units through the mapping mode (window and
// viewport) to device pixels. Calls return false (or 0, or kGdiError) on failure as the
// platform's do. A context on a bitmap draws into it; a metafile context records; a printer
// context draws the current page.
class Dc {
 public:
  // A memory context with the bitmap selected; the bitmap must outlive it.
  static std::unique_ptr<Dc> onBitmap(Bitmap& bitmap);
  virtual ~Dc();
  Dc(const Dc&) = delete;
  Dc& operator=(const Dc&) = delete;

  // The bitmap drawn into (null for a metafile context).
  Bitmap* bitmap();
  int getDeviceCaps(int index) const;

  // Selected objects; each returns the one it replaces.
  LogPen selectPen(const LogPen& pen);
  LogBrush selectBrush(const LogBrush& brush);
  LogFont selectFont(const LogFont& font);
  const LogPen& pen() const;
  const LogBrush& brush() const;
  const LogFont& font() const;

  COLORREF setTextColor(COLORREF color);
  COLORREF setBkColor(COLORREF color);
  COLORREF textColor() const;
  COLORREF bkColor() const;
  int setBkMode(int mode);
  int setRop2(int mode);
  uint32_t setTextAlign(uint32_t align);
  int setStretchBltMode(int mode);
  int setPolyFillMode(int mode);

  // The whole drawing state on a stack: saveDc returns the new depth (from 1); restoreDc takes
  // a depth, or a negative count back from the top.
  int saveDc();
  bool restoreDc(int level);

  int setMapMode(int mode);
  int mapMode() const;
  Point setWindowOrg(int32_t x, int32_t y);
  Size setWindowExt(int32_t cx, int32_t cy);
  Point setViewportOrg(int32_t x, int32_t y);
  Size setViewportExt(int32_t cx, int32_t cy);
  void lpToDp(std::span<Point> points) const;
  void dpToLp(std::span<Point> points) const;

  // Clipping (logical rectangles; the region is kept in device pixels).
  int intersectClipRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
  int excludeClipRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
  // Replaces the region by a device rectangle, or removes it (null).
  int selectClipRect(const Rect* device);
  // Replaces the region by the union of device rectangles that do not overlap (a window's update
  // region); a recording context records their bounds.
  int selectClipRects(std::span<const Rect> device);
  int clipBox(Rect* logical) const;

  bool moveTo(int32_t x, int32_t y, Point* old = nullptr);
  bool lineTo(int32_t x, int32_t y);
  bool polyline(std::span<const Point> points);
  bool polygon(std::span<const Point> points);
  bool rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom);
  bool roundRect(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t width, int32_t height);
  bool ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom);
  bool fillRect(const Rect& rect, const LogBrush& brush);
  bool patBlt(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t rop);
  COLORREF setPixel(int32_t x, int32_t y, COLORREF color);
  COLORREF getPixel(int32_t x, int32_t y) const;

  // Text in the machine's ANSI code page, with the selected font.
  bool textOut(int32_t x, int32_t y, std::string_view text);
  // dx: the advance of each character in logical units (null: the font's own).
  bool extTextOut(int32_t x, int32_t y, uint32_t options, const Rect* rect, std::string_view text,
                  const int32_t* dx = nullptr);
  // Returns the height of the text drawn (0 on failure); kCalcRect only measures into *rect.
  int drawText(std::string_view text, Rect* rect, uint32_t format);
  bool getTextExtent(std::string_view text, Size* size) const;
  bool getTextMetrics(TextMetric* metrics) const;
  // The advance widths of the character codes first..last (8-bit codes).
  bool getCharWidth(uint32_t first, uint32_t last, int32_t* widths) const;
  // The face name of the font the selected one resolves to (fontconfig's family).
  std::string textFace() const;

  bool bitBlt(int32_t x, int32_t y, int32_t width, int32_t height, const Dc* source, int32_t sx, int32_t sy,
              uint32_t rop);
  bool stretchBlt(int32_t x, int32_t y, int32_t width, int32_t height, const Dc* source, int32_t sx, int32_t sy,
                  int32_t sw, int32_t sh, uint32_t rop);
  // The rows sy..sy+sh of a DIB (counted from its top) into the rectangle; the number of rows
  // or kGdiError.
  int stretchDiBits(int32_t x, int32_t y, int32_t width, int32_t height, int32_t sx, int32_t sy, int32_t sw, int32_t sh,
                    const Bitmap& dib, uint32_t rop);

  // Plays the metafile so that its frame fills the logical rectangle.
  bool playMetafile(const Metafile& metafile, const Rect& rect);
  // Plays the metafile at its reference device's own pixels: each pixel the recording drew lands
  // on the same device pixel here.
  bool playMetafile(const Metafile& metafile);

  struct Impl;

 protected:
  explicit Dc(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m;
  friend class Metafile;

 private:
  bool play(const Metafile& metafile, const Rect* rect);
};

// A recorded list of drawing calls with its frame in 0.01 mm and the resolution of the device it
// was recorded for. The byte layout is in the layer's README.
class Metafile {
 public:
  Metafile();
  ~Metafile();
  Metafile(Metafile&&) noexcept;
  Metafile& operator=(Metafile&&) noexcept;

  static constexpr uint16_t kVersion = 1;
  // The bytes of a metafile; ERROR_INVALID_DATA for anything that is not a well-formed metafile
  // of this version.
  static Result<Metafile> read(std::span<const uint8_t> bytes);
  static Result<Metafile> load(const std::filesystem::path& path);
  std::vector<uint8_t> write() const;
  Result<void> save(const std::filesystem::path& path) const;

  const Rect& frame() const;  // 0.01 mm
  int32_t xDpi() const;
  int32_t yDpi() const;
  size_t recordCount() const;

 private:
  friend class MetafileDc;
  friend class Dc;
  std::unique_ptr<Recording> m;
};

// A context that records into a metafile. Measuring (text extents and metrics) follows the
// reference context's resolution (96 dpi without one).
class MetafileDc : public Dc {
 public:
  // frame: 0.01 mm; null takes the bounds of what is drawn.
  static std::unique_ptr<MetafileDc> create(const Dc* reference, const Rect* frame);
  ~MetafileDc() override;
  // Ends the recording; the context draws nothing after it.
  Metafile close();

 private:
  using Dc::Dc;
};

// --- printers --------------------------------------------------------------------------------

// A printer of the machine. The printers are the entries "name=driver,port" of the [devices]
// section of win.ini; the page of each lies in the section of its name in printers.ini, both in
// the machine's Windows folder (README). Lengths in 0.1 mm.
struct PrinterInfo {
  std::string name, driver = "svprint", port = "FILE:";
  int32_t paperWidth = 2100, paperHeight = 2970;
  int32_t dpiX = 300, dpiY = 300;
  int32_t marginLeft = 42, marginTop = 42, marginRight = 42, marginBottom = 42;
  uint32_t bits = 24;  // depth of the page bitmaps: 1, 8 or 24
};

Result<std::vector<PrinterInfo>> enumPrinters();
// ERROR_INVALID_PRINTER_NAME (1801) for a printer the machine does not list.
Result<PrinterInfo> printerInfo(std::string_view name);
// Adds or replaces a printer (the later spooler stand-in owns this; tests and set-up use it).
Result<void> addPrinter(const PrinterInfo& printer);
Result<void> removePrinter(std::string_view name);
// The [windows] device= entry "name,driver,port" names the default printer; empty when unset.
std::string defaultPrinter();
// GetPrinterDriverDirectory for the local machine, the default environment and level 1: where
// printer drivers are installed, the machine's <system>/spool/drivers/w32x86 on the NT family
// and the system folder itself on Windows 9x.
std::filesystem::path printerDriverDirectory();

struct DocInfo {
  std::string name;
  // Where the PDF goes. Empty: the spool folder <windows>/spool/PRINTERS, unless pages go only
  // to onPage.
  std::filesystem::path output;
  // Each finished page as a bitmap at the printer's resolution (1-based page number).
  std::function<void(const Bitmap& page, int number)> onPage;
  bool pdf = true;  // false: bitmaps only
};

// A printer context: the device is the printable area (origin at the top-left margin); each page
// is a bitmap of the whole sheet at the printer's resolution.
class PrinterDc : public Dc {
 public:
  static Result<std::unique_ptr<PrinterDc>> create(std::string_view printerName);
  ~PrinterDc() override;
  const PrinterInfo& printer() const;
  // The platform's results: a job id above 0, or 0 / a value at or below 0 on failure.
  int startDoc(const DocInfo& doc);
  int startPage();
  int endPage();
  int endDoc();
  int abortDoc();
  // The path of the PDF of the current or last document.
  const std::filesystem::path& outputPath() const;

 private:
  using Dc::Dc;
};

inline constexpr uint32_t kErrorInvalidPrinterName = 1801;

}  // namespace plat::gdi
