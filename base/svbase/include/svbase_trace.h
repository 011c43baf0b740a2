// The one trace macro of the suite's libraries: a line goes to SvBaseDebugTrace only when the
// trace facility wants it, so that with tracing off nothing is formatted and the arguments are
// not evaluated.
//
//   SV_TRACE(SVBASE_TRACE_SVLINK, 1, "open %s = %u\n", name, status);
//
// Work done only to build trace text (a hex dump, a table) goes under `if (SV_TRACING(m, l))`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "svbase.h"

#define SV_TRACING(modules, level) (SvBaseDebugWanted((modules), (level)) != 0)

#define SV_TRACE(modules, level, ...)                    \
  do {                                                   \
    if (SV_TRACING(modules, level))                      \
      SvBaseDebugTrace((modules), (level), __VA_ARGS__); \
  } while (0)

namespace svbase {

// Appends each byte as two lower-case hex digits ("%02x"), each followed by `separator` unless it
// is 0: the hex dumps of trace lines, without a formatting call per byte.
inline void appendHex(std::string& line, const uint8_t* bytes, size_t count, char separator = 0) {
  static constexpr char kDigits[] = "0123456789abcdef";
  line.reserve(line.size() + count * (separator ? 3 : 2));
  for (size_t i = 0; i < count; ++i) {
    line += kDigits[bytes[i] >> 4];
    line += kDigits[bytes[i] & 0x0F];
    if (separator)
      line += separator;
  }
}

}  // namespace svbase
