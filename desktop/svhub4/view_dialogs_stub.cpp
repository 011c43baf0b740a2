// Stand-ins for the view's dialogs until their own sources join the library: the name entry
// dialog as a plain model dialog (a prompt, an edit, OK and Cancel) so that Rename works and can
// be driven, and an Options dialog that is cancelled.
#include "plat/ui_model.h"
#include "view_dialogs.h"

namespace svhub4::surface {
namespace {

constexpr int kPromptId = 1001, kNameId = 1002;

}  // namespace

std::optional<std::string> RunNameEntryDialog(plat::HWND owner, const std::string& caption, const std::string& prompt,
                                              int maxChars, bool, const std::string& initial) {
  using plat::ui::ControlKind;
  plat::ui::DialogTemplate t;
  t.caption = caption;
  t.cx = 220;
  t.cy = 70;
  t.controls = {
      {.kind = ControlKind::kStatic, .id = kPromptId, .text = prompt, .x = 7, .y = 7, .cx = 206, .cy = 10},
      {.kind = ControlKind::kEdit, .id = kNameId, .text = initial, .x = 7, .y = 20, .cx = 206, .cy = 14},
      {.kind = ControlKind::kButton,
       .id = plat::ui::kIdOk,
       .text = "OK",
       .x = 109,
       .y = 48,
       .cx = 50,
       .cy = 14,
       .flags = plat::ui::cf::kDefault},
      {.kind = ControlKind::kButton,
       .id = plat::ui::kIdCancel,
       .text = "Cancel",
       .x = 163,
       .y = 48,
       .cx = 50,
       .cy = 14},
  };
  std::string name = initial;
  auto dialog = plat::ui::Dialog::create(t, owner, [&](plat::ui::Dialog& d, const plat::ui::Notification& n) {
    if (n.code == plat::ui::Notify::kClicked && n.id == plat::ui::kIdOk)
      name = d.text(kNameId);
    return false;
  });
  if (!dialog || dialog->runModal() != plat::ui::kIdOk)
    return std::nullopt;
  if (maxChars > 0 && name.size() > static_cast<size_t>(maxChars))
    name.resize(static_cast<size_t>(maxChars));
  return name;
}

int RunOptionsDialog(plat::HWND) { return plat::ui::kIdCancel; }

}  // namespace svhub4::surface
