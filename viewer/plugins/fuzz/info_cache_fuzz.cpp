// Information-cache values of any bytes, read as each family's module reads them: a damaged
// value is refused, never read past.
#include <svtest/fuzz_seeds.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "viewer/plugin_manager.h"

namespace {

viewer::PlugInManager& manager() {
  static viewer::PlugInManager m;
  return m;
}

// A described module of the family as a plug-in would have described it; its cache value.
std::vector<uint8_t> valueOf(viewer::PlugInFamily family) {
  auto m = viewer::MakePlugInModule(manager(), family, "C:\\fuzz.apl", 0, {});
  std::vector<uint8_t> v = m->BuildInfoCacheValue();
  // Header only: flags without bit 1. A described module adds its information and one entry.
  if (family != viewer::PlugInFamily::Idp)
    return v;
  v[4] = 3;  // flags: initialised, enabled
  const uint8_t info[56 + 2] = {56, 0, 0, 0, 0, 0, 100, 0, 0, 0, 'P', 'G', 'J'};
  v.insert(v.end(), info, info + sizeof info);
  v[20 + 2 + 52] = 1;  // one format
  std::vector<uint8_t> format(78, 0);
  std::memcpy(format.data() + 8, "PGJ", 3);
  std::memcpy(format.data() + 56, "PGJ\0\0", 5);
  v.push_back(78);
  v.push_back(0);
  v.insert(v.end(), format.begin(), format.end());
  return v;
}

svtest::fuzz::Seeds seeds() {
  return {{"decoder", valueOf(viewer::PlugInFamily::Idp)}, {"header-only", valueOf(viewer::PlugInFamily::Cxp)}};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (viewer::PlugInFamily f : viewer::kFamilyOrder) {
    // The seeds carry size 0 and time 0, as a module of a file that could not be opened has.
    auto module = viewer::MakePlugInModule(manager(), f, "C:\\fuzz.apl", 0, {});
    if (module->ReadInfoCacheValue({data, size}))
      (void)module->BuildInfoCacheValue();
  }
  return 0;
}
