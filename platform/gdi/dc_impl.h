// The inside of a device context: its state, the mapping to device pixels, the clip region and
// the coverage mask that shapes and text are drawn into before they are put on the pixels.
#pragma once

#include <cairo-pdf.h>

#include <functional>
#include <map>
#include <optional>

#include "gdi_internal.h"
#include "plat/files.h"

namespace plat::gdi {

struct DcState {
  LogPen pen;
  LogBrush brush;
  LogFont font;
  COLORREF text = 0, bk = 0xFFFFFF;
  int bkMode = kOpaque, rop2 = r2::kCopyPen, stretch = kBlackOnWhite, polyFill = kAlternate;
  uint32_t align = 0;
  int mapMode = mm::kText;
  Point windowOrg, viewportOrg;
  Size windowExt{1, 1}, viewportExt{1, 1};
  Point current;  // logical
  bool clipped = false;
  std::vector<Rect> clip;  // surface pixels, not overlapping
  Xform outer;             // device pixels to surface pixels (printer margins, playback)
};

// What paints the covered pixels: one value, or a hatch of a value over another (or over
// nothing when the background is transparent).
struct Paint {
  uint32_t value = 0;
  bool hatched = false;
  uint32_t hatch = 0;
  uint32_t background = 0;
  bool opaqueBackground = false;
};

struct PrinterJob;

// Writes all of the bytes; the error of the write that failed (ERROR_WRITE_FAULT when one wrote
// nothing).

struct Dc::Impl {
  ~Impl();

  int technology = caps::kRasDisplay;
  Bitmap* target = nullptr;
  int32_t surfaceWidth = 0, surfaceHeight = 0;  // the pixels drawn on
  Rect area;                                    // where drawing may land (surface pixels)
  int32_t dpiX = 96, dpiY = 96;
  Xform base;  // device to surface
  DcState s;
  std::vector<DcState> stack;

  // Recording.
  std::unique_ptr<Recording> recording;
  bool recordingBounds = false;
  Rect bounds;
  bool haveBounds = false;

  // Printing.
  std::unique_ptr<PrinterJob> job;
  PrinterInfo printer;
  std::filesystem::path lastOutput;

  // Coverage of the shape being drawn, 255 where covered (no anti-aliasing).
  cairo_surface_t* mask = nullptr;
  cairo_t* cr = nullptr;

  std::shared_ptr<RealFont> font;
  bool fontStale = true;
  int playDepth = 0;  // stack depth a playing metafile may not restore below

  // --- mapping
  Xform xform() const;  // logical to surface
  void point(int32_t x, int32_t y, double* dx, double* dy) const;
  Point surfacePoint(int32_t x, int32_t y) const;
  Rect surfaceRect(int32_t l, int32_t t, int32_t r, int32_t b) const;  // normalised
  void adjustIsotropic();

  // --- drawing helpers
  void touch(const Rect& r);  // bounds of a recording
  std::vector<Rect> clipRects(const Rect& box) const;
  bool prepareMask();
  void clearMask(const Rect& box);
  uint8_t* maskData();
  int maskStride() const;
  void compositeMask(const Rect& box, const Paint& paint, int rop2);
  void fillSurfaceRect(const Rect& r, const Paint& paint, int rop2);
  Paint penPaint() const;
  std::optional<Paint> brushPaint(const LogBrush& brush) const;
  int32_t penPixels() const;
  void plotLine(Point a, Point b, uint32_t style, int* phase);
  void strokePath(const std::vector<Point>& surfacePoints, bool closed, Rect* box);
  void strokeOpen(const std::vector<Point>& surfacePoints);  // an open path in the pen, drawn
  // intersectClipRect (the clip keeps what lies inside the rectangle) and excludeClipRect (what
  // lies outside it); answers the region kind.
  int cutClip(RecordType type, int32_t l, int32_t t, int32_t r, int32_t b);
  RealFont* realFont();
  bool drawRun(double x, double y, uint32_t options, const Rect* rect, const std::u16string& text,
               const std::vector<double>& advances);
  bool mirroredBlit(int32_t x, int32_t y, int32_t w, int32_t h, double sx, double sy, double sw, double sh,
                    const Bitmap* src, uint32_t rop);
  bool blit(const Rect& dst, const Bitmap* src, double sx, double sy, double sw, double sh, uint32_t rop);
  double logicalToDeviceX(double v) const;
  double logicalToDeviceY(double v) const;

  // --- recording helpers
  Record& add(RecordType type, std::initializer_list<int32_t> values);
  // The start of a call drawing through points: false for fewer than two, true once recorded
  // (each point counts towards the bounds); nothing where the call goes on to draw.
  std::optional<bool> pointsCall(RecordType type, std::span<const Point> points);
};

// A run of text drawn on a printed page, kept for the text layer of the page's PDF: the pen
// position of each character on the baseline, in pixels of the sheet.
struct PageText {
  std::pair<std::string, int> font;  // file and face index
  double em = 0, xScale = 1;
  double baseline = 0;
  std::u16string text;
  std::vector<double> x;
};

// The printing state of a printer context.
struct PrinterJob {
  DocInfo doc;
  std::vector<PageText> texts;                                          // of the current page
  std::map<std::pair<std::string, int>, cairo_font_face_t*> textFonts;  // the text layer's faces
  std::filesystem::path output;
  files::File file;
  cairo_surface_t* pdf = nullptr;
  Bitmap page;
  int pageNumber = 0;
  bool inPage = false;
  bool failed = false;
  ~PrinterJob();
};

}  // namespace plat::gdi
