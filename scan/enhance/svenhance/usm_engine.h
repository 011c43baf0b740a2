// The unsharp-mask engine: an adaptive sharpening pass and an edge-preserving smoothing pass over
// one band in place, for grey or RGB at 8 or 16 bits per sample, with five fixed presets.
#pragma once

#include <cstdint>

namespace usm {

struct UsmImageDescriptor {
  uint32_t width;
  uint32_t lines;
  uint8_t channels;       // 1 grey, 3 RGB
  uint8_t bitsPerSample;  // 8 or 16 (native 16-bit words)
  uint8_t sampleLayout;   // must be 1 for three channels (stored together per pixel)
  uint8_t variant;        // 0 or 1: presets 1/2 or 3/4 under mode 1
  uint32_t stride;        // bytes from one line to the next
};

struct UsmParameterBlock {
  uint8_t mode;       // 0 or 1
  uint8_t level;      // 0 or 1; read under mode 1 only
  uint8_t operation;  // 0 none, 1 smoothing, 2 sharpening, 3 smoothing then sharpening
};

// Result codes of UsmProcess.
enum : uint8_t {
  kUsmDone = 0,
  kUsmBadChannels = 16,
  kUsmBadBits = 17,
  kUsmBadLayout = 18,
  kUsmBadVariant = 20,
  kUsmTooSmall = 21,
  kUsmBadMode = 22,
  kUsmBadLevel = 23,
  kUsmTooLarge = 32,
  kUsmBadStride = 48,
  kUsmNoMemory = 64,
};

inline constexpr int kUsmCurveSize = 766;

struct UsmPreset {
  uint16_t amount;  // percent
  uint16_t rampEnd;
  uint16_t smoothAmount;  // percent
  uint16_t threshold;
  const uint8_t* curve;  // kUsmCurveSize smoothing weights against 255 for the centre
};

// The preset row for a mode, variant and level (the combination already checked).
const UsmPreset& usmPreset(uint8_t mode, uint8_t variant, uint8_t level);

uint8_t UsmProcess(uint8_t* band, const UsmImageDescriptor& descriptor, const UsmParameterBlock& parameters);

// The passes, one per format; band points at the first sample of the first line.
bool UsmSmoothGray8(uint8_t* band, uint32_t width, uint32_t lines, uint32_t stride, const uint8_t* curve);
bool UsmSmoothGray16(uint8_t* band, uint32_t width, uint32_t lines, uint32_t stride, const uint8_t* curve);
bool UsmSmoothRgb8(uint8_t* band, uint32_t width, uint32_t lines, uint32_t stride, const uint8_t* curve);
bool UsmSmoothRgb16(uint8_t* band, uint32_t width, uint32_t lines, uint32_t stride, const uint8_t* curve);
// True when the line buffers cannot be allocated (the band is then unchanged).
bool UsmSharpenGray8(uint8_t* band, uint32_t width, uint32_t lines, uint32_t stride, uint16_t amount, uint16_t rampEnd,
                     uint16_t smoothAmount, uint16_t threshold);
bool UsmSharpenGray16(uint8_t* band, uint32_t width, uint32_t lines, uint32_t stride, uint16_t amount, uint16_t rampEnd,
                      uint16_t smoothAmount, uint16_t threshold);
bool UsmSharpenRgb8(uint8_t* band, uint32_t width, uint32_t lines, uint32_t stride, uint16_t amount, uint16_t rampEnd,
                    uint16_t smoothAmount, uint16_t threshold);
bool UsmSharpenRgb16(uint8_t* band, uint32_t width, uint32_t lines, uint32_t stride, uint16_t amount, uint16_t rampEnd,
                     uint16_t smoothAmount, uint16_t threshold);

}  // namespace usm
