// The DIB view: a child window that shows one bitmap record scaled by a ratio, centred when it is
// smaller than the window and scrollable when larger, with its own colour handling for 8- and
// 16-bit displays, a gamma, and a rubber-band selection, panning and an elliptic overlay chosen
// by its mode.
//
// The window is one of the window layer's (m_hWnd) and takes its messages there: sizes, scrolls,
// mouse, timers and paints. What it shows is kept in a bitmap of its client size, the window's
// contents as the screen would show them (surface()); a paint draws the invalid part of it.
#pragma once

#include <plat/gdi.h>
#include <plat/mfc.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "viewer/dib.h"
#include "viewer/quantize.h"

namespace viewer {

using plat::mfc::BOOL;
using plat::mfc::UINT;

struct DIBViewSettings {
  int32_t dither8 = 1;   // 8-bit displays: dither true-colour rows (a change repaints there)
  int32_t dither16 = 1;  // 16-bit displays: true-colour rows dithered to 15-bit levels
  double gamma = 1.0;
  int32_t mode = 0;  // 0 display only, 1 drag to scroll, 2 rubber-band selection, 3 elliptic overlay
  int32_t scrollBars = 1;
};

// The module's own cursors.
inline constexpr uint32_t IDC_DIBVIEW_HAND = 135;
inline constexpr uint32_t IDC_DIBVIEW_DRAG = 171;

// Window styles the view sets for itself.
inline constexpr uint32_t WS_BORDER = 0x00800000;
inline constexpr uint32_t WS_HSCROLL = 0x00100000;
inline constexpr uint32_t WS_VSCROLL = 0x00200000;
inline constexpr uint32_t WS_EX_CLIENTEDGE = 0x00000200;
inline constexpr uint32_t CS_DBLCLKS = 0x0008;

struct ScrollBarInfo {
  int32_t min = 0, max = 0, page = 0, pos = 0;
  bool shown = false;
  bool operator==(const ScrollBarInfo&) const = default;
};

class DIBView : public plat::mfc::CWnd {
 public:
  DIBView();
  ~DIBView() override;

  // The creation styles: WS_BORDER removed, both scroll bars and the client edge added.
  struct CreateStyles {
    uint32_t style = 0, exStyle = 0, classStyle = 0;
  };
  static CreateStyles PreCreateWindow(uint32_t style, uint32_t exStyle);
  // A child window of the parent's window (a dialog's or a window's) at rect, in the parent's
  // client coordinates, with the styles of PreCreateWindow.
  BOOL Create(uint32_t style, const plat::gdi::Rect& rect, plat::mfc::CWnd* parent, UINT id);
  // Moves and sizes the window (the parent's client coordinates); the view lays itself out.
  void MoveWindow(const plat::gdi::Rect& rect, BOOL repaint = plat::mfc::TRUE);
  plat::gdi::Rect windowRect() const { return m_rect; }
  BOOL DestroyWindow() override;

  void SetDIB(Dib* dib);
  Dib* GetDIB() const { return m_dib; }
  void GetSettings(DIBViewSettings* out) const;
  void SetSettings(const DIBViewSettings& settings);
  // The scale: zoomed size = MulDiv(size, numerator, denominator); both above 0.
  void SetZoom(int32_t numerator, int32_t denominator);

  void Layout(const plat::gdi::Point* centre, bool repaint);
  void ScrollBy(int32_t dx, int32_t dy);
  void FitWindow(const plat::gdi::Rect& rect, int32_t margin);
  // Mode 0: client coordinates; 2: zoomed coordinates; others: bitmap pixels.
  plat::gdi::Rect GetSelectionRect(int mode) const;
  void ClearSelection();
  void RepaintSelectionFrame(bool hide);

  // Invalidate (null: the whole client area) and the update of the invalid part now.
  void Invalidate(const plat::gdi::Rect* rect, bool erase);
  void UpdateWindow();

  // What tests and the owner read.
  plat::gdi::Point scrollPosition() const { return {m_scrollX, m_scrollY}; }
  plat::gdi::Rect scrollRange() const { return {m_scrollMinX, m_scrollMinY, m_scrollMaxX, m_scrollMaxY}; }
  ScrollBarInfo scrollBar(bool horizontal) const { return horizontal ? m_hBar : m_vBar; }
  plat::gdi::Size clientSize() const;
  const plat::gdi::Bitmap& surface() const { return m_surface; }
  bool hasCapture() const { return m_capture; }
  bool autoScrolling() const { return m_autoScrollTimer; }
  const std::optional<LogicalPalette>& palette() const { return m_palette; }
  const double* selectionFraction() const { return m_selectionFraction; }
  uint32_t style() const { return m_style; }
  uint32_t exStyle() const { return m_exStyle; }

  // The window's messages (the window procedure calls these).
  void OnSize();
  void OnHScroll(UINT code, int32_t position);
  void OnVScroll(UINT code, int32_t position);
  void OnMouseMove(plat::WPARAM keys, plat::gdi::Point point);
  void OnLButtonDown(plat::WPARAM keys, plat::gdi::Point point);
  void OnLButtonUp(plat::WPARAM keys, plat::gdi::Point point);
  void OnLButtonDblClk(plat::WPARAM keys, plat::gdi::Point point);
  void OnTimer(uintptr_t id);
  // Draws the invalid part into dc (the client area's coordinates), then validates it.
  void OnPaint(plat::gdi::Dc& dc);

 protected:
  virtual void OnSelectionMade() {}
  virtual void OnClickInSelection() {}
  virtual void OnDoubleClickInSelection() {}
  virtual void OnUnusedHook() {}
  void PreSubclassWindow() override;

 private:
  static constexpr int32_t kNoCorner = 0x7fff;
  static constexpr uintptr_t kAutoScrollTimer = 1;

  bool makeWindow(plat::HWND parent, const plat::gdi::Rect& rect, uint32_t style, uint32_t exStyle);
  plat::LRESULT windowProc(plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam);
  void resizeSurface();
  void rebuildPalette();
  int32_t zoomed(int32_t v) const;
  int32_t unzoomed(int32_t v) const;
  plat::gdi::Size zoomedSize() const;
  bool scrollable() const;
  int edgeTolerance() const;
  void drawBand();
  void drawBitmap(plat::gdi::Dc& dc, const plat::gdi::Rect& paint, plat::gdi::Rect* drawn);
  void drawRows(plat::gdi::Dc& dc, const plat::gdi::Rect& full, const plat::gdi::Rect& clip, int32_t sx0, int32_t sx1,
                int32_t sy0, int32_t sy1);
  void drawWhole(plat::gdi::Dc& dc, const plat::gdi::Rect& full, int32_t sx0, int32_t sx1, int32_t sy0, int32_t sy1);
  void setCursorFor(plat::gdi::Point point);
  void updateFraction();

  double m_selectionFraction[4] = {0, 0, 0, 0};
  Dib* m_dib = nullptr;
  plat::gdi::COLORREF m_background;
  int32_t m_scrollX = 0, m_scrollY = 0;
  int32_t m_scrollMinX = 0, m_scrollMinY = 0, m_scrollMaxX = 0, m_scrollMaxY = 0;
  bool m_inScroll = false;
  int32_t m_zoomNumerator = 1, m_zoomDenominator = 1;
  bool m_inLayout = false;
  ColorCubeQuantizer m_reducer24to8, m_reducer16to8, m_reducer24to16;
  int32_t m_reducerWidth[3] = {0, 0, 0};
  GammaTable m_gammaTable;
  std::vector<uint8_t> m_rowBuffer;
  std::optional<LogicalPalette> m_palette;
  plat::gdi::Point m_bandStart{kNoCorner, kNoCorner}, m_bandEnd{kNoCorner, kNoCorner};
  plat::gdi::Rect m_savedSelection;
  bool m_bandShown = false, m_panning = false;
  plat::gdi::Rect m_selection;
  plat::gdi::Point m_mouse, m_previousMouse;
  plat::gdi::Point m_pressed;  // where the button went down: a band starts a drag width from it
  bool m_autoScrollTimer = false;
  DIBViewSettings m_settings;
  bool m_grabTop = false, m_grabBottom = false, m_grabLeft = false, m_grabRight = false, m_grabMove = false;
  bool m_newSelection = true;

  // The window.
  plat::gdi::Rect m_rect;
  uint32_t m_style = 0, m_exStyle = 0;
  ScrollBarInfo m_hBar, m_vBar;
  plat::gdi::Bitmap m_surface;
  plat::gdi::Rect m_update;
  bool m_erase = false;
  bool m_capture = false;
  bool m_hideSelection = false;
};

}  // namespace viewer
