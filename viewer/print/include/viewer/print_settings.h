// The print settings record: margins, size mode and position on the sheet, the caption lines,
// the rendering resolution and gamma, and the sizes of the specified-size and thumbnail modes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace viewer {

// The print settings, 48 bytes as the value "PrintSetup" keeps them (little-endian, IEEE single
// floats). Offsets: 0 left, 4 right, 8 top, 12 bottom margin (inches), 16 position, 17 size mode,
// 18 keep aspect, 19 reserved, 20 caption file name, 21 description, 22 image information,
// 23 path, 24 rendering dots per inch (16 bits), 26 gamma correction, 27 reserved, 28 gamma,
// 32 specified width, 36 specified height, 40 thumbnail width, 44 thumbnail height.
struct PrintSettings {
  static constexpr size_t kSize = 48;
  float leftMargin = 0, rightMargin = 0, topMargin = 0, bottomMargin = 0;
  uint8_t position = 1, sizeMode = 1, keepAspect = 1, reserved1 = 0;
  uint8_t captionName = 1, captionDescription = 1, captionInfo = 1, captionPath = 0;
  uint16_t dotsPerInch = 300;
  uint8_t gammaCorrect = 0, reserved2 = 0;
  float gamma = 1.2f, width = 6.0f, height = 6.0f, thumbWidth = 1.0f, thumbHeight = 1.0f;
  bool operator==(const PrintSettings&) const = default;
  std::array<uint8_t, kSize> toBytes() const;
  // Fields the bytes cover are taken; a shorter block leaves the rest as they are.
  void fromBytes(std::span<const uint8_t> bytes);
};

// Size modes and positions.
namespace size_mode {
inline constexpr uint8_t kDefault = 0, kFitToPage = 1, kSpecified = 2, kThumbnails = 3;
}

void InitPrintSettings(PrintSettings& settings);

}  // namespace viewer
