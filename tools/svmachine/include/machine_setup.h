// The lay-out of a machine as a list of steps: folders, programs, registry, INI files. Later
// areas (the simulated device's hardware.ini, services) add steps of their own.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "plat/machine.h"

namespace svmachine {

// What a step works on and where it reports what it laid out.
struct LayoutContext {
  plat::Machine& machine;
  std::filesystem::path binDir;  // the build's programs
  std::filesystem::path libDir;  // the build's libraries
  // One line per thing laid out ("registry: HKLM\...\ProgramFolder = /...").
  std::vector<std::string> report;
  void note(std::string line) { report.push_back(std::move(line)); }
  // The status monitor starts with Windows: the lay-out writes its Run value, as an installation
  // for a person does. Test machines leave it out unless they want the monitor at every run.
  bool statusMonitor = false;
};

struct LayoutStep {
  // Steps run in ascending order; the base steps use 100 to 400, later areas pick their own.
  int order;
  std::string name;
  // Returns false when the step failed; the lay-out stops there.
  std::function<bool(LayoutContext&)> run;
};

// The steps of the default machine: folders (100), programs (200), cover-sheet templates (250), INI
// files (300), registry (400).
std::vector<LayoutStep> baseSteps();

// Adds a step to every lay-out made after the call (for the libraries of later areas that are
// linked into the set-up program).
void registerLayoutStep(LayoutStep step);

// The base steps and the registered ones, in order.
std::vector<LayoutStep> defaultSteps();

// Runs the steps in order. False, with the failing step named in the report, when one fails.
bool layOut(LayoutContext& context, const std::vector<LayoutStep>& steps);

// Whether a built file belongs in the program folder: programs and shared libraries, not the
// test programs, benchmarks, fuzzers or static libraries such as the test library.
bool isInstallable(const std::filesystem::path& file);

}  // namespace svmachine
