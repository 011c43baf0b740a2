// The filtered edits of the fax dialogs: the fax number by the device's dial rules, the name by
// the characters the device can print, the e-mail address in 7 bits, a count in digits, the
// company by length only and a cover memo by its columns. Pasting into a filtered edit beeps and
// inserts nothing (the memo takes a paste whose lines fit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "plat/ui_model.h"

namespace faxedit {

enum class EditRule : uint8_t { kFaxNumber, kName, kEmail, kPlain, kMemo, kDigits };

// Whether a typed character goes into a fax-number field: `caret` is where it goes, `empty`
// whether the field holds nothing, `country` the device's country code.
bool faxNumberAccepts(uint8_t c, size_t caret, bool empty, int32_t country);

// A memo's lines (each ended by CR LF) and the length of the longest, as a cover template's memo
// box takes them.
struct MemoExtent {
  size_t lines = 1, longest = 0;
};
MemoExtent memoExtent(const std::string& memo);

// An edit of a dialog filtered by its rule. The window model reports an edit by its new text: a
// change that inserts one character is a typed key, one that inserts more at once a paste. A
// refused change beeps and puts the text back.
class FilteredEdit {
 public:
  FilteredEdit(EditRule rule, size_t limit) : m_rule(rule), m_limit(limit) {}

  void attach(plat::ui::Dialog* dialog, int id, int32_t country, uint32_t codePage);
  void detach() { m_dialog = nullptr; }
  // The memo's column limit (0: none).
  void setColumns(int columns) { m_columns = columns; }
  // The program sets the text (cut to the limit, not filtered).
  void set(const std::string& text);
  const std::string& text() const { return m_text; }
  // The control's change notification: false when the change was refused.
  bool changed();

 private:
  bool accepts(const std::string& before, const std::string& now, size_t front, const std::string& inserted) const;

  EditRule m_rule;
  size_t m_limit;
  int32_t m_country = 1;
  uint32_t m_codePage = 0;
  int m_columns = 0;
  plat::ui::Dialog* m_dialog = nullptr;
  int m_id = 0;
  std::string m_text;
};

}  // namespace faxedit
