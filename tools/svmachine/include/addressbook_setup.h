// The lay-out step of the address book: the service list that the suite's installer writes, so
// that a new machine offers the address book services of the suite.
#pragma once

#include <vector>

#include "machine_setup.h"

namespace svmachine {

// address book services (410): "SVUABSVC.inf" in the system folder names the personal address
// book service "WAB" (svabwab.dll, WABServiceEntry) and the messaging service "MAPI"
// (svabmapi.dll, MAPIServiceEntry) in its "Services" section and in a section of each; the
// file's other services and sections stay as they are.
std::vector<LayoutStep> addressBookSteps();

}  // namespace svmachine
