// scantool, the scanner tool program: `scantool` (an error box), `scantool /setacl`,
// `scantool /test` (the TWAIN test console), `scantool TEXT` (TEXT in an error box). Exit code 0.
#include "plat/process.h"
#include "scantool.h"

int main() {
  // The arguments: everything after the program's own name.
  return scantool::run(plat::commandLineArguments(plat::GetCommandLine()));
}
