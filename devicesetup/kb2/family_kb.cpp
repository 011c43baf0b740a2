// The device family of the library built as kb.dll.
#include "setup.h"

namespace devsetup {

Family libraryFamily() { return Family::kKB; }
const char* libraryName() { return "kb"; }

}  // namespace devsetup
