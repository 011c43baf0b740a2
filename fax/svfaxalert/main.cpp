// svfaxalert, the fax notice program: shows the one notice its command line names and ends.
#include "fax_notices.h"
#include "plat/process.h"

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
  svfaxalert::run(line.substr(at));
  return 0;
}
