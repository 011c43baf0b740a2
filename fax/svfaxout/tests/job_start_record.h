// What the device client doubles of the send tests do with a job start: keep a copy of the
// start block they were handed and report the job started.
#pragma once

#include <cstdint>
#include <vector>

#include "svclient.h"
#include "svfaxout.h"

namespace svfaxout_test {

inline uint32_t keepJobStart(std::vector<std::vector<uint8_t>>& starts, const void* block, SvsifJobStatus* st) {
  const auto* b = static_cast<const uint8_t*>(block);
  starts.emplace_back(b, b + kFaxJobStartBlockSize);
  *st = {0, 0};
  return 0;
}

}  // namespace svfaxout_test
