// How much a dialog's picture control shows: its pixels that differ from the plain background
// (system colour 4) the previews are drawn on. The user links the UI layer.
#pragma once

#include <cstdint>

#include "plat/ui_model.h"

namespace svtest {

// The inked pixels of the control's picture; 0 without a control or a picture.
inline int inkedPixels(const plat::ui::Control* c) {
  int n = 0;
  if (c && c->picture)
    for (int32_t y = 0; y < c->picture->height(); ++y)
      for (int32_t x = 0; x < c->picture->width(); ++x)
        n += c->picture->colorAt(x, y) != plat::ui::getSysColor(4);
  return n;
}

}  // namespace svtest
