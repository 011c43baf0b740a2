// The one trace macro of the suite's libraries: a line goes to SvBaseDebugTrace only when the
// trace facility wants it, so that with tracing off nothing is formatted and the arguments are
// not evaluated.
//
//   SV_TRACE(SVBASE_TRACE_SVLINK, 1, "open %s = %u\n", name, status);
//
// Work done only to build trace text (a hex dump, a table) goes under `if (SV_TRACING(m, l))`.
#pragma once

#include "svbase.h"

#define SV_TRACING(modules, level) (SvBaseDebugWanted((modules), (level)) != 0)

#define SV_TRACE(modules, level, ...)                        \
  do {                                                       \
    if (SV_TRACING(modules, level))                          \
      SvBaseDebugTrace((modules), (level), __VA_ARGS__);     \
  } while (0)
