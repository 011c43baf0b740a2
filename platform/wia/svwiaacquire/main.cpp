// svwiaacquire: scans one page from a WIA device of the machine into a bitmap file.
//
//   svwiaacquire [--device NAME] [--file | --memory] [--colour | --grey | --bw] [--dpi N] OUTPUT.bmp
//
// Exit codes: 0 done, 1 the acquisition failed, 2 cancelled, 3 bad arguments.
#include <cstdio>
#include <string_view>

#include "plat/com.h"
#include "plat/scan_arguments.h"
#include "wia_acquire.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: svwiaacquire [--device NAME] [--file | --memory] [--colour | --grey | --bw] [--dpi N] "
               "OUTPUT.bmp\n");
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  svwiaacquire::Options o;
  plat::scanargs::Common common;
  const bool read = plat::scanargs::parse(argc, argv, common, [&o](std::string_view a, const char* next) {
    if (a == "--file" || a == "--memory") {
      o.medium = a == "--file" ? svwiaacquire::Medium::File : svwiaacquire::Medium::Memory;
      return 1;
    }
    if (a != "--device" || !next)
      return 0;
    o.device = next;
    return 2;
  });
  if (!read)
    return usage();
  if (common.kind)
    o.dataType = plat::scanargs::byKind(*common.kind, plat::wia::WIA_DATA_COLOR, plat::wia::WIA_DATA_GRAYSCALE,
                                        plat::wia::WIA_DATA_THRESHOLD);
  o.dpi = int32_t(common.dpi.value_or(uint32_t(o.dpi)));
  o.output = common.output;
  if (plat::com::failed(plat::com::CoInitialize(nullptr)))
    return 1;
  const svwiaacquire::Result r = svwiaacquire::acquire(o);
  plat::com::CoUninitialize();
  if (r.status == plat::com::S_OK) {
    std::printf("svwiaacquire: %s into %s\n", r.deviceName.c_str(), o.output.c_str());
    return 0;
  }
  std::fprintf(stderr, "svwiaacquire: %s\n", r.message.c_str());
  return r.status == plat::com::S_FALSE ? 2 : 1;
}
