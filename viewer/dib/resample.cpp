// Nearest-neighbour sampling, area averaging with sharpening, and filtered resampling.
#include "viewer/resample.h"

#include <plat/bytes.h>

#include <cmath>
#include <cstring>
#include <new>

namespace viewer {

namespace {

// MulDiv: a * b / c rounded half away from zero, in 64 bits.
int32_t mulDiv(int64_t a, int64_t b, int64_t c) {
  if (c == 0)
    return -1;
  const int64_t p = a * b;
  const bool negative = (p < 0) != (c < 0);
  const int64_t ap = p < 0 ? -p : p, ac = c < 0 ? -c : c;
  // Adding half the divisor before dividing magnitudes is what rounds: 5 * 1 / 2 becomes (5 + 1) /
  // 2 = 3, and the sign is put back afterwards, so -5 gives -3.
  const int64_t q = (ap + ac / 2) / ac;
  return int32_t(negative ? -q : q);
}

// The range-limit table: -256..-1 give 0, 256..511 give 255; beyond that the value is clamped.
inline uint8_t rangeLimit(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : uint8_t(v); }

// Weight of a sample at distance t from the filter's centre, in units of the unscaled filter.
// Outside the filter's reach it is 0. The piecewise filters meet at their joints: the B-spline
// gives about 1/6 from both sides of a = 1.
long double kernel(int filter, float t) {
  const long double a = std::fabs(static_cast<long double>(t));
  const long double third = 0.33333334f, sixth = 0.16666667f, twoThirds = 0.6666667f;
  const long double sevenThirds = 2.3333333f, sixteenThirds = 5.3333335f, thirtyTwoThirds = 10.666667f;
  const long double pi = 3.1415927f;
  auto sinc = [pi](long double x) { return x == 0 ? 1.0L : std::sin(pi * x) / (pi * x); };
  switch (filter) {
    case kFilterBox:
      // Half open, so that a point midway between two samples takes just one of them: at centre
      // 0.5, sample 0 has t = 0.5 and counts, sample 1 has t = -0.5 and does not.
      return (t > -0.5f && t <= 0.5f) ? 1.0L : 0.0L;
    case kFilterTriangle:
      return a < 1 ? 1 - a : 0;
    case kFilterHermite:
      return a < 1 ? (2 * a - 3) * a * a + 1 : 0;
    case kFilterBell:
      if (a < 0.5L)
        return 0.75L - a * a;
      if (a < 1.5L)
        return 0.5L * (a - 1.5L) * (a - 1.5L);
      return 0;
    case kFilterBSpline:
      if (a < 1)
        return 0.5L * a * a * a - a * a + twoThirds;
      if (a < 2)
        return (2 - a) * (2 - a) * (2 - a) * sixth;
      return 0;
    case kFilterLanczos3:
      return a < 3 ? sinc(static_cast<long double>(t)) * sinc(static_cast<long double>(t) * third) : 0;
    case kFilterMitchell:
      if (a < 1)
        return (7 * a * a * a - 12 * a * a + sixteenThirds) * sixth;
      if (a < 2)
        return (-sevenThirds * a * a * a + 12 * a * a - 20 * a + thirtyTwoThirds) * sixth;
      return 0;
    default:
      return 0;
  }
}

// Reach of each filter on either side of its centre, indexed by the filter number. There is no
// range check here; ResampleContributions rejects numbers outside 0 to 6 first. Each entry must
// cover the range where kernel() is nonzero, or contributions are cut off.
float support(int filter) {
  static constexpr float kSupport[7] = {0.5f, 1.0f, 1.0f, 1.5f, 2.0f, 3.0f, 2.0f};
  return kSupport[filter];
}

// Folds an index outside the picture back into it. With size 10, -1 gives 1 and -2 gives 2, while
// 10 gives 9 and 11 gives 8. With size 2, -5 folds to 5 and is then clamped to 1.
int32_t mirror(int32_t j, int32_t size) {
  if (j < 0)
    j = -j;
  else if (j >= size)
    j = 2 * size - j - 1;
  // A picture narrower than the kernel reaches can still mirror out of it.
  return j < 0 ? 0 : j >= size ? size - 1 : j;
}

// False means that the callback asked to stop by returning 0; having no callback counts as going
// on. The callers then drop the unfinished picture and return null.
bool report(DibProgressCallback progress, void* context, int32_t done, int32_t total) {
  return !progress || progress(context, done, total) != 0;
}

// Palette in which entry i is grey level i, so that computed grey values can be stored directly as
// pixel indices.
std::vector<RgbQuad> greyRamp() {
  std::vector<RgbQuad> r(256);
  for (int i = 0; i < 256; ++i)
    r[size_t(i)] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
  return r;
}

// Calls take(i, s) for each pixel i of a row of dw sampled from one of sw: s the source pixel it
// takes, stepped on by the running sum of sw per pixel against dw.
template <class Take>
void forEachSampled(int32_t sw, int32_t dw, Take&& take) {
  int32_t s = 0;
  int64_t sum = 0;
  for (int32_t i = 0; i < dw; ++i) {
    take(i, s);
    sum += sw;
    // The strict comparison decides which pixel is taken: for sw = 5 and dw = 3 the sources are 0,
    // 1 and 3. The bound on s keeps the index inside the row even when the sum still asks for more
    // steps.
    while (sum > dw && s < sw - 1)
      ++s, sum -= dw;
  }
}

}  // namespace

std::vector<std::vector<Contribution>> ResampleContributions(int32_t oldSize, int32_t newSize, int filter) {
  std::vector<std::vector<Contribution>> out;
  if (filter < 0 || filter > 6 || oldSize <= 0 || newSize <= 0)
    return out;
  out.resize(size_t(newSize));
  const float scale = float(newSize) / float(oldSize);
  // When shrinking, the filter is stretched by 1 / scale so that it spans the source pixels being
  // merged instead of skipping some. Going from 100 to 50 with the triangle filter, the reach
  // grows from 1 to 2 source pixels.
  const float fwidth = scale >= 1 ? support(filter) : support(filter) / scale;
  const float fscale = 1.0f / scale;
  for (int32_t i = 0; i < newSize; ++i) {
    const float centre = float(i) / scale;
    const float left = std::ceil(centre - fwidth), right = std::floor(centre + fwidth);
    auto& list = out[size_t(i)];
    list.reserve(size_t(2 * fwidth + 1) + 1);
    for (int32_t j = int32_t(left); j <= int32_t(right); ++j) {
      long double w;
      if (scale >= 1) {
        w = kernel(filter, centre - float(j));
      } else {
        const float t = (centre - float(j)) / fscale;
        // Dividing by the stretch keeps the sum of the weights near 1. For 100 to 50 with the
        // triangle filter, output 10 is centred on source 20, and sources 18 to 22 get 0, 0.25,
        // 0.5, 0.25 and 0.
        w = kernel(filter, t) / fscale;
      }
      // The weight is truncated to 16.16 and the list is not normalised afterwards, so a sum can
      // differ slightly from 65536.
      list.push_back({mirror(j, oldSize), int32_t(w * 65536)});
    }
  }
  return out;
}

// Samples one row without blending pixels, so palette indices stay valid. Returns 1 when dst was
// filled, and 0 with dst untouched for an empty width or an unsupported depth.
int SampleRow(const uint8_t* source, int32_t sw, uint8_t* dst, int32_t dw, int bits) {
  if (sw <= 0 || dw <= 0)
    return 0;
  switch (bits) {
    case 8:
    case 16:
    case 24:
    case 32: {
      const size_t bpp = size_t(bits / 8);
      forEachSampled(sw, dw,
                     [&](int32_t i, int32_t s) { std::memcpy(dst + size_t(i) * bpp, source + size_t(s) * bpp, bpp); });
      return 1;
    }
    case 4: {
      // Pixels are merged in with OR, so the row must start at zero. Even pixels take the high
      // nibble and odd ones the low nibble; an odd width leaves the last low nibble at 0.
      std::memset(dst, 0, size_t(dw + 1) / 2);
      forEachSampled(sw, dw, [&](int32_t i, int32_t s) {
        const uint8_t v = DibPixelIndex(source, 4, s);
        dst[i / 2] |= (i & 1) ? v : uint8_t(v << 4);
      });
      return 1;
    }
    case 1: {
      std::memset(dst, 0, size_t(dw + 7) / 8);
      int32_t k = 0;
      int64_t sum = 0;
      // This case walks the source instead of the output and takes the pixel on which the sum
      // reaches sw: from 4 pixels to 2 it takes 1 and 3, where forEachSampled would take 0 and 1.
      for (int32_t j = 0; j < sw && k < dw; ++j) {
        sum += dw;
        if (sum >= sw) {
          if (DibPixelIndex(source, 1, j))
            dst[k / 8] |= uint8_t(0x80 >> (k % 8));
          ++k;
          sum -= sw;
        }
      }
      return 1;
    }
    default:
      return 0;
  }
}

// Samples a row of 5-5-5 pixels and widens it to blue, green, red bytes. Each five-bit channel
// moves to the top of its byte with the low three bits zero, so full intensity 31 becomes 248.
int SampleRow16To24(const uint8_t* source, int32_t sw, uint8_t* dst, int32_t dw) {
  if (sw <= 0 || dw <= 0)
    return 0;
  forEachSampled(sw, dw, [&](int32_t i, int32_t s) {
    const uint16_t v = plat::loadLe16(source + 2 * size_t(s));
    dst[3 * i] = uint8_t(v << 3);
    dst[3 * i + 1] = uint8_t((v >> 2) & 0xF8);
    dst[3 * i + 2] = uint8_t((v >> 7) & 0xF8);
  });
  return 1;
}

// ---- Sharpening ------------------------------------------------------------------------------

void SharpenRows::Init(int32_t width, int32_t height, int bitCount) {
  m_width = width;
  m_height = height;
  m_bitCount = bitCount == 24 ? 24 : 8;
  m_stride = size_t(width) * size_t(m_bitCount / 8);
  // One buffer holds three packed rows, and the slot pointers point into it. Push rotates the
  // pointers rather than the data, so anything that reallocates m_rows must set all three again.
  m_rows.assign(m_stride * 3, 0);
  m_previous = m_rows.data();
  m_current = m_rows.data() + m_stride;
  m_scratch = m_rows.data() + 2 * m_stride;
  m_received = 0;
}

// Sharpens one row from itself and its two neighbours. The whole row is copied first because the
// loop leaves out the first and last pixel, which lack a neighbour and keep their values.
void SharpenRows::sharpen(const uint8_t* above, const uint8_t* centre, const uint8_t* below, uint8_t* out) const {
  const int bpp = m_bitCount / 8;
  std::memcpy(out, centre, m_stride);
  for (int32_t x = 1; x + 1 < m_width; ++x)
    for (int c = 0; c < bpp; ++c) {
      const size_t i = size_t(x) * size_t(bpp) + size_t(c), l = i - size_t(bpp), r = i + size_t(bpp);
      // The weights are 28 for the centre, -2 for each side and -1 for each corner, 16 in total,
      // so flat areas do not change: for 100 everywhere, 2800 - 800 - 400 = 1600, and 1607 >> 4 is
      // 100. A 200 among 100s gives 4400, above 4080 = 255 * 16, and is cut to 255.
      const int a = 28 * centre[i] - 2 * (centre[l] + centre[r] + above[i] + below[i]) -
                    (above[l] + above[r] + below[l] + below[r]);
      out[i] = a < 0 ? 0 : a > 4080 ? 255 : uint8_t((a + 7) >> 4);
    }
}

// Takes rows in order and returns 1 when out was written. Output runs one row behind, because a
// row needs the one below it: the first push gives nothing, and one push beyond the height is
// needed to get the last row out. The top and bottom rows pass unsharpened.
int SharpenRows::Push(const uint8_t* row, uint8_t* out) {
  // Too small for any pixel to have all eight neighbours, so rows pass straight through without
  // the one-row delay.
  if (m_width < 3 || m_height < 3) {
    std::memcpy(out, row, m_stride);
    return 1;
  }
  const int32_t n = ++m_received;
  if (n <= m_height) {
    // The newest row goes to the scratch slot; the slots turn round.
    std::memcpy(m_scratch, row, m_stride);
    uint8_t* oldest = m_previous;
    m_previous = m_current;
    m_current = m_scratch;
    m_scratch = oldest;
  }
  // Now m_current is the newest row, m_previous the one before it and m_scratch the one before
  // that.
  if (n == 1)
    return 0;
  if (n == 2) {
    std::memcpy(out, m_previous, m_stride);
    return 1;
  }
  if (n <= m_height) {
    sharpen(m_scratch, m_previous, m_current, out);
    return 1;
  }
  // The extra push only releases the last row; the row passed in is not read.
  if (n == m_height + 1) {
    std::memcpy(out, m_current, m_stride);
    return 1;
  }
  return 0;
}

// ---- Area reduction --------------------------------------------------------------------------

bool AreaReducer::Init(int32_t sw, int32_t sh, int32_t dw, int32_t dh, int bits, bool grey, const RgbQuad* palette,
                       bool sharpen) {
  // The reducer only shrinks or keeps a size. Each fixed-point step is then at most 4096, so one
  // source pixel or row can complete at most one output, which the single test per step in PushRow
  // and reduceHorizontally relies on.
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || dw > sw || dh > sh)
    return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24)
    return false;
  if (grey && bits > 8)
    return false;
  m_srcW = sw, m_srcH = sh, m_dstW = dw, m_dstH = dh;
  m_srcBits = bits;
  m_grey = grey;
  m_outBits = grey ? 8 : 24;
  m_palette.fill(RgbQuad{});
  // The palette must supply 1 << bits entries; the rest of the table stays zero.
  if (palette && bits <= 8)
    std::copy(palette, palette + (1 << bits), m_palette.begin());
  const size_t channels = grey ? 1 : 3;
  try {
    // Accumulators start at 2048, half of 4096, so that the later shift by 12 rounds to nearest
    // instead of down.
    m_acc.assign(size_t(sw) * channels, 2048);
    m_values.assign(size_t(sw) * channels, 0);
    m_finished.assign(size_t(sw) * channels, 0);
    m_reduced.assign(size_t(dw) * channels, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // A step is the share of one output that a source pixel or row covers, with 4096 as the whole.
  // From 300 to 100 it is 1365, and three steps make 4095: the missing 1 is taken from the
  // following pixel or row.
  m_hstep = mulDiv(dw, 4096, sw);
  m_vstep = mulDiv(dh, 4096, sh);
  m_needed = 4096;
  m_available = m_vstep;
  m_written = 0;
  m_sharpen = sharpen;
  if (sharpen)
    m_sharpener.Init(dw, dh, m_outBits);
  return true;
}

// Unpacks a source row into one integer per channel in m_values: grey alone, or blue, green, red.
// Grey pictures read just the green component of the palette.
void AreaReducer::expand(const uint8_t* row, bool forReduceRow) {
  int32_t* v = m_values.data();
  for (int32_t x = 0; x < m_srcW; ++x) {
    if (m_srcBits <= 8) {
      const RgbQuad c = m_palette[DibPixelIndex(row, m_srcBits, x)];
      if (m_grey) {
        v[x] = c.green;
      } else {
        v[3 * x] = c.blue, v[3 * x + 1] = c.green, v[3 * x + 2] = c.red;
      }
    } else if (m_srcBits == 16) {
      const uint16_t p = plat::loadLe16(row + 2 * size_t(x));
      const int b = p & 31, g = (p >> 5) & 31, r = (p >> 10) & 31;
      // Five-bit channels are widened differently by caller: ReduceRow shifts, so 31 becomes 248,
      // while PushRow scales to the full range, so 31 becomes 255.
      if (forReduceRow) {
        v[3 * x] = b << 3, v[3 * x + 1] = g << 3, v[3 * x + 2] = r << 3;
      } else {
        v[3 * x] = (b * 255 + 16) / 31, v[3 * x + 1] = (g * 255 + 16) / 31, v[3 * x + 2] = (r * 255 + 16) / 31;
      }
    } else {
      v[3 * x] = row[3 * x], v[3 * x + 1] = row[3 * x + 1], v[3 * x + 2] = row[3 * x + 2];
    }
  }
}

// Averages one row of channel values down to the output width, each channel in its own walk. acc
// gathers weighted values for the open output, and needed is the weight still missing before it
// totals 4096.
void AreaReducer::reduceHorizontally(const int32_t* values, uint8_t* out) const {
  const int channels = m_grey ? 1 : 3;
  if (m_srcW == m_dstW) {
    for (int32_t i = 0; i < m_srcW * channels; ++i)
      out[i] = uint8_t(values[i]);
    return;
  }
  for (int c = 0; c < channels; ++c) {
    int32_t acc = 2048, needed = 4096, available = m_hstep, k = 0;
    for (int32_t x = 0; x < m_srcW && k < m_dstW; ++x) {
      const int32_t value = values[x * channels + c];
      // This pixel completes the open output: only the needed part goes there, and the remainder
      // starts the next one. Adding 4096 here and subtracting the step below leaves needed at 4096
      // minus that remainder.
      if (available >= needed) {
        out[k * channels + c] = uint8_t((value * needed + acc) >> 12);
        ++k;
        acc = 2048;
        available -= needed;
        needed += 4096;
      }
      acc += value * available;
      needed -= m_hstep;
      available = m_hstep;
    }
    // The rounded step can leave the last output short of weight by less than one source
    // pixel: the last source pixel makes it up.
    for (; k < m_dstW; ++k) {
      const int32_t value = values[(m_srcW - 1) * channels + c];
      out[k * channels + c] = uint8_t(std::min(255, (value * std::max(needed, 0) + acc) >> 12));
      acc = 2048;
      needed = 4096;
    }
  }
}

// Feeds one source row and returns 1 when out received a finished row. A source row that straddles
// two outputs is split between them by weight. Rows must come in order, and the caller may have to
// repeat the last one until all output has appeared.
int AreaReducer::PushRow(const uint8_t* row, uint8_t* out) {
  // All reduced rows are done, so the input is ignored; a further push can still release the row
  // the sharpener holds back.
  if (m_written == m_dstH) {
    if (m_sharpen)
      return m_sharpener.Push(m_reduced.data(), out);
    return 0;
  }
  expand(row, false);
  const size_t n = m_values.size();
  int result = 0;
  if (m_available >= m_needed) {
    for (size_t i = 0; i < n; ++i) {
      m_finished[i] = (m_values[i] * m_needed + m_acc[i]) >> 12;
      m_acc[i] = 2048;
    }
    ++m_written;
    if (m_sharpen) {
      // With sharpening, the reduced row goes to m_reduced first, since the row the sharpener
      // writes to out is the previous one.
      reduceHorizontally(m_finished.data(), m_reduced.data());
      result = m_sharpener.Push(m_reduced.data(), out);
    } else {
      reduceHorizontally(m_finished.data(), out);
      result = 1;
    }
    m_available -= m_needed;
    m_needed += 4096;
  }
  for (size_t i = 0; i < n; ++i)
    m_acc[i] += m_values[i] * m_available;
  m_needed -= m_vstep;
  m_available = m_vstep;
  return result;
}

// Reduces a row in width only. It overwrites m_values but not the vertical accumulators, and
// PushRow refills m_values before using it, so the two can be interleaved.
void AreaReducer::ReduceRow(const uint8_t* row, uint8_t* out) {
  expand(row, true);
  reduceHorizontally(m_values.data(), out);
}

// ---- Whole pictures --------------------------------------------------------------------------

std::unique_ptr<Dib> ResampleDib(const Dib& dib, int32_t width, int32_t height, int filter,
                                 DibProgressCallback progress, void* context) {
  const DibHeader* h = dib.header();
  if (!h || !dib.bits() || width <= 0 || height <= 0)
    return nullptr;
  if (h->info.biCompression != kBiRgb || filter < 0 || filter > 6)
    return nullptr;
  const int bits = dib.bitCount();
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24)
    return nullptr;
  const bool grey = IsGreyPalette(h);
  const int channels = grey ? 1 : 3;
  // Keeps the number of output samples below 2^31.
  if (int64_t(width) * height * channels >= (int64_t(1) << 31))
    return nullptr;
  const int32_t W = dib.width(), H = dib.height();
  auto ramp = greyRamp();
  auto out = Dib::Create(width, height, grey ? 8 : 24, grey ? 256 : 0, grey ? ramp.data() : nullptr);
  if (!out)
    return nullptr;
  // The contribution lists laid out flat: the weights of output i are at first[i] to
  // first[i + 1].
  struct Flat {
    std::vector<int32_t> first, index, weight;
  };
  auto flatten = [](const std::vector<std::vector<Contribution>>& lists) {
    Flat f;
    f.first.reserve(lists.size() + 1);
    for (const auto& l : lists) {
      f.first.push_back(int32_t(f.index.size()));
      for (const Contribution& c : l) {
        // The triangle filter, for one, gives exact zeros at the ends of its reach; dropping them
        // shortens the inner loops.
        if (c.weight == 0)  // adds nothing
          continue;
        f.index.push_back(c.index);
        f.weight.push_back(c.weight);
      }
    }
    // The closing entry lets the last output find its end through first[i + 1] like the others.
    f.first.push_back(int32_t(f.index.size()));
    return f;
  };
  std::vector<uint8_t> temp, src;
  Flat fx, fy;
  try {
    fx = flatten(ResampleContributions(W, width, filter));
    fy = flatten(ResampleContributions(H, height, filter));
    // The horizontal pass fills H rows of the new width, already cut to bytes, and the vertical
    // pass then reads only these.
    temp.assign(size_t(width) * size_t(H) * size_t(channels), 0);
    src.assign(size_t(W) * size_t(channels), 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  const int64_t total = int64_t(width) * height + int64_t(width) * H;
  // Starting just before zero decides whether 0 percent is reported. If height + H is 100, this
  // gives -1 and 0 is reported; if the sum is 400, it rounds to 0 and the first report is 1.
  int32_t last = mulDiv(-int64_t(width), 100, total);
  for (int32_t k = 0; k < H; ++k) {
    const uint8_t* row = dib.row(k);
    if (bits <= 8) {
      for (int32_t x = 0; x < W; ++x) {
        const RgbQuad c = h->colour(DibPixelIndex(row, bits, x));
        if (grey)
          src[size_t(x)] = c.green;
        else
          src[3 * size_t(x)] = c.blue, src[3 * size_t(x) + 1] = c.green, src[3 * size_t(x) + 2] = c.red;
      }
    } else if (bits == 16) {
      for (int32_t x = 0; x < W; ++x) {
        const uint16_t v = plat::loadLe16(row + 2 * size_t(x));
        src[3 * size_t(x)] = uint8_t((v & 0x1F) * 8);
        src[3 * size_t(x) + 1] = uint8_t((v >> 2) & 0xF8);
        src[3 * size_t(x) + 2] = uint8_t((v >> 7) & 0xF8);
      }
    } else {
      std::memcpy(src.data(), row, size_t(W) * 3);
    }
    uint8_t* t = &temp[size_t(k) * size_t(width) * size_t(channels)];
    const uint8_t* in = src.data();
    for (int32_t i = 0; i < width; ++i) {
      const int32_t from = fx.first[size_t(i)], to = fx.first[size_t(i) + 1];
      if (channels == 3) {
        int32_t s0 = 0, s1 = 0, s2 = 0;
        for (int32_t p = from; p < to; ++p) {
          const uint8_t* q = in + 3 * size_t(fx.index[size_t(p)]);
          const int32_t w = fx.weight[size_t(p)];
          s0 += q[0] * w, s1 += q[1] * w, s2 += q[2] * w;
        }
        // Division drops the fraction towards zero. Filters with negative lobes, such as Lanczos
        // and Mitchell, can overshoot at edges, so the result is limited to 0..255 before it is
        // stored.
        t[3 * size_t(i)] = rangeLimit(s0 / 65536);
        t[3 * size_t(i) + 1] = rangeLimit(s1 / 65536);
        t[3 * size_t(i) + 2] = rangeLimit(s2 / 65536);
      } else {
        int32_t s0 = 0;
        for (int32_t p = from; p < to; ++p)
          s0 += in[fx.index[size_t(p)]] * fx.weight[size_t(p)];
        t[size_t(i)] = rangeLimit(s0 / 65536);
      }
    }
    const int32_t p = mulDiv(int64_t(k) * width, 100, total);
    if (p != last) {
      last = p;
      if (!report(progress, context, p, 100))
        return nullptr;
    }
  }
  // The vertical pass takes the columns a block at a time, so that each source row of the block
  // is read in one run; every column still gets its progress report in turn.
  constexpr int32_t kBlock = 1024;
  std::vector<int32_t> acc(size_t(kBlock) * size_t(channels));
  const size_t tempStride = size_t(width) * size_t(channels);
  for (int32_t x0 = 0; x0 < width; x0 += kBlock) {
    const int32_t n = std::min(kBlock, width - x0);
    const size_t span = size_t(n) * size_t(channels);
    for (int32_t y = 0; y < height; ++y) {
      std::fill(acc.begin(), acc.begin() + ptrdiff_t(span), 0);
      for (int32_t p = fy.first[size_t(y)]; p < fy.first[size_t(y) + 1]; ++p) {
        const uint8_t* q = temp.data() + size_t(fy.index[size_t(p)]) * tempStride + size_t(x0) * size_t(channels);
        const int32_t w = fy.weight[size_t(p)];
        for (size_t j = 0; j < span; ++j)
          acc[j] += q[j] * w;
      }
      uint8_t* o = out->row(y) + size_t(x0) * size_t(channels);
      for (size_t j = 0; j < span; ++j)
        o[j] = rangeLimit(acc[j] / 65536);
    }
    for (int32_t x = x0; x < x0 + n; ++x) {
      // Counts on from the work of the horizontal pass, width * H, so the percentage does not fall
      // back between passes.
      const int32_t p = mulDiv(int64_t(width) * H + int64_t(x) * height, 100, total);
      if (p != last) {
        last = p;
        if (!report(progress, context, p, 100))
          return nullptr;
      }
    }
  }
  return out;
}

// Chooses the method: mode 0 averages areas, 1 also sharpens, 2 filters and 3 takes nearest
// pixels. Returns null on invalid input, failure or a stop from the callback.
std::unique_ptr<Dib> ResizeDib(const Dib& dib, int32_t width, int32_t height, int mode, DibProgressCallback progress,
                               void* context) {
  const DibHeader* h = dib.header();
  if (!h || !dib.bits() || width <= 0 || height <= 0 || mode < 0 || mode > 3)
    return nullptr;
  const int32_t W = dib.width(), H = dib.height();
  const int bits = dib.bitCount();
  // Enlarging in either direction goes to the Hermite filter whatever the mode, since AreaReducer
  // accepts only sizes up to the source's.
  if (width > W || height > H || mode == 2)
    return ResampleDib(dib, width, height, kFilterHermite, progress, context);
  if (mode == 3) {
    // Sampling copies pixel values unchanged, so the result keeps the source's depth and palette.
    const uint32_t n = PaletteLength(h->info);
    const auto pal = PaletteEntries(*h, n);
    auto out = Dib::Create(width, height, bits, int(n), pal.data());
    if (!out)
      return nullptr;
    for (int32_t i = 0; i < height; ++i) {
      // The source row is rounded to nearest: from 5 rows to 3, the rows taken are 0, 2 and 3.
      const int32_t s = std::min(mulDiv(i, H, height), H - 1);
      if (!SampleRow(dib.row(s), W, out->row(i), width, bits))
        return nullptr;
      if (!report(progress, context, i + 1, height))
        return nullptr;
    }
    return out;
  }
  const bool grey = IsGreyPalette(h);
  const auto pal = PaletteEntries(*h, 256);
  AreaReducer reducer;
  if (!reducer.Init(W, H, width, height, bits, grey, pal.data(), mode == 1))
    return nullptr;
  auto ramp = greyRamp();
  auto out = Dib::Create(width, height, grey ? 8 : 24, grey ? 256 : 0, grey ? ramp.data() : nullptr);
  if (!out)
    return nullptr;
  int32_t source = 0, written = 0, pushed = 0;
  // Every push either writes a row or takes one more source row; the bound only guards a
  // reducer that stops writing.
  for (int64_t guard = 0; written < height && guard < int64_t(H) + height + 2; ++guard) {
    // A push that returns 0 leaves written alone, so the same output row is offered again next
    // time.
    if (reducer.PushRow(dib.row(source), out->row(written)))
      ++written;
    ++pushed;
    // The last source row is pushed repeatedly once reached. That supplies any weight lost to the
    // rounded step and gives the sharpener its closing push.
    if (source + 1 < H)
      ++source;
    if (!report(progress, context, pushed, H))
      return nullptr;
  }
  // A picture with rows still missing is discarded rather than returned in part.
  return written == height ? std::move(out) : nullptr;
}

}  // namespace viewer
