// Trace lines of svlink: SvBase when it is linked, quiet otherwise.
#pragma once

#include <cstdint>

namespace svl {

// Module bit of svlink in the trace switches.
inline constexpr uint16_t kTraceModule = 0x0001;

void trace(uint16_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace svl
