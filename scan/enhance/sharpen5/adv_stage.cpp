// The two band stages of sharpen5: band assembly with the lines carried from the previous band,
// the output range, and the smoothing and sharpening kernels.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "adv_internal.h"
#include "enhance_samples.h"

namespace adv {
namespace {

// What a kernel needs to compute one output line.
struct LineContext {
  const AdvParameters* parameters;
  const AdvStageState* stage;
  uint32_t width, stride;
  // These bound the vertical test: a neighbour line outside them is skipped. The output range in
  // runStage is chosen so that a line missing here also lies outside the image, not merely in
  // another band.
  int64_t firstLine, lastLine;  // image lines held in the assembled input
  int64_t line;                 // the line computed
  const uint8_t* centre;        // its input line
};

using enhance::load;
using enhance::store;

// The neighbour at (dx, dy) of pixel x, or null when it lies outside the image.
template <bool Bounded, int Bpp>
inline const uint8_t* neighbour(const LineContext& c, uint32_t x, const MaskPoint& m) {
  // The unbounded form does no test at all, so its caller must keep x at least the margin from
  // both sides and the line at least the margin from the first and last assembled lines.
  if constexpr (Bounded) {
    const int64_t nx = int64_t(x) + m.dx, ny = c.line + m.dy;
    if (nx < 0 || nx >= int64_t(c.width) || ny < c.firstLine || ny > c.lastLine)
      return nullptr;
  }
  return c.centre + (ptrdiff_t(m.dy) * ptrdiff_t(c.stride)) + (ptrdiff_t(x) + m.dx) * Bpp;
}

// Weighted mean of the pixel, at weight 100, and its ring. A neighbour's weight comes from the
// curve, indexed by how much its colour differs from the centre, so the curve decides how far
// smoothing reaches across an edge.
template <class T, int C, bool Bounded>
void smoothPixels(const LineContext& c, uint32_t x0, uint32_t x1, uint8_t* out) {
  constexpr int kBpp = int(sizeof(T)) * C;
  const uint8_t* curve = c.parameters->smoothing.curve;
  const MaskPoint* ring[8];
  for (int i = 0; i < 4; ++i)
    ring[i] = &c.stage->axis[i], ring[4 + i] = &c.stage->diagonal[i];
  for (uint32_t x = x0; x < x1; ++x) {
    const uint8_t* p = c.centre + size_t(x) * kBpp;
    int v[C];
    for (int ch = 0; ch < C; ++ch)
      v[ch] = load<T>(p + ch * sizeof(T));
    int64_t sum[C];
    for (int ch = 0; ch < C; ++ch)
      sum[ch] = int64_t(100) * v[ch];
    // The divisor is 100 + weights, so it stays at least 100 even when no neighbour lies inside
    // the image; the pixel then keeps its value.
    int weights = 0;
    for (const MaskPoint* m : ring) {
      const uint8_t* n = neighbour<Bounded, kBpp>(c, x, *m);
      if (!n)
        continue;
      int nv[C], k = 0;
      for (int ch = 0; ch < C; ++ch) {
        nv[ch] = load<T>(n + ch * sizeof(T));
        // 16-bit samples are compared by their high bytes, which keeps k in the same 0 to 765
        // range as 8-bit ones.
        if constexpr (sizeof(T) == 1)
          k += std::abs(v[ch] - nv[ch]);
        else
          k += std::abs((v[ch] >> 8) - (nv[ch] >> 8));
      }
      // One channel stands for three: the largest grey difference, 255, becomes 765, the last
      // entry of the curve.
      if constexpr (C == 1)
        k *= 3;
      const int w = curve[k];
      weights += w;
      for (int ch = 0; ch < C; ++ch)
        sum[ch] += int64_t(w) * nv[ch];
    }
    // A mean with weights that are not negative cannot leave the range of its inputs, so no clamp
    // is needed before the store.
    for (int ch = 0; ch < C; ++ch)
      store<T>(out + size_t(x) * kBpp + ch * sizeof(T), int(sum[ch] / (100 + weights)));
  }
}

// Moves the pixel away from, or towards, the mean of its neighbours by a percentage. The
// percentage is looked up by how far the mean of the side points differs from that of the diagonal
// ones, summed over the channels.
template <class T, int C, bool Bounded>
void sharpenPixels(const LineContext& c, uint32_t x0, uint32_t x1, uint8_t* out) {
  constexpr int kBpp = int(sizeof(T)) * C;
  constexpr int kMax = sizeof(T) == 1 ? 255 : 65535;
  const int32_t* gain = c.parameters->sharpening.gainTable;
  for (uint32_t x = x0; x < x1; ++x) {
    const uint8_t* p = c.centre + size_t(x) * kBpp;
    const uint8_t* axis[4];
    const uint8_t* diag[4];
    int na = 0, nd = 0;
    for (int i = 0; i < 4; ++i) {
      if (const uint8_t* n = neighbour<Bounded, kBpp>(c, x, c.stage->axis[i]))
        axis[na++] = n;
      if (const uint8_t* n = neighbour<Bounded, kBpp>(c, x, c.stage->diagonal[i]))
        diag[nd++] = n;
    }
    int v[C], mx[C], md[C], blur[C];
    int index = 0;
    for (int ch = 0; ch < C; ++ch) {
      const size_t o = ch * sizeof(T);
      v[ch] = load<T>(p + o);
      // The means are taken four times over, on the 8-bit scale.
      int sa = 0, sd = 0;
      int full = 0;
      for (int i = 0; i < na; ++i) {
        const int n = load<T>(axis[i] + o);
        full += n;
        sa += sizeof(T) == 1 ? n : n >> 8;
      }
      for (int i = 0; i < nd; ++i) {
        const int n = load<T>(diag[i] + o);
        full += n;
        sd += sizeof(T) == 1 ? n : n >> 8;
      }
      const int v8 = sizeof(T) == 1 ? v[ch] : v[ch] >> 8;
      // The factor 4 keeps quarter levels: side points 10, 11, 11, 11 give 43, for a mean of
      // 10.75. With no neighbour in a group the centre stands in for it.
      mx[ch] = na ? 4 * sa / na : 4 * v8;
      md[ch] = nd ? 4 * sd / nd : 4 * v8;
      // In 8 bits the side and diagonal means count equally, however many points each has. In 16
      // bits the points present count equally, from their full values, so at an image edge the two
      // depths can weigh the neighbours differently.
      if constexpr (sizeof(T) == 1)
        blur[ch] = (mx[ch] + md[ch]) / 8;
      else
        blur[ch] = na + nd ? full / (na + nd) : v[ch];
      index += std::abs(mx[ch] - md[ch]);
    }
    // Tripled, the largest grey index is 4 * 255 * 3 = 3060, the last entry of the gain table, as
    // for three channels.
    if constexpr (C == 1)
      index *= 3;
    const int g = gain[index];
    for (int ch = 0; ch < C; ++ch) {
      // With value 120 and blur 100, a gain of 150 gives 150, and a gain of -50, from below the
      // low threshold, gives 110. Positive gains can overshoot the sample range, hence the clamp.
      int o = v[ch] + static_cast<int>(int64_t(v[ch] - blur[ch]) * g / 100);
      o = o < 0 ? 0 : (o > kMax ? kMax : o);
      store<T>(out + size_t(x) * kBpp + ch * sizeof(T), o);
    }
  }
}

using PixelKernel = void (*)(const LineContext&, uint32_t, uint32_t, uint8_t*);

// The kernels, with and without bounds tests.
constexpr PixelKernel AdvSmoothEdgeGray8 = smoothPixels<uint8_t, 1, true>;
constexpr PixelKernel AdvSmoothFastGray8 = smoothPixels<uint8_t, 1, false>;
constexpr PixelKernel AdvSmoothEdgeGray16 = smoothPixels<uint16_t, 1, true>;
constexpr PixelKernel AdvSmoothFastGray16 = smoothPixels<uint16_t, 1, false>;
constexpr PixelKernel AdvSmoothEdgeRgb8 = smoothPixels<uint8_t, 3, true>;
constexpr PixelKernel AdvSmoothFastRgb8 = smoothPixels<uint8_t, 3, false>;
constexpr PixelKernel AdvSmoothEdgeRgb16 = smoothPixels<uint16_t, 3, true>;
constexpr PixelKernel AdvSmoothFastRgb16 = smoothPixels<uint16_t, 3, false>;
constexpr PixelKernel AdvSharpenEdgeGray8 = sharpenPixels<uint8_t, 1, true>;
constexpr PixelKernel AdvSharpenFastGray8 = sharpenPixels<uint8_t, 1, false>;
constexpr PixelKernel AdvSharpenEdgeGray16 = sharpenPixels<uint16_t, 1, true>;
constexpr PixelKernel AdvSharpenFastGray16 = sharpenPixels<uint16_t, 1, false>;
constexpr PixelKernel AdvSharpenEdgeRgb8 = sharpenPixels<uint8_t, 3, true>;
constexpr PixelKernel AdvSharpenFastRgb8 = sharpenPixels<uint8_t, 3, false>;
constexpr PixelKernel AdvSharpenEdgeRgb16 = sharpenPixels<uint16_t, 3, true>;
constexpr PixelKernel AdvSharpenFastRgb16 = sharpenPixels<uint16_t, 3, false>;

struct KernelPair {
  PixelKernel edge, fast;
};

// Any channel count but 3 selects the grey kernels and any depth but 16 the 8-bit ones; nothing is
// refused here.
KernelPair kernelsFor(StageKind kind, uint8_t channels, uint8_t bits) {
  const bool rgb = channels == 3, wide = bits == 16;
  if (kind == StageKind::Smoothing) {
    if (rgb)
      return wide ? KernelPair{AdvSmoothEdgeRgb16, AdvSmoothFastRgb16}
                  : KernelPair{AdvSmoothEdgeRgb8, AdvSmoothFastRgb8};
    return wide ? KernelPair{AdvSmoothEdgeGray16, AdvSmoothFastGray16}
                : KernelPair{AdvSmoothEdgeGray8, AdvSmoothFastGray8};
  }
  if (rgb)
    return wide ? KernelPair{AdvSharpenEdgeRgb16, AdvSharpenFastRgb16}
                : KernelPair{AdvSharpenEdgeRgb8, AdvSharpenFastRgb8};
  return wide ? KernelPair{AdvSharpenEdgeGray16, AdvSharpenFastGray16}
              : KernelPair{AdvSharpenEdgeGray8, AdvSharpenFastGray8};
}

// The neighbour positions of a radius: side points at floor(r), diagonal ones at
// floor(sqrt(r^2 / 2)).
void buildMasks(AdvStageState& stage, double radius) {
  // A radius of 4.5 gives side points 4 away and diagonal ones at 3, since sqrt(10.125) is about
  // 3.18. The diagonal offset never exceeds the side one, so the margin covers both.
  const int ra = int(std::floor(radius));
  const int rd = int(std::floor(std::sqrt(radius * radius / 2)));
  stage.margin = ra;
  const MaskPoint axis[4] = {{0, -ra}, {0, ra}, {-ra, 0}, {ra, 0}};
  const MaskPoint diagonal[4] = {{-rd, -rd}, {rd, -rd}, {-rd, rd}, {rd, rd}};
  std::copy(axis, axis + 4, stage.axis);
  std::copy(diagonal, diagonal + 4, stage.diagonal);
}

}  // namespace

// Works in place on bands given from top to bottom. Null data makes it a query, which does not
// advance the line counters.
int32_t runStage(AdvStageState& stage, StageKind kind, const AdvParameters& parameters, uint8_t* data,
                 uint64_t capacity, const AdvBandDescriptor& in, AdvBandDescriptor& out, uint64_t& sizeNeeded) {
  const bool enabled = kind == StageKind::Smoothing ? parameters.smoothing.enable : parameters.sharpening.enable;
  const uint64_t stride = in.stride, lines = in.lines;
  if (!enabled) {
    out = in;
    if (!data)
      sizeNeeded = lines * stride;
    return ADV_OK;
  }
  const bool first = in.bandFlags & ADV_FIRST_BAND, last = in.bandFlags & ADV_LAST_BAND;
  // Masks are set only here, also by a query, so the margin that the carried lines depend on stays
  // fixed for the rest of the image.
  if (first) {
    buildMasks(stage, kind == StageKind::Smoothing ? parameters.smoothing.radius : parameters.sharpening.radius);
    stage.nextOutputLine = 0;
  }
  const int64_t m = stage.margin;
  const int64_t firstLine = first ? 0 : stage.nextInputLine;
  const int64_t carried = first ? 0 : stage.carried;
  const int64_t endLine = firstLine + int64_t(lines) - 1 - (last ? 0 : m);
  const int64_t count = std::max<int64_t>(0, endLine - stage.nextOutputLine + 1);
  const uint64_t needed = (lines + 2 * m + 1) * stride;
  if (!data) {
    sizeNeeded = needed;
    out = in;
    out.lines = uint32_t(in.bandFlags == ADV_SIZE_QUERY_ALL ? lines + m : count);
    return ADV_OK;
  }
  if (capacity < needed)
    return ADV_BUFFER_TOO_SMALL;

  // Assemble: the band moves down by 2m + 1 lines and the carried lines go directly above it.
  if (first) {
    stage.carried = 0;
    if (!last) {
      try {
        // Sized by the first band's stride, which later bands must share.
        stage.carry.assign(size_t(2 * m * stride), 0);
      } catch (const std::bad_alloc&) {
        return ADV_NO_MEMORY;
      }
    }
  }
  const uint64_t top = uint64_t(2 * m + 1 - carried);  // buffer line of the first assembled line
  // The move must precede the copy of the carried lines, which can land on the place where the
  // band arrived.
  std::memmove(data + (2 * m + 1) * stride, data, size_t(lines * stride));
  if (carried)
    std::memcpy(data + top * stride, stage.carry.data(), size_t(carried * stride));
  const int64_t assembled = carried + int64_t(lines);
  if (!last) {
    // The next output line lies m lines above the next band and reads m further up, hence 2m.
    // Short bands accumulate: with m = 4, bands of 3 lines carry 3, 6, then 8. This must be saved
    // before the kernels overwrite the buffer.
    const int64_t keep = std::min<int64_t>(2 * m, assembled);
    std::memcpy(stage.carry.data(), data + (top + uint64_t(assembled - keep)) * stride, size_t(keep * stride));
    stage.carried = uint32_t(keep);
  } else {
    stage.carry.clear();
    stage.carry.shrink_to_fit();
    stage.carried = 0;
  }

  // Output line k (image line nextOutputLine + k) is written at buffer line k; the lines it
  // reads lie at least one line further down.
  LineContext c{.parameters = &parameters,
                .stage = &stage,
                .width = in.width,
                .stride = in.stride,
                .firstLine = firstLine - carried,
                .lastLine = firstLine + int64_t(lines) - 1,
                .line = 0,
                .centre = nullptr};
  const KernelPair kernels = kernelsFor(kind, in.channels, in.bitsPerSample);
  const uint32_t width = in.width;
  for (int64_t k = 0; k < count; ++k) {
    c.line = stage.nextOutputLine + k;
    c.centre = data + uint64_t(2 * m + 1 + c.line - firstLine) * stride;
    uint8_t* o = data + uint64_t(k) * stride;
    const bool edgeLine = c.line - c.firstLine < m || c.lastLine - c.line < m;
    // A narrower line has no pixel with m columns on both sides; at m = 4, width 9 leaves just x =
    // 4 to the fast kernel.
    if (edgeLine || width < 2 * m + 1) {
      kernels.edge(c, 0, width, o);
    } else {
      kernels.edge(c, 0, uint32_t(m), o);
      kernels.fast(c, uint32_t(m), width - uint32_t(m), o);
      kernels.edge(c, width - uint32_t(m), width, o);
    }
  }
  stage.nextOutputLine += uint32_t(count);
  stage.nextInputLine = uint32_t(firstLine + int64_t(lines));
  // The flags pass through unchanged, so a following stage given this descriptor starts and ends
  // its image on the same bands.
  out = in;
  out.lines = uint32_t(count);
  return ADV_OK;
}

}  // namespace adv
