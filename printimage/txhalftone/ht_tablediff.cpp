// Table-driven error diffusion (slot 5): level-dependent weights, per-level threshold offsets and
// a tiled noise pattern from the plane's "HTEDCOFTBL000" table, serpentine scan.
//
// "HTEDCOFTBL000": 0 name, 1 nested "HTNOISE000", 2 nested "HTEDCOF000", 3 nested "HTTHRESHOLD001".
#include <vector>

#include "ht_internal.h"

namespace ht {
namespace {

class TableDiffusionState : public LineDiffusionState<TableDiffusionState> {
 public:
  int32_t level[256] = {};
  Noise8 noise;
  QuantEntry quant[kQuantSize];
  int16_t s = 0, mask = 0;
  LevelRecord rec[256] = {};

  // The two-level kernel's tables. By input (beside the level): the bound on the working value
  // (the threshold offset plus the quantiser's boundary, or for a zero input one beyond every
  // working value); the level scaled so that the sum of two gives the weight record in its ninth
  // bit and up. By weight record: the four weights and the share carried on after either
  // decision.
  int32_t bound[256] = {}, scaled[256] = {};                                 // by input
  int32_t weight[4][256] = {}, carriedLow[256] = {}, carriedHigh[256] = {};  // by weight record
  ShareWeights shares[256] = {};                                             // by weight record
  bool twoLevel = false;
  int32_t lowValue = 0, highValue = 0;
  uint32_t twoLevelBits = 0;       // the high entry's bits; the low entry makes no dot
  std::vector<int8_t> noiseLine;   // by pixel, the noise of the span being halftoned
  std::vector<uint8_t> inputLine;  // by pixel, an input whose pixels lie apart

  bool forward(uint16_t line) const { return line & 1; }

  template <int Bits, bool Forward>
  void run(const uint8_t* src, uint8_t* out, int32_t count, int32_t x0, uint16_t line, uint16_t stride) {
    // The usual fraction width of four bits (weights in sixteenths) gets its shift fixed.
    if (twoLevel && s == 4)
      runTwoLevel<Bits, Forward, 4>(src, out, count, x0, line, stride);
    else if (twoLevel)
      runTwoLevel<Bits, Forward, 0>(src, out, count, x0, line, stride);
    else
      runTable<Bits, Forward>(src, out, count, x0, line, stride);
  }

  // The kernel for a two-entry quantiser and levels whose threshold and weight indices need no
  // clamp, written for the chain from one pixel's error to the next pixel's decision:
  // - the per-level lookups are folded into tables by input and by weight record;
  // - the decision is one comparison with a bound known from the input and the noise, which is
  //   laid out by pixel for the span, and the share carried on is the weight times the working
  //   value less the weight times the chosen level, both at hand before the decision;
  // - the input, copied together when its pixels are apart, the noise and the error line are
  //   read at one index.
  // Decisions follow the dots and cannot be predicted, so they are selected, never branched on.
  template <int Bits, bool Forward, int Shift>
  void runTwoLevel(const uint8_t* src, uint8_t* out, int32_t count, int32_t x0, uint16_t line, uint16_t stride) {
    constexpr int dir = Forward ? 1 : -1;
    constexpr uint32_t kMask = (1u << Bits) - 1;
    const int32_t xStart = Forward ? x0 : x0 + count - 1, xLast = Forward ? x0 + count - 1 : x0;
    {
      const int8_t* noiseRow = noise.row(line);
      uint32_t col = uint32_t(x0) % noise.w;
      for (int32_t x = x0; x < x0 + count; col = 0) {
        const int32_t n = std::min(int32_t(noise.w - col), x0 + count - x);
        std::memcpy(noiseLine.data() + x, noiseRow + col, size_t(n));
        x += n;
      }
      if (stride != 1) {
        for (int32_t n = 0; n < count; ++n)
          inputLine[size_t(x0 + n)] = src[ptrdiff_t(n) * stride];
        src = inputLine.data() + x0;
      }
    }
    const uint8_t* in = src - x0;  // by pixel
    const int8_t* nl = noiseLine.data();
    int16_t* const eb = errors.data() + 2;
    const int sh = Shift ? Shift : s;
    const int32_t msk = Shift ? (1 << Shift) - 1 : mask;
    const int32_t lowV = lowValue, highV = highValue;
    const uint32_t highBits = twoLevelBits & kMask;
    int32_t x = xStart;
    int32_t r = eb[x - dir];
    int32_t F1 = 0, F2 = 0, E = 0;
    ErrorShares pending;
    int32_t scaledPrev = scaled[in[x]];
    uint32_t k = 0;  // the weight record
    auto pixel = [&]() SV_INLINE -> int32_t {
      const uint8_t input = in[x];
      const int32_t known = eb[x] + level[input] + F1;
      k = uint32_t(scaledPrev + scaled[input]) >> 9;
      scaledPrev = scaled[input];
      const int32_t bnd = bound[input] + nl[x];
      const int32_t total = known + r;
      F1 = F2;
      F2 = total & msk;
      const int32_t i = total >> sh;
      const int32_t d = i - bnd;
      int32_t value = lowV, carried = carriedLow[k];
      pickBothIfNotNegative(d, highV, value, carriedHigh[k], carried);
      E = i - value;
      r = int16_t(weight[0][k] * i - carried);
      eb[x - 2 * dir] = pending.add(shares[k], E);
      x += dir;
      return d;
    };
    gatherDots<Bits, Forward>(out, xStart, count, highBits, pixel);
    // The last pixel's shares of the entries behind it and what it carries on.
    int16_t* last = eb + xLast;
    finishErrorLine(last, dir, pending.pending(0), pending.pending(1), weight[2][k], weight[3][k], E, r);
  }

  // Sets up the two-level kernel when the quantiser has two entries (the low one making no dot,
  // the high one a dot for one output bit) and every level's threshold index (level >> s) lies
  // within 0..255, which keeps the weight index ((level + level) >> (s + 1)) there too.
  int16_t prepareTwoLevel(int32_t maxLineWidth) {
    if (tableKernelsKept())
      return kOk;
    const auto q = twoLevelForm(quant);
    const uint32_t mask = (1u << bits) - 1;
    if (!q || (q->low.pattern & mask) != 0 || (bits == 1 && (q->high.pattern & 1) != 1))
      return kOk;
    for (int v = 0; v < 256; ++v)
      if (level[v] < 0 || (level[v] >> s) > 255)
        return kOk;
    try {
      noiseLine.assign(size_t(maxLineWidth), 0);
      inputLine.assign(size_t(maxLineWidth), 0);
    } catch (const std::bad_alloc&) {
      return kNoMemory;
    }
    // A zero input takes the entry of index -kQuantLow whatever its working value.
    const int32_t zeroBound = q->boundary <= 0 ? -(1 << 30) : (1 << 30);
    for (int v = 0; v < 256; ++v) {
      bound[v] = v == 0 ? zeroBound : rec[level[v] >> s].thresholdOffset + q->boundary;
      // (a + b) >> (s + 1) is ((a + b) << (8 - s)) >> 9, with s at most 8.
      scaled[v] = level[v] << (8 - s);
    }
    for (int k = 0; k < 256; ++k) {
      for (int j = 0; j < 4; ++j)
        weight[j][k] = rec[k].w[j];
      shares[k] = shareWeights(rec[k].w[1], rec[k].w[2], rec[k].w[3]);
      carriedLow[k] = rec[k].w[0] * q->low.value;
      carriedHigh[k] = rec[k].w[0] * q->high.value;
    }
    lowValue = q->low.value;
    highValue = q->high.value;
    twoLevelBits = q->high.pattern;
    twoLevel = true;
    return kOk;
  }

  template <int Bits, bool Forward>
  void runTable(const uint8_t* src, uint8_t* out, int32_t count, int32_t x0, uint16_t line, uint16_t stride) {
    int16_t* e = errors.data();
    const int8_t* noiseRow = noise.row(line);
    const int dir = Forward ? 1 : -1;
    const int32_t xStart = Forward ? x0 : x0 + count - 1;
    const ptrdiff_t step = Forward ? ptrdiff_t(stride) : -ptrdiff_t(stride);
    const uint8_t* in = src + (Forward ? 0 : ptrdiff_t(count - 1) * stride);
    // Locals rather than members: the byte stores of the output may alias any member.
    const int sh = s;
    const int32_t msk = mask;
    const uint32_t nw = noise.w;
    const int32_t* lv = level;
    const LevelRecord* rc = rec;
    const QuantEntry* qt = quant;
    int32_t r = e[xStart + 2 - dir];
    int32_t F1 = 0, F2 = 0, P1 = 0, P2 = 0;
    int32_t gPrev = level[*in];
    uint32_t col = uint32_t(xStart) % nw;
    int32_t E = 0;
    const LevelRecord* wr = rec;
    LineWriter<Bits, Forward> w(out, xStart);
    int32_t x = xStart;
    for (int32_t n = 0; n < count; ++n, x += dir, in += step) {
      uint8_t v = *in;
      int32_t g = lv[v];
      int32_t total = int32_t(e[x + 2]) + r + g + F1;
      F1 = F2;
      F2 = total & msk;
      int32_t i = total >> sh;
      int32_t gi = std::clamp(g >> sh, 0, 255);
      int32_t offset = rc[gi].thresholdOffset + noiseRow[col];
      int32_t qi = v == 0 ? -kQuantLow : std::clamp(i - offset - kQuantLow, 0, kQuantSize - 1);
      const QuantEntry& q = qt[qi];
      E = i - q.value;
      wr = &rc[std::clamp((gPrev + g) >> (sh + 1), 0, 255)];
      gPrev = g;
      e[x + 2 - 2 * dir] = int16_t(P1 + wr->w[3] * E);
      P1 = int16_t(P2 + wr->w[2] * E);
      P2 = int16_t(wr->w[1] * E);
      r = int16_t(wr->w[0] * E);
      w.put(q.pattern & ((1u << Bits) - 1));
      if (Forward) {
        if (++col == nw)
          col = 0;
      } else {
        col = col == 0 ? nw - 1 : col - 1;
      }
    }
    w.flush();
    int32_t xl = x - dir;
    e[xl + 2 - dir] = int16_t(P1 + wr->w[3] * E);
    e[xl + 2] = int16_t(P2 + (wr->w[2] + wr->w[3]) * E);
    e[xl + 2 + dir] = int16_t(r);
  }
};

}  // namespace

int32_t tableDiffusionInit(const MethodInitParams& p, StateSlot& slot) {
  std::unique_ptr<TableDiffusionState> st;
  if (int16_t rc = TableDiffusionState::create(p, st); rc != kOk)
    return rc;
  const auto tables = TypedView::withThreeTables(p.planeTable, "HTEDCOFTBL000", 4);
  if (!tables)
    return kBad;
  const auto& [noise, coef, thr] = *tables;
  int16_t rc = readNoise8(noise, st->noise);
  if (rc != kOk)
    return rc;
  if (readCoefficients(coef, st->s, st->mask, st->rec) != kOk)
    return kBad;
  if (readThresholdOffsets(thr, st->rec) != kOk)
    return kBad;
  int16_t curve[256];
  if (findToneCurve(p.toneCurves, p.plane, curve) != kOk)
    return kBad;
  for (int i = 0; i < 256; ++i)
    st->level[i] = curve[i];
  if (scaleCurve(st->level, st->s) != kOk)
    return kBad;
  st->wrap = lineWrapValue(p);
  if (st->wrap == kBad)
    return kBad;
  if (chooseQuantiser(p, st->quant, st->bits) != kOk)
    return kBad;
  if (int16_t rc2 = st->prepareTwoLevel(p.maxLineWidth); rc2 != kOk)
    return rc2;
  slot = std::move(st);
  return kOk;
}

}  // namespace ht
