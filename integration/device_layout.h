// The machine of a test laid out as the set-up program lays out its base and its devices (the
// device steps among the base steps, in their order), with the build's programs and libraries.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "device_setup.h"
#include "machine_setup.h"
#include "plat/machine.h"

namespace svtest {

inline ::testing::AssertionResult layOutWithDevices(plat::Machine& machine) {
  svmachine::LayoutContext c{machine, SORVANA_BIN_DIR, SORVANA_LIB_DIR, {}};
  std::vector<svmachine::LayoutStep> steps = svmachine::baseSteps();
  for (auto& s : svmachine::deviceSteps())
    steps.push_back(s);
  std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
  if (svmachine::layOut(c, steps))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << ::testing::PrintToString(c.report);
}

}  // namespace svtest
