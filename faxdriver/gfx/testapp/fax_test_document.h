// The pages the fax printing test application prints, shared with the tests that check them:
// text, a frame and a slanting line (so that a page turned the wrong way shows), and coloured
// areas on the colour page, all in the device's pixels.
#pragma once

#include <cstring>
#include <string>

#include "plat/gdi.h"

namespace svfaxprintapp {

struct Document {
  const char* name;
  int16_t orientation;  // 1 portrait, 2 landscape
  int16_t colour;       // 1 monochrome, 2 colour
};
inline constexpr Document kDocuments[] = {
    {"Portrait text", 1, 1},
    {"Landscape page", 2, 1},
    {"Colour page", 1, 2},
};

inline void drawPage(plat::gdi::Dc& dc, int32_t width, int32_t height, bool colours) {
  plat::gdi::LogFont font;
  font.height = -height / 60;
  std::strcpy(font.faceName, "Arial");
  dc.selectFont(font);
  dc.setBkMode(plat::gdi::kTransparent);
  for (int32_t line = 0; line < 20; ++line)
    dc.textOut(width / 12, height / 10 + line * height / 30,
               "Line " + std::to_string(line + 1) + ": the quick brown fox jumps over the lazy dog.");
  dc.rectangle(width / 20, height / 20, width - width / 20, height - height / 20);
  dc.moveTo(0, 0);
  dc.lineTo(width / 3, height / 5);
  if (colours) {
    dc.fillRect({width / 10, height * 3 / 4, width / 3, height * 7 / 8},
                plat::gdi::LogBrush{.color = plat::gdi::rgb(255, 0, 0)});
    dc.fillRect({width / 2, height * 3 / 4, width * 3 / 4, height * 7 / 8},
                plat::gdi::LogBrush{.color = plat::gdi::rgb(0, 0, 255)});
  }
}

}  // namespace svfaxprintapp
