// Waiting for another process's effect in a test: polls on the machine clock, with a bound.
#pragma once

#include <cstdint>

#include "plat/clock.h"

namespace svtest {

// True as soon as cond() holds; false when it still does not after `ms` milliseconds of
// machine time.
template <class F>
bool eventually(F cond, uint32_t ms = 20000) {
  plat::Deadline deadline(ms);
  while (!cond()) {
    if (deadline.expired())
      return false;
    plat::Clock::instance().sleep(20);
  }
  return true;
}

}  // namespace svtest
