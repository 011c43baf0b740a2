// Context help of the pages and dialogs: every control paired with its help context id, handed
// to WinHelp with the help file beside the library.
#include <vector>

#include "pages.h"
#include "plat/html_help.h"
#include "plat/ui_model.h"
#include "setup.h"

namespace devsetup {

std::vector<uint32_t> helpPairs(const plat::ui::Dialog& d) {
  using K = plat::ui::ControlKind;
  std::vector<uint32_t> pairs;
  const auto& controls = d.controls();
  for (size_t i = 0; i < controls.size(); ++i) {
    const plat::ui::Control& c = controls[i];
    if (c.id <= 0)
      continue;
    uint32_t context = kNoHelp;
    if (c.kind == K::kStatic) {
      // A label carries the context of the control it names, the one after it.
      if (i + 1 < controls.size() && controls[i + 1].id > 0 && controls[i + 1].kind != K::kStatic &&
          controls[i + 1].kind != K::kGroupBox)
        context = kHelpContextBase | static_cast<uint32_t>(controls[i + 1].id);
    } else if (c.kind != K::kGroupBox) {
      context = kHelpContextBase | static_cast<uint32_t>(c.id);
    }
    pairs.push_back(static_cast<uint32_t>(c.id));
    pairs.push_back(context);
  }
  pairs.push_back(0);
  pairs.push_back(0);
  return pairs;
}

BOOL showContextHelp(const plat::ui::Dialog* d, int controlId) {
  if (!d)
    return FALSE;
  const std::vector<uint32_t> pairs = helpPairs(*d);
  return plat::ui::winHelp(d->hwnd(), current().helpPath, plat::ui::help::kWmHelp, controlId, pairs.data()) ? TRUE
                                                                                                            : FALSE;
}

void showHtmlHelp(plat::HWND owner) {
  std::string file = current().helpPath;
  if (const size_t dot = file.rfind('.'); dot != std::string::npos)
    file.resize(dot);
  file += ".CHM";
  (void)plat::HtmlHelp(owner, file.c_str(), plat::hh::kDisplayTopic, 0);
}

}  // namespace devsetup
