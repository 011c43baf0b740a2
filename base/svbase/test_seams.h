// Seams that let the tests reach states a test cannot wait for. Not part of the interface:
// not declared in the public headers and not in the ordinal table.
#pragma once

#include <cstdint>

extern "C" {
// Sets the counter from which the handle table gives its next number (the next handle is
// number + 1, or 1 after the last 32-bit number).
__attribute__((visibility("default"))) void SvBaseTestSetNextHandleNumber(uint32_t number);
__attribute__((visibility("default"))) void SvCoreTestSetNextHandleNumber(uint32_t number);
}
