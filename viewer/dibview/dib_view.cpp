#include "viewer/dib_view.h"

#include <plat/ui_model.h>
#include <plat/window.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "viewer/dib_gdi.h"
#include "viewer/progress_dialog.h"
#include "viewer/resample.h"
#include "viewer/window_names.h"
#include "viewer/window_util.h"

namespace viewer {

using plat::mfc::FALSE;
using plat::mfc::TRUE;

namespace {

constexpr const char* kClassName = "SvDibView";

// The views by window, for the class's window procedure.
struct Views {
  std::mutex lock;
  std::map<HWND, DIBView*> byWindow;
};
Views& views() {
  static Views v;
  return v;
}

LRESULT viewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

bool registerViewClass() {
  static const bool registered = [] {
    return plat::RegisterClass(plat::WndClass{CS_DBLCLKS, viewProc, kClassName}) != 0;
  }();
  return registered;
}

gdi::Rect normalised(gdi::Point a, gdi::Point b) {
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

bool contains(const gdi::Rect& r, gdi::Point p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

std::vector<gdi::RgbQuad> quadsOf(const LogicalPalette& p) {
  std::vector<gdi::RgbQuad> out;
  out.reserve(p.entries.size());
  for (const PaletteEntry& e : p.entries)
    out.push_back({e.blue, e.green, e.red, 0});
  return out;
}

}  // namespace

DIBView::DIBView() : m_background(ui::getSysColor(ui::sys_color::kBtnFace)) {
  m_gammaTable.Set(1.0);
  m_rowBuffer.resize(12288);
}

DIBView::~DIBView() { DestroyWindow(); }

DIBView::CreateStyles DIBView::PreCreateWindow(uint32_t style, uint32_t exStyle) {
  return {(style & ~WS_BORDER) | WS_HSCROLL | WS_VSCROLL, exStyle | WS_EX_CLIENTEDGE, CS_DBLCLKS};
}

bool DIBView::makeWindow(HWND parent, const gdi::Rect& rect, uint32_t style, uint32_t exStyle) {
  if (!registerViewClass() || m_hWnd != 0)
    return false;
  const HWND hwnd = plat::CreateWindowEx(exStyle, kClassName, "", plat::kWsChild | style, rect.left, rect.top,
                                         rect.width(), rect.height(), parent, 0, nullptr, nullptr);
  if (hwnd == 0)
    return false;
  {
    std::lock_guard g(views().lock);
    views().byWindow[hwnd] = this;
  }
  m_hWnd = hwnd;
  m_style = style;
  m_exStyle = exStyle;
  m_rect = rect;
  resizeSurface();
  OnSize();
  return true;
}

BOOL DIBView::Create(uint32_t style, const gdi::Rect& rect, plat::mfc::CWnd* parent, UINT id) {
  if (!parent)
    return FALSE;
  const CreateStyles s = PreCreateWindow(style, 0);
  m_controlId = static_cast<int>(id);
  return makeWindow(parent->GetSafeHwnd(), rect, s.style, s.exStyle) ? TRUE : FALSE;
}

void DIBView::PreSubclassWindow() {
  // The control keeps its place and styles; the view's window takes its messages from now on.
  // A window left from an earlier dialog (gone with it) is let go first.
  DestroyWindow();
  const gdi::Rect r = m_dialog->pixelRect(m_controlId);
  makeWindow(m_dialog->hwnd(), r, 0, 0);
}

BOOL DIBView::DestroyWindow() {
  if (m_hWnd == 0)
    return FALSE;
  {
    std::lock_guard g(views().lock);
    views().byWindow.erase(m_hWnd);
  }
  if (m_autoScrollTimer)
    KillTimer(kAutoScrollTimer);
  m_autoScrollTimer = false;
  const BOOL ok = plat::DestroyWindow(m_hWnd);
  m_hWnd = 0;
  return ok;
}

namespace {

LRESULT viewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  DIBView* view = nullptr;
  {
    std::lock_guard g(views().lock);
    auto it = views().byWindow.find(hwnd);
    if (it != views().byWindow.end())
      view = it->second;
  }
  if (!view)
    return plat::DefWindowProc(hwnd, msg, wParam, lParam);
  const gdi::Point p{plat::mousePointX(lParam), plat::mousePointY(lParam)};
  switch (msg) {
    case plat::wm::kSize:
      view->OnSize();
      return 0;
    case plat::wm::kHScroll:
      view->OnHScroll(plat::mfc::LOWORD(wParam), int16_t(plat::mfc::HIWORD(wParam)));
      return 0;
    case plat::wm::kVScroll:
      view->OnVScroll(plat::mfc::LOWORD(wParam), int16_t(plat::mfc::HIWORD(wParam)));
      return 0;
    case plat::wm::kPaint:
      view->UpdateWindow();
      return 0;
    case plat::wm::kMouseMove:
      view->OnMouseMove(wParam, p);
      return 0;
    case ui::mouse::kLButtonDown:
      view->OnLButtonDown(wParam, p);
      return 0;
    case ui::mouse::kLButtonUp:
      view->OnLButtonUp(wParam, p);
      return 0;
    case ui::mouse::kLButtonDblClk:
      view->OnLButtonDblClk(wParam, p);
      return 0;
    case plat::wm::kTimer:
      view->OnTimer(wParam);
      return 0;
    default:
      return plat::DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

void DIBView::MoveWindow(const gdi::Rect& rect, BOOL repaint) {
  m_rect = rect;
  resizeSurface();
  if (repaint)
    Invalidate(nullptr, true);
  OnSize();
}

gdi::Size DIBView::clientSize() const {
  const int32_t edge = (m_exStyle & WS_EX_CLIENTEDGE) ? ui::getSystemMetrics(ui::sm::kCxEdge) : 0;
  int32_t cx = m_rect.width() - 2 * edge, cy = m_rect.height() - 2 * edge;
  if (m_vBar.shown)
    cx -= ui::getSystemMetrics(ui::sm::kCxVScroll);
  if (m_hBar.shown)
    cy -= ui::getSystemMetrics(ui::sm::kCyHScroll);
  return {std::max(cx, 0), std::max(cy, 0)};
}

void DIBView::resizeSurface() {
  const gdi::Size c = clientSize();
  if (c.cx <= 0 || c.cy <= 0) {
    m_surface = gdi::Bitmap();
    return;
  }
  if (m_surface.valid() && m_surface.width() == c.cx && m_surface.height() == c.cy)
    return;
  auto b = gdi::Bitmap::create(c.cx, c.cy, 24);
  m_surface = b ? std::move(*b) : gdi::Bitmap();
  if (m_surface.valid())
    m_surface.fill(m_background);
}

void DIBView::Invalidate(const gdi::Rect* rect, bool erase) {
  const gdi::Size c = clientSize();
  const gdi::Rect all{0, 0, c.cx, c.cy};
  m_update = gdi::unite(m_update, gdi::intersect(rect ? *rect : all, all));
  m_erase = m_erase || erase;
}

void DIBView::UpdateWindow() {
  resizeSurface();
  if (m_update.empty() || !m_surface.valid())
    return;
  auto dc = gdi::Dc::onBitmap(m_surface);
  OnPaint(*dc);
  dc.reset();
  // A view in a dialog's control: the dialog shows the surface there, on the display and in
  // the model's drawing.
  if (m_dialog && m_controlId)
    if (auto c = m_dialog->edit(m_controlId))
      c->picture = std::make_shared<const gdi::Bitmap>(m_surface);
}

int32_t DIBView::zoomed(int32_t v) const { return MulDiv(v, m_zoomNumerator, m_zoomDenominator); }
int32_t DIBView::unzoomed(int32_t v) const { return MulDiv(v, m_zoomDenominator, m_zoomNumerator); }

gdi::Size DIBView::zoomedSize() const {
  if (!m_dib || m_dib->empty())
    return {0, 0};
  return {zoomed(m_dib->width()), zoomed(m_dib->height())};
}

bool DIBView::scrollable() const { return m_scrollMaxX > m_scrollMinX || m_scrollMaxY > m_scrollMinY; }

void DIBView::rebuildPalette() {
  m_palette.reset();
  if (DisplayBitsPerPixel() != 8 || !m_dib || m_dib->empty())
    return;
  if (m_dib->bitCount() > 8)
    m_palette = CreateHalftonePalette(m_settings.gamma);
  else
    m_palette = m_dib->CreatePalette(m_settings.gamma);
}

void DIBView::SetDIB(Dib* dib) {
  m_dib = dib;
  rebuildPalette();
  Invalidate(nullptr, false);
  Layout(nullptr, true);
}

void DIBView::GetSettings(DIBViewSettings* out) const {
  if (out)
    *out = m_settings;
}

void DIBView::SetSettings(const DIBViewSettings& s) {
  const DIBViewSettings old = m_settings;
  m_settings = s;
  const int display = DisplayBitsPerPixel();
  if (s.dither8 != old.dither8 && display == 8)
    Invalidate(nullptr, false);
  if (s.dither16 != old.dither16 && display == 16)
    Invalidate(nullptr, false);
  if (s.gamma != old.gamma) {
    m_gammaTable.Set(s.gamma);
    rebuildPalette();
  }
  if (s.mode != old.mode)
    ClearSelection();
  if (s.scrollBars != old.scrollBars)
    Layout(nullptr, true);
}

void DIBView::SetZoom(int32_t numerator, int32_t denominator) {
  if (numerator <= 0 || denominator <= 0)
    return;
  m_zoomNumerator = numerator;
  m_zoomDenominator = denominator;
  Invalidate(nullptr, true);
  Layout(nullptr, true);
}

void DIBView::OnSize() { Layout(nullptr, true); }

void DIBView::Layout(const gdi::Point* centre, bool repaint) {
  if (m_inLayout)
    return;
  m_inLayout = true;
  const bool bars = m_settings.scrollBars != 0;
  // The client area as it would be without the bars this layout may take away.
  gdi::Size client = clientSize();
  if (bars) {
    if (m_hBar.shown)
      client.cy += ui::getSystemMetrics(ui::sm::kCyHScroll);
    if (m_vBar.shown)
      client.cx += ui::getSystemMetrics(ui::sm::kCxVScroll);
  }
  const gdi::Size z = zoomedSize();
  if (z.cx < client.cx) {
    m_scrollMinX = m_scrollMaxX = -(client.cx - z.cx) / 2;
  } else {
    m_scrollMinX = 0;
    m_scrollMaxX = z.cx - client.cx;
    if (bars && z.cx != client.cx)
      client.cy -= ui::getSystemMetrics(ui::sm::kCyHScroll);
  }
  if (z.cy < client.cy) {
    m_scrollMinY = m_scrollMaxY = -(client.cy - z.cy) / 2;
  } else {
    m_scrollMinY = 0;
    m_scrollMaxY = z.cy - client.cy;
  }
  const gdi::Point c = centre ? *centre : gdi::Point{0, 0};
  const int32_t x = std::clamp(zoomed(c.x) - client.cx / 2, m_scrollMinX, m_scrollMaxX);
  const int32_t y = std::clamp(zoomed(c.y) - client.cy / 2, m_scrollMinY, m_scrollMaxY);
  const bool moved = x != m_scrollX || y != m_scrollY;
  m_scrollX = x;
  m_scrollY = y;
  const ScrollBarInfo oldH = m_hBar, oldV = m_vBar;
  if (bars) {
    m_hBar = {0, z.cx - 1, client.cx, m_scrollX, z.cx > client.cx};
    m_vBar = {0, z.cy - 1, client.cy, m_scrollY, z.cy > client.cy};
  } else {
    m_hBar = m_vBar = ScrollBarInfo{};
  }
  if (oldH.shown != m_hBar.shown || oldV.shown != m_vBar.shown) {
    resizeSurface();
    Invalidate(nullptr, true);
  }
  if (moved && repaint)
    Invalidate(nullptr, false);
  m_inLayout = false;
}

void DIBView::ScrollBy(int32_t dx, int32_t dy) {
  const int32_t x = std::clamp(m_scrollX + dx, m_scrollMinX, m_scrollMaxX);
  const int32_t y = std::clamp(m_scrollY + dy, m_scrollMinY, m_scrollMaxY);
  const int32_t mx = x - m_scrollX, my = y - m_scrollY;
  if (mx == 0 && my == 0)
    return;
  const bool band = m_bandShown;
  if (band)
    drawBand();  // erased
  if (band || m_bandStart.x != kNoCorner) {
    m_bandStart.x -= mx;
    m_bandStart.y -= my;
  }
  m_scrollX = x;
  m_scrollY = y;
  m_hBar.pos = x;
  m_vBar.pos = y;
  // The contents move with the scroll; what comes into view is painted.
  Invalidate(nullptr, false);
  UpdateWindow();
  if (band)
    drawBand();
}

void DIBView::FitWindow(const gdi::Rect& rect, int32_t margin) {
  int32_t w = rect.width(), h = rect.height();
  if (m_dib && !m_dib->empty()) {
    const gdi::Size z = zoomedSize();
    w = std::min(w, z.cx + 2 * margin);
    h = std::min(h, z.cy + 2 * margin);
  }
  const int32_t left = rect.left + (rect.width() - w) / 2, top = rect.top + (rect.height() - h) / 2;
  MoveWindow({left, top, left + w, top + h}, TRUE);
}

gdi::Rect DIBView::GetSelectionRect(int mode) const {
  const gdi::Rect& s = m_selection;
  if (mode == 0)
    return {zoomed(s.left) - m_scrollX, zoomed(s.top) - m_scrollY, zoomed(s.right) - m_scrollX,
            zoomed(s.bottom) - m_scrollY};
  if (mode == 2)
    return {zoomed(s.left), zoomed(s.top), zoomed(s.right), zoomed(s.bottom)};
  return s;
}

void DIBView::ClearSelection() {
  if (m_bandShown) {
    drawBand();
    m_bandShown = false;
  }
  RepaintSelectionFrame(true);
  m_selection = {};
  m_bandStart = m_bandEnd = {kNoCorner, kNoCorner};
  m_grabTop = m_grabBottom = m_grabLeft = m_grabRight = m_grabMove = false;
  m_newSelection = true;
  m_capture = false;
}

void DIBView::RepaintSelectionFrame(bool hide) {
  if (m_selection.empty())
    return;
  const gdi::Rect r = GetSelectionRect(0);
  const gdi::Rect edges[4] = {{r.left, r.top, r.right, r.top + 1},
                              {r.left, r.bottom - 1, r.right, r.bottom},
                              {r.left, r.top, r.left + 1, r.bottom},
                              {r.right - 1, r.top, r.right, r.bottom}};
  for (const gdi::Rect& e : edges)
    Invalidate(&e, false);
  m_hideSelection = hide;
  UpdateWindow();
  m_hideSelection = false;
}

void DIBView::drawBand() {
  if (!m_surface.valid() || m_bandStart.x == kNoCorner)
    return;
  auto dc = gdi::Dc::onBitmap(m_surface);
  dc->setRop2(gdi::r2::kNot);
  dc->selectBrush(gdi::LogBrush{gdi::bs::kNull, 0, 0});
  dc->selectPen(gdi::LogPen{gdi::ps::kSolid, 0, 0});
  const gdi::Rect r = normalised(m_bandStart, m_bandEnd);
  dc->rectangle(r.left, r.top, r.right, r.bottom);
}

int DIBView::edgeTolerance() const {
  const gdi::Rect r = GetSelectionRect(0);
  const int32_t side = std::min(r.width(), r.height());
  if (side >= 30)
    return 10;
  if (side <= 10)
    return 1;
  return 3;
}

// ---- painting ----

void DIBView::OnPaint(gdi::Dc& dc) {
  const gdi::Rect paint = m_update;
  const bool erase = m_erase;
  m_update = {};
  m_erase = false;
  if (paint.empty())
    return;
  const gdi::Size c = clientSize();
  const gdi::Rect client{0, 0, c.cx, c.cy};
  dc.saveDc();
  dc.intersectClipRect(paint.left, paint.top, paint.right, paint.bottom);
  // A shown band is taken off before the bits go over it, and drawn again afterwards.
  const bool band = m_bandShown && dc.bitmap() == &m_surface;
  if (band)
    drawBand();
  gdi::Rect drawn;
  drawBitmap(dc, paint, &drawn);
  if (erase) {
    dc.saveDc();
    if (!drawn.empty())
      dc.excludeClipRect(drawn.left, drawn.top, drawn.right, drawn.bottom);
    dc.fillRect(client, gdi::LogBrush{gdi::bs::kSolid, m_background, 0});
    dc.restoreDc(-1);
  }
  if (band) {
    drawBand();
  } else if (!m_selection.empty() && !m_hideSelection) {
    const gdi::Rect r = GetSelectionRect(0);
    // White dots on black: the black line first, the dots over it.
    dc.saveDc();
    dc.selectBrush(gdi::LogBrush{gdi::bs::kNull, 0, 0});
    dc.selectPen(gdi::LogPen{gdi::ps::kSolid, 0, gdi::rgb(0, 0, 0)});
    dc.rectangle(r.left, r.top, r.right, r.bottom);
    dc.selectPen(gdi::LogPen{gdi::ps::kDot, 0, gdi::rgb(255, 255, 255)});
    dc.rectangle(r.left, r.top, r.right, r.bottom);
    dc.restoreDc(-1);
  }
  if (m_settings.mode == 3 && m_dib && !m_dib->empty()) {
    const gdi::Size z = zoomedSize();
    const double* f = m_selectionFraction;
    dc.saveDc();
    dc.intersectClipRect(client.left, client.top, client.right, client.bottom);
    dc.setRop2(gdi::r2::kNot);
    dc.selectBrush(gdi::LogBrush{gdi::bs::kNull, 0, 0});
    dc.ellipse(int32_t(f[0] * z.cx) - m_scrollX, int32_t(f[1] * z.cy) - m_scrollY, int32_t(f[2] * z.cx) - m_scrollX,
               int32_t(f[3] * z.cy) - m_scrollY);
    dc.restoreDc(-1);
  }
  dc.restoreDc(-1);
}

void DIBView::drawBitmap(gdi::Dc& dc, const gdi::Rect& paint, gdi::Rect* drawn) {
  *drawn = {};
  if (!m_dib || m_dib->empty() || !m_dib->bits())
    return;
  const int32_t w = m_dib->width(), h = m_dib->height();
  const int32_t sx0 = std::max(unzoomed(paint.left + m_scrollX) - 1, 0);
  const int32_t sx1 = std::min(unzoomed(paint.right + m_scrollX) + 1, w);
  const int32_t sy0 = std::max(unzoomed(paint.top + m_scrollY) - 1, 0);
  const int32_t sy1 = std::min(unzoomed(paint.bottom + m_scrollY) + 1, h);
  if (sx0 >= sx1 || sy0 >= sy1)
    return;
  const gdi::Size c = clientSize();
  const gdi::Rect full{zoomed(sx0) - m_scrollX, zoomed(sy0) - m_scrollY, zoomed(sx1) - m_scrollX,
                       zoomed(sy1) - m_scrollY};
  const gdi::Rect clip = gdi::intersect(full, {0, 0, c.cx, c.cy});
  if (clip.empty())
    return;
  if (m_dib->bitCount() > 8)
    drawRows(dc, full, clip, sx0, sx1, sy0, sy1);
  else
    drawWhole(dc, full, sx0, sx1, sy0, sy1);
  *drawn = clip;
}

void DIBView::drawRows(gdi::Dc& dc, const gdi::Rect& full, const gdi::Rect& clip, int32_t sx0, int32_t sx1, int32_t sy0,
                       int32_t sy1) {
  const int bits = m_dib->bitCount();
  const int display = DisplayBitsPerPixel();
  const bool oneToOne = m_zoomNumerator == m_zoomDenominator;
  const int32_t fullWidth = full.width(), srcWidth = sx1 - sx0;
  const size_t rowBytes = size_t(fullWidth) * 3;
  // The row buffer holds the widest row drawn: it grows for rows beyond its 4,096 pixels.
  if (m_rowBuffer.size() < rowBytes)
    m_rowBuffer.resize(rowBytes);
  std::vector<uint8_t> converted(rowBytes);
  const int32_t first = clip.left - full.left, count = clip.width();
  const int bytesPerSource = bits / 8;
  // Each reducer is made again when the rows it maps change width.
  auto reducer = [&](ColorCubeQuantizer& q, int index, int colours, int mode, int inputBits) -> ColorCubeQuantizer& {
    if (m_reducerWidth[index] != fullWidth && q.Init(colours, mode, fullWidth, inputBits))
      m_reducerWidth[index] = fullWidth;
    return q;
  };
  // Nearest-neighbour scaling of a source row into the row buffer, as 24-bit pixels.
  auto scaleRow = [&](const uint8_t* src) {
    if (bits == 16)
      SampleRow16To24(src, srcWidth, m_rowBuffer.data(), fullWidth);
    else
      SampleRow(src, srcWidth, m_rowBuffer.data(), fullWidth, 24);
  };
  std::vector<gdi::RgbQuad> paletteColours;
  if (display == 8)
    paletteColours = quadsOf(m_palette ? *m_palette : CreateHalftonePalette(m_settings.gamma));
  // One line of the visible width, drawn pixel for pixel at each row: 8-bit indices into the
  // palette on 8-bit displays, else 24-bit pixels.
  const uint32_t lineBits = display == 8 ? 8 : 24;
  auto line = gdi::Bitmap::create(count, 1, lineBits, paletteColours);
  if (!line)
    return;
  auto drawLine = [&](int32_t y, const uint8_t* pixels) {
    std::memcpy(line->row(0), pixels, size_t(count) * (lineBits / 8));
    dc.stretchDiBits(clip.left, y, count, 1, 0, 0, count, 1, *line, gdi::rop::kSrcCopy);
  };
  for (int32_t y = clip.top; y < clip.bottom; ++y) {
    const int32_t fromTop = std::min(sy0 + unzoomed(y - full.top), sy1 - 1);
    const uint8_t* src = m_dib->row(m_dib->height() - 1 - fromTop) + size_t(sx0) * size_t(bytesPerSource);
    if (display == 8) {
      const uint8_t* in = src;
      int inputBits = bits;
      if (!oneToOne) {
        scaleRow(src);
        in = m_rowBuffer.data();
        inputBits = 24;
      }
      ColorCubeQuantizer& q =
          inputBits == 16 ? reducer(m_reducer16to8, 1, 240, 1, 16) : reducer(m_reducer24to8, 0, 240, 1, 24);
      q.MapRow(in, converted.data(), y);
      drawLine(y, converted.data() + first);
      continue;
    }
    if (!oneToOne) {
      scaleRow(src);
    } else if (bits == 16) {
      WidenRowTo24(src, 16, DibHeader{}, fullWidth, m_rowBuffer.data());
    } else {
      std::memcpy(m_rowBuffer.data(), src, rowBytes);
    }
    if (m_settings.gamma != 1.0) {
      for (size_t i = 0; i < rowBytes; ++i)
        m_rowBuffer[i] = m_gammaTable.map8(m_rowBuffer[i]);
    }
    const uint8_t* out = m_rowBuffer.data();
    if (display == 16 && m_settings.dither16) {
      reducer(m_reducer24to16, 2, 65536, 4, 24).MapRow(m_rowBuffer.data(), converted.data(), y);
      out = converted.data();
    }
    drawLine(y, out + size_t(first) * 3);
  }
}

void DIBView::drawWhole(gdi::Dc& dc, const gdi::Rect& full, int32_t sx0, int32_t sx1, int32_t sy0, int32_t sy1) {
  auto section = CreateDibSection(*m_dib);
  if (!section)
    return;
  // Its own colour table, through the gamma (on 8-bit displays the palette carries it).
  std::vector<gdi::RgbQuad> colours = section->palette();
  if (m_settings.gamma != 1.0) {
    for (gdi::RgbQuad& q : colours)
      q = {m_gammaTable.map8(q.blue), m_gammaTable.map8(q.green), m_gammaTable.map8(q.red), 0};
    auto corrected = gdi::Bitmap::create(section->width(), section->height(), section->bits(), colours);
    if (!corrected)
      return;
    std::memcpy(corrected->pixels().data(), section->pixels().data(), section->pixels().size());
    section = std::move(*corrected);
  }
  dc.saveDc();
  dc.setStretchBltMode(gdi::kColorOnColor);
  dc.stretchDiBits(full.left, full.top, full.width(), full.height(), sx0, sy0, sx1 - sx0, sy1 - sy0, *section,
                   gdi::rop::kSrcCopy);
  dc.restoreDc(-1);
}

// ---- scrolling ----

namespace {

// Where a scroll request takes the position: a line is a tenth of the client size (at least 1),
// a page the client size.
int32_t scrollTarget(UINT code, int32_t position, int32_t current, int32_t client, int32_t maximum) {
  const int32_t line = std::max(client / 10, 1);
  switch (code) {
    case plat::sb::kLineUp:
      return current - line;
    case plat::sb::kLineDown:
      return current + line;
    case plat::sb::kPageUp:
      return current - client;
    case plat::sb::kPageDown:
      return current + client;
    case plat::sb::kThumbPosition:
    case plat::sb::kThumbTrack:
      return position;
    case plat::sb::kTop:
      return 0;
    case plat::sb::kBottom:
      return maximum;
    default:
      return current;
  }
}

}  // namespace

void DIBView::OnHScroll(UINT code, int32_t position) {
  if (m_inScroll)
    return;
  m_inScroll = true;
  ScrollBy(scrollTarget(code, position, m_scrollX, clientSize().cx, m_scrollMaxX) - m_scrollX, 0);
  m_inScroll = false;
}

void DIBView::OnVScroll(UINT code, int32_t position) {
  if (m_inScroll)
    return;
  m_inScroll = true;
  ScrollBy(0, scrollTarget(code, position, m_scrollY, clientSize().cy, m_scrollMaxY) - m_scrollY);
  m_inScroll = false;
}

// ---- mouse ----

void DIBView::OnLButtonDown(WPARAM keys, gdi::Point point) {
  m_mouse = point;
  m_pressed = point;
  if (m_newSelection) {
    m_bandStart = m_bandEnd = point;
  } else {
    m_savedSelection = GetSelectionRect(0);
    const gdi::Rect& s = m_savedSelection;
    const int h = edgeTolerance();
    const bool betweenX = point.x >= s.left - h && point.x <= s.right + h;
    const bool betweenY = point.y >= s.top - h && point.y <= s.bottom + h;
    m_grabTop = std::abs(point.y - s.top) < h && betweenX;
    m_grabBottom = std::abs(point.y - s.bottom) < h && betweenX;
    m_grabLeft = std::abs(point.x - s.left) < h && betweenY;
    m_grabRight = std::abs(point.x - s.right) < h && betweenY;
    m_grabMove = !(m_grabTop || m_grabBottom || m_grabLeft || m_grabRight) && contains(s, point);
    if (m_grabTop || m_grabBottom || m_grabLeft || m_grabRight || m_grabMove) {
      m_bandStart = {s.left, s.top};
      m_bandEnd = {s.right, s.bottom};
    } else {
      m_bandStart = m_bandEnd = point;
      m_newSelection = true;
    }
  }
  if (m_settings.mode == 1 && scrollable()) {
    m_panning = true;
    m_capture = true;
  }
  SendMessage(plat::wm::kMouseMove, keys | plat::mk::kLButton, plat::makeMousePoint(point.x, point.y));
}

void DIBView::OnMouseMove(WPARAM keys, gdi::Point point) {
  m_previousMouse = m_mouse;
  m_mouse = point;
  if (m_settings.mode == 2 && (keys & plat::mk::kLButton) && m_bandStart.x != kNoCorner) {
    if (!m_bandShown) {
      const int32_t halfX = ui::getSystemMetrics(ui::sm::kCxDrag) / 2;
      const int32_t halfY = ui::getSystemMetrics(ui::sm::kCyDrag) / 2;
      // Measured from where the button went down, so that a grab's first corner (the
      // selection's) does not start the band on the press itself.
      if (std::abs(point.x - m_pressed.x) >= halfX || std::abs(point.y - m_pressed.y) >= halfY) {
        RepaintSelectionFrame(true);
        m_selection = {};
        m_capture = true;
        m_bandShown = true;
        drawBand();
      }
    }
    if (m_bandShown) {
      drawBand();  // erased at the old corners
      const int32_t mx = m_mouse.x - m_previousMouse.x, my = m_mouse.y - m_previousMouse.y;
      if (m_grabMove) {
        m_bandStart.x += mx;
        m_bandStart.y += my;
        m_bandEnd.x += mx;
        m_bandEnd.y += my;
      } else if (m_grabTop || m_grabBottom || m_grabLeft || m_grabRight) {
        if (m_grabTop)
          m_bandStart.y = point.y;
        if (m_grabBottom)
          m_bandEnd.y = point.y;
        if (m_grabLeft)
          m_bandStart.x = point.x;
        if (m_grabRight)
          m_bandEnd.x = point.x;
      } else {
        m_bandEnd = point;
      }
      drawBand();
    }
  }
  if (m_panning)
    ScrollBy(m_previousMouse.x - m_mouse.x, m_previousMouse.y - m_mouse.y);
  const gdi::Size c = clientSize();
  if (m_bandShown && scrollable() && !m_autoScrollTimer &&
      (point.x <= 1 || point.y <= 1 || point.x >= c.cx - 2 || point.y >= c.cy - 2)) {
    if (SetTimer(kAutoScrollTimer, 30) != 0)
      m_autoScrollTimer = true;
  }
  if (point.x >= 0 && point.y >= 0 && point.x < c.cx && point.y < c.cy)
    setCursorFor(point);
}

void DIBView::setCursorFor(gdi::Point p) {
  uint32_t cursor = ui::kIdcArrow;
  const gdi::Rect s = GetSelectionRect(0);
  const int h = edgeTolerance();
  auto near = [h](int32_t a, int32_t b) { return std::abs(a - b) < h; };
  const bool haveSelection = !m_selection.empty();
  if (m_bandShown) {
    cursor = IDC_DIBVIEW_DRAG;
  } else if (haveSelection &&
             ((near(p.x, s.left) && near(p.y, s.top)) || (near(p.x, s.right) && near(p.y, s.bottom)))) {
    cursor = ui::kIdcSizeNwse;
  } else if (haveSelection && ((near(p.x, s.right) && near(p.y, s.top)) ||
                               (std::abs(p.x - s.left) < 2 && std::abs(p.y - s.bottom) < 2))) {
    cursor = ui::kIdcSizeNesw;
  } else if (haveSelection && (near(p.x, s.left) || near(p.x, s.right)) && p.y >= s.top && p.y <= s.bottom) {
    cursor = ui::kIdcSizeWe;
  } else if (haveSelection && (near(p.y, s.top) || near(p.y, s.bottom)) && p.x >= s.left && p.x <= s.right) {
    cursor = ui::kIdcSizeNs;
  } else if (haveSelection && contains(s, p)) {
    cursor = ui::kIdcSizeAll;
  } else if (m_settings.mode == 1 && scrollable()) {
    cursor = IDC_DIBVIEW_HAND;
  }
  ui::setCursor(cursor);
}

void DIBView::OnLButtonUp(WPARAM keys, gdi::Point point) {
  if (m_panning) {
    m_panning = false;
    m_capture = false;
  }
  if (m_bandShown) {
    m_capture = false;
    drawBand();
    m_bandShown = false;
    gdi::Rect r = normalised(m_bandStart, m_bandEnd);
    const gdi::Size z = zoomedSize();
    r = {std::clamp(r.left + m_scrollX, 0, z.cx), std::clamp(r.top + m_scrollY, 0, z.cy),
         std::clamp(r.right + m_scrollX, 0, z.cx), std::clamp(r.bottom + m_scrollY, 0, z.cy)};
    if (r.width() > 5 || r.height() > 5) {
      m_selection = {unzoomed(r.left), unzoomed(r.top), unzoomed(r.right), unzoomed(r.bottom)};
      RepaintSelectionFrame(false);
      OnSelectionMade();
    } else {
      ClearSelection();
    }
  } else if (!m_selection.empty()) {
    if (contains(GetSelectionRect(0), point))
      OnClickInSelection();
    else if ((keys & plat::mk::kShift) || !scrollable())
      ClearSelection();
  }
  m_grabTop = m_grabBottom = m_grabLeft = m_grabRight = m_grabMove = false;
  m_newSelection = false;
  updateFraction();
}

void DIBView::OnLButtonDblClk(WPARAM, gdi::Point point) {
  if (!m_selection.empty() && contains(GetSelectionRect(0), point))
    OnDoubleClickInSelection();
}

void DIBView::updateFraction() {
  const gdi::Size z = zoomedSize();
  if (z.cx <= 0 || z.cy <= 0)
    return;
  const gdi::Rect s = GetSelectionRect(2);
  m_selectionFraction[0] = double(s.left) / z.cx;
  m_selectionFraction[1] = double(s.top) / z.cy;
  m_selectionFraction[2] = double(s.right) / z.cx;
  m_selectionFraction[3] = double(s.bottom) / z.cy;
}

void DIBView::OnTimer(uintptr_t id) {
  if (id != kAutoScrollTimer)
    return;
  const gdi::Size c = clientSize();
  int32_t dx = 0, dy = 0;
  if (m_mouse.x >= c.cx - 2)
    dx = c.cx / 40;
  else if (m_mouse.x <= 1)
    dx = -(c.cx / 40);
  if (m_mouse.y >= c.cy - 2)
    dy = c.cy / 40;
  else if (m_mouse.y <= 1)
    dy = -(c.cy / 40);
  if (dx == 0 && dy == 0) {
    KillTimer(kAutoScrollTimer);
    m_autoScrollTimer = false;
    return;
  }
  ScrollBy(dx, dy);
  SendMessage(plat::wm::kMouseMove, 0, plat::makeMousePoint(m_mouse.x, m_mouse.y));
}

}  // namespace viewer
