// Trace lines and memory of svcommands: SvBase when it is linked, quiet stand-ins otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace svc {

// Module bit of svcommands in the trace switches.
inline constexpr uint16_t kTraceModule = 0x0002;

// One trace line at level 1 under the module's bit, printf-style.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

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
