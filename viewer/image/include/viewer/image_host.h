// The viewer's image view and the window that hosts it in the viewer's frame: `CWndImageView`
// fills the frame's client area between the bars, paints the background around the picture (a
// solid colour or a tiled background picture) and forwards mouse commands to the frame;
// `VImageView`, its child, is the image view centred in it and sized to the zoomed picture. The
// frame is the viewer program's: it reaches them through `ImageViewFrame`. Also the zoom steps.
#pragma once

#include <plat/gdi.h>
#include <plat/window.h>

#include <array>
#include <cstdint>
#include <memory>

#include "viewer/image_view.h"

namespace viewer {

// Window messages and key flags the host takes beyond the window layer's names.
namespace host_msg {
inline constexpr plat::UINT kNotify = 0x004E, kContextMenu = 0x007B, kRButtonDown = 0x0204, kRButtonUp = 0x0205,
                            kLButtonDblClk = 0x0203, kDropFiles = 0x0233;
inline constexpr plat::WPARAM kMkMButton = 0x10;
// The frame's end-of-decode message.
inline constexpr plat::UINT kFrameDecodeEnded = plat::wm::kUser + 2;
}  // namespace host_msg

// What the viewer's frame does for its image view.
class ImageViewFrame {
 public:
  virtual ~ImageViewFrame() = default;
  virtual plat::HWND frameWindow() const = 0;
  virtual void ToggleFullScreen() = 0;
  // The frame's context menu at a screen point.
  virtual void ShowContextMenu(plat::gdi::Point screen) = 0;
  // A right-button drag of the current file out of the window.
  virtual void StartDragOut() = 0;
  virtual void RefreshProgressPane() = 0;
  // Zoom-to-rectangle armed (the frame's command).
  virtual bool ZoomToRectArmed() const = 0;
  virtual void ZoomToSelection() = 0;
  // Full screen: the frame has no caption.
  virtual bool HasCaption() const = 0;
  virtual bool HasFocus() const = 0;
  virtual bool BlankCursor() const = 0;
  // The background picture (ViewerBGStyle 1) or null; the colour (ViewerBGColor).
  virtual Image* BackgroundPicture() = 0;
  virtual plat::gdi::COLORREF BackgroundColor() const = 0;
  virtual bool TopDownBitmaps() const = 0;
  virtual bool DisableAnimation() const = 0;
};

class VImageView : public ImageView {
 public:
  VImageView(plat::HWND parent, ImageViewFrame& frame) : ImageView(parent), m_frame(frame) {}
  plat::LRESULT WindowProc(plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam) override;
  bool rightDragged() const { return m_rightDragged; }

 protected:
  void OnDecodeProgress() override { m_frame.RefreshProgressPane(); }

 private:
  static constexpr int32_t kNone = 0x7fff;
  ImageViewFrame& m_frame;
  bool m_rightDragged = false;
  plat::gdi::Point m_rightPress{kNone, kNone};
};

inline constexpr const char* kImageHostClass = "SvImageViewHost";

class CWndImageView {
 public:
  explicit CWndImageView(ImageViewFrame& frame) : m_frame(frame) {}
  ~CWndImageView();
  CWndImageView(const CWndImageView&) = delete;
  CWndImageView& operator=(const CWndImageView&) = delete;

  // A child of the frame's window at rect (screen pixels, as the model keeps children); the
  // view is created inside it.
  bool Create(const plat::gdi::Rect& rect);
  plat::HWND window() const { return m_window; }
  VImageView* view() const { return m_view.get(); }
  plat::LRESULT WindowProc(plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam);
  void attachWindow(plat::HWND hwnd) { m_window = hwnd; }

 private:
  void eraseBackground(plat::gdi::Dc& dc);
  ImageViewFrame& m_frame;
  plat::HWND m_window = 0;
  std::unique_ptr<VImageView> m_view;
};

// The tile origin that centres one tile of a pw x ph picture in a cw x ch client area.
plat::gdi::Point TileOrigin(int32_t clientWidth, int32_t clientHeight, int32_t pictureWidth, int32_t pictureHeight);

// The zoom steps in per cent, and the step below and above a percentage.
inline constexpr std::array<int32_t, 18> kZoomSteps = {5,   7,   10,  15,  20,  30,   50,   70,   100,
                                                       150, 200, 300, 500, 700, 1000, 2000, 3000, 5000};
int ZoomStepBelow(int32_t percent);
int ZoomStepAbove(int32_t percent);

}  // namespace viewer
