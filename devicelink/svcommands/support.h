// Memory of svcommands: blocks from the base services' allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace svc {

// Zero-filled memory from the base services, freed with memFree; null on failure.
void* memAlloc(size_t size);
void memFree(void* p);

struct MemFree {
  void operator()(void* p) const { memFree(p); }
};
// An owner of a block from memAlloc.
using MemBlock = std::unique_ptr<uint8_t, MemFree>;
inline MemBlock allocBlock(size_t size) { return MemBlock(static_cast<uint8_t*>(memAlloc(size))); }

}  // namespace svc
