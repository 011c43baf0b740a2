// The handles of svcommands: numbers of one table of the process, each handed out once.
#include "handle.h"

#include <new>

#include "plat/handle_table.h"
#include "plat/process_state.h"
#include "support.h"

namespace svc {

namespace {

// The first number handed out as a handle.
constexpr uintptr_t kFirstHandle = 0x4E00;

// Never destroyed, so that a handle closed while the process exits still finds it.
struct Handles {
  plat::HandleTable<DeviceRef, NexaHandle*> table{kFirstHandle};
};

plat::HandleTable<DeviceRef, NexaHandle*>& handles() { return plat::processState<Handles>().table; }

}  // namespace

DeviceRef newDevice() {
  void* memory = memAlloc(sizeof(NexaDevice));
  if (!memory)
    return nullptr;
  auto* device = new (memory) NexaDevice{};
  // Should the shared count find no memory, the device goes back before bad_alloc leaves.
  return DeviceRef(device, [](NexaDevice* d) {
    d->~NexaDevice();
    memFree(d);
  });
}

NexaHandle* openHandle(const DeviceRef& device) {
  device->handle = handles().add(device);
  return device->handle;
}

DeviceRef findDevice(NexaHandle* handle) {
  return handles().with(handle, [](DeviceRef& d) { return d; }).value_or(nullptr);
}

DeviceRef closeHandle(NexaHandle* handle) { return handles().take(handle).value_or(nullptr); }

}  // namespace svc
