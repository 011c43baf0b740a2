// The character rules of the fax dialogs' edits.
#include "edit_filters.h"

#include <algorithm>

#include "plat/text.h"
#include "plat/ui.h"
#include "svcore.h"

namespace faxedit {

MemoExtent memoExtent(const std::string& memo) {
  MemoExtent e;
  for (size_t at = 0;;) {
    const size_t end = memo.find("\r\n", at);
    e.longest = std::max(e.longest, (end == std::string::npos ? memo.size() : end) - at);
    if (end == std::string::npos)
      return e;
    ++e.lines;
    at = end + 2;
  }
}

// Filters what is typed into an edit by re-reading its whole text after a change. changed()
// compares that text with the last accepted copy, takes the replaced run as the inserted text and
// asks accepts(), which applies the length limit and then the field's rule. An accepted text
// becomes the new copy; a refused one is overwritten with the old copy. attach() must come first,
// since without a dialog changed() answers false. The fax-number rule lets control characters
// pass, refuses a leading space, and varies '.', 'R' and 'C' by country: country 1 takes 'R'
// anywhere, country 0 nowhere, others only in an empty field.
bool faxNumberAccepts(uint8_t c, size_t caret, bool empty, int32_t country) {
  if (c < 32)
    return true;
  if ((c >= '0' && c <= '9') || c == '#' || c == '*' || c == '+' || c == '(' || c == ')' || c == '-' || c == ',' ||
      c == 'P' || c == 'p' || c == 'T')
    return true;
  switch (c) {
    case ' ':
      return caret != 0;
    case '.':
      return country > 2 || country < 0;
    case 'R':
      return country == 1 || (country != 0 && empty);
    case 'C':
      return country == 3;
    default:
      return false;
  }
}

void FilteredEdit::attach(plat::ui::Dialog* dialog, int id, int32_t country, uint32_t codePage) {
  m_dialog = dialog;
  m_id = id;
  m_country = country;
  m_codePage = codePage;
  m_text = dialog ? dialog->text(id) : std::string();
}

// m_text is stored before the control is written, so a changed() call that reads this same text
// back finds no difference and applies no rule.
void FilteredEdit::set(const std::string& text) {
  m_text = text.substr(0, m_limit);
  if (m_dialog)
    m_dialog->setText(m_id, m_text);
}

bool FilteredEdit::accepts(const std::string& before, const std::string& now, size_t front,
                           const std::string& inserted) const {
  // The limit counts bytes and comes ahead of the rules, so it binds plain and memo fields too.
  if (now.size() > m_limit)
    return false;
  if (m_rule == EditRule::kPlain || inserted.empty())
    return true;
  if (m_rule == EditRule::kMemo) {
    // Line ends always pass; other characters only while each line stays within the columns.
    if (m_columns <= 0)
      return true;
    size_t start = 0;
    // The bound is <= so that an empty last line is visited too; at the end of the text start
    // becomes size + 1, which ends the loop. "ab\r\ncde" measures 2, then 3.
    while (start <= now.size()) {
      size_t end = now.find('\n', start);
      if (end == std::string::npos)
        end = now.size();
      size_t length = end - start;
      if (length > 0 && now[end - 1] == '\r')
        --length;
      if (length > static_cast<size_t>(m_columns))
        return false;
      start = end + 1;
    }
    return true;
  }
  if (inserted.size() != 1)
    return false;  // pasted
  const auto c = static_cast<uint8_t>(inserted[0]);
  if (c >= 0x80 && plat::IsDBCSLeadByteEx(m_codePage, c))
    return false;  // a double-byte character from an input method
  switch (m_rule) {
    case EditRule::kFaxNumber:
      return faxNumberAccepts(c, front, before.empty(), m_country);
    case EditRule::kName:
      return c < 32 || SvCoreValidChar(c, m_codePage, static_cast<uint32_t>(m_country)) != 0;
    case EditRule::kEmail:
      return c < 128;
    case EditRule::kDigits:
      return c >= '0' && c <= '9';
    default:
      return true;
  }
}

bool FilteredEdit::changed() {
  if (!m_dialog)
    return false;
  const std::string now = m_dialog->text(m_id);
  if (now == m_text)
    return true;
  // The run that replaced another: the common start and end of the two texts stay.
  size_t front = 0;
  while (front < m_text.size() && front < now.size() && now[front] == m_text[front])
    ++front;
  size_t back = 0;
  // Stopping short of front keeps the two common parts from overlapping: "11" changed to "111"
  // gives front 2, back 0 and the inserted text "1".
  while (back < m_text.size() - front && back < now.size() - front &&
         now[now.size() - 1 - back] == m_text[m_text.size() - 1 - back])
    ++back;
  const std::string inserted = now.substr(front, now.size() - front - back);
  if (!accepts(m_text, now, front, inserted)) {
    (void)plat::MessageBeep(0xFFFFFFFF);
    m_dialog->setText(m_id, m_text);
    return false;
  }
  m_text = now;
  return true;
}

}  // namespace faxedit
