// A second library with a table of its own that depends on the first one.
#include "plat/module.h"

extern "C" int ProbeAdd(int a, int b);
extern "C" int ProbeOther() { return ProbeAdd(1, 2); }

SV_EXPORT_ORDINALS(SV_ORDINAL(210, ProbeOther));
