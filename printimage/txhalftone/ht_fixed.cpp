// Fixed-weight error diffusion (slots 2 and 3): 7-5-3-1 weights with quantisation and error
// shares folded into one 512-entry table; slot 3 swaps levels 1 and 2 at a few error values.
#include "ht_internal.h"

namespace ht {
namespace {

struct DiffusionEntry {
  int16_t t7, t5, t3, t1;
  uint8_t pattern;
};

class FixedDiffusionState : public LineDiffusionState<FixedDiffusionState> {
 public:
  const uint8_t* directionRow = nullptr;
  DiffusionEntry table[512] = {};
  int16_t curve[256] = {};

  bool forward(uint16_t line) const { return directionRow[line % 4] == 1; }

  template <int Bits, bool Forward>
  void run(const uint8_t* src, uint8_t* out, int32_t count, int32_t x0, uint16_t /*line*/, uint16_t stride) {
    int16_t* e = errors.data();
    const int dir = Forward ? 1 : -1;
    const int32_t xStart = Forward ? x0 : x0 + count - 1;
    const ptrdiff_t step = Forward ? ptrdiff_t(stride) : -ptrdiff_t(stride);
    const uint8_t* in = src + (Forward ? 0 : ptrdiff_t(count - 1) * stride);
    int16_t r = e[xStart + 2 - dir];
    int16_t F1 = 0, F2 = 0, P1 = 0, P2 = 0;
    const DiffusionEntry* d = table;
    LineWriter<Bits, Forward> w(out, xStart);
    int32_t x = xStart;
    for (int32_t n = 0; n < count; ++n, x += dir, in += step) {
      int16_t sum = int16_t(curve[*in] + e[x + 2] + F1 + r);
      F1 = F2;
      F2 = int16_t(sum & 15);
      d = &table[(sum >> 4) & 511];
      e[x + 2 - 2 * dir] = int16_t(d->t1 + P1);
      P1 = int16_t(d->t3 + P2);
      P2 = d->t5;
      r = d->t7;
      w.put(d->pattern & ((1u << Bits) - 1));
    }
    w.flush();
    int32_t xl = x - dir;
    e[xl + 2 - dir] = int16_t(d->t1 + P1);
    e[xl + 2] = int16_t(d->t3 + d->t1 + P2);
    e[xl + 2 + dir] = r;
  }
};

uint8_t repeat(uint32_t level, uint32_t bits) {
  uint8_t p = 0;
  for (uint32_t f = 0; f < 8 / bits; ++f)
    p = uint8_t(p | (level << (f * bits)));
  return p;
}

DiffusionEntry makeEntry(int32_t t, uint8_t pattern) {
  return {sat16(7 * t), sat16(5 * t), sat16((3 * t) & ~1), sat16(t), pattern};
}

void buildLevelTable(DiffusionEntry table[512], int32_t b, uint32_t a, bool swapping) {
  int32_t H = ((256 - b) / 2) / (b - 1);
  int32_t R = (256 - b) % (2 * b - 2);
  const int32_t delta = R != 0 ? 1 : 0;
  int32_t U = H + 255;
  int32_t W = 511 - H - (R != 0 ? 1 : 0);
  int32_t m = 0, r = 0, o = H;
  static const int32_t kTests[7] = {-20, -10, -5, 0, 5, 10, 20};
  for (int32_t k = 0; k < 512; ++k) {
    if (k > U) {
      m = 0;
      r = k > W ? 512 : k;
    } else if (k > o) {
      m = m + 1;
      r = o + H + 1;
      o = o + 2 * H + 1;
      if (R != 0) {
        ++r;
        ++o;
        --R;
      }
    }
    int32_t level = m, err = k - r;
    if (swapping && b >= 4) {
      if (level == 1)
        for (int32_t e : kTests)
          if (err == e) {
            err = 2 * e - k + delta;
            level = 2;
          }
      if (level == 2)
        for (int32_t e : kTests)
          if (err == e) {
            err = (k - e) / 2 + e + delta;
            level = 1;
          }
    }
    table[k] = makeEntry(err, repeat(uint32_t(level), a));
  }
}

void buildTwoDotTable(DiffusionEntry table[512], bool firstDot) {
  for (int32_t k = 0; k < 512; ++k) {
    if (firstDot) {
      table[k] = k <= 127 ? makeEntry(k, 0x00) : k <= 383 ? makeEntry(k - 255, 0xAA) : makeEntry(k - 512, 0x00);
    } else {
      table[k] = k <= 63    ? makeEntry(k, 0x00)
                 : k <= 191 ? makeEntry(k - 128, 0xAA)
                 : k <= 318 ? makeEntry(k - 255, 0xFF)
                 : k <= 447 ? makeEntry(0, 0x00)
                            : makeEntry(k - 512, 0x00);
    }
  }
}

}  // namespace

int32_t fixedDiffusionInit(const MethodInitParams& p, StateSlot& slot) {
  std::unique_ptr<FixedDiffusionState> st;
  if (int16_t rc = createWithToneCurve(p, st); rc != kOk)
    return rc;
  st->wrap = lineWrapValue(p);
  if (st->wrap == kBad)
    return kBad;
  st->directionRow = kDirectionRows[p.plane % 4];
  if (resolutionRelation(p) == 0) {
    if (p.outputBits != 1 && p.outputBits != 2 && p.outputBits != 4)
      return kBad;
    buildLevelTable(st->table, int32_t(p.levelCount), p.outputBits, p.slot == 3);
    st->bits = int(p.outputBits);
  } else {
    buildTwoDotTable(st->table, p.flags & 1);
    st->bits = 2;
  }
  slot = std::move(st);
  return kOk;
}

// Exposed for the table tests: entry k's level and error.
void fixedTableEntry(uint32_t levels, uint32_t bits, bool swapping, int k, int& level, int& error) {
  DiffusionEntry table[512];
  buildLevelTable(table, int32_t(levels), bits, swapping);
  level = table[k].pattern & ((1 << bits) - 1);
  error = table[k].t1;
}

}  // namespace ht
