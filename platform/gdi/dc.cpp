// Device contexts: state, mapping modes, clipping, lines, shapes, fills, text and blits.
//
// Shapes and text are rasterised without anti-aliasing into a coverage mask of the surface (cairo
// for areas, wide lines and glyphs; one-pixel lines step from pixel to pixel as the platform
// draws them, the end point left out), then each covered pixel inside the clip region gets the
// pen's, brush's or text colour through the context's binary raster operation, at the bitmap's
// own depth. Blits work on pixel values: colour-table indices or RGB, as the platform's do.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dc_impl.h"
#include "plat/bytes.h"
#include "plat/win32.h"

namespace plat::gdi {

namespace {

constexpr double kCoordinateLimit = 1 << 22;

int32_t roundCoordinate(double v) {
  if (std::isnan(v))
    return 0;
  v = std::clamp(v, -kCoordinateLimit, kCoordinateLimit);
  return static_cast<int32_t>(std::floor(v + 0.5));
}

// The parts of a rectangle outside another: at most four.
void subtract(const Rect& a, const Rect& cut, std::vector<Rect>* out) {
  const Rect i = intersect(a, cut);
  if (i.empty()) {
    out->push_back(a);
    return;
  }
  if (a.top < i.top)
    out->push_back({a.left, a.top, a.right, i.top});
  if (i.bottom < a.bottom)
    out->push_back({a.left, i.bottom, a.right, a.bottom});
  if (a.left < i.left)
    out->push_back({a.left, i.top, i.left, i.bottom});
  if (i.right < a.right)
    out->push_back({i.right, i.top, a.right, i.bottom});
}

uint32_t depthMask(uint32_t bits) { return bits >= 32 ? 0xFFFFFFFF : bits == 24 ? 0xFFFFFF : (1u << bits) - 1; }

uint32_t applyRop2(int code, uint32_t p, uint32_t d) {
  const uint32_t t = static_cast<uint32_t>(code - 1) & 15;
  uint32_t r = 0;
  if (t & 1)
    r |= ~p & ~d;
  if (t & 2)
    r |= ~p & d;
  if (t & 4)
    r |= p & ~d;
  if (t & 8)
    r |= p & d;
  return r;
}

uint32_t applyRop3(uint32_t index, uint32_t p, uint32_t s, uint32_t d) {
  uint32_t r = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    if (!(index & (1u << i)))
      continue;
    r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  }
  return r;
}

bool ropUsesSource(uint32_t rop) {
  const uint32_t i = (rop >> 16) & 0xFF;
  return ((i >> 2) & 0x33) != (i & 0x33);
}
bool ropUsesPattern(uint32_t rop) {
  const uint32_t i = (rop >> 16) & 0xFF;
  return ((i >> 4) & 0x0F) != (i & 0x0F);
}

// The 8 x 8 hatch patterns, a row a byte, most significant bit leftmost.
bool hatchBit(uint32_t hatch, int32_t x, int32_t y) {
  const int32_t u = x & 7, v = y & 7;
  switch (hatch) {
    case hs::kHorizontal:
      return v == 4;
    case hs::kVertical:
      return u == 4;
    case hs::kFDiagonal:
      return u == v;
    case hs::kBDiagonal:
      return u == 7 - v;
    case hs::kCross:
      return u == 4 || v == 4;
    default:
      return u == v || u == 7 - v;
  }
}

// On and off runs of the dashed one-pixel pens.
std::span<const int> dashPattern(uint32_t style) {
  static const int dash[] = {18, 6}, dot[] = {3, 3}, dashDot[] = {9, 6, 3, 6}, dashDotDot[] = {9, 3, 3, 3, 3, 3};
  switch (style) {
    case ps::kDash:
      return dash;
    case ps::kDot:
      return dot;
    case ps::kDashDot:
      return dashDot;
    case ps::kDashDotDot:
      return dashDotDot;
    default:
      return {};
  }
}

bool dashOn(uint32_t style, int phase) {
  const auto p = dashPattern(style);
  if (p.empty())
    return true;
  int total = 0;
  for (int v : p)
    total += v;
  int at = phase % total;
  for (size_t i = 0; i < p.size(); ++i) {
    if (at < p[i])
      return i % 2 == 0;
    at -= p[i];
  }
  return true;
}

// a + b without overflow, for the far corner of a rectangle given by its size.
int32_t farEdge(int32_t a, int32_t b) {
  const int64_t v = int64_t(a) + b;
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

// Four bytes as one little-endian field of a record.
int32_t packBytes(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const uint8_t bytes[4] = {a, b, c, d};
  return static_cast<int32_t>(loadLe32(bytes));
}

}  // namespace

// --- Impl -----------------------------------------------------------------------------------------

Dc::Impl::~Impl() {
  if (cr)
    cairo_destroy(cr);
  if (mask)
    cairo_surface_destroy(mask);
}

Xform Dc::Impl::xform() const {
  Xform m;
  m.sx = double(s.viewportExt.cx) / double(s.windowExt.cx ? s.windowExt.cx : 1);
  m.sy = double(s.viewportExt.cy) / double(s.windowExt.cy ? s.windowExt.cy : 1);
  m.ox = s.viewportOrg.x - s.windowOrg.x * m.sx;
  m.oy = s.viewportOrg.y - s.windowOrg.y * m.sy;
  Xform t;
  t.sx = s.outer.sx * m.sx;
  t.sy = s.outer.sy * m.sy;
  t.ox = s.outer.ox + s.outer.sx * m.ox;
  t.oy = s.outer.oy + s.outer.sy * m.oy;
  return t;
}

void Dc::Impl::point(int32_t x, int32_t y, double* dx, double* dy) const {
  const Xform t = xform();
  *dx = t.ox + t.sx * x;
  *dy = t.oy + t.sy * y;
}

Point Dc::Impl::surfacePoint(int32_t x, int32_t y) const {
  double dx, dy;
  point(x, y, &dx, &dy);
  return {roundCoordinate(dx), roundCoordinate(dy)};
}

Rect Dc::Impl::surfaceRect(int32_t l, int32_t t, int32_t r, int32_t b) const {
  const Point a = surfacePoint(l, t), c = surfacePoint(r, b);
  return {std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)};
}

double Dc::Impl::logicalToDeviceX(double v) const { return v * std::fabs(xform().sx); }
double Dc::Impl::logicalToDeviceY(double v) const { return v * std::fabs(xform().sy); }

void Dc::Impl::adjustIsotropic() {
  if (s.mapMode != mm::kIsotropic || !s.windowExt.cx || !s.windowExt.cy)
    return;
  // The viewport shrinks along the axis that would be stretched more, keeping its signs.
  const double ax = std::fabs(double(s.viewportExt.cx) / s.windowExt.cx);
  const double ay = std::fabs(double(s.viewportExt.cy) / s.windowExt.cy);
  if (ax > ay) {
    const double cx = ay * std::abs(s.windowExt.cx);
    s.viewportExt.cx = static_cast<int32_t>(std::lround(s.viewportExt.cx < 0 ? -cx : cx));
  } else if (ay > ax) {
    const double cy = ax * std::abs(s.windowExt.cy);
    s.viewportExt.cy = static_cast<int32_t>(std::lround(s.viewportExt.cy < 0 ? -cy : cy));
  }
}

void Dc::Impl::touch(const Rect& r) {
  if (!recordingBounds || r.empty())
    return;
  bounds = haveBounds ? unite(bounds, r) : r;
  haveBounds = true;
}

std::vector<Rect> Dc::Impl::clipRects(const Rect& box) const {
  std::vector<Rect> out;
  const Rect limited = intersect(box, area);
  if (limited.empty())
    return out;
  if (!s.clipped) {
    out.push_back(limited);
    return out;
  }
  for (const Rect& c : s.clip) {
    const Rect i = intersect(c, limited);
    if (!i.empty())
      out.push_back(i);
  }
  return out;
}

bool Dc::Impl::prepareMask() {
  if (!target)
    return false;
  if (!mask) {
    mask = cairo_image_surface_create(CAIRO_FORMAT_A8, surfaceWidth, surfaceHeight);
    if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS)
      return false;
    cr = cairo_create(mask);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  }
  return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

uint8_t* Dc::Impl::maskData() {
  cairo_surface_flush(mask);
  return cairo_image_surface_get_data(mask);
}
int Dc::Impl::maskStride() const { return cairo_image_surface_get_stride(mask); }

void Dc::Impl::clearMask(const Rect& box) {
  const Rect r = intersect(box, {0, 0, surfaceWidth, surfaceHeight});
  uint8_t* data = maskData();
  const int stride = maskStride();
  for (int32_t y = r.top; y < r.bottom; ++y)
    std::memset(data + size_t(y) * stride + r.left, 0, size_t(r.width()));
  cairo_surface_mark_dirty(mask);
}

Paint Dc::Impl::penPaint() const {
  Paint p;
  p.value = target ? target->valueOf(s.pen.color) : 0;
  return p;
}

std::optional<Paint> Dc::Impl::brushPaint(const LogBrush& brush) const {
  if (brush.style == bs::kNull)
    return std::nullopt;
  Paint p;
  p.value = target ? target->valueOf(brush.color) : 0;
  if (brush.style == bs::kHatched) {
    p.hatched = true;
    p.hatch = brush.hatch;
    p.opaqueBackground = s.bkMode == kOpaque;
    p.background = target ? target->valueOf(s.bk) : 0;
  }
  return p;
}

void Dc::Impl::compositeMask(const Rect& box, const Paint& paint, int rop2) {
  uint8_t* data = maskData();
  const int stride = maskStride();
  const uint32_t keep = depthMask(target->bits());
  const bool plain = rop2 == r2::kCopyPen && !paint.hatched;
  const bool plain32 = plain && target->bits() == 32;
  for (const Rect& r : clipRects(box)) {
    for (int32_t y = r.top; y < r.bottom; ++y) {
      const uint8_t* m = data + size_t(y) * stride;
      uint8_t* row = target->row(y);
      for (int32_t x = r.left; x < r.right;) {
        // Most of a mask is empty: eight pixels at a time.
        if (x + 8 <= r.right) {
          uint64_t eight;
          std::memcpy(&eight, m + x, 8);
          if (eight == 0) {
            x += 8;
            continue;
          }
        }
        if (m[x] < 128) {
          ++x;
          continue;
        }
        if (plain32) {
          storeLe32(row + size_t(x) * 4, paint.value);
        } else if (plain) {
          target->setValue(x, y, paint.value);
        } else {
          uint32_t p = paint.value;
          if (paint.hatched && !hatchBit(paint.hatch, x, y)) {
            if (!paint.opaqueBackground) {
              ++x;
              continue;
            }
            p = paint.background;
          }
          target->setValue(x, y, applyRop2(rop2, p, target->value(x, y)) & keep);
        }
        ++x;
      }
    }
  }
}

void Dc::Impl::fillSurfaceRect(const Rect& box, const Paint& paint, int rop2) {
  if (!target)
    return;
  const uint32_t keep = depthMask(target->bits());
  for (const Rect& r : clipRects(box)) {
    for (int32_t y = r.top; y < r.bottom; ++y) {
      if (rop2 == r2::kCopyPen && !paint.hatched) {
        fillSpan(*target, y, r.left, r.right, paint.value);
        continue;
      }
      for (int32_t x = r.left; x < r.right; ++x) {
        uint32_t p = paint.value;
        if (paint.hatched && !hatchBit(paint.hatch, x, y)) {
          if (!paint.opaqueBackground)
            continue;
          p = paint.background;
        }
        target->setValue(x, y, applyRop2(rop2, p, target->value(x, y)) & keep);
      }
    }
  }
}

int32_t Dc::Impl::penPixels() const {
  if (s.pen.width <= 0)
    return 1;
  return std::max<int32_t>(1, static_cast<int32_t>(std::lround(std::min(logicalToDeviceX(s.pen.width), 4096.0))));
}

// One-pixel line from a to b, b left out, into the mask; the dash phase carries on.
void Dc::Impl::plotLine(Point a, Point b, uint32_t style, int* phase) {
  // A line far outside the surface is cut to it first so that its steps stay few.
  const double lo = -2, hiX = surfaceWidth + 2.0, hiY = surfaceHeight + 2.0;
  double x0 = a.x, y0 = a.y, x1 = b.x, y1 = b.y;
  bool includeEnd = false;
  if (x0 < lo || y0 < lo || x1 < lo || y1 < lo || x0 > hiX || x1 > hiX || y0 > hiY || y1 > hiY) {
    double t0 = 0, t1 = 1;
    const double dx = x1 - x0, dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy}, q[4] = {x0 - lo, hiX - x0, y0 - lo, hiY - y0};
    for (int i = 0; i < 4; ++i) {
      if (p[i] == 0) {
        if (q[i] < 0)
          return;
        continue;
      }
      const double t = q[i] / p[i];
      if (p[i] < 0)
        t0 = std::max(t0, t);
      else
        t1 = std::min(t1, t);
    }
    if (t0 > t1)
      return;
    const double nx0 = x0 + t0 * dx, ny0 = y0 + t0 * dy, nx1 = x0 + t1 * dx, ny1 = y0 + t1 * dy;
    includeEnd = t1 < 1;
    x0 = std::floor(nx0 + 0.5);
    y0 = std::floor(ny0 + 0.5);
    x1 = std::floor(nx1 + 0.5);
    y1 = std::floor(ny1 + 0.5);
  }
  int32_t x = static_cast<int32_t>(x0), y = static_cast<int32_t>(y0);
  const int32_t ex = static_cast<int32_t>(x1), ey = static_cast<int32_t>(y1);
  const int32_t dx = std::abs(ex - x), dy = -std::abs(ey - y);
  const int32_t stepX = x < ex ? 1 : -1, stepY = y < ey ? 1 : -1;
  int32_t e = dx + dy;
  uint8_t* data = maskData();
  const int stride = maskStride();
  for (;;) {
    const bool atEnd = x == ex && y == ey;
    if (atEnd && !includeEnd)
      break;
    if (dashOn(style, (*phase)++) && x >= 0 && y >= 0 && x < surfaceWidth && y < surfaceHeight)
      data[size_t(y) * stride + x] = 255;
    if (atEnd)
      break;
    const int32_t e2 = 2 * e;
    if (e2 >= dy) {
      e += dy;
      x += stepX;
    }
    if (e2 <= dx) {
      e += dx;
      y += stepY;
    }
  }
  cairo_surface_mark_dirty(mask);
}

// Strokes a path of surface points with the selected pen into the mask (cleared over *box).
void Dc::Impl::strokePath(const std::vector<Point>& pts, bool closed, Rect* box) {
  const int32_t w = penPixels();
  Rect b{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (const Point& p : pts)
    b = {std::min(b.left, p.x), std::min(b.top, p.y), std::max(b.right, p.x + 1), std::max(b.bottom, p.y + 1)};
  b = {b.left - w, b.top - w, b.right + w, b.bottom + w};
  *box = intersect(b, {0, 0, surfaceWidth, surfaceHeight});
  clearMask(*box);
  if (w <= 1) {
    int phase = 0;
    for (size_t i = 0; i + 1 < pts.size(); ++i)
      plotLine(pts[i], pts[i + 1], s.pen.style, &phase);
    if (closed && pts.size() > 1)
      plotLine(pts.back(), pts.front(), s.pen.style, &phase);
    return;
  }
  cairo_new_path(cr);
  for (size_t i = 0; i < pts.size(); ++i) {
    const double x = pts[i].x + 0.5, y = pts[i].y + 0.5;
    if (i == 0)
      cairo_move_to(cr, x, y);
    else
      cairo_line_to(cr, x, y);
  }
  if (closed)
    cairo_close_path(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_set_line_width(cr, w);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}

void Dc::Impl::strokeOpen(const std::vector<Point>& surfacePoints) {
  Rect box;
  strokePath(surfacePoints, false, &box);
  compositeMask(box, penPaint(), s.rop2);
}

RealFont* Dc::Impl::realFont() {
  if (fontStale || !font) {
    const Xform t = xform();
    font = realizeFont(s.font, t.sx, t.sy, dpiY);
    fontStale = false;
  }
  return font.get();
}

// --- construction ---------------------------------------------------------------------------------

Dc::Dc(std::unique_ptr<Impl> impl) : m(std::move(impl)) {}
Dc::~Dc() = default;

std::unique_ptr<Dc> Dc::onBitmap(Bitmap& bitmap) {
  auto impl = std::make_unique<Impl>();
  impl->target = &bitmap;
  impl->surfaceWidth = bitmap.width();
  impl->surfaceHeight = bitmap.height();
  impl->area = {0, 0, bitmap.width(), bitmap.height()};
  impl->dpiX = bitmap.xDpi();
  impl->dpiY = bitmap.yDpi();
  return std::unique_ptr<Dc>(new Dc(std::move(impl)));
}

Bitmap* Dc::bitmap() { return m->target; }

int Dc::getDeviceCaps(int index) const {
  const bool printer = m->technology == caps::kRasPrinter;
  // A metafile context answers for its reference device (or its frame), not for its unlimited area.
  const bool metafile = m->technology == caps::kMetafile;
  const int32_t w = metafile ? m->surfaceWidth : m->area.width(), h = metafile ? m->surfaceHeight : m->area.height();
  switch (index) {
    case caps::kTechnology:
      return m->technology;
    case caps::kHorzRes:
      return w;
    case caps::kVertRes:
      return h;
    case caps::kHorzSize:
      return static_cast<int>(int64_t(w) * 254 / (int64_t(m->dpiX) * 10));
    case caps::kVertSize:
      return static_cast<int>(int64_t(h) * 254 / (int64_t(m->dpiY) * 10));
    case caps::kBitsPixel:
      return m->target ? static_cast<int>(m->target->bits()) : printer ? static_cast<int>(m->printer.bits) : 24;
    case caps::kPlanes:
      return 1;
    case caps::kNumColors:
      return m->target && m->target->bits() <= 8 ? (1 << m->target->bits()) : -1;
    case caps::kLogPixelsX:
      return m->dpiX;
    case caps::kLogPixelsY:
      return m->dpiY;
    case caps::kPhysicalWidth:
      return printer ? m->surfaceWidth : 0;
    case caps::kPhysicalHeight:
      return printer ? m->surfaceHeight : 0;
    case caps::kPhysicalOffsetX:
      return printer ? m->area.left : 0;
    case caps::kPhysicalOffsetY:
      return printer ? m->area.top : 0;
    case caps::kRasterCaps:
      return caps::kRasterCapsAll;
    default:
      return 0;
  }
}

// --- state ----------------------------------------------------------------------------------------

LogPen Dc::selectPen(const LogPen& pen) {
  if (m->recording)
    m->add(RecordType::SelectPen, {int32_t(pen.style), pen.width, int32_t(pen.color)});
  return std::exchange(m->s.pen, pen);
}
LogBrush Dc::selectBrush(const LogBrush& brush) {
  if (m->recording)
    m->add(RecordType::SelectBrush, {int32_t(brush.style), int32_t(brush.color), int32_t(brush.hatch)});
  return std::exchange(m->s.brush, brush);
}
LogFont Dc::selectFont(const LogFont& font) {
  LogFont f = font;
  f.faceName[sizeof f.faceName - 1] = 0;
  if (m->recording) {
    Record& r =
        m->add(RecordType::SelectFont, {f.height, f.width, f.escapement, f.orientation, f.weight,
                                        packBytes(f.italic, f.underline, f.strikeOut, f.charSet),
                                        packBytes(f.outPrecision, f.clipPrecision, f.quality, f.pitchAndFamily)});
    r.text.assign(f.faceName, strnlen(f.faceName, sizeof f.faceName));
  }
  m->fontStale = true;
  return std::exchange(m->s.font, f);
}
const LogPen& Dc::pen() const { return m->s.pen; }
const LogBrush& Dc::brush() const { return m->s.brush; }
const LogFont& Dc::font() const { return m->s.font; }

COLORREF Dc::setTextColor(COLORREF color) {
  if (m->recording)
    m->add(RecordType::SetTextColor, {int32_t(color)});
  return std::exchange(m->s.text, color & 0xFFFFFF);
}
COLORREF Dc::setBkColor(COLORREF color) {
  if (m->recording)
    m->add(RecordType::SetBkColor, {int32_t(color)});
  return std::exchange(m->s.bk, color & 0xFFFFFF);
}
COLORREF Dc::textColor() const { return m->s.text; }
COLORREF Dc::bkColor() const { return m->s.bk; }
int Dc::setBkMode(int mode) {
  if (mode != kTransparent && mode != kOpaque)
    return 0;
  if (m->recording)
    m->add(RecordType::SetBkMode, {mode});
  return std::exchange(m->s.bkMode, mode);
}
int Dc::setRop2(int mode) {
  if (mode < r2::kBlack || mode > r2::kWhite)
    return 0;
  if (m->recording)
    m->add(RecordType::SetRop2, {mode});
  return std::exchange(m->s.rop2, mode);
}
uint32_t Dc::setTextAlign(uint32_t align) {
  if (m->recording)
    m->add(RecordType::SetTextAlign, {int32_t(align)});
  return std::exchange(m->s.align, align);
}
int Dc::setStretchBltMode(int mode) {
  if (mode < kBlackOnWhite || mode > kHalftone)
    return 0;
  if (m->recording)
    m->add(RecordType::SetStretchBltMode, {mode});
  return std::exchange(m->s.stretch, mode);
}
int Dc::setPolyFillMode(int mode) {
  if (mode != kAlternate && mode != kWinding)
    return 0;
  if (m->recording)
    m->add(RecordType::SetPolyFillMode, {mode});
  return std::exchange(m->s.polyFill, mode);
}

int Dc::saveDc() {
  if (m->recording)
    m->add(RecordType::SaveDc, {});
  m->stack.push_back(m->s);
  return static_cast<int>(m->stack.size());
}

bool Dc::restoreDc(int level) {
  const int depth = static_cast<int>(m->stack.size());
  const int to = level < 0 ? depth + level : level - 1;  // the depth left after the restore
  if (level == 0 || to < m->playDepth || to >= depth)
    return false;
  if (m->recording)
    m->add(RecordType::RestoreDc, {to - depth});
  m->s = m->stack[size_t(to)];
  m->stack.resize(size_t(to));
  m->fontStale = true;
  return true;
}

int Dc::setMapMode(int mode) {
  if (mode < mm::kText || mode > mm::kAnisotropic)
    return 0;
  if (m->recording)
    m->add(RecordType::SetMapMode, {mode});
  DcState& s = m->s;
  const int old = s.mapMode;
  s.mapMode = mode;
  int32_t per = 0;  // logical units per inch
  switch (mode) {
    case mm::kLoMetric:
      per = 254;
      break;
    case mm::kHiMetric:
      per = 2540;
      break;
    case mm::kLoEnglish:
      per = 100;
      break;
    case mm::kHiEnglish:
      per = 1000;
      break;
    case mm::kTwips:
      per = 1440;
      break;
    case mm::kText:
      s.windowExt = {1, 1};
      s.viewportExt = {1, 1};
      break;
    case mm::kIsotropic:
    case mm::kAnisotropic:
      if (old < mm::kIsotropic) {
        // The extents start from the mode left, as the platform's do (MM_TEXT gives 1:1).
        if (old == mm::kText) {
          s.windowExt = {1, 1};
          s.viewportExt = {1, 1};
        }
      }
      m->adjustIsotropic();
      break;
  }
  if (per) {
    s.windowExt = {per, per};
    s.viewportExt = {m->dpiX, -m->dpiY};
  }
  m->fontStale = true;
  return old;
}
int Dc::mapMode() const { return m->s.mapMode; }

Point Dc::setWindowOrg(int32_t x, int32_t y) {
  if (m->recording)
    m->add(RecordType::SetWindowOrg, {x, y});
  return std::exchange(m->s.windowOrg, Point{x, y});
}
namespace {

// SetWindowExt and SetViewportExt: only the scalable mapping modes take an extent, never a zero
// one; the isotropic mode then evens the scales out.
Size setExtent(Dc::Impl& m, Size DcState::*extent, RecordType record, int32_t cx, int32_t cy) {
  const Size old = m.s.*extent;
  if (m.s.mapMode < mm::kIsotropic || cx == 0 || cy == 0)
    return old;
  if (m.recording)
    m.add(record, {cx, cy});
  m.s.*extent = {cx, cy};
  m.adjustIsotropic();
  m.fontStale = true;
  return old;
}

}  // namespace

Size Dc::setWindowExt(int32_t cx, int32_t cy) {
  return setExtent(*m, &DcState::windowExt, RecordType::SetWindowExt, cx, cy);
}
Point Dc::setViewportOrg(int32_t x, int32_t y) {
  if (m->recording)
    m->add(RecordType::SetViewportOrg, {x, y});
  return std::exchange(m->s.viewportOrg, Point{x, y});
}
Size Dc::setViewportExt(int32_t cx, int32_t cy) {
  return setExtent(*m, &DcState::viewportExt, RecordType::SetViewportExt, cx, cy);
}

void Dc::lpToDp(std::span<Point> points) const {
  DcState copy = m->s;
  const double sx = double(copy.viewportExt.cx) / copy.windowExt.cx,
               sy = double(copy.viewportExt.cy) / copy.windowExt.cy;
  for (Point& p : points) {
    p.x = roundCoordinate(copy.viewportOrg.x + (p.x - copy.windowOrg.x) * sx);
    p.y = roundCoordinate(copy.viewportOrg.y + (p.y - copy.windowOrg.y) * sy);
  }
}
void Dc::dpToLp(std::span<Point> points) const {
  const DcState& s = m->s;
  const double sx = double(s.windowExt.cx) / s.viewportExt.cx, sy = double(s.windowExt.cy) / s.viewportExt.cy;
  for (Point& p : points) {
    p.x = roundCoordinate(s.windowOrg.x + (p.x - s.viewportOrg.x) * sx);
    p.y = roundCoordinate(s.windowOrg.y + (p.y - s.viewportOrg.y) * sy);
  }
}

// --- clipping -------------------------------------------------------------------------------------

namespace {
int regionKind(const DcState& s) {
  if (!s.clipped)
    return kSimpleRegion;
  return s.clip.empty() ? kNullRegion : s.clip.size() == 1 ? kSimpleRegion : kComplexRegion;
}
}  // namespace

int Dc::Impl::cutClip(RecordType type, int32_t l, int32_t t, int32_t r, int32_t b) {
  if (recording)
    add(type, {l, t, r, b});
  const Rect cut = surfaceRect(l, t, r, b);
  if (!s.clipped) {
    s.clipped = true;
    s.clip = {area};
  }
  std::vector<Rect> out;
  for (const Rect& c : s.clip) {
    if (type == RecordType::ExcludeClipRect) {
      subtract(c, cut, &out);
    } else if (const Rect i = intersect(c, cut); !i.empty()) {
      out.push_back(i);
    }
  }
  s.clip = std::move(out);
  return regionKind(s);
}

int Dc::intersectClipRect(int32_t l, int32_t t, int32_t r, int32_t b) {
  return m->cutClip(RecordType::IntersectClipRect, l, t, r, b);
}

int Dc::excludeClipRect(int32_t l, int32_t t, int32_t r, int32_t b) {
  return m->cutClip(RecordType::ExcludeClipRect, l, t, r, b);
}

int Dc::selectClipRect(const Rect* device) {
  DcState& s = m->s;
  if (m->recording) {
    if (device)
      m->add(RecordType::SelectClipRect, {1, device->left, device->top, device->right, device->bottom});
    else
      m->add(RecordType::SelectClipRect, {0, 0, 0, 0, 0});
  }
  if (!device) {
    s.clipped = false;
    s.clip.clear();
    return kSimpleRegion;
  }
  const Xform& o = s.outer;
  const Point a{roundCoordinate(o.ox + o.sx * device->left), roundCoordinate(o.oy + o.sy * device->top)};
  const Point c{roundCoordinate(o.ox + o.sx * device->right), roundCoordinate(o.oy + o.sy * device->bottom)};
  const Rect r = intersect({std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)}, m->area);
  s.clipped = true;
  s.clip.clear();
  if (!r.empty())
    s.clip.push_back(r);
  return regionKind(s);
}

int Dc::selectClipRects(std::span<const Rect> device) {
  if (m->recording) {
    Rect box;
    for (const Rect& r : device)
      box = unite(box, r);
    return selectClipRect(&box);
  }
  DcState& s = m->s;
  const Xform& o = s.outer;
  s.clipped = true;
  s.clip.clear();
  for (const Rect& d : device) {
    const Point a{roundCoordinate(o.ox + o.sx * d.left), roundCoordinate(o.oy + o.sy * d.top)};
    const Point c{roundCoordinate(o.ox + o.sx * d.right), roundCoordinate(o.oy + o.sy * d.bottom)};
    const Rect r = intersect({std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)}, m->area);
    if (!r.empty())
      s.clip.push_back(r);
  }
  return regionKind(s);
}

int Dc::clipBox(Rect* logical) const {
  const DcState& s = m->s;
  Rect box = m->area;
  if (s.clipped) {
    box = {};
    for (const Rect& c : s.clip)
      box = unite(box, c);
  }
  if (logical) {
    const Xform t = m->xform();
    const double l = (box.left - t.ox) / t.sx, r = (box.right - t.ox) / t.sx;
    const double tp = (box.top - t.oy) / t.sy, b = (box.bottom - t.oy) / t.sy;
    *logical = {roundCoordinate(std::min(l, r)), roundCoordinate(std::min(tp, b)), roundCoordinate(std::max(l, r)),
                roundCoordinate(std::max(tp, b))};
  }
  return regionKind(s);
}

// --- lines and shapes -----------------------------------------------------------------------------

bool Dc::moveTo(int32_t x, int32_t y, Point* old) {
  if (m->recording)
    m->add(RecordType::MoveTo, {x, y});
  if (old)
    *old = m->s.current;
  m->s.current = {x, y};
  return true;
}

bool Dc::lineTo(int32_t x, int32_t y) {
  if (m->recording)
    m->add(RecordType::LineTo, {x, y});
  const Point from = m->s.current;
  m->s.current = {x, y};
  const Point pts[2] = {from, {x, y}};
  if (m->recording) {
    m->touch(unite(m->surfaceRect(from.x, from.y, from.x, from.y), m->surfaceRect(x, y, x, y)));
    return true;
  }
  if (m->s.pen.style == ps::kNull || !m->prepareMask())
    return true;
  m->strokeOpen({m->surfacePoint(pts[0].x, pts[0].y), m->surfacePoint(pts[1].x, pts[1].y)});
  return true;
}

bool Dc::polyline(std::span<const Point> points) {
  if (const auto done = m->pointsCall(RecordType::Polyline, points))
    return *done;
  if (m->s.pen.style == ps::kNull || !m->prepareMask())
    return true;
  std::vector<Point> surface;
  for (const Point& p : points)
    surface.push_back(m->surfacePoint(p.x, p.y));
  m->strokeOpen(surface);
  return true;
}

bool Dc::polygon(std::span<const Point> points) {
  if (const auto done = m->pointsCall(RecordType::Polygon, points))
    return *done;
  if (!m->prepareMask())
    return true;
  std::vector<Point> surface;
  Rect box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (const Point& p : points) {
    surface.push_back(m->surfacePoint(p.x, p.y));
    const Point& q = surface.back();
    box = {std::min(box.left, q.x), std::min(box.top, q.y), std::max(box.right, q.x + 1),
           std::max(box.bottom, q.y + 1)};
  }
  if (auto paint = m->brushPaint(m->s.brush)) {
    m->clearMask(box);
    cairo_t* cr = m->cr;
    cairo_new_path(cr);
    for (size_t i = 0; i < surface.size(); ++i) {
      if (i == 0)
        cairo_move_to(cr, surface[i].x, surface[i].y);
      else
        cairo_line_to(cr, surface[i].x, surface[i].y);
    }
    cairo_close_path(cr);
    cairo_set_fill_rule(cr, m->s.polyFill == kWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_fill(cr);
    m->compositeMask(box, *paint, m->s.rop2);
  }
  if (m->s.pen.style != ps::kNull) {
    Rect stroke;
    m->strokePath(surface, true, &stroke);
    m->compositeMask(stroke, m->penPaint(), m->s.rop2);
  }
  return true;
}

namespace {

// A closed shape: the path of its area in surface pixels (the right and bottom edges left out).
enum class Shape { Rectangle, RoundRect, Ellipse };

void shapePath(cairo_t* cr, Shape shape, double l, double t, double r, double b, double cw, double ch) {
  cairo_new_path(cr);
  if (shape == Shape::Rectangle || r - l < 1 || b - t < 1) {
    cairo_rectangle(cr, l, t, r - l, b - t);
    return;
  }
  if (shape == Shape::Ellipse) {
    cw = r - l;
    ch = b - t;
  }
  cw = std::min(cw, r - l);
  ch = std::min(ch, b - t);
  if (cw < 1 || ch < 1) {
    cairo_rectangle(cr, l, t, r - l, b - t);
    return;
  }
  const double rx = cw / 2, ry = ch / 2;
  const double corners[4][3] = {
      {r - rx, t + ry, -M_PI / 2}, {r - rx, b - ry, 0}, {l + rx, b - ry, M_PI / 2}, {l + rx, t + ry, M_PI}};
  for (const auto& c : corners) {
    cairo_save(cr);
    cairo_translate(cr, c[0], c[1]);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, c[2], c[2] + M_PI / 2);
    cairo_restore(cr);
  }
  cairo_close_path(cr);
}

}  // namespace

static bool drawShape(Dc::Impl& m, Shape shape, int32_t l, int32_t t, int32_t r, int32_t b, int32_t cw, int32_t ch) {
  const Rect box = m.surfaceRect(l, t, r, b);
  if (m.recording) {
    m.touch(box);
    return true;
  }
  if (!m.prepareMask())
    return true;
  const bool pen = m.s.pen.style != ps::kNull;
  const int32_t w = pen ? m.penPixels() : 0;
  const bool inside = pen && m.s.pen.style == ps::kInsideFrame;
  const auto fill = m.brushPaint(m.s.brush);
  const double ccw = m.logicalToDeviceX(cw), cch = m.logicalToDeviceY(ch);
  // The area: without a pen one pixel less on the right and at the bottom; a rectangle's frame
  // and inside do not overlap, so that raster operations meet each pixel once.
  double inset = 0;
  if (inside)
    inset = w;
  else if (pen && shape == Shape::Rectangle)
    inset = (w + 1) / 2;
  const double fl = box.left + inset, ft = box.top + inset;
  const double fr = box.right - (pen ? inset : 1), fb = box.bottom - (pen ? inset : 1);
  if (fill && fr > fl && fb > ft) {
    if (shape == Shape::Rectangle) {
      m.fillSurfaceRect({int32_t(fl), int32_t(ft), int32_t(fr), int32_t(fb)}, *fill, m.s.rop2);
    } else {
      m.clearMask(box);
      shapePath(m.cr, shape, fl, ft, fr, fb, ccw, cch);
      cairo_set_source_rgba(m.cr, 0, 0, 0, 1);
      cairo_fill(m.cr);
      m.compositeMask(box, *fill, m.s.rop2);
    }
  }
  if (!pen || box.width() < 1 || box.height() < 1)
    return true;
  // The frame along the edge pixels of the shape.
  const Rect frame{box.left - w, box.top - w, box.right + w, box.bottom + w};
  m.clearMask(frame);
  if (shape == Shape::Rectangle && w <= 1) {
    const int32_t x0 = box.left, y0 = box.top, x1 = box.right - 1, y1 = box.bottom - 1;
    const Point pts[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    int phase = 0;
    for (size_t i = 0; i < 4; ++i)
      m.plotLine(pts[i], pts[(i + 1) % 4], m.s.pen.style, &phase);
    if (x0 == x1 || y0 == y1)  // a line: its end too
      m.plotLine(pts[2], pts[2], ps::kSolid, &phase);
  } else {
    const double edge = inside ? w / 2.0 : 0.5;
    shapePath(m.cr, shape, box.left + edge, box.top + edge, box.right - edge, box.bottom - edge, ccw, cch);
    cairo_set_source_rgba(m.cr, 0, 0, 0, 1);
    cairo_set_line_width(m.cr, std::max(1, w));
    cairo_set_line_join(m.cr, shape == Shape::Rectangle ? CAIRO_LINE_JOIN_MITER : CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(m.cr);
  }
  m.compositeMask(frame, m.penPaint(), m.s.rop2);
  return true;
}

bool Dc::rectangle(int32_t l, int32_t t, int32_t r, int32_t b) {
  if (m->recording)
    m->add(RecordType::Rectangle, {l, t, r, b});
  return drawShape(*m, Shape::Rectangle, l, t, r, b, 0, 0);
}
bool Dc::roundRect(int32_t l, int32_t t, int32_t r, int32_t b, int32_t w, int32_t h) {
  if (m->recording)
    m->add(RecordType::RoundRect, {l, t, r, b, w, h});
  return drawShape(*m, Shape::RoundRect, l, t, r, b, w, h);
}
bool Dc::ellipse(int32_t l, int32_t t, int32_t r, int32_t b) {
  if (m->recording)
    m->add(RecordType::Ellipse, {l, t, r, b});
  return drawShape(*m, Shape::Ellipse, l, t, r, b, 0, 0);
}

bool Dc::fillRect(const Rect& rect, const LogBrush& brush) {
  const Rect box = m->surfaceRect(rect.left, rect.top, rect.right, rect.bottom);
  if (m->recording) {
    m->add(RecordType::FillRect, {rect.left, rect.top, rect.right, rect.bottom, int32_t(brush.style),
                                  int32_t(brush.color), int32_t(brush.hatch)});
    m->touch(box);
    return true;
  }
  if (auto paint = m->brushPaint(brush))
    m->fillSurfaceRect(box, *paint, r2::kCopyPen);
  return true;
}

bool Dc::patBlt(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t rop) {
  if (ropUsesSource(rop))
    return false;
  if (m->recording) {
    m->add(RecordType::PatBlt, {x, y, w, h, int32_t(rop)});
    m->touch(m->surfaceRect(x, y, farEdge(x, w), farEdge(y, h)));
    return true;
  }
  return m->blit(m->surfaceRect(x, y, farEdge(x, w), farEdge(y, h)), nullptr, 0, 0, 0, 0, rop);
}

COLORREF Dc::setPixel(int32_t x, int32_t y, COLORREF color) {
  const Point p = m->surfacePoint(x, y);
  if (m->recording) {
    m->add(RecordType::SetPixel, {x, y, int32_t(color)});
    m->touch({p.x, p.y, p.x + 1, p.y + 1});
    return color;
  }
  if (!m->target || m->clipRects({p.x, p.y, p.x + 1, p.y + 1}).empty())
    return kClrInvalid;
  m->target->setValue(p.x, p.y, m->target->valueOf(color));
  return m->target->colorAt(p.x, p.y);
}

COLORREF Dc::getPixel(int32_t x, int32_t y) const {
  const Point p = m->surfacePoint(x, y);
  if (!m->target || m->clipRects({p.x, p.y, p.x + 1, p.y + 1}).empty())
    return kClrInvalid;
  return m->target->colorAt(p.x, p.y);
}

// --- blits ----------------------------------------------------------------------------------------

// Puts the source rectangle (in source pixels, from its top) onto dst (surface pixels, may be
// given with negative sizes through the source extents to mirror), pixel by pixel, with the
// brush as pattern. Without a source only the pattern and destination take part.
bool Dc::Impl::blit(const Rect& dst, const Bitmap* src, double sx, double sy, double sw, double sh, uint32_t rop) {
  if (!target)
    return true;
  const uint32_t index = (rop >> 16) & 0xFF;
  const bool useSource = ropUsesSource(rop);
  if (useSource && (!src || dst.empty()))
    return src != nullptr;
  const uint32_t keep = depthMask(target->bits());
  std::optional<Paint> pattern;
  if (ropUsesPattern(rop))
    pattern = brushPaint(s.brush);
  const bool sameFormat = src && src->bits() == target->bits() && src->palette() == target->palette();
  const bool directPair = src && src->bits() >= 24 && target->bits() >= 24;
  const double fx = dst.width() ? sw / dst.width() : 0, fy = dst.height() ? sh / dst.height() : 0;
  std::vector<uint32_t> sourceRow(size_t(std::max(0, dst.width())));
  for (const Rect& r : clipRects(dst)) {
    for (int32_t y = r.top; y < r.bottom; ++y) {
      int32_t srcY = 0;
      if (useSource) {
        const double row = std::floor(sy + (y - dst.top + 0.5) * fy);
        if (!(row >= 0 && row < src->height()))
          continue;
        srcY = static_cast<int32_t>(row);
      }
      // Plain copies of one format, one to one.
      if (useSource && index == 0xCC && sameFormat && fx == 1) {
        const double start = std::floor(sx + (r.left - dst.left));
        if (!(start > -double(1 << 30) && start < double(1 << 30)))
          continue;
        const int32_t x0 = static_cast<int32_t>(start);
        const int32_t a = std::max(x0, 0), b = std::min(x0 + r.width(), src->width());
        if (a < b && target->bits() >= 8) {
          const uint32_t bpp = target->bits() / 8;
          std::memcpy(target->row(y) + size_t(r.left + (a - x0)) * bpp, src->row(srcY) + size_t(a) * bpp,
                      size_t(b - a) * bpp);
        } else if (a < b) {
          // Whole bytes where both rows have their pixels at the same place in a byte.
          const int32_t perByte = 8 / static_cast<int32_t>(target->bits());
          int32_t to = r.left + (a - x0), from = a, count = b - a;
          if (to % perByte == from % perByte) {
            for (; count > 0 && to % perByte; --count)
              target->setValue(to++, y, src->value(from++, srcY));
            const int32_t bytes = count / perByte;
            std::memcpy(target->row(y) + to / perByte, src->row(srcY) + from / perByte, size_t(bytes));
            to += bytes * perByte;
            from += bytes * perByte;
            count -= bytes * perByte;
          }
          for (; count > 0; --count)
            target->setValue(to++, y, src->value(from++, srcY));
        }
        continue;
      }
      // One to one between the direct-colour depths (24 and 32 bits): the colour bytes move.
      if (useSource && index == 0xCC && directPair && fx == 1) {
        const double start = std::floor(sx + (r.left - dst.left));
        if (!(start > -double(1 << 30) && start < double(1 << 30)))
          continue;
        const int32_t x0 = static_cast<int32_t>(start);
        const int32_t a = std::max(x0, 0), b = std::min(x0 + r.width(), src->width());
        const size_t from = src->bits() / 8, to = target->bits() / 8;
        const uint8_t* in = src->row(srcY) + size_t(a) * from;
        uint8_t* out = target->row(y) + size_t(r.left + (a - x0)) * to;
        for (int32_t count = b - a; count > 0; --count, in += from, out += to) {
          out[0] = in[0];
          out[1] = in[1];
          out[2] = in[2];
          if (to == 4)
            out[3] = 0;
        }
        continue;
      }
      for (int32_t x = r.left; x < r.right; ++x) {
        uint32_t sv = 0;
        if (useSource) {
          const double column = std::floor(sx + (x - dst.left + 0.5) * fx);
          if (!(column >= 0 && column < src->width()))
            continue;
          const int32_t srcX = static_cast<int32_t>(column);
          const uint32_t raw = src->value(srcX, srcY);
          sv = sameFormat ? raw : target->valueOf(src->colorOf(raw));
        }
        uint32_t pv = 0;
        if (pattern) {
          pv = pattern->value;
          if (pattern->hatched && !hatchBit(pattern->hatch, x, y))
            pv = pattern->opaqueBackground ? pattern->background : target->valueOf(s.bk);
        }
        const uint32_t dv = target->value(x, y);
        uint32_t out;
        switch (index) {
          case 0xCC:
            out = sv;
            break;
          case 0xF0:
            out = pv;
            break;
          case 0x00:
            out = 0;
            break;
          case 0xFF:
            out = keep;
            break;
          default:
            out = applyRop3(index, pv, sv, dv);
        }
        target->setValue(x, y, out & keep);
      }
    }
  }
  return true;
}

// A destination and a source whose extents have opposite signs turn the picture over.
bool Dc::Impl::mirroredBlit(int32_t x, int32_t y, int32_t w, int32_t h, double sx, double sy, double sw, double sh,
                            const Bitmap* src, uint32_t rop) {
  double dl, dt, dr, db;
  point(x, y, &dl, &dt);
  point(farEdge(x, w), farEdge(y, h), &dr, &db);
  const Rect dst{roundCoordinate(std::min(dl, dr)), roundCoordinate(std::min(dt, db)),
                 roundCoordinate(std::max(dl, dr)), roundCoordinate(std::max(dt, db))};
  const bool flipX = (dr < dl) != (sw < 0), flipY = (db < dt) != (sh < 0);
  const double left = std::min(sx, sx + sw), top = std::min(sy, sy + sh);
  const double width = std::fabs(sw), height = std::fabs(sh);
  return blit(dst, src, flipX ? left + width : left, flipY ? top + height : top, flipX ? -width : width,
              flipY ? -height : height, rop);
}

bool Dc::bitBlt(int32_t x, int32_t y, int32_t w, int32_t h, const Dc* source, int32_t sx, int32_t sy, uint32_t rop) {
  return stretchBlt(x, y, w, h, source, sx, sy, w, h, rop);
}

bool Dc::stretchBlt(int32_t x, int32_t y, int32_t w, int32_t h, const Dc* source, int32_t sx, int32_t sy, int32_t sw,
                    int32_t sh, uint32_t rop) {
  if (!ropUsesSource(rop))
    return patBlt(x, y, w, h, rop);
  if (!source || !source->m->target)
    return false;
  // The source rectangle in its surface pixels.
  double ax, ay, bx, by;
  source->m->point(sx, sy, &ax, &ay);
  source->m->point(farEdge(sx, sw), farEdge(sy, sh), &bx, &by);
  if (m->recording) {
    // The source pixels travel with the record, as a DIB of the rectangle.
    const int32_t l = roundCoordinate(std::min(ax, bx)), t = roundCoordinate(std::min(ay, by));
    const int32_t r = roundCoordinate(std::max(ax, bx)), b = roundCoordinate(std::max(ay, by));
    const Bitmap& from = *source->m->target;
    const Rect cut = intersect({l, t, r, b}, {0, 0, from.width(), from.height()});
    if (cut.empty())
      return true;
    Result<Bitmap> part = Bitmap::create(cut.width(), cut.height(), from.bits(), from.palette());
    if (!part)
      return false;
    for (int32_t yy = 0; yy < cut.height(); ++yy)
      for (int32_t xx = 0; xx < cut.width(); ++xx)
        part->setValue(xx, yy, from.value(cut.left + xx, cut.top + yy));
    // The destination shrinks with the source where the source was cut.
    const double kx = double(w) / (bx - ax), ky = double(h) / (by - ay);
    const int32_t dx = x + static_cast<int32_t>(std::lround((cut.left - std::min(ax, bx)) * std::fabs(kx)));
    const int32_t dy = y + static_cast<int32_t>(std::lround((cut.top - std::min(ay, by)) * std::fabs(ky)));
    const int32_t dw = static_cast<int32_t>(std::lround(cut.width() * kx));
    const int32_t dh = static_cast<int32_t>(std::lround(cut.height() * ky));
    return stretchDiBits(dx, dy, dw, dh, 0, 0, cut.width(), cut.height(), *part, rop) != kGdiError;
  }
  return m->mirroredBlit(x, y, w, h, ax, ay, bx - ax, by - ay, source->m->target, rop);
}

int Dc::stretchDiBits(int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy, int32_t sw, int32_t sh,
                      const Bitmap& dib, uint32_t rop) {
  if (!dib.valid())
    return kGdiError;
  if (m->recording) {
    Record& r = m->add(RecordType::StretchDib, {x, y, w, h, sx, sy, sw, sh, int32_t(rop)});
    r.dib = dib.toPackedDib();
    m->touch(m->surfaceRect(x, y, farEdge(x, w), farEdge(y, h)));
    return sh;
  }
  return m->mirroredBlit(x, y, w, h, sx, sy, sw, sh, &dib, rop) ? std::abs(sh) : kGdiError;
}

}  // namespace plat::gdi
