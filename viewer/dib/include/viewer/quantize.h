// Depth conversion and colour reduction: the colour-cube quantiser with its ordered and
// error-diffusion dithering, the two-pass median-cut quantiser, the display reduction, the
// conversion to any of the eight pixel-format codes and the 240-colour halftone palette.
#pragma once

#include "viewer/dib.h"

#include <array>
#include <memory>
#include <span>
#include <vector>

namespace viewer {

// Grey level of a colour: (601 G + 306 R + 117 B) >> 10.
constexpr uint8_t GreyLevel(uint8_t blue, uint8_t green, uint8_t red) {
  return uint8_t((601 * green + 306 * red + 117 * blue) >> 10);
}

// Row widening: any of 1, 4, 8 (through the palette), 16 (5-5-5) or 24 bits to blue, green, red
// bytes; false for another depth.
bool WidenRowTo24(const uint8_t* src, int bitCount, const DibHeader& palette, int32_t width, uint8_t* out);

class ColorCubeQuantizer {
 public:
  // Colours 2 to 256 build a cube; a larger count (the 16-bit modes use 65536) builds none.
  // Modes: 0 cube index (5-5-5 by truncation without a cube), 1 ordered 8 x 8, 2 error
  // diffusion, 3 16-bit 5-5-5 ordered, 4 24-bit with 5-bit levels, ordered. False for a mode
  // out of range, a width below 1 or no memory.
  bool Init(int colours, int mode, int32_t width, int inputBits, const RgbQuad* sourcePalette = nullptr,
            int paletteCount = 0);
  // Maps the columns first to last (last -1: to the end) of one row of the input depth into
  // the output depth of the mode.
  void MapRow(const uint8_t* src, uint8_t* dst, int32_t row, int32_t first = 0, int32_t last = -1);
  int GetPalette(RgbQuad* out) const;
  int colourCount() const { return m_actual; }
  int levels(int component) const { return m_levels[size_t(component)]; }

 private:
  void pixelComponents(const uint8_t* src, int32_t x, int& b, int& g, int& r) const;
  int m_mode = 0;
  int32_t m_width = 0;
  int m_wanted = 0;
  int m_actual = 0;
  int m_inputBits = 24;
  std::array<uint8_t, 256> m_palR{}, m_palG{}, m_palB{};
  std::array<int, 3> m_levels{};
  std::array<std::array<uint8_t, 256>, 3> m_colourMap{};
  // Entries -255 to 510 of each component's colour index, stored from offset 255.
  std::array<std::array<int, 766>, 3> m_colourIndex{};
  std::vector<int16_t> m_errors[3];
  // Ordered-dither tables: [cell][component][value].
  std::vector<uint8_t> m_dither;
};

class MedianCutQuantizer {
 public:
  bool Init(int colours, bool errorDiffusion, int32_t width, const RgbQuad* palette = nullptr);
  void Prescan(const uint8_t* row24);
  void FinishPass1();
  void SetPalette(const RgbQuad* entries);
  void MapRow(const uint8_t* row24, uint8_t* indices, int32_t width);
  int GetPalette(RgbQuad* out) const;
  int colourCount() const { return m_count; }

 private:
  struct Box {
    int b0, b1, g0, g1, r0, r1;
    int64_t volume;
    int64_t colours;
  };
  uint16_t& cell(int b, int g, int r) { return m_histogram[(size_t(b) * 64 + size_t(g)) * 32 + size_t(r)]; }
  void shrink(Box& box);
  RgbQuad boxColour(const Box& box);
  void fillInverse(int b, int g, int r);
  int lookup(int b, int g, int r);

  std::array<uint8_t, 256> m_red{}, m_green{}, m_blue{};
  int32_t m_width = 0;
  bool m_dither = false;
  int m_count = 0;
  int m_wanted = 0;
  std::vector<uint16_t> m_histogram;
  std::vector<int16_t> m_errors;
  bool m_leftToRight = true;
};

// A reduced copy for display: kind 8 (2 to 256 colours) or 16 (colours 0); dither 0 none,
// 1 ordered, 2 error diffusion, 3 median cut with error diffusion. Null for a refused
// combination or without memory.
std::unique_ptr<Dib> ReduceColors(const Dib& dib, int ditherType, int kind, int colours,
                                  const RgbQuad* fixedPalette = nullptr);

// The outcome of ConvertToPixelFormat: the inputs themselves, or a new picture it owns.
struct ConvertedPicture {
  std::unique_ptr<Dib> owned;
  const DibHeader* header = nullptr;
  const uint8_t* bits = nullptr;
  bool same() const { return !owned; }
};

// Converts a picture of one pixel-format code to another: 1 on success, 0 for a target outside
// the eight, a bits span shorter than the header says, a stop from the callback or no memory.
int ConvertToPixelFormat(int sourceCode, const DibHeader& header, std::span<const uint8_t> bits, int targetCode,
                         ConvertedPicture& out, DibProgressCallback progress = nullptr, void* context = nullptr,
                         const RgbQuad* fixedPalette = nullptr, int colours = 0);

// The 240-colour palette for palette displays, through a GammaTable unless gamma is 1.0.
LogicalPalette CreateHalftonePalette(double gamma);

}  // namespace viewer
