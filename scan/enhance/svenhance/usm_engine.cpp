// The unsharp-mask engine: dispatch, presets and the sharpening and smoothing kernels.
#include "usm_engine.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "enhance_samples.h"

namespace usm {
namespace {

using Curve = std::array<uint8_t, kUsmCurveSize>;

// Sharpens and smooths one image band in place. UsmProcess checks the descriptor and parameters,
// picks a preset row and one instantiation of each kernel by channel count and sample size, then
// runs smoothing before sharpening, so that sharpening works on the smoothed samples. The
// sharpening kernel turns local activity into a gain and pushes a pixel away from, or towards, the
// mean of its neighbours. The smoothing kernel weighs neighbours by colour distance through the
// preset's curve. The kernels do not check sizes themselves and rely on the limits UsmProcess
// enforces.
constexpr Curve zeroCurve() { return Curve{}; }

// Falls in four joined pieces without a jump: 127 to 51 for distances 0 to 76, 50 to 26 up to 151,
// a flat 25 up to 157, then 24 to 1 up to 373. Larger distances keep weight 0, so such a neighbour
// has no influence.
constexpr Curve curveA() {
  Curve c{};
  for (int k = 0; k < kUsmCurveSize; ++k) {
    int v = 0;
    if (k <= 76)
      v = 127 - k;
    else if (k <= 151)
      v = 50 - (k - 77) / 3;
    else if (k <= 157)
      v = 25;
    else if (k <= 373)
      v = 24 - (k - 158) / 9;
    c[k] = static_cast<uint8_t>(v);
  }
  return c;
}

// A narrower curve than curveA: it starts at 76, reaches 1 at distance 69 and is 0 from 73 on.
constexpr Curve curveB() {
  constexpr uint8_t head[73] = {76, 75, 75, 74, 73, 73, 72, 71, 71, 70, 69, 68, 67, 66, 65, 64, 62, 61, 60,
                                58, 56, 55, 53, 51, 50, 48, 46, 44, 43, 41, 39, 37, 35, 34, 32, 30, 29, 27,
                                25, 24, 22, 21, 20, 19, 17, 16, 15, 14, 13, 12, 11, 11, 10, 9,  8,  8,  7,
                                6,  6,  5,  5,  4,  4,  4,  3,  3,  2,  2,  2,  1,  1,  1,  1};
  Curve c{};
  for (int k = 0; k < 73; ++k)
    c[k] = head[k];
  return c;
}

constexpr Curve kZeroCurve = zeroCurve();
constexpr Curve kCurveA = curveA();
constexpr Curve kCurveB = curveB();

// Row 0 serves mode 0; rows 1 to 4 follow the index formula of usmPreset, so their order matters.
// A zero curve leaves inner pixels as they are when smoothing, yet the border pixels are still
// averaged. A rampEnd of 0 with threshold 0 gives the full amount at any activity.
const UsmPreset kPresets[5] = {
    {.amount = 150, .rampEnd = 15, .smoothAmount = 0, .threshold = 0, .curve = kZeroCurve.data()},
    {.amount = 100, .rampEnd = 60, .smoothAmount = 100, .threshold = 30, .curve = kZeroCurve.data()},
    {.amount = 25, .rampEnd = 0, .smoothAmount = 0, .threshold = 0, .curve = kCurveA.data()},
    {.amount = 50, .rampEnd = 30, .smoothAmount = 0, .threshold = 0, .curve = kCurveB.data()},
    {.amount = 25, .rampEnd = 0, .smoothAmount = 0, .threshold = 0, .curve = kCurveA.data()},
};

// |i - j| for two 8-bit values, looked up by the smoothing kernels.
struct DifferenceTable {
  uint8_t d[256][256];
  DifferenceTable() {
    for (int i = 0; i < 256; ++i)
      for (int j = 0; j < 256; ++j)
        d[i][j] = static_cast<uint8_t>(i > j ? i - j : j - i);
  }
};

// The table is filled on the first call and shared by later ones; a function-local static is
// initialised once even when threads race for it.
const DifferenceTable& UsmBuildDifferenceTable() {
  static const DifferenceTable table;
  return table;
}

using enhance::load;
using enhance::store;

// The high byte of a 16-bit sample, or the 8-bit sample itself: what colour distances compare.
template <class T>
inline int distanceByte(int v) {
  if constexpr (sizeof(T) == 1)
    return v;
  else
    return v >> 8;
}

// ---- Sharpening pass ----

template <class T, int C>
bool sharpen(uint8_t* band, uint32_t width, uint32_t lines, uint32_t stride, uint16_t amount, uint16_t rampEnd,
             uint16_t smoothAmount, uint16_t threshold) {
  constexpr int kSize = sizeof(T);
  constexpr int kBpp = kSize * C;
  constexpr int kMax = kSize == 1 ? 255 : 65535;

  // The gain of every activity value (8-bit bands reach 3,060, 16-bit ones 3,071).
  std::array<int, 3072> gain;
  // Below the threshold the gain is negative and blurs, then it climbs from 0 to the amount at
  // rampEnd. With threshold 30, rampEnd 60 and both amounts 100, activity 0 gives -100, 15 gives
  // -50, 45 gives 50 and 60 gives 100. Neither division can meet a zero: the first needs a <
  // threshold, the second a value between threshold and rampEnd.
  for (int a = 0; a < 3072; ++a) {
    if (a < threshold)
      gain[a] = -((threshold - a) * smoothAmount / threshold);
    else if (a < rampEnd)
      gain[a] = (a - threshold) * amount / (rampEnd - threshold);
    else
      gain[a] = amount;
  }

  // Two output lines are enough, because a line's result depends on the original lines directly
  // above and below it. Failure is reported before the band has been touched.
  std::unique_ptr<uint8_t[]> buffers(new (std::nothrow) uint8_t[size_t(stride) * 2]);
  if (!buffers)
    return true;
  const size_t lineBytes = size_t(width) * kBpp;

  // Compares side neighbours with diagonal ones; the centre pixel plays no part. Grey is tripled
  // to match the scale of three channels, and 16-bit sums are divided by 256, which keeps the
  // index inside the gain table.
  auto activityOf = [](const int* mx, const int* md) {
    int sum = 0;
    for (int c = 0; c < C; ++c)
      sum += std::abs(mx[c] - md[c]);
    if constexpr (C == 1)
      sum *= 3;
    if constexpr (kSize == 2)
      sum /= 256;
    return sum;
  };
  auto output = [&](uint8_t* out, const uint8_t* centre, const int* mx, const int* md) {
    const int g = gain[activityOf(mx, md)];
    for (int c = 0; c < C; ++c) {
      const int v = load<T>(centre + c * kSize);
      // mx and md are four times the side and diagonal means, so this is (2 * side + diagonal) /
      // 3. With both means at 100 it is (400 + 800) / 12 = 100.
      const int b = (md[c] + 2 * mx[c]) / 12;
      // Gain -100 yields the blurred value itself and 0 keeps the sample. With v = 120, b = 100
      // and g = 150 the result is 150, before clamping to the sample range.
      int o = v + static_cast<int>(static_cast<int64_t>(v - b) * g / 100);
      o = o < 0 ? 0 : (o > kMax ? kMax : o);
      store<T>(out + c * kSize, o);
    }
  };

  for (uint32_t y = 0; y < lines; ++y) {
    // This buffer still holds the result of line y - 2. Line y - 1 was the last to read that
    // line's original samples, so it can now be written back; doing so one step earlier would feed
    // sharpened samples into the next line.
    uint8_t* out = buffers.get() + size_t(y % 2) * stride;
    if (y >= 2)
      std::memcpy(band + size_t(y - 2) * stride, out, lineBytes);
    const uint8_t* cur = band + size_t(y) * stride;
    const uint8_t* up = y > 0 ? cur - stride : nullptr;
    const uint8_t* dn = y + 1 < lines ? cur + stride : nullptr;
    for (uint32_t x = 0; x < width; ++x) {
      const size_t at = size_t(x) * kBpp;
      int mx[C], md[C];
      if (up && dn && x > 0 && x + 1 < width) {
        // All eight neighbours exist: the sums are four times the means.
        for (int c = 0; c < C; ++c) {
          const size_t o = at + c * kSize;
          mx[c] = load<T>(up + o) + load<T>(cur + o - kBpp) + load<T>(cur + o + kBpp) + load<T>(dn + o);
          md[c] = load<T>(up + o - kBpp) + load<T>(up + o + kBpp) + load<T>(dn + o - kBpp) + load<T>(dn + o + kBpp);
        }
      } else {
        // At the border the sums cover just the neighbours that exist, with their counts kept for
        // the means.
        const bool left = x > 0, right = x + 1 < width;
        for (int c = 0; c < C; ++c) {
          const size_t o = at + c * kSize;
          int sx = 0, nx = 0, sd = 0, nd = 0;
          auto side = [&](const uint8_t* p) { sx += load<T>(p), ++nx; };
          auto diag = [&](const uint8_t* p) { sd += load<T>(p), ++nd; };
          if (up) {
            side(up + o);
            if (left)
              diag(up + o - kBpp);
            if (right)
              diag(up + o + kBpp);
          }
          if (left)
            side(cur + o - kBpp);
          if (right)
            side(cur + o + kBpp);
          if (dn) {
            side(dn + o);
            if (left)
              diag(dn + o - kBpp);
            if (right)
              diag(dn + o + kBpp);
          }
          // Multiplying before dividing puts the border on the same fourfold scale as the inner
          // path: corner sides 10 and 13 give 4 * 23 / 2 = 46. The band needs at least two columns
          // and two lines, or a count would be zero.
          mx[c] = 4 * sx / nx;
          md[c] = 4 * sd / nd;
        }
      }
      output(out + at, cur + at, mx, md);
    }
  }
  // The last two results are still in the buffers, since no later line came to flush them.
  for (uint32_t y = lines >= 2 ? lines - 2 : 0; y < lines; ++y)
    std::memcpy(band + size_t(y) * stride, buffers.get() + size_t(y % 2) * stride, lineBytes);
  return false;
}

// ---- Smoothing pass ----

template <class T, int C>
void smooth(uint8_t* band, uint32_t width, uint32_t lines, uint32_t stride, const uint8_t* curve) {
  constexpr int kSize = sizeof(T);
  constexpr int kBpp = kSize * C;
  const auto& diff = UsmBuildDifferenceTable().d;
  auto at = [&](uint32_t x, uint32_t y) { return band + size_t(y) * stride + size_t(x) * kBpp; };

  // The pixel moves halfway to the mean of its 3 x 3 block inside the band, as it stands now.
  auto halve = [&](uint32_t x, uint32_t y) {
    const uint32_t x0 = x > 0 ? x - 1 : 0, x1 = x + 1 < width ? x + 1 : x;
    const uint32_t y0 = y > 0 ? y - 1 : 0, y1 = y + 1 < lines ? y + 1 : y;
    const int count = int((x1 - x0 + 1) * (y1 - y0 + 1));
    for (int c = 0; c < C; ++c) {
      int sum = 0;
      for (uint32_t yy = y0; yy <= y1; ++yy)
        for (uint32_t xx = x0; xx <= x1; ++xx)
          sum += load<T>(at(xx, yy) + c * kSize);
      // The mean includes the pixel itself and is cut to the block at edges, so a corner averages
      // four pixels. For v = 100 and m = 90 the stored value is 95; a difference of one changes
      // nothing, as the halving truncates.
      const int m = sum / count;
      uint8_t* p = at(x, y) + c * kSize;
      const int v = load<T>(p);
      store<T>(p, v - (v - m) / 2);
    }
  };
  auto distance = [&](const int* v, const int* n) {
    // The sum of channel distances runs from 0 to 765, matching the curve's 766 entries; tripling
    // grey spreads it over the same range.
    int k = 0;
    for (int c = 0; c < C; ++c)
      k += diff[distanceByte<T>(v[c])][distanceByte<T>(n[c])];
    return C == 1 ? 3 * k : k;
  };

  for (uint32_t x = 0; x < width; ++x)
    halve(x, 0);
  for (uint32_t y = 1; y + 1 < lines; ++y) {
    halve(0, y);
    int left[C];  // the left neighbour as it was before its own smoothing
    // For the first inner pixel this is the edge value after halve; further along the line it is
    // the sample saved before smoothing.
    for (int c = 0; c < C; ++c)
      left[c] = load<T>(at(0, y) + c * kSize);
    for (uint32_t x = 1; x + 1 < width; ++x) {
      uint8_t* p = at(x, y);
      int v[C], n[8][C];
      // The three neighbours above have been smoothed already, while the right one and the three
      // below are still unsmoothed.
      const uint8_t* others[7] = {at(x - 1, y - 1), at(x, y - 1), at(x + 1, y - 1), at(x + 1, y),
                                  at(x - 1, y + 1), at(x, y + 1), at(x + 1, y + 1)};
      for (int c = 0; c < C; ++c) {
        v[c] = load<T>(p + c * kSize);
        n[0][c] = left[c];
        for (int i = 0; i < 7; ++i)
          n[i + 1][c] = load<T>(others[i] + c * kSize);
      }
      int weightSum = 0, w[8];
      for (int i = 0; i < 8; ++i) {
        w[i] = curve[distance(v, n[i])];
        weightSum += w[i];
      }
      for (int c = 0; c < C; ++c) {
        // The centre weighs 255, so the divisor cannot be zero. With curve A, a grey centre of 100
        // and eight neighbours of 110, the distance is 30 and the weight 97: (25500 + 8 * 97 *
        // 110) / (255 + 776) gives 107.
        int64_t sum = int64_t(255) * v[c];
        for (int i = 0; i < 8; ++i)
          sum += int64_t(w[i]) * n[i][c];
        store<T>(p + c * kSize, static_cast<int>(sum / (255 + weightSum)));
        left[c] = v[c];
      }
    }
    halve(width - 1, y);
  }
  if (lines >= 2)
    for (uint32_t x = 0; x < width; ++x)
      halve(x, lines - 1);
}

}  // namespace

// Mode 0 ignores variant and level. Otherwise variant 1 with level 1 gives 1 + 2 + 1 = 4, the last
// row; larger values would index past the table.
const UsmPreset& usmPreset(uint8_t mode, uint8_t variant, uint8_t level) {
  if (mode == 0)
    return kPresets[0];
  return kPresets[1 + 2 * variant + level];
}

// Smoothing allocates nothing and cannot fail; the constant false lets UsmProcess combine its
// result with that of sharpening.
bool UsmSmoothGray8(uint8_t* band, uint32_t width, uint32_t lines, uint32_t stride, const uint8_t* curve) {
  smooth<uint8_t, 1>(band, width, lines, stride, curve);
  return false;
}
bool UsmSmoothGray16(uint8_t* band, uint32_t width, uint32_t lines, uint32_t stride, const uint8_t* curve) {
  smooth<uint16_t, 1>(band, width, lines, stride, curve);
  return false;
}
bool UsmSmoothRgb8(uint8_t* band, uint32_t width, uint32_t lines, uint32_t stride, const uint8_t* curve) {
  smooth<uint8_t, 3>(band, width, lines, stride, curve);
  return false;
}
bool UsmSmoothRgb16(uint8_t* band, uint32_t width, uint32_t lines, uint32_t stride, const uint8_t* curve) {
  smooth<uint16_t, 3>(band, width, lines, stride, curve);
  return false;
}
bool UsmSharpenGray8(uint8_t* band, uint32_t width, uint32_t lines, uint32_t stride, uint16_t amount, uint16_t rampEnd,
                     uint16_t smoothAmount, uint16_t threshold) {
  return sharpen<uint8_t, 1>(band, width, lines, stride, amount, rampEnd, smoothAmount, threshold);
}
bool UsmSharpenGray16(uint8_t* band, uint32_t width, uint32_t lines, uint32_t stride, uint16_t amount, uint16_t rampEnd,
                      uint16_t smoothAmount, uint16_t threshold) {
  return sharpen<uint16_t, 1>(band, width, lines, stride, amount, rampEnd, smoothAmount, threshold);
}
bool UsmSharpenRgb8(uint8_t* band, uint32_t width, uint32_t lines, uint32_t stride, uint16_t amount, uint16_t rampEnd,
                    uint16_t smoothAmount, uint16_t threshold) {
  return sharpen<uint8_t, 3>(band, width, lines, stride, amount, rampEnd, smoothAmount, threshold);
}
bool UsmSharpenRgb16(uint8_t* band, uint32_t width, uint32_t lines, uint32_t stride, uint16_t amount, uint16_t rampEnd,
                     uint16_t smoothAmount, uint16_t threshold) {
  return sharpen<uint16_t, 3>(band, width, lines, stride, amount, rampEnd, smoothAmount, threshold);
}

// The order of the checks decides which code a caller sees when several apply: mode 2 on a 2 x 2
// band reports kUsmTooSmall, not kUsmBadMode.
uint8_t UsmProcess(uint8_t* band, const UsmImageDescriptor& d, const UsmParameterBlock& p) {
  (void)UsmBuildDifferenceTable();
  if (d.channels != 1 && d.channels != 3)
    return kUsmBadChannels;
  if (d.bitsPerSample != 8 && d.bitsPerSample != 16)
    return kUsmBadBits;
  if (d.channels == 3 && d.sampleLayout != 1)
    return kUsmBadLayout;
  if (p.mode == 1 && d.variant > 1)
    return kUsmBadVariant;
  // Three columns and lines give the kernels an inner area and give corner pixels a diagonal
  // neighbour.
  if (d.width < 3 || d.lines < 3)
    return kUsmTooSmall;
  if (p.mode > 1)
    return kUsmBadMode;
  if (p.mode == 1 && p.level > 1)
    return kUsmBadLevel;
  // The product is formed in 64 bits so that a large stride cannot wrap below the limit of 256
  // MiB.
  if (uint64_t(d.stride) * d.lines > 268435456u)
    return kUsmTooLarge;
  const uint32_t bpp = d.channels * d.bitsPerSample / 8;
  if (uint64_t(d.stride) < uint64_t(d.width) * bpp)
    return kUsmBadStride;

  const UsmPreset& preset = usmPreset(p.mode, d.variant, p.level);
  const bool rgb = d.channels == 3, wide = d.bitsPerSample == 16;
  auto smoothPass = rgb ? (wide ? UsmSmoothRgb16 : UsmSmoothRgb8) : (wide ? UsmSmoothGray16 : UsmSmoothGray8);
  auto sharpenPass = rgb ? (wide ? UsmSharpenRgb16 : UsmSharpenRgb8) : (wide ? UsmSharpenGray16 : UsmSharpenGray8);
  bool failed = false;
  // Under operation 3, kUsmNoMemory means that sharpening did not start, but the band has been
  // smoothed by then.
  if (p.operation == 1 || p.operation == 3)
    failed |= smoothPass(band, d.width, d.lines, d.stride, preset.curve);
  if (p.operation == 2 || p.operation == 3)
    failed |= sharpenPass(band, d.width, d.lines, d.stride, preset.amount, preset.rampEnd, preset.smoothAmount,
                          preset.threshold);
  // Operations above 3 name no pass and do nothing.
  return failed ? kUsmNoMemory : kUsmDone;
}

}  // namespace usm
