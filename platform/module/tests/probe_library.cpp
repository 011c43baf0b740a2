// A small library that exports two functions by name and through its ordinal table.
#include "tests/probe_library.h"

extern "C" int ProbeAdd(int a, int b) { return a + b; }
extern "C" int ProbeTwice(int a) { return 2 * a; }
extern "C" int ProbeUnlisted() { return 7; }
