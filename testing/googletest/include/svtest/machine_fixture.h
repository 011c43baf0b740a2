// A fresh machine folder for each test, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "plat/clock.h"
#include "plat/machine.h"
#include "svtest/machine.h"

namespace svtest {

// Makes a machine in a new temporary folder, points the process (and the children it starts)
// at it, and removes it after the test. The clock is put back to real mode at scale 1.
class MachineFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  plat::Machine& machine() { return plat::Machine::current(); }
  const std::filesystem::path& root() const { return m_root; }

  // Links the built programs and libraries into the machine's program folder, as the machine
  // set-up does, so that a start or a load by Windows name finds them.
  void installPrograms();
  // Sets the emulated Windows release by name ("95", "98", "ME", "NT4", "2000", "XP").
  void setWindows(const char* release);

 private:
  std::filesystem::path m_root;
};

}  // namespace svtest
