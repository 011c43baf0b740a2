// Runs the set-up programs on the set-up's machine.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plat/files.h"
#include "plat/process.h"
#include "plat/security.h"
#include "plat/sync.h"
#include "plat/ui.h"
#include "svtest/setup_test.h"

namespace svsetup::test {

class ToolsTest : public svtest::SetupTest {
 protected:
  // A stand-in program: a shell script that notes its arguments in `log` and exits with `code`.
  std::filesystem::path writeScript(const std::filesystem::path& path, const std::filesystem::path& log, int code = 0) {
    writeFile(path,
              "#!/bin/sh\nprintf '%s\\n' \"$0|$*\" >> '" + log.string() + "'\nexit " + std::to_string(code) + "\n");
    ::chmod(path.c_str(), 0700);
    return path;
  }
  // Runs a program (host path) in a folder and returns its exit code, -1 when it did not end.
  int runProgram(const std::filesystem::path& program, const std::filesystem::path& folder) {
    plat::ProcessInformation info;
    std::string cl = "\"" + program.string() + "\"";
    if (!plat::CreateProcess(program.c_str(), cl.c_str(), 0, folder.c_str(), &info))
      return -2;
    if (plat::waitForSingleObject(info.process, 60000) != plat::wait::kObject0)
      return -1;
    uint32_t code = 0;
    plat::GetExitCodeProcess(info.process, &code);
    return static_cast<int>(code);
  }
  std::vector<std::pair<std::string, uint32_t>> boxes() {
    std::vector<std::pair<std::string, uint32_t>> out;
    for (const auto& b : plat::messageBoxLog())
      out.emplace_back(b.text, b.style);
    return out;
  }
};

}  // namespace svsetup::test
