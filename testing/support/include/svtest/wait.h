// Waiting for another thread's or process's effect in a test: polls with a bound, on the machine
// clock while it runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "plat/clock.h"

namespace svtest {

// True as soon as cond() holds; false when it still does not after `ms` milliseconds of
// machine time, looking again every `stepMs` machine milliseconds. While the machine clock is
// manual its time moves only when the test moves it (cond() may do so itself), so the bound and
// the step are then taken in real time: the wait decides nothing but how long to look.
template <class F>
bool eventually(F cond, uint32_t ms = 20000, uint32_t stepMs = 20) {
  auto& clock = plat::Clock::instance();
  if (clock.mode() == plat::Clock::Mode::Manual) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
      if (std::chrono::steady_clock::now() >= until)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return true;
  }
  plat::Deadline deadline(ms);
  while (!cond()) {
    if (deadline.expired())
      return false;
    clock.sleep(stepMs);
  }
  return true;
}

}  // namespace svtest
