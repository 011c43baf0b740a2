// The flatbed Q320: 16-bit samples delivered in the host's byte order, and the shading
// calibration that measures white and black per pixel and sends the scanner its offsets and
// gains.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "device.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/win32.h"

namespace qxkawud {

namespace {

constexpr uint32_t kWhiteLines = 20, kBlackLines = 30, kShortBlackLines = 10;
constexpr uint32_t kSetAside = 4;               // the darkest white samples of a pixel are not counted
constexpr double kGainNumerator = 268419072.0;  // 16,383 x 16,384
constexpr uint16_t kMinimumGain = 0x4000;
constexpr uint32_t kPixelsPerBlock = 85, kBlockSize = 1024, kPixelRecord = 12;

// Picks between the two pixel counts: colour is standard only at 100 dpi, other compositions at
// 100, 200, 300, 400 and 600, and flag 0x100 rules the standard count out. Colour at 300 dpi is
// therefore calibrated over kHighPixels, binary at 300 dpi over kStandardPixels.
bool standardGeometry(uint32_t flags, uint8_t composition, uint16_t resolutionX) {
  if (flags & 0x100)
    return false;
  if (composition != devintf::window::kColour)
    return resolutionX == 100 || resolutionX == 200 || resolutionX == 300 || resolutionX == 400 || resolutionX == 600;
  return resolutionX == 100;
}

}  // namespace

Q320Device::Q320Device(IUnknown* outer) : FamilyDevice(outer, "Q320 Mutex", nullptr, WiaModel::Q320) {
  m_transportType = "USB";
  m_deviceName.clear();
  for (int p = 0; p < 3; ++p) {
    m_white[p].assign(kHighPixels, 0);
    m_black[p].assign(kHighPixels, 0);
    m_gain[p].assign(kHighPixels, 0);
  }
}

int Q320Device::ReadImageData(uint8_t* buffer, uint32_t length, uint32_t* count) {
  if (m_readDelay > 0)
    plat::Clock::instance().sleep(m_readDelay);
  if (m_pixelDepth == 1 || m_pixelDepth == 8 || m_pixelDepth == 24)
    return ReadData(buffer, length, count);
  if (!buffer || !count)
    return setError(code::kBadArgument);
  if (length == 0)
    return 1;
  if (!readIntoWork(length, count))
    return 0;
  // The samples arrive high byte first, so each pair is swapped: 12 34 becomes 34 12. An odd last
  // byte has no partner and is copied as it came.
  for (uint32_t i = 0; i + 1 < length; i += 2) {
    buffer[i] = m_work[i + 1];
    buffer[i + 1] = m_work[i];
  }
  if (length % 2)
    buffer[length - 1] = m_work[length - 1];
  return 1;
}

bool Q320Device::measure(uint8_t kind, uint32_t lines, uint32_t n, std::vector<uint16_t>& samples) {
  std::vector<uint8_t> raw;
  try {
    raw.assign(size_t(lines) * 6 * n, 0);
    samples.resize(size_t(lines) * 3 * n);
  } catch (const std::bad_alloc&) {
    m_lastError = plat::err::kNotEnoughMemory;
    return false;
  }
  if (!ReadCalibrationData(raw.data(), uint32_t(raw.size()), kind))
    return false;
  // A sample is big-endian with its value in the upper 14 bits. The shift brings it to 0 to
  // 16,383, so 0xFFFC reads as 16,383.
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = uint16_t(plat::loadBe16(raw.data() + 2 * i) >> 2);
  return true;
}

int Q320Device::CalibrateShading(uint32_t flags) {
  const uint32_t n = standardGeometry(flags, m_composition, m_windowResolutionX) ? kStandardPixels : kHighPixels;
  std::vector<uint16_t> samples;
  // Sample of line l, plane p, pixel i.
  const auto at = [&](uint32_t l, int p, uint32_t i) { return samples[(size_t(l) * 3 + p) * n + i]; };
  if (flags & 0x1) {
    if (!measure(1, kWhiteLines, n, samples))
      return 0;
    for (int p = 0; p < 3; ++p) {
      for (uint32_t i = 0; i < n; ++i) {
        std::array<uint16_t, kWhiteLines> v;
        for (uint32_t l = 0; l < kWhiteLines; ++l)
          v[l] = at(l, p, i);
        std::partial_sort(v.begin(), v.begin() + kSetAside, v.end());
        uint32_t sum = 0;
        for (uint32_t l = kSetAside; l < kWhiteLines; ++l)
          sum += v[l];
        // Sixteen samples are left and 0.0625 is one sixteenth, so this factor must follow
        // kWhiteLines and kSetAside. Readings of 100 to 119 lose 100 to 103 and average 111.5.
        m_white[p][i] = float(sum * 0.0625);
      }
    }
  }
  if (flags & 0x2) {
    const uint32_t lines = (flags & 0x1000) ? kShortBlackLines : kBlackLines;
    if (!measure(0, lines, n, samples))
      return 0;
    for (int p = 0; p < 3; ++p) {
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t sum = 0;
        for (uint32_t l = 0; l < lines; ++l)
          sum += at(l, p, i);
        // The division is between integers and drops the fraction, so the conversion to 16 bits
        // when the offsets are sent loses nothing more.
        m_black[p][i] = float(sum / lines);
      }
    }
  }
  if ((flags & 0x3) == 0x3) {
    for (int p = 0; p < 3; ++p) {
      // Cleared over its whole length, so that a standard run leaves no gains of an earlier wide
      // run beyond n.
      std::fill(m_gain[p].begin(), m_gain[p].end(), 0);
      for (uint32_t i = 0; i < n; ++i) {
        const double range = double(m_white[p][i]) - double(m_black[p][i]);
        // A pixel whose white is not above its black has no range to stretch: it keeps the
        // neutral gain rather than a division by zero.
        uint16_t g = range > 0 ? uint16_t(uint64_t(std::trunc(kGainNumerator / range)) & 0xFFFF) : kMinimumGain;
        // The floor is the gain of a full range: 268,419,072 / 16,383 is 16,384, which is 0x4000.
        m_gain[p][i] = std::max(g, kMinimumGain);
      }
    }
    m_gainsValid = true;
  }
  if (flags & 0x10000) {
    if (!m_gainsValid)
      for (auto& g : m_gain)
        std::fill(g.begin(), g.end(), 0);
    // A pixel takes 12 bytes and 85 of them take 1,020, so a full block ends in 4 spare bytes
    // while a short last block has none. For 5,275 pixels that is 62 x 1,024 + 5 x 12 = 63,548
    // bytes.
    const size_t size = size_t(n / kPixelsPerBlock) * kBlockSize + size_t(n % kPixelsPerBlock) * kPixelRecord;
    std::vector<uint8_t> block(size, 0);
    size_t w = 0;
    for (uint32_t i = 0; i < n; ++i) {
      for (int p = 0; p < 3; ++p) {
        plat::storeLe16(block.data() + w, uint16_t(m_black[p][i]));
        plat::storeLe16(block.data() + w + 2, m_gain[p][i]);
        w += 4;
      }
      // Steps over the 4 spare bytes, which stay zero from the allocation. Without it pixel 85
      // would start at 1,020 instead of 1,024.
      if (w % kBlockSize == kBlockSize - 4)
        w += 4;
    }
    if (!WriteCalibrationData(block.data(), uint32_t(block.size()), 0))
      return 0;
  }
  return 1;
}

}  // namespace qxkawud
