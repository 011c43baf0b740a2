// The setup dialogs of the core: "Address Books" over a profile's services and "Register
// Address Book", which picks a service of the system service list. They are installed as the
// Address Books dialog of profile administration when the library is loaded.
#pragma once

#include <string>

#include "svabcore.h"

namespace svab {

// Dialog and control ids.
inline constexpr int kAddressBooksDialog = 103;
inline constexpr int kRegisterDialog = 104;
inline constexpr int kServiceList = 1005;
inline constexpr int kRegisterButton = 1006;
inline constexpr int kDeleteButton = 1007;
inline constexpr int kEditButton = 1008;
inline constexpr int kBooksLabel = 2005;
inline constexpr int kAvailableLabel = 2006;

// Dialog 103 modally over the services; true when it ended with OK.
bool runAddressBooksDialog(UIParam window, IUABServiceAdmin* services);
// Dialog 104: the chosen service name (at most 64 characters), empty when none; false unless OK.
bool runRegisterDialog(UIParam window, std::string& serviceName);

}  // namespace svab
