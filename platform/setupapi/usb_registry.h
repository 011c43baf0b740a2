// Where the device entries of the simulated USB devices lie in the machine's registry.
#pragma once

#include <string>

#include "plat/registry.h"
#include "plat/setupapi.h"

namespace plat::usbreg {

// The value of a device's enumeration key that names its parent device's instance id: the
// machine keeps its device tree in the registry. A device without it hangs below the root.
inline constexpr char kParentIdValue[] = "ParentId";

// "SYSTEM\CurrentControlSet\Control\DeviceClasses\{...}" of an interface class (lower case).
std::string deviceClassesKey(const Guid& classGuid);

// Deletes a key with everything below it, whatever the Windows family; a missing key is no
// failure.
bool deleteTree(HKEY parent, const std::string& path);

}  // namespace plat::usbreg
