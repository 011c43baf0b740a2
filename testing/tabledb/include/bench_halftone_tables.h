// Halftone tables that the printer library's benchmark and the table reader's fuzz target both
// write into their table files.
#pragma once

#include <cstdint>
#include <vector>

#include "tabledb_writer.h"

namespace svtest::tabledb {

// The tone curves of the eight planes, each the identity ramp in sixteenths of a grey step (0 to
// 4,080).
inline TypedTable identityToneCurves() {
  std::vector<int16_t> curve(256);
  for (int i = 0; i < 256; ++i)
    curve[i] = int16_t(16 * i);
  TypedTable curves("HTTCS000");
  curves.inlineValue(8);
  for (uint32_t p = 0; p < 8; ++p) {
    TypedTable c("HTTRC000");
    c.inlineValue(p).inlineValue(0).inlineValue(0).inlineValue(4080).arrayI16(curve);
    curves.nested(c);
  }
  return curves;
}

// The coefficients of an error diffusion to its four neighbours (at the fixed offsets the library
// takes): the weight sets, four weights each, and the set every one of the 256 levels uses.
inline TypedTable diffusionCoefficients(const std::vector<uint8_t>& weightSets, uint8_t setOfEachLevel) {
  TypedTable coef("HTEDCOF000");
  coef.inlineValue(4)
      .inlineValue(0)
      .arrayI8({1, 0, 0, 1, -1, 1, -2, 1})
      .arrayU8(weightSets)
      .arrayU8(std::vector<uint8_t>(256, setOfEachLevel));
  return coef;
}

}  // namespace svtest::tabledb
