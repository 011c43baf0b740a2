// The WIA scanner driver's scan settings of a window, as its tests ask for a scan: one
// resolution across and down, brightness and contrast in the middle. The user links the
// driver's objects.
#pragma once

#include <cstdint>

#include "device.h"

namespace svtest {

inline qxkawud::ScanSettings scanSettings(uint8_t type, uint8_t depth, uint16_t dpi, uint16_t left, uint16_t top,
                                          uint16_t width, uint16_t height) {
  qxkawud::ScanSettings s;
  s.resolutionX = s.resolutionY = dpi;
  s.offsetX = left;
  s.offsetY = top;
  s.width = width;
  s.height = height;
  s.dataType = type;
  s.depth = depth;
  s.brightness = 128;
  s.contrast = 128;
  return s;
}

}  // namespace svtest
