// A second library with a table of its own that depends on the first one.
#include "tests/probe_library.h"

extern "C" int ProbeOther() { return ProbeAdd(1, 2); }
