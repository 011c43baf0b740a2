// The Pages bar: its records, the items drawn by the bar itself, thumbnails decoded on first draw.
#include "viewer/multi_page_view.h"

#include <plat/shellapi.h>
#include <plat/ui_bars.h>
#include <plat/ui_model.h>
#include <plat/ui_paint.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "viewer/dib_gdi.h"
#include "viewer/window_names.h"
#include "viewer/window_util.h"
#include "window_registry.h"

namespace viewer {

namespace {

constexpr int32_t kFrameWidth = kThumbnailSize + kThumbnailSize / 5;  // 72: the thumbnail and a fifth
// The cell leaves two pixels on each side of the 72-pixel frame, so it is 76 wide.
constexpr int32_t kCellWidth = kFrameWidth + 4;

using Bars = WindowRegistry<MultiPageView>;
Bars& bars() { return Bars::instance(); }

// Moves each channel halfway to white, rounding down: 0 becomes 127, 100 becomes 177 and 255 stays
// 255.
gdi::COLORREF lighter(gdi::COLORREF c) {
  return gdi::rgb(uint8_t((gdi::redOf(c) + 255) / 2), uint8_t((gdi::greenOf(c) + 255) / 2),
                  uint8_t((gdi::blueOf(c) + 255) / 2));
}

void fill(gdi::Dc& dc, const gdi::Rect& r, gdi::COLORREF c) { (void)dc.fillRect(r, {gdi::bs::kSolid, c, 0}); }

// A one-pixel edge: light above and left, dark below and right (raised), or the other way.
void edge(gdi::Dc& dc, const gdi::Rect& r, bool raised) {
  const gdi::COLORREF light = ui::getSysColor(ui::sys_color::kBtnHighlight),
                      dark = ui::getSysColor(ui::sys_color::kBtnShadow);
  const gdi::COLORREF a = raised ? light : dark, b = raised ? dark : light;
  // The order decides the corners: the bottom and right strips are filled last, so the bottom-left
  // and top-right pixels take colour b.
  fill(dc, {r.left, r.top, r.right, r.top + 1}, a);
  fill(dc, {r.left, r.top, r.left + 1, r.bottom}, a);
  fill(dc, {r.left, r.bottom - 1, r.right, r.bottom}, b);
  fill(dc, {r.right - 1, r.top, r.right, r.bottom}, b);
}

// The file's icon where the page has no thumbnail: the shell's icon of its type from the 32 x 32
// system image list, blended half with the highlight colour when selected; without one, a page
// with a folded corner.
void drawFileIcon(gdi::Dc& dc, gdi::Point at, bool selected, const std::string& fileName) {
  namespace sh = plat::shell;
  sh::SHFILEINFO info;
  // With SHGFI_USEFILEATTRIBUTES the shell goes by the name and the attribute passed and does not
  // look at the file itself, so the icon is found even when the file is gone. An empty name skips
  // the call and leads to the drawn page below.
  const uintptr_t list = fileName.empty() ? 0
                                          : sh::SHGetFileInfo(fileName.c_str(), 0x80, &info, sizeof info,
                                                              sh::SHGFI_SYSICONINDEX | sh::SHGFI_USEFILEATTRIBUTES);
  if (const ui::HICON icon = list ? ui::imageListGetIcon(list, info.iIcon) : 0) {
    const auto image = ui::iconImage(icon);
    (void)ui::destroyIcon(icon);
    if (image) {
      const gdi::COLORREF highlight = ui::getSysColor(ui::sys_color::kHighlight);
      const gdi::Bitmap& picture = image->picture;
      for (int32_t y = 0; y < picture.height(); ++y)
        for (int32_t x = 0; x < picture.width(); ++x) {
          const size_t i = size_t(y) * size_t(picture.width()) + size_t(x);
          // The mask is indexed row by row like the picture; a pixel beyond the end of the mask
          // counts as opaque.
          if (i < image->transparent.size() && image->transparent[i])
            continue;
          gdi::COLORREF c = picture.colorAt(x, y);
          if (selected)
            c = gdi::rgb(uint8_t((gdi::redOf(c) + gdi::redOf(highlight)) / 2),
                         uint8_t((gdi::greenOf(c) + gdi::greenOf(highlight)) / 2),
                         uint8_t((gdi::blueOf(c) + gdi::blueOf(highlight)) / 2));
          (void)dc.setPixel(at.x + x, at.y + y, c);
        }
      return;
    }
  }
  // Reached when any step above gave nothing: no name, no image list, no icon or no picture of it.
  // The shape stays inside the same 32 x 32 area that the caller centred.
  const gdi::COLORREF paper = selected ? gdi::rgb(133, 145, 180) : gdi::rgb(255, 255, 255);
  const gdi::COLORREF ink = selected ? gdi::rgb(5, 18, 53) : gdi::rgb(0, 0, 0);
  fill(dc, {at.x + 6, at.y + 2, at.x + 26, at.y + 30}, ink);
  fill(dc, {at.x + 7, at.y + 3, at.x + 25, at.y + 29}, paper);
  fill(dc, {at.x + 19, at.y + 3, at.x + 25, at.y + 9}, ink);
  // Four one-pixel lines at offsets 13, 17, 21 and 25, above the paper's lower end at 29.
  for (int32_t line = 0; line < 4; ++line)
    fill(dc, {at.x + 10, at.y + 13 + line * 4, at.x + 22, at.y + 14 + line * 4}, ink);
}

}  // namespace

// Clear runs while the window still exists, because it invalidates that window.
MultiPageView::~MultiPageView() {
  Clear();
  if (m_window)
    bars().destroy(m_window);
}

bool MultiPageView::Create(plat::HWND frame, const gdi::Rect& rect) {
  // The class is registered once, on the first call for any bar, and the result is kept: if it
  // failed, each later Create returns false too. A bar that already has its window is also
  // refused.
  static const bool registered = plat::RegisterClass({0, Bars::proc, kPagesBarClass}) != 0;
  if (!registered || m_window)
    return false;
  m_frame = frame;
  const plat::HWND hwnd = bars().createFor(this, [&] {
    return plat::CreateWindowEx(0, kPagesBarClass, "Pages", plat::kWsChild | plat::kWsVisible, 0, 0, 0, 0, frame,
                                kPagesBarId, nullptr, this);
  });
  if (!hwnd)
    return false;
  m_window = hwnd;
  (void)ui::setWindowPos(m_window, rect.left, rect.top, rect.width(), rect.height(), ui::swp::kNoZOrder);
  // The text height sets the height of each item, so it is measured before anything is listed; if
  // no device context or metrics can be had, the default of 13 stays.
  if (auto dc = ui::WindowDc::get(m_window)) {
    gdi::TextMetric tm;
    if ((*dc)->getTextMetrics(&tm))
      m_textHeight = tm.height;
  }
  return true;
}

// Takes ownership of the image and builds the records only; no page is decoded here, that waits
// for drawItem. A null image leaves the bar empty, and nothing is selected until SelectItem is
// called.
void MultiPageView::Fill(std::unique_ptr<Image> image) {
  Clear();
  m_image = std::move(image);
  if (!m_image)
    return;
  (void)m_image->CountPages();  // a file that cannot be read lists no pages
  bool flag = false;
  const char* name = m_image->source() ? m_image->source()->GetName(&flag) : nullptr;
  for (int32_t p = 0; p < m_image->GetPageCount(); ++p) {
    PageThumb t;
    t.width = m_image->GetImageWidth(p);
    t.height = m_image->GetImageHeight(p);
    t.bitsPerPixel = m_image->GetImageBitsPerPixel(p);
    // The name serves only to look up the icon and is cut to 519 characters; without a source it
    // is empty.
    t.fileName = name ? std::string(name).substr(0, 519) : std::string();
    t.label = "Page " + std::to_string(p + 1);
    m_pages.push_back(std::move(t));
  }
  if (m_window)
    (void)ui::invalidateRect(m_window, nullptr, true);
}

// Selection and scroll position are indices into the records, so they are reset together with
// them.
void MultiPageView::Clear() {
  m_pages.clear();
  m_image.reset();
  m_selected = -1;
  m_top = 0;
  if (m_window)
    (void)ui::invalidateRect(m_window, nullptr, true);
}

// Clearing `failed` as well lets makeThumbnail try the page again at its next draw. Nothing is
// invalidated here, so the picture on screen stays until some other repaint.
void MultiPageView::FreeThumbnail(int32_t page) {
  if (page < 1 || page > count())
    return;
  m_pages[size_t(page - 1)].thumbnail.reset();
  m_pages[size_t(page - 1)].failed = false;
}

void MultiPageView::FreeAllThumbnails() {
  for (PageThumb& t : m_pages) {
    t.thumbnail.reset();
    t.failed = false;
  }
  // updateWindow paints at once, so the thumbnails in view are decoded again before this call
  // returns; the others wait until they are scrolled in.
  if (m_window) {
    (void)ui::invalidateRect(m_window, nullptr, false);
    (void)ui::updateWindow(m_window);
  }
}

// Only marks the item: it neither scrolls to it nor calls onPageChosen, so the frame can use it to
// follow its own page changes without being called back.
void MultiPageView::SelectItem(int32_t index) {
  if (index < 0 || index >= count())
    return;
  m_selected = index;
  if (m_window)
    (void)ui::invalidateRect(m_window, nullptr, false);
}

void MultiPageView::SetTopIndex(int32_t index) {
  // The inner max keeps the upper bound at 0 for an empty list, as std::clamp needs bounds in
  // order.
  m_top = std::clamp(index, 0, std::max(0, count() - 1));
  if (m_window)
    (void)ui::invalidateRect(m_window, nullptr, true);
}

// Items are stacked from m_top, so those scrolled off above get negative coordinates. With a text
// height of 13 an item is 97 high: the first visible one starts at 2, the next at 99, and both run
// from x = 9 to 85.
gdi::Rect MultiPageView::ItemRect(int32_t index) const {
  const int32_t top = (index - m_top) * itemHeight() + 2;
  const int32_t left = (kPagesBarWidth - 5 - kCellWidth) / 2;
  return {left, top, left + kCellWidth, top + itemHeight()};
}

gdi::Rect MultiPageView::ThumbnailFrame(int32_t index) const {
  const gdi::Rect item = ItemRect(index);
  const int32_t centre = (item.left + item.right) / 2;
  // The 6 is half the difference between frame and thumbnail (72 - 60). For a cell from 9 to 85
  // the centre is 47 and the frame runs from 11 to 83.
  const int32_t left = centre - 6 - kThumbnailSize / 2;
  return {left, item.top + 2, left + kFrameWidth, item.top + 2 + kFrameWidth};
}

gdi::Rect MultiPageView::ThumbnailRect(int32_t index) const {
  const PageThumb* t = page(index);
  const gdi::Rect frame = ThumbnailFrame(index);
  if (!t || !t->thumbnail)
    return {};
  const double w = t->thumbnail->width(), h = t->thumbnail->height();
  // The 1.0 keeps small pictures at their own size. A 120 x 40 thumbnail gets s = 0.5 and is drawn
  // 60 x 20; the max below keeps at least one pixel of a very thin one.
  const double s = std::min({double(kThumbnailSize) / w, double(kThumbnailSize) / h, 1.0});
  const int32_t dw = std::max(1, int32_t(w * s + 0.5)), dh = std::max(1, int32_t(h * s + 0.5));
  const int32_t x = frame.left + (frame.width() - dw) / 2, y = frame.top + (frame.height() - dh) / 2;
  return {x, y, x + dw, y + dh};
}

// Runs inside painting, on the window's thread, so the first draw of an item waits for its decode.
// A page is tried once: success or failure is recorded and ends later calls early until the
// thumbnail is freed.
void MultiPageView::makeThumbnail(int32_t index) {
  PageThumb& t = m_pages[size_t(index)];
  if (t.thumbnail || t.failed || !m_image)
    return;
  DecodeRequest r;
  r.maxWidth = r.maxHeight = kThumbnailSize;
  const int display = DisplayBitsPerPixel();
  r.bitsPerPixel = display;
  // Error diffusion for 8-bit displays, ordered dither for 16-bit ones, none for other depths.
  r.ditherMode = display == 8 ? 2 : display == 16 ? 1 : 0;
  r.sharedPalette = true;
  r.gamma = 1.0;
  r.metafileToBitmap = true;
  if (m_image->SetCurrentPage(index) == 0 && m_image->Decode(r))
    if (BitmapHandle b = m_image->GetBitmap(index))
      t.thumbnail = CreateDibFromSection(*b);
  t.failed = !t.thumbnail;
  // No decoded page stays in memory.
  m_image->Reset(true);
}

void MultiPageView::drawItem(gdi::Dc& dc, int32_t index) {
  const PageThumb& t = m_pages[size_t(index)];
  const bool selected = index == m_selected;
  const gdi::COLORREF face = ui::getSysColor(ui::sys_color::kBtnFace);
  const gdi::COLORREF window = ui::getSysColor(ui::sys_color::kWindow);
  const gdi::COLORREF text = ui::getSysColor(selected ? ui::sys_color::kHighlightText : ui::sys_color::kWindowText);
  const gdi::COLORREF background = selected                     ? ui::getSysColor(ui::sys_color::kHighlight)
                                   : DisplayBitsPerPixel() > 15 ? lighter(window)
                                                                : window;
  // Must come before the test of t.thumbnail; it fills the same record without resizing the
  // vector, so the reference `t` stays valid.
  makeThumbnail(index);
  const gdi::Rect frame = ThumbnailFrame(index);
  if (t.thumbnail) {
    fill(dc, frame, selected ? ui::getSysColor(ui::sys_color::kHighlight) : face);
    edge(dc, frame, true);
    const gdi::Rect r = ThumbnailRect(index);
    // The sunken edge lies one pixel outside the picture; a full 60 x 60 picture leaves 6 pixels
    // to the frame, so the edge still fits.
    edge(dc, {r.left - 1, r.top - 1, r.right + 1, r.bottom + 1}, false);
    const int mode = dc.setStretchBltMode(gdi::kColorOnColor);
    (void)DrawDib(*t.thumbnail, dc, {r.left, r.top, r.right, r.bottom});
    (void)dc.setStretchBltMode(mode);
  } else {
    fill(dc, frame, face);
    drawFileIcon(dc, {frame.left + (frame.width() - 32) / 2, frame.top + (frame.height() - 32) / 2}, selected,
                 t.fileName);
  }
  // Starts 4 pixels below the frame and is 4 higher than the text; with a text height of 13 it
  // ends 2 pixels above the next item.
  gdi::Rect label{frame.left, frame.bottom + 4, frame.right, frame.bottom + 4 + m_textHeight + 4};
  fill(dc, label, background);
  dc.setBkMode(gdi::kTransparent);
  dc.setTextColor(text);
  gdi::Rect textRect = label;
  (void)dc.drawText(t.label, &textRect,
                    gdi::dt::kCenter | gdi::dt::kSingleLine | gdi::dt::kVCenter | gdi::dt::kNoPrefix);
  edge(dc, label, false);
}

void MultiPageView::paint(gdi::Dc& dc, const gdi::Rect& area) {
  const auto r = ui::windowRect(m_window);
  if (!r)
    return;
  // Fills the whole update area because WM_ERASEBKGND paints nothing.
  fill(dc, area, ui::getSysColor(ui::sys_color::kBtnFace));
  // The list: the client area less 5 pixels at the right and 65 at the bottom.
  const gdi::Rect list{0, 0, std::max(0, r->width() - 5), std::max(0, r->height() - 65)};
  // The saved state covers the clip as well as the text colour and background mode that drawItem
  // changes and does not put back.
  const int saved = dc.saveDc();
  (void)dc.intersectClipRect(list.left, list.top, list.right, list.bottom);
  for (int32_t i = m_top; i < count(); ++i) {
    const gdi::Rect item = ItemRect(i);
    // Tops grow with the index, so the first item below the list ends the loop. In a bar 400 high
    // the list ends at 335: items at 2, 99, 196 and 293 are looked at, the one at 390 stops it.
    if (item.top >= list.bottom)
      break;
    // Only items inside the list are drawn, and so decoded.
    if (!gdi::intersect(item, list).empty() && !gdi::intersect(item, area).empty())
      drawItem(dc, i);
  }
  (void)dc.restoreDc(saved);
}

int32_t MultiPageView::hitTest(gdi::Point p) const {
  for (int32_t i = m_top; i < count(); ++i) {
    const gdi::Rect r = ItemRect(i);
    // Right and bottom are exclusive, so a point on the border of two items belongs to the lower
    // one only.
    if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom)
      return i;
  }
  return -1;
}

LRESULT MultiPageView::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case plat::wm::kPaint: {
      ui::PaintStruct ps;
      if (ui::beginPaint(m_window, &ps)) {
        paint(*ps.hdc, ps.paint);
        (void)ui::endPaint(m_window, &ps);
      }
      return 0;
    }
    // Reports the background as erased, which avoids a flash before paint fills it.
    case plat::wm::kEraseBkgnd:
      return 1;
    // The list's clip follows the window's size, so the whole bar is repainted.
    case plat::wm::kSize:
      (void)ui::invalidateRect(m_window, nullptr, true);
      return 0;
    case ui::mouse::kLButtonUp:
    case ui::mouse::kRButtonUp: {
      const int32_t hit = hitTest({plat::mousePointX(lParam), plat::mousePointY(lParam)});
      if (hit < 0)
        return 0;
      // The selection is set before the frame is told, so the callback already sees the new item.
      // It receives the index from 0, unlike FreeThumbnail, which counts from 1.
      SelectItem(hit);
      if (onPageChosen)
        onPageChosen(hit);
      return 0;
    }
    default:
      return plat::DefWindowProc(m_window, msg, wParam, lParam);
  }
}

}  // namespace viewer
