// The lay-out step of the scanner stacks: the test drivers that stand in for the suite's own
// until those exist, installed where each stack looks for its drivers.
#pragma once

#include <vector>

#include "machine_setup.h"

namespace svmachine {

// scanner drivers (470), after the USB devices: the test TWAIN source linked into the Windows
// folder's twain_32 (the TWAIN source manager's folder; a source already there stays), and the
// test scanner driver registered in HKCR and installed as the still-image and WIA driver of the
// image class's driver key 0000.
std::vector<LayoutStep> scannerSteps();

}  // namespace svmachine
