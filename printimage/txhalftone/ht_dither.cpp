// Dither-matrix method (slots 0 and 1): an 8 x 8 threshold matrix passed through the inverse of
// the plane's tone curve, with a one-bit kernel and two two-bit kernels for doubled output
// resolution; in the export case the prepared "HTDTM000" table is handed to the library.
//
// "HTDTM000": 0 name, 1 width w, 2 height h, 3 count n, 4 value flags (bit 31: thresholds of 2048
// and above stored 16 too high), 5 lowest (0), 6 highest (4080), 7.. n arrays of w x h i16.
#include <vector>

#include "ht_internal.h"

namespace ht {
namespace {

enum class Kernel { OneBit, DotPair, FirstDot };

struct DitherInfo {
  uint32_t w, h, n, flags;
  TypedView::Array first;
};

int16_t checkDither(const TypedView& t, DitherInfo& info) {
  if (t.count() < 8 || !t.nameIs(0, "HTDTM000"))
    return kBad;
  uint32_t v[6];
  for (int i = 0; i < 6; ++i) {
    auto x = t.inlineValue(uint32_t(i + 1));
    if (!x)
      return kBad;
    v[i] = *x;
  }
  info.w = v[0], info.h = v[1], info.n = v[2], info.flags = v[3];
  if (uint64_t(info.n) + 7 != t.count())
    return kBad;
  for (uint32_t k = 0; k < info.n; ++k) {
    auto a = t.array(7 + k);
    if (!a || a->count != info.w * info.h)
      return kBad;
    if (k == 0)
      info.first = *a;
  }
  if (info.w != 8 || info.h != 8 || info.n != 1 || v[4] != 0 || v[5] != 4080)
    return kBad;
  if (info.first.width != 2 || !info.first.isSigned)
    return kBad;
  return kOk;
}

// The inverse of a tone curve over the 4096 threshold values.
void inverseCurve(const int16_t curve[256], uint8_t inv[4096]) {
  int i = 0;
  int next = curve[1];
  for (int j = 0; j < 4096; ++j) {
    if (i < 255 && next == j) {
      ++i;
      while (i < 255 && curve[i] == curve[i + 1])
        ++i;
      if (i < 255)
        next = curve[i + 1];
    }
    inv[j] = uint8_t(i);
  }
}

bool inversionOn(uint32_t flags) {
  uint32_t f = flags & 0x300;
  return f == kFlagExport || (f == kFlagMatrix && (flags & kFlagVariant));
}

int16_t convertThroughCurve(const MethodInitParams& p, int16_t* t, size_t count) {
  int16_t curve[256];
  int16_t rc = findToneCurve(p.toneCurves, p.plane, curve);
  if (rc != kOk)
    return rc;
  uint8_t inv[4096];
  inverseCurve(curve, inv);
  bool invert = inversionOn(p.flags);
  for (size_t i = 0; i < count; ++i) {
    if (t[i] < 0 || t[i] > 4095)
      return kBad;
    t[i] = int16_t(invert ? 255 - inv[t[i]] : inv[t[i]]);
  }
  return kOk;
}

class DitherState : public MethodState {
 public:
  Kernel kernel = Kernel::OneBit;
  bool exported = false;
  uint8_t matrix[8][16] = {};  // low bytes of the working thresholds
  Block table;                 // export case: the prepared table

  int16_t binarize(const uint8_t* src, uint8_t* out, int32_t count, int32_t pos, uint16_t line,
                   uint16_t stride) override {
    if (exported)
      return kBad;
    if (count <= 0)
      return kOk;
    const uint8_t* row = matrix[line & 7];
    switch (kernel) {
      case Kernel::OneBit: {
        PixelWriter<1> w(out);
        for (int32_t i = 0; i < count; ++i, src += stride) {
          int32_t p = pos + i;
          w.put(p, row[p & 7] < *src);
        }
        w.flush();
        break;
      }
      case Kernel::DotPair: {
        PixelWriter<2> w(out);
        for (int32_t i = 0; i < count; ++i, src += stride) {
          int32_t p = pos + i;
          uint8_t v = *src;
          w.put(p, (uint32_t(row[2 * (p & 7)] < v) << 1) | uint32_t(row[2 * (p & 7) + 1] < v));
        }
        w.flush();
        break;
      }
      case Kernel::FirstDot: {
        PixelWriter<2> w(out);
        for (int32_t i = 0; i < count; ++i, src += stride) {
          int32_t p = pos + i;
          w.put(p, uint32_t(row[p & 7] < *src) << 1);
        }
        w.flush();
        break;
      }
    }
    return kOk;
  }

  int16_t getMatrix(uint8_t* block) override {
    if (table.empty())
      return kBad;
    std::memcpy(block, table.data(), loadLe32(table.data() + 4));
    return kOk;
  }
};

void correct(int16_t* t, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (t[i] >= 2048)
      t[i] = int16_t(t[i] - 16);
}

}  // namespace

int32_t ditherInit(const MethodInitParams& p, StateSlot& slot) {
  std::unique_ptr<DitherState> st(new (std::nothrow) DitherState);
  if (!st)
    return kNoMemory;
  if (levelCheck(p.outputBits, p.levelCount) != kOk)
    return kBad;
  bool exportCase = (p.flags & 0x300) != 0;
  if (exportCase) {
    if (p.planeTable.empty())
      return kNoState;
    if ((p.flags >> 16) & 0xf)
      return kBad;
  } else if (p.planeTable.empty()) {
    return kBad;
  }
  auto view = TypedView::at(p.planeTable);
  DitherInfo info;
  if (!view || checkDither(*view, info) != kOk)
    return kBad;
  int16_t first[64];
  for (int i = 0; i < 64; ++i)
    first[i] = int16_t(info.first.element(uint32_t(i)));
  bool high = (info.flags & 0x80000000u) != 0;

  if (exportCase) {
    uint32_t total = view->totalSize();
    if (!st->table.allocate(total))
      return kNoMemory;
    std::memcpy(st->table.data(), p.planeTable.data(), total);
    if (high) {
      correct(first, 64);
      // The flags entry is entry 4; its value field lies at 16 + 8 * 4 + 4.
      storeLe32(st->table.data() + 52, info.flags & 0x7FFFFFFFu);
    }
    int16_t rc = convertThroughCurve(p, first, 64);
    if (rc != kOk)
      return rc;
    uint8_t* dst = st->table.data() + (info.first.data - p.planeTable.data());
    for (int i = 0; i < 64; ++i)
      storeLe16(dst + 2 * i, uint16_t(first[i]));
    st->exported = true;
    slot = std::move(st);
    return int32_t(total);
  }

  uint32_t v = (p.flags >> 16) & 0xf;
  if (v > 2)
    return kBad;
  uint32_t W = v == 0 ? 8 : 16;
  std::vector<int16_t> work(W * 8);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      int16_t t = first[r * 8 + c];
      if (v == 0) {
        work[r * W + c] = t;
      } else {
        int16_t d = int16_t(t / 2), e = int16_t(d + 2032 + (high ? 16 : 0));
        work[r * W + 2 * c] = v == 1 ? d : e;
        work[r * W + 2 * c + 1] = v == 1 ? e : d;
      }
    }
  if (high)
    correct(work.data(), work.size());
  int16_t rc = convertThroughCurve(p, work.data(), work.size());
  if (rc != kOk)
    return rc;
  uint32_t wantW;
  if (resolutionRelation(p) == 0) {
    if (p.outputBits != 1)
      return kBad;
    st->kernel = Kernel::OneBit;
    wantW = 8;
  } else if (p.flags & 1) {
    st->kernel = Kernel::FirstDot;
    wantW = 8;
  } else {
    st->kernel = Kernel::DotPair;
    wantW = 16;
  }
  if (W != wantW)
    return kBad;
  for (int r = 0; r < 8; ++r)
    for (uint32_t c = 0; c < W; ++c)
      st->matrix[r][c] = uint8_t(work[r * W + c]);
  slot = std::move(st);
  return kOk;
}

}  // namespace ht
