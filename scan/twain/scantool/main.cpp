// scantool, the scanner tool program: `scantool` (an error box), `scantool /setacl`,
// `scantool /test` (the TWAIN test console), `scantool TEXT` (TEXT in an error box). Exit code 0.
#include "plat/process.h"
#include "scantool.h"

int main() {
  // The arguments: everything after the program's own name.
  const std::string line = plat::GetCommandLine();
  size_t at = 0;
  if (!line.empty() && line[0] == '"') {
    const size_t close = line.find('"', 1);
    at = close == std::string::npos ? line.size() : close + 1;
  } else {
    at = std::min(line.find(' '), line.size());
  }
  while (at < line.size() && line[at] == ' ')
    ++at;
  return scantool::run(line.substr(at));
}
