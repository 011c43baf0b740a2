// svunplug9x: removes what a USB device served by the storage driver left in a Windows 9x
// registry (its enumeration key, the storage and disk devices on top of it, their driver keys)
// and the driver files no other device of their class still uses.
#pragma once

#include <cstdint>

extern "C" {

// 1 when the USB device's key was removed; 0 when there was nothing to remove or a delete
// failed (an empty instance, no such device).
uint32_t RemoveStorageDriverStack(const char* deviceId, const char* instance);

}  // extern "C"
