// The image view window: painting the decoded part of the page, zoom and scrolling, and the
// render thread that drives the decode.
#include "viewer/image_view.h"

#include <plat/clock.h>
#include <plat/ui_model.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "viewer/window_names.h"
#include "viewer/window_util.h"
#include "window_registry.h"

namespace viewer {

// Shows the decoded bitmap of one page in a window that can be zoomed and panned, and drives its
// decode in small batches. SetZoom or SetFitBox chooses the scale, DecodeSome begins the decode
// and runs one batch, and the render thread repeats that until the page is complete. Each batch
// invalidates the area it changed, and Paint copies that area from the bitmap and signals an event
// that paces the thread. The thread works on the same image as the window, so StopRenderThread has
// to run before the image or its page is replaced.
void ViewEvent::set() {
  {
    std::lock_guard g(m_lock);
    m_set = true;
  }
  m_cv.notify_all();
}

void ViewEvent::reset() {
  std::lock_guard g(m_lock);
  m_set = false;
}

bool ViewEvent::isSet() {
  std::lock_guard g(m_lock);
  return m_set;
}

// Works as an auto-reset event: the flag is cleared on the way out, after a timeout as well, and
// the result says whether it was set. isSet leaves the flag alone.
bool ViewEvent::waitFor(uint32_t ms) {
  std::unique_lock g(m_lock);
  // The pacing of the render thread's yield to painting, on the machine clock as every wait.
  const bool got = plat::Clock::instance().waitFor(m_cv, g, ms, [&] { return m_set; });
  m_set = false;
  return got;
}

namespace {

using Views = WindowRegistry<ImageView>;
Views& views() { return Views::instance(); }

bool registerClass() {
  static const bool registered = [] {
    return plat::RegisterClass(plat::WndClass{0x0008 /* CS_DBLCLKS */, Views::proc, kImageViewClass}) != 0;
  }();
  return registered;
}

uint32_t ticks() { return plat::Clock::instance().tickCount(); }

}  // namespace

ImageView::ImageView(HWND parent) : m_parent(parent) {
  if (!registerClass())
    return;
  gdi::Size size{0, 0};
  if (auto r = ui::windowRect(parent))
    size = {r->width(), r->height()};
  m_window = views().createFor(this, [&] {
    return plat::CreateWindowEx(0, kImageViewClass, "", plat::kWsChild | plat::kWsVisible, 0, 0, size.cx, size.cy,
                                parent, 0, nullptr, this);
  });
  if (m_window == 0) {
    TraceLastError("ImageView: failed to create window");
    return;
  }
  if (auto r = ui::windowRect(parent))
    (void)ui::setWindowPos(m_window, r->left, r->top, size.cx, size.cy, ui::swp::kNoZOrder);
}

// The render thread uses both the window and the image, so it ends before either goes.
ImageView::~ImageView() {
  StopRenderThread();
  if (m_window)
    views().destroy(m_window);
  if (m_image) {
    m_image->Reset(false);
    if (m_ownsImage)
      delete m_image;
  }
}

gdi::Size ImageView::clientSize() const {
  if (auto r = ui::windowRect(m_window))
    return {r->width(), r->height()};
  return {0, 0};
}

int ImageView::SetImage(Image* image, uint32_t flags, int32_t page) {
  StopRenderThread();
  // Done before the same-image test, so that SetZoom can pass the current image again just to have
  // it decoded anew.
  if (image && (flags & set_image::kReleaseFirst)) {
    image->Reset(false);
    if (image->IsAnimated())
      (void)image->SetCurrentPage(0);
  }
  // The same image keeps its page and scroll position; only the ownership flag changes, so a
  // caller must pass kOwnImage again to keep it owned.
  if (image == m_image) {
    m_ownsImage = (flags & set_image::kOwnImage) != 0;
    return 1;
  }
  Image* old = m_image;
  const bool ownedOld = m_ownsImage;
  m_image = image;
  m_lastX = m_lastY = kNone;
  m_panning = false;
  m_page = 0;
  if (m_image) {
    if (page >= 0)
      (void)m_image->SetCurrentPage(page);
    m_page = m_image->GetCurrentPage();
  }
  if (ui::getCapture() == m_window)
    (void)ui::releaseCapture();
  if (!(flags & set_image::kNoRepaint))
    (void)ui::invalidateRect(m_window, nullptr, true);
  if (!m_image || m_image->IsDecoding() || m_image->IsPageReady(m_page))
    Layout();
  if (old) {
    if (!(flags & set_image::kKeepPages))
      old->Reset(false);
    if (ownedOld)
      delete old;
  }
  m_ownsImage = (flags & set_image::kOwnImage) != 0;
  if (!(flags & set_image::kNoRepaint))
    (void)ui::updateWindow(m_window);
  return 1;
}

// Bitmap pixels to window pixels in ten-thousandths. A picture decoded at a quarter of its size
// and shown at zoom 0.5 gives 0.5 / 0.25 * 10000 = 20000, two window pixels for each bitmap pixel.
int32_t ImageView::scaleFactor() {
  const long double scale = m_image ? m_image->GetDecodeScale(m_page) : 1.0L;
  return int32_t(std::lround(m_zoom / double(scale > 0 ? scale : 1.0L) * 10000.0));
}

// Runs one batch of the decode, beginning it first when needed. The render thread calls this too,
// so results reach the window as posted messages: a send could block forever while
// StopRenderThread waits in the join.
bool ImageView::DecodeSome(int32_t steps, bool repaint) {
  if (!m_image)
    return false;
  if (!m_image->IsDecoding() && !m_image->IsPageReady(m_image->GetCurrentPage())) {
    DecodeRequest r;
    if (m_fixedZoom) {
      r.maxWidth = int32_t(std::lround(m_image->GetImageWidth(m_page) * m_zoom));
      r.maxHeight = int32_t(std::lround(m_image->GetImageHeight(m_page) * m_zoom));
    } else {
      r.maxWidth = m_fitBoxWidth;
      r.maxHeight = m_fitBoxHeight;
    }
    const int display = DisplayBitsPerPixel();
    r.bitsPerPixel = display;
    r.ditherMode = display == 8 ? m_ditherMode8 : display == 16 ? m_ditherMode16 : 0;
    r.sharedPalette = m_sharedPalette;
    r.gamma = m_gamma;
    r.topDown = !m_bottomUp;
    r.metafileToBitmap = false;
    if (!m_image->DecodeBegin(r))
      return false;
    // In fit mode the zoom takes the scale the decoder really reached.
    if (!m_fixedZoom)
      m_zoom = double(m_image->GetDecodeScale(m_page));
    Layout();
  }
  const bool shown = m_image->GetCurrentPage() == m_page;
  int32_t count = 0;
  const bool ok = m_image->DecodeStep(std::min(steps, 100), &count, m_updateRects);
  (void)plat::PostMessage(m_window, kImageViewStepDone, 0, 0);
  if (repaint && shown) {
    const int64_t f = scaleFactor();
    for (int32_t i = count - 1; i >= 0; --i) {
      const DecodeRect& d = m_updateRects[i];
      gdi::Rect r;
      r.left = int32_t(f * d.left / 10000);
      r.top = int32_t(f * d.top / 10000);
      // Edges round outwards so that no partly covered pixel stays stale. At f = 5000 a span of 3
      // to 8 gives 1 to 4; at 20000 it gives 6 to 18, one bitmap pixel extra.
      if (f <= 10000) {
        r.right = int32_t((f * d.right + 9999) / 10000);
        r.bottom = int32_t((f * d.bottom + 9999) / 10000);
      } else {
        r.right = int32_t(f * (d.right + 1) / 10000);
        r.bottom = int32_t(f * (d.bottom + 1) / 10000);
      }
      r = {r.left - m_scrollX, r.top - m_scrollY, r.right - m_scrollX, r.bottom - m_scrollY};
      (void)ui::invalidateRect(m_window, &r, false);
    }
  }
  if (ok && m_image->IsDecodeComplete()) {
    m_image->DecodeEnd(true);
    (void)plat::PostMessage(m_window, kImageViewDecodeEnded, 1, 0);
  }
  if (ok)
    return true;
  m_image->DecodeEnd(true);
  (void)plat::PostMessage(m_window, kImageViewDecodeEnded, 0, 0);
  return false;
}

void ImageView::StartRenderThread() {
  if (m_threadRunning || !m_image)
    return;
  // A thread that ended by itself is still joinable, and assigning over it would terminate the
  // program.
  if (m_thread.joinable())
    m_thread.join();
  m_threadRunning = true;
  m_quitRequested = false;
  m_wakeEvent.reset();
  m_paintedEvent.set();
  m_thread = std::thread([this] { renderLoop(); });
}

void ImageView::renderLoop() {
  const int32_t width = m_image->GetWidth(-1);
  if (width > 0) {
    const int32_t natural = std::max(m_image->GetImageWidth(-1), 1);
    // First guess for the batch size, corrected by the timing below. A natural width of 1000 gives
    // 15, and a bitmap 500 wide makes that 7; from 4000 up the result is 1.
    m_rowsPerStep = 20 - natural / 200;
    m_rowsPerStep = std::max(1, int32_t(int64_t(width) * m_rowsPerStep / natural));
    for (uint32_t n = 1; !m_quitRequested && !m_image->IsDecodeComplete(); ++n) {
      gdi::Rect pending;
      // Every tenth batch, if painting is due, the thread gives Paint up to 30 ms to signal. The
      // wake event from StopRenderThread skips the wait.
      if (n % 10 == 0 && ui::getUpdateRect(m_window, &pending)) {
        // Let the window paint what the last steps decoded.
        if (!m_wakeEvent.isSet())
          (void)m_paintedEvent.waitFor(30);
      }
      const uint32_t start = ticks();
      if (!DecodeSome(m_rowsPerStep, true))
        break;
      // Unsigned, so the difference stays right when the tick counter wraps.
      const uint32_t elapsed = ticks() - start;
      if (elapsed > 30)
        m_rowsPerStep = std::max(1, m_rowsPerStep - 1);
      else if (elapsed < 30)
        ++m_rowsPerStep;
    }
  }
  // Left over when a stop was requested; DecodeSome itself ends a finished or failed decode.
  if (m_image->IsDecoding())
    m_image->DecodeEnd(false);
  m_threadRunning = false;
}

void ImageView::StopRenderThread() {
  // Tests the thread and not m_threadRunning, so one that has already finished is joined too.
  if (!m_thread.joinable())
    return;
  // The flag comes before the events, so a woken thread finds it set.
  m_quitRequested = true;
  m_wakeEvent.set();
  m_paintedEvent.set();
  // The image is not released while the thread can still use it: the wait has no time limit.
  m_thread.join();
  m_threadRunning = false;
}

void ImageView::SetPage(int32_t page) {
  if (!m_image || page == m_page || page < 0 || page >= m_image->GetPageCount())
    return;
  StopRenderThread();
  if (m_image->SetCurrentPage(page) == 0)
    m_page = page;
  (void)ui::invalidateRect(m_window, nullptr, false);
}

void ImageView::SetZoom(double zoom) {
  const double old = m_zoom;
  m_zoom = zoom;
  m_fixedZoom = true;
  if (!m_image || m_image->GetImageWidth(m_page) == 0)
    return;
  const ImagePage* p = m_image->GetPage(m_page);
  // A bitmap smaller than the natural size is decoded again when the zoom passes its scale by more
  // than 0.01. Decoded at 0.25, a zoom of 0.255 only stretches it, while 0.5 decodes again.
  if (p && p->bitmap && (p->width < int32_t(p->pageInfo.width) || p->height < int32_t(p->pageInfo.height)) &&
      zoom > double(m_image->GetDecodeScale(m_page)) + 0.01) {
    // The ownership flag is passed on, as SetImage would otherwise clear it. One step then begins
    // the decode here, before the thread asks for the page's width.
    SetImage(m_image, set_image::kReleaseFirst | (m_ownsImage ? set_image::kOwnImage : 0), -1);
    (void)DecodeSome(1, false);
    if (!m_threadRunning)
      StartRenderThread();
  }
  const gdi::Size c = clientSize();
  // Keeps the point in the middle of the window in place: scroll 100, client width 400 and a
  // doubled zoom give (100 + 200) * 2 - 200 = 400. Layout then clamps it.
  m_scrollX = int32_t((m_scrollX + c.cx / 2) * zoom / old) - c.cx / 2;
  m_scrollY = int32_t((m_scrollY + c.cy / 2) * zoom / old) - c.cy / 2;
  Layout();
  (void)ui::invalidateRect(m_window, nullptr, true);
}

void ImageView::SetFitBox(int32_t width, int32_t height) {
  m_fitBoxWidth = width;
  m_fitBoxHeight = height;
  m_fixedZoom = false;
  if (!m_image)
    return;
  const double w = m_image->GetImageWidth(m_page), h = m_image->GetImageHeight(m_page);
  // A side of 0 sets no limit, and the picture is never enlarged. 2000 by 1000 in a box of 800 by
  // 800 gives 2.5 and 1.25, so the zoom is 1 / 2.5 = 0.4.
  const double sx = width ? w / width : 1, sy = height ? h / height : 1;
  m_zoom = (sx > 1 || sy > 1) ? 1.0 / std::max(sx, sy) : 1.0;
}

int32_t ImageView::GetZoomPercent() {
  if (!m_image)
    return int32_t(m_zoom * 100 + 0.5);
  return int32_t(m_zoom * 100 / double(m_image->GetDecodeScale(m_page)) + 0.5);
}

gdi::Size ImageView::GetZoomedSize() {
  if (!m_image)
    return {0, 0};
  gdi::Size s{int32_t(std::lround(m_image->GetImageWidth(m_page) * m_zoom)),
              int32_t(std::lround(m_image->GetImageHeight(m_page) * m_zoom))};
  const int32_t rotation = m_image->GetRotation();
  if (rotation == 90 || rotation == 270)
    std::swap(s.cx, s.cy);
  return s;
}

void ImageView::Layout() {
  if (!m_image) {
    m_scrollMaxX = m_scrollMaxY = m_scrollX = m_scrollY = 0;
    return;
  }
  const gdi::Size z = GetZoomedSize(), c = clientSize();
  // The scroll range is what does not fit in the window; the offsets are pulled back into it when
  // the range shrinks.
  m_scrollMaxX = std::max(0, z.cx - c.cx);
  m_scrollMaxY = std::max(0, z.cy - c.cy);
  m_scrollX = std::clamp(m_scrollX, 0, m_scrollMaxX);
  m_scrollY = std::clamp(m_scrollY, 0, m_scrollMaxY);
}

void ImageView::CenterInParent() {
  const auto parent = ui::windowRect(m_parent);
  if (!parent || !m_image || m_image->GetWidth(m_page) <= 0) {
    (void)ui::showWindow(m_window, ui::sw::kHide);
    return;
  }
  const gdi::Size z = GetZoomedSize();
  // The window takes the picture's size up to the parent's, and the rest is scrolled. A parent of
  // 800 by 600 and a picture of 1000 by 400 give 800 by 400 at offset 0, 100.
  const int32_t w = std::min(parent->width(), z.cx), h = std::min(parent->height(), z.cy);
  const int32_t x = std::max(0, (parent->width() - w) / 2), y = std::max(0, (parent->height() - h) / 2);
  (void)ui::setWindowPos(m_window, parent->left + x, parent->top + y, w, h, ui::swp::kNoZOrder);
  (void)ui::showWindow(m_window, ui::sw::kShowNa);
  Layout();
}

void ImageView::SetBackgroundColor(gdi::COLORREF colour) { m_background = colour; }

// Returns the distance really moved: at 90 of 100, a dx of 30 gives 10.
gdi::Point ImageView::ScrollBy(int32_t dx, int32_t dy) {
  const int32_t x = std::clamp(m_scrollX + dx, 0, m_scrollMaxX), y = std::clamp(m_scrollY + dy, 0, m_scrollMaxY);
  const gdi::Point moved{x - m_scrollX, y - m_scrollY};
  if (moved.x == 0 && moved.y == 0)
    return moved;
  m_scrollX = x;
  m_scrollY = y;
  (void)ui::scrollWindowEx(m_window, -moved.x, -moved.y, nullptr, nullptr, nullptr, nullptr,
                           ui::sw_scroll::kInvalidate);
  (void)ui::updateWindow(m_window);
  return moved;
}

void ImageView::PaintBackground(gdi::Dc& dc, const gdi::Rect& rect) {
  if (!rect.empty())
    (void)dc.fillRect(rect, {gdi::bs::kSolid, m_background, 0});
}

void ImageView::Paint(ui::PaintStruct& ps) {
  gdi::Dc& dc = *ps.hdc;
  const gdi::Rect paint = ps.paint;
  // Signalled even when nothing can be drawn, so the render thread does not sit out its wait.
  m_paintedEvent.set();
  BitmapHandle bitmap = m_image ? m_image->GetBitmap(m_page) : nullptr;
  if (!bitmap || !bitmap->valid()) {
    PaintBackground(dc, paint);
    return;
  }
  const int64_t f = std::max(scaleFactor(), 1);
  const int32_t bw = bitmap->width(), bh = bitmap->height();
  auto down = [&](int64_t v) { return int32_t(v * 10000 / f); };
  auto up = [&](int64_t v) { return int32_t((v * 10000 + f - 1) / f); };
  // The part of the bitmap behind the paint area, rounded outwards. At f = 20000 unscrolled, 3 to
  // 8 needs bitmap columns 1 to 4, which toClient maps back to 2 to 8.
  gdi::Rect src{std::max(0, down(paint.left + m_scrollX)), std::max(0, down(paint.top + m_scrollY)),
                std::min(bw, up(m_scrollX + paint.right)), std::min(bh, up(m_scrollY + paint.bottom))};
  auto toClient = [&](const gdi::Rect& r) {
    return gdi::Rect{int32_t(r.left * f / 10000) - m_scrollX, int32_t(r.top * f / 10000) - m_scrollY,
                     int32_t((r.right * f + 9999) / 10000) - m_scrollX,
                     int32_t((r.bottom * f + 9999) / 10000) - m_scrollY};
  };
  gdi::Rect drawable{0, 0, bw, bh};
  // During a decode only the rectangle decoded so far holds picture data.
  if (!m_image->IsPageReady(m_page) && m_image->GetCurrentPage() == m_page) {
    const DecodeRect d = m_image->GetDecodedRect();
    drawable = {d.left, d.top, d.right, d.bottom};
  }
  const gdi::Rect drawn = gdi::intersect(toClient(drawable), paint);
  if (!src.empty() && !drawn.empty()) {
    const gdi::Rect dst = toClient(src);
    auto mem = gdi::Dc::onBitmap(*bitmap);
    // The outward rounding can make dst larger than the paint area, so the copy is clipped.
    const int saved = dc.saveDc();
    (void)dc.intersectClipRect(drawn.left, drawn.top, drawn.right, drawn.bottom);
    if (dst.width() == src.width() && dst.height() == src.height()) {
      (void)dc.bitBlt(dst.left, dst.top, dst.width(), dst.height(), mem.get(), src.left, src.top, gdi::rop::kSrcCopy);
    } else {
      const int mode = dc.setStretchBltMode(3 /* COLORONCOLOR */);
      (void)dc.stretchBlt(dst.left, dst.top, dst.width(), dst.height(), mem.get(), src.left, src.top, src.width(),
                          src.height(), gdi::rop::kSrcCopy);
      (void)dc.setStretchBltMode(mode);
    }
    (void)dc.restoreDc(saved);
  }
  // The background only outside what was drawn.
  if (drawn.empty()) {
    PaintBackground(dc, paint);
    return;
  }
  // Four strips around the drawn part that do not overlap, so no pixel is filled twice.
  PaintBackground(dc, {paint.left, paint.top, paint.right, drawn.top});
  PaintBackground(dc, {paint.left, drawn.bottom, paint.right, paint.bottom});
  PaintBackground(dc, {paint.left, drawn.top, drawn.left, drawn.bottom});
  PaintBackground(dc, {drawn.right, drawn.top, paint.right, drawn.bottom});
}

void ImageView::OnLButtonDown(int32_t x, int32_t y, WPARAM) {
  if (scrollable()) {
    m_lastX = x;
    m_lastY = y;
    // The capture set next brings the button release here even from outside the window.
    m_panning = true;
    (void)ui::setCapture(m_window);
  }
}

void ImageView::OnMouseMove(int32_t x, int32_t y, WPARAM) {
  if (m_panning && (x != m_lastX || y != m_lastY))
    (void)ScrollBy(m_lastX - x, m_lastY - y);
  if (m_panning) {
    m_lastX = x;
    m_lastY = y;
  }
}

void ImageView::OnLButtonUp(int32_t x, int32_t y, WPARAM keys) {
  if (!m_panning)
    return;
  OnMouseMove(x, y, keys);
  m_panning = false;
  m_lastX = m_lastY = kNone;
  (void)ui::releaseCapture();
}

LRESULT ImageView::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case plat::wm::kSize:
      Layout();
      if (m_image)
        (void)ui::invalidateRect(m_window, nullptr, false);
      return 0;
    case plat::wm::kPaint: {
      ui::PaintStruct ps;
      if (ui::beginPaint(m_window, &ps)) {
        Paint(ps);
        (void)ui::endPaint(m_window, &ps);
      }
      return 0;
    }
    case plat::wm::kEraseBkgnd:
      return 1;  // the paint fills the background
    case plat::wm::kMouseMove:
      OnMouseMove(plat::mousePointX(lParam), plat::mousePointY(lParam), wParam);
      return 0;
    case ui::mouse::kLButtonDown:
      OnLButtonDown(plat::mousePointX(lParam), plat::mousePointY(lParam), wParam);
      return 0;
    case ui::mouse::kLButtonUp:
      OnLButtonUp(plat::mousePointX(lParam), plat::mousePointY(lParam), wParam);
      return 0;
    case 0x0203: {  // WM_LBUTTONDBLCLK
      // Sent, not posted: the header lives on the stack and is gone after this block.
      NotifyHeader n{m_window, uintptr_t(plat::GetDlgCtrlID(m_window)), kNmDblClk};
      (void)plat::SendMessage(m_parent, 0x004E, n.id, plat::LPARAM(&n));
      return plat::DefWindowProc(m_window, msg, wParam, lParam);
    }
    case 0x0204: {  // WM_RBUTTONDOWN
      NotifyHeader n{m_window, uintptr_t(plat::GetDlgCtrlID(m_window)), kNmRClick};
      (void)plat::SendMessage(m_parent, 0x004E, n.id, plat::LPARAM(&n));
      (void)plat::SendMessage(m_window, plat::wm::kMouseMove, wParam, lParam);
      return plat::DefWindowProc(m_window, msg, wParam, lParam);
    }
    case 0x0205: {  // WM_RBUTTONUP: the parent's context menu at the point on the screen
      const gdi::Point client{plat::mousePointX(lParam), plat::mousePointY(lParam)};
      const gdi::Point screen = ui::clientToScreen(m_window, client).value_or(client);
      (void)plat::SendMessage(m_parent, 0x007B, WPARAM(m_window), plat::makeMousePoint(screen.x, screen.y));
      (void)plat::SendMessage(m_window, plat::wm::kMouseMove, wParam, lParam);
      return 0;
    }
    case plat::wm::kMButtonDown:
    case plat::wm::kMButtonUp:
      (void)plat::SendMessage(m_window, plat::wm::kMouseMove, wParam, lParam);
      return 0;
    case kImageViewStepDone:
      OnDecodeProgress();
      return 0;
    // wParam is 1 for a complete decode and 0 for a failed one. A decode cut short by
    // StopRenderThread posts nothing.
    case kImageViewDecodeEnded:
      if (m_notifyWindow)
        (void)plat::SendMessage(m_notifyWindow, m_notifyMessage, wParam, lParam);
      return 0;
    default:
      return plat::DefWindowProc(m_window, msg, wParam, lParam);
  }
}

}  // namespace viewer
