// svtwainscan: acquires one page through the machine's TWAIN source manager into a bitmap file.
//
//   svtwainscan [--source NAME | --select] [--native | --memory | --file] [--colour | --grey | --bw]
//               [--dpi N] [--feeder] [--a4] [--ui] OUTPUT.bmp
//
// Exit codes: 0 done, 1 the acquisition failed, 2 cancelled, 3 bad arguments.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "twain_scan.h"

namespace {

// Returns the exit code for bad arguments, so that main can leave with a plain return usage().
int usage() {
  std::fprintf(stderr,
               "usage: svtwainscan [--source NAME | --select] [--native | --memory | --file] [--colour | --grey | "
               "--bw] [--dpi N] [--feeder] [--a4] [--ui] OUTPUT.bmp\n");
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace svtwainscan;
  Options o;
  // Options are taken in order, a later one replacing an earlier one of its kind. A --source or
  // --dpi standing last has no value and matches no branch; its dash keeps it from being taken as
  // the output name, so it ends in usage. A second output name does too.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--source" && i + 1 < argc)
      o.source = argv[++i];
    else if (a == "--select")
      o.select = true;
    else if (a == "--native")
      o.mechanism = Mechanism::Native;
    else if (a == "--memory")
      o.mechanism = Mechanism::Memory;
    else if (a == "--file")
      o.mechanism = Mechanism::File;
    else if (a == "--colour")
      o.pixelType = plat::twain::TWPT_RGB;
    else if (a == "--grey")
      o.pixelType = plat::twain::TWPT_GRAY;
    else if (a == "--bw")
      o.pixelType = plat::twain::TWPT_BW;
    else if (a == "--ui")
      o.showUi = true;
    else if (a == "--feeder")
      o.feeder = true;
    else if (a == "--a4")
      o.layout =
          TW_FRAME{{0, 0}, {0, 0}, plat::twain::fix32FromDouble(210 / 25.4), plat::twain::fix32FromDouble(297 / 25.4)};
    else if (a == "--dpi" && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long dpi = std::strtoul(argv[++i], &end, 10);
      // Text after the digits leaves end pointing at it, so 300x is refused, and an empty value
      // reads as 0. The bound of 2400 also keeps the number inside the 16 bits it is cast to when
      // the resolution is set.
      if (*end != 0 || dpi == 0 || dpi > 2400)
        return usage();
      o.dpi = uint32_t(dpi);
    } else if (!a.empty() && a[0] != '-' && o.output.empty())
      o.output = a;
    else
      return usage();
  }
  if (o.output.empty())
    return usage();
  const Result r = scan(o);
  switch (r.outcome) {
    case Outcome::Done:
      std::printf("svtwainscan: %s: %d x %d pixels, %d bits, into %s\n", r.sourceName.c_str(), r.info.ImageWidth,
                  r.info.ImageLength, r.info.BitsPerPixel, o.output.string().c_str());
      return 0;
    case Outcome::Cancelled:
      // A cancelled transfer may carry no message, and then the colon is left out too.
      std::fprintf(stderr, "svtwainscan: cancelled%s%s\n", r.message.empty() ? "" : ": ", r.message.c_str());
      return 2;
    case Outcome::Failed:
      break;
  }
  std::fprintf(stderr, "svtwainscan: %s\n", r.message.c_str());
  return 1;
}
