// Drawing a dialog of the window model into a bitmap through the drawing layer: the frame, the
// caption bar and each visible control, its text shown as text (mnemonics only where asked).
#include <algorithm>
#include <cstring>

#include "plat/ui_model.h"
#include "plat/win32.h"

namespace plat::ui {

namespace {

// The frame and caption sizes enter both the bitmap's size and the origin for the controls: the
// bitmap is 6 pixels wider and 24 higher than the client area (2 * 3 + 18).
constexpr int kFrame = 3;
constexpr int kCaption = 18;
// Read once, when the program's statics are set up; a later change of the system colour does not
// reach the drawings.
const gdi::COLORREF kFace = getSysColor(sys_color::kBtnFace);
constexpr gdi::COLORREF kShadow = gdi::rgb(128, 128, 128);
constexpr gdi::COLORREF kCaptionColor = gdi::rgb(10, 36, 106);
constexpr gdi::COLORREF kWhite = gdi::rgb(255, 255, 255);
constexpr gdi::COLORREF kLinkColor = gdi::rgb(0, 0, 255);

// The null brush leaves the inside untouched, so a frame can be drawn over a filled area. The pen
// and brush stay selected afterwards.
void frame(gdi::Dc& dc, const gdi::Rect& r, gdi::COLORREF color) {
  dc.selectPen(gdi::LogPen{gdi::ps::kSolid, 0, color});
  dc.selectBrush(gdi::LogBrush{gdi::bs::kNull, 0, 0});
  dc.rectangle(r.left, r.top, r.right, r.bottom);
}

// The rectangle is a copy, since drawText takes a pointer to it. Mnemonics are not handled here:
// callers pass text through displayText first, so an ampersand still in it is drawn as it stands.
void text(gdi::Dc& dc, const std::string& s, gdi::Rect r, uint32_t format) {
  dc.drawText(s, &r, format | gdi::dt::kNoPrefix);
}

// A picture at its own size from the corner, cut to the rectangle.
void picture(gdi::Dc& dc, const gdi::Bitmap& p, int x, int y, const gdi::Rect& r) {
  // Source and target sizes are equal, so nothing is scaled. Only the right and bottom are cut:
  // the corner must not lie left of or above the rectangle. A corner past its end draws nothing.
  const int w = std::min(p.width(), r.right - x), h = std::min(p.height(), r.bottom - y);
  if (w > 0 && h > 0)
    dc.stretchDiBits(x, y, w, h, 0, 0, w, h, p, gdi::rop::kSrcCopy);
}

// Draws one control in client coordinates, relying on drawDialog to have set the font, the
// transparent background and the origin.
void drawControl(gdi::Dc& dc, const Control& c) {
  gdi::Rect r = Dialog::pixelRect(c);
  std::string shown = displayText(c.text, c.flags);
  // Set for each control, because the one before may have left the grey of a disabled control or
  // the blue of a link.
  dc.setTextColor(c.enabled ? 0 : kShadow);
  uint32_t single = gdi::dt::kSingleLine | gdi::dt::kVCenter;
  switch (c.kind) {
    case ControlKind::kButton:
      dc.fillRect(r, gdi::LogBrush{gdi::bs::kSolid, kFace});
      frame(dc, r, (c.flags & cf::kDefault) ? 0 : kShadow);
      if (c.picture) {
        // The image at the left, the text beside it.
        const int x = r.left + 4, y = r.top + (r.height() - c.picture->height()) / 2;
        // A picture taller than the button starts at its top rather than above it: for a button 20
        // high at 10 and a picture 30 high, y is 5, raised to 10, and the lower 10 rows are cut.
        picture(dc, *c.picture, x, std::max(y, r.top), r);
        text(dc, shown, gdi::Rect{x + c.picture->width() + 4, r.top, r.right - 2, r.bottom}, single);
      } else {
        text(dc, shown, r, gdi::dt::kCenter | single);
      }
      break;
    case ControlKind::kCheckBox:
    case ControlKind::kRadioButton: {
      // At most 13 pixels, and centred: a control 21 high puts the box 4 below its top, one only
      // 10 high gets a box of 10.
      int box = std::min(13, r.height());
      gdi::Rect b{r.left, r.top + (r.height() - box) / 2, r.left + box, r.top + (r.height() - box) / 2 + box};
      dc.fillRect(b, gdi::LogBrush{gdi::bs::kSolid, kWhite});
      frame(dc, b, kShadow);
      // The mark is inset by 3 on each side, so a full box of 13 holds a square of 7. Radio
      // buttons look the same as check boxes.
      if (c.check)
        dc.fillRect(gdi::Rect{b.left + 3, b.top + 3, b.right - 3, b.bottom - 3}, gdi::LogBrush{gdi::bs::kSolid, 0});
      text(dc, shown, gdi::Rect{r.left + box + 4, r.top, r.right, r.bottom}, single);
      break;
    }
    case ControlKind::kEdit:
    case ControlKind::kComboBox:
    case ControlKind::kDateTime:
      dc.fillRect(r, gdi::LogBrush{gdi::bs::kSolid, c.enabled ? kWhite : kFace});
      frame(dc, r, kShadow);
      // Several lines wrap from the top; a single line is centred in the height.
      if (c.kind == ControlKind::kEdit && (c.flags & cf::kMultiLine))
        text(dc, c.text, gdi::Rect{r.left + 2, r.top + 2, r.right - 2, r.bottom}, gdi::dt::kWordBreak);
      else
        text(dc, c.text, gdi::Rect{r.left + 2, r.top, r.right - 2, r.bottom}, single);  // typed text: no mnemonics
      break;
    case ControlKind::kListBox:
    case ControlKind::kListView:
    case ControlKind::kTreeView: {
      dc.fillRect(r, gdi::LogBrush{gdi::bs::kSolid, kWhite});
      frame(dc, r, kShadow);
      // The running top of the next line, moved on by the headings and then by each row, in
      // whichever branch draws them.
      int y = r.top + 2;
      const int line = 14;
      int x = r.left + 2;
      if (c.kind == ControlKind::kListView && !c.columns.empty()) {
        for (const auto& col : c.columns) {
          text(dc, col.title, gdi::Rect{x, y, x + col.width, y + line}, single);
          x += col.width;
        }
        y += line + 2;
      }
      // Draws one row and moves y down, which it captures by reference. A cell past the last
      // column gets the control's full width, which also serves lists that have no columns.
      auto drawLine = [&](const std::vector<std::string>& cells) {
        int cx = r.left + 2;
        for (size_t i = 0; i < cells.size(); ++i) {
          int w = i < c.columns.size() ? c.columns[i].width : r.width();
          text(dc, cells[i], gdi::Rect{cx, y, cx + w, y + line}, single);
          cx += w;
        }
        y += line;
      };
      if (c.kind == ControlKind::kListView && (c.extendedStyle & lvs_ex::kCheckBoxes)) {
        // A box in front of each row, the cells after it.
        constexpr int kBox = 11;
        for (size_t row = 0; row < c.rows.size(); ++row) {
          const gdi::Rect b{r.left + 3, y + 1, r.left + 3 + kBox, y + 1 + kBox};
          dc.fillRect(b, gdi::LogBrush{gdi::bs::kSolid, kWhite});
          frame(dc, b, kShadow);
          if (c.rowChecked(static_cast<int>(row)))
            dc.fillRect(gdi::Rect{b.left + 3, b.top + 3, b.right - 3, b.bottom - 3}, gdi::LogBrush{gdi::bs::kSolid, 0});
          int cx = b.right + 3;
          for (size_t i = 0; i < c.rows[row].size(); ++i) {
            // The first cell gives up the room of the box, so the next columns stay under their
            // headings: with a column of 100, the cell starts at 17, is 85 wide and ends at 102,
            // as does the heading that starts at 2.
            const int w = (i < c.columns.size() ? c.columns[i].width : r.width()) - (i == 0 ? kBox + 4 : 0);
            text(dc, c.rows[row][i], gdi::Rect{cx, y, cx + w, y + line}, single);
            cx += w;
          }
          y += line;
        }
      } else if (c.kind == ControlKind::kListView) {
        // Rows without boxes, list items and tree nodes all go through drawLine; the tree's nodes
        // are listed flat, with no indent.
        for (const auto& row : c.rows)
          drawLine(row);
      } else if (c.kind == ControlKind::kListBox)
        for (const auto& item : c.items)
          drawLine({item});
      else
        for (const auto& node : c.tree)
          drawLine({node.text});
      break;
    }
    case ControlKind::kGroupBox:
      // The line runs 6 pixels below the top, level with the middle of the caption. The inside is
      // not filled, so controls drawn before the group stay visible.
      frame(dc, gdi::Rect{r.left, r.top + 6, r.right, r.bottom}, kShadow);
      if (!shown.empty()) {
        gdi::Size ext;
        dc.getTextExtent(shown, &ext);
        // Covers the line behind the caption with the face colour, leaving 2 pixels on each side:
        // a text 40 wide clears 8 to 52 and is drawn from 10.
        gdi::Rect t{r.left + 8, r.top, r.left + 12 + ext.cx, r.top + 13};
        dc.fillRect(t, gdi::LogBrush{gdi::bs::kSolid, kFace});
        text(dc, shown, gdi::Rect{t.left + 2, t.top, t.right, t.bottom}, single);
      }
      break;
    case ControlKind::kProgress: {
      frame(dc, r, kShadow);
      int span = c.rangeMax - c.rangeMin;
      // The product is taken in 64 bits, as width times position could overflow an int. A width of
      // 102 at position 50 of 0 to 200 fills 100 * 50 / 200 = 25 pixels; an empty or reversed
      // range fills none.
      int filled = span > 0 ? static_cast<int>(int64_t(r.width() - 2) * (c.position - c.rangeMin) / span) : 0;
      if (filled > 0)
        dc.fillRect(gdi::Rect{r.left + 1, r.top + 1, r.left + 1 + filled, r.bottom - 1},
                    gdi::LogBrush{gdi::bs::kSolid, kCaptionColor});
      break;
    }
    case ControlKind::kTab: {
      // The page's frame starts below the 18 pixels the tabs take.
      frame(dc, gdi::Rect{r.left, r.top + 18, r.right, r.bottom}, kShadow);
      int x = r.left;
      for (const auto& item : c.items) {
        gdi::Size ext;
        dc.getTextExtent(item, &ext);
        // Each tab is as wide as its text plus 12, and the next one starts at its right edge.
        gdi::Rect t{x, r.top, x + ext.cx + 12, r.top + 18};
        frame(dc, t, kShadow);
        text(dc, displayText(item, c.flags), t, gdi::dt::kCenter | single);
        x = t.right;
      }
      break;
    }
    case ControlKind::kIcon:
    case ControlKind::kBitmap:
      if (c.picture)
        picture(dc, *c.picture, r.left, r.top, r);
      else
        frame(dc, r, kShadow);  // a picture the component does not carry
      break;
    case ControlKind::kSpin:
    case ControlKind::kToolbar:
    case ControlKind::kStatusBar:
      frame(dc, r, kShadow);
      if (!shown.empty() && c.kind == ControlKind::kStatusBar)
        text(dc, shown, gdi::Rect{r.left + 2, r.top, r.right, r.bottom}, single);
      break;
    case ControlKind::kStatic:
      if (c.picture)
        picture(dc, *c.picture, r.left, r.top, r);  // a painted control: its surface
      else if (c.flags & cf::kLink) {
        // A link: pure blue, underlined below its one line.
        dc.setTextColor(kLinkColor);
        // Not centred vertically, unlike the other single lines: the underline's place is counted
        // from the top of the control.
        text(dc, shown, r, gdi::dt::kSingleLine);
        gdi::Size ext{0, 0};
        dc.getTextExtent(shown, &ext);
        // One pixel high, on the last row of the text's height, and never wider than the control.
        dc.fillRect(gdi::Rect{r.left, r.top + ext.cy - 1, r.left + std::min(ext.cx, r.width()), r.top + ext.cy},
                    gdi::LogBrush{gdi::bs::kSolid, kLinkColor});
      } else
        text(dc, shown, r, gdi::dt::kWordBreak | ((c.flags & cf::kCenter) ? gdi::dt::kCenter : 0));
      break;
  }
}

}  // namespace

// Answers null when the bytes cannot be read as a bitmap; otherwise the picture is shared and
// read-only.
std::shared_ptr<const gdi::Bitmap> pictureFromFile(std::span<const uint8_t> bmpFile) {
  auto bitmap = gdi::Bitmap::fromBmpFile(bmpFile);
  return bitmap ? std::make_shared<const gdi::Bitmap>(std::move(*bitmap)) : nullptr;
}

// Builds the picture from the outside in: background, outline, caption bar, then the controls. A
// client area that is empty or over 8192 on a side is refused before any bitmap is made.
Result<gdi::Bitmap> drawDialog(const Dialog& d) {
  gdi::Size client = d.pixelSize();
  if (client.cx <= 0 || client.cy <= 0 || client.cx > 8192 || client.cy > 8192)
    return fail(err::kInvalidParameter);
  auto bitmap = gdi::Bitmap::create(client.cx + 2 * kFrame, client.cy + 2 * kFrame + kCaption, 24);
  if (!bitmap)
    return fail(bitmap.error());
  auto dc = gdi::Dc::onBitmap(*bitmap);
  if (!dc)
    return fail(err::kNotEnoughMemory);
  gdi::Rect all{0, 0, bitmap->width(), bitmap->height()};
  dc->fillRect(all, gdi::LogBrush{gdi::bs::kSolid, kFace});
  frame(*dc, all, kShadow);
  dc->fillRect(gdi::Rect{kFrame, kFrame, all.right - kFrame, kFrame + kCaption},
               gdi::LogBrush{gdi::bs::kSolid, kCaptionColor});
  gdi::LogFont font;
  // Points to pixels at 96 to the inch, negative to ask for the height of the characters rather
  // than of the line: 9 points give -12. The division drops the fraction, so 8 points give -10.
  font.height = -d.dialogTemplate().pointSize * 96 / 72;
  font.weight = gdi::kFwNormal;
  std::strncpy(font.faceName, d.dialogTemplate().fontFace.c_str(), sizeof font.faceName - 1);
  gdi::LogFont bold = font;
  bold.weight = gdi::kFwBold;
  dc->setBkMode(gdi::kTransparent);
  dc->selectFont(bold);
  dc->setTextColor(kWhite);
  gdi::Rect cap{kFrame + 4, kFrame, all.right - kFrame, kFrame + kCaption};
  dc->drawText(d.caption(), &cap, gdi::dt::kSingleLine | gdi::dt::kVCenter | gdi::dt::kNoPrefix);
  // Back from the caption's bold; drawControl selects no font of its own.
  dc->selectFont(font);
  // From here on (0, 0) is the client area's corner, pixel (3, 21) of the bitmap. The frame and
  // caption above use bitmap coordinates and so must come first.
  dc->setViewportOrg(kFrame, kFrame + kCaption);
  // Controls are drawn in the dialog's order, so a later one covers an earlier one where they
  // overlap.
  for (const auto& c : d.controls())
    if (c.visible)
      drawControl(*dc, c);
  // The surface draws on the bitmap, so it is released before the bitmap is moved out.
  dc.reset();
  return std::move(*bitmap);
}

}  // namespace plat::ui
