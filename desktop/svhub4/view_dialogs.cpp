// The view's dialogs: Rename asks through the name entry dialog, Options opens the Options
// dialog (dialogs.h).
#include "view_dialogs.h"
#include "dialogs.h"
#include "plat/ui_model.h"

namespace svhub4::surface {

std::optional<std::string> RunNameEntryDialog(plat::HWND owner, const std::string& caption, const std::string& prompt,
                                              int maxChars, bool documentMode, const std::string& initial) {
  NameRequest request;
  request.title = caption;
  request.prompt = prompt;
  request.name = initial;
  request.lengthLimit = maxChars > 0 ? maxChars : -1;
  request.keepExtension = documentMode;
  if (askName(owner, request) != plat::ui::kIdOk)
    return std::nullopt;
  return request.name;
}

int RunOptionsDialog(plat::HWND owner) { return static_cast<int>(showOptions(owner)); }

}  // namespace svhub4::surface
