// The call log of the desktop manager double: where it is kept and how tests read it back.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace svhub4_double {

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

}  // namespace svhub4_double
