// The tone-curve builder and the tone table set of the scan set-up.
#include "tone_curves.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace qxkawud::tone {

namespace {

using Channel = std::vector<double>;

double levelsValue(double v, double low, double high, double n) {
  if (v <= low)
    return 0;
  if (v >= high)
    return n - 1;
  if (v < low + 1)
    return v;
  return (v - low) * (n - 1) / (high - low);
}

void gammaOf(Channel& c, double x, double n) {
  for (double& v : c)
    v = n * std::pow(std::max(v, 0.0) / n, 1.0 / x);
}

double brightnessBelow(double v, double b, double n) {
  const double h = std::floor(n / 2);
  if (v < h)
    return n * b * b * v / (256 * b * v + 16384 * n - 32768 * v);
  return v + n * (b - 128) / 256;
}

void brightnessOf(Channel& c, uint8_t b, double n) {
  const double m = n - 1;
  for (double& v : c)
    v = b < 128 ? brightnessBelow(v, b, n) : m - brightnessBelow(m - v, 256 - b, n);
}

double contrastAbove(double x, double q, double n) {
  return x * (512 * n * q - n * q * q - 65536 * n) / (1024 * q * x - 131072 * x - n * q * q);
}

void contrastOf(Channel& c, uint8_t q, double n) {
  const double h = std::floor(n / 2), m = n - 1;
  for (double& v : c) {
    if (q < 128)
      v = (2.0 * q * v + 128 * n - n * q) / 256;
    else
      v = v < h ? contrastAbove(v, q, n) : m - contrastAbove(m - v, q, n);
  }
}

void gainOf(Channel& c, uint8_t g, double n) {
  const double m = n - 1;
  for (double& v : c)
    v = g >= 128 ? std::min(m, v * 256 / (384 - g)) : (g + 128.0) * v / 256;
}

// Brightness p and contrast q by the builder's rule of which comes first.
void brightnessAndContrast(Channel& c, uint8_t p, uint8_t q, double n) {
  if (p != 128 && q == 128) {
    brightnessOf(c, p, n);
  } else if (p != 128 && q < 128) {
    contrastOf(c, q, n);
    brightnessOf(c, p, n);
  } else if (p != 128 && q > 128) {
    brightnessOf(c, p, n);
    contrastOf(c, q, n);
  } else if (p == 128 && q != 128) {
    contrastOf(c, q, n);
  }
}

uint32_t indexOf(double v, uint32_t n) { return uint32_t(std::clamp(v, 0.0, double(n - 1))); }

// The curve parameters a table starts from: black at 0, white at 65,535, the given middle point,
// and the set's brightness and contrast on the first channel.
ToneCurveParameters startingParameters(uint32_t middle, uint32_t brightness, uint32_t contrast) {
  ToneCurveParameters p;
  p.low.fill(0);
  p.middle.fill(middle);
  p.high.fill(65535);
  p.brightness[0] = uint8_t(brightness);
  p.contrast[0] = uint8_t(contrast);
  return p;
}

}  // namespace

std::vector<CurveEntry> CurveInput(const std::array<std::array<uint8_t, 256>, 4>& curves) {
  std::vector<CurveEntry> t(kEntries);
  auto channel = [&](const std::array<uint8_t, 256>& curve, uint32_t i, uint32_t j) {
    const int32_t slope = i < 255 ? int32_t(curve[i + 1]) - curve[i] : int32_t(curve[255]) - curve[254];
    const int64_t v = int64_t(curve[i]) * 256 + int64_t(j) * slope;
    return uint32_t(std::clamp<int64_t>(v, 0, 65535));
  };
  for (uint32_t i = 0; i < 256; ++i)
    for (uint32_t j = 0; j < 256; ++j)
      t[i * 256 + j] = {channel(curves[0], i, j), channel(curves[1], i, j), channel(curves[2], i, j),
                        channel(curves[3], i, j)};
  return t;
}

std::vector<CurveEntry> IdentityCurveInput() {
  std::array<std::array<uint8_t, 256>, 4> curves{};
  for (auto& c : curves)
    for (uint32_t i = 0; i < 256; ++i)
      c[i] = uint8_t(i);
  return CurveInput(curves);
}

void BuildToneCurves(const ToneCurveParameters& p, const std::vector<CurveEntry>& input,
                     std::vector<CurveEntry>& output) {
  const uint32_t n = p.entries;
  const double dn = n;
  output.assign(n, CurveEntry{});
  if (n < 2 || input.size() < n)
    return;
  std::array<Channel, 3> rgb;
  for (Channel& c : rgb) {
    c.resize(n);
    for (uint32_t i = 0; i < n; ++i)
      c[i] = i;
  }
  // 1. Levels of each channel, then of the master on all three, each with its mid-point gamma.
  auto levels = [&](Channel& c, size_t k) {
    const double low = p.low[k], mid = p.middle[k], high = p.high[k];
    if (p.low[k] == 0 && p.high[k] == n - 1 && p.middle[k] == (p.high[k] + 1) / 2)
      return;
    if (high <= low)
      return;  // no range to spread the values over
    for (double& v : c)
      v = levelsValue(v, low, high, dn);
    const double x = std::log((mid - low) / (high - low)) / std::log(0.5);
    if (std::isfinite(x) && x > 0)
      gammaOf(c, x, dn);
  };
  for (size_t k = 0; k < 3; ++k)
    levels(rgb[k], k + 1);
  for (Channel& c : rgb)
    levels(c, 0);
  // 2. Brightness and contrast per channel, then the master's on all three.
  for (size_t k = 0; k < 3; ++k)
    brightnessAndContrast(rgb[k], p.brightness[k + 1], p.contrast[k + 1], dn);
  for (Channel& c : rgb)
    brightnessAndContrast(c, p.brightness[0], p.contrast[0], dn);
  // 3. Gain.
  for (size_t k = 0; k < 3; ++k)
    if (p.gain[k] != 128)
      gainOf(rgb[k], p.gain[k], dn);
  // 4. The curve input table: the channel's curve, then the master's.
  for (size_t k = 0; k < 3; ++k)
    for (double& v : rgb[k]) {
      const CurveEntry& e = input[indexOf(v, n)];
      const uint32_t c = k == 0 ? e.red : k == 1 ? e.green : e.blue;
      v = input[indexOf(c, n)].master;
    }
  // 5. Gamma per channel, then the master's.
  for (size_t k = 0; k < 3; ++k)
    if (p.gamma[k + 1] != 1.0f)
      gammaOf(rgb[k], p.gamma[k + 1], dn);
  if (p.gamma[0] != 1.0f)
    for (Channel& c : rgb)
      gammaOf(c, p.gamma[0], dn);
  // 6. Scaled into the output, forward or reversed.
  for (uint32_t i = 0; i < n; ++i) {
    CurveEntry& e = output[p.order == 1 ? n - 1 - i : i];
    auto out = [&](double v) { return uint32_t(std::max(0.0, v * p.outputScale / dn)); };
    e.red = out(rgb[0][i]);
    e.green = out(rgb[1][i]);
    e.blue = out(rgb[2][i]);
  }
}

const std::array<uint16_t, kEntries>& IndexCurve() {
  // Straight pieces through the curve's fixed points; it rises slowly through the shadows.
  static const std::array<uint16_t, kEntries> curve = [] {
    constexpr std::array<std::pair<uint32_t, uint32_t>, 5> points = {
        {{0, 0}, {7, 2}, {256, 30}, {32768, 38021}, {65535, 65535}}};
    std::array<uint16_t, kEntries> c{};
    for (size_t s = 0; s + 1 < points.size(); ++s) {
      const auto [x0, y0] = points[s];
      const auto [x1, y1] = points[s + 1];
      for (uint32_t k = x0; k <= x1; ++k)
        c[k] = uint16_t(y0 + uint64_t(k - x0) * (y1 - y0) / (x1 - x0));
    }
    return c;
  }();
  return curve;
}

std::unique_ptr<ToneTableSet> ToneTableSet::Create(uint32_t brightness, uint32_t contrast) {
  std::unique_ptr<ToneTableSet> set(new (std::nothrow) ToneTableSet());
  if (!set)
    return nullptr;
  try {
    const double gains[3] = {1.0, 1.045, 1.18};
    for (size_t k = 0; k < 3; ++k) {
      set->gain[k].resize(kEntries);
      for (uint32_t i = 0; i < kEntries; ++i)
        set->gain[k][i] = uint16_t(std::min(65535.0, i * gains[k])) & 0xFFFC;
    }
    for (auto* t : {&set->identity, &set->grey, &set->red, &set->green, &set->blue})
      t->assign(kEntries, 0);
    set->m_send.assign(kEntries, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  set->brightness = std::min<uint32_t>(brightness, 255);
  set->contrast = std::min<uint32_t>(contrast, 255);
  return set;
}

void ToneTableSet::BuildIdentity() {
  for (uint32_t i = 0; i < kEntries; ++i)
    identity[i] = uint16_t(i);
}

void ToneTableSet::BuildGreyCurve() {
  ToneCurveParameters p = startingParameters(32768, brightness, contrast);
  p.gamma[0] = 2.2f;
  std::vector<CurveEntry> out;
  BuildToneCurves(p, IdentityCurveInput(), out);
  for (uint32_t i = 0; i < kEntries; ++i)
    grey[i] = uint16_t(std::min<uint32_t>(out[i].red, 65535));
}

void ToneTableSet::BuildColourCurves(bool colourMatching) {
  ToneCurveParameters p = startingParameters(32896, brightness, contrast);
  // The colour path's gamma settings: 900 (900 x 0.001 + 0.1 = 1.0) when colour matching
  // corrects the colours, else 1020 ((1020 - 900) x 0.01 + 1 = 2.2).
  p.gamma[0] = colourMatching ? 1.0f : 2.2f;
  std::vector<CurveEntry> out;
  BuildToneCurves(p, IdentityCurveInput(), out);
  for (uint32_t i = 0; i < kEntries; ++i) {
    red[i] = uint16_t(std::min<uint32_t>(out[i].red, 65535));
    green[i] = uint16_t(std::min<uint32_t>(out[i].green, 65535));
    blue[i] = uint16_t(std::min<uint32_t>(out[i].blue, 65535));
  }
}

const std::vector<uint16_t>& ToneTableSet::ResampleForSending(const std::vector<uint16_t>& source) {
  const auto& index = IndexCurve();
  for (uint32_t k = 0; k < kEntries; ++k)
    m_send[k] = uint16_t(source[index[k] & 0xFFFC] & 0xFFFC);
  return m_send;
}

}  // namespace qxkawud::tone
