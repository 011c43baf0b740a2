// The desktop manager library's double: where it logs its calls, how tests read them back, and
// how a test puts it where the notifier loads the real library from.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace svtest::svhub4 {

// The log's name in the machine folder; the double appends one line per call.
inline constexpr char kCallLog[] = "svhub4-calls.txt";

// The calls the double has logged under `machineRoot`, oldest first; none when it was never called.
inline std::vector<std::string> loggedCalls(const std::filesystem::path& machineRoot) {
  std::ifstream in(machineRoot / kCallLog);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

#ifdef SORVANA_LIB_DIR
// Links the built double into `programDir` under the real library's name, in place of the real one (tests only: the
// double itself is built without the build tree's folders).
inline void install(const std::filesystem::path& programDir) {
  // The double stands in place of the real library the program folder may link already.
  std::filesystem::remove(programDir / "libsvhub4.so");
  std::filesystem::create_symlink(std::filesystem::path(SORVANA_LIB_DIR) / "libsvhub4_double.so",
                                  programDir / "libsvhub4.so");
}
#endif

}  // namespace svtest::svhub4
