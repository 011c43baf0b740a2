// Global memory blocks: the movable-block allocator through which a library hands a block to
// its caller, who frees it (a decoder's packed DIB). Header-only, so that a block allocated in one
// library is freed in another; a block is one allocation with its size in front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace plat {

struct GlobalBlock;
using HGLOBAL = GlobalBlock*;

inline constexpr uint32_t kGmemFixed = 0x0000;
inline constexpr uint32_t kGmemMoveable = 0x0002;
inline constexpr uint32_t kGmemZeroInit = 0x0040;
inline constexpr uint32_t kGptr = kGmemFixed | kGmemZeroInit;
inline constexpr uint32_t kGhnd = kGmemMoveable | kGmemZeroInit;

namespace global_detail {
inline constexpr uint64_t kMagic = 0x4B434F4C424C4247ull;  // "GBLBLOCK"
struct Head {
  uint64_t magic;
  size_t size;
};
inline constexpr size_t kHeadSize =
    (sizeof(Head) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
inline Head* head(HGLOBAL h) {
  Head* p = reinterpret_cast<Head*>(h);
  return p && p->magic == kMagic ? p : nullptr;
}
}  // namespace global_detail

// A block of `size` bytes (zeroed with kGmemZeroInit), or null when memory runs out.
inline HGLOBAL GlobalAlloc(uint32_t flags, size_t size) {
  using namespace global_detail;
  if (size > SIZE_MAX - kHeadSize)
    return nullptr;
  void* p = (flags & kGmemZeroInit) ? std::calloc(1, kHeadSize + size) : std::malloc(kHeadSize + size);
  if (!p)
    return nullptr;
  Head* h = static_cast<Head*>(p);
  h->magic = kMagic;
  h->size = size;
  return reinterpret_cast<HGLOBAL>(h);
}
// The block's bytes; null for a handle that is no block.
inline void* GlobalLock(HGLOBAL h) {
  global_detail::Head* p = global_detail::head(h);
  return p ? reinterpret_cast<uint8_t*>(p) + global_detail::kHeadSize : nullptr;
}
inline bool GlobalUnlock(HGLOBAL) { return false; }
// The size asked at allocation; 0 for a handle that is no block.
inline size_t GlobalSize(HGLOBAL h) {
  global_detail::Head* p = global_detail::head(h);
  return p ? p->size : 0;
}
// Frees the block; null when freed, else the handle (no block).
inline HGLOBAL GlobalFree(HGLOBAL h) {
  global_detail::Head* p = global_detail::head(h);
  if (!p)
    return h;
  p->magic = 0;
  std::free(p);
  return nullptr;
}

}  // namespace plat
