// The task allocator and GUID creation of the messaging platform layer.
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <random>

#include "plat/mapi.h"
#include "plat/mapi_testing.h"

namespace plat::mapi {
namespace {

// Any negative value leaves the countdown idle, and zero makes the next allocation fail.
std::atomic<long> g_failAfter{-1};
std::atomic<size_t> g_held{0};

}  // namespace

void* taskAlloc(size_t size) {
  long left = g_failAfter.load();
  // Each call claims one step of the countdown, and a lost race reloads `left` and tries again.
  // From 2, two calls pass and the third moves 0 to -1 and returns null, so later calls succeed.
  while (left >= 0) {
    if (g_failAfter.compare_exchange_weak(left, left - 1)) {
      if (left == 0)
        return nullptr;
      break;
    }
  }
  // malloc(0) may return null, which would look like exhausted memory.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block)
    ++g_held;
  return block;
}

void taskFree(void* block) {
  // Null was never counted, so decrementing for it would wrap the unsigned count.
  if (!block)
    return;
  --g_held;
  std::free(block);
}

GUID createGuid() {
  static std::mutex mutex;
  static std::random_device device;
  static std::mt19937_64 engine{(uint64_t(device()) << 32) ^ device()};
  uint8_t bytes[16];
  {
    // The engine's state is shared by all threads.
    std::lock_guard lock(mutex);
    for (int i = 0; i < 16; i += 8) {
      uint64_t v = engine();
      for (int k = 0; k < 8; ++k)
        bytes[i + k] = static_cast<uint8_t>(v >> (8 * k));
    }
  }
  bytes[7] = static_cast<uint8_t>((bytes[7] & 0x0F) | 0x40);  // the high nibble of data3
  // The top two bits become binary 10, the standard variant: 0xFF turns into 0xBF.
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  GUID g{};
  g.data1 = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  g.data2 = static_cast<uint16_t>(bytes[4] | bytes[5] << 8);
  g.data3 = static_cast<uint16_t>(bytes[6] | bytes[7] << 8);
  for (int i = 0; i < 8; ++i)
    g.data4[i] = bytes[8 + i];
  return g;
}

void failTaskAllocAfter(long successes) { g_failAfter = successes < 0 ? -1 : successes; }
size_t taskBlocksHeld() { return g_held.load(); }

}  // namespace plat::mapi
