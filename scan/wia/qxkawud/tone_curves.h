// The 16-bit tone curves of the scan set-up: the tone-curve builder over three channels of
// 65,536 entries (levels, brightness, contrast, gain, gamma) and the tone table set with its gain,
// identity, grey and colour tables, resampled through the index curve before they are sent.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace qxkawud::tone {

inline constexpr uint32_t kEntries = 65536;
inline constexpr uint32_t kTableBytes = kEntries * 2;

// The builder's input; 128 is neutral for brightness, contrast and gain, 1.0 for gamma.
// Index 0 is the master channel, then red, green and blue.
struct ToneCurveParameters {
  uint32_t entries = kEntries;
  uint32_t outputScale = kEntries;
  uint8_t order = 0;  // 0 forward, 1 reversed
  std::array<uint32_t, 4> low{}, middle{}, high{};
  std::array<uint8_t, 4> brightness{128, 128, 128, 128}, contrast{128, 128, 128, 128};
  std::array<uint8_t, 3> gain{128, 128, 128};  // red, green, blue
  std::array<float, 4> gamma{1.0f, 1.0f, 1.0f, 1.0f};
};

struct CurveEntry {
  uint32_t master = 0, red = 0, green = 0, blue = 0;
};

// The curve input table from four 8-bit curves (master, red, green, blue) by linear
// interpolation; identity curves give the identity.
std::vector<CurveEntry> CurveInput(const std::array<std::array<uint8_t, 256>, 4>& curves);
std::vector<CurveEntry> IdentityCurveInput();
// Fills red, green and blue of `output` (entries n); the master field is not filled.
void BuildToneCurves(const ToneCurveParameters& p, const std::vector<CurveEntry>& input,
                     std::vector<CurveEntry>& output);

// The built-in index curve every table is resampled through.
const std::array<uint16_t, kEntries>& IndexCurve();

// One scan set-up's tables (ToneTableSet).
class ToneTableSet {
 public:
  // The parameters are the block's brightness and contrast plus one, at most 255. Null when
  // memory runs out.
  static std::unique_ptr<ToneTableSet> Create(uint32_t brightness, uint32_t contrast);

  void BuildGreyCurve();
  void BuildColourCurves(bool colourMatching);
  void BuildIdentity();
  // The send area: entry k = source[index[k] with its two low bits cleared], two low bits cleared.
  const std::vector<uint16_t>& ResampleForSending(const std::vector<uint16_t>& source);

  std::array<std::vector<uint16_t>, 3> gain;
  std::vector<uint16_t> identity, grey, red, green, blue;
  uint32_t brightness = 128, contrast = 128;

 private:
  ToneTableSet() = default;
  std::vector<uint16_t> m_send;
};

}  // namespace qxkawud::tone
