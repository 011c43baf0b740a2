// Trace lines and memory of svcommands.
#include "support.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#if SV_HAVE_SVBASE
#include "svbase.h"
#endif

namespace svc {

namespace {
void traceV(uint16_t level, const char* format, va_list args) {
#if SV_HAVE_SVBASE
  // The trace facility formats by itself; hand the line over already formatted so that the
  // argument list is read exactly once.
  char line[1100];
  std::vsnprintf(line, sizeof line, format, args);
  SvBaseDebugTrace(kTraceModule, level, "%s", line);
#else
  (void)level;
  (void)format;
  (void)args;
#endif
}
}  // namespace

void trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  traceV(1, format, args);
  va_end(args);
}

void* memAlloc(size_t size) {
#if SV_HAVE_SVBASE
  return SvBaseMemAlloc(0, static_cast<uint32_t>(size));
#else
  return std::calloc(1, size ? size : 1);
#endif
}

void memFree(void* p) {
  if (!p)
    return;
#if SV_HAVE_SVBASE
  SvBaseMemFree(p);
#else
  std::free(p);
#endif
}

}  // namespace svc
