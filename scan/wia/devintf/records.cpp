// The records between device objects and transports: the job parameter block, the job a scan
// window makes, the conversion of job data, and the sense-data table.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "devintf.h"
#include "plat/bytes.h"

namespace devintf {

void writeIdentity(uint8_t* out, const uint8_t* inquiry, uint32_t baseX, bool padDigits) {
  std::memcpy(out + 1, inquiry + 8, 8);
  out[9] = 0;
  std::memcpy(out + 10, inquiry + 16, 16);
  out[26] = 0;
  std::memcpy(out + 27, inquiry + 32, 4);
  out[31] = 0;
  char digits[8] = {};
  std::snprintf(digits, sizeof digits, "%u", unsigned(baseX % 10000));
  std::memcpy(out + 32, digits, padDigits ? 5 : std::strlen(digits) + 1);
}

void interleavePlanes(uint8_t* out, const uint8_t* planar, uint32_t lineBytes, uint32_t lines) {
  const uint32_t plane = lineBytes / 3;
  for (uint32_t line = 0; line < lines; ++line) {
    const uint8_t* in = planar + size_t(line) * lineBytes;
    uint8_t* to = out + size_t(line) * lineBytes;
    for (uint32_t i = 0; i < plane; ++i) {
      to[3 * i] = in[i];
      to[3 * i + 1] = in[plane + i];
      to[3 * i + 2] = in[2 * plane + i];
    }
  }
}

void window::writeArea(uint8_t* w, const uint8_t* page, const Area& a) {
  w[6] = page[ability::kWindowDescriptorLength + 1];
  w[7] = page[ability::kWindowDescriptorLength];
  plat::storeBe16(w + kResolutionX, a.resolutionX);
  plat::storeBe16(w + kResolutionY, a.resolutionY);
  plat::storeBe32(w + kLeft, a.left);
  plat::storeBe32(w + kTop, a.top);
  plat::storeBe32(w + kWidth, a.width);
  plat::storeBe32(w + kLength, a.length);
  w[kBrightness] = a.brightness;
  w[kThreshold] = a.threshold;
  w[kContrast] = a.contrast;
  w[kComposition] = a.composition;
  w[kBitsPerPixel] = a.bits;
}

uint32_t window::fitArea(uint32_t x, uint32_t y, uint32_t& w, uint32_t& h, uint32_t maxWidth, uint32_t maxLength,
                         bool bounded) {
  if (bounded) {
    if (w > maxWidth || x + w > maxWidth)
      return err::kWindowHorizontal;
    if (h > maxLength || y + h > maxLength)
      return err::kWindowVertical;
    if (w == 0)
      return err::kWindowHorizontal;
    return h < 8 ? err::kWindowVertical : 0;
  }
  if (w > maxWidth)
    w = maxWidth;
  else if (x + w > maxWidth)
    return err::kWindowHorizontal;
  else if (h > maxLength)
    h = maxLength;
  else if (y + h > maxLength || w == 0 || h < 8)
    return err::kWindowVertical;
  return 0;
}

void window::centreOverflow(uint32_t& x, uint32_t& w, uint32_t excess) {
  const uint32_t half = excess / 2, rest = excess - half;
  if (x >= half && w >= rest) {
    x -= half;
    w -= rest;
  } else if (x >= rest && w >= half) {
    x -= rest;
    w -= half;
  } else if (x >= excess) {
    x -= excess;
  } else {
    w -= excess;
  }
}

std::array<uint8_t, kJobParametersSize> encode(const ScanJobParameters& p) {
  std::array<uint8_t, kJobParametersSize> b{};
  const uint32_t words[12] = {p.resolutionX, p.resolutionY, p.pixelsPerLine, p.lines,    p.offsetX,  p.offsetY,
                              p.dataFormat,  p.autoAdjust,  p.brightness,    p.contrast, p.scanUnit, p.word11};
  for (size_t i = 0; i < 12; ++i)
    plat::storeLe32(b.data() + 4 * i, words[i]);
  return b;
}

namespace {

constexpr uint32_t kLineArtWidthLimit = 5088;  // 1/600 inch

uint32_t roundUp(uint32_t v, uint32_t m) { return (v + m - 1) / m * m; }

}  // namespace

ScanJobParameters jobParametersOf(std::span<uint8_t, window::kSize> w, uint32_t scanUnit, WindowRules rules,
                                  BufferStatus* status) {
  const uint8_t composition = w[window::kComposition];
  if (composition <= window::kHalftone && plat::loadBe32(&w[window::kWidth]) > kLineArtWidthLimit)
    plat::storeBe32(&w[window::kWidth], kLineArtWidthLimit);
  const uint32_t dpiX = plat::loadBe16(&w[window::kResolutionX]);
  const uint32_t dpiY = plat::loadBe16(&w[window::kResolutionY]);
  const uint32_t width = plat::loadBe32(&w[window::kWidth]);
  uint32_t count = dpiX * width / 600;
  const bool grey = composition == window::kGrey, colour = composition == window::kColour;
  if (rules == WindowRules::DeviceClient) {
    if (grey) {
      count = roundUp(count, 4);
    } else if (!colour) {
      count = roundUp(count, 16);
      if (double(count) > 8.5 * dpiX)
        count = uint32_t(8.5 * dpiX) / 16 * 16;
    }
  } else if (!grey && !colour && count % 32 != 0) {
    const uint32_t up = roundUp(count, 32);
    count = up < dpiX * 5100 / 600 ? up : count / 32 * 32;
  }
  ScanJobParameters p;
  p.resolutionX = dpiX;
  p.resolutionY = dpiY;
  p.lines = dpiY * plat::loadBe32(&w[window::kLength]) / 600;
  if (composition > window::kHalftone && count % 2 != 0)
    ++count;
  p.pixelsPerLine = count;
  if (rules == WindowRules::DeviceClient && scanUnit == kUnitFeeder) {
    // The feeder centres the page on an 8.5-inch path.
    const double x = 4.25 * dpiX - double(count >> 1);
    p.offsetX = x < 0 ? 0 : uint32_t(x);
  } else {
    p.offsetX = dpiX * plat::loadBe32(&w[window::kLeft]) / 600;
  }
  p.offsetY = dpiY * plat::loadBe32(&w[window::kTop]) / 600;
  p.dataFormat = grey ? kFormatGrey : colour ? kFormatColour : kFormatBlackWhite;
  if (p.dataFormat == kFormatBlackWhite) {
    p.autoAdjust = 1;
    p.brightness = 255u - w[window::kBrightness];
    p.contrast = 128;
  }
  finishJob(p, scanUnit, count, composition, status);
  return p;
}

void finishJob(ScanJobParameters& job, uint32_t scanUnit, uint32_t pixels, uint8_t composition, BufferStatus* status) {
  const bool grey = composition == window::kGrey, colour = composition == window::kColour;
  job.scanUnit = scanUnit;
  job.word11 = 10;
  if (status) {
    status->bytesPerLine = grey ? pixels : colour ? 3 * pixels : pixels / 8;
    status->lines = job.lines;
    status->remaining = status->bytesPerLine * status->lines;
    status->fourth = 0;
  }
}

JobDataConversion::JobDataConversion(uint32_t dataFormat, uint8_t brightness, uint8_t contrast) {
  for (unsigned v = 0; v < 256; ++v)
    m_table[v] = uint8_t(v);
  if (dataFormat == kFormatBlackWhite) {
    for (unsigned v = 0; v < 256; ++v)
      m_table[v] = uint8_t(~v);
    return;
  }
  if (dataFormat != kFormatGrey && dataFormat != kFormatColour)
    return;
  const double b = brightness;
  const double g = brightness == 127 ? 1.0 : brightness > 127 ? 1 - (b - 128) * 0.00625 : 5 - b * 0.031496062992125984;
  const double k = (double(contrast) - 127) * 0.0078125;
  for (unsigned v = 0; v < 256; ++v) {
    double x = v * 0.00392156862745098;
    if (g != 1)
      x = x > 0.03928 ? std::pow((x + 0.055) * 0.9478672985781991, g) : x * 0.07739938080495357;
    if (dataFormat == kFormatGrey)
      x = std::pow((x + 0.055) * 0.9478672985781991, 0.8);
    const double y = std::trunc(x * 255);
    const double t = std::clamp(y + (y - 127.5) * k, 0.0, 255.0);
    m_table[v] = uint8_t(t);
  }
}

void JobDataConversion::apply(std::span<uint8_t> bytes) const {
  for (uint8_t& v : bytes)
    v = m_table[v];
}

namespace {

struct SenseRow {
  uint32_t value;
  uint32_t code;
};
constexpr SenseRow kSenseTable[] = {
    {0x00000, 0xC200F102}, {0x13700, 0x8100F001}, {0x38000, 0xC100F002}, {0x38001, 0x8100F003}, {0x33A00, 0x8100F004},
    {0x46000, 0xC100F005}, {0x46200, 0xC100F006}, {0x48001, 0xC100F007}, {0x48002, 0xC100F008}, {0x48003, 0xC100F009},
    {0x48004, 0xC100F00A}, {0x48005, 0xC100F00B}, {0x48006, 0xC100F00C}, {0x48007, 0xC100F01F}, {0x51A00, 0xC100F00D},
    {0x52000, 0xC100F00E}, {0x52400, 0xC100F00F}, {0x52500, 0xC100F010}, {0x52600, 0xC100F011}, {0x52C00, 0xC100F012},
    {0x52C01, 0xC100F013}, {0x53A00, 0x8100F014}, {0x53D00, 0xC100F015}, {0x58002, 0x8100F016}, {0x62900, 0x8100F017},
    {0x62A00, 0x8100F018}, {0xB0000, 0xC100F019}, {0xB4500, 0xC100F01A}, {0xB4700, 0x8100F01B}, {0xB4800, 0xC100F01C},
    {0xB4900, 0xC100F01D}, {0xB8000, 0xC100F01E}, {0xB8001, 0xC100F020}, {0xB8003, 0x8100F021},
};
static_assert(std::size(kSenseTable) == 34);

// Sense data shorter than its fixed part carries no value; it stands for no row.
constexpr uint32_t kNoSenseValue = 0xFFFFFFFF;
constexpr size_t kSenseSize = 14;

}  // namespace

uint32_t senseValue(std::span<const uint8_t> sense) {
  if (sense.size() < kSenseSize)
    return kNoSenseValue;
  return uint32_t(sense[2] & 0x0F) << 16 | uint32_t(sense[12]) << 8 | sense[13];
}

uint32_t senseCode(uint32_t value) {
  for (const SenseRow& r : kSenseTable)
    if (r.value == value)
      return r.code;
  return err::kUnknownSense;
}

uint32_t requestStatusCode(uint8_t requestStatus) {
  switch (requestStatus & 0x3F) {
    case 0:
      return 0x8200F10A;
    case 1:
      return 0;
    case 2:
    case 3:
      return 0xC200F10B;
    case 5:
      return 0x8200F109;
    case 6:
    case 21:
    case 34:
      return 0xC200F108;
    case 7:
    case 8:
    case 32:
    case 33:
      return 0xC200F105;
    case 9:
    case 10:
    case 11:
      return 0xC100F01E;
    case 14:
    case 15:
    case 18:
    case 19:
    case 20:
      return 0xC200F103;
    case 17:
      return 0xC200F106;
    case 4:
    case 13:
    case 16:
    case 22:
    case 35:
      return 0xC200F102;
    default:  // 12, 23-31, 36-63
      return 0xC200F101;
  }
}

}  // namespace devintf
