// The library's strings.
#include "resources.h"

#include <mutex>

#include "plat/ui_model.h"

namespace svfaxout {

std::string loadText(int id) {
  static std::once_flag once;
  std::call_once(once, [] {
    plat::ui::ResourceTable t;
    t.strings = {
        {kStringSendFax, "Send Fax"},
        {kStringCaption, "Sorvana Send Fax"},
        {kStringProcessingError, "Error processing document. Could not send this fax."},
        {kStringDeliveryError, "Could not deliver fax to one or more of the recipients."},
        {kStringNoMail, "The mail interface is not available.\nYou may need to re-install your e-mail system."}};
    plat::ui::registerResources(kComponent, std::move(t));
  });
  return plat::ui::loadString(kComponent, id).value_or("");
}

}  // namespace svfaxout
