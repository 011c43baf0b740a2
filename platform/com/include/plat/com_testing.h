// Test seams of the component object layer. Only tests include this header.
#pragma once

#include <cstddef>

namespace plat::com {

// Makes the task allocator fail once: the allocation after `successes` more successful ones
// returns null; then it works again. A negative count turns the seam off.
void failTaskAllocAfter(long successes);
// The number of task-allocator blocks currently held by the process.
size_t taskBlocksHeld();
// The server libraries loaded for class ids and not yet unloaded.
size_t serverLibrariesLoaded();

}  // namespace plat::com
