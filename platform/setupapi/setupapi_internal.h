// What the device-installation queries share: the lists of this process and the machine's
// device tree as the registry keeps it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plat/export_guard.h"
#include "plat/handle_table.h"
#include "plat/inf.h"
#include "plat/setupapi.h"
#include "plat/win32.h"

namespace plat::setupapi_detail {

struct Interface {
  std::string instanceId;
  std::string devicePath;
};

// A device of the tree: its instance id (upper case), its enumeration key below HKLM and the
// instance id of its parent (empty: the root).
struct Device {
  std::string instanceId;
  std::string key;
  std::string parentId;
};

struct DeviceList {
  Guid classGuid;
  std::vector<Interface> interfaces;  // an interface list
  std::vector<Device> devices;        // a device list
  bool ofDevices = false;
  // Class-install parameters set for a device of the list (by index + 1; 0 for the list).
  std::map<uintptr_t, std::vector<uint8_t>> installParams;
};

// Lists live in the process; handles are numbers handed out once, never addresses.
HandleTable<DeviceList, HDEVINFO>& lists();

// The body of an export on a list: runs f on the list behind a handle with the lists locked,
// inside the export guard; ERROR_INVALID_HANDLE for another handle.
template <class F>
int32_t withList(HDEVINFO handle, F f) {
  return guardWin32Export(0, [&] {
    if (auto r = lists().with(handle, f))
      return *r;
    setLastError(err::kInvalidHandle);
    return 0;
  });
}

// The machine's enumeration root: "SYSTEM\CurrentControlSet\Enum" on the NT family, "Enum" on
// Windows 9x.
std::string enumRoot();
// Every device of the tree, in the order of the enumeration keys.
std::vector<Device> allDevices();
std::optional<Device> findDevice(const std::string& instanceId);
// The driver key of a device below HKLM (by the machine's family); empty without a "Driver".
std::string deviceDriverKey(const Device& device);
// SetupDiGetClassDevsA for devices: every device (digcf::kAllClasses) or those of a class.
HDEVINFO deviceList(const Guid* classGuid, uint32_t flags);

// Device node numbers of this process: one per instance id, handed out on first use; 1 is the
// root.
uint32_t deviceNode(const std::string& instanceId);
std::optional<std::string> deviceNodeId(uint32_t node);
inline constexpr char kRootDeviceId[] = "HTREE\\ROOT\\0";

// What plug and play does to a device: removal (the enumeration key, the driver key and the
// interfaces of the device) and state changes (recorded in the machine's log of them).
bool removeDevice(const Device& device);
void changeState(const Device& device, uint32_t state);

// The folder of an open INF (a Windows or host path); nullopt for a handle not open.
std::optional<std::string> infFolder(HINF inf);

// Field `index` of an INF line (0: its key); empty where it has none.
inline std::string infField(const InfContext& line, uint32_t index) {
  char buffer[inf::kMaxField + 1] = {};
  uint32_t needed = 0;
  if (!SetupGetStringFieldA(&line, index, buffer, sizeof buffer, &needed))
    return {};
  return buffer;
}

}  // namespace plat::setupapi_detail
