// Test seams of the messaging platform layer. Only tests include this header.
#pragma once

#include <cstddef>

#include "plat/com_testing.h"

namespace plat::mapi {

// The task allocator's seams (the allocator is the component object layer's): the allocation
// after `successes` more successful ones fails once, a negative count turns the seam off; the
// number of blocks the process holds.
using com::failTaskAllocAfter;
using com::taskBlocksHeld;

}  // namespace plat::mapi
