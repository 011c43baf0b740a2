// sv_host_file_check <source tree> [--temporarily-allow <folder/>]...: lists every host file
// call in the shipped sources of the folders above the platform layer and fails when there is
// one. A folder given with --temporarily-allow is left out while it is moved onto platform/files.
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
constexpr const char* kCheckedFolders[] = {"base", "database", "devicelink", "faxdoc", "printimage"};
// Folders of a deliverable that are not shipped.
constexpr const char* kUnshippedFolders[] = {"tests", "fuzz"};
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
  if (argc < 2) {
    std::cerr << "usage: sv_host_file_check <source tree> [--temporarily-allow <folder/>]...\n";
    return 2;
  }
  const fs::path top = argv[1];
  std::vector<std::string> allowed;
  for (int i = 2; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--temporarily-allow")
      allowed.push_back(argv[i + 1]);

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

  size_t hits = 0, skipped = 0;
  for (const fs::path& relative : files) {
    const std::string name = relative.generic_string();
    if (std::any_of(allowed.begin(), allowed.end(), [&](const std::string& f) { return name.rfind(f, 0) == 0; })) {
      ++skipped;
      continue;
    }
    std::ifstream in(top / relative, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& call : plat::check::findHostFileCalls(text)) {
      std::cout << name << ":" << call.line << ": host file call `" << call.what
                << "` (use platform/files: plat/files.h)\n";
      ++hits;
    }
  }
  std::cout << files.size() - skipped << " files checked, " << skipped << " temporarily allowed, " << hits
            << " host file calls\n";
  return hits == 0 ? 0 : 1;
}
