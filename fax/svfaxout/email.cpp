// E-mail recipients: the e-mail library is not part of this build yet, so such a recipient is
// refused with "not supported" rather than dropped without a word.
#include "send_object.h"

namespace svfaxout {

uint32_t sendByEmail(SendObject&, const Recipient&) { return 50; }

}  // namespace svfaxout
