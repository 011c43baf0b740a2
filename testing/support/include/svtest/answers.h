// Answers that a server sends on connections a test holds open: each connection is read once,
// as soon as its answer is there, until as many as the test expects have come (bounded).
#pragma once

#include <poll.h>

#include <cstdint>
#include <vector>

#include "svtest/wait.h"

namespace svtest {

// How many of the connections `fds` gave an answer that `accepts(fd)` (which reads it) takes;
// looks until `expected` were taken or `ms` machine milliseconds passed.
template <class F>
int countAnswers(const std::vector<int>& fds, int expected, F accepts, uint32_t ms = 20000) {
  std::vector<bool> read(fds.size());
  int taken = 0;
  (void)eventually(
      [&] {
        for (size_t i = 0; i < fds.size(); ++i) {
          pollfd p{fds[i], POLLIN, 0};
          if (read[i] || ::poll(&p, 1, 0) <= 0)
            continue;
          read[i] = true;
          if (accepts(fds[i]))
            ++taken;
        }
        return taken >= expected;
      },
      ms, 5);
  return taken;
}

}  // namespace svtest
