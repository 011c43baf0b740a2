// The lay-out tests' machine: the base and device steps with a folder's own steps, laid out twice
// (the second run must find everything in place) as the administrator.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "device_setup.h"
#include "machine_setup.h"
#include "plat/security.h"
#include "svtest/machine_fixture.h"

class LayoutFixture : public ::svtest::MachineFixture {
 protected:
  void layOutTwiceWith(const std::vector<svmachine::LayoutStep>& own) {
    installPrograms();
    ASSERT_TRUE(plat::setCurrentAccount(plat::kAccountAdministrator));
    std::vector<svmachine::LayoutStep> steps = svmachine::baseSteps();
    for (auto& s : svmachine::deviceSteps())
      steps.push_back(s);
    steps.insert(steps.end(), own.begin(), own.end());
    std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
    for (int twice = 0; twice < 2; ++twice) {
      svmachine::LayoutContext c{machine(), SORVANA_BIN_DIR, SORVANA_LIB_DIR, {}};
      ASSERT_TRUE(svmachine::layOut(c, steps)) << (c.report.empty() ? "" : c.report.back());
    }
  }
};
