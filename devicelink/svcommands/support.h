// Memory of svcommands: blocks from the base services' allocator; the step result of its
// functions and the one map of it at the export guard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "nexaproto.h"
#include "plat/export_guard.h"
#include "plat/result.h"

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

// A step of a command: nothing, or the NexaResult (never kSuccess) that stopped it, carried as
// the Result's error unchanged.
using Step = plat::Result<void>;
constexpr plat::Error fail(uint16_t nexaResult) { return plat::Error{nexaResult}; }
inline Step fromResult(uint16_t nexaResult) {
  if (nexaResult == 0)
    return {};
  return fail(nexaResult);
}
// The export's NexaResult of a step: 0 or the result that stopped it.
inline uint16_t resultOf(const Step& s) { return s.ok() ? 0 : static_cast<uint16_t>(s.error()); }
inline uint16_t resultOf(uint16_t nexaResult) { return nexaResult; }

// The export guard of every command: a step's result becomes the export's NexaResult here, an
// exception the internal fault, memory exhaustion out of memory.
template <class F>
uint16_t guarded(F&& body) {
  return plat::guardExport(nexa::result::kInternalFault, nexa::result::kOutOfMemory, [&] { return resultOf(body()); });
}

}  // namespace svc
