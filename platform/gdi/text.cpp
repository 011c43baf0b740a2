// Text: output, metrics and the formatted text of DrawText. Characters sit at whole pixels, each
// advanced by its width rounded at the font's size, so that measured extents and drawn text agree;
// their one-bit images go straight onto the pixels in the text colour (text ignores the raster
// operation, as the platform's does).
#include <algorithm>
#include <cmath>

#include "dc_impl.h"
#include "plat/bytes.h"

namespace plat::gdi {

namespace {

// A position in surface pixels, kept where the pixel arithmetic cannot overflow.
double bounded(double v) { return std::isnan(v) ? 0 : std::clamp(v, -double(1 << 22), double(1 << 22)); }

// The scale's magnitude is used, so a mirrored axis still gives positive lengths, and a scale of 0
// or NaN counts as 1. NaN becomes 0 and the clamp comes before lround, so the cast stays in range.
// 11 pixels at a scale of 0.5 give 22 units.
int32_t toLogical(double device, double scale) {
  const double v = device / (std::fabs(scale) > 0 ? std::fabs(scale) : 1);
  return static_cast<int32_t>(std::lround(std::isnan(v) ? 0 : std::clamp(v, double(INT32_MIN), double(INT32_MAX))));
}

}  // namespace

// Takes a position in surface pixels and needs one advance for each UTF-16 unit of text, since
// both are indexed together. It fails only when there is no font; without a target it stops after
// touch and still succeeds.
bool Dc::Impl::drawRun(double x, double y, uint32_t options, const Rect* rect, const std::u16string& text,
                       const std::vector<double>& advances) {
  RealFont* f = realFont();
  if (!f)
    return false;
  double total = 0;
  for (double a : advances)
    total += a;
  total = bounded(total);
  x = bounded(x);
  y = bounded(y);
  // Each alignment field is compared as a whole value, not bit by bit. Anything that is neither
  // centre nor right starts at x, and anything that is neither baseline nor bottom takes y as the
  // top of the cell.
  const uint32_t horizontal = s.align & 6, vertical = s.align & 24;
  double x0 = x;
  if (horizontal == ta::kCenter)
    x0 -= total / 2;
  else if (horizontal == ta::kRight)
    x0 -= total;
  double baseline = y + f->tm.ascent;
  if (vertical == ta::kBaseline)
    baseline = y;
  else if (vertical == ta::kBottom)
    baseline = y - f->tm.descent;
  // floor(v + 0.5) rounds halves upward on both sides of zero, so text does not shift by a pixel
  // where coordinates turn negative.
  const int32_t left = static_cast<int32_t>(std::floor(x0 + 0.5)),
                base = static_cast<int32_t>(std::floor(baseline + 0.5));
  // The right edge is rounded from the exact sum, not from the rounded left edge. A space 6 wide,
  // right and baseline aligned at (10, 20) with ascent 18 and descent 4, gives the cell 4, 2, 10,
  // 24.
  const Rect cell{left, base - f->tm.ascent, static_cast<int32_t>(std::floor(x0 + total + 0.5)), base + f->tm.descent};
  // Glyphs stay within the font's ascent and descent; sideways they may reach beyond their advance.
  const int32_t margin = static_cast<int32_t>(std::ceil(f->em / 2)) + 2;
  const Rect box{cell.left - margin, cell.top - 2, cell.right + margin, cell.bottom + 2};
  // Comes before the check for a target, so the touched area is noted even when there are no
  // pixels to draw on.
  touch(rect && (options & eto::kOpaque) ? *rect : cell);
  if (!target)
    return true;
  const bool keepClip = s.clipped;
  std::vector<Rect> keptClip;
  // The rectangle becomes a temporary clip: each clip piece is cut to it, starting from the whole
  // area when none was set. The saved list and flag are put back at the end, so a return added in
  // between must restore them too.
  if (rect && (options & eto::kClipped)) {
    keptClip = s.clip;
    if (!s.clipped)
      s.clip = {area};
    std::vector<Rect> cut;
    for (const Rect& c : s.clip) {
      Rect i{std::max(c.left, rect->left), std::max(c.top, rect->top), std::min(c.right, rect->right),
             std::min(c.bottom, rect->bottom)};
      if (!i.empty())
        cut.push_back(i);
    }
    s.clip = std::move(cut);
    s.clipped = true;
  }
  // The background goes down before the ink. An opaque rectangle takes the place of the cell's own
  // fill, whatever the background mode.
  Paint background;
  background.value = target->valueOf(s.bk);
  if (rect && (options & eto::kOpaque))
    fillSurfaceRect(*rect, background, r2::kCopyPen);
  else if (s.bkMode == kOpaque)
    fillSurfaceRect(cell, background, r2::kCopyPen);
  // Text is kept for the PDF only while a page of a PDF job is open and the cell overlaps the
  // surface; a cell that merely touches the edge does not count.
  if (!text.empty() && job && job->inPage && job->pdf &&
      std::max(cell.left, area.left) < std::min(cell.right, area.right) &&
      std::max(cell.top, area.top) < std::min(cell.bottom, area.bottom)) {
    PageText run{f->file(), f->em, f->xScale, double(base), text, {}};
    double at = x0;
    for (size_t i = 0; i < text.size(); ++i) {
      // Rounded exactly as the glyph positions below, so that the PDF's text lies over the drawn
      // pixels.
      run.x.push_back(std::floor(bounded(at) + 0.5));
      at += bounded(advances[i]);
    }
    job->texts.push_back(std::move(run));
  }
  if (!text.empty()) {
    Paint ink;
    ink.value = target->valueOf(s.text);
    const bool quick = target->bits() == 32;
    const std::vector<Rect> clips = clipRects(box);
    // The pen position keeps its fractions and is rounded anew for each glyph, so rounding errors
    // do not add up: advances of 1.5 from 0 put glyphs at 0, 2 and 3.
    double at = x0;
    for (size_t i = 0; i < text.size(); ++i) {
      const GlyphImage* g = f->image(text[i]);
      const int32_t gx = static_cast<int32_t>(std::floor(bounded(at) + 0.5)) + g->left, gy = base - g->top;
      at += bounded(advances[i]);
      for (const Rect& c : clips) {
        // Glyph and clip piece are intersected first, so the loops below need no bounds checks; an
        // empty intersection runs no iteration.
        const int32_t y0 = std::max(gy, c.top), y1 = std::min(gy + g->rows, c.bottom);
        const int32_t x0g = std::max(gx, c.left), x1g = std::min(gx + g->width, c.right);
        for (int32_t y = y0; y < y1; ++y) {
          const uint8_t* bits = g->bits.data() + size_t(y - gy) * g->pitch;
          uint8_t* row = target->row(y);
          // u counts columns within the glyph image, whose leftmost pixel is the high bit of each
          // byte.
          for (int32_t u = x0g - gx, end = x1g - gx; u < end;) {
            const uint8_t byte = bits[u >> 3];
            if (byte == 0) {  // eight empty pixels at once
              // Works from the middle of a byte too: u = 3 goes to 8. It may pass the end, which
              // just finishes the row.
              u = (u | 7) + 1;
              continue;
            }
            if (byte & (0x80 >> (u & 7))) {
              if (quick)
                storeLe32(row + size_t(gx + u) * 4, ink.value);
              else
                target->setValue(gx + u, y, ink.value);
            }
            ++u;
          }
        }
      }
    }
    if (s.font.underline)
      fillSurfaceRect(
          {cell.left, base + f->underlinePosition, cell.right, base + f->underlinePosition + f->underlineThickness},
          ink, r2::kCopyPen);
    if (s.font.strikeOut) {
      // The bar sits three tenths of the ascent above the baseline: 5 pixels for an ascent of 18.
      const int32_t y = base - static_cast<int32_t>(std::lround(f->tm.ascent * 0.3));
      fillSurfaceRect({cell.left, y, cell.right, y + f->underlineThickness}, ink, r2::kCopyPen);
    }
  }
  if (rect && (options & eto::kClipped)) {
    s.clip = std::move(keptClip);
    s.clipped = keepClip;
  }
  return true;
}

bool Dc::textOut(int32_t x, int32_t y, std::string_view text) { return extTextOut(x, y, 0, nullptr, text, nullptr); }

// dx, when given, holds logical advances and needs an entry for each UTF-16 unit of the converted
// text, not for each byte. While recording, the call is both stored and passed on to drawRun.
bool Dc::extTextOut(int32_t x, int32_t y, uint32_t options, const Rect* rect, std::string_view text,
                    const int32_t* dx) {
  const std::u16string wide = toUtf16(text);
  const Xform t = m->xform();
  RealFont* f = m->realFont();
  if (!f)
    return false;
  if (m->recording) {
    // The fourth number tells playback whether a rectangle was given, since its edges are stored
    // as zeros when there is none.
    Record& r = m->add(RecordType::ExtTextOut, {x, y, int32_t(options), rect ? 1 : 0, rect ? rect->left : 0,
                                                rect ? rect->top : 0, rect ? rect->right : 0, rect ? rect->bottom : 0});
    r.text.assign(text);
    // The advances as the reference device measures them, so that playback keeps the layout.
    for (size_t i = 0; i < wide.size(); ++i)
      r.dx.push_back(dx ? dx[i] : toLogical(f->advance(wide[i]), t.sx));
  }
  // Advances are in pixels from here on. Given ones are scaled by the magnitude of sx, so 10 units
  // at 0.5 become 5 pixels, and a mirrored axis does not make the text run backwards.
  std::vector<double> advances(wide.size());
  for (size_t i = 0; i < wide.size(); ++i)
    advances[i] = dx ? dx[i] * std::fabs(t.sx) : f->advance(wide[i]);
  double px, py;
  m->point(x, y, &px, &py);
  Rect surface;
  if (rect)
    surface = m->surfaceRect(rect->left, rect->top, rect->right, rect->bottom);
  return m->drawRun(px, py, options, rect ? &surface : nullptr, wide, advances);
}

// Sums the advances in pixels and converts once, so rounding to logical units happens a single
// time. Empty text has width 0 but the full height of the font.
bool Dc::getTextExtent(std::string_view text, Size* size) const {
  RealFont* f = m->realFont();
  if (!f || !size)
    return false;
  const Xform t = m->xform();
  double total = 0;
  for (char16_t c : toUtf16(text))
    total += f->advance(c);
  size->cx = toLogical(total, t.sx);
  size->cy = toLogical(f->tm.height, t.sy);
  return true;
}

bool Dc::getTextMetrics(TextMetric* out) const {
  RealFont* f = m->realFont();
  if (!f || !out)
    return false;
  // The whole structure is copied first, so fields that are not lengths pass through unchanged.
  // Each length is then rounded by itself, so sums can be off by one: at a scale of 2, ascent 17
  // and descent 5 become 9 and 3, but height 22 becomes 11.
  const Xform t = m->xform();
  *out = f->tm;
  out->height = toLogical(f->tm.height, t.sy);
  out->ascent = toLogical(f->tm.ascent, t.sy);
  out->descent = toLogical(f->tm.descent, t.sy);
  out->internalLeading = toLogical(f->tm.internalLeading, t.sy);
  out->externalLeading = toLogical(f->tm.externalLeading, t.sy);
  out->aveCharWidth = toLogical(f->tm.aveCharWidth, t.sx);
  out->maxCharWidth = toLogical(f->tm.maxCharWidth, t.sx);
  return true;
}

// last is inclusive, so widths must have room for last - first + 1 entries. Codes are single
// bytes, hence the limit of 0xFF.
bool Dc::getCharWidth(uint32_t first, uint32_t last, int32_t* widths) const {
  RealFont* f = m->realFont();
  if (!f || !widths || last < first || last > 0xFF)
    return false;
  const Xform t = m->xform();
  for (uint32_t c = first; c <= last; ++c) {
    const char byte = static_cast<char>(c);
    const std::u16string wide = toUtf16(std::string_view(&byte, 1));
    widths[c - first] = toLogical(wide.empty() ? 0 : f->advance(wide[0]), t.sx);
  }
  return true;
}

// Gives the family of the font actually in use, which can differ from the name asked for.
std::string Dc::textFace() const {
  RealFont* f = m->realFont();
  return f ? f->family : std::string();
}

// --- DrawText -------------------------------------------------------------------------------------

namespace {

// A stretch of a line between tabs, drawn by a call of its own.
struct Piece {
  int32_t x;  // logical offset in the line
  std::string text;
};

}  // namespace

// Drops the prefixes, splits and wraps the lines, then either measures or draws them through
// extTextOut. The result is a height in logical units counted from rect->top, or 0 on failure.
int Dc::drawText(std::string_view input, Rect* rect, uint32_t format) {
  if (!rect)
    return 0;
  TextMetric tm;
  if (!getTextMetrics(&tm))
    return 0;
  std::string text;
  if (format & dt::kNoPrefix) {
    text.assign(input);
  } else {
    for (size_t i = 0; i < input.size(); ++i) {
      // Skips the ampersand and keeps whatever follows it, so "&a&&b" becomes "a&b". An ampersand
      // at the very end stays.
      if (input[i] == '&' && i + 1 < input.size())
        ++i;
      text.push_back(input[i]);
    }
  }
  const int32_t lineHeight = tm.height + ((format & dt::kExternalLeading) ? tm.externalLeading : 0);
  // At least 1, because layout divides by it.
  const int32_t tabWidth = std::max(1, tm.aveCharWidth * 8);
  const bool tabs = (format & dt::kExpandTabs) != 0;
  // The pieces of a line and its width.
  auto layout = [&](std::string_view line, std::vector<Piece>* pieces) {
    int32_t x = 0;
    size_t start = 0;
    for (;;) {
      const size_t tab = tabs ? line.find('\t', start) : std::string_view::npos;
      const std::string_view part =
          line.substr(start, tab == std::string_view::npos ? line.size() - start : tab - start);
      Size size;
      getTextExtent(part, &size);
      if (pieces && !part.empty())
        pieces->push_back({x, std::string(part)});
      x += size.cx;
      if (tab == std::string_view::npos)
        break;
      // Moves to the next stop strictly beyond x, counted from the start of the line. With stops
      // of 96, both 12 and 95 go to 96, and 96 goes to 192.
      x = (x / tabWidth + 1) * tabWidth;
      start = tab + 1;
    }
    return x;
  };
  std::vector<std::string> lines;
  if (format & dt::kSingleLine) {
    // Line breaks are dropped without a blank in their place, so words on either side of one join.
    std::string one;
    for (char c : text)
      if (c != '\r' && c != '\n')
        one.push_back(c);
    lines.push_back(std::move(one));
  } else {
    // CR, LF and the pair CR LF each end one line. The text after the last break is always added,
    // so "a\n" gives two lines and empty text gives one empty line.
    size_t start = 0;
    for (;;) {
      const size_t end = text.find_first_of("\r\n", start);
      lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos)
        break;
      start = end + 1;
      if (text[end] == '\r' && start < text.size() && text[start] == '\n')
        ++start;
    }
  }
  if ((format & dt::kWordBreak) && !(format & dt::kSingleLine)) {
    const int32_t width = rect->right - rect->left;
    std::vector<std::string> wrapped;
    for (const std::string& line : lines) {
      std::string current;
      size_t i = 0;
      while (i < line.size()) {
        // The next word with the blanks in front of it.
        size_t j = i;
        while (j < line.size() && line[j] == ' ')
          ++j;
        while (j < line.size() && line[j] != ' ')
          ++j;
        const std::string word = line.substr(i, j - i);
        // A line that is still empty accepts any word, so a word wider than the rectangle stays
        // whole. At 12 units a character and a width of 60, "aaa bbb" measures 84 and breaks
        // before "bbb".
        if (!current.empty() && layout(current + word, nullptr) > width) {
          wrapped.push_back(current);
          // The blanks at the break vanish, so that the new line starts with the word itself.
          size_t k = 0;
          while (k < word.size() && word[k] == ' ')
            ++k;
          current = word.substr(k);
        } else {
          current += word;
        }
        i = j;
      }
      wrapped.push_back(current);
    }
    lines = std::move(wrapped);
  }
  const int32_t height = lineHeight * static_cast<int32_t>(lines.size());
  int32_t top = rect->top;
  // Vertical placement applies to single lines only; other text starts at the top.
  if (format & dt::kSingleLine) {
    if (format & dt::kVCenter)
      top = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
    else if (format & dt::kBottom)
      top = rect->bottom - lineHeight;
  }
  if (format & dt::kCalcRect) {
    // Only the right and bottom edges change, and nothing is drawn.
    int32_t widest = 0;
    for (const std::string& line : lines)
      widest = std::max(widest, layout(line, nullptr));
    rect->right = rect->left + widest;
    rect->bottom = rect->top + height;
    return height;
  }
  // The positions computed below are top left corners, so any other alignment is set aside while
  // drawing and put back before either return.
  const uint32_t oldAlign = m->s.align;
  if (oldAlign != 0)
    setTextAlign(0);
  const uint32_t options = (format & dt::kNoClip) ? 0 : eto::kClipped;
  bool ok = true;
  for (size_t n = 0; n < lines.size() && ok; ++n) {
    std::vector<Piece> pieces;
    const int32_t w = layout(lines[n], &pieces);
    // Lines wider than the rectangle start outside it: a width of 96 right-aligned in 0 to 50
    // starts at -46, and the clip option cuts off the rest.
    int32_t x = rect->left;
    if (format & dt::kCenter)
      x = rect->left + (rect->right - rect->left - w) / 2;
    else if (format & dt::kRight)
      x = rect->right - w;
    const int32_t y = top + lineHeight * static_cast<int32_t>(n);
    for (const Piece& p : pieces)
      ok = ok && extTextOut(x + p.x, y, options, options ? rect : nullptr, p.text);
  }
  if (oldAlign != 0)
    setTextAlign(oldAlign);
  if (!ok)
    return 0;
  return (top - rect->top) + height;
}

}  // namespace plat::gdi
