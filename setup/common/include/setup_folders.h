// The folders the setup libraries resolve from an INF's directory ids.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace svsetup_common {

// The folder of an NT directory id (10 the Windows folder, 11 and 66002 the system folder, 12 its
// IOSUBSYS, 23 its COLOR, 66000 the printer driver folder, 66001 the print processor folder, 66003
// the driver folder's "Color" sibling), without a trailing backslash. None for an id without a
// folder, and none after a message box captioned "GetNTLDIDString" when the spooler cannot name
// its folder or the folder does not fit a path.
std::optional<std::string> ntLdidFolder(uint32_t id);

}  // namespace svsetup_common
