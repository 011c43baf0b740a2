// The dialogs the view's commands open, built beside the view: the name entry dialog of Rename
// and the Options dialog. The view calls them through these two functions only.
#pragma once

#include <optional>
#include <string>

#include "plat/window.h"

namespace svhub4::surface {

// The name entry dialog: the new name, or nothing when cancelled. At most maxChars characters;
// documentMode selects the name without its extension at first.
std::optional<std::string> RunNameEntryDialog(plat::HWND owner, const std::string& caption, const std::string& prompt,
                                              int maxChars, bool documentMode, const std::string& initial);
// The Options dialog, modal: its result (IDOK, IDCANCEL, or -1 when it could not be shown).
int RunOptionsDialog(plat::HWND owner);

}  // namespace svhub4::surface
