// sv_host_file_check <source tree>: lists every host file call and every wait on the host's wall
// clock in the shipped sources of the folders above the platform layer and fails when there is
// one.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "host_file_calls.h"

namespace fs = std::filesystem;

namespace {

// The folders whose shipped code reaches files only through platform/files.
constexpr const char* kCheckedFolders[] = {
    "addressbook", "base", "database", "devapi", "devicelink", "fax",    "faxdoc", "net",
    "printimage",  "scan", "setup",    "uilib",  "viewer",     "client", "print",  "server",
};
// Folders of a deliverable that are not shipped: its tests, fuzzers and test support.
constexpr const char* kUnshippedFolders[] = {"tests", "fuzz", "testing"};
constexpr const char* kSourceExtensions[] = {".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp"};

bool isSource(const fs::path& p) {
  std::string ext = p.extension().string();
  return std::find(std::begin(kSourceExtensions), std::end(kSourceExtensions), ext) != std::end(kSourceExtensions);
}

bool isUnshipped(const fs::path& relative) {
  for (const auto& part : relative)
    if (std::find(std::begin(kUnshippedFolders), std::end(kUnshippedFolders), part.string()) !=
        std::end(kUnshippedFolders))
      return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: sv_host_file_check <source tree>\n";
    return 2;
  }
  const fs::path top = argv[1];

  std::vector<fs::path> files;
  for (const char* folder : kCheckedFolders) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(top / folder, ec), end; !ec && it != end; it.increment(ec)) {
      fs::path relative = it->path().lexically_relative(top);
      if (it->is_directory() && isUnshipped(relative.filename())) {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file() && isSource(it->path()))
        files.push_back(relative);
    }
  }
  std::sort(files.begin(), files.end());

  size_t hits = 0;
  size_t waits = 0;
  for (const fs::path& relative : files) {
    const std::string name = relative.generic_string();
    std::ifstream in(top / relative, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& call : plat::check::findHostFileCalls(text)) {
      std::cout << name << ":" << call.line << ": host file call `" << call.what
                << "` (use platform/files: plat/files.h)\n";
      ++hits;
    }
    for (const auto& wait : plat::check::findWallClockWaits(text)) {
      std::cout << name << ":" << wait.line << ": wall-clock wait `" << wait.what
                << "` (use the machine clock: plat/clock.h)\n";
      ++waits;
    }
  }
  std::cout << files.size() << " files checked, " << hits << " host file calls, " << waits << " wall-clock waits\n";
  return hits == 0 && waits == 0 ? 0 : 1;
}
