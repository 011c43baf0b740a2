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

  bool forward(uint16_t line) const { return directionRow[line % 4] == 1; }

  template <int Bits, bool Forward>
  void run(const uint8_t* src, uint8_t* out, int32_t count, int32_t x0, uint16_t line, uint16_t stride) {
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
  if (int16_t rc = HistoryDiffusionState::create(p, st); rc != kOk)
    return rc;
  if (findToneCurve(p.toneCurves, p.plane, st->curve) != kOk)
    return kBad;
  if (p.planeTable.empty())
    return kBad;
  auto t = TypedView::at(p.planeTable);
  if (!t || !t->is("HTMDTBL000", 4))
    return kBad;
  auto nt = t->nested(1), tt = t->nested(2), gt = t->nested(3);
  if (!nt || !tt || !gt)
    return kBad;
  if (!nt->is("HTNOISE000", 5) || nt->inlineValue(3) != 0u)
    return kBad;
  auto w = nt->inlineValue(1), h = nt->inlineValue(2);
  if (!w || !h || *w == 0 || *h == 0 || uint64_t(*w) * *h > 0x03FFFFFF)
    return kBad;
  auto na = nt->array(4);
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
  if (readArrayTable(*tt, "HTTHRESHOLD000", st->threshold) != kOk)
    return kBad;
  if (readArrayTable(*gt, "HTERRISZERO000", st->gate) != kOk)
    return kBad;
  st->wrap = lineWrapValue(p);
  if (st->wrap == kBad)
    return kBad;
  st->directionRow = kDirectionRows[p.plane % 4];
  for (int e = -256; e < 256; ++e)
    st->weights[e + 256] = {sat16(7 * e), sat16(5 * e), sat16((3 * e) & ~1), sat16(e)};
  if (chooseQuantiser(p, st->quant, st->bits) != kOk)
    return kBad;
  slot = std::move(st);
  return kOk;
}

}  // namespace ht
