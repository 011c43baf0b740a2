// Test seams of the registry. Only tests include this header.
#pragma once

namespace plat {

// Makes one write call fail: after `successes` more successful RegCreateKeyEx, RegSetValueEx,
// RegDeleteKey or RegDeleteValue calls of this process, the next one fails with
// ERROR_REGISTRY_IO_FAILED and changes nothing; later calls work again. A negative count turns
// the seam off.
void failRegistryWriteAfter(long successes);

}  // namespace plat
