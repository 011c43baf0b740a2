// Test seams of the messaging platform layer. Only tests include this header.
#pragma once

#include <cstddef>

namespace plat::mapi {

// Makes the task allocator fail once: the allocation after `successes` more successful ones
// returns null; then it works again. A negative count turns the seam off.
void failTaskAllocAfter(long successes);
// The number of task-allocator blocks currently held by the process.
size_t taskBlocksHeld();

}  // namespace plat::mapi
