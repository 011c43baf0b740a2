// The byte ring buffer driven by one thread through every call with time-out 0, against a
// model of the stream: no byte is lost, duplicated or reordered, and each status is the
// documented one.
#include <cstdint>
#include <cstdlib>
#include <deque>

#include "svbase.h"
#include "svtest/fuzz_seeds.h"

namespace {

void require(bool condition) {
  if (!condition)
    std::abort();
}

// Operation pairs (code, amount) after the capacity byte, as the input below reads them; the
// codes count from 0 in this order.
enum Op : uint8_t { kPut, kCommit, kCommitEnd, kGet, kGetHalf, kOversized, kAbort, kReset };

svtest::fuzz::Seed input(uint8_t capacity, std::initializer_list<std::pair<Op, uint8_t>> ops) {
  svtest::fuzz::Seed in = {static_cast<uint8_t>(capacity - 1)};
  for (auto [op, n] : ops)
    in.push_back(op), in.push_back(n);
  return in;
}

svtest::fuzz::Seeds seeds() {
  // The stream laps a ring of 16 bytes many times, in extents that split at its end; the
  // longest input of the bounded run.
  svtest::fuzz::Seed laps = {15};
  for (uint8_t i = 0; laps.size() + 6 <= 512; ++i) {
    const uint8_t n = static_cast<uint8_t>(5 + i % 11);
    for (uint8_t b : {uint8_t{kPut}, n, uint8_t{kCommit}, n, uint8_t{kGet}, static_cast<uint8_t>(n - i % 3)})
      laps.push_back(b);
  }
  return {
      {"put-get", input(16, {{kPut, 10}, {kCommit, 10}, {kGet, 10}, {kPut, 12}, {kCommit, 12}, {kGetHalf, 20}})},
      {"fill-and-wrap",
       input(8, {{kPut, 8}, {kCommit, 8}, {kPut, 1}, {kGetHalf, 8}, {kPut, 8}, {kCommit, 4}, {kGet, 8}, {kGet, 8}})},
      {"end-mark", input(32, {{kPut, 20}, {kCommitEnd, 20}, {kPut, 5}, {kCommit, 5}, {kGetHalf, 40}, {kGet, 40}})},
      {"abort-reset", input(4, {{kPut, 4},
                                {kCommit, 3},
                                {kOversized, 1},
                                {kAbort, 0},
                                {kGet, 4},
                                {kPut, 1},
                                {kReset, 0},
                                {kPut, 4},
                                {kCommit, 4},
                                {kGet, 4}})},
      {"laps", laps},
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  const uint32_t capacity = 1 + data[0] % 64;
  SvBaseZCBuffer* ring = nullptr;
  require(SvBaseZCCreate(&ring, capacity, nullptr) == SVBASE_OK);
  std::deque<uint8_t> model;
  bool ended = false, aborted = false;
  uint8_t next = 0;
  uint8_t* putPtr = nullptr;
  uint32_t putLen = 0;
  for (size_t i = 1; i + 1 < size; i += 2) {
    const uint8_t op = data[i] % 8;
    const uint32_t n = data[i + 1] % 80;
    uint8_t* p = nullptr;
    uint32_t len = 0;
    uint16_t end = 0;
    switch (op) {
      case 0: {  // put extent and fill it
        SvBaseStatus s = SvBaseZCPutExtent(ring, &p, &len, n, 0);
        if (ended) {
          require(s == SVBASE_ERR_ENDED);
          putLen = 0;
          break;
        }
        if (aborted) {
          require(s == SVBASE_ERR_FAILED);
          putLen = 0;
          break;
        }
        require(s == SVBASE_OK && len <= n && len <= capacity - model.size());
        for (uint32_t k = 0; k < len; ++k)
          p[k] = uint8_t(next + k);
        putPtr = p;
        putLen = len;
        break;
      }
      case 1:  // commit what the last put extent filled, sometimes with the end mark
      case 2: {
        uint32_t commit = putPtr ? std::min(n, putLen) : 0;
        SvBaseStatus s = SvBaseZCPutCommit(ring, commit, op == 2 ? 1 : 0);
        if (commit > capacity - model.size()) {
          require(s == SVBASE_ERR_ARGUMENT);
        } else if (ended) {
          require(s == SVBASE_ERR_ENDED);
        } else {
          require(s == SVBASE_OK);
          for (uint32_t k = 0; k < commit; ++k)
            model.push_back(uint8_t(next + k));
          next = uint8_t(next + commit);
          ended = ended || op == 2;
        }
        putPtr = nullptr;
        putLen = 0;
        break;
      }
      case 3:
      case 4: {  // get extent, check the bytes, consume some
        SvBaseStatus s = SvBaseZCGetExtent(ring, &p, &len, n, 0, &end);
        if (aborted) {
          require(s == SVBASE_ERR_FAILED);
          break;
        }
        require(s == SVBASE_OK && len <= n && len <= model.size());
        require(end == (ended && len == model.size() ? 1 : 0));
        for (uint32_t k = 0; k < len; ++k)
          require(p[k] == model[k]);
        uint32_t take = op == 3 ? len : len / 2;
        require(SvBaseZCGetCommit(ring, take) == SVBASE_OK);
        model.erase(model.begin(), model.begin() + take);
        break;
      }
      case 5:  // an oversized consume changes nothing
        require(SvBaseZCGetCommit(ring, uint32_t(model.size()) + 1 + n) == SVBASE_ERR_ARGUMENT);
        break;
      case 6:
        require(SvBaseZCAbort(ring) == SVBASE_OK);
        aborted = true;
        break;
      case 7:
        require(SvBaseZCReset(ring) == SVBASE_OK);
        model.clear();
        ended = aborted = false;
        putPtr = nullptr;
        putLen = 0;
        break;
    }
    require(SvBaseZCCount(ring) == model.size());
  }
  SvBaseZCDestroy(ring);
  return 0;
}
