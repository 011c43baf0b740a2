// The device-installation queries over the device-interface keys of the machine's registry.
#include "plat/setupapi.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "plat/registry.h"
#include "plat/win32.h"
#include "usb_registry.h"

namespace plat {

namespace {

constexpr uint32_t kErrorInvalidUserBuffer = 1784;

struct Interface {
  std::string instanceId;
  std::string devicePath;
};

struct DeviceList {
  Guid classGuid;
  std::vector<Interface> interfaces;
};

// Lists live in the process; handles are numbers handed out once, never addresses.
struct Lists {
  std::mutex mutex;
  std::map<uintptr_t, DeviceList> byHandle;
  uintptr_t next = 0x5E70;
};

Lists& lists() {
  static Lists l;
  return l;
}

std::string upper(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The interfaces registered under the class: each subkey of the class's device-interface key
// names one, with its device ("DeviceInstance"), its file name ("#\SymbolicLink") and whether
// its device is attached ("#\Control\Linked").
std::vector<Interface> readInterfaces(const Guid& classGuid, bool presentOnly) {
  std::vector<Interface> out;
  RegKey classKey;
  if (classKey.open(HKEY_LOCAL_MACHINE, usbreg::deviceClassesKey(classGuid)) != err::kSuccess)
    return out;
  for (const std::string& name : classKey.subKeyNames()) {
    RegKey iface, link, control;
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
      if (linked.value_or(0) != 1)
        continue;
    }
    out.push_back({upper(*instance), *path});
  }
  return out;
}

// Runs f on the list behind a handle with the lists locked; ERROR_INVALID_HANDLE for another.
template <class F>
int32_t withList(HDEVINFO handle, F f) {
  Lists& l = lists();
  std::lock_guard lock(l.mutex);
  auto it = l.byHandle.find(reinterpret_cast<uintptr_t>(handle));
  if (it == l.byHandle.end()) {
    setLastError(err::kInvalidHandle);
    return 0;
  }
  return f(it->second);
}

}  // namespace

std::string guidText(const Guid& g, bool upperCase) {
  char text[40];
  std::snprintf(text, sizeof text, upperCase ? "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}"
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
  if (!classGuid || !(flags & digcf::kDeviceInterface)) {
    setLastError(err::kInvalidParameter);
    return kInvalidDevInfo;
  }
  DeviceList list{*classGuid, readInterfaces(*classGuid, flags & digcf::kPresent)};
  Lists& l = lists();
  std::lock_guard lock(l.mutex);
  const uintptr_t h = l.next++;
  l.byHandle.emplace(h, std::move(list));
  setLastError(err::kSuccess);
  return reinterpret_cast<HDEVINFO>(h);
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
    if (!(*interfaceClassGuid == list.classGuid) || memberIndex >= list.interfaces.size()) {
      setLastError(err::kNoMoreItems);
      return 0;
    }
    data->interfaceClassGuid = list.classGuid;
    data->flags = 1;
    data->reserved = memberIndex + 1;
    return 1;
  });
}

int32_t SetupDiGetDeviceInterfaceDetailA(HDEVINFO handle, SpDeviceInterfaceData* data,
                                         SpDeviceInterfaceDetailDataA* detail, uint32_t detailSize,
                                         uint32_t* requiredSize, SpDevinfoData* devInfo) {
  return withList(handle, [&](DeviceList& list) -> int32_t {
    if (!data || data->reserved == 0 || data->reserved > list.interfaces.size()) {
      setLastError(err::kInvalidParameter);
      return 0;
    }
    const Interface& iface = list.interfaces[data->reserved - 1];
    const uint32_t needed =
        static_cast<uint32_t>(offsetof(SpDeviceInterfaceDetailDataA, devicePath) + iface.devicePath.size() + 1);
    if (requiredSize)
      *requiredSize = needed;
    if (!detail || detailSize < needed) {
      setLastError(err::kInsufficientBuffer);
      return 0;
    }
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
      devInfo->reserved = data->reserved;
    }
    return 1;
  });
}

int32_t SetupDiGetDeviceInstanceIdA(HDEVINFO handle, SpDevinfoData* devInfo, char* instanceId, uint32_t size,
                                    uint32_t* requiredSize) {
  return withList(handle, [&](DeviceList& list) -> int32_t {
    if (!devInfo || devInfo->cbSize != sizeof(SpDevinfoData) || devInfo->reserved == 0 ||
        devInfo->reserved > list.interfaces.size()) {
      setLastError(err::kInvalidParameter);
      return 0;
    }
    const std::string& id = list.interfaces[devInfo->reserved - 1].instanceId;
    const uint32_t needed = static_cast<uint32_t>(id.size() + 1);
    if (requiredSize)
      *requiredSize = needed;
    if (!instanceId || size < needed) {
      setLastError(err::kInsufficientBuffer);
      return 0;
    }
    std::memcpy(instanceId, id.c_str(), needed);
    return 1;
  });
}

int32_t SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
  Lists& l = lists();
  std::lock_guard lock(l.mutex);
  if (l.byHandle.erase(reinterpret_cast<uintptr_t>(handle)) == 0) {
    setLastError(err::kInvalidHandle);
    return 0;
  }
  return 1;
}

}  // extern "C"
