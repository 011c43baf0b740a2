// Field replacement. Texts carry a mark per byte so that what a field's value brought in (a
// name, a number, a comment from outside) is never taken for a field code or a bracket: it is
// drawn as it stands.
#include "fields.h"

#include "plat/ascii.h"

namespace svcover {

const std::array<const char*, 8> kSenderCodes = {
    "[Sender Name]",    "[Sender Fax Number]", "[Sender Phone Number]", "[Sender E-mail Address]",
    "[Sender Company]", "[Sender Dept./Div.]", "[Sender Job Tilte]",    "[Sender Address]"};
const std::array<const char*, 8> kRecipientCodes = {
    "[Recipient Name]",    "[Recipient Fax Number]", "[Recipient Phone Number]", "[Recipient E-mail Address]",
    "[Recipient Company]", "[Recipient Dept./Div.]", "[Recipient Job Tilte]",    "[Recipient Address]"};

namespace {
constexpr const char* kBeginRepeat = "[Begin Repeat]";
constexpr const char* kEndRepeat = "[End Repeat]";

bool lead(char c) {
  const auto b = static_cast<uint8_t>(c);
  return (b >= 0x80 && b <= 0x9F) || b >= 0xE0;
}
bool templateChar(const Marked& t, size_t i, char c) { return t.s[i] == c && !t.value[i]; }
bool crlfAt(const Marked& t, size_t i) { return i + 1 < t.size() && t.s[i] == '\r' && t.s[i + 1] == '\n'; }
bool endsInCrlf(const Marked& t) { return t.size() >= 2 && t.s[t.size() - 2] == '\r' && t.s[t.size() - 1] == '\n'; }

// The first template bracket character c at or after from (npos for none).
size_t findChar(const Marked& t, char c, size_t from) {
  for (size_t i = from; i < t.size(); ++i)
    if (templateChar(t, i, c))
      return i;
  return std::string::npos;
}
}  // namespace

Marked Marked::sub(size_t pos, size_t n) const {
  Marked out;
  if (pos >= s.size())
    return out;
  out.s = s.substr(pos, n);
  out.value.assign(value.begin() + static_cast<std::ptrdiff_t>(pos),
                   value.begin() + static_cast<std::ptrdiff_t>(pos + out.s.size()));
  return out;
}
void Marked::append(const Marked& other) {
  s += other.s;
  value.insert(value.end(), other.value.begin(), other.value.end());
}
void Marked::appendValue(const std::string& v) {
  s += v;
  value.insert(value.end(), v.size(), 1);
}
void Marked::appendTemplate(std::string_view t) {
  s += t;
  value.insert(value.end(), t.size(), 0);
}

bool atBoundary(const Marked& t, size_t pos) {
  if (pos == 0)
    return true;
  if (pos == 1)
    return !lead(t.s[0]);
  return lead(t.s[pos - 2]) || !lead(t.s[pos - 1]);
}

int countAndClean(Marked& t) {
  const size_t first = findChar(t, '[', 0);
  if (first == std::string::npos || !atBoundary(t, first))
    return 0;
  struct Range {
    size_t from, to;  // [from, to)
  };
  std::vector<Range> cuts;
  int count = 0;
  bool open = false, nested = false;
  size_t start = 0, lastClose = 0;
  int depth = 0;
  for (size_t i = first; i < t.size(); ++i) {
    if (t.value[i])
      continue;
    const char c = t.s[i];
    if (c == '\n' && i > 0 && t.s[i - 1] == '\r') {
      if (open && nested && lastClose) {
        cuts.push_back({start, lastClose});
        depth = 0;
        nested = false;
      }
      open = false;
    } else if (c == ']' && atBoundary(t, i)) {
      if (!open)
        continue;
      --depth;
      if (!nested && depth == 0) {
        ++count;
        open = false;
        continue;
      }
      lastClose = i + 1;
      if (depth <= 0) {
        cuts.push_back({start, i + 1});
        open = false;
        nested = false;
        depth = 0;
      }
    } else if (c == '[' && atBoundary(t, i)) {
      if (open) {
        ++depth;
        nested = true;
      } else {
        open = true;
        start = i;
        depth = 1;
        lastClose = 0;
      }
    }
  }
  if (open && nested && lastClose)
    cuts.push_back({start, lastClose});
  if (!cuts.empty()) {
    Marked out;
    size_t pos = 0;
    for (const Range& r : cuts) {
      if (r.from < pos)
        continue;
      out.append(t.sub(pos, r.from - pos));
      pos = r.to;
      if ((out.size() == 0 || endsInCrlf(out)) && crlfAt(t, pos))
        pos += 2;
    }
    out.append(t.sub(pos));
    t = std::move(out);
  }
  return count;
}

void removeBrackets(Marked& t) {
  size_t open = findChar(t, '[', 0);
  if (open == std::string::npos || !atBoundary(t, open))
    return;
  Marked out = t.sub(0, open);
  for (;;) {
    size_t close = open + 1;
    while (close < t.size() && !(templateChar(t, close, ']') && atBoundary(t, close)))
      ++close;
    if (close >= t.size()) {
      out.append(t.sub(open));  // ends inside an opened bracket: kept once
      break;
    }
    size_t pos = close + 1;
    if ((out.size() == 0 || endsInCrlf(out)) && crlfAt(t, pos))
      pos += 2;
    size_t next = pos;
    while (next < t.size() && !(templateChar(t, next, '[') && atBoundary(t, next)))
      ++next;
    out.append(t.sub(pos, next - pos));
    if (next >= t.size())
      break;
    open = next;
  }
  t = std::move(out);
}

int replaceCode(Marked& t, std::string_view code, const std::string& value) {
  int found = 0;
  size_t from = 0;
  for (;;) {
    size_t at = plat::findNoCase(t.s, code, from);
    if (at == std::string::npos)
      return found;
    bool mine = atBoundary(t, at);
    for (size_t i = at; mine && i < at + code.size(); ++i)
      mine = !t.value[i];
    if (!mine) {
      from = at + 1;
      continue;
    }
    ++found;
    const size_t end = at + code.size() - 1;  // the code's own "]"
    size_t after = end + 1;
    const bool lineStart = at == 0 || (at >= 2 && t.s[at - 2] == '\r' && t.s[at - 1] == '\n');
    if (value.empty() && lineStart && crlfAt(t, after))
      after += 2;
    Marked out = t.sub(0, at);
    out.appendValue(value);
    from = out.size();
    out.append(t.sub(after));
    t = std::move(out);
  }
}

void fillText(Marked& t, const PartyTexts* sender, const PartyTexts* recipient, const FaxTexts* fax) {
  int count = countAndClean(t);
  if (count == 0)
    return;
  auto pass = [&](std::string_view code, const std::string& value) {
    count -= replaceCode(t, code, value);
    return count <= 0;
  };
  if (sender)
    for (size_t i = 0; i < 8; ++i)
      if (pass(kSenderCodes[i], sender->field[i]))
        return;
  if (recipient)
    for (size_t i = 0; i < 8; ++i)
      if (pass(kRecipientCodes[i], recipient->field[i]))
        return;
  if (fax &&
      (pass("[Date]", fax->date) || pass("[Number of Pages]", fax->pageCount) || pass("[Comment]", fax->comment)))
    return;
  removeBrackets(t);
}

void CDrawText::fillFields(const PartyTexts* sender, const PartyTexts* recipient, const FaxTexts* fax, bool whole) {
  Marked work(text);
  if (whole) {
    fillText(work, sender, recipient, fax);
    filled = std::move(work);
  } else {
    const size_t begin = text.find(kBeginRepeat);
    const size_t endCode = text.find(kEndRepeat, begin);
    const size_t blockEnd = endCode + std::string_view(kEndRepeat).size();
    Marked before = work.sub(0, begin);
    Marked block = work.sub(begin, blockEnd - begin);
    Marked after = work.sub(blockEnd);
    fillText(before, sender, recipient, fax);
    if (after.size() != 0)
      fillText(after, sender, recipient, fax);
    filled = std::move(before);
    filled.append(block);
    filled.append(after);
  }
  blocks = {TextBlock{filled.s, textRect}};
}

namespace {

// The screen context measuring is done on: 96 dpi, mapped so that one unit is 0.1 mm.
struct Screen {
  gdi::Bitmap bitmap;
  std::unique_ptr<gdi::Dc> dc;
};
bool openScreen(Screen& s, const TemplateHeader& h) {
  auto b = gdi::Bitmap::create(1, 1, 24);
  if (!b)
    return false;
  s.bitmap = std::move(*b);
  s.dc = gdi::Dc::onBitmap(s.bitmap);
  if (!s.dc)
    return false;
  const int32_t w = std::max(h.pageWidth, 1), ht = std::max(h.pageHeight, 1);
  s.dc->setMapMode(gdi::mm::kIsotropic);
  s.dc->setWindowExt(w, ht);
  s.dc->setViewportExt(std::max(1, s.dc->getDeviceCaps(gdi::caps::kLogPixelsX) * w / 254),
                       std::max(1, s.dc->getDeviceCaps(gdi::caps::kLogPixelsY) * ht / 254));
  return true;
}

// The block body: after "[Begin Repeat]" (a CR LF behind it skipped; with lineStartOnly only
// when the code starts a line) up to "[End Repeat]" (a CR LF before it dropped).
Marked blockBody(const Marked& t, bool lineStartOnly) {
  const size_t begin = t.s.find(kBeginRepeat);
  const size_t end = t.s.find(kEndRepeat, begin);
  if (begin == std::string::npos || end == std::string::npos)
    return {};
  size_t from = begin + std::string_view(kBeginRepeat).size();
  const bool lineStart = begin == 0 || (begin >= 2 && t.s[begin - 2] == '\r' && t.s[begin - 1] == '\n');
  if (crlfAt(t, from) && (!lineStartOnly || lineStart))
    from += 2;
  size_t to = end;
  if (to >= from + 2 && t.s[to - 2] == '\r' && t.s[to - 1] == '\n')
    to -= 2;
  return to > from ? t.sub(from, to - from) : Marked{};
}

Marked recipientEntry(Marked t, const PartyTexts& r) {
  int count = countAndClean(t);
  if (count == 0)
    return t;
  for (size_t i = 0; i < 8 && count > 0; ++i)
    count -= replaceCode(t, kRecipientCodes[i], r.field[i]);
  if (count > 0)
    removeBrackets(t);
  return t;
}

}  // namespace

int replaceFields(CoverTemplate& tpl, Pages& pages, const PartyTexts* sender, const std::vector<PartyTexts>& recipients,
                  const FaxTexts* fax) {
  if (!tpl.loaded())
    return -5;
  CDrawText* repeat = nullptr;
  if (recipients.size() >= 2) {
    for (auto& o : tpl.objects())
      if (o->hasRepeatBlock()) {
        repeat = static_cast<CDrawText*>(o.get());
        break;
      }
    if (!repeat)
      return -2;
  }
  pages.clear();
  pages.list.emplace_back();
  for (auto& o : tpl.objects())
    pages.list[0].push_back(o.get());
  const PartyTexts* first = recipients.empty() ? nullptr : &recipients[0];
  for (CDrawObj* o : pages.list[0])
    o->fillFields(sender, first, fax, o != repeat);
  if (!repeat)
    return 0;

  const TemplateHeader& h = tpl.header();
  Screen screen;
  if (!openScreen(screen, h))
    return -1;
  gdi::Dc& dc = *screen.dc;
  const int32_t overflowPoints = 10;  // "Arial", 10 points

  const Marked kept = repeat->filled;
  const Marked body = blockBody(kept, false);
  Marked tail;
  {
    const size_t end = kept.s.find(kEndRepeat);
    tail = kept.sub(end + std::string_view(kEndRepeat).size());
    if (tail.s == "\r\n")
      tail = {};
  }
  int32_t left = repeat->textRect.left, top = repeat->textRect.top, right = repeat->textRect.right;
  int32_t width = right - left, remaining = repeat->textRect.bottom - repeat->textRect.top;
  repeat->blocks.clear();
  size_t page = 0;
  CDrawText* current = repeat;
  bool firstOnPage = true, placedAny = false, tailPending = tail.size() != 0;
  const Marked before = kept.sub(0, kept.s.find(kBeginRepeat));

  auto entryFor = [&](size_t i) {
    if (!placedAny) {
      Marked e = before;
      e.append(blockBody(kept, true));
      return recipientEntry(e, recipients[i]);
    }
    return recipientEntry(body, recipients[i]);
  };
  for (size_t i = 0; i < recipients.size(); ++i) {
    Marked entry = entryFor(i);
    if (entry.size() == 0)
      continue;
    int32_t gapBefore = 0, gapAfter = 0;
    if (h.separatorOn == 1) {
      const int32_t gap = current->fontHeight + h.separatorPenWidth;
      gapBefore = firstOnPage ? 0 : gap;
      gapAfter = gap;
    }
    int32_t hgt = current->measure(dc, entry.s, width);
    if (page == 0 && tailPending) {
      const int32_t t = current->measure(dc, tail.s, width);
      bool later = false;
      for (size_t j = i + 1; j < recipients.size() && !later; ++j)
        later = recipientEntry(body, recipients[j]).size() != 0;
      const int32_t e = placedAny ? hgt : current->measure(dc, recipientEntry(body, recipients[i]).s, width);
      if (remaining < t + e + hgt + gapAfter + gapBefore || !later) {
        entry.append(tail);
        hgt += t;
        tailPending = false;
      }
    }
    if (remaining < hgt + gapBefore) {
      pages.list.emplace_back();
      ++page;
      left = 200;
      top = 250;
      right = h.pageWidth - 150;
      width = h.pageWidth - 350;
      remaining = h.pageHeight - 500;
      firstOnPage = true;
      auto text = std::make_unique<CDrawText>(dc, "Arial", overflowPoints, gdi::Rect{200, 250, right, 250}, 0);
      current = text.get();
      pages.list[page].push_back(current);
      pages.made.push_back(std::move(text));
      hgt = current->measure(dc, entry.s, width);
      current->rect = current->textRect = {200, 250, right, 250 + hgt};
      gapBefore = 0;
    } else if (gapBefore > 0) {
      auto line =
          std::make_unique<CDrawRect>(h.separatorPenStyle, h.separatorPenWidth, h.separatorPenColor,
                                      gdi::Rect{left, top + gapBefore / 2, right, top + gapBefore / 2}, 3, true);
      pages.list[page].push_back(line.get());
      pages.made.push_back(std::move(line));
      top += gapBefore;
      remaining -= gapBefore;
    }
    const gdi::Rect r{left, top, right, top + hgt};
    if (page > 0 && !firstOnPage) {
      auto text = std::make_unique<CDrawText>(dc, "Arial", overflowPoints, r, 0);
      current = text.get();
      pages.list[page].push_back(current);
      pages.made.push_back(std::move(text));
    }
    current->blocks.push_back({entry.s, r});
    firstOnPage = false;
    placedAny = true;
    top += hgt;
    remaining -= hgt;
  }
  return 0;
}

}  // namespace svcover
