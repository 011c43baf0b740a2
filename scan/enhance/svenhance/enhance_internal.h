// The engines behind CS_ImageEnhance: descreening and resampling; and the factory and delete
// exports of the library's objects.
#pragma once

#include <cstdint>
#include <functional>
#include <new>
#include <vector>

#include "plat/export_guard.h"
#include "plat/result.h"
#include "svenhance.h"

namespace enhance {

// Descreens one band into info.outData (see CSImageEnhance::DeScreen); a band it cannot take
// leaves the out fields unwritten.
void descreen(_DescreenInfo& info);
// Drops a half-descreened image (for tests that start over).
void descreenReset();

// Errors of creating a resampler (as Result errors).
enum : uint32_t {
  kResampleNoMemory = 769,
  kResampleBadSize = 1776,
  kResampleDivisorTooLarge = 1777,
};

// Weights of one direction: target sample i is the sum over its sources first .. first + count - 1
// of source x weight, before the divisor.
struct ResampleAxis {
  enum class Kind { Shrink, Enlarge, Equal };
  Kind kind = Kind::Equal;
  uint32_t divisor = 1;
  std::vector<uint32_t> first, count, offset;  // per target; offset into weights
  std::vector<uint32_t> weights;
  // Enlarging: per target, the interpolation weight of source first + 1 (0 when it is not read).
  std::vector<uint32_t> upper;
};

ResampleAxis resampleAxis(uint32_t sources, uint32_t targets);

// Exact unsigned 32-bit division by a divisor fixed in advance, by one wide multiplication:
// with m = ceil(2^64 / d), floor(n m / 2^64) = floor(n / d) for every n and d below 2^32, since
// the error n (m - 2^64 / d) / 2^64 stays below 2^-32 and so below 1 / d.
class Divider {
 public:
  explicit Divider(uint32_t d = 1) : m_d(d), m_m(d > 1 ? UINT64_MAX / d + 1 : 0) {}
  uint32_t operator()(uint32_t n) const {
    return m_d <= 1 ? n : static_cast<uint32_t>(static_cast<unsigned __int128>(n) * m_m >> 64);
  }

 private:
  uint32_t m_d;
  uint64_t m_m;
};

// Resamples lines of 8, 16, 24 or 48 bits per pixel, fed one source line at a time; each target
// line is handed to the sink as soon as it is complete.
class Resampler {
 public:
  using Sink = std::function<void(const uint8_t* line)>;
  static plat::Result<Resampler> create(uint32_t sourceWidth, uint32_t sourceLines, uint32_t targetWidth,
                                        uint32_t targetLines, uint32_t bits);
  // Feeds the next source line (source width samples); complete target lines go to the sink.
  void feed(const uint8_t* source, const Sink& sink);

 private:
  Resampler() = default;
  void horizontal(const uint8_t* source, uint32_t* accumulator) const;
  template <bool Wide, uint32_t Channels>
  void weigh(const uint8_t* source, uint32_t* accumulator) const;
  void emit(const uint32_t* values, const Sink& sink);

  uint32_t m_bits = 0, m_channels = 1, m_samples = 0;
  uint32_t m_sourceLines = 0, m_targetLines = 0;
  ResampleAxis m_x, m_y;
  Divider m_xDivide, m_yDivide;
  std::vector<uint32_t> m_acc[2];
  std::vector<uint32_t> m_h;
  std::vector<uint8_t> m_line;
  uint32_t m_fed = 0, m_produced = 0;
};

// Bytes of a line of `pixels` pixels: ((pixels x bits + 31) / 8) rounded down to a multiple of 4.
inline uint64_t lineBytes(uint64_t pixels, uint32_t bits) { return (pixels * bits + 31) / 8 & ~uint64_t(3); }

// The factory export of a `Base` object made as `Object`: 1 either way, *out null when memory
// runs out (a null `out` is refused).
template <class Object, class Base>
int createExport(Base** out) {
  if (!out)
    return 1;
  *out = new (std::nothrow) Object();
  return 1;
}

// The delete export of an object the factory made: 1, whatever its destructor did.
template <class Base>
int deleteExport(Base* object) {
  plat::guardExportVoid([&] { delete object; });
  return 1;
}

}  // namespace enhance
