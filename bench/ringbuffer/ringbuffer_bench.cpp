// Bytes per second through the byte ring buffer (a producer and a consumer thread, each copying
// in place through extents) against one memcpy of the same bytes, measured in the same run.
//
// Each iteration moves kStreamBytes from a source to a destination both ways and reports the
// ring's rate, the memcpy rate and their ratio (the targets: "ratio" >= 0.45 at 4 KB extents,
// >= 0.5 at 64 KB). The report gives the ratio's median and best over the repetitions.
// The two paths are timed with the steady clock here because they share one benchmark run. What
// the ring delivered is compared with the source after every iteration, outside the timed parts;
// the memcpy writes a destination of its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "svbase.h"

namespace {

constexpr uint32_t kStreamBytes = 64u << 20;  // per iteration
constexpr uint32_t kRingBytes = 1u << 20;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Moves the stream from source to destination through the ring. False when a call of the ring
// failed or the consumer was given more bytes than the stream has, or no end mark.
bool ringTransfer(SvBaseZCBuffer* ring, const uint8_t* source, uint8_t* destination, uint32_t extent) {
  SvBaseZCReset(ring);
  bool received = false;
  std::thread consumer([&] {
    uint32_t done = 0;
    for (;;) {
      uint8_t* p = nullptr;
      uint32_t length = 0;
      uint16_t end = 0;
      if (SvBaseZCGetExtent(ring, &p, &length, extent, SVBASE_INFINITE, &end) != SVBASE_OK)
        return;
      if (length > kStreamBytes - done)
        return;
      std::memcpy(destination + done, p, length);
      done += length;
      SvBaseZCGetCommit(ring, length);
      if (end) {
        received = done == kStreamBytes;
        return;
      }
    }
  });
  bool sent = true;
  for (uint32_t done = 0; sent && done < kStreamBytes;) {
    uint8_t* p = nullptr;
    uint32_t length = 0;
    sent = SvBaseZCPutExtent(ring, &p, &length, std::min(extent, kStreamBytes - done), SVBASE_INFINITE) == SVBASE_OK;
    if (sent) {
      std::memcpy(p, source + done, length);
      done += length;
      sent = SvBaseZCPutCommit(ring, length, done == kStreamBytes ? 1 : 0) == SVBASE_OK;
    }
  }
  if (!sent)
    SvBaseZCAbort(ring);  // the consumer would wait for bytes that will not come
  consumer.join();
  return sent && received;
}

void BM_RingBufferVersusMemcpy(benchmark::State& state) {
  const auto extent = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> source(kStreamBytes), ringOut(kStreamBytes), copyOut(kStreamBytes);
  for (size_t i = 0; i < source.size(); ++i)
    source[i] = uint8_t(i * 13);
  SvBaseZCBuffer* ring = nullptr;
  if (SvBaseZCCreate(&ring, kRingBytes, nullptr) != SVBASE_OK) {
    state.SkipWithError("no ring buffer");
    return;
  }
  double ringSeconds = 0, memcpySeconds = 0;
  bool damaged = false;
  for (auto _ : state) {
    // The ring's output of each iteration is checked, so nothing from an earlier one may stay.
    std::memset(ringOut.data(), 0, kStreamBytes);
    auto t0 = std::chrono::steady_clock::now();
    const bool whole = ringTransfer(ring, source.data(), ringOut.data(), extent);
    auto t1 = std::chrono::steady_clock::now();
    std::memcpy(copyOut.data(), source.data(), kStreamBytes);
    benchmark::ClobberMemory();
    auto t2 = std::chrono::steady_clock::now();
    ringSeconds += seconds(t1 - t0);
    memcpySeconds += seconds(t2 - t1);
    damaged = damaged || !whole || std::memcmp(source.data(), ringOut.data(), kStreamBytes) != 0;
  }
  SvBaseZCDestroy(ring);
  if (damaged) {
    state.SkipWithError("the stream arrived damaged");
    return;
  }
  const double bytes = double(kStreamBytes) * double(state.iterations());
  state.counters["ring_Bps"] = bytes / ringSeconds;
  state.counters["memcpy_Bps"] = bytes / memcpySeconds;
  state.counters["ratio"] = memcpySeconds / ringSeconds;
}

BENCHMARK(BM_RingBufferVersusMemcpy)->Arg(4 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
