// One sample of a band: 8 bits, or 16 bits in the host's byte order, as the scanner drivers
// hand the bands over. The filters are templated on the sample type.
#pragma once

#include <cstdint>
#include <cstring>

namespace enhance {

template <class T>
inline int load(const uint8_t* p) {
  if constexpr (sizeof(T) == 1) {
    return *p;
  } else {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
}

template <class T>
inline void store(uint8_t* p, int v) {
  if constexpr (sizeof(T) == 1) {
    *p = static_cast<uint8_t>(v);
  } else {
    const auto w = static_cast<uint16_t>(v);
    std::memcpy(p, &w, 2);
  }
}

}  // namespace enhance
