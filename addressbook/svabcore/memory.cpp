// The chained allocator (layout in memory.h).
#include "memory.h"

#include <cstring>

namespace svab {
namespace {

// Hands out zero-filled blocks, each behind a header that links it into a chain headed by a root
// block. newBlock makes a lone block, allocateMore hooks one onto a root, and freeBuffer releases
// the whole chain; isRoot guards the last two.
constexpr uint32_t kMagic = 123;
constexpr uint8_t kGuard = 125;

struct Header {
  uint32_t magic;
  uint32_t size;
  Header* prev;
  Header* next;
};
static_assert(sizeof(Header) % 8 == 0, "data stays 8-byte aligned");

Header* headerOf(void* data) { return reinterpret_cast<Header*>(static_cast<uint8_t*>(data) - sizeof(Header)); }

Header* newBlock(uint32_t size) {
  auto* h = static_cast<Header*>(taskAlloc(sizeof(Header) + size_t(size) + 1));
  if (!h)
    return nullptr;
  h->magic = kMagic;
  h->size = size;
  h->prev = nullptr;
  h->next = nullptr;
  uint8_t* data = reinterpret_cast<uint8_t*>(h + 1);
  std::memset(data, 0, size);
  data[size] = kGuard;
  return h;
}

// Reads the bytes in front of data, so the pointer must have a header's worth of readable memory
// before it.
bool isRoot(void* data) {
  if (!data)
    return false;
  Header* h = headerOf(data);
  return h->magic == kMagic && h->prev == nullptr;
}

}  // namespace

HRESULT allocateBuffer(uint32_t size, void** out) {
  if (!out)
    return E_INVALIDARG;
  *out = nullptr;
  Header* h = newBlock(size);
  if (!h)
    return E_OUTOFMEMORY;
  *out = h + 1;
  return S_OK;
}

HRESULT allocateMore(uint32_t size, void* root, void** out) {
  if (!out)
    return E_INVALIDARG;
  *out = nullptr;
  if (!isRoot(root))
    return E_INVALIDARG;
  Header* r = headerOf(root);
  Header* h = newBlock(size);
  if (!h)
    return E_OUTOFMEMORY;
  // New blocks go in right behind the root: adding A and then B to R gives R, B, A.
  h->prev = r;
  h->next = r->next;
  if (r->next)
    r->next->prev = h;
  r->next = h;
  *out = h + 1;
  return S_OK;
}

HRESULT freeBuffer(void* buffer) {
  if (!isRoot(buffer))
    return E_INVALIDARG;
  Header* h = headerOf(buffer);
  while (h) {
    // The link is read before the block that holds it is freed.
    Header* next = h->next;
    h->magic = 0;
    taskFree(h);
    h = next;
  }
  return S_OK;
}

void freeProws(SRowSet* rows) {
  if (!rows)
    return;
  for (uint32_t i = 0; i < rows->cRows; ++i)
    if (rows->aRow[i].lpProps)
      (void)freeBuffer(rows->aRow[i].lpProps);  // a row array that is not ours is left alone
  (void)freeBuffer(rows);
}

void freePadrlist(ADRLIST* list) { freeProws(list); }

}  // namespace svab
