// The exports of the two test libraries (svmoduleprobe.exports, svmoduleprobe2.exports).
#pragma once

extern "C" {
int ProbeAdd(int a, int b);
int ProbeTwice(int a);
// Exported by name only: not in the table.
int ProbeUnlisted();
int ProbeOther();
}
