// svfaxalert, the fax notice program: shows the one notice its command line names and ends.
#include "fax_notices.h"
#include "plat/process.h"

int main() {
  svfaxalert::run(plat::commandLineArguments(plat::GetCommandLine()));
  return 0;
}
