// A decoder plug-in for the host's tests: it takes images whose bytes begin with "TEST" and
// faults, as a damaged plug-in would, on an image that begins with "TESTFAULT".
#include <cstring>

#include "viewer/plugin_api.h"

namespace {

PlugInDecoderFormat gFormat = {0, 0x54534554, "Test pictures", "TST", "TST\0\0", "TST", 0, 0, nullptr};
PlugInInfo gInfo = {0, PLUGIN_INTERFACE_VERSION, "Test plug-in", 0, 1, &gFormat};

bool faulting(const PlugInImageSource* s) { return s && s->size >= 9 && std::memcmp(s->data, "TESTFAULT", 9) == 0; }

// Writes through an address no mapping holds: the processor fault a damaged plug-in raises.
void fault() {
  volatile uintptr_t address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;
}

}  // namespace

extern "C" {
PlugInStatus IDP_Init(const PlugInHostBlock*) { return 0; }
PlugInStatus IDP_GetPlugInInfo(const void** out) {
  *out = &gInfo;
  return 0;
}
PlugInStatus IDP_OpenImage(const PlugInImageSource* s, void** handle) {
  if (!s || s->size < 4 || std::memcmp(s->data, "TEST", 4) != 0)
    return PLUGIN_ERR_FORMAT;
  if (faulting(s))
    fault();
  *handle = const_cast<PlugInImageSource*>(s);
  return 0;
}
PlugInStatus IDP_CloseImage(void*) { return 0; }
PlugInStatus IDP_GetImageInfo(void*, PlugInImageInfo* info) {
  *info = {0, gFormat.tag, 1, 1, 8, 1, 1};
  return 0;
}
PlugInStatus IDP_GetPageInfo(void*, int32_t page, PlugInPageInfo* info) {
  if (page != 0)
    return PLUGIN_ERR_NO_PAGE;
  info->width = info->height = 1;
  return 0;
}
PlugInStatus IDP_PageDecode(void*, const PlugInDecodeParams*, PlugInDecodeResult*) {
  fault();
  return PLUGIN_ERR_INTERNAL;
}
}
