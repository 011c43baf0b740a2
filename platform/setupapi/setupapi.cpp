// The device-installation queries over the device-interface keys of the machine's registry.
#include "plat/setupapi.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plat/ascii.h"
#include "plat/export_guard.h"
#include "plat/registry.h"
#include "plat/win32.h"
#include "setupapi_internal.h"
#include "usb_registry.h"

namespace plat {

namespace {

// Serves device-information lists, each built once, kept under a handle and read by the later
// calls until it is destroyed. SetupDiGetClassDevsA makes the list, SetupDiEnumDeviceInterfaces
// turns a position into a one-based number in the caller's struct, and
// SetupDiGetDeviceInterfaceDetailA uses that number to find the path and hands it on in the device
// struct that SetupDiGetDeviceInstanceIdA reads. An interface list is a snapshot: registry changes
// made after it was built do not show in it.
constexpr uint32_t kErrorInvalidUserBuffer = 1784;

using setupapi_detail::DeviceList;
using setupapi_detail::Interface;
using setupapi_detail::lists;
using setupapi_detail::withList;

// The interfaces registered under the class: each subkey of the class's device-interface key
// names one, with its device ("DeviceInstance"), its file name ("#\SymbolicLink") and whether
// its device is attached ("#\Control\Linked").
std::vector<Interface> readInterfaces(const Guid& classGuid, bool presentOnly) {
  std::vector<Interface> out;
  RegKey classKey;
  // A class without a key gives an empty list, not an error, so the caller still gets a valid
  // handle.
  if (classKey.open(HKEY_LOCAL_MACHINE, usbreg::deviceClassesKey(classGuid)) != err::kSuccess)
    return out;
  for (const std::string& name : classKey.subKeyNames()) {
    RegKey iface, link, control;
    // An incomplete entry is passed over here and below, so it does not hide the others of the
    // class.
    if (iface.open(classKey.get(), name) != err::kSuccess || link.open(iface.get(), "#") != err::kSuccess)
      continue;
    auto instance = iface.readString("DeviceInstance");
    auto path = link.readString("SymbolicLink");
    if (!instance || !path || path->empty())
      continue;
    if (presentOnly) {
      std::optional<uint32_t> linked;
      if (control.open(link.get(), "Control") == err::kSuccess)
        linked = control.readDword("Linked");
      // A missing "Control" key or "Linked" value counts as 0, so the interface is taken as not
      // attached.
      if (linked.value_or(0) != 1)
        continue;
    }
    // Only the instance id is brought to upper case, the form Device uses too; the path keeps its
    // spelling.
    out.push_back({toUpperAscii(*instance), *path});
  }
  return out;
}

}  // namespace

namespace setupapi_detail {

HandleTable<DeviceList, HDEVINFO>& lists() {
  static HandleTable<DeviceList, HDEVINFO> l(0x5E70);
  return l;
}

}  // namespace setupapi_detail

std::string guidText(const Guid& g, bool upperCase) {
  // The text is 32 digits, 4 hyphens and 2 braces, 38 characters, and 39 with the terminator.
  char text[40];
  std::snprintf(text, sizeof text,
                upperCase ? "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}"
                          : "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                g.data1, g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5],
                g.data4[6], g.data4[7]);
  return text;
}

}  // namespace plat

using namespace plat;

extern "C" {

HDEVINFO SetupDiGetClassDevsA(const Guid* classGuid, const char* enumerator, void* hwndParent, uint32_t flags) {
  (void)enumerator;
  (void)hwndParent;
  return guardWin32Export(kInvalidDevInfo, [&] {
    // Without this flag the caller wants devices, and a null class is left for deviceList to
    // judge.
    if (!(flags & digcf::kDeviceInterface))
      return setupapi_detail::deviceList(classGuid, flags);
    if (!classGuid) {
      setLastError(err::kInvalidParameter);
      return kInvalidDevInfo;
    }
    DeviceList list;
    list.classGuid = *classGuid;
    // ofDevices stays false, which tells SetupDiGetDeviceInstanceIdA to look in interfaces.
    list.interfaces = readInterfaces(*classGuid, flags & digcf::kPresent);
    HDEVINFO h = lists().add(std::move(list));
    setLastError(err::kSuccess);
    return h;
  });
}

int32_t SetupDiEnumDeviceInterfaces(HDEVINFO handle, SpDevinfoData* devInfo, const Guid* interfaceClassGuid,
                                    uint32_t memberIndex, SpDeviceInterfaceData* data) {
  (void)devInfo;
  return withList(handle, [&](DeviceList& list) -> int32_t {
    if (!interfaceClassGuid || !data) {
      setLastError(err::kInvalidParameter);
      return 0;
    }
    if (data->cbSize != sizeof(SpDeviceInterfaceData)) {
      setLastError(kErrorInvalidUserBuffer);
      return 0;
    }
    // Callers count memberIndex up until this error ends their loop. A class other than the list's
    // ends it at once, as if it had no members.
    if (!(*interfaceClassGuid == list.classGuid) || memberIndex >= list.interfaces.size()) {
      setLastError(err::kNoMoreItems);
      return 0;
    }
    data->interfaceClassGuid = list.classGuid;
    data->flags = 1;
    // The position plus one, so that a struct filled with zeros is told from member 0, which gets
    // 1.
    data->reserved = memberIndex + 1;
    return 1;
  });
}

int32_t SetupDiGetDeviceInterfaceDetailA(HDEVINFO handle, SpDeviceInterfaceData* data,
                                         SpDeviceInterfaceDetailDataA* detail, uint32_t detailSize,
                                         uint32_t* requiredSize, SpDevinfoData* devInfo) {
  return withList(handle, [&](DeviceList& list) -> int32_t {
    // The number must come from an earlier enumeration: 0 was never filled in, and one above the
    // count belongs to no member of this list.
    if (!data || data->reserved == 0 || data->reserved > list.interfaces.size()) {
      setLastError(err::kInvalidParameter);
      return 0;
    }
    const Interface& iface = list.interfaces[data->reserved - 1];
    // The fixed part before the path, the path and its terminator: a path of 20 characters needs
    // the offset plus 21.
    const uint32_t needed =
        static_cast<uint32_t>(offsetof(SpDeviceInterfaceDetailDataA, devicePath) + iface.devicePath.size() + 1);
    if (requiredSize)
      *requiredSize = needed;
    // The size is stored before this failure, so a caller can ask with a null detail first and
    // call again with a buffer that fits.
    if (!detail || detailSize < needed) {
      setLastError(err::kInsufficientBuffer);
      return 0;
    }
    // Checked only once a large enough buffer is there, since a query for the size has no struct
    // to check.
    if (detail->cbSize != kDeviceInterfaceDetailFixedSize) {
      setLastError(kErrorInvalidUserBuffer);
      return 0;
    }
    std::memcpy(detail->devicePath, iface.devicePath.c_str(), iface.devicePath.size() + 1);
    if (devInfo) {
      if (devInfo->cbSize != sizeof(SpDevinfoData)) {
        setLastError(kErrorInvalidUserBuffer);
        return 0;
      }
      devInfo->classGuid = list.classGuid;
      devInfo->devInst = static_cast<uint32_t>(data->reserved);
      // The same one-based number again; SetupDiGetDeviceInstanceIdA finds the interface by it in
      // this list.
      devInfo->reserved = data->reserved;
    }
    return 1;
  });
}

int32_t SetupDiGetDeviceInstanceIdA(HDEVINFO handle, SpDevinfoData* devInfo, char* instanceId, uint32_t size,
                                    uint32_t* requiredSize) {
  return withList(handle, [&](DeviceList& list) -> int32_t {
    // A list fills one of its two vectors, and ofDevices says which one the number counts in.
    const size_t count = list.ofDevices ? list.devices.size() : list.interfaces.size();
    if (!devInfo || devInfo->cbSize != sizeof(SpDevinfoData) || devInfo->reserved == 0 || devInfo->reserved > count) {
      setLastError(err::kInvalidParameter);
      return 0;
    }
    const std::string& id = list.ofDevices ? list.devices[devInfo->reserved - 1].instanceId
                                           : list.interfaces[devInfo->reserved - 1].instanceId;
    const uint32_t needed = static_cast<uint32_t>(id.size() + 1);
    if (requiredSize)
      *requiredSize = needed;
    // As with the detail call, the size is already reported when a missing or short buffer fails.
    if (!instanceId || size < needed) {
      setLastError(err::kInsufficientBuffer);
      return 0;
    }
    std::memcpy(instanceId, id.c_str(), needed);
    return 1;
  });
}

int32_t SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
  return guardWin32Export(0, [&] {
    // Taking the list out of the table ends the handle, so destroying it a second time fails here.
    if (!lists().take(handle)) {
      setLastError(err::kInvalidHandle);
      return 0;
    }
    return 1;
  });
}

}  // extern "C"
