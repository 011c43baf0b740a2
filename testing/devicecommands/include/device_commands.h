// A table of device commands that covers every operation code: each case runs a group of
// commands through an open Nexa handle and checks what the host gets back and what the
// simulated device did. The table is the same whatever port the handle was opened on.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/device.h"
#include "svcommands.h"

namespace devicecommands {

struct Case {
  const char* name;  // letters only, usable in a test name
  // Runs the group on handle h, whose port reaches device d; fails the running test through
  // GoogleTest assertions. Each case expects a device as a fresh machine attaches it.
  void (*run)(NexaHandle* h, sim::Device& d);
};

const std::vector<Case>& cases();

// The case's name for a parametrised test over the indices of cases().
std::string nameOf(size_t index);

}  // namespace devicecommands
