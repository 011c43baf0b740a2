// Where the device entries of the simulated USB devices lie in the machine's registry.
#pragma once

#include <string>

#include "plat/setupapi.h"

namespace plat::usbreg {

// "SYSTEM\CurrentControlSet\Control\DeviceClasses\{...}" of an interface class (lower case).
std::string deviceClassesKey(const Guid& classGuid);

}  // namespace plat::usbreg
