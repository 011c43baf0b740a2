// The command line that the acquisition programs (the TWAIN one and the WIA one) share: the pixel
// kind (--colour, --grey, --bw), the resolution (--dpi N, from 1 to 2400) and one output file;
// each program's own options are read first.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "plat/scan_test_page.h"

namespace plat::scanargs {

struct Common {
  std::optional<testpage::PixelKind> kind;  // the last one given
  std::optional<uint32_t> dpi;
  std::string output;
};

// A program's own value for a pixel kind.
template <class T>
T byKind(testpage::PixelKind kind, T colour, T grey, T blackWhite) {
  return kind == testpage::PixelKind::Colour ? colour : kind == testpage::PixelKind::Grey ? grey : blackWhite;
}

// Reads argv[1] on: each argument goes first to `own(argument, next)` (`next`: the argument after
// it, null at the end), which answers how many arguments it took, 0 for one that is not the
// program's own. False for an argument neither knows, a bad resolution or no output file.
template <class Own>
bool parse(int argc, char** argv, Common& common, Own own) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (const int took = own(a, next); took > 0) {
      i += took - 1;
    } else if (a == "--colour" || a == "--grey" || a == "--bw") {
      common.kind = a == "--colour" ? testpage::PixelKind::Colour
                    : a == "--grey" ? testpage::PixelKind::Grey
                                    : testpage::PixelKind::BlackWhite;
    } else if (a == "--dpi" && next) {
      char* end = nullptr;
      const unsigned long dpi = std::strtoul(next, &end, 10);
      if (*end != 0 || dpi == 0 || dpi > 2400)
        return false;
      common.dpi = uint32_t(dpi);
      ++i;
    } else if (!a.empty() && a[0] != '-' && common.output.empty()) {
      common.output = a;
    } else {
      return false;
    }
  }
  return !common.output.empty();
}

}  // namespace plat::scanargs
