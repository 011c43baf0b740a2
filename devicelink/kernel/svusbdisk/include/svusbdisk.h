// svusbdisk: the USB mass-storage function driver of the machine's kernel. It configures the
// device's first interface, finds the transport it speaks (Bulk-Only, or CBI with or without
// the interrupt status), creates one child disk device for the storage stack above it, and runs
// the command blocks of an upper kernel driver through four exported routines.
//
// The upper driver's request block (34 bytes, packed, little-endian; the addresses are 32-bit
// kernel addresses, plat/kernel_address.h):
//   0  u32  the FDO (its kernel address: the device object SVUSBDISK_GetNextPDO left in the cursor)
//   4  u32  the caller's own; not read
//   8  u32  address of the command block       12 u8  its length in bytes
//   13 u32  data buffer address, or the address of an element list (flags bit 2)
//   17 u32  total data length in bytes          21 u32 element size in bytes (element lists)
//   25 u8   flags: bit 0 data from the device, bit 1 data to the device (neither: no data),
//           bit 2 the buffer is an element list of 8-byte entries {u32 count, u32 address},
//           entry i carrying count x element size bytes
//   26      3 bytes not read
//   29 u32  completion status, written by the driver: 0 success, 2 failure, 3 no resources
//   33 u8   logical unit number
#pragma once

#include <cstddef>
#include <cstdint>

#include "plat/kernel.h"

namespace svusbdisk {

inline constexpr char kDriverName[] = "\\Driver\\SvUsbDisk";
inline constexpr char kChildPrefix[] = "\\Device\\SvUsbDisk";
inline constexpr char kChildId[] = "SvUsbDisk\\DISK";
inline constexpr char kBusTypeGuid[] = "{0B6E5D2A-7C41-4F93-A8E6-51D2C07B94F3}";
inline constexpr unsigned kMaxChildren = 9;

namespace block {
inline constexpr size_t kFdo = 0, kCallerWord = 4, kCommandBlock = 8, kCommandLength = 12, kBuffer = 13, kLength = 17,
                        kElementSize = 21, kFlags = 25, kStatus = 29, kLun = 33;
inline constexpr size_t kSize = 34;
inline constexpr uint8_t kFromDevice = 0x01, kToDevice = 0x02, kElementList = 0x04;
inline constexpr size_t kElementEntrySize = 8;
}  // namespace block

namespace completion {
inline constexpr uint32_t kSuccess = 0, kFailure = 2, kNoResources = 3;
}

// Fills the driver's dispatch table and its AddDevice routine.
uint32_t driverEntry(plat::kernel::Kernel& kernel, plat::kernel::DriverObject& driver);
// Loads the driver into a kernel as kDriverName; the load status.
uint32_t loadDriver(plat::kernel::Kernel& kernel);

}  // namespace svusbdisk

extern "C" {
// The upper driver's completion handler: called once per started request with its block.
using SVUSBDISK_COMPLETION_HANDLER = void (*)(uint8_t* requestBlock);

// Walks the driver's FDOs after *cursor (from the first with null): returns the USB PDO below the
// next one and leaves that FDO in *cursor; null (and a null cursor) at the end.
plat::kernel::DeviceObject* SVUSBDISK_GetNextPDO(plat::kernel::DeviceObject** cursor);
// Stores the handler for that FDO; a device object that is not one of the driver's FDOs is left.
void SVUSBDISK_RegisterCompletionHandler(plat::kernel::DeviceObject* fdo, SVUSBDISK_COMPLETION_HANDLER handler);
// The highest logical unit number: 0 unless the transport is Bulk-Only and the device answered.
uint8_t SVUSBDISK_GetMaxLun(plat::kernel::DeviceObject* fdo);
// Starts the request of a 34-byte block; its outcome arrives through the handler, possibly
// before the call returns. A block whose FDO field names no FDO of the driver gets status 2 in
// the block and no handler call (there is none to call); the answer then is kInvalidParameter.
uint32_t SVUSBDISK_StartRequest(uint8_t* requestBlock);
}
