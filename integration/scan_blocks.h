// What the scan toolbar's tests set a destination block to: grey, 150 dots per inch, 2 x 1.5
// inches, numbered files "page" in C:\\Scans, in the block's file format `format` (0 BMP, 1 JPEG,
// 2 TIFF), with its own settings.
#pragma once

#include <cstdint>

#include "settings.h"

namespace svtest {

inline void setScanBlock(scanbar::DestinationBlock& b, uint32_t format) {
  namespace block = scanbar::block;
  b.setU32(block::kEnabled, 1);
  b.setU32(block::kOwnSettings, 1);
  b.setText(block::kFolder, block::kTextSize, "C:\\Scans\\");
  b.setText(block::kBaseName, block::kTextSize, "page");
  b.setU32(block::kNamedFiles, 1);
  b.setU32(block::kFileFormat, format);
  b.setU32(block::kImageType, 1);
  b.setU32(block::kResolution, 2);
  b.setU32(block::kWidth, 2000);
  b.setU32(block::kHeight, 1500);
  b.setU32(block::kNextNumber, 0);
  b.setU32(block::kMode, 0);
}

}  // namespace svtest
