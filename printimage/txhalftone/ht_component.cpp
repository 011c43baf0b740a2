// Component error diffusion (slot 6): two planes halftoned together, their corrected values
// located on the two axes of a level grid whose triangle interpolation gives both output levels.
//
// Per plane "HTEDSEPTBL000": 0 name, 1 two pair bytes (earlier, later plane), 2 "HTNOISE000",
// 3 "HTEDCOF000", 4 "HTTHRESHOLD001", 5 "HTTHANDE0000" {M; B0, L0, B1, ..., L(M-1), BM},
// 6 "HTBINGRID000" {2; 0; N0, N1; N0 + N1 breakpoints; 2 x N0 x N1 grid bytes} or a 1-entry table.
#include <vector>

#include "ht_internal.h"

namespace ht {
namespace {

// The per-pixel steps of the table kernel must be inlined so that the planes' running values
// stay in registers rather than in a structure whose address escapes.
#define SV_INLINE __attribute__((always_inline))

struct AxisEntry {
  int16_t cell, f, g;
  int32_t gridOffset;  // byte offset of the cell's corner along this axis
};

struct PlaneData {
  int32_t level[256] = {};
  uint32_t M = 0;
  int16_t L[65] = {};
  uint32_t Lcount = 0;
  Noise8 noise;
  int16_t s = 0, mask = 0;
  LevelRecord rec[256] = {};
  int16_t B0 = 0, BM = 0;
};

// The lowest and highest difference of a plane's working value and its bias (a weight record's
// bias plus the noise), over every working value the error line's 16-bit entries allow: two
// 16-bit terms, the level and the fraction.
std::pair<int32_t, int32_t> biasedReach(const PlaneData& pd, const int32_t (&bias)[256]) {
  const auto [biasLow, biasHigh] = std::minmax_element(std::begin(bias), std::end(bias));
  const int8_t* noise = pd.noise.row(0);
  const auto [noiseLow, noiseHigh] = std::minmax_element(noise, noise + size_t(pd.noise.w) * pd.noise.h);
  const int32_t maxLevel = std::max(0, *std::max_element(std::begin(pd.level), std::end(pd.level)));
  const int32_t vLow = (-65536) >> pd.s, vHigh = (65534 + maxLevel + pd.mask) >> pd.s;
  return {vLow - (*biasHigh + *noiseHigh), vHigh - (*biasLow + *noiseLow)};
}

// By input: the level, and the level scaled so that the sum of two gives the weight record in
// its ninth bit and up ((a + b) >> (s + 1) is ((a + b) << (8 - s)) >> 9, with s at most 8).
void scaleLevels(const PlaneData& pd, int32_t (&level)[256], int32_t (&scaled)[256]) {
  for (int v = 0; v < 256; ++v) {
    level[v] = pd.level[v];
    scaled[v] = pd.level[v] << (8 - pd.s);
  }
}

class ComponentState : public MethodState {
 public:
  int bits = 1;
  uint32_t lineLength = 0;
  int32_t wrap = 0;
  uint32_t lastLine = 0;
  uint16_t N0 = 0, N1 = 0;
  Block grid;
  uint8_t pair[2] = {};
  PlaneData plane[2];
  AxisEntry axis[2][512] = {};
  std::vector<int16_t> errors[2];
  // The decision of every pair of clamped working values, precomputed from the axes and the
  // grid: the entry at row[qa - B0] + column[qc - B0] (earlier plane's value, later plane's
  // value) holds 32 x Lj + j for both planes. Empty when some level value does not fit that
  // packing.
  std::vector<int16_t> decisions;
  int32_t row[512] = {}, column[512] = {};

  // Both planes' kernel tables, filled by fill(plane index, plane, tables); none when memory runs out
  // on the way (std::bad_alloc goes on to the caller).
  template <class Tables, class Fill>
  std::unique_ptr<Tables[]> tablesOfBothPlanes(Fill&& fill) const {
    auto tables = std::make_unique_for_overwrite<Tables[]>(2);
    for (int b = 0; b < 2; ++b)
      fill(b, plane[b], tables[b]);
    return tables;
  }

  // Whether every plane's levels keep their weight records within 0..255 without a clamp.
  bool levelsKeepRecordsInRange() const {
    for (const PlaneData& pd : plane)
      for (int v = 0; v < 256; ++v)
        if (pd.level[v] < 0 || (pd.level[v] >> pd.s) > 255)
          return false;
    return true;
  }

  int16_t componentBinarize(ComponentLineParams lp[2]) override {
    static const uint8_t kRow[4] = {0, 1, 1, 0};
    uint32_t line = lp[0].lineNumber;
    bool forward = kRow[line % 4] == 1;
    if (!keepsErrorLine(line, lastLine, wrap))
      for (auto& e : errors)
        std::fill(e.begin(), e.end(), 0);
    int32_t s0 = *lp[0].start, c0 = *lp[0].pixelCount, s1 = *lp[1].start, c1 = *lp[1].pixelCount;
    int32_t x0, x1;
    if (s0 >= c0) {
      x0 = s1, x1 = c1;
    } else if (s1 >= c1) {
      x0 = s0, x1 = c0;
    } else {
      x0 = std::min(s0, s1), x1 = std::max(c0, c1);
    }
    for (int b = 0; b < 2; ++b) {
      *lp[b].start = x0;
      *lp[b].pixelCount = x1;
    }
    if (x1 > x0) {
      withDepthAndDirection(bits, forward, [&](auto depth, auto direction) {
        constexpr int kBits = decltype(depth)::value;
        constexpr bool kForward = decltype(direction)::value;
        if (separable) {
          for (int b = 0; b < 2; ++b)
            runPlane<kBits, kForward>(lp[b], b, x0, x1, separable[b].threshold);
        } else if (coupled) {
          runCoupled<kBits, kForward>(lp, x0, x1);
        } else if (!decisions.empty()) {
          runTable<kBits, kForward>(lp, x0, x1);
        } else {
          run<kBits, kForward>(lp, x0, x1);
        }
      });
    }
    lastLine = line;
    return kOk;
  }

  // The triangle is chosen without a branch: t < u takes corner (k0 + 1, k1), else
  // (k0, k1 + 1); the weights are the larger fraction's complement, the difference of the
  // fractions and the smaller fraction.
  static void interpolate(const uint8_t* c00, ptrdiff_t rowStride, int32_t u, int32_t t, int32_t& la, int32_t& lc) {
    const uint8_t* c11 = c00 + rowStride + 2;
    const bool lower = t < u;
    const uint8_t* cm = lower ? c00 + 2 : c00 + rowStride;
    const int32_t hi = lower ? u : t, lo = lower ? t : u;
    la = (c00[0] * (4096 - hi) + cm[0] * (hi - lo) + c11[0] * lo + 16384) >> 15;
    lc = (c00[1] * (4096 - hi) + cm[1] * (hi - lo) + c11[1] * lo + 16384) >> 15;
  }

  // Fills the decision table, or leaves it empty when a level value is out of its packing.
  // Neighbouring working values that decide alike are merged: a grid's levels change at few of
  // them, so the merged table is small enough to stay in the first-level cache.
  int16_t buildDecisions() {
    decisions.clear();
    for (const PlaneData& pd : plane)
      for (uint32_t j = 0; j < pd.M; ++j)
        if (pd.L[2 * j + 1] < -1024 || pd.L[2 * j + 1] > 1023)
          return kOk;
    const int32_t rows = plane[0].BM - plane[0].B0 + 1, cols = plane[1].BM - plane[1].B0 + 1;
    const ptrdiff_t rowStride = 2 * ptrdiff_t(N0);
    try {
      std::vector<int16_t> full(2 * size_t(rows) * size_t(cols));
      for (int32_t i = 0; i < rows; ++i) {
        const AxisEntry& a = axis[0][plane[0].B0 + i + 128];
        for (int32_t k = 0; k < cols; ++k) {
          const AxisEntry& c = axis[1][plane[1].B0 + k + 128];
          int32_t la, lc;
          interpolate(grid.data() + a.gridOffset + c.gridOffset, rowStride, a.f, c.f, la, lc);
          int16_t* d = &full[2 * (size_t(i) * size_t(cols) + size_t(k))];
          d[0] = int16_t(plane[0].L[2 * la + 1] * 32 + la);
          d[1] = int16_t(plane[1].L[2 * lc + 1] * 32 + lc);
        }
      }
      // A working value that decides like its neighbour below shares that neighbour's column
      // (or row); columns are merged first, then rows over the remaining columns.
      auto at = [&](int32_t i, int32_t k) { return &full[2 * (size_t(i) * size_t(cols) + size_t(k))]; };
      std::vector<int32_t> distinctCols;
      for (int32_t k = 0; k < cols; ++k) {
        bool same = k > 0;
        for (int32_t i = 0; same && i < rows; ++i)
          same = std::memcmp(at(i, k), at(i, k - 1), 4) == 0;
        if (!same)
          distinctCols.push_back(k);
        column[k] = 2 * (int32_t(distinctCols.size()) - 1);
      }
      const size_t width = distinctCols.size();
      std::vector<int16_t> merged;
      for (int32_t i = 0; i < rows; ++i) {
        bool same = i > 0;
        for (int32_t k = 0; same && k < cols; ++k)
          same = std::memcmp(at(i, k), at(i - 1, k), 4) == 0;
        if (!same)
          for (int32_t k : distinctCols)
            merged.insert(merged.end(), at(i, k), at(i, k) + 2);
        row[i] = int32_t(merged.size() - 2 * width);
      }
      decisions = std::move(merged);
    } catch (const std::bad_alloc&) {
      decisions.clear();
      return kNoMemory;
    }
    return kOk;
  }

  // Tables whose decisions are separable, each plane's level depending on its own working value
  // alone, halftone each plane on its own. A plane's tables, set up by prepareSeparable when its
  // levels keep their weight records within 0..255 without a clamp. By input: the level, the
  // level scaled so that the sum of two gives the weight record in its ninth bit and up, and the
  // origin of the decisions to read (a zero input has its own, all level 0). By weight record:
  // the four weights and the threshold offset plus B0. The decisions (32 x Lj + j) by the
  // difference of the working value and its bias, for every difference the error line's 16-bit
  // entries allow.
  struct SeparablePlane {
    int32_t level[256], scaled[256], origin[256];   // by input
    int32_t w[4][256], bias[256], carried[2][256];  // by weight record
    ShareWeights shares[256];                       // by weight record
    std::vector<int32_t> decision;
    std::vector<int8_t> noiseLine;   // by pixel, the noise of the span
    std::vector<uint8_t> inputLine;  // by pixel, an input whose pixels lie apart
    // Planes whose decisions take one value below a threshold and another from it on decide by
    // comparison: the origins by input are then taken less the threshold (a zero input's far
    // enough to land on level 0), and low and high hold the two decisions and each one's share
    // carried on by weight record (in carried[0] and carried[1]).
    bool threshold = false;
    int32_t low = 0, high = 0;
  };
  std::unique_ptr<SeparablePlane[]> separable;

  int16_t prepareSeparable(int32_t maxLineWidth) {
    if (decisions.empty() || tableKernelsKept())
      return kOk;
    const int32_t rows = plane[0].BM - plane[0].B0 + 1, cols = plane[1].BM - plane[1].B0 + 1;
    for (int32_t i = 0; i < rows; ++i)
      for (int32_t k = 0; k < cols; ++k) {
        const int16_t* d = decisions.data() + row[i] + column[k];
        if (d[0] != decisions[size_t(row[i])] || d[1] != decisions[size_t(column[k]) + 1])
          return kOk;
      }
    if (!levelsKeepRecordsInRange())
      return kOk;
    try {
      separable = tablesOfBothPlanes<SeparablePlane>([&](int b, const PlaneData& pd, SeparablePlane& f) {
        for (int k = 0; k < 256; ++k) {
          for (int j = 0; j < 4; ++j)
            f.w[j][k] = pd.rec[k].w[j];
          f.shares[k] = shareWeights(pd.rec[k].w[1], pd.rec[k].w[2], pd.rec[k].w[3]);
          f.bias[k] = pd.rec[k].thresholdOffset + pd.B0;
          f.carried[0][k] = f.carried[1][k] = 0;
        }
        const auto [tLow, tHigh] = biasedReach(pd, f.bias);
        const int32_t reach = tHigh - tLow + 1;
        // The decisions for nonzero inputs, then as many of level 0 for zero inputs.
        f.decision.resize(2 * size_t(reach));
        const int32_t range = pd.BM - pd.B0, zero = pd.L[1] * 32;
        for (int32_t t = tLow; t <= tHigh; ++t) {
          const int32_t q = std::clamp(t, 0, range);
          f.decision[size_t(t - tLow)] = decisions[size_t(b == 0 ? row[q] : column[q] + 1)];
          f.decision[size_t(reach + t - tLow)] = zero;
        }
        // One step from one decision to another over the working values of nonzero inputs?
        int32_t step = -1;
        for (int32_t i = 1; i < reach && step != -2; ++i)
          if (f.decision[size_t(i)] != f.decision[size_t(i - 1)])
            step = step == -1 ? i : -2;
        const int32_t lowDecision = f.decision[0], highDecision = f.decision[size_t(reach - 1)];
        f.threshold = step >= 0 && (zero == lowDecision || zero == highDecision);
        if (f.threshold) {
          // Compared, not read: the table goes.
          std::vector<int32_t>().swap(f.decision);
          f.low = lowDecision;
          f.high = highDecision;
          for (int k = 0; k < 256; ++k) {
            f.carried[0][k] = f.w[0][k] * (lowDecision >> 5);
            f.carried[1][k] = f.w[0][k] * (highDecision >> 5);
          }
        }
        // A zero input's bound lies beyond every working value, on the side of level 0.
        const int32_t zeroSide = zero == lowDecision ? -(1 << 30) : (1 << 30);
        scaleLevels(pd, f.level, f.scaled);
        for (int v = 0; v < 256; ++v) {
          if (f.threshold)
            f.origin[v] = v == 0 ? zeroSide : -tLow - step;
          else
            f.origin[v] = (v == 0 ? reach : 0) - tLow;
        }
        f.noiseLine.assign(size_t(maxLineWidth), 0);
        f.inputLine.assign(size_t(maxLineWidth), 0);
      });
    } catch (const std::bad_alloc&) {
      return kNoMemory;
    }
    return kOk;
  }

  // One plane of a separable table, with the chain from one pixel's error to the next pixel's
  // decision kept short: the working value less its bias reads the decision without a clamp,
  // or for a threshold plane is compared, the share carried on being the weight times the
  // working value less the weight times the chosen level, both at hand before the decision.
  // Decisions follow the dots and cannot be predicted, so they are selected, never branched on.
  template <int Bits, bool Forward>
  void runPlane(const ComponentLineParams& lp, int b, int32_t x0, int32_t x1, bool threshold) {
    // The usual fraction width of four bits (weights in sixteenths) gets its shift fixed.
    if (threshold && plane[b].s == 4)
      runPlane<Bits, Forward, true, 4>(lp, b, x0, x1);
    else if (threshold)
      runPlane<Bits, Forward, true, 0>(lp, b, x0, x1);
    else
      runPlane<Bits, Forward, false, 0>(lp, b, x0, x1);
  }

  // Where a plane's kernel stands between two stretches of its span.
  struct PlaneRun {
    const uint8_t* in = nullptr;  // by pixel
    uint8_t* out = nullptr;
    int16_t* e = nullptr;  // the error line, by pixel
    int32_t x = 0;         // the next pixel
    int32_t r = 0, F1 = 0, F2 = 0, E = 0, scaledPrev = 0;
    uint32_t k = 0;  // the weight record
    ErrorShares pending;
  };

  // Only the stretch from the first zero input to the last one reads the origin by input: every
  // other input has the same.
  template <int Bits, bool Forward, bool Threshold, int Shift>
  void runPlane(const ComponentLineParams& lp, int b, int32_t x0, int32_t x1) {
    constexpr int dir = Forward ? 1 : -1;
    const PlaneData& pd = plane[b];
    SeparablePlane& f = separable[b];
    const int32_t count = x1 - x0, xs = Forward ? x0 : x1 - 1, xl = Forward ? x1 - 1 : x0;
    {
      const int8_t* noiseRow = pd.noise.row(lp.lineNumber);
      uint32_t col = uint32_t(x0) % pd.noise.w;
      for (int32_t x = x0; x < x1; col = 0) {
        const int32_t n = std::min(int32_t(pd.noise.w - col), x1 - x);
        std::memcpy(f.noiseLine.data() + x, noiseRow + col, size_t(n));
        x += n;
      }
    }
    // The input by pixel, copied together when its pixels lie apart, is read at the index of
    // the noise and the error line.
    const uint8_t* in = lp.firstInput;
    if (lp.bytesPerPixel != 1) {
      for (int32_t x = x0; x < x1; ++x)
        f.inputLine[size_t(x)] = lp.firstInput[ptrdiff_t(x) * lp.bytesPerPixel];
      in = f.inputLine.data();
    }
    PlaneRun run;
    run.in = in;
    run.out = lp.output;
    run.e = errors[b].data() + 2;
    run.x = xs;
    run.r = run.e[xs - dir];
    run.scaledPrev = f.scaled[in[xs]];
    const auto* firstZero = static_cast<const uint8_t*>(std::memchr(in + x0, 0, size_t(count)));
    if (!firstZero) {
      planeSpan<Bits, Forward, Threshold, Shift, false>(run, b, count);
    } else {
      const int32_t first = int32_t(firstZero - in);
      const int32_t last = int32_t(static_cast<const uint8_t*>(memrchr(in + x0, 0, size_t(count))) - in);
      planeSpan<Bits, Forward, Threshold, Shift, false>(run, b, Forward ? first - x0 : x1 - 1 - last);
      planeSpan<Bits, Forward, Threshold, Shift, true>(run, b, last - first + 1);
      planeSpan<Bits, Forward, Threshold, Shift, false>(run, b, Forward ? x1 - 1 - last : first - x0);
    }
    int16_t* const e = run.e;
    e[xl - dir] = int16_t(run.pending.pending(0) + f.w[3][run.k] * run.E);
    e[xl] = int16_t(run.pending.pending(1) + (f.w[2][run.k] + f.w[3][run.k]) * run.E);
    e[xl + dir] = int16_t(run.r);
  }

  // The next n pixels of a plane, from and back to run; without Zeros none of them has a zero
  // input.
  template <int Bits, bool Forward, bool Threshold, int Shift, bool Zeros>
  void planeSpan(PlaneRun& run, int b, int32_t n) {
    if (n <= 0)
      return;
    constexpr int dir = Forward ? 1 : -1;
    constexpr uint32_t kMask = (1u << Bits) - 1;
    const PlaneData& pd = plane[b];
    const SeparablePlane& f = separable[b];
    const uint8_t* const in = run.in;
    int16_t* const e = run.e;
    const int8_t* nl = f.noiseLine.data();
    const int32_t* dec = f.decision.data();
    const int sh = Shift ? Shift : pd.s;
    const int32_t msk = Shift ? (1 << Shift) - 1 : pd.mask;
    const int32_t low = f.low, high = f.high;
    const int32_t lowValue = low >> 5, highValue = high >> 5;
    // Every nonzero input's origin.
    const int32_t origin = f.origin[1];
    const int32_t start = run.x;
    int32_t x = run.x, r = run.r, F1 = run.F1, F2 = run.F2, E = run.E, scaledPrev = run.scaledPrev;
    uint32_t k = run.k;
    ErrorShares pending = run.pending;
    // Returns the working value less the threshold (not negative: the high decision) for a
    // threshold plane, the decision otherwise.
    auto pixel = [&]() SV_INLINE -> int32_t {
      const uint8_t input = in[x];
      const int32_t known = e[x] + f.level[input] + F1;
      k = uint32_t(scaledPrev + f.scaled[input]) >> 9;
      scaledPrev = f.scaled[input];
      const int32_t at = (Zeros ? f.origin[input] : origin) - f.bias[k] - nl[x];
      const int32_t total = known + r;
      F1 = F2;
      F2 = total & msk;
      const int32_t v = total >> sh;
      int32_t result;
      if (Threshold) {
        result = v + at;
        int32_t value = lowValue, carried = f.carried[0][k];
        pickBothIfNotNegative(result, highValue, value, f.carried[1][k], carried);
        E = v - value;
        r = int16_t(f.w[0][k] * v - carried);
      } else {
        result = dec[v + at];
        E = v - (result >> 5);
        r = int16_t(f.w[0][k] * E);
      }
      e[x - 2 * dir] = pending.add(f.shares[k], E);
      x += dir;
      return result;
    };
    const uint32_t lowBits = uint32_t(low) & kMask, highBits = uint32_t(high) & kMask;
    if (!Threshold) {
      gatherLine<Bits, Forward>(run.out, start, n, [&]() SV_INLINE { return uint32_t(pixel()) & kMask; });
    } else if (Bits == 1 && lowBits == 0 && highBits == 1) {
      // One bit, a dot exactly for the high decision: the dots are the signs.
      gatherDecisions<Forward>(run.out, start, n, pixel);
    } else {
      gatherLine<Bits, Forward>(run.out, start, n,
                                [&]() SV_INLINE { return pickIfNotNegative(pixel(), highBits, lowBits); });
    }
    run.x = x, run.r = r, run.F1 = F1, run.F2 = F2, run.E = E, run.scaledPrev = scaledPrev, run.k = k;
    run.pending = pending;
  }

  // Tables whose decisions are coupled, each plane's level depending on both working values,
  // read the decision table through each plane's tables, set up by prepareCoupled when the
  // levels keep their weight records within 0..255 without a clamp. By input: the level and the
  // level scaled so that the sum of two gives the weight record in its ninth bit and up. By
  // weight record: the carried weight, the shares left behind and the threshold offset plus B0.
  // The row (earlier plane) or column (later plane) of the decision table by the difference of
  // the working value and its bias, for every difference the error line's 16-bit entries allow,
  // from `origin` on: the clamp of that difference to the breakpoints' range is in the table.
  struct CoupledPlane {
    int32_t level[256], scaled[256];     // by input
    int32_t w0[256], bias[256];          // by weight record
    ShareWeights shares[256];            // by weight record
    int32_t weight2[256], weight3[256];  // by weight record, for the line's end
    std::vector<int32_t> offset;         // row or column offset, from origin
    int32_t origin = 0;
    std::vector<int8_t> noiseLine;   // by pixel, the noise of the span
    std::vector<uint8_t> inputLine;  // by pixel, an input whose pixels lie apart
  };
  std::unique_ptr<CoupledPlane[]> coupled;
  // Coupled tables whose rows change at one working value only, and whose columns too, decide
  // by two comparisons: from threshold[0] on (earlier plane) the second row, from threshold[1]
  // on (later plane) the second column; entry[row][column] holds both decisions, the earlier
  // plane's in the low half.
  struct CoupledSteps {
    int32_t threshold[2];
    int32_t entry[2][2];
  };
  std::optional<CoupledSteps> steps;

  int16_t prepareCoupled(int32_t maxLineWidth) {
    if (decisions.empty() || separable || tableKernelsKept() || !levelsKeepRecordsInRange())
      return kOk;
    try {
      coupled = tablesOfBothPlanes<CoupledPlane>([&](int b, const PlaneData& pd, CoupledPlane& f) {
        for (int k = 0; k < 256; ++k) {
          f.w0[k] = pd.rec[k].w[0];
          f.shares[k] = shareWeights(pd.rec[k].w[1], pd.rec[k].w[2], pd.rec[k].w[3]);
          f.weight2[k] = pd.rec[k].w[2];
          f.weight3[k] = pd.rec[k].w[3];
          f.bias[k] = pd.rec[k].thresholdOffset + pd.B0;
        }
        scaleLevels(pd, f.level, f.scaled);
        const auto [tLow, tHigh] = biasedReach(pd, f.bias);
        const int32_t range = pd.BM - pd.B0;
        f.offset.resize(size_t(tHigh - tLow + 1));
        for (int32_t t = tLow; t <= tHigh; ++t) {
          const int32_t q = std::clamp(t, 0, range);
          f.offset[size_t(t - tLow)] = b == 0 ? row[q] : column[q];
        }
        f.origin = -tLow;
        f.noiseLine.assign(size_t(maxLineWidth), 0);
        f.inputLine.assign(size_t(maxLineWidth), 0);
      });
      // One step along each axis, or none?
      CoupledSteps st{};
      int32_t offsets[2][2];
      bool oneStep = true;
      for (int b = 0; b < 2 && oneStep; ++b) {
        const int32_t* at = b == 0 ? row : column;
        const int32_t range = plane[b].BM - plane[b].B0;
        int32_t changes = 0;
        st.threshold[b] = 1 << 30;  // beyond every working value
        for (int32_t q = 1; q <= range; ++q)
          if (at[q] != at[q - 1])
            ++changes, st.threshold[b] = q;
        offsets[b][0] = at[0];
        offsets[b][1] = at[range];
        oneStep = changes <= 1;
      }
      if (oneStep) {
        for (int i = 0; i < 2; ++i)
          for (int j = 0; j < 2; ++j) {
            const int16_t* d = decisions.data() + offsets[0][i] + offsets[1][j];
            st.entry[i][j] = int32_t(uint32_t(uint16_t(d[0])) | (uint32_t(uint16_t(d[1])) << 16));
          }
        steps = st;
      }
    } catch (const std::bad_alloc&) {
      return kNoMemory;
    }
    return kOk;
  }

  // The kernel for coupled tables: runTable's arithmetic, with each plane's row or column of
  // the decision table read without a clamp, the noise and the input laid out by pixel for the
  // span, and the shares left behind formed in a vector register. An input of 0 gives its plane
  // level 0 whatever the grid says, while its working value still takes part in the other
  // plane's decision.
  template <int Bits, bool Forward>
  void runCoupled(const ComponentLineParams lp[2], int32_t x0, int32_t x1) {
    // The usual fraction width of four bits (weights in sixteenths) gets its shift fixed.
    const bool fixed = plane[0].s == 4 && plane[1].s == 4;
    if (steps)
      fixed ? runCoupled<Bits, Forward, 4, true>(lp, x0, x1) : runCoupled<Bits, Forward, 0, true>(lp, x0, x1);
    else
      fixed ? runCoupled<Bits, Forward, 4, false>(lp, x0, x1) : runCoupled<Bits, Forward, 0, false>(lp, x0, x1);
  }

  template <int Bits, bool Forward, int Shift, bool Steps>
  void runCoupled(const ComponentLineParams lp[2], int32_t x0, int32_t x1) {
    constexpr int dir = Forward ? 1 : -1;
    constexpr uint32_t kMask = (1u << Bits) - 1;
    const int32_t count = x1 - x0, xs = Forward ? x0 : x1 - 1, xl = Forward ? x1 - 1 : x0;
    struct Run {
      const uint8_t* in;
      const int8_t* nl;
      int16_t* e;
      const CoupledPlane* f;
      const int32_t* offset;  // from the origin
      int32_t sh, mask, zero;
      int32_t r, F1, F2, E, scaledPrev;
      uint32_t k;
      ErrorShares pending;
    } st[2];
    for (int b = 0; b < 2; ++b) {
      const PlaneData& pd = plane[b];
      CoupledPlane& f = coupled[b];
      const int8_t* noiseRow = pd.noise.row(lp[b].lineNumber);
      uint32_t col = uint32_t(x0) % pd.noise.w;
      for (int32_t x = x0; x < x1; col = 0) {
        const int32_t n = std::min(int32_t(pd.noise.w - col), x1 - x);
        std::memcpy(f.noiseLine.data() + x, noiseRow + col, size_t(n));
        x += n;
      }
      const uint8_t* in = lp[b].firstInput;
      if (lp[b].bytesPerPixel != 1) {
        for (int32_t x = x0; x < x1; ++x)
          f.inputLine[size_t(x)] = lp[b].firstInput[ptrdiff_t(x) * lp[b].bytesPerPixel];
        in = f.inputLine.data();
      }
      Run& s = st[b];
      s.in = in;
      s.nl = f.noiseLine.data();
      s.e = errors[b].data() + 2;
      s.f = &f;
      s.offset = f.offset.data() + f.origin;
      s.sh = pd.s;
      s.mask = pd.mask;
      s.zero = pd.L[1] * 32;
      s.r = s.e[xs - dir];
      s.F1 = s.F2 = s.E = 0;
      s.scaledPrev = f.scaled[in[xs]];
      s.k = 0;
    }
    Run a = st[0], c = st[1];
    const int16_t* dec = decisions.data();
    int32_t x = xs;
    // The part of a plane's pixel before the decision: its working value and its offset into
    // the decision table, or with steps the difference of the working value and its bias.
    auto locate = [&x](Run& s, int32_t& v) SV_INLINE {
      const CoupledPlane& f = *s.f;
      const uint8_t input = s.in[x];
      const int32_t known = s.e[x] + f.level[input] + s.F1;
      s.k = uint32_t(s.scaledPrev + f.scaled[input]) >> 9;
      s.scaledPrev = f.scaled[input];
      const int32_t bias = f.bias[s.k] + s.nl[x];
      const int32_t total = known + s.r;
      s.F1 = s.F2;
      s.F2 = total & (Shift ? (1 << Shift) - 1 : s.mask);
      v = total >> (Shift ? Shift : s.sh);
      if (Steps)
        return v - bias;
      return s.offset[v - bias];
    };
    const CoupledSteps cs = steps ? *steps : CoupledSteps{};
    auto diffuse = [&x](Run& s, int32_t v, int32_t packed) SV_INLINE {
      const CoupledPlane& f = *s.f;
      s.E = v - (packed >> 5);
      s.r = int16_t(f.w0[s.k] * s.E);
      s.e[x - 2 * dir] = s.pending.add(f.shares[s.k], s.E);
      return uint32_t(packed) & kMask;
    };
    auto pixel = [&](uint32_t& la, uint32_t& lc) SV_INLINE {
      int32_t va, vc;
      const int32_t oa = locate(a, va);
      const int32_t oc = locate(c, vc);
      int32_t da, dc;
      if (Steps) {
        int32_t low = cs.entry[0][0], high = cs.entry[1][0];
        pickBothIfNotNegative(oc - cs.threshold[1], cs.entry[0][1], low, cs.entry[1][1], high);
        const int32_t both = pickIfNotNegative(oa - cs.threshold[0], high, low);
        da = int16_t(both);
        dc = both >> 16;
      } else {
        const int16_t* d = dec + oa + oc;
        da = d[0];
        dc = d[1];
      }
      const int32_t pa = pickIf(a.in[x], da, a.zero);
      const int32_t pc = pickIf(c.in[x], dc, c.zero);
      la = diffuse(a, va, pa);
      lc = diffuse(c, vc, pc);
      x += dir;
    };
    gatherPair<Bits, Forward>(lp[0].output, lp[1].output, xs, count, pixel);
    // The last pixel's shares of the entries behind it and what it carries on.
    for (Run* s : {&a, &c}) {
      finishErrorLine(s->e + xl, dir, s->pending.pending(0), s->pending.pending(1), s->f->weight2[s->k],
                      s->f->weight3[s->k], s->E, s->r);
    }
  }

  // The kernel for tables with a decision table: the same arithmetic as run() with the axis,
  // grid and level-value lookups of each pixel replaced by one load, which keeps the chain from
  // one pixel's error to the next pixel's decision short.
  template <int Bits, bool Forward>
  void runTable(const ComponentLineParams lp[2], int32_t x0, int32_t x1) {
    struct Run {
      const uint8_t* in;
      int16_t* e;  // the entry of the current pixel
      const int8_t* noiseRow;
      uint32_t col, noiseW;
      const int32_t* level;
      const LevelRecord* rec;
      int32_t sh, mask, B0, range, zero;
      int32_t r, F1, F2, P1, P2, gPrev, E;
      const LevelRecord* w;
    } st[2];
    constexpr int dir = Forward ? 1 : -1;
    const int32_t xs = Forward ? x0 : x1 - 1;
    // Both planes come from one line layout, so they share the input step.
    const ptrdiff_t step = ptrdiff_t(lp[0].bytesPerPixel) * dir;
    for (int b = 0; b < 2; ++b) {
      const PlaneData& pd = plane[b];
      Run& s = st[b];
      s.in = lp[b].firstInput + ptrdiff_t(xs) * ptrdiff_t(lp[b].bytesPerPixel);
      s.e = errors[b].data() + xs + 2;
      s.noiseW = pd.noise.w;
      s.noiseRow = pd.noise.row(lp[b].lineNumber);
      s.col = uint32_t(xs) % pd.noise.w;
      s.level = pd.level;
      s.rec = pd.rec;
      s.sh = pd.s;
      s.mask = pd.mask;
      s.B0 = pd.B0;
      s.range = pd.BM - pd.B0;
      s.zero = pd.L[1] * 32;
      s.r = s.e[-dir];
      s.F1 = s.F2 = s.P1 = s.P2 = 0;
      s.gPrev = pd.level[*s.in];
      s.E = 0;
      s.w = pd.rec;
    }
    Run a = st[0], c = st[1];
    const int16_t* dec = decisions.data();
    const int32_t* rowAt = row;
    const int32_t* columnAt = column;
    // Everything but the carry r is known before the previous pixel's decision, so the sum
    // is formed with r last.
    auto locate = [](Run& s, uint8_t in, int32_t& v) SV_INLINE {
      int32_t lv = s.level[in];
      int32_t known = int32_t(s.e[0]) + s.F1 + lv;
      s.w = &s.rec[std::clamp((s.gPrev + lv) >> (s.sh + 1), 0, 255)];
      s.gPrev = lv;
      int32_t bias = s.noiseRow[s.col] + s.w->thresholdOffset + s.B0;
      int32_t total = known + s.r;
      s.F1 = s.F2;
      s.F2 = total & s.mask;
      v = total >> s.sh;
      return std::clamp(v - bias, 0, s.range);
    };
    auto diffuse = [step](Run& s, int32_t v, int32_t packed) SV_INLINE {
      s.E = v - (packed >> 5);
      s.e[-2 * dir] = int16_t(s.P1 + s.w->w[3] * s.E);
      s.P1 = int16_t(s.P2 + s.w->w[2] * s.E);
      s.P2 = int16_t(s.w->w[1] * s.E);
      s.r = int16_t(s.w->w[0] * s.E);
      s.in += step;
      s.e += dir;
      if (Forward) {
        s.col = s.col + 1 == s.noiseW ? 0 : s.col + 1;
      } else {
        s.col = s.col == 0 ? s.noiseW - 1 : s.col - 1;
      }
      return uint32_t(packed) & ((1u << Bits) - 1);
    };
    auto pixel = [&](uint32_t& la, uint32_t& lc) SV_INLINE {
      uint8_t ia = *a.in, ic = *c.in;
      int32_t va, vc;
      int32_t qa = locate(a, ia, va);
      int32_t qc = locate(c, ic, vc);
      const int16_t* d = dec + rowAt[qa] + columnAt[qc];
      // An input of 0 gives level 0 whatever the grid says.
      int32_t pa = ia == 0 ? a.zero : d[0];
      int32_t pc = ic == 0 ? c.zero : d[1];
      la = diffuse(a, va, pa);
      lc = diffuse(c, vc, pc);
    };
    gatherPair<Bits, Forward>(lp[0].output, lp[1].output, xs, x1 - x0, pixel);
    // s.e now points one pixel past the last one, xl.
    for (Run* s : {&a, &c}) {
      finishErrorLine(s->e - dir, dir, s->P1, s->P2, s->w->w[2], s->w->w[3], s->E, s->r);
    }
  }

  template <int Bits, bool Forward>
  void run(const ComponentLineParams lp[2], int32_t x0, int32_t x1) {
    const int dir = Forward ? 1 : -1;
    const int32_t xs = Forward ? x0 : x1 - 1;
    // Everything the loop reads is copied into locals first: the byte stores of the output
    // lines may alias any member, and locals let both planes' chains run side by side.
    struct Run {
      const uint8_t* in;
      ptrdiff_t step;
      int16_t* e;
      const int8_t* noiseRow;
      uint32_t col, noiseW;
      const int32_t* level;
      const LevelRecord* rec;
      const AxisEntry* axis;
      const int16_t* L;
      int32_t sh, mask, B0, BM;
      int32_t r, F1, F2, P1, P2, gPrev, E, v;
      const LevelRecord* w;
    } st[2];
    for (int b = 0; b < 2; ++b) {
      const PlaneData& pd = plane[b];
      Run& s = st[b];
      s.step = ptrdiff_t(lp[b].bytesPerPixel) * dir;
      s.in = lp[b].firstInput + ptrdiff_t(xs) * ptrdiff_t(lp[b].bytesPerPixel);
      s.e = errors[b].data();
      s.noiseW = pd.noise.w;
      s.noiseRow = pd.noise.row(lp[b].lineNumber);
      s.col = uint32_t(xs) % pd.noise.w;
      s.level = pd.level;
      s.rec = pd.rec;
      s.axis = axis[b];
      s.L = pd.L;
      s.sh = pd.s;
      s.mask = pd.mask;
      s.B0 = pd.B0;
      s.BM = pd.BM;
      s.r = s.e[xs + 2 - dir];
      s.F1 = s.F2 = s.P1 = s.P2 = 0;
      s.gPrev = pd.level[*s.in];
      s.E = s.v = 0;
      s.w = pd.rec;
    }
    Run a = st[0], c = st[1];
    LineWriter<Bits, Forward> w0(lp[0].output, xs), w1(lp[1].output, xs);
    const uint8_t* g = grid.data();
    const ptrdiff_t rowStride = 2 * ptrdiff_t(N0);
    auto locate = [](Run& s, uint8_t in, int32_t x, int32_t& off, int32_t& f) {
      int32_t lv = s.level[in];
      int32_t total = int32_t(s.e[x + 2]) + s.r + s.F1 + lv;
      s.F1 = s.F2;
      s.F2 = total & s.mask;
      s.v = total >> s.sh;
      s.w = &s.rec[std::clamp((s.gPrev + lv) >> (s.sh + 1), 0, 255)];
      s.gPrev = lv;
      int32_t q = std::clamp(s.v - s.noiseRow[s.col] - s.w->thresholdOffset, s.B0, s.BM);
      const AxisEntry& ax = s.axis[q + 128];
      off = ax.gridOffset;
      f = ax.f;
    };
    auto diffuse = [](Run& s, uint8_t in, int32_t level, int32_t x) {
      if (in == 0)
        level = 0;
      s.E = s.v - s.L[2 * level + 1];
      s.e[x + 2 - 2 * dir] = int16_t(s.P1 + s.w->w[3] * s.E);
      s.P1 = int16_t(s.P2 + s.w->w[2] * s.E);
      s.P2 = int16_t(s.w->w[1] * s.E);
      s.r = int16_t(s.w->w[0] * s.E);
      s.in += s.step;
      if (Forward) {
        s.col = s.col + 1 == s.noiseW ? 0 : s.col + 1;
      } else {
        s.col = s.col == 0 ? s.noiseW - 1 : s.col - 1;
      }
      return uint32_t(level);
    };
    int32_t x = xs;
    for (int32_t n = x0; n < x1; ++n, x += dir) {
      uint8_t ia = *a.in, ic = *c.in;
      int32_t offA, offC, u, t;
      locate(a, ia, x, offA, u);
      locate(c, ic, x, offC, t);
      int32_t la, lc;
      interpolate(g + offA + offC, rowStride, u, t, la, lc);
      w0.put(diffuse(a, ia, la, x) & ((1u << Bits) - 1));
      w1.put(diffuse(c, ic, lc, x) & ((1u << Bits) - 1));
    }
    w0.flush();
    w1.flush();
    int32_t xl = x - dir;
    for (Run* s : {&a, &c}) {
      s->e[xl + 2 - dir] = int16_t(s->P1 + s->w->w[3] * s->E);
      s->e[xl + 2] = int16_t(s->P2 + (s->w->w[2] + s->w->w[3]) * s->E);
      s->e[xl + 2 + dir] = int16_t(s->r);
    }
  }
};

int16_t buildAxis(AxisEntry axis[512], const int16_t* P, uint32_t N, const PlaneData& pd) {
  int32_t B0 = pd.L[0], BM = pd.L[2 * pd.M];
  if (N < 1 || P[0] != B0 || P[N - 1] != BM || B0 < -128 || BM + 128 >= 512)
    return kBad;
  // Breakpoints must rise strictly, else a cell has no width to interpolate over.
  for (uint32_t i = 1; i < N; ++i)
    if (P[i] <= P[i - 1])
      return kBad;
  uint32_t k = 0;
  for (int i = 0; i < 512; ++i) {
    int32_t x = i - 128, cell, e1, e2;
    if (x < B0) {
      cell = 0, e1 = 0, e2 = P[0] - x;
    } else if (x >= BM) {
      cell = int32_t(N - 1), e1 = 0, e2 = 1;
    } else {
      if (k < N - 1 && x >= P[k + 1])
        ++k;
      cell = int32_t(k), e1 = x - P[k], e2 = P[k + 1] - x;
    }
    int32_t f = e1 * 4096 / (e1 + e2);
    axis[i] = {int16_t(cell), int16_t(f), int16_t(4096 - f), 0};
  }
  return kOk;
}

}  // namespace

int32_t componentInit(const MethodInitParams pair[2], StateSlot& slot) {
  const MethodInitParams& p0 = pair[0];
  if (p0.maxLineWidth < 0)
    return kBad;
  std::unique_ptr<ComponentState> st(new (std::nothrow) ComponentState);
  if (!st)
    return kNoMemory;
  try {
    for (auto& e : st->errors)
      e.assign(size_t(p0.maxLineWidth) + 4, 0);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  st->lineLength = uint32_t(p0.maxLineWidth) + 4;
  st->wrap = lineWrapValue(p0);
  if (st->wrap == kBad)
    return kBad;
  std::optional<TypedView> sep[2];
  for (int b = 0; b < 2; ++b) {
    PlaneData& pd = st->plane[b];
    sep[b] = TypedView::at(pair[b].planeTable);
    auto& t = sep[b];
    if (!t || !t->is("HTEDSEPTBL000", 7))
      return kBad;
    auto pr = t->array(1);
    if (!pr || pr->descriptor != 2u)
      return kBad;
    st->pair[0] = pr->data[0];
    st->pair[1] = pr->data[1];
    auto noise = t->nested(2), coef = t->nested(3), thr = t->nested(4), lv = t->nested(5);
    if (!noise || !coef || !thr || !lv || !t->nested(6))
      return kBad;
    int16_t rc = readNoise8(*noise, pd.noise);
    if (rc != kOk)
      return rc;
    if (readCoefficients(*coef, pd.s, pd.mask, pd.rec) != kOk)
      return kBad;
    if (readThresholdOffsets(*thr, pd.rec) != kOk)
      return kBad;
    if (readLevelValues(*lv, pd.M, pd.L, pd.Lcount) != kOk)
      return kBad;
    // The decisions read B0, every Lj and BM.
    if (pd.M < 1 || pd.M > 32 || pd.Lcount < 2 * pd.M + 1)
      return kBad;
    pd.B0 = pd.L[0];
    pd.BM = pd.L[2 * pd.M];
    int16_t curve[256];
    if (findToneCurve(pair[b].toneCurves, pair[b].plane, curve) != kOk)
      return kBad;
    for (int i = 0; i < 256; ++i)
      pd.level[i] = curve[i];
    if (scaleCurve(pd.level, pd.s) != kOk)
      return kBad;
  }
  bool haveGrid = false;
  for (int b = 0; b < 2; ++b) {
    auto g = sep[b]->nested(6);
    if (g->count() == 1)
      continue;
    if (!g->is("HTBINGRID000", 6) || g->inlineValue(1) != 2u || g->inlineValue(2) != 0u)
      return kBad;
    auto sizes = g->array(3);
    if (!sizes || sizes->descriptor != 2u)
      return kBad;
    uint32_t n0 = sizes->data[0], n1 = sizes->data[1];
    auto bp = g->array(4);
    if (!bp || bp->descriptor != (0x44000000u | (n0 + n1)))
      return kBad;
    auto cells = g->array(5);
    if (!cells || cells->descriptor != 2 * n0 * n1 || n0 == 0 || n1 == 0)
      return kBad;
    std::vector<int16_t> P(n0 + n1);
    for (uint32_t i = 0; i < n0 + n1; ++i)
      P[i] = int16_t(bp->element(i));
    if (buildAxis(st->axis[0], P.data(), n0, st->plane[0]) != kOk)
      return kBad;
    if (buildAxis(st->axis[1], P.data() + n0, n1, st->plane[1]) != kOk)
      return kBad;
    for (auto& a : st->axis[0])
      a.gridOffset = 2 * a.cell;
    for (auto& a : st->axis[1])
      a.gridOffset = 2 * a.cell * int32_t(n0);
    Block block;
    if (!block.allocate(2 * size_t(n0 + 1) * size_t(n1 + 1)))
      return kNoMemory;
    for (uint32_t i = 0; i < 2 * n0 * n1; ++i) {
      uint8_t stored = uint8_t(cells->data[i] * 8);
      // Levels index the plane's level values, so each must stay below that plane's M.
      if (uint32_t(stored >> 3) >= st->plane[i & 1].M)
        return kBad;
      block.data()[i] = stored;
    }
    st->grid = std::move(block);
    st->N0 = uint16_t(n0);
    st->N1 = uint16_t(n1);
    haveGrid = true;
  }
  if (!haveGrid)
    return kBad;
  for (int b = 0; b < 2; ++b) {
    if (levelCheck(pair[b].outputBits, pair[b].levelCount) != kOk)
      return kBad;
    if (st->pair[b] != pair[b].plane)
      return kBad;
    if (st->plane[b].M != pair[b].levelCount)
      return kBad;
  }
  if (resolutionRelation(p0) != 0)
    return kBad;
  if (p0.outputBits != 1 && p0.outputBits != 2 && p0.outputBits != 4)
    return kBad;
  st->bits = int(p0.outputBits);
  if (int16_t rc = st->buildDecisions(); rc != kOk)
    return rc;
  if (int16_t rc = st->prepareSeparable(p0.maxLineWidth); rc != kOk)
    return rc;
  if (int16_t rc = st->prepareCoupled(p0.maxLineWidth); rc != kOk)
    return rc;
  slot = std::move(st);
  return kOk;
}

}  // namespace ht
