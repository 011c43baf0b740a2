// The image view: a painted child window ("ImageViewWndClass") that shows the current page of an
// Image at a zoom, scrolled by dragging, and a render thread that decodes the page in steps while
// the window paints the rows already there. The thread never paints: it invalidates what a step
// changed and posts to the window, whose own thread paints.
#pragma once

#include <plat/gdi.h>
#include <plat/ui_paint.h>
#include <plat/window.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "viewer/image.h"

namespace viewer {

inline constexpr const char* kImageViewClass = "ImageViewWndClass";
// Messages the view posts to itself: one decode step done; the decode ended (wParam 1 complete).
inline constexpr plat::UINT kImageViewStepDone = plat::wm::kUser;
inline constexpr plat::UINT kImageViewDecodeEnded = plat::wm::kUser + 1;

// What WM_NOTIFY carries (NMHDR): the view tells its parent of a double click (code -3) and a
// right-button press (code -5).
struct NotifyHeader {
  plat::HWND from = 0;
  uintptr_t id = 0;
  int32_t code = 0;
};
inline constexpr int32_t kNmDblClk = -3, kNmRClick = -5;

// SetImage flags.
namespace set_image {
inline constexpr uint32_t kKeepPages = 1, kNoRepaint = 2, kOwnImage = 4, kReleaseFirst = 8;
}

// An auto-reset event between the window's thread and the render thread.
class ViewEvent {
 public:
  explicit ViewEvent(bool set) : m_set(set) {}
  void set();
  void reset();
  // True when it was set within the time (and it is reset again).
  bool waitFor(uint32_t ms);
  bool isSet();

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  bool m_set;
};

class ImageView {
 public:
  // A child of the parent of the parent's client size.
  explicit ImageView(plat::HWND parent);
  virtual ~ImageView();
  ImageView(const ImageView&) = delete;
  ImageView& operator=(const ImageView&) = delete;

  int SetImage(Image* image, uint32_t flags, int32_t page);
  bool DecodeSome(int32_t steps, bool repaint);
  void StartRenderThread();
  void StopRenderThread();
  void SetPage(int32_t page);
  void SetZoom(double zoom);
  void SetFitBox(int32_t width, int32_t height);
  int32_t GetZoomPercent();
  plat::gdi::Size GetZoomedSize();
  void Layout();
  void CenterInParent();
  void SetBackgroundColor(plat::gdi::COLORREF colour);
  void SetBottomUp(bool on) { m_bottomUp = on; }
  void SetSharedPalette(bool on) { m_sharedPalette = on; }
  void SetNotify(plat::HWND window, plat::UINT message) {
    m_notifyWindow = window;
    m_notifyMessage = message;
  }

  plat::HWND window() const { return m_window; }
  Image* image() const { return m_image; }
  int32_t page() const { return m_page; }
  double zoom() const { return m_zoom; }
  plat::gdi::Point scrollPosition() const { return {m_scrollX, m_scrollY}; }
  plat::gdi::Point scrollMax() const { return {m_scrollMaxX, m_scrollMaxY}; }
  bool renderThreadRunning() const { return m_threadRunning.load(); }
  plat::gdi::Size clientSize() const;

  // The window's handle as creation gives it, before CreateWindowEx returns (the procedure).
  void attachWindow(plat::HWND hwnd) { m_window = hwnd; }
  // The window's messages (its procedure calls this).
  virtual plat::LRESULT WindowProc(plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam);

 protected:
  virtual plat::gdi::Point ScrollBy(int32_t dx, int32_t dy);
  virtual void OnDecodeProgress() {}
  virtual void Paint(plat::ui::PaintStruct& ps);
  virtual void PaintBackground(plat::gdi::Dc& dc, const plat::gdi::Rect& rect);
  virtual void OnMouseMove(int32_t x, int32_t y, plat::WPARAM keys);
  virtual void OnLButtonDown(int32_t x, int32_t y, plat::WPARAM keys);
  virtual void OnLButtonUp(int32_t x, int32_t y, plat::WPARAM keys);

 private:
  static constexpr int32_t kNone = 0x7fff;
  void renderLoop();
  bool scrollable() const { return m_scrollMaxX > 0 || m_scrollMaxY > 0; }
  int32_t scaleFactor();  // round(zoom / decode scale * 10000)

  int32_t m_scrollMaxX = 0, m_scrollMaxY = 0, m_scrollX = 0, m_scrollY = 0;
  Image* m_image = nullptr;
  bool m_ownsImage = false;
  bool m_panning = false;
  int32_t m_lastX = kNone, m_lastY = kNone;
  plat::HWND m_parent = 0;
  plat::HWND m_window = 0;
  plat::gdi::COLORREF m_background = 0;
  double m_zoom = 1.0;
  int32_t m_fitBoxWidth = 0, m_fitBoxHeight = 0;
  int32_t m_ditherMode8 = 1, m_ditherMode16 = 1;
  double m_gamma = 1.0;
  bool m_sharedPalette = false;
  bool m_bottomUp = false;
  DecodeRect m_updateRects[100];
  int32_t m_page = 0;
  int32_t m_rowsPerStep = 1;
  bool m_fixedZoom = false;
  std::thread m_thread;
  ViewEvent m_paintedEvent{true};
  ViewEvent m_wakeEvent{false};
  std::atomic<bool> m_threadRunning{false};
  std::atomic<bool> m_quitRequested{false};
  plat::HWND m_notifyWindow = 0;
  plat::UINT m_notifyMessage = 0;
};

}  // namespace viewer
