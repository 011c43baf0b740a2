// The document of the test application: a page of text and a page with a picture, drawn by the
// same calls whether they go to a printer or straight into a bitmap.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "plat/gdi.h"

namespace svprintapp {

inline constexpr int kPages = 2;

// Draws page 1 (text) or 2 (a picture) on a context of width by height pixels.
inline void drawPage(plat::gdi::Dc& dc, int page, int32_t width, int32_t height) {
  using namespace plat::gdi;
  const int32_t unit = std::max(1, width / 60);
  if (page == 1) {
    LogFont font;
    font.height = -4 * unit;
    std::strcpy(font.faceName, "Arial");
    dc.selectFont(font);
    dc.setTextColor(0x000000);
    dc.setBkMode(kTransparent);
    for (int line = 0; line < 12; ++line) {
      const std::string text = "Line " + std::to_string(line + 1) + ": the quick brown fox jumps over the lazy dog.";
      dc.textOut(4 * unit, 4 * unit + line * 6 * unit, text);
    }
    return;
  }
  dc.selectPen({ps::kSolid, unit / 2 + 1, 0x000000});
  dc.selectBrush({bs::kSolid, 0x2080E0, 0});
  dc.rectangle(4 * unit, 4 * unit, width / 2, height / 3);
  dc.selectBrush({bs::kHatched, 0x00A000, hs::kDiagCross});
  dc.ellipse(width / 3, height / 4, width - 4 * unit, height / 2);
  const Point triangle[] = {
      {4 * unit, height - 4 * unit}, {width / 2, height / 2 + 4 * unit}, {width - 4 * unit, height - 4 * unit}};
  dc.selectBrush({bs::kSolid, 0xC02020, 0});
  dc.polygon(triangle);
}

}  // namespace svprintapp
