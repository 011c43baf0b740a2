// Information-cache values of any bytes, read as each family's module reads them: a damaged
// value is refused, never read past.
#include <cstddef>
#include <cstdint>

#include "viewer/plugin_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static viewer::PlugInManager manager;
  for (viewer::PlugInFamily f : viewer::kFamilyOrder) {
    // The seeds carry size 0 and time 0, as a module of a file that could not be opened has.
    auto module = viewer::MakePlugInModule(manager, f, "C:\\fuzz.apl", 0, {});
    if (module->ReadInfoCacheValue({data, size}))
      (void)module->BuildInfoCacheValue();
  }
  return 0;
}
