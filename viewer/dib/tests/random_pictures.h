// Pictures of random pixels for the picture routines' tests, the same for the same seed.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "viewer/dib.h"

namespace viewer_test {

inline void fillRandom(viewer::Dib& d, uint32_t seed) {
  std::mt19937 rng(seed);
  for (auto& b : d.bitsSpan())
    b = uint8_t(rng());
}

inline std::unique_ptr<viewer::Dib> randomPicture24(int32_t w, int32_t h, uint32_t seed) {
  auto d = viewer::Dib::Create(w, h, 24, 0);
  fillRandom(*d, seed);
  return d;
}

// Eight bits a pixel over the grey ramp.
inline std::unique_ptr<viewer::Dib> randomGreyPicture(int32_t w, int32_t h, uint32_t seed) {
  std::vector<viewer::RgbQuad> ramp(256);
  for (int i = 0; i < 256; ++i)
    ramp[size_t(i)] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
  auto d = viewer::Dib::Create(w, h, 8, 256, ramp.data());
  fillRandom(*d, seed);
  return d;
}

}  // namespace viewer_test
