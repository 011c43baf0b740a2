// svunplug9x <USB device id> <instance>: the storage device removal as a program. Any other
// number of arguments ends it at once with -1.
#include "svunplug9x.h"

int main(int argc, char** argv) {
  if (argc != 3)
    return -1;
  (void)RemoveStorageDriverStack(argv[1], argv[2]);
  return 0;
}
