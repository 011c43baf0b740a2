// Internals of the colour library: the context, colour grids, caches and conversion kernels.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "tabledb.h"
#include "txcolor.h"

namespace cx {

inline constexpr int16_t kOk = 0;
inline constexpr int16_t kNoMemory = -108;
inline constexpr int16_t kBad = -128;
inline constexpr int16_t kFileError = -138;

inline constexpr uint32_t kWhiteKey = 0xFFFFFF00u;
inline constexpr uint32_t kGridTag = 0xd6a32e10u;
inline constexpr int kMaxPositions = 32;
inline constexpr int kCacheEntries = 4096;

// Pixel layouts: channel byte offsets (255: none) and bytes per pixel.
struct PixelLayout {
  uint8_t offset[7];
  uint8_t bytesPerPixel;
};
extern const PixelLayout kLayouts[23];
inline const PixelLayout* layout(int32_t code) { return code >= 0 && code < 23 ? &kLayouts[code] : nullptr; }

// A three-dimensional colour grid with its axis and tetrahedron tables.
struct ColorGrid {
  uint32_t tag = kGridTag;
  uint8_t channels = 0;
  uint32_t byteCount = 0;
  uint8_t points = 0;
  uint32_t stride[3] = {};
  struct Axis {
    int32_t f;
    int32_t off[3];
  } axis[256] = {};
  struct Order {
    uint8_t hi, mid, lo;     // the axes by fraction, largest first
    uint32_t first, second;  // byte offsets of the inner corners
  } orders[8] = {};
  uint32_t far = 0;           // byte offset of the far corner
  std::vector<uint8_t> data;  // interleaved, with spare bytes behind the last point
  // Four-channel grids also keep each point's channels 0 and 2, then 1 and 3, in 64-bit words.
  std::vector<uint64_t> pairs;

  // Interpolates (x, y, z); out receives `channels` bytes.
  void interpolate(uint8_t x, uint8_t y, uint8_t z, uint8_t* out) const;
};

// Direct-mapped cache of converted colours keyed by the source R, G, B.
struct ColorCache {
  uint16_t entryCount = kCacheEntries;
  uint16_t lastIndex = 0;
  struct Entry {
    uint32_t key;
    uint32_t v0, v1;
  };
  std::vector<Entry> entries;
};

struct GridRow {
  uint8_t channels = 0;
  uint8_t points = 0;
  uint8_t positions[kMaxPositions] = {};
  std::unique_ptr<ColorGrid> grid;
  std::unique_ptr<ColorCache> cache;
};

inline uint32_t cacheKey(uint8_t r, uint8_t g, uint8_t b) {
  return (uint32_t(r) << 8) | (uint32_t(g) << 16) | (uint32_t(b) << 24);
}
inline uint32_t cacheIndex(uint32_t key) { return (((key << 4) | (key >> 20)) & 0xf0) | ((key >> 8) & 0xf0f); }

struct ColorModeRecord {
  uint8_t settings[190] = {};
  int16_t gamma = 0;
  int16_t balance[4] = {};
  int16_t brightness = 0;
  int16_t balanceOff = 0;
  int16_t adjustFlag = 0;
  int16_t method = 0;
  int16_t correctionTable = 0;
  int16_t inkTable = 0;
  int16_t matchingMode = 0;
  int16_t format = 0;
  int16_t planeCount = 0;
  uint32_t words[6] = {};
  uint8_t names[2][24] = {};
  uint8_t tag[4] = {};
  uint32_t flags = 0;
  char fileNameArea[280] = {};
  uint8_t profile[88] = {};
  int16_t noBlackBalance = 0;
  int16_t profilePresent = 0;
  int16_t complementKind = 0;
  int16_t rgbOutput = 0;
};

}  // namespace cx

struct ColorConversionContext {
  uint8_t gamma[256] = {};
  uint8_t complement[256] = {};
  int16_t adjustResult = 0;
  uint32_t tablesBuilt = 0;
  uint32_t kind = 2;
  uint8_t adjust[4][256] = {};
  int16_t method = 0;
  uint8_t settingsCopy[190] = {};
  cx::ColorModeRecord mode;
  cx::GridRow rows[2];  // 0 ink grid, 1 correction grid
  uint32_t shiftWord = 0;
  bool hasGamma = false;
};

namespace cx {

using Context = ColorConversionContext;

// Tone tables.
void buildGammaTable(int gamma, uint8_t out[256]);
void brightnessCurve(int v, uint8_t out[256]);
void balanceCurve(int v, uint8_t out[256]);
void buildAdjustTables(Context& ctx);
extern const uint8_t kDefaultComplement[256];
void buildComplement(Context& ctx);

// Loads grid row `row` from grid data in planar order; kBad for bad positions.
int16_t loadGrid(Context& ctx, int row, int channels, const uint8_t* positions, int count, const uint8_t* planar,
                 size_t planarSize);

// Kernels over pixels [start, end) of a line; src/dst already point at pixel 0.
void correctLine(Context& ctx, const uint8_t* src, uint8_t* dst, const PixelLayout& l, int32_t start, int32_t end);
void correct15Line(Context& ctx, const uint8_t* src, uint8_t* dst, int32_t start, int32_t end);
// Ink pipeline; writes channel k through put(k, pixel, value).
void inkLineToPlanes(Context& ctx, const uint8_t* src, uint32_t stride, const PixelLayout& in, bool grey,
                     uint8_t* const planes[7], int channels, int32_t start, int32_t end);
void inkLineToPixels(Context& ctx, const uint8_t* src, uint32_t stride, const PixelLayout& in, bool grey, uint8_t* dst,
                     const PixelLayout& out, int channels, int32_t start, int32_t end);
void rgbOutLine(Context& ctx, const uint8_t* src, uint32_t stride, const PixelLayout& in, bool grey, uint8_t* dst,
                const PixelLayout& out, int32_t start, int32_t end);
void toneOnlyRgbLine(Context& ctx, const uint8_t* src, uint32_t stride, const PixelLayout& in, uint8_t* dst,
                     const PixelLayout& out, int32_t start, int32_t end);
inline uint8_t blackOf(const Context& ctx, uint8_t grey) { return ctx.adjust[3][ctx.complement[grey]]; }

}  // namespace cx
