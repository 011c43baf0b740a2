// The help file the address book's dialogs hand to the help window.
#pragma once

#include <cstddef>
#include <string>

namespace svabprov {

inline constexpr size_t kWholeFolder = std::string::npos;

// `name` (the suite's "SvFax.hlp" when it is empty) in the suite's program folder as the
// registry names it, the folder cut to `folderLimit` characters; with no folder in the registry,
// the name after a lone backslash.
std::string helpPath(const std::string& name, size_t folderLimit = kWholeFolder);

}  // namespace svabprov
