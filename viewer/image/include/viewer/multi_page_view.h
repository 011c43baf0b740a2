// The multi-page view: the "Pages" bar at the left edge of the viewer's frame, one 60 x 60
// thumbnail per page of the shown file with its label "Page %d". A thumbnail is decoded when its
// item is first drawn, from an Image the bar keeps for the file and resets after each one; a page
// that does not decode shows the file's icon instead. A click on an item asks the frame to show
// that page.
#pragma once

#include <plat/gdi.h>
#include <plat/window.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "viewer/dib.h"
#include "viewer/image.h"

namespace viewer {

inline constexpr const char* kPagesBarClass = "SvPagesBar";
inline constexpr int kPagesBarId = 106;
inline constexpr int kPagesListId = 110;
inline constexpr int32_t kThumbnailSize = 60;
inline constexpr int32_t kPagesBarWidth = 100;

struct PageThumb {
  std::unique_ptr<Dib> thumbnail;  // null until first drawn, and when the page did not decode
  bool failed = false;             // the decode was tried and failed: the file's icon shows
  int32_t width = 0, height = 0, bitsPerPixel = 0;
  std::string fileName;
  std::string label;
};

class MultiPageView {
 public:
  MultiPageView() = default;
  ~MultiPageView();
  MultiPageView(const MultiPageView&) = delete;
  MultiPageView& operator=(const MultiPageView&) = delete;

  // A child of the frame's window at rect (screen pixels), titled "Pages".
  bool Create(plat::HWND frame, const plat::gdi::Rect& rect);
  // Takes the file's image, counts its pages and lists one item per page.
  void Fill(std::unique_ptr<Image> image);
  void Clear();
  // Page numbers from 1; others are ignored.
  void FreeThumbnail(int32_t page);
  void FreeAllThumbnails();
  void SelectItem(int32_t index);
  // The first item shown at the top of the list (the list's scroll position).
  void SetTopIndex(int32_t index);

  // What the frame does when an item is clicked (its GoToPage).
  std::function<void(int32_t page)> onPageChosen;

  plat::HWND window() const { return m_window; }
  int32_t count() const { return int32_t(m_pages.size()); }
  const PageThumb* page(int32_t index) const {
    return index >= 0 && index < count() ? &m_pages[size_t(index)] : nullptr;
  }
  int32_t selected() const { return m_selected; }
  // The item's rectangle in the bar's client area, and the thumbnail frame inside it.
  plat::gdi::Rect ItemRect(int32_t index) const;
  plat::gdi::Rect ThumbnailFrame(int32_t index) const;
  // Where the thumbnail of the record is drawn inside its frame (scaled, centred).
  plat::gdi::Rect ThumbnailRect(int32_t index) const;

  plat::LRESULT WindowProc(plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam);
  void attachWindow(plat::HWND hwnd) { m_window = hwnd; }

 private:
  void paint(plat::gdi::Dc& dc, const plat::gdi::Rect& area);
  void drawItem(plat::gdi::Dc& dc, int32_t index);
  void makeThumbnail(int32_t index);
  int32_t itemHeight() const { return m_textHeight + 84; }
  int32_t hitTest(plat::gdi::Point client) const;

  plat::HWND m_frame = 0;
  plat::HWND m_window = 0;
  int32_t m_textHeight = 13;
  std::vector<PageThumb> m_pages;
  std::unique_ptr<Image> m_image;
  int32_t m_selected = -1;
  int32_t m_top = 0;
};

}  // namespace viewer
