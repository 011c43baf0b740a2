// The machine of a fuzz target: a folder of the temporary folder named after the target and the
// process, laid out and made the current machine, removed when the process exits.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "plat/machine.h"

namespace svtest::fuzz {

// Called once, in LLVMFuzzerInitialize. The machine's root.
inline const std::filesystem::path& useTemporaryMachine(const std::string& name) {
  static std::filesystem::path root;
  root = std::filesystem::temp_directory_path() / (name + "." + std::to_string(getpid()));
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  });
  plat::Machine::setCurrent(root);
  plat::Machine::current().ensureLayout();
  return root;
}

}  // namespace svtest::fuzz
