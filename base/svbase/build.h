// Which of the two builds is being compiled: the export prefix and the build's own rules.
//
// The sources are compiled twice: as SvBase, and with SVBASE_BUILD_CORE=1 as SvCore. SV_API(X)
// names the export X of the build being compiled (SvBaseX or SvCoreX), and the build's header
// declares it, so a definition that drifts from its declaration does not compile.
#pragma once

#include "plat/export_guard.h"

#if defined(SVBASE_BUILD_CORE) && SVBASE_BUILD_CORE
#include "svcore.h"
#define SV_API(name) SvCore##name
#else
#include "svbase.h"
#define SV_API(name) SvBase##name
#endif

namespace svbase {

enum class Build { Base, Core };

#if defined(SVBASE_BUILD_CORE) && SVBASE_BUILD_CORE
inline constexpr Build kBuild = Build::Core;
#else
inline constexpr Build kBuild = Build::Base;
#endif

// The Destroy export of an object the library handed out: `missing` for a null object, else
// the object freed and SVBASE_OK.
template <class Object>
SvBaseStatus destroyObject(Object* object, SvBaseStatus missing) {
  return plat::guardExport(SVBASE_ERR_FAILED, [&]() -> SvBaseStatus {
    if (!object)
      return missing;
    delete object;
    return SVBASE_OK;
  });
}

// The trace line of the build: SvBase writes it; SvCore never traces.
void traceLine(uint16_t modules, uint16_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace svbase
