// CS_ImageEnhance::Scale: area averaging where a band shrinks, linear interpolation where it
// grows, in each direction apart, in integer arithmetic.
#include <algorithm>
#include <cstring>
#include <new>

#include "enhance_internal.h"
#include "plat/bytes.h"

namespace enhance {

namespace {
// The divisor of one direction: the source count when shrinking, 65,536 when enlarging, 1 when
// the size stays.
uint32_t axisDivisor(uint32_t m, uint32_t n) { return n < m ? m : (n > m ? 65536 : 1); }
}  // namespace

// Builds the weight table of one direction, from m source to n target samples. Target i applies
// count[i] weights, stored from offset[i] on, to the source samples from first[i] on. A target's
// weights add up to divisor, so dividing the weighted sum by it gives the average. Both sizes must
// be non-zero, which Resampler::create checks first.
ResampleAxis resampleAxis(uint32_t m, uint32_t n) {
  ResampleAxis a;
  a.first.resize(n);
  a.count.resize(n);
  a.offset.resize(n);
  if (n == m) {
    a.kind = ResampleAxis::Kind::Equal;
    a.divisor = 1;
    for (uint32_t i = 0; i < n; ++i) {
      a.first[i] = i, a.count[i] = 1, a.offset[i] = i;
      a.weights.push_back(1);
    }
    return a;
  }
  if (n < m) {
    // Target i covers source [i m / n, (i + 1) m / n); a whole source sample weighs n.
    a.kind = ResampleAxis::Kind::Shrink;
    a.divisor = m;
    for (uint32_t i = 0; i < n; ++i) {
      const uint64_t startUnits = uint64_t(i) * m, endUnits = uint64_t(i + 1) * m;
      const uint32_t start = uint32_t(startUnits / n);
      // For 7 to 3, target 1 spans units 7 to 14: sample 2 weighs 3 - 7 % 3 = 2, one whole sample
      // weighs 3 and the last weighs 14 % 3 = 2, together 7.
      const uint32_t firstWeight = n - uint32_t(startUnits % n);
      const uint32_t lastWeight = uint32_t(endUnits % n);
      const uint32_t whole = (m - firstWeight - lastWeight) / n;
      a.first[i] = start;
      a.offset[i] = uint32_t(a.weights.size());
      a.weights.push_back(firstWeight);
      for (uint32_t k = 0; k < whole; ++k)
        a.weights.push_back(n);
      // The last target ends exactly at n x m, so its lastWeight is 0; storing that zero would
      // make count reach source sample m, one past the end.
      if (lastWeight)
        a.weights.push_back(lastWeight);
      a.count[i] = uint32_t(a.weights.size()) - a.offset[i];
    }
    return a;
  }
  // Enlarging: target i lies at source i (m - 1) / (n - 1), the end points aligned.
  a.kind = ResampleAxis::Kind::Enlarge;
  a.divisor = 65536;
  a.upper.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t pos = uint64_t(i) * (m - 1);
    const uint32_t k = uint32_t(pos / (n - 1)), f = uint32_t(pos % (n - 1));
    a.first[i] = k;
    a.offset[i] = uint32_t(a.weights.size());
    if (f == 0) {
      a.weights.push_back(65536);
      a.count[i] = 1;
    } else {
      // Rounded down, with the rest given to the lower sample, so that the pair adds up to exactly
      // 65,536. With more than 65,537 targets w can round to 0, which feed treats like an exact
      // hit.
      const uint32_t w = uint32_t(uint64_t(f) * 65536 / (n - 1));
      a.weights.push_back(65536 - w);
      a.weights.push_back(w);
      a.count[i] = 2;
      a.upper[i] = w;
    }
  }
  return a;
}

plat::Result<Resampler> Resampler::create(uint32_t sourceWidth, uint32_t sourceLines, uint32_t targetWidth,
                                          uint32_t targetLines, uint32_t bits) {
  if (!sourceWidth || !sourceLines || !targetWidth || !targetLines)
    return plat::fail(kResampleBadSize);
  if (bits != 8 && bits != 16 && bits != 24 && bits != 48)
    return plat::fail(kResampleBadSize);
  // These bounds keep every weighted sum inside 32 bits.
  const uint64_t bound = bits == 8 || bits == 24 ? 16777216u : 65536u;
  // The largest sums are 255 x 16,777,216 and 65,535 x 65,536, both below 2^32.
  if (axisDivisor(sourceWidth, targetWidth) > bound || axisDivisor(sourceLines, targetLines) > bound)
    return plat::fail(kResampleDivisorTooLarge);
  try {
    Resampler r;
    r.m_bits = bits;
    r.m_channels = bits == 24 || bits == 48 ? 3 : 1;
    r.m_samples = targetWidth * r.m_channels;
    r.m_sourceLines = sourceLines;
    r.m_targetLines = targetLines;
    r.m_x = resampleAxis(sourceWidth, targetWidth);
    r.m_y = resampleAxis(sourceLines, targetLines);
    // When the product fits the bound, the horizontal division is put off and done together with
    // the vertical one, so a sample is rounded down once instead of twice. Shrinking 3 to 2 both
    // ways then divides by 9 in one step. Enlarging both ways would need 65,536 x 65,536, so it
    // keeps two divisions.
    if (uint64_t(r.m_x.divisor) * r.m_y.divisor <= bound) {
      r.m_y.divisor *= r.m_x.divisor;
      r.m_x.divisor = 1;
    }
    r.m_xDivide = Divider(r.m_x.divisor);
    r.m_yDivide = Divider(r.m_y.divisor);
    for (auto& acc : r.m_acc)
      acc.assign((size_t(targetWidth) + 1) * 3, 0);
    r.m_h.assign((size_t(targetWidth) + 1) * 3, 0);
    r.m_line.assign(size_t(r.m_samples) * (bits == 16 || bits == 48 ? 2 : 1), 0);
    return r;
  } catch (const std::bad_alloc&) {
    return plat::fail(kResampleNoMemory);
  }
}

// Leaves the sums undivided; horizontal divides them unless create moved the x divisor into the y
// divisor.
template <bool Wide, uint32_t Channels>
void Resampler::weigh(const uint8_t* source, uint32_t* acc) const {
  const uint32_t targets = uint32_t(m_x.first.size());
  const uint32_t* first = m_x.first.data();
  const uint32_t* count = m_x.count.data();
  const uint32_t* offset = m_x.offset.data();
  for (uint32_t i = 0; i < targets; ++i) {
    const uint32_t* w = m_x.weights.data() + offset[i];
    const uint32_t n = count[i];
    const size_t base = size_t(first[i]) * Channels;
    uint32_t sum[Channels] = {};
    for (uint32_t k = 0; k < n; ++k)
      for (uint32_t c = 0; c < Channels; ++c) {
        const size_t at = base + size_t(k) * Channels + c;
        sum[c] += w[k] * (Wide ? uint32_t(plat::loadLe16(source + 2 * at)) : uint32_t(source[at]));
      }
    for (uint32_t c = 0; c < Channels; ++c)
      acc[size_t(i) * Channels + c] = sum[c];
  }
}

void Resampler::horizontal(const uint8_t* source, uint32_t* acc) const {
  switch (m_bits) {
    case 8:
      weigh<false, 1>(source, acc);
      break;
    case 16:
      weigh<true, 1>(source, acc);
      break;
    case 24:
      weigh<false, 3>(source, acc);
      break;
    default:
      weigh<true, 3>(source, acc);
      break;
  }
  const size_t samples = m_samples;
  if (m_x.divisor == 65536) {
    for (size_t s = 0; s < samples; ++s)
      acc[s] >>= 16;
  } else if (m_x.divisor >= 2) {
    for (size_t s = 0; s < samples; ++s)
      acc[s] = m_xDivide(acc[s]);
  }
}

// Stores one finished target line and hands it to the sink.
void Resampler::emit(const uint32_t* values, const Sink& sink) {
  const bool wide = m_bits == 16 || m_bits == 48;
  for (size_t s = 0; s < m_samples; ++s) {
    const uint32_t v = values[s];
    if (wide)
      plat::storeLe16(m_line.data() + 2 * s, static_cast<uint16_t>(v));
    else
      m_line[s] = static_cast<uint8_t>(v);
  }
  ++m_produced;
  // The sink gets the m_line buffer, which the next target line overwrites, so it must use or copy
  // the bytes before it returns.
  sink(m_line.data());
}

// Takes the source lines in order, one per call, and calls the sink for each target line that this
// source line completes, which may be none or several. Calls beyond the source line count are
// ignored.
void Resampler::feed(const uint8_t* source, const Sink& sink) {
  const uint32_t j = m_fed++;
  if (j >= m_sourceLines)
    return;
  const size_t samples = m_samples;
  const uint32_t div = m_y.divisor;
  switch (m_y.kind) {
    case ResampleAxis::Kind::Equal: {
      horizontal(source, m_h.data());
      // Even with an unchanged line count a division can be due here: the one moved over from the
      // width.
      if (div >= 2)
        for (size_t s = 0; s < samples; ++s)
          m_h[s] = m_yDivide(m_h[s]);
      emit(m_h.data(), sink);
      return;
    }
    case ResampleAxis::Kind::Shrink: {
      // The source line is passed horizontally once and weighted into each target line that
      // covers it (at most two: the one it ends and the one it starts).
      horizontal(source, m_h.data());
      for (uint32_t t = m_produced; t < m_targetLines && t <= m_produced + 1; ++t) {
        const uint32_t first = m_y.first[t];
        if (j < first || j >= first + m_y.count[t])
          continue;
        const uint32_t w = m_y.weights[m_y.offset[t] + (j - first)];
        uint32_t* acc = m_acc[t & 1].data();
        for (size_t s = 0; s < samples; ++s)
          acc[s] += w * m_h[s];
      }
      while (m_produced < m_targetLines && m_y.first[m_produced] + m_y.count[m_produced] - 1 == j) {
        uint32_t* acc = m_acc[m_produced & 1].data();
        for (size_t s = 0; s < samples; ++s)
          acc[s] = m_yDivide(acc[s]);
        emit(acc, sink);
        // Target t + 2 adds into this same accumulator, so it has to start from zero.
        std::fill(acc, acc + samples, 0);
      }
      return;
    }
    case ResampleAxis::Kind::Enlarge: {
      // The two accumulators hold the newest and the previous source line in turn.
      uint32_t* newest = m_acc[j & 1].data();
      const uint32_t* previous = m_acc[(j + 1) & 1].data();
      horizontal(source, newest);
      while (m_produced < m_targetLines) {
        const uint32_t t = m_produced;
        const uint32_t k = m_y.first[t], w = m_y.count[t] == 2 ? m_y.upper[t] : 0;
        // An exact hit needs only line k; a blend waits for line k + 1, so that line k is then the
        // previous one.
        if (w == 0 ? k != j : k + 1 != j)
          break;
        for (size_t s = 0; s < samples; ++s) {
          // With w at 0 the target lies on the newest line, whereas the blend formula would give
          // the previous one.
          const uint32_t v = w == 0 ? newest[s] * 65536u : newest[s] * w + previous[s] * (65536u - w);
          m_h[s] = div == 65536 ? v >> 16 : m_yDivide(v);
        }
        emit(m_h.data(), sink);
      }
      return;
    }
  }
}

}  // namespace enhance
