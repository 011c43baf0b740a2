// Bytes per second through the byte ring buffer (a producer and a consumer thread, each copying
// in place through extents) against one memcpy of the same bytes, measured in the same run.
//
// Each iteration moves kStreamBytes from a source to a destination both ways and reports the
// ring's rate, the memcpy rate and their ratio ("ratio" >= 0.5 is the target at 64 KB extents).
// The two paths are timed with the steady clock here because they share one benchmark run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "svbase.h"

namespace {

constexpr uint32_t kStreamBytes = 64u << 20;  // per iteration
constexpr uint32_t kRingBytes = 1u << 20;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void ringTransfer(SvBaseZCBuffer* ring, const uint8_t* source, uint8_t* destination, uint32_t extent) {
  SvBaseZCReset(ring);
  std::thread consumer([&] {
    uint32_t done = 0;
    for (;;) {
      uint8_t* p = nullptr;
      uint32_t length = 0;
      uint16_t end = 0;
      if (SvBaseZCGetExtent(ring, &p, &length, extent, SVBASE_INFINITE, &end) != SVBASE_OK)
        return;
      std::memcpy(destination + done, p, length);
      done += length;
      SvBaseZCGetCommit(ring, length);
      if (end)
        return;
    }
  });
  for (uint32_t done = 0; done < kStreamBytes;) {
    uint8_t* p = nullptr;
    uint32_t length = 0;
    if (SvBaseZCPutExtent(ring, &p, &length, std::min(extent, kStreamBytes - done), SVBASE_INFINITE) != SVBASE_OK)
      break;
    std::memcpy(p, source + done, length);
    done += length;
    SvBaseZCPutCommit(ring, length, done == kStreamBytes ? 1 : 0);
  }
  consumer.join();
}

void BM_RingBufferVersusMemcpy(benchmark::State& state) {
  const auto extent = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> source(kStreamBytes), destination(kStreamBytes);
  for (size_t i = 0; i < source.size(); ++i)
    source[i] = uint8_t(i * 13);
  SvBaseZCBuffer* ring = nullptr;
  if (SvBaseZCCreate(&ring, kRingBytes, nullptr) != SVBASE_OK) {
    state.SkipWithError("no ring buffer");
    return;
  }
  double ringSeconds = 0, memcpySeconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    ringTransfer(ring, source.data(), destination.data(), extent);
    auto t1 = std::chrono::steady_clock::now();
    std::memcpy(destination.data(), source.data(), kStreamBytes);
    benchmark::ClobberMemory();
    auto t2 = std::chrono::steady_clock::now();
    ringSeconds += seconds(t1 - t0);
    memcpySeconds += seconds(t2 - t1);
  }
  if (std::memcmp(source.data(), destination.data(), kStreamBytes) != 0)
    state.SkipWithError("the stream arrived damaged");
  SvBaseZCDestroy(ring);
  const double bytes = double(kStreamBytes) * double(state.iterations());
  state.counters["ring_Bps"] = bytes / ringSeconds;
  state.counters["memcpy_Bps"] = bytes / memcpySeconds;
  state.counters["ratio"] = memcpySeconds / ringSeconds;
}

BENCHMARK(BM_RingBufferVersusMemcpy)->Arg(4 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
