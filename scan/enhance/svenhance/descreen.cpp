// CS_ImageEnhance::DeScreen: a diamond-shaped average that removes a halftone screen, reducing
// by 2 or 3 at the same time for low requested resolutions, band by band with the lines a band
// cannot finish carried into the next.
#include <algorithm>
#include <cstring>
#include <vector>

#include "enhance_internal.h"
#include "plat/bytes.h"
#include "svenhance.h"

namespace enhance {
namespace {

struct FilterParameters {
  int radius;
  int step;
};

// The filter for a requested x resolution, tested in the order 301-600, 201-300, 151-200, 25-150.
bool filterFor(uint32_t dpi, FilterParameters& out) {
  if (dpi >= 301 && dpi <= 600)
    out = {2, 1};
  else if (dpi >= 201 && dpi <= 300)
    out = {2, 2};
  else if (dpi >= 151 && dpi <= 200)
    out = {3, 3};
  else if (dpi >= 25 && dpi <= 150)
    out = {1, 1};
  else
    return false;
  return true;
}

uint32_t bytesPerPixelOf(uint32_t bits) {
  switch (bits) {
    case 8:
      return 1;
    case 16:
      return 2;
    case 24:
      return 3;
    case 48:
      return 6;
    default:
      return 0;
  }
}

// The one image being descreened in this process. The work buffer holds rows of the image with
// a zero margin of `radius` pixels left and right; row 0 holds image line `baseLine`, which is
// negative at the start of an image (zero rows above the first line).
struct DescreenState {
  bool open = false;
  FilterParameters filter{};
  uint32_t bits = 0, bytesPerPixel = 0, pixels = 0;
  size_t padded = 0;  // bytes per work row
  std::vector<uint8_t> work;
  uint32_t rows = 0;     // rows held
  int64_t baseLine = 0;  // image line of row 0
  int64_t nextLine = 0;  // first image line not filtered yet
};

DescreenState& state() {
  static DescreenState s;
  return s;
}

struct Block {
  uint32_t startRow;      // work row of the block's first line
  int64_t firstLine;      // its image line
  int64_t lastImageLine;  // lines beyond it lie outside the image (INT64_MAX while unknown)
  uint32_t outLines, outPixels;
  uint8_t* out;
  uint32_t outBytesPerLine;
};

template <class T>
inline uint32_t loadSample(const uint8_t* p) {
  if constexpr (sizeof(T) == 1)
    return *p;
  else
    return plat::loadLe16(p);
}
template <class T>
inline void storeSample(uint8_t* p, uint32_t v) {
  if constexpr (sizeof(T) == 1)
    *p = static_cast<uint8_t>(v);
  else
    plat::storeLe16(p, static_cast<uint16_t>(v));
}

// Pixels from .. to - 1 of one output row, with the count of the diamond positions inside.
template <int R, int S, class T, int C>
void filterPixels(const DescreenState& st, const uint8_t* const* rows, const bool* inside, uint32_t from, uint32_t to,
                  uint8_t* out) {
  constexpr int kFull = 2 * R * R + 2 * R + 1;
  constexpr int kBpp = int(sizeof(T)) * C;
  const int64_t width = st.pixels;
  bool allInside = true;
  for (int i = 0; i < 2 * R + 1; ++i)
    allInside &= inside[i];
  {
    for (uint32_t i = from; i < to; ++i) {
      const int64_t x = int64_t(i) * S;
      // Samples outside the image are zero in the work buffer, so the sums need no bounds;
      // only the count does.
      int count = kFull;
      const bool interior = allInside && x >= R && x + R < width;
      if (!interior) {
        count = 0;
        for (int dy = -R; dy <= R; ++dy) {
          if (!inside[dy + R])
            continue;
          const int h = R - (dy < 0 ? -dy : dy);
          const int64_t lo = std::max<int64_t>(-h, -x), hi = std::min<int64_t>(h, width - 1 - x);
          count += int(hi - lo + 1);
        }
      }
      const size_t centre = size_t(x + R) * kBpp;
      for (int c = 0; c < C; ++c) {
        uint32_t sum = 0;
        for (int dy = -R; dy <= R; ++dy) {
          const int h = R - (dy < 0 ? -dy : dy);
          const uint8_t* p = rows[dy + R] + centre + c * sizeof(T);
          for (int dx = -h; dx <= h; ++dx)
            sum += loadSample<T>(p + dx * kBpp);
        }
        storeSample<T>(out + size_t(i) * kBpp + c * sizeof(T), interior ? sum / kFull : sum / uint32_t(count));
      }
    }
  }
}

// The interior samples first .. end - 1 of an 8-bit row whose diamond lies wholly inside the
// image, as one flat array (a neighbour pixel is kBpp samples away).
template <int R, int kBpp>
void diamondRow8(const uint8_t* const* rows, size_t first, size_t end, uint8_t* out) {
  constexpr int kFull = 2 * R * R + 2 * R + 1;
  constexpr size_t kChunk = 32;  // samples summed side by side, in 16-bit lanes
  const uint8_t* base[2 * R + 1];
  for (int i = 0; i < 2 * R + 1; ++i)
    base[i] = rows[i] + size_t(R) * kBpp;
  size_t j = first;
  for (; j + kChunk <= end; j += kChunk) {
    uint16_t acc[kChunk] = {};
    for (int dy = -R; dy <= R; ++dy) {
      const int h = R - (dy < 0 ? -dy : dy);
      for (int dx = -h; dx <= h; ++dx) {
        const uint8_t* p = base[dy + R] + ptrdiff_t(j) + ptrdiff_t(dx) * kBpp;
        for (size_t t = 0; t < kChunk; ++t)
          acc[t] = uint16_t(acc[t] + p[t]);
      }
    }
    uint8_t done[kChunk];
    for (size_t t = 0; t < kChunk; ++t)
      done[t] = uint8_t(acc[t] / uint16_t(kFull));
    std::memcpy(out + j, done, kChunk);
  }
  for (; j < end; ++j) {
    uint32_t sum = 0;
    for (int dy = -R; dy <= R; ++dy) {
      const int h = R - (dy < 0 ? -dy : dy);
      for (int dx = -h; dx <= h; ++dx)
        sum += base[dy + R][ptrdiff_t(j) + ptrdiff_t(dx) * kBpp];
    }
    out[j] = uint8_t(sum / kFull);
  }
}

template <int R, int S, class T, int C>
void filterBlock(const DescreenState& st, const Block& b) {
  constexpr int kBpp = int(sizeof(T)) * C;
  const int64_t width = st.pixels;
  const uint8_t* rows[2 * R + 1];
  bool inside[2 * R + 1];
  for (uint32_t k = 0; k < b.outLines; ++k) {
    const uint32_t y = k * S;
    const int64_t line = b.firstLine + y;
    bool allInside = true;
    for (int dy = -R; dy <= R; ++dy) {
      rows[dy + R] = st.work.data() + (size_t(b.startRow) + y + dy) * st.padded;
      inside[dy + R] = line + dy >= 0 && line + dy <= b.lastImageLine;
      allInside &= inside[dy + R];
    }
    uint8_t* out = b.out + size_t(k) * b.outBytesPerLine;
    uint32_t from = 0, to = b.outPixels;
    if constexpr (S == 1 && sizeof(T) == 1) {
      // A row with all its neighbour rows inside: the pixels between the margins have the whole
      // diamond, and the samples of a line are summed as one flat array.
      if (allInside && width > 2 * R) {
        diamondRow8<R, kBpp>(rows, size_t(R) * kBpp, size_t(width - R) * kBpp, out);
        filterPixels<R, S, T, C>(st, rows, inside, 0, R, out);
        from = uint32_t(width - R);
      }
    }
    filterPixels<R, S, T, C>(st, rows, inside, from, to, out);
  }
}

template <int R, int S>
void filterFormat(const DescreenState& st, const Block& b) {
  switch (st.bits) {
    case 8:
      return filterBlock<R, S, uint8_t, 1>(st, b);
    case 16:
      return filterBlock<R, S, uint16_t, 1>(st, b);
    case 24:
      return filterBlock<R, S, uint8_t, 3>(st, b);
    case 48:
      return filterBlock<R, S, uint16_t, 3>(st, b);
  }
}

void filter(const DescreenState& st, const Block& b) {
  switch (st.filter.radius * 10 + st.filter.step) {
    case 11:
      return filterFormat<1, 1>(st, b);
    case 21:
      return filterFormat<2, 1>(st, b);
    case 22:
      return filterFormat<2, 2>(st, b);
    case 33:
      return filterFormat<3, 3>(st, b);
  }
}

}  // namespace

void descreen(_DescreenInfo& info) {
  DescreenState& st = state();
  FilterParameters filterParameters;
  const uint32_t bpp = bytesPerPixelOf(info.bitsPerPixel);
  if (!bpp || !filterFor(info.requestedXResolution, filterParameters))
    return;
  if (!info.data || !info.outData || info.pixelsPerLine == 0 ||
      uint64_t(info.bytesPerLine) < uint64_t(info.pixelsPerLine) * bpp)
    return;
  const bool first = info.bandIndex == 0;
  const bool last = first ? info.onlyBand != 0 : (info.lastBand != 0 || info.onlyBand != 0);
  const int r = filterParameters.radius, s = filterParameters.step;

  if (first) {
    st = DescreenState{};
    st.filter = filterParameters;
    st.bits = info.bitsPerPixel;
    st.bytesPerPixel = bpp;
    st.pixels = info.pixelsPerLine;
    st.padded = ((size_t(info.pixelsPerLine) + 2 * r) * bpp + 3) & ~size_t(3);
    st.work.assign((size_t(info.lines) + 3 * r + 10) * st.padded, 0);
    st.rows = uint32_t(r);
    st.baseLine = -r;
    st.open = true;
  } else if (!st.open || st.bits != info.bitsPerPixel || st.pixels != info.pixelsPerLine || st.filter.radius != r ||
             st.filter.step != s) {
    // A later band of an image that is not open, or that does not continue it.
    return;
  }

  // Append the band, and r zero rows below it when it ends the image.
  const size_t needRows = size_t(st.rows) + info.lines + r;
  if (st.work.size() < needRows * st.padded)
    st.work.resize(needRows * st.padded, 0);
  for (uint32_t i = 0; i < info.lines; ++i)
    std::memcpy(st.work.data() + (size_t(st.rows) + i) * st.padded + size_t(r) * bpp,
                info.data + size_t(i) * info.bytesPerLine, size_t(info.pixelsPerLine) * bpp);
  st.rows += info.lines;
  const int64_t lastHeld = st.baseLine + st.rows - 1;
  if (last)
    std::memset(st.work.data() + size_t(st.rows) * st.padded, 0, size_t(r) * st.padded);

  // Rows to filter: on a last band all that remain; otherwise those whose r lines below are
  // held, in a multiple of the step so that the next band starts on an output row.
  int64_t count = 0;
  if (last) {
    count = lastHeld - st.nextLine + 1;
  } else {
    const int64_t available = lastHeld - r - st.nextLine + 1;
    count = available > 0 ? available / s * s : 0;
  }
  const uint32_t outPixels = info.pixelsPerLine / uint32_t(s);
  Block block{.startRow = uint32_t(st.nextLine - st.baseLine),
              .firstLine = st.nextLine,
              .lastImageLine = last ? lastHeld : INT64_MAX,
              .outLines = uint32_t(count / s),
              .outPixels = outPixels,
              .out = info.outData,
              .outBytesPerLine = s == 1 ? info.bytesPerLine : (outPixels * bpp + 3) & ~3u};
  filter(st, block);

  info.scale = double(s);
  info.outPixelsPerLine = block.outPixels;
  info.outLines = block.outLines;
  info.outBytesPerLine = block.outBytesPerLine;

  if (last) {
    st = DescreenState{};
    return;
  }
  // Keep the unfiltered rows and the r rows above them for the next band.
  st.nextLine += count;
  const int64_t keepFrom = std::max(st.nextLine - r, st.baseLine);
  const uint32_t drop = uint32_t(keepFrom - st.baseLine);
  std::memmove(st.work.data(), st.work.data() + size_t(drop) * st.padded, size_t(st.rows - drop) * st.padded);
  st.rows -= drop;
  st.baseLine = keepFrom;
}

void descreenReset() { state() = DescreenState{}; }

}  // namespace enhance
