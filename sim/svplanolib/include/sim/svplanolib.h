// The maker's flatbed scanner library as the Q310 driver calls it (SvPlanoLib, loaded by name as
// "SvPlanoLib.DLL"): the entry points' argument lists, the ability record and the scan parameter
// block, the library's status codes, and the page its simulated scanner delivers.
//
// Every entry answers 1 on success and 0 on failure; after a failure GetScannerStatusEx tells
// why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace svplano {

// The library's status codes.
namespace status {
inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kNotInitialised = 251;  // the driver was not initialised
inline constexpr uint32_t kWarmingUp = 164;       // the lamp warms up: try again
inline constexpr uint32_t kBusy = 150;            // the scanner is busy: try again
inline constexpr uint32_t kNoScanner = 179;       // no scanner is connected
inline constexpr uint32_t kOutOfOrder = 156;      // a call out of its order
inline constexpr uint32_t kBadParameter = 155;    // a parameter block it cannot scan
inline constexpr uint32_t kScanCancelled = 177;   // the scan was stopped at the scanner
}  // namespace status

// The ability record (GetScannerAbilityEx), little-endian:
//   0  vendor, 8 characters        8  product, 16 characters    24 revision, 4 characters
//   28 base resolution R (u16)     30 maximum width (u16)       32 maximum height (u16), 1/300 inch
//   34 pixels-per-line alignment of line art, 35 of grey, 36 of colour, 37 of halftone
//   38 flag word (u16): bit 4 the second window-length variant, bit 9 the calibration variant
//   40 four bytes of the scanner's resolution ranges      44 two bytes of its option bits
namespace ability {
inline constexpr size_t kSize = 48;
inline constexpr size_t kVendor = 0, kProduct = 8, kRevision = 24;
inline constexpr size_t kBaseResolution = 28, kMaxWidth = 30, kMaxHeight = 32;
inline constexpr size_t kAlignLineArt = 34, kAlignGrey = 35, kAlignColour = 36, kAlignHalftone = 37;
inline constexpr size_t kFlags = 38, kRanges = 40, kOptions = 44;
inline constexpr uint16_t kSecondWindowLength = 0x0010, kCalibrationVariant = 0x0200;
}  // namespace ability

// The scan parameter block (SetScanParameter), little-endian:
//   0 x origin, 2 y origin, 4 width, 6 height (u16, 1/2400 inch)   8 pixels per line (u16)
//   10 lines (u16)   12 mode (0 line art, 1 halftone, 2 grey, 4 colour)   13 0
//   14 bits per pixel (1, 8 or 24)   15 1   16, 17 flags (1 for grey and colour)
//   18 compression (0)   19 threshold   20 window byte   21 gamma selector   22 0   23 not set
//   24 word (u16)   26 x resolution (u16)   28 y resolution (u16)
namespace parameter {
inline constexpr size_t kSize = 30;
inline constexpr size_t kX = 0, kY = 2, kWidth = 4, kHeight = 6, kPixels = 8, kLines = 10;
inline constexpr size_t kMode = 12, kBits = 14, kFlag1 = 16, kFlag2 = 17, kCompression = 18, kThreshold = 19;
inline constexpr size_t kWindowByte = 20, kGammaSelector = 21, kWord = 24, kResolutionX = 26, kResolutionY = 28;
inline constexpr uint8_t kLineArt = 0, kHalftone = 1, kGrey = 2, kColour = 4;
}  // namespace parameter

// The button record (ReadPushButton): byte 0 bit 7 a press is pending, byte 1 the button (1 scan).
inline constexpr size_t kButtonRecordSize = 8;

using NoArgs = int (*)();
using StatusFn = int (*)(uint32_t* status);
using AbilityFn = int (*)(uint8_t* record, uint32_t size);
using ButtonReadFn = int (*)(uint8_t* record, uint32_t size);
using ButtonCheckFn = int (*)(uint32_t* value);
using GammaFn = int (*)(uint32_t channel, const uint8_t* table, uint32_t entries);
using ReadScanFn = int (*)(uint8_t* buffer, uint32_t lines);
using ParameterFn = int (*)(const uint8_t* block, uint32_t size);
using CalibrateFn = int (*)(uint32_t mode, uint32_t passes, uint32_t lines);
using CalibrationStatusFn = int (*)(uint8_t* result, uint32_t size);
using TableWriteFn = int (*)(const uint8_t* data, uint32_t size);
using TableReadFn = int (*)(uint8_t* data, uint32_t size);
using FindFn = int (*)(const char* portName);

// The simulated scanner's controls, entries of the library beside the maker's: a press of a
// button, and InitializeScanner failing `times` times with `status` (0 times: it succeeds).
using PressButtonFn = void (*)(uint8_t button);
using FailInitializeFn = void (*)(uint32_t times, uint32_t status);
// Every ReadScan of a scan from its `read`-th on (counting from 1) fails with kScanCancelled, as
// when the scan is stopped at the scanner; 0 lets reads run again.
using CancelFromReadFn = void (*)(uint32_t read);
// The 256-entry table last set for a channel (1-3) into `out`; 0 when none was set.
using GammaTableFn = int (*)(uint32_t channel, uint8_t* out);

// The page under the lid, line by line: one-inch cells, three kinds in turn, in the scanner's
// bytes (colour red, green, blue per pixel; grey one byte; line art and halftone eight pixels a
// byte, the first pixel in the high bit, a pixel set where the grey page reaches 128). A scan
// delivers it through the tables the library was sent: each colour channel through its table
// (SetGammaTable channels 1-3), grey through the channel of the block's gamma selector (1 when
// it is 0); line art and halftone take that channel's values of the grey page, a pixel set where
// the value reaches the block's threshold (line art) or the level of a 4 x 4 ordered screen,
// 8..248, at the pixel's place on the page (halftone). The driver's tables for line art give dark
// pixels high values: a set bit is black.
struct PageGeometry {
  uint8_t mode = parameter::kColour;
  uint32_t resolutionX = 0, resolutionY = 0;
  uint32_t left = 0, top = 0;  // in pixels of the resolutions
  uint32_t pixels = 0, lines = 0;
};

inline uint32_t bytesPerLine(uint8_t mode, uint32_t pixels) {
  if (mode == parameter::kColour)
    return 3 * pixels;
  if (mode == parameter::kGrey)
    return pixels;
  return (pixels + 7) / 8;
}

inline std::vector<uint8_t> makePage(const PageGeometry& g) {
  static constexpr uint8_t colour[3] = {192, 96, 0}, grey[3] = {64, 255, 160};
  const uint32_t perLine = bytesPerLine(g.mode, g.pixels);
  std::vector<uint8_t> page(size_t(perLine) * g.lines, 0);
  if (g.resolutionX == 0 || g.resolutionY == 0)
    return page;
  for (uint32_t l = 0; l < g.lines; ++l) {
    uint8_t* row = page.data() + size_t(l) * perLine;
    for (uint32_t x = 0; x < g.pixels; ++x) {
      const uint32_t k = ((g.left + x) / g.resolutionX + (g.top + l) / g.resolutionY) % 3;
      if (g.mode == parameter::kColour) {
        for (uint32_t ch = 0; ch < 3; ++ch)
          row[3 * x + ch] = colour[(k + ch) % 3];
      } else if (g.mode == parameter::kGrey) {
        row[x] = grey[k];
      } else if (grey[k] >= 128) {
        row[x / 8] |= uint8_t(0x80 >> (x % 8));
      }
    }
  }
  return page;
}

}  // namespace svplano
