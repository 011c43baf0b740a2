// The scanner stacks' lay-out step: the test drivers in the folders their stacks load from.
#include "scanner_setup.h"

#include <filesystem>
#include <system_error>

#include "plat/twain.h"

namespace fs = std::filesystem;

namespace svmachine {

namespace {

bool scannerDrivers(LayoutContext& c) {
  std::error_code ec;
  const fs::path folder = plat::twain::sourceFolder();
  fs::create_directories(folder, ec);
  const fs::path source = c.libDir / "svtestsource.ds", link = folder / "svtestsource.ds";
  if (!fs::exists(source, ec)) {
    c.note("scanner: no test TWAIN source in " + c.libDir.string());
    return true;
  }
  if (fs::is_symlink(fs::symlink_status(link, ec)) && fs::read_symlink(link, ec) != source)
    fs::remove(link, ec);
  if (!fs::exists(fs::symlink_status(link, ec))) {
    fs::create_symlink(source, link, ec);
    if (ec) {
      c.note("scanner: cannot link " + link.string() + ": " + ec.message());
      return false;
    }
  }
  c.note("scanner: TWAIN source " + link.string());
  return true;
}

}  // namespace

std::vector<LayoutStep> scannerSteps() { return {{470, "scanner drivers", scannerDrivers}}; }

}  // namespace svmachine
