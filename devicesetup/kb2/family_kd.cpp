// The device family of the library built as kd.dll.
#include "setup.h"

namespace devsetup {

Family libraryFamily() { return Family::kKD; }
const char* libraryName() { return "kd"; }

}  // namespace devsetup
