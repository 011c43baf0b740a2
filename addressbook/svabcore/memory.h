// The chained allocator. A block is header + data + guard byte from the task allocator:
//
//   offset  width    field
//   0       u32      magic 123
//   4       u32      size of the data in bytes
//   8       pointer  previous block of the chain; null in a root block
//   8+P     pointer  next block of the chain; null at the end
//   8+2P    size     the data, zero-filled (callers get a pointer to it)
//   +size   1 byte   guard 125, written, never checked
//
// P is the host's pointer size. Blocks allocated "more" on a root are linked directly behind it
// and freed with it.
#pragma once

#include <cstdint>
#include <memory>

#include "plat/mapi.h"

namespace svab {
using namespace plat::mapi;

HRESULT allocateBuffer(uint32_t size, void** out);
HRESULT allocateMore(uint32_t size, void* root, void** out);
HRESULT freeBuffer(void* buffer);
void freeProws(SRowSet* rows);
void freePadrlist(ADRLIST* list);

// Typed forms for our own code.
template <class T>
HRESULT allocate(size_t size, T** out) {
  void* p = nullptr;
  *out = nullptr;
  if (size > UINT32_MAX)
    return E_OUTOFMEMORY;
  HRESULT h = allocateBuffer(static_cast<uint32_t>(size), &p);
  *out = static_cast<T*>(p);
  return h;
}
template <class T>
HRESULT allocateOn(void* root, size_t size, T** out) {
  void* p = nullptr;
  *out = nullptr;
  if (size > UINT32_MAX)
    return E_OUTOFMEMORY;
  HRESULT h = allocateMore(static_cast<uint32_t>(size), root, &p);
  *out = static_cast<T*>(p);
  return h;
}

// An owned root block.
struct BufferFree {
  void operator()(void* p) const { (void)freeBuffer(p); }
};
template <class T>
using Buffer = std::unique_ptr<T, BufferFree>;

struct RowsFree {
  void operator()(SRowSet* p) const { freeProws(p); }
};
using RowSetPtr = std::unique_ptr<SRowSet, RowsFree>;

}  // namespace svab
