// svtwainscan: acquires one page through the machine's TWAIN source manager into a bitmap file.
//
//   svtwainscan [--source NAME | --select] [--native | --memory | --file] [--colour | --grey | --bw]
//               [--dpi N] [--feeder] [--a4] [--ui] OUTPUT.bmp
//
// Exit codes: 0 done, 1 the acquisition failed, 2 cancelled, 3 bad arguments.
#include <cstdio>
#include <string_view>

#include "plat/scan_arguments.h"
#include "twain_scan.h"

namespace {

// Returns the exit code for bad arguments, so that main can leave with a plain return usage().
int usage() {
  std::fprintf(stderr,
               "usage: svtwainscan [--source NAME | --select] [--native | --memory | --file] [--colour | --grey | "
               "--bw] [--dpi N] [--feeder] [--a4] [--ui] OUTPUT.bmp\n");
  return 3;
}

// The options of this program's own: how many arguments it took, 0 for none.
int ownOption(svtwainscan::Options& o, std::string_view a, const char* next) {
  using svtwainscan::Mechanism;
  if (a == "--source" && next) {
    o.source = next;
    return 2;
  }
  if (a == "--select")
    o.select = true;
  else if (a == "--native")
    o.mechanism = Mechanism::Native;
  else if (a == "--memory")
    o.mechanism = Mechanism::Memory;
  else if (a == "--file")
    o.mechanism = Mechanism::File;
  else if (a == "--ui")
    o.showUi = true;
  else if (a == "--feeder")
    o.feeder = true;
  else if (a == "--a4")
    o.layout =
        TW_FRAME{{0, 0}, {0, 0}, plat::twain::fix32FromDouble(210 / 25.4), plat::twain::fix32FromDouble(297 / 25.4)};
  else
    return 0;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace svtwainscan;
  Options o;
  plat::scanargs::Common common;
  const bool read = plat::scanargs::parse(argc, argv, common,
                                          [&o](std::string_view a, const char* next) { return ownOption(o, a, next); });
  if (!read)
    return usage();
  if (common.kind)
    o.pixelType =
        plat::scanargs::byKind(*common.kind, plat::twain::TWPT_RGB, plat::twain::TWPT_GRAY, plat::twain::TWPT_BW);
  o.dpi = common.dpi.value_or(o.dpi);
  o.output = common.output;
  const Result r = scan(o);
  switch (r.outcome) {
    case Outcome::Done:
      std::printf("svtwainscan: %s: %d x %d pixels, %d bits, into %s\n", r.sourceName.c_str(), r.info.ImageWidth,
                  r.info.ImageLength, r.info.BitsPerPixel, o.output.string().c_str());
      return 0;
    case Outcome::Cancelled:
      std::fprintf(stderr, "svtwainscan: cancelled%s%s\n", r.message.empty() ? "" : ": ", r.message.c_str());
      return 2;
    case Outcome::Failed:
      break;
  }
  std::fprintf(stderr, "svtwainscan: %s\n", r.message.c_str());
  return 1;
}
