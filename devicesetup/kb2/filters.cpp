// The four filters of the edit fields and the PBX prefix's normalisation.
#include "filters.h"

#include <cstring>

#include "plat/registry.h"
#include "plat/text.h"
#include "plat/ui.h"
#include "svbase_types.h"
#include "svcore.h"

namespace devsetup {

namespace {

bool isControl(uint8_t c) { return c == 3 || c == 8 || c == 24 || c == 26 || c == 127; }
bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

bool acceptsChar(EditKind kind, uint8_t c, uint32_t codePage, int32_t country) {
  if (isControl(c))
    return true;
  switch (kind) {
    case EditKind::kFaxNumber:
      return isDigit(c) || c == ' ' || c == '+';
    case EditKind::kDigits:
      return isDigit(c);
    case EditKind::kPrefix:
      return isDigit(c) || c == '#' || c == '*' || c == 'P' || c == 'p';
    case EditKind::kName:
      if (plat::IsDBCSLeadByteEx(codePage, c))
        return false;
      return SvCoreValidChar(c, codePage, static_cast<uint32_t>(country)) != 0;
  }
  return false;  // unreachable: every kind is handled above
}

std::string normalisedPrefix(const std::string& text, int32_t country) {
  std::string t = text.substr(0, 29) + "P";
  size_t skip = 0;
  while (skip < t.size() && (t[skip] == 'P' || t[skip] == 'p'))
    ++skip;
  char buffer[SVBASE_PHONE_MAX + 1] = {};
  std::strncpy(buffer, t.c_str() + skip, SVBASE_PHONE_MAX);
  if (SvCoreNormPhone(nullptr, buffer, static_cast<uint32_t>(country)) == 0)
    return text;
  std::string out = buffer;
  if (!out.empty())
    out.pop_back();
  return out;
}

uint32_t systemCodePage() {
  plat::RegKey k;
  if (k.open(plat::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage") != 0)
    return 0;
  const auto acp = k.readString("ACP");
  return acp ? static_cast<uint32_t>(std::strtoul(acp->c_str(), nullptr, 10)) : 0;
}

void FilteredEdit::attach(plat::ui::Dialog* dialog, int id) {
  m_dialog = dialog;
  m_id = id;
  m_text = dialog ? dialog->text(id) : std::string();
}

void FilteredEdit::set(const std::string& text) {
  m_text = m_limit ? text.substr(0, m_limit) : text;
  if (m_dialog)
    m_dialog->setText(m_id, m_text);
}

bool FilteredEdit::changed() {
  if (!m_dialog)
    return false;
  const std::string now = m_dialog->text(m_id);
  if (now == m_text)
    return true;
  // The run that replaced another: the common start and end of the two texts stay. No run at
  // all is a deletion, one character a typed key (over a selection or not), more a paste.
  size_t front = 0;
  while (front < m_text.size() && front < now.size() && now[front] == m_text[front])
    ++front;
  size_t back = 0;
  while (back < m_text.size() - front && back < now.size() - front &&
         now[now.size() - 1 - back] == m_text[m_text.size() - 1 - back])
    ++back;
  const std::string inserted = now.substr(front, now.size() - front - back);
  const bool ok = inserted.empty() || (inserted.size() == 1 &&
                                       acceptsChar(m_kind, static_cast<uint8_t>(inserted[0]), m_codePage, m_country) &&
                                       (m_limit == 0 || now.size() <= m_limit));
  if (!ok) {
    (void)plat::MessageBeep(0);
    m_dialog->setText(m_id, m_text);
    return false;
  }
  m_text = now;
  return true;
}

}  // namespace devsetup
