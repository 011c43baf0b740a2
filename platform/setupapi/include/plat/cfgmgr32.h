// The configuration manager's device-node calls ("cfgmgr32.dll", libcfgmgr32.so) over the
// machine's device tree: the enumeration keys of its registry, each device below the one its
// "ParentId" value names (the root when it names none).
#pragma once

#include <cstdint>

namespace plat {

// Results (CR_*).
namespace cr {
inline constexpr uint32_t kSuccess = 0x00;
inline constexpr uint32_t kOutOfMemory = 0x02;
inline constexpr uint32_t kInvalidPointer = 0x03;
inline constexpr uint32_t kInvalidFlag = 0x04;
inline constexpr uint32_t kInvalidDevNode = 0x05;
inline constexpr uint32_t kNoSuchDevNode = 0x0D;
inline constexpr uint32_t kFailure = 0x13;
inline constexpr uint32_t kBufferSmall = 0x1A;
}  // namespace cr

namespace cm {
inline constexpr uint32_t kLocateDevNodeNormal = 0x0;
inline constexpr uint32_t kLocateDevNodePhantom = 0x1;
inline constexpr uint32_t kLocateDevNodeBits = 0x7;
}  // namespace cm

}  // namespace plat

extern "C" {

// The node of an instance id (null or empty: the root); CR_NO_SUCH_DEVNODE for none.
uint32_t CM_Locate_DevNodeA(uint32_t* node, const char* instanceId, uint32_t flags);
// The first child and the next sibling of a node; CR_NO_SUCH_DEVNODE when there is none.
uint32_t CM_Get_Child(uint32_t* child, uint32_t node, uint32_t flags);
uint32_t CM_Get_Sibling(uint32_t* sibling, uint32_t node, uint32_t flags);
// The instance id of a node; CR_BUFFER_SMALL when it does not fit with its terminator.
uint32_t CM_Get_Device_IDA(uint32_t node, char* buffer, uint32_t size, uint32_t flags);
// Disables the device of a node (its ConfigFlags; recorded in the machine's plug and play log).
uint32_t CM_Disable_DevNode(uint32_t node, uint32_t flags);

}  // extern "C"
