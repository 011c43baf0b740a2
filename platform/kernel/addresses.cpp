// 32-bit kernel addresses: one table for the process, since every kernel of the process shares
// its memory.
#include <algorithm>
#include <map>
#include <mutex>

#include "plat/kernel_address.h"
#include "plat/process_state.h"

namespace plat::kernel {

namespace {

constexpr uint64_t kFirst = 0x80000000u;
constexpr uint64_t kEnd = 0xFFFF0000u;
constexpr size_t kMaxRegion = 256u * 1024 * 1024;
constexpr uint64_t kGap = 0x100;  // between regions, so that an overrun leaves its region

struct Region {
  uint8_t* base;
  size_t size;
};

struct Table {
  std::mutex mutex;
  std::map<uint64_t, Region> regions;  // by address
  uint64_t next = kFirst;
};

Table& table() { return processState<Table>(); }

uint64_t roundUp(uint64_t v) { return (v + 0xFF) & ~uint64_t{0xFF}; }

// A free address for `size` bytes: after the last one handed out, else the first gap that fits.
uint64_t freeAddress(Table& t, size_t size) {
  if (t.next + size + kGap <= kEnd)
    return t.next;
  uint64_t at = kFirst;
  for (const auto& [address, region] : t.regions) {
    if (at + size + kGap <= address)
      return at;
    at = roundUp(address + region.size + kGap);
  }
  return at + size + kGap <= kEnd ? at : 0;
}

}  // namespace

uint32_t mapAddress(void* base, size_t size) {
  if (size == 0 || size > kMaxRegion || !base)
    return 0;
  Table& t = table();
  std::lock_guard lock(t.mutex);
  const uint64_t at = freeAddress(t, size);
  if (at == 0)
    return 0;
  t.regions[at] = {static_cast<uint8_t*>(base), size};
  t.next = std::max(t.next, roundUp(at + size + kGap));
  return static_cast<uint32_t>(at);
}

void unmapAddress(uint32_t address) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  t.regions.erase(address);
}

uint8_t* addressedMemory(uint32_t address, size_t size) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.regions.upper_bound(address);
  if (it == t.regions.begin())
    return nullptr;
  --it;
  const uint64_t offset = uint64_t{address} - it->first;
  if (offset >= it->second.size || size > it->second.size - offset)
    return nullptr;
  return it->second.base + offset;
}

uint32_t addressOf(const void* p) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  const auto* b = static_cast<const uint8_t*>(p);
  for (const auto& [address, region] : t.regions)
    if (b >= region.base && b < region.base + region.size)
      return static_cast<uint32_t>(address + static_cast<uint64_t>(b - region.base));
  return 0;
}

}  // namespace plat::kernel
