// The seed corpus of a fuzz target, written by the target itself with the writers its inputs
// come from. When SORVANA_FUZZ_SEEDS names a folder, the target replaces the files of that
// folder with its seeds and exits instead of fuzzing; the build's sv_fuzz_seeds target runs every
// fuzz target so into the corpus/<source>/ folder beside its source file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace svtest::fuzz {

using Seed = std::vector<uint8_t>;
using Seeds = std::vector<std::pair<std::string, Seed>>;  // file name, input

inline Seed seedOf(std::string_view text) { return Seed(text.begin(), text.end()); }

// Called first thing in LLVMFuzzerInitialize (or the first input): returns when no seeds are
// asked for; otherwise writes what `make` gives and ends the process (1 when a file could not be
// written).
inline void writeSeedsIfAsked(const std::function<Seeds()>& make) {
  const char* folder = std::getenv("SORVANA_FUZZ_SEEDS");
  if (!folder || !*folder)
    return;
  namespace fs = std::filesystem;
  const fs::path dir = folder;
  std::error_code ec;
  fs::create_directories(dir, ec);
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.is_regular_file())
      fs::remove(entry.path(), ec);
  int failed = 0;
  for (const auto& [name, bytes] : make()) {
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write seed %s\n", (dir / name).c_str());
      failed = 1;
    }
  }
  std::exit(failed);
}

}  // namespace svtest::fuzz
