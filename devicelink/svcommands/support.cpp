// Memory of svcommands.
#include "support.h"

#include "svbase.h"

namespace svc {

void* memAlloc(size_t size) { return SvBaseMemAlloc(0, static_cast<uint32_t>(size)); }

void memFree(void* p) {
  if (!p)
    return;
  SvBaseMemFree(p);
}

}  // namespace svc
