// The viewer's image view and its host window: the frame's mouse commands, the background around
// the picture, the zoom steps.
#include "viewer/image_host.h"

#include <plat/ui_model.h>
#include <plat/ui_paint.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "viewer/dib_gdi.h"
#include "viewer/window_names.h"
#include "window_registry.h"

namespace viewer {

// Shows the picture inside a host window: CWndImageView paints the background, and VImageView is
// the child that draws the image. Both turn mouse input into calls on the frame they share, which
// also supplies the background picture, the colour and the cursor settings. Create makes the host
// window first and the view second, and a size change of the host recentres the view.
gdi::Point TileOrigin(int32_t clientWidth, int32_t clientHeight, int32_t pictureWidth, int32_t pictureHeight) {
  // An empty picture would make the remainders below divide by zero. A client 100 wide and a
  // picture 30 wide give 35 % 30 = 5, so the origin is -5.
  if (pictureWidth <= 0 || pictureHeight <= 0)
    return {0, 0};
  // Integer division and remainder with the sign of the dividend, as the frame's arithmetic has it.
  return {-(((clientWidth - pictureWidth) / 2) % pictureWidth),
          -(((clientHeight - pictureHeight) / 2) % pictureHeight)};
}

// The strict comparison makes a percent that is itself a step give the next lower one. With steps
// of 50, 100 and 200, for example, both 60 and 100 give index 0. The search relies on ascending
// steps.
int ZoomStepBelow(int32_t percent) {
  for (int i = int(kZoomSteps.size()) - 1; i >= 1; --i)
    if (kZoomSteps[size_t(i)] < percent)
      return i;
  return 0;
}

int ZoomStepAbove(int32_t percent) {
  for (size_t i = 0; i < kZoomSteps.size(); ++i)
    if (kZoomSteps[i] > percent)
      return int(i);
  return int(kZoomSteps.size()) - 1;
}

LRESULT VImageView::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  const gdi::Point p{plat::mousePointX(lParam), plat::mousePointY(lParam)};
  switch (msg) {
    case plat::wm::kMouseMove:
      // A drag starts once the pointer is more than 9 pixels from the press on either axis: from
      // 100, 109 is still a click and 110 is a drag.
      if ((wParam & plat::mk::kRButton) && image() && m_rightPress.x != kNone &&
          (std::abs(p.x - m_rightPress.x) > 9 || std::abs(p.y - m_rightPress.y) > 9)) {
        // Cleared before the drag starts, so that further moves with the button down cannot start
        // another one.
        m_rightPress = {kNone, kNone};
        m_frame.StartDragOut();
        m_rightDragged = true;
      }
      if (wParam & plat::mk::kShift)
        m_frame.RefreshProgressPane();
      return ImageView::WindowProc(msg, wParam, lParam);
    case host_msg::kRButtonDown:
      m_rightDragged = false;
      // Stored before the base handler runs, because that sends a mouse move to this window at
      // once and the move is measured against this point.
      m_rightPress = p;
      return ImageView::WindowProc(msg, wParam, lParam);
    // The base handler is left out here; it would send the parent a context menu message of its
    // own.
    case host_msg::kRButtonUp:
      m_rightPress = {kNone, kNone};
      if (wParam & plat::mk::kLButton) {
        m_frame.ToggleFullScreen();
      } else if (!m_rightDragged) {
        m_frame.ShowContextMenu(ui::clientToScreen(window(), p).value_or(p));
      }
      return 0;
    case host_msg::kLButtonDblClk:
      return 0;
    case plat::wm::kMButtonDown:
      m_frame.ToggleFullScreen();
      return 0;
    default:
      return ImageView::WindowProc(msg, wParam, lParam);
  }
}

namespace {

using Hosts = WindowRegistry<CWndImageView>;
Hosts& hosts() { return Hosts::instance(); }

}  // namespace

CWndImageView::~CWndImageView() {
  // The view goes first: its destructor stops the render thread and destroys the child window
  // while the host window still exists.
  m_view.reset();
  if (m_window)
    hosts().destroy(m_window);
}

bool CWndImageView::Create(const gdi::Rect& rect) {
  static const bool registered = plat::RegisterClass({0x0008 | 0x0001 | 0x0002, Hosts::proc, kImageHostClass}) != 0;
  if (!registered || m_window)
    return false;
  const plat::HWND hwnd = hosts().createFor(this, [&] {
    return plat::CreateWindowEx(0x00000200 /* WS_EX_CLIENTEDGE */, kImageHostClass, "",
                                plat::kWsChild | plat::kWsVisible, 0, 0, 0, 0, m_frame.frameWindow(), 0, nullptr, this);
  });
  if (!hwnd)
    return false;
  m_window = hwnd;
  (void)ui::setWindowPos(m_window, rect.left, rect.top, rect.width(), rect.height(), ui::swp::kNoZOrder);
  // The view's constructor reads its size from the host window, so the host must already be
  // placed.
  m_view = std::make_unique<VImageView>(m_window, m_frame);
  m_view->SetNotify(m_frame.frameWindow(), host_msg::kFrameDecodeEnded);
  m_view->SetBackgroundColor(m_frame.BackgroundColor());
  m_view->SetBottomUp(!m_frame.TopDownBitmaps());
  return true;
}

void CWndImageView::eraseBackground(gdi::Dc& dc) {
  const auto r = ui::windowRect(m_window);
  if (!r)
    return;
  const gdi::Rect client{0, 0, r->width(), r->height()};
  Image* picture = m_frame.BackgroundPicture();
  BitmapHandle tile = picture ? picture->GetBitmap(0) : nullptr;
  if (tile && tile->valid() && picture->GetWidth(0) > 0) {
    const gdi::Point origin = TileOrigin(client.width(), client.height(), tile->width(), tile->height());
    // The origin is where the picture's (0, 0) would lie left of and above the client's (0, 0).
    (void)TileBitmap(dc, &client, tile.get(), origin.x, origin.y);
    return;
  }
  (void)dc.fillRect(client, {gdi::bs::kSolid, m_frame.BackgroundColor(), 0});
}

LRESULT CWndImageView::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  const gdi::Point p{plat::mousePointX(lParam), plat::mousePointY(lParam)};
  switch (msg) {
    // Create sizes the host window before the view exists, hence the test.
    case plat::wm::kSize:
      if (m_view)
        m_view->CenterInParent();
      return 0;
    case plat::wm::kPaint: {
      ui::PaintStruct ps;
      if (ui::beginPaint(m_window, &ps)) {
        eraseBackground(*ps.hdc);
        (void)ui::endPaint(m_window, &ps);
      }
      return 0;
    }
    case plat::wm::kEraseBkgnd:
      if (wParam)
        eraseBackground(*reinterpret_cast<gdi::Dc*>(wParam));
      return 1;
    case host_msg::kLButtonDblClk:
      return 0;
    case host_msg::kRButtonUp:
      if (wParam & plat::mk::kLButton)
        m_frame.ToggleFullScreen();
      else
        m_frame.ShowContextMenu(ui::clientToScreen(m_window, p).value_or(p));
      return 0;
    case plat::wm::kMButtonDown:
      m_frame.ToggleFullScreen();
      return 0;
    case plat::wm::kMouseMove: {
      const bool held = wParam & (plat::mk::kLButton | plat::mk::kRButton | host_msg::kMkMButton | plat::mk::kShift |
                                  plat::mk::kControl);
      // Shift and Control count as held too, so either one brings the arrow back.
      const bool blank = m_frame.HasFocus() && !m_frame.HasCaption() && m_frame.BlankCursor() && !held;
      (void)ui::setCursor(blank ? 0 : ui::kIdcArrow);
      if (wParam & plat::mk::kShift)
        m_frame.RefreshProgressPane();
      return 0;
    }
    case host_msg::kContextMenu:
      // This message already carries a screen point, so nothing is converted.
      m_frame.ShowContextMenu({plat::mousePointX(lParam), plat::mousePointY(lParam)});
      return 0;
    default:
      return plat::DefWindowProc(m_window, msg, wParam, lParam);
  }
}

}  // namespace viewer
