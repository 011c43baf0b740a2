// The configuration manager ("cfgmgr32.dll"): device nodes of the machine's device tree, their
// children and siblings, and disabling one. A node number names one instance id for the life
// of the process; 1 is the root.
#include <cstring>
#include <string>
#include <vector>

#include "plat/ascii.h"
#include "plat/cfgmgr32.h"
#include "plat/export_guard.h"
#include "plat/setupapi.h"
#include "setupapi_internal.h"

using namespace plat;
using namespace plat::setupapi_detail;

namespace {

// The devices whose parent is `parentId` ("" for the root), in the tree's order.
std::vector<Device> childrenOf(const std::string& parentId) {
  // Top-level devices carry an empty parentId, while callers ask for them by the root's own id, so
  // the root needs a test of its own.
  std::vector<Device> out;
  const bool root = parentId == kRootDeviceId;
  for (Device& d : allDevices())
    if (root ? d.parentId.empty() : equalNoCase(d.parentId, parentId))
      out.push_back(std::move(d));
  return out;
}

// Wraps an export's body and supplies the two configuration-manager codes that the guard reports
// for a general failure and for lack of memory.
template <class F>
uint32_t guarded(F f) {
  return guardExport(cr::kFailure, cr::kOutOfMemory, f);
}

}  // namespace

extern "C" {

uint32_t CM_Locate_DevNodeA(uint32_t* node, const char* instanceId, uint32_t flags) {
  return guarded([&]() -> uint32_t {
    if (!node)
      return cr::kInvalidPointer;
    *node = 0;
    if (flags & ~cm::kLocateDevNodeBits)
      return cr::kInvalidFlag;
    // A null or empty id means the root, which is answered without searching the registry.
    if (!instanceId || !*instanceId || equalNoCase(instanceId, kRootDeviceId)) {
      *node = deviceNode(kRootDeviceId);
      return cr::kSuccess;
    }
    // Every device the registry holds is present here: a phantom lookup finds the same ones.
    const auto d = findDevice(instanceId);
    if (!d)
      return cr::kNoSuchDevNode;
    *node = deviceNode(d->instanceId);
    return cr::kSuccess;
  });
}

// Gives the first child; a caller reaches the others by calling CM_Get_Sibling until it returns
// kNoSuchDevNode.
uint32_t CM_Get_Child(uint32_t* child, uint32_t node, uint32_t flags) {
  (void)flags;
  return guarded([&]() -> uint32_t {
    if (!child)
      return cr::kInvalidPointer;
    *child = 0;
    // A number that was not handed out is an invalid node, whereas a known node without children
    // gives kNoSuchDevNode below.
    const auto id = deviceNodeId(node);
    if (!id)
      return cr::kInvalidDevNode;
    const auto children = childrenOf(*id);
    if (children.empty())
      return cr::kNoSuchDevNode;
    *child = deviceNode(children.front().instanceId);
    return cr::kSuccess;
  });
}

uint32_t CM_Get_Sibling(uint32_t* sibling, uint32_t node, uint32_t flags) {
  (void)flags;
  return guarded([&]() -> uint32_t {
    if (!sibling)
      return cr::kInvalidPointer;
    *sibling = 0;
    const auto id = deviceNodeId(node);
    if (!id)
      return cr::kInvalidDevNode;
    if (*id == kRootDeviceId)
      return cr::kNoSuchDevNode;
    // A number outlives its device, so a removed device still has an id here but is no longer
    // found in the tree.
    const auto self = findDevice(*id);
    if (!self)
      return cr::kNoSuchDevNode;
    // Turns the empty parent back into the root's id, the form in which childrenOf recognises the
    // root.
    const auto brothers = childrenOf(self->parentId.empty() ? kRootDeviceId : self->parentId);
    // Stops one short of the end, since the last child has no successor: of A, B, C, node B gives
    // C and node C falls through. An empty list is not entered either.
    for (size_t i = 0; i + 1 < brothers.size(); ++i)
      if (brothers[i].instanceId == self->instanceId) {
        *sibling = deviceNode(brothers[i + 1].instanceId);
        return cr::kSuccess;
      }
    return cr::kNoSuchDevNode;
  });
}

uint32_t CM_Get_Device_IDA(uint32_t node, char* buffer, uint32_t size, uint32_t flags) {
  (void)flags;
  return guarded([&]() -> uint32_t {
    if (!buffer)
      return cr::kInvalidPointer;
    // Just the node table is consulted, so the id can be read even after the device was removed.
    const auto id = deviceNodeId(node);
    if (!id)
      return cr::kInvalidDevNode;
    // The size includes the terminator: an id of 20 characters needs 21 bytes.
    if (size < id->size() + 1)
      return cr::kBufferSmall;
    std::memcpy(buffer, id->c_str(), id->size() + 1);
    return cr::kSuccess;
  });
}

uint32_t CM_Disable_DevNode(uint32_t node, uint32_t flags) {
  (void)flags;
  return guarded([&]() -> uint32_t {
    const auto id = deviceNodeId(node);
    if (!id)
      return cr::kInvalidDevNode;
    const auto d = findDevice(*id);
    if (!d)
      return cr::kNoSuchDevNode;
    // Sets the disabled bit in the device's ConfigFlags and logs the change, as the class
    // installer's property change does.
    changeState(*d, dics::kDisable);
    return cr::kSuccess;
  });
}

}  // extern "C"
