// The allocator exports of svabcore.
#include "memory.h"
#include "plat/export_guard.h"
#include "svabcore.h"

using namespace svab;

extern "C" {

// Exposes the chained allocator under C linkage: each export hands its arguments unchanged to the
// matching function of memory.h, inside a plat guard that is given E_FAIL, and E_OUTOFMEMORY for
// the allocating calls, as fallback statuses.
HRESULT UABAllocateBuffer(uint32_t size, void** out) {
  return plat::guardExport(E_FAIL, E_OUTOFMEMORY, [&] { return allocateBuffer(size, out); });
}

HRESULT UABAllocateMore(uint32_t size, void* root, void** out) {
  return plat::guardExport(E_FAIL, E_OUTOFMEMORY, [&] { return allocateMore(size, root, out); });
}

HRESULT UABFreeBuffer(void* buffer) {
  return plat::guardExport(E_FAIL, [&] { return freeBuffer(buffer); });
}

void UABFreeProws(SRowSet* rows) {
  plat::guardExportVoid([&] { freeProws(rows); });
}

void UABFreePadrlist(ADRLIST* list) {
  plat::guardExportVoid([&] { freePadrlist(list); });
}

}  // extern "C"
