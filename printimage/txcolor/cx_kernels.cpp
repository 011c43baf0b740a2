// Colour arithmetic: tone tables, grid loading, tetrahedral interpolation in 16.16 fixed point,
// the 4096-entry colour caches and the line kernels.
#include <algorithm>
#include <cmath>
#include <new>

#include "cx_internal.h"
#include "plat/bytes.h"

namespace cx {

const PixelLayout kLayouts[23] = {
    {{2, 1, 0, 255, 255, 255, 255}, 3},
    {{2, 1, 0, 255, 255, 255, 255}, 4},
    {{3, 2, 1, 255, 255, 255, 255}, 4},
    {{0, 1, 2, 255, 255, 255, 255}, 3},
    {{0, 0, 0, 255, 255, 255, 255}, 2},
    {{1, 2, 3, 255, 255, 255, 255}, 4},
    {{255, 255, 255, 255, 255, 255, 255}, 0},
    {{255, 255, 255, 255, 255, 255, 255}, 1},
    {{255, 255, 255, 255, 255, 255, 255}, 0},
    {{0, 0, 0, 0, 255, 255, 255}, 1},
    {{255, 255, 255, 255, 255, 255, 255}, 0},
    {{0, 0, 0, 0, 255, 255, 255}, 1},
    {{0, 0, 0, 3, 255, 255, 255}, 4},
    {{0, 1, 2, 3, 255, 255, 255}, 4},
    {{255, 255, 255, 255, 255, 255, 255}, 0},
    {{3, 2, 1, 0, 255, 255, 255}, 4},
    {{0, 1, 2, 3, 4, 5, 255}, 6},
    {{255, 255, 255, 255, 255, 255, 255}, 0},
    {{3, 2, 1, 0, 5, 4, 255}, 6},
    {{0, 1, 2, 3, 4, 5, 6}, 7},
    {{255, 255, 255, 255, 255, 255, 255}, 0},
    {{3, 2, 1, 0, 6, 5, 4}, 7},
    {{0, 0, 0, 3, 255, 255, 255}, 4},
};

const uint8_t kDefaultComplement[256] = {
    255, 254, 253, 251, 249, 246, 244, 241, 237, 233, 230, 227, 224, 221, 218, 215, 212, 210, 207, 204, 201, 199,
    196, 194, 191, 189, 186, 184, 181, 179, 176, 174, 172, 170, 167, 165, 163, 161, 159, 156, 154, 152, 150, 148,
    146, 144, 142, 141, 139, 137, 135, 133, 131, 130, 128, 126, 125, 123, 121, 120, 118, 117, 115, 114, 112, 111,
    109, 108, 106, 105, 104, 102, 101, 100, 99,  97,  96,  95,  94,  93,  92,  90,  89,  88,  87,  86,  85,  84,
    83,  82,  81,  81,  80,  79,  78,  77,  76,  76,  75,  74,  73,  72,  72,  71,  70,  69,  69,  68,  67,  66,
    66,  65,  64,  64,  63,  62,  62,  61,  60,  60,  59,  58,  58,  57,  56,  56,  55,  54,  54,  53,  53,  52,
    51,  51,  50,  50,  49,  48,  48,  47,  47,  46,  46,  45,  44,  44,  43,  43,  42,  42,  41,  41,  40,  40,
    39,  39,  38,  38,  37,  37,  36,  36,  35,  35,  34,  34,  33,  33,  32,  32,  31,  31,  31,  30,  30,  29,
    29,  28,  28,  27,  27,  26,  26,  26,  25,  25,  24,  24,  24,  23,  23,  22,  22,  21,  21,  21,  20,  20,
    19,  19,  19,  18,  18,  17,  17,  17,  16,  16,  16,  15,  15,  14,  14,  14,  13,  13,  13,  12,  12,  11,
    11,  11,  10,  10,  10,  9,   9,   9,   8,   8,   8,   7,   7,   7,   6,   6,   6,   5,   5,   5,   4,   4,
    4,   3,   3,   3,   2,   2,   2,   1,   1,   1,   0,   0,   0,   0,
};

void buildGammaTable(int gamma, uint8_t out[256]) {
  double g = gamma == 10 ? 1.0 : gamma == 18 ? 1.8 : gamma == 22 ? 2.2 : 1.4;
  for (int i = 0; i < 256; ++i) {
    if (g == 1.4) {
      out[i] = uint8_t(i);
      continue;
    }
    double v = 255.0 * std::pow(i / 255.0, g / 1.4);
    out[i] = uint8_t(std::min(255.0, std::floor(v + 0.5)));
  }
}

static uint8_t clamp255(int32_t v) { return uint8_t(v > 255 ? 255 : v < 0 ? 0 : v); }

void brightnessCurve(int v, uint8_t out[256]) {
  int32_t s = v * 127 / 50;
  for (int32_t i = 0; i < 256; ++i) {
    int32_t r = s > 0 ? (s + 256) * i * 85 / 21760 : s < 0 ? ((14 * s + 12800) * i + 2755 * s) / 12800 : i;
    out[i] = clamp255(r);
  }
}

void balanceCurve(int v, uint8_t out[256]) {
  int32_t s = v * 127 / 50;
  for (int32_t i = 0; i < 256; ++i) {
    int32_t r = (s > 0 && s < 128)     ? (s + 128) * i * 127 / 16256
                : (s >= -128 && s < 0) ? (127 * s + 32640) * i / 32640
                                       : i;
    out[i] = clamp255(r);
  }
}

void buildAdjustTables(Context& ctx) {
  uint8_t b[256], l[256];
  brightnessCurve(ctx.mode.brightness, b);
  for (int c = 0; c < 4; ++c) {
    balanceCurve(ctx.mode.balance[c], l);
    for (int i = 0; i < 256; ++i)
      ctx.adjust[c][i] = l[b[i]];
  }
}

void buildComplement(Context& ctx) {
  int kind = ctx.mode.complementKind;
  if (kind == 2) {
    for (int i = 0; i < 256; ++i)
      ctx.complement[i] = uint8_t(255 - i);
    return;
  }
  if (kind != 1 || !ctx.rows[1].grid) {
    std::memcpy(ctx.complement, kDefaultComplement, 256);
    return;
  }
  uint8_t greys[256 * 3], out[256 * 3];
  for (int i = 0; i < 256; ++i)
    greys[3 * i] = greys[3 * i + 1] = greys[3 * i + 2] = uint8_t(i);
  correctLine(ctx, greys, out, kLayouts[3], 0, 256);
  int32_t t[256], d[256];
  for (int i = 0; i < 256; ++i)
    t[i] = 255 - std::min(255, (77 * out[3 * i] + 151 * out[3 * i + 1] + 28 * out[3 * i + 2] + 128) / 256);
  auto diffs = [&] {
    for (int i = 0; i < 255; ++i)
      d[i] = t[i] - t[i + 1];
    d[255] = 0;
  };
  auto rebuild = [&] {
    for (int i = 0; i < 255; ++i)
      t[i + 1] = t[i] - d[i];
  };
  diffs();
  for (int i = 0; i < 255; ++i) {
    if (d[i] != 0 || d[i + 1] <= 1)
      continue;
    int c = d[i + 1];
    for (int j = 0; j < c - 1; ++j) {
      if (i - j < 0 || d[i - j] != 0 || d[i + 1] == 0)
        break;
      d[i - j] = 1;
      --d[i + 1];
    }
  }
  rebuild();
  diffs();
  for (int i = 0; i < 255; ++i) {
    if (d[i + 1] != 0 || d[i] <= 1)
      continue;
    int c = d[i];
    for (int j = 0; j < c - 1; ++j) {
      if (i + j + 1 > 255 || d[i + j + 1] != 0 || d[i] == 0)
        break;
      d[i + j + 1] = 1;
      --d[i];
    }
  }
  rebuild();
  for (int i = 0; i < 256; ++i)
    ctx.complement[i] = clamp255(t[i]);
}

int16_t loadGrid(Context& ctx, int row, int channels, const uint8_t* positions, int count, const uint8_t* planar,
                 size_t planarSize) {
  GridRow& r = ctx.rows[row];
  // The context keeps at most 32 positions per grid.
  if (count < 1 || count > kMaxPositions)
    return kBad;
  std::memcpy(r.positions, positions, size_t(count));
  r.channels = uint8_t(channels);
  r.points = uint8_t(count);
  if (channels > 16 || channels < 1)
    return kNoMemory;
  size_t g = size_t(count), ch = size_t(channels);
  size_t bytes = g * g * g * ch;
  if (planarSize < bytes)
    return kFileError;
  std::unique_ptr<ColorGrid> grid(new (std::nothrow) ColorGrid);
  if (!grid)
    return kNoMemory;
  grid->channels = uint8_t(channels);
  grid->points = uint8_t(count);
  grid->byteCount = uint32_t(bytes);
  grid->stride[0] = uint32_t(g * g * ch);
  grid->stride[1] = uint32_t(g * ch);
  grid->stride[2] = uint32_t(ch);
  uint32_t far = grid->stride[0] + grid->stride[1] + grid->stride[2];
  try {
    grid->data.assign(bytes + far + 1, 0);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  size_t points = g * g * g;
  for (size_t c = 0; c < ch; ++c)
    for (size_t p = 0; p < points; ++p)
      grid->data[p * ch + c] = planar[c * points + p];
  if (positions[0] != 0 || positions[count - 1] != 255)
    return kBad;
  for (int i = 1; i < count; ++i)
    if (positions[i] <= positions[i - 1])
      return kBad;
  for (int v = 0; v < 256; ++v) {
    int j = count - 1;
    while (positions[j] > v)
      --j;
    int32_t f = 0;
    if (j < count - 1) {
      int32_t span = positions[j + 1] - positions[j];
      f = ((v - positions[j]) * 65536 + span / 2) / span;
    }
    grid->axis[v].f = f;
    for (int a = 0; a < 3; ++a)
      grid->axis[v].off[a] = int32_t(uint32_t(j) * grid->stride[a]);
  }
  // The tetrahedron of each order of the fractions fx, fy, fz (bit 0: fx >= fy, bit 1: fy >= fz,
  // bit 2: fx >= fz; two orders cannot occur): the axes of the largest, middle and smallest
  // fraction, the first inner corner along the largest one's axis, the second along the two
  // largest ones'. Ties may take either order: the corners between them carry no weight.
  {
    const int32_t axisStride[3] = {int32_t(grid->stride[0]), int32_t(grid->stride[1]), int32_t(grid->stride[2])};
    for (uint32_t order = 0; order < 8; ++order) {
      const bool xy = order & 1, yz = order & 2, xz = order & 4;
      uint8_t a[3];  // axes from the largest fraction down
      if (xy && yz)
        a[0] = 0, a[1] = 1, a[2] = 2;
      else if (xy && xz)
        a[0] = 0, a[1] = 2, a[2] = 1;
      else if (xy)
        a[0] = 2, a[1] = 0, a[2] = 1;
      else if (yz && xz)
        a[0] = 1, a[1] = 0, a[2] = 2;
      else if (yz)
        a[0] = 1, a[1] = 2, a[2] = 0;
      else
        a[0] = 2, a[1] = 1, a[2] = 0;
      grid->orders[order] = {a[0], a[1], a[2], uint32_t(axisStride[a[0]]),
                             uint32_t(axisStride[a[0]] + axisStride[a[1]])};
    }
    grid->far = far;
  }
  if (ch == 4) {
    // Each point's channels 0 and 2, then 1 and 3, in the low halves of two 64-bit words.
    try {
      grid->pairs.assign(2 * ((grid->data.size() + 3) / 4), 0);
    } catch (const std::bad_alloc&) {
      return kNoMemory;
    }
    for (size_t i = 0; i < grid->data.size(); ++i)
      grid->pairs[2 * (i / 4) + (i & 1)] |= uint64_t(grid->data[i]) << ((i & 2) ? 32 : 0);
  }
  std::unique_ptr<ColorCache> cache(new (std::nothrow) ColorCache);
  if (!cache)
    return kNoMemory;
  try {
    uint32_t white = row == 1 ? 0xFFFFFFFFu : 0;
    cache->entries.assign(kCacheEntries, ColorCache::Entry{kWhiteKey, white, row == 1 ? 0xFFFFFFFFu : 0});
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  r.grid = std::move(grid);
  r.cache = std::move(cache);
  return kOk;
}

// The tetrahedron of the three fractions' order, without a branch: random colours take every
// order alike, so a branch on it would miss on most pixels. The weights are the largest
// fraction's complement, the differences of the sorted fractions and the smallest fraction; the
// first inner corner steps along the axis of the largest fraction, the second along all but the
// axis of the smallest. Where fractions tie, the corners they choose between carry no weight.
struct Tetrahedron {
  uint32_t o0, o1, o2, o3;  // byte offsets of the corners in the grid
  uint32_t w0, w1, w2, w3;
};

inline Tetrahedron tetrahedronOf(const ColorGrid& g, uint8_t x, uint8_t y, uint8_t z) {
  const int32_t f[3] = {g.axis[x].f, g.axis[y].f, g.axis[z].f};
  const uint32_t base = uint32_t(g.axis[x].off[0] + g.axis[y].off[1] + g.axis[z].off[2]);
  // The order of the fractions as three comparisons, which index the grid's table of the
  // tetrahedra: no branch on them.
  const uint32_t order = uint32_t(f[0] >= f[1]) | uint32_t(f[1] >= f[2]) << 1 | uint32_t(f[0] >= f[2]) << 2;
  const ColorGrid::Order& o = g.orders[order];
  const int32_t hi = f[o.hi], mid = f[o.mid], lo = f[o.lo];
  return {base,
          base + o.first,
          base + o.second,
          base + g.far,
          uint32_t(65536 - hi),
          uint32_t(hi - mid),
          uint32_t(mid - lo),
          uint32_t(lo)};
}

inline uint8_t channelOf(const ColorGrid& g, const Tetrahedron& t, int c) {
  const uint8_t* d = g.data.data() + c;
  const uint32_t sum = t.w0 * d[t.o0] + t.w1 * d[t.o1] + t.w2 * d[t.o2] + t.w3 * d[t.o3];
  return uint8_t((sum + 32768) >> 16);
}

// The four channels of a four-channel grid at once, two to a 64-bit word: every product and sum
// stays below 2^24 within its 32-bit lane.
inline uint32_t fourChannelsOf(const ColorGrid& g, const Tetrahedron& t) {
  // A point's pair of words lies at four times its byte offset in the grid.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(g.pairs.data());
  const uint64_t* c0 = reinterpret_cast<const uint64_t*>(p + size_t(t.o0) * 4);
  const uint64_t* c1 = reinterpret_cast<const uint64_t*>(p + size_t(t.o1) * 4);
  const uint64_t* c2 = reinterpret_cast<const uint64_t*>(p + size_t(t.o2) * 4);
  const uint64_t* c3 = reinterpret_cast<const uint64_t*>(p + size_t(t.o3) * 4);
  constexpr uint64_t kHalf = 0x0000800000008000u, kLow = 0x000000FF000000FFu;
  const uint64_t even = ((t.w0 * c0[0] + t.w1 * c1[0] + t.w2 * c2[0] + t.w3 * c3[0] + kHalf) >> 16) & kLow;
  const uint64_t odd = ((t.w0 * c0[1] + t.w1 * c1[1] + t.w2 * c2[1] + t.w3 * c3[1] + kHalf) >> 16) & kLow;
  const uint64_t both = even | (odd << 8);
  return uint32_t(both | (both >> 16));
}

void ColorGrid::interpolate(uint8_t x, uint8_t y, uint8_t z, uint8_t* out) const {
  const Tetrahedron t = tetrahedronOf(*this, x, y, z);
  const int n = channels;
  for (int c = 0; c < n; ++c)
    out[c] = channelOf(*this, t, c);
}

namespace {

struct Probe {
  uint32_t prevKey = kWhiteKey;
  uint32_t v0, v1;
  Probe(uint32_t p0, uint32_t p1) : v0(p0), v1(p1) {}
};

template <class Compute>
inline void lookup(GridRow& row, Probe& probe, uint32_t key, Compute compute) {
  if (key == probe.prevKey)
    return;
  probe.prevKey = key;
  uint32_t idx = cacheIndex(key);
  ColorCache& c = *row.cache;
  c.lastIndex = uint16_t(idx);
  ColorCache::Entry& e = c.entries[idx];
  if (e.key != key) {
    // Worked out in locals: the entry's stores could alias anything the computation reads.
    uint32_t v0, v1;
    compute(v0, v1);
    e.key = key;
    e.v0 = v0;
    e.v1 = v1;
  }
  probe.v0 = e.v0;
  probe.v1 = e.v1;
}

struct Rgb {
  uint8_t r, g, b;
};

inline Rgb readRgb(const uint8_t* p, const PixelLayout& l, bool grey) {
  if (grey) {
    uint8_t v = p[l.offset[3]];
    return {v, v, v};
  }
  return {p[l.offset[0]], p[l.offset[1]], p[l.offset[2]]};
}

// Inlined into each line kernel: called on its own, it would pass the colour through memory.
__attribute__((always_inline)) inline void inkCompute(const Context& ctx, Rgb s, uint32_t& v0, uint32_t& v1) {
  uint8_t C = ctx.complement[s.r], M = ctx.complement[s.g], Y = ctx.complement[s.b];
  uint8_t K = std::min(C, std::min(M, Y));
  int32_t c = ctx.adjust[0][C - K], m = ctx.adjust[1][M - K], y = ctx.adjust[2][Y - K], k = ctx.adjust[3][K];
  // 255 - (ink + black), or 0 when that is negative.
  auto room = [](int32_t used) {
    const int32_t left = 255 - used;
    return uint8_t(left & ~(left >> 31));
  };
  const ColorGrid& g = *ctx.rows[0].grid;
  const Tetrahedron t = tetrahedronOf(g, room(c + k), room(m + k), room(y + k));
  // Channels 0-3 in v0, 4-6 in v1; channels the grid lacks stay 0.
  const int n = g.channels;
  uint32_t a = 0, b = 0;
  if (n == 4) {
    a = fourChannelsOf(g, t);
  } else {
    for (int ch = 0; ch < 4 && ch < n; ++ch)
      a |= uint32_t(channelOf(g, t, ch)) << (8 * ch);
    for (int ch = 4; ch < 7 && ch < n; ++ch)
      b |= uint32_t(channelOf(g, t, ch)) << (8 * (ch - 4));
  }
  v0 = a;
  v1 = b;
}

inline uint8_t channelOf(const Probe& p, int k) { return uint8_t(k < 4 ? p.v0 >> (8 * k) : p.v1 >> (8 * (k - 4))); }

}  // namespace

void correctLine(Context& ctx, const uint8_t* src, uint8_t* dst, const PixelLayout& l, int32_t start, int32_t end) {
  GridRow& row = ctx.rows[1];
  Probe probe(0xFFFFFFu, 0);
  const ColorGrid& grid = *row.grid;
  for (int32_t i = start; i < end; ++i) {
    const uint8_t* p = src + size_t(i) * l.bytesPerPixel;
    uint8_t r = p[l.offset[0]], g = p[l.offset[1]], b = p[l.offset[2]];
    lookup(row, probe, cacheKey(r, g, b), [&](uint32_t& v0, uint32_t& v1) {
      uint8_t out[16] = {};
      grid.interpolate(ctx.gamma[r], ctx.gamma[g], ctx.gamma[b], out);
      v0 = plat::loadLe32(out) & 0xFFFFFFu;  // R, G, B
      v1 = 0;
    });
    uint8_t* q = dst + size_t(i) * l.bytesPerPixel;
    q[l.offset[0]] = uint8_t(probe.v0);
    q[l.offset[1]] = uint8_t(probe.v0 >> 8);
    q[l.offset[2]] = uint8_t(probe.v0 >> 16);
  }
}

void correct15Line(Context& ctx, const uint8_t* src, uint8_t* dst, int32_t start, int32_t end) {
  GridRow& row = ctx.rows[1];
  Probe probe(0xFFFFFFu, 0);
  const ColorGrid& grid = *row.grid;
  for (int32_t i = start; i < end; ++i) {
    uint16_t w = plat::loadLe16(src + 2 * size_t(i));
    auto widen = [](uint32_t c) { return uint8_t((c << 3) | (c >> 2)); };
    uint8_t r = widen((w >> 10) & 31), g = widen((w >> 5) & 31), b = widen(w & 31);
    lookup(row, probe, cacheKey(r, g, b), [&](uint32_t& v0, uint32_t& v1) {
      uint8_t out[16] = {};
      grid.interpolate(ctx.gamma[r], ctx.gamma[g], ctx.gamma[b], out);
      v0 = plat::loadLe32(out) & 0xFFFFFFu;  // R, G, B
      v1 = 0;
    });
    uint16_t o = uint16_t(((probe.v0 >> 3) & 31) << 10 | ((probe.v0 >> 11) & 31) << 5 | ((probe.v0 >> 19) & 31));
    plat::storeLe16(dst + 2 * size_t(i), o);
  }
}

void inkLineToPlanes(Context& ctx, const uint8_t* src, uint32_t stride, const PixelLayout& in, bool grey,
                     uint8_t* const planes[7], int channels, int32_t start, int32_t end) {
  GridRow& row = ctx.rows[0];
  Probe probe(0, 0);
  // The four planes of the common case, held apart from the stores through them.
  uint8_t* const p0 = planes[0];
  uint8_t* const p1 = channels == 4 ? planes[1] : nullptr;
  uint8_t* const p2 = channels == 4 ? planes[2] : nullptr;
  uint8_t* const p3 = channels == 4 ? planes[3] : nullptr;
  for (int32_t i = start; i < end; ++i) {
    Rgb s = readRgb(src + size_t(i) * stride, in, grey);
    lookup(row, probe, cacheKey(s.r, s.g, s.b), [&](uint32_t& v0, uint32_t& v1) { inkCompute(ctx, s, v0, v1); });
    if (channels == 4) {
      p0[i] = uint8_t(probe.v0);
      p1[i] = uint8_t(probe.v0 >> 8);
      p2[i] = uint8_t(probe.v0 >> 16);
      p3[i] = uint8_t(probe.v0 >> 24);
    } else {
      for (int k = 0; k < channels; ++k)
        planes[k][i] = channelOf(probe, k);
    }
  }
}

void inkLineToPixels(Context& ctx, const uint8_t* src, uint32_t stride, const PixelLayout& in, bool grey, uint8_t* dst,
                     const PixelLayout& out, int channels, int32_t start, int32_t end) {
  GridRow& row = ctx.rows[0];
  Probe probe(0, 0);
  // The layout in locals, apart from the stores; four inks in four bytes, in order or reversed,
  // go out as one word.
  const uint32_t bytes = out.bytesPerPixel;
  uint8_t offsets[7];
  std::memcpy(offsets, out.offset, sizeof offsets);
  enum class Order { Forward, Reversed, Other };
  Order order = Order::Other;
  if (channels == 4 && bytes == 4) {
    if (offsets[0] == 0 && offsets[1] == 1 && offsets[2] == 2 && offsets[3] == 3)
      order = Order::Forward;
    if (offsets[0] == 3 && offsets[1] == 2 && offsets[2] == 1 && offsets[3] == 0)
      order = Order::Reversed;
  }
  for (int32_t i = start; i < end; ++i) {
    Rgb s = readRgb(src + size_t(i) * stride, in, grey);
    lookup(row, probe, cacheKey(s.r, s.g, s.b), [&](uint32_t& v0, uint32_t& v1) { inkCompute(ctx, s, v0, v1); });
    uint8_t* q = dst + size_t(i) * size_t(bytes);
    if (order == Order::Forward) {
      plat::storeLe32(q, probe.v0);
    } else if (order == Order::Reversed) {
      plat::storeBe32(q, probe.v0);
    } else {
      for (int k = 0; k < channels; ++k)
        q[offsets[k]] = channelOf(probe, k);
    }
  }
}

void rgbOutLine(Context& ctx, const uint8_t* src, uint32_t stride, const PixelLayout& in, bool grey, uint8_t* dst,
                const PixelLayout& out, int32_t start, int32_t end) {
  GridRow& row = ctx.rows[0];
  Probe probe(0, 0);
  for (int32_t i = start; i < end; ++i) {
    Rgb s = readRgb(src + size_t(i) * stride, in, grey);
    lookup(row, probe, cacheKey(s.r, s.g, s.b), [&](uint32_t& v0, uint32_t& v1) { inkCompute(ctx, s, v0, v1); });
    int32_t k = channelOf(probe, 3);
    uint8_t* q = dst + size_t(i) * out.bytesPerPixel;
    for (int c = 0; c < 3; ++c)
      q[out.offset[c]] = uint8_t(255 - std::min(255, channelOf(probe, c) + k));
  }
}

void toneOnlyRgbLine(Context& ctx, const uint8_t* src, uint32_t stride, const PixelLayout& in, uint8_t* dst,
                     const PixelLayout& out, int32_t start, int32_t end) {
  uint32_t prevKey = kWhiteKey;
  uint8_t prev[3] = {255, 255, 255};  // white: no ink after the tone tables
  for (int32_t i = start; i < end; ++i) {
    Rgb s = readRgb(src + size_t(i) * stride, in, false);
    uint32_t key = cacheKey(s.r, s.g, s.b);
    if (key != prevKey) {
      prevKey = key;
      uint8_t C = ctx.complement[s.r], M = ctx.complement[s.g], Y = ctx.complement[s.b];
      uint8_t K = std::min(C, std::min(M, Y));
      int32_t k = ctx.adjust[3][K];
      prev[0] = uint8_t(255 - std::min(255, ctx.adjust[0][C - K] + k));
      prev[1] = uint8_t(255 - std::min(255, ctx.adjust[1][M - K] + k));
      prev[2] = uint8_t(255 - std::min(255, ctx.adjust[2][Y - K] + k));
    }
    uint8_t* q = dst + size_t(i) * out.bytesPerPixel;
    for (int c = 0; c < 3; ++c)
      q[out.offset[c]] = prev[c];
  }
}

}  // namespace cx
