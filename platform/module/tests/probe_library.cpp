// A small library that exports two functions by name and through its ordinal table.
#include "plat/module.h"

extern "C" int ProbeAdd(int a, int b) { return a + b; }
extern "C" int ProbeTwice(int a) { return 2 * a; }
// Exported by name only: not in the table.
extern "C" int ProbeUnlisted() { return 7; }

SV_EXPORT_ORDINALS(SV_ORDINAL(110, ProbeAdd), SV_ORDINAL(120, ProbeTwice));
