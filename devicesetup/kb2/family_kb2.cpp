// The device family of the library built as KB2.dll.
#include "setup.h"

namespace devsetup {

Family libraryFamily() { return Family::kKB2; }
const char* libraryName() { return "KB2"; }

}  // namespace devsetup
