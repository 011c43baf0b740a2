// Trace lines of svlink.
#include "support.h"

#include <cstdarg>
#include <cstdio>

#if SV_HAVE_SVBASE
#include "svbase.h"
#endif

namespace svl {

void trace(uint16_t level, const char* format, ...) {
#if SV_HAVE_SVBASE
  char line[1100];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  SvBaseDebugTrace(kTraceModule, level, "%s", line);
#else
  (void)level;
  (void)format;
#endif
}

}  // namespace svl
