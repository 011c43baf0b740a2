// What every benchmark program of bench/ shares: each benchmark runs five times unless the
// command line says otherwise, the repetitions of all benchmarks interleaved in random order (so
// that a load on the machine falls on both sides of a comparison alike), and the report ends with
// each benchmark's median and best repetition and the speed ratios of the comparisons declared.
#pragma once

#include <string>

namespace svbench {

// Declares that the benchmarks named `ours` are compared with those named `reference`, each
// instance with the one of the same arguments. The ratio printed is the speed of ours over the
// reference's (above 1: ours is faster), of the medians and of the best repetitions. Speed is
// items per second where both sides count items, else bytes per second where both count bytes,
// else iterations per second.
void compare(std::string ours, std::string reference);

// Runs the benchmarks of the program as its main() does: the defaults above, then the command
// line. Returns the program's exit code.
int runMain(int argc, char** argv);

// Runs the benchmarks with the library's own defaults (each once, in the order declared, no
// ratios) and the command line. Returns the program's exit code.
int runPlain(int argc, char** argv);

struct Comparison {
  Comparison(const char* ours, const char* reference) { compare(ours, reference); }
};

}  // namespace svbench

#define SVBENCH_CONCAT2(a, b) a##b
#define SVBENCH_CONCAT(a, b) SVBENCH_CONCAT2(a, b)
// At namespace scope: SVBENCH_COMPARE("BM_Ours", "BM_Reference");
#define SVBENCH_COMPARE(ours, reference) \
  [[maybe_unused]] static const ::svbench::Comparison SVBENCH_CONCAT(svbench_comparison_, __LINE__)(ours, reference)
