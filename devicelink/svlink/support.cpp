// Trace lines of svlink.
#include "support.h"

#include <cstdarg>
#include <cstdio>

#include "svbase.h"

namespace svl {

void trace(uint16_t level, const char* format, ...) {
  char line[1100];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  SvBaseDebugTrace(kTraceModule, level, "%s", line);
}

}  // namespace svl
