// The dialog that asks whether a colour fax the recipient refused is to be sent in black and
// white, and the scheduler's other resources.
#include <cstdio>
#include <mutex>

#include "plat/ui_model.h"
#include "sched_dialog.h"

namespace sched {

void registerSchedResources() {
  static std::once_flag once;
  std::call_once(once, [] {
    using K = plat::ui::ControlKind;
    namespace cf = plat::ui::cf;
    plat::ui::ResourceTable t;
    t.strings = {{kSentNameString, "Sent%05d.PGJ"},
                 {kColourTextString,
                  "The recipient < %s %s > cannot receive a colour fax. Do you want to resend the fax in black and "
                  "white, or cancel the transmission ?"}};
    t.dialogs[kColourDialog] = plat::ui::DialogTemplate{
        "Sorvana Fax Not Sent!",
        236,
        92,
        "MS Sans Serif",
        8,
        {{K::kIcon, -1, "106", 10, 10, 20, 20, 0},
         {K::kStatic, kColourHeading, "Colour Fax Transmission Failed!", 40, 10, 186, 12, cf::kNoPrefix},
         {K::kStatic, kColourText, "", 40, 28, 186, 36, cf::kNoPrefix},
         {K::kButton, plat::ui::kIdOk, "&Resend in B/W", 62, 70, 60, 14, cf::kDefault},
         {K::kButton, plat::ui::kIdCancel, "&Cancel", 130, 70, 50, 14, 0}}};
    plat::ui::registerResources(kComponent, std::move(t));
  });
}

bool askResendInBlackAndWhite(const std::string& name, const std::string& number) {
  registerSchedResources();
  const plat::ui::ResourceTable* table = plat::ui::resourcesOf(kComponent);
  const std::string format = plat::ui::loadString(kComponent, kColourTextString).value_or("%s %s");
  char text[512];
  std::snprintf(text, sizeof text, format.c_str(), name.c_str(), number.c_str());
  // No owner: the scheduler runs on a thread without windows of its own.
  auto dialog = plat::ui::Dialog::create(table->dialogs.at(kColourDialog), 0,
                                         [t = std::string(text)](plat::ui::Dialog& d, const plat::ui::Notification& n) {
                                           if (n.code == plat::ui::Notify::kInit)
                                             d.setText(kColourText, t);
                                           return false;
                                         });
  return dialog && dialog->runModal() == plat::ui::kIdOk;
}

}  // namespace sched
