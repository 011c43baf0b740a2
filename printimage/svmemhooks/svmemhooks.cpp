// Allocation callbacks: the plain pair and the counting pair with its process-wide total.
#include "svmemhooks.h"

#include <cstdlib>

#include "plat/export_guard.h"

namespace {
// Plain process-wide words without a lock, as the callers expect: concurrent KVO_malloc calls
// may lose additions to the total.
int32_t g_counting = 0;
int32_t g_total = 0;
}  // namespace

// Read by the tests: no export reports the total.
extern "C" int32_t svmemhooksTotal() {
  return plat::guardExport(int32_t{0}, [] { return g_total; });
}

extern "C" {

void* ZMHmalloc(void*, int32_t size) {
  return plat::guardExport(static_cast<void*>(nullptr), [&]() -> void* {
    // A negative size would become a huge request once widened.
    if (size < 0)
      return nullptr;
    return std::malloc(size_t(size));
  });
}

void ZMHfree(void*, void* pointer) {
  plat::guardExportVoid([&] { std::free(pointer); });
}

void* KVO_malloc(void* context, int32_t size) {
  return plat::guardExport(static_cast<void*>(nullptr), [&] {
    if (!g_counting)
      g_total = 0;
    g_total = int32_t(uint32_t(g_total) + uint32_t(size));
    return ZMHmalloc(context, size);
  });
}

// KVO_free is ZMHfree exported under a second name.
void KVO_free(void*, void*) __attribute__((alias("ZMHfree")));

void KVO_mallocStart(void) {
  plat::guardExportVoid([] {
    g_total = 0;
    g_counting = 1;
  });
}

int32_t KVO_mallocEnd(void) {
  return plat::guardExport(int32_t{0}, [] {
    g_total = 0;
    g_counting = 0;
    return 0;
  });
}

}  // extern "C"
