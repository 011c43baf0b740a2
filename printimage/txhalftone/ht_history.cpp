// History-threshold error diffusion (slot 4): fixed 7-5-3-1 weights, a threshold looked up from
// the last output dots of the line, gated noise, and a direction pattern per plane and line.
//
// "HTMDTBL000": 0 name, 1 nested "HTNOISE000" (i16 noise), 2 nested "HTTHRESHOLD000" (two 256-entry
// i16 arrays: left to right, right to left), 3 nested "HTERRISZERO000" (the noise gates, same form).
#include <vector>

#include "ht_internal.h"

namespace ht {
namespace {

struct Weights {
  int16_t w7, w5, w3, w1;
};

class HistoryDiffusionState : public LineDiffusionState<HistoryDiffusionState> {
 public:
  int16_t curve[256] = {};
  const uint8_t* directionRow = nullptr;
  uint32_t noiseW = 0, noiseH = 0;
  std::vector<int16_t> noise;
  Weights weights[512];
  QuantEntry quant[kQuantSize];
  int16_t threshold[2][256] = {};  // [0] left to right, [1] right to left
  int16_t gate[2][256] = {};

  std::optional<TwoLevelQuantiser> twoLevel;
  // Per direction and history: the threshold plus the quantiser's boundary in the low half, the
  // gate as a mask (-1: the noise applies) in the high half.
  int64_t thresholdGate[2][256] = {};
  int64_t thresholdGateBySigns[2][256] = {};  // the same by inverted history (1: no dot)
  // By input: the curve and what a zero input adds to its bound (decideTwoLevel's zeroBound).
  int32_t curveAndZero[256][2] = {};
  std::vector<uint8_t> inputLine;  // by pixel, an input whose pixels lie apart
  std::vector<int16_t> noiseSpan;  // the noise a span can reach, in scan order from its start

  bool forward(uint16_t line) const { return directionRow[line % 4] == 1; }

  template <int Bits, bool Forward>
  void run(const uint8_t* src, uint8_t* out, int32_t count, int32_t x0, uint16_t line, uint16_t stride) {
    if (twoLevel)
      runTwoLevel<Bits, Forward>(src, out, count, x0, line, stride);
    else
      runTable<Bits, Forward>(src, out, count, x0, line, stride);
  }

  // The kernel for a two-entry quantiser and a tone curve that keeps every sum within 16 bits.
  // It decides the pixels in scan order, keeping each pixel's error in its own entry of the error
  // line (which held the previous line's error there until the pixel read it), and then spreads
  // the errors over the line in a second pass; the first pass carries the chain from one pixel's
  // error to the next pixel's decision and does little else:
  // - the quantiser is one comparison, and its boundary is part of the thresholds;
  // - the weights are worked out (the weights table holds the 7-5-3-1 shares of the error
  //   clamped to -256..255, which never saturate; the clamp is taken aside, as errors that large
  //   are rare);
  // - the thresholds of both histories a pixel can have are loaded before the previous decision
  //   picks one;
  // - spans without a zero input, the usual case, skip the test for it.
  // Decisions, gates and noise columns follow the dots and cannot be predicted, so they are
  // selected, never branched on.
  template <int Bits, bool Forward>
  void runTwoLevel(const uint8_t* src, uint8_t* out, int32_t count, int32_t x0, uint16_t line, uint16_t stride) {
    if constexpr (Bits == 1) {
      decideOneBit<Forward>(src, out, count, x0, line, stride);
    } else {
      bool zeros;
      if (stride == 1) {
        zeros = std::memchr(src, 0, size_t(count)) != nullptr;
      } else {
        zeros = false;
        for (int32_t n = 0; n < count; ++n)
          zeros |= src[ptrdiff_t(n) * stride] == 0;
      }
      if (zeros)
        decideTwoLevel<Bits, Forward, true>(src, out, count, x0, line, stride);
      else
        decideTwoLevel<Bits, Forward, false>(src, out, count, x0, line, stride);
    }
    spreadErrors<Forward ? 1 : -1>(errors.data() + 2, x0, x0 + count);
  }

  template <int Bits, bool Forward, bool Zeros>
  void decideTwoLevel(const uint8_t* src, uint8_t* out, int32_t count, int32_t x0, uint16_t line, uint16_t stride) {
    constexpr int dir = Forward ? 1 : -1;
    constexpr int32_t kMask = (1 << Bits) - 1;
    const int32_t xStart = Forward ? x0 : x0 + count - 1;
    const ptrdiff_t step = Forward ? ptrdiff_t(stride) : -ptrdiff_t(stride);
    const uint8_t* in = src + (Forward ? 0 : ptrdiff_t(count - 1) * stride);
    const int16_t* cv = curve;
    const int16_t* noiseRow = noise.data() + (line % noiseH) * noiseW;
    const int16_t* noiseLast = noiseRow + (noiseW - 1);
    const int16_t* nz = noiseRow + uint32_t(xStart) % noiseW;
    // A zero input takes the quantiser's entry of index -kQuantLow whatever the working value:
    // its bound moves far enough below or above every working value to fix the decision.
    const int32_t zeroBound = twoLevel->boundary <= 0 ? -(1 << 20) : (1 << 20);
    // The low entry makes no dot; highBits are the bits of the high one (1 for one bit).
    const uint32_t highBits = Bits == 1 ? 1 : twoLevel->high.pattern & kMask;
    const uint32_t highShifted = (highBits << Bits) & 0xff;
    // The entries of a history after a low and after a high pixel.
    const int64_t* afterLow = thresholdGate[Forward ? 0 : 1];
    const int64_t* afterHigh = afterLow + highBits;
    const int32_t lowValue = twoLevel->low.value, highValue = twoLevel->high.value;
    int16_t* ex = errors.data() + 2 + xStart;
    int32_t r = ex[-dir];
    int32_t F1 = 0, F2 = 0;
    // This pixel's history without the previous pixel's bits, and the previous pixel's working
    // value less its bound (not negative: a dot). The first pixel has an empty history.
    uint32_t base = 0;
    int32_t previous = -1;
    // Each pixel returns its working value less its bound: not negative for a dot.
    auto pixel = [&]() SV_INLINE -> int32_t {
      const uint8_t v = *in;
      const int32_t sum = cv[v] + ex[0] + F1 + r;
      F1 = F2;
      F2 = sum & 15;
      const int32_t i = sum >> 4;
      const uint32_t shifted = (base << Bits) & 0xff;
      const int64_t entry = pickIfNotNegative(previous, afterHigh[base], afterLow[base]);
      base = pickIfNotNegative(previous, shifted + highShifted, shifted);
      // The threshold (with the quantiser's boundary) in the low half, the gate as a mask in
      // the high half; a gated pixel adds its noise and moves the noise column.
      const int32_t gated = int32_t(entry >> 32);
      int32_t bound = int32_t(entry) + (*nz & gated);
      if (Zeros)
        bound = pickIf(v, bound, zeroBound + bound);
      const int16_t* moved =
          Forward ? pickIfAbove(nz + 1, noiseLast, noiseRow, nz + 1) : pickIfBelow(nz - 1, noiseRow, noiseLast, nz - 1);
      nz = pickIf(gated, moved, nz);
      previous = i - bound;
      int32_t err = i - pickIfNotNegative(previous, highValue, lowValue);
      if (uint32_t(err + 256) > 511) [[unlikely]]
        err = std::clamp(err, -256, 255);
      r = 8 * err - err;
      ex[0] = int16_t(err);
      in += step;
      ex += dir;
      return previous;
    };
    gatherDots<Bits, Forward>(out, xStart, count, highBits, pixel);
  }

  // decideTwoLevel for one output bit, with the history kept as the pixels' signs (1: no dot) in
  // a shift register and the entries laid out by that inverted history: the entries of both
  // histories a pixel can have then lie side by side. Only the stretch from the first zero input
  // to the last one tests for zeros; the pixels before and after it run without the test.
  template <bool Forward>
  void decideOneBit(const uint8_t* src, uint8_t* out, int32_t count, int32_t x0, uint16_t line, uint16_t stride) {
    constexpr int dir = Forward ? 1 : -1;
    const int32_t xStart = Forward ? x0 : x0 + count - 1;
    // The input by pixel, copied together when its pixels lie apart, is read at the error line's
    // index; the noise the span can reach, from its first column on in scan order, is laid out
    // so that its column never wraps.
    if (stride != 1) {
      for (int32_t n = 0; n < count; ++n)
        inputLine[size_t(x0 + n)] = src[ptrdiff_t(n) * stride];
      src = inputLine.data() + x0;
    }
    const uint8_t* in = src - x0;
    const int16_t* nz;
    {
      const int16_t* noiseRow = noise.data() + (line % noiseH) * noiseW;
      // Forward the span's noise runs from column xStart % w on; backward it ends there.
      uint32_t col =
          Forward ? uint32_t(xStart) % noiseW : uint32_t((int64_t(xStart) - count) % int64_t(noiseW) + noiseW) % noiseW;
      for (int32_t k = 0; k <= count; col = 0) {
        const int32_t n = std::min(int32_t(noiseW - col), count + 1 - k);
        std::memcpy(noiseSpan.data() + k, noiseRow + col, size_t(n) * sizeof(int16_t));
        k += n;
      }
      nz = noiseSpan.data() + (Forward ? 0 : count);
    }
    OneBitRun run;
    run.in = in;
    run.e = errors.data() + 2;
    run.x = xStart;
    run.r = run.e[xStart - dir];
    run.nz = nz;
    // The zero inputs' stretch by pixel, if any: [first, last].
    const auto* firstZero = static_cast<const uint8_t*>(std::memchr(in + x0, 0, size_t(count)));
    if (!firstZero) {
      oneBitSpan<Forward, false>(run, out, count);
      return;
    }
    const int32_t first = int32_t(firstZero - in);
    const int32_t last = int32_t(static_cast<const uint8_t*>(memrchr(in + x0, 0, size_t(count))) - in);
    const int32_t x1 = x0 + count;
    oneBitSpan<Forward, false>(run, out, Forward ? first - x0 : x1 - 1 - last);
    oneBitSpan<Forward, true>(run, out, last - first + 1);
    oneBitSpan<Forward, false>(run, out, Forward ? x1 - 1 - last : first - x0);
  }

  // Where the one-bit kernel stands between two stretches of its span.
  struct OneBitRun {
    const uint8_t* in = nullptr;  // by pixel
    int16_t* e = nullptr;         // the error line, by pixel
    int32_t x = 0;                // the next pixel
    int32_t r = 0, F1 = 0, F2 = 0;
    // The last seven signs so far (none: no dots) in bits 1 to 7, the index of the entries of
    // the next pixel but for the previous pixel's sign; and the previous pixel's working value
    // less its bound.
    uint32_t history = 0xfe;
    int32_t previous = -1;
    const int16_t* nz = nullptr;  // the next noise value
  };

  // The next n pixels of the one-bit kernel, from and back to run.
  template <bool Forward, bool Zeros>
  void oneBitSpan(OneBitRun& run, uint8_t* out, int32_t n) {
    if (n <= 0)
      return;
    constexpr int dir = Forward ? 1 : -1;
    const uint8_t* const in = run.in;
    int16_t* const e = run.e;
    const int32_t(*cz)[2] = curveAndZero;
    const int64_t* bySigns = thresholdGateBySigns[Forward ? 0 : 1];
    const int32_t lowValue = twoLevel->low.value, highValue = twoLevel->high.value;
    const int32_t start = run.x;
    int32_t x = run.x, r = run.r, F1 = run.F1, F2 = run.F2, previous = run.previous;
    uint32_t history = run.history;
    const int16_t* nz = run.nz;
    auto pixel = [&]() SV_INLINE -> int32_t {
      const uint8_t v = in[x];
      const int32_t sum = cz[v][0] + e[x] + F1 + r;
      F1 = F2;
      F2 = sum & 15;
      const int32_t i = sum >> 4;
      // The entries after a dot and after none, side by side; the previous decision picks.
      const int64_t* pair = bySigns + history;
      const int64_t entry = pickIfNotNegative(previous, pair[0], pair[1]);
      history = (2 * (history + (uint32_t(previous) >> 31))) & 0xff;
      // The threshold (with the quantiser's boundary) in the low half, the gate as a mask in
      // the high half; a gated pixel adds its noise and moves the noise column.
      const int32_t gated = int32_t(entry >> 32);
      int32_t bound = int32_t(entry) + (*nz & gated);
      if (Zeros)
        bound += cz[v][1];
      nz += dir * (gated & 1);
      previous = i - bound;
      int32_t err = i - pickIfNotNegative(previous, highValue, lowValue);
      if (uint32_t(err + 256) > 511) [[unlikely]]
        err = std::clamp(err, -256, 255);
      r = 8 * err - err;
      e[x] = int16_t(err);
      x += dir;
      return previous;
    };
    // The signs register lags a pixel behind: the byte's last sign is the last pixel's.
    gatherDecisions<Forward>(out, start, n, pixel, [&] { return history + (uint32_t(previous) >> 31); });
    run.x = x, run.r = r, run.F1 = F1, run.F2 = F2, run.previous = previous, run.history = history, run.nz = nz;
  }

  // With each pixel's error in its own entry, spreads them over the error line in scan order:
  // pixel x's entry two pixels back takes its error, the even part of three times the error before
  // and five times the one before that; the three entries from the last pixel on take what is
  // left of the last error. The two entries before the first pixel, dead once it has read its
  // carry, stand for the errors before it.
  template <int dir>
  static void spreadErrors(int16_t* e, int32_t x0, int32_t x1) {
    const int32_t xs = dir == 1 ? x0 : x1 - 1, xl = dir == 1 ? x1 - 1 : x0;
    const int32_t last = e[xl], beforeLast = x1 - x0 > 1 ? e[xl - dir] : 0;
    e[xs - dir] = e[xs - 2 * dir] = 0;
    // Each entry written is two behind the pixel, past the last read of the error it held.
    int32_t n = 0, x = xs;
#if defined(__SSE2__)
    // Eight entries at a time: the entries a block reads beyond those it writes are written
    // only by the blocks after it. 16-bit lanes wrap as the entries do.
    const __m128i even = _mm_set1_epi16(int16_t(~1));
    for (; n + 8 <= x1 - x0; n += 8, x += 8 * dir) {
      int16_t* const to = dir == 1 ? e + x - 2 : e + x - 5;  // the block's lowest entry
      const __m128i twoBack = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to));
      const __m128i oneBack = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to + dir));
      const __m128i own = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to + 2 * dir));
      const __m128i three = _mm_and_si128(_mm_add_epi16(oneBack, _mm_add_epi16(oneBack, oneBack)), even);
      const __m128i five = _mm_add_epi16(twoBack, _mm_slli_epi16(twoBack, 2));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_add_epi16(own, _mm_add_epi16(three, five)));
    }
#endif
    for (; n < x1 - x0; ++n, x += dir)
      e[x - 2 * dir] = int16_t(e[x] + ((3 * e[x - dir]) & ~1) + 5 * e[x - 2 * dir]);
    e[xl - dir] = int16_t(last + ((3 * last) & ~1) + 5 * beforeLast);
    e[xl] = int16_t(5 * last + ((3 * last) & ~1) + last);
    e[xl + dir] = int16_t(7 * last);
  }

  template <int Bits, bool Forward>
  void runTable(const uint8_t* src, uint8_t* out, int32_t count, int32_t x0, uint16_t line, uint16_t stride) {
    int16_t* e = errors.data();
    const int16_t* noiseRow = noise.data() + (line % noiseH) * noiseW;
    const int16_t* thr = threshold[Forward ? 0 : 1];
    const int16_t* gt = gate[Forward ? 0 : 1];
    const int dir = Forward ? 1 : -1;
    const int32_t xStart = Forward ? x0 : x0 + count - 1;
    const ptrdiff_t step = Forward ? ptrdiff_t(stride) : -ptrdiff_t(stride);
    const uint8_t* in = src + (Forward ? 0 : ptrdiff_t(count - 1) * stride);
    // Locals rather than members: the byte stores of the output may alias any member.
    const uint32_t nw = noiseW;
    const int16_t* cv = curve;
    const QuantEntry* qt = quant;
    const Weights* wts = weights;
    int16_t r = e[xStart + 2 - dir];
    int16_t F1 = 0, F2 = 0, P1 = 0, P2 = 0;
    uint8_t history = 0;
    // The noise counter starts at the span's first scanned pixel and moves only on gated pixels.
    uint32_t col = uint32_t(xStart) % nw;
    const Weights* wt = &wts[256];
    LineWriter<Bits, Forward> w(out, xStart);
    int32_t x = xStart;
    for (int32_t n = 0; n < count; ++n, x += dir, in += step) {
      uint8_t v = *in;
      int16_t sum = int16_t(cv[v] + e[x + 2] + F1 + r);
      F1 = F2;
      F2 = int16_t(sum & 15);
      int32_t i = sum >> 4;
      // Gated pixels add the noise and move the noise counter; written without a branch,
      // since the gate follows the dots and cannot be predicted.
      const bool gated = gt[history] == 0;
      int32_t t = thr[history] + (gated ? noiseRow[col] : 0);
      uint32_t nextCol = Forward ? (col + 1 == nw ? 0 : col + 1) : (col == 0 ? nw - 1 : col - 1);
      col = gated ? nextCol : col;
      int32_t qi = v == 0 ? -kQuantLow : std::clamp(i - t - kQuantLow, 0, kQuantSize - 1);
      const QuantEntry& q = qt[qi];
      int32_t err = i - q.value;
      wt = &wts[std::clamp(err, -256, 255) + 256];
      e[x + 2 - 2 * dir] = int16_t(wt->w1 + P1);
      P1 = int16_t(wt->w3 + P2);
      P2 = wt->w5;
      r = wt->w7;
      uint32_t bitsOut = q.pattern & ((1u << Bits) - 1);
      history = uint8_t((history << Bits) | bitsOut);
      w.put(bitsOut);
    }
    w.flush();
    int32_t xl = x - dir;
    e[xl + 2 - dir] = int16_t(P1 + wt->w1);
    e[xl + 2] = int16_t(P2 + wt->w3 + wt->w1);
    e[xl + 2 + dir] = r;
  }
};

int16_t readArrayTable(const TypedView& t, const char* name, int16_t out[2][256]) {
  if (!t.is(name, 4) || t.inlineValue(1) != 0u)
    return kBad;
  for (int k = 0; k < 2; ++k) {
    auto a = t.array(2 + uint32_t(k));
    if (!a || a->descriptor != 0x44000100u)
      return kBad;
    for (int i = 0; i < 256; ++i)
      out[k][i] = int16_t(loadLe16(a->data + 2 * i));
  }
  return kOk;
}

}  // namespace

int32_t historyDiffusionInit(const MethodInitParams& p, StateSlot& slot) {
  std::unique_ptr<HistoryDiffusionState> st;
  if (int16_t rc = createWithToneCurve(p, st); rc != kOk)
    return rc;
  const auto tables = TypedView::withThreeTables(p.planeTable, "HTMDTBL000", 4);
  if (!tables)
    return kBad;
  const auto& [nt, tt, gt] = *tables;
  if (!nt.is("HTNOISE000", 5) || nt.inlineValue(3) != 0u)
    return kBad;
  auto w = nt.inlineValue(1), h = nt.inlineValue(2);
  if (!w || !h || *w == 0 || *h == 0 || uint64_t(*w) * *h > 0x03FFFFFF)
    return kBad;
  auto na = nt.array(4);
  if (!na || na->descriptor != (0x44000000u | (*w * *h)))
    return kBad;
  try {
    st->noise.resize(na->count);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  for (uint32_t i = 0; i < na->count; ++i)
    st->noise[i] = int16_t(na->element(i));
  st->noiseW = *w;
  st->noiseH = *h;
  if (readArrayTable(tt, "HTTHRESHOLD000", st->threshold) != kOk)
    return kBad;
  if (readArrayTable(gt, "HTERRISZERO000", st->gate) != kOk)
    return kBad;
  st->wrap = lineWrapValue(p);
  if (st->wrap == kBad)
    return kBad;
  st->directionRow = kDirectionRows[p.plane % 4];
  for (int e = -256; e < 256; ++e)
    st->weights[e + 256] = {sat16(7 * e), sat16(5 * e), sat16((3 * e) & ~1), sat16(e)};
  if (chooseQuantiser(p, st->quant, st->bits) != kOk)
    return kBad;
  if (!tableKernelsKept())
    st->twoLevel = twoLevelForm(st->quant);
  if (st->twoLevel) {
    const TwoLevelQuantiser& q = *st->twoLevel;
    // The sums stay within 16 bits when the curve keeps clear of the ends by the largest
    // error-line entry (2304), carried share (1792) and fraction (15); the low entry makes no
    // dot, the high one a dot for one output bit (as both quantisers build them).
    const auto [low, high] = std::minmax_element(st->curve, st->curve + 256);
    const uint32_t mask = (1u << st->bits) - 1;
    bool fits = *low >= -32768 + 4200 && *high <= 32767 - 4200 && (q.low.pattern & mask) == 0 &&
                (st->bits != 1 || (q.high.pattern & 1) == 1);
    for (int d = 0; d < 2; ++d)
      for (int h = 0; h < 256; ++h)
        st->thresholdGate[d][h] = int64_t(uint64_t(uint32_t(st->threshold[d][h] + q.boundary)) |
                                          (st->gate[d][h] == 0 ? 0xFFFFFFFF00000000u : 0u));
    for (int d = 0; d < 2; ++d)
      for (int h = 0; h < 256; ++h)
        st->thresholdGateBySigns[d][h] = st->thresholdGate[d][~h & 0xff];
    for (int v = 0; v < 256; ++v)
      st->curveAndZero[v][0] = st->curve[v], st->curveAndZero[v][1] = v != 0            ? 0
                                                                      : q.boundary <= 0 ? -(1 << 20)
                                                                                        : (1 << 20);
    try {
      if (fits) {
        st->inputLine.assign(size_t(p.maxLineWidth) + 1, 0);
        st->noiseSpan.assign(size_t(p.maxLineWidth) + 1, 0);
      }
    } catch (const std::bad_alloc&) {
      return kNoMemory;
    }
    if (!fits)
      st->twoLevel.reset();
  }
  slot = std::move(st);
  return kOk;
}

}  // namespace ht
