// The pauses of a poll that asks again until something has changed: 1, 2, 4 ... machine
// milliseconds, none longer than `longest`, so that a change is seen soon after it happens
// while the asks stay few. The caller sleeps them on the machine clock (plat/clock.h).
#pragma once

#include <algorithm>
#include <cstdint>

namespace plat {

class GrowingPause {
 public:
  explicit GrowingPause(uint32_t longest) : m_longest(longest) {}
  uint32_t next() {
    const uint32_t pause = std::min(m_next, m_longest);
    m_next = pause >= m_longest / 2 ? m_longest : pause * 2;
    return pause;
  }

 private:
  uint32_t m_next = 1;
  uint32_t m_longest;
};

}  // namespace plat
