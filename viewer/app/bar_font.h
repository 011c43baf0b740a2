// The font the viewer's bars write their texts in, the 8-point "MS Sans Serif", selected into a
// device context of its own on a scratch bitmap for measuring.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "plat/gdi.h"

namespace viewer {

class BarFontDc {
 public:
  BarFontDc() : m_bitmap(plat::gdi::Bitmap::create(1, 1, 24)) {
    if (!m_bitmap)
      return;
    m_dc = plat::gdi::Dc::onBitmap(*m_bitmap);
    plat::gdi::LogFont f;
    f.height = -11;
    std::strcpy(f.faceName, "MS Sans Serif");
    (void)m_dc->selectFont(f);
  }
  BarFontDc(const BarFontDc&) = delete;
  BarFontDc& operator=(const BarFontDc&) = delete;

  // The context with the font selected; null when no scratch bitmap could be made.
  plat::gdi::Dc* dc() const { return m_dc.get(); }

 private:
  plat::Result<plat::gdi::Bitmap> m_bitmap;
  std::unique_ptr<plat::gdi::Dc> m_dc;  // draws on m_bitmap, so it goes first
};

// The width of the text in the bars' font; 0 when it cannot be measured.
inline int32_t barTextWidth(const std::string& text) {
  const BarFontDc measure;
  plat::gdi::Size s;
  return measure.dc() && measure.dc()->getTextExtent(text, &s) ? s.cx : 0;
}

}  // namespace viewer
