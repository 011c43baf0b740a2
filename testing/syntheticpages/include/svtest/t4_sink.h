// The T.4 coder's output gathered in memory, for its tests, fuzzers and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "t4.h"

namespace svtest {

// Every byte the coder writes, and the size of each write (one coded line or row each).
class VectorSink : public svpages::t4::Sink {
 public:
  bool write(const uint8_t* data, size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    lines.push_back(size);
    return true;
  }
  std::vector<uint8_t> bytes;
  std::vector<size_t> lines;
};

}  // namespace svtest
