// svwiaacquire: scans one page from a WIA device of the machine into a bitmap file.
//
//   svwiaacquire [--device NAME] [--file | --memory] [--colour | --grey | --bw] [--dpi N] OUTPUT.bmp
//
// Exit codes: 0 done, 1 the acquisition failed, 2 cancelled, 3 bad arguments.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plat/com.h"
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
  using namespace svwiaacquire;
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--device" && i + 1 < argc)
      o.device = argv[++i];
    else if (a == "--file")
      o.medium = Medium::File;
    else if (a == "--memory")
      o.medium = Medium::Memory;
    else if (a == "--colour")
      o.dataType = plat::wia::WIA_DATA_COLOR;
    else if (a == "--grey")
      o.dataType = plat::wia::WIA_DATA_GRAYSCALE;
    else if (a == "--bw")
      o.dataType = plat::wia::WIA_DATA_THRESHOLD;
    else if (a == "--dpi" && i + 1 < argc) {
      char* end = nullptr;
      const long dpi = std::strtol(argv[++i], &end, 10);
      if (*end != 0 || dpi <= 0 || dpi > 2400)
        return usage();
      o.dpi = int32_t(dpi);
    } else if (!a.empty() && a[0] != '-' && o.output.empty())
      o.output = a;
    else
      return usage();
  }
  if (o.output.empty())
    return usage();
  if (plat::com::failed(plat::com::CoInitialize(nullptr)))
    return 1;
  const Result r = acquire(o);
  plat::com::CoUninitialize();
  if (r.status == plat::com::S_OK) {
    std::printf("svwiaacquire: %s into %s\n", r.deviceName.c_str(), o.output.c_str());
    return 0;
  }
  std::fprintf(stderr, "svwiaacquire: %s\n", r.message.c_str());
  return r.status == plat::com::S_FALSE ? 2 : 1;
}
