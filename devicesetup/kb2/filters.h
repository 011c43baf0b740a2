// The filtered edit fields of the dialogs: each refuses, with a beep, the characters the device
// cannot store or dial, and refuses pasting.
#pragma once

#include <cstdint>
#include <string>

#include "plat/mfc.h"

namespace devsetup {

enum class EditKind : uint8_t {
  kFaxNumber,  // digits, space, "+"
  kName,       // what the device accepts for the system code page and the device's country
  kDigits,     // digits
  kPrefix,     // digits, "#", "*", "P", "p"
};

// Whether a typed character passes (the editing control characters 3, 8, 24, 26 and 127 always do).
bool acceptsChar(EditKind kind, uint8_t c, uint32_t codePage, int32_t country);

// A PBX prefix as the edit shows it once it loses the focus: leading pauses dropped, normalised
// for the country (a refused text stays as it was).
std::string normalisedPrefix(const std::string& text, int32_t country);

// The system ANSI code page as the registry gives it ("ACP" under the code page key); 0 when
// it cannot be read.
uint32_t systemCodePage();

// An edit of a dialog filtered as its kind says. The window model reports an edit by its new
// text: a change that inserts one character is a typed key, one that inserts more at once comes
// from the clipboard. A refused change beeps and puts the text back.
class FilteredEdit {
 public:
  FilteredEdit(EditKind kind, int32_t country, size_t limit = 0)
      : m_kind(kind), m_country(country), m_codePage(kind == EditKind::kName ? systemCodePage() : 0), m_limit(limit) {}

  // Takes over the control of the dialog with its current text.
  void attach(plat::ui::Dialog* dialog, int id);
  int id() const { return m_id; }
  // The program sets the text (no filtering).
  void set(const std::string& text);
  const std::string& text() const { return m_text; }
  // The control's change notification: false when the change was refused.
  bool changed();

 private:
  EditKind m_kind;
  int32_t m_country;
  uint32_t m_codePage;
  size_t m_limit;
  plat::ui::Dialog* m_dialog = nullptr;
  int m_id = 0;
  std::string m_text;
};

}  // namespace devsetup
