// A seam of the handle table for its own tests, which link the library's objects: the counter
// that gives the numbers, so that the wrap after the last 32-bit number can be reached without
// four thousand million calls. Not an export: the shared libraries keep it hidden.
#pragma once

#include <cstdint>

namespace svbase {

// The next handle number is number + 1, or 1 after the last 32-bit number.
void setNextHandleNumber(uint32_t number);

}  // namespace svbase
