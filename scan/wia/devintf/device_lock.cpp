// The device lock, the online state and the failure code that the scanner drivers' device
// objects and transports share.
#include "devintf.h"
#include "plat/sti.h"
#include "plat/win32.h"

namespace devintf {

uint32_t lastErrorOr(uint32_t fallback) {
  const uint32_t e = plat::lastError();
  return e != 0 ? e : fallback;
}

bool takeDeviceMutex(const plat::Handle& mutex, uint32_t waitMs, bool abandonedTakes) {
  if (!mutex)
    return false;
  const uint32_t w = plat::waitForSingleObject(mutex, waitMs);
  return w == plat::wait::kObject0 || (abandonedTakes && w == plat::wait::kAbandoned0);
}

bool NestedDeviceLock::lock(const plat::Handle& mutex, uint32_t waitMs, bool abandonedTakes) {
  if (m_count == 0 && !takeDeviceMutex(mutex, waitMs, abandonedTakes))
    return false;
  ++m_count;
  return true;
}

bool NestedDeviceLock::unlock(const plat::Handle& mutex) {
  if (m_count == 0)
    return false;
  if (--m_count == 0)
    (void)plat::releaseMutex(mutex);
  return true;
}

uint32_t onlineStateOf(uint32_t lastError) {
  namespace sti = plat::sti;
  switch (lastError) {
    case 0:
      return sti::STI_ONLINESTATE_OPERATIONAL;
    case 20:    // ERROR_BAD_UNIT
    case 1460:  // ERROR_TIMEOUT
      return sti::STI_ONLINESTATE_OFFLINE;
    case 170:  // ERROR_BUSY
      return sti::STI_ONLINESTATE_BUSY;
    default:
      return sti::STI_ONLINESTATE_ERROR;
  }
}

}  // namespace devintf
