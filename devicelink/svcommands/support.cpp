// Trace lines and memory of svcommands.
#include "support.h"

#include <cstdarg>
#include <cstdio>

#include "svbase.h"

namespace svc {

namespace {
void traceV(uint16_t level, const char* format, va_list args) {
  // The trace facility formats by itself; hand the line over already formatted so that the
  // argument list is read exactly once.
  char line[1100];
  std::vsnprintf(line, sizeof line, format, args);
  SvBaseDebugTrace(kTraceModule, level, "%s", line);
}
}  // namespace

void trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  traceV(1, format, args);
  va_end(args);
}

void* memAlloc(size_t size) {
  return SvBaseMemAlloc(0, static_cast<uint32_t>(size));
}

void memFree(void* p) {
  if (!p)
    return;
  SvBaseMemFree(p);
}

}  // namespace svc
