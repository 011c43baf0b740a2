// Table-driven error diffusion (slot 5): level-dependent weights, per-level threshold offsets and
// a tiled noise pattern from the plane's "HTEDCOFTBL000" table, serpentine scan.
//
// "HTEDCOFTBL000": 0 name, 1 nested "HTNOISE000", 2 nested "HTEDCOF000", 3 nested "HTTHRESHOLD001".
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

  bool forward(uint16_t line) const { return line & 1; }

  template <int Bits, bool Forward>
  void run(const uint8_t* src, uint8_t* out, int32_t count, int32_t x0, uint16_t line, uint16_t stride) {
    int16_t* e = errors.data();
    const int8_t* noiseRow = reinterpret_cast<const int8_t*>(noise.bytes.data()) + (line % noise.h) * noise.w;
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
  auto t = TypedView::at(p.planeTable);
  if (!t || !t->is("HTEDCOFTBL000", 4))
    return kBad;
  auto noise = t->nested(1), coef = t->nested(2), thr = t->nested(3);
  if (!noise || !coef || !thr)
    return kBad;
  int16_t rc = readNoise8(*noise, st->noise);
  if (rc != kOk)
    return rc;
  if (readCoefficients(*coef, st->s, st->mask, st->rec) != kOk)
    return kBad;
  if (readThresholdOffsets(*thr, st->rec) != kOk)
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
  slot = std::move(st);
  return kOk;
}

}  // namespace ht
