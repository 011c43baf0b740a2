// Device-information lists of devices over the machine's device tree: the enumeration keys of
// its registry, their properties, the class installer's removal and state changes, and the
// machine's record of what plug and play did.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/export_guard.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/setupapi.h"
#include "plat/win32.h"
#include "setupapi_internal.h"
#include "usb_registry.h"

namespace plat {

namespace setupapi_detail {

namespace {

constexpr uint32_t kErrorInvalidUserBuffer = 1784;
constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kWaitTimeout = 258;
// The bit of "ConfigFlags" that changeState sets and clears; the other bits are kept.
constexpr uint32_t kConfigFlagDisabled = 0x1;
// Both class roots end in a backslash because a device's "Driver" value is appended to them
// directly.
constexpr char kClassRoot[] = "System\\CurrentControlSet\\Services\\Class\\";
constexpr char kNtClassRoot[] = "SYSTEM\\CurrentControlSet\\Control\\Class\\";
constexpr char kNtDeviceClasses[] = "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses";
constexpr char k9xDeviceClasses[] = "System\\CurrentControlSet\\Control\\DeviceClasses";

// Both paths are worked out on each call, so they follow the current machine.
std::filesystem::path pnpLogFile() { return Machine::current().runDir() / "pnp.log"; }
std::filesystem::path pendingFile() { return Machine::current().runDir() / "pnp.pending"; }

// Appends one line of the form "remove <instance id>". The temporary stream closes at once, so
// pnpLog() sees the line straight away.
void record(const char* what, const std::string& instanceId) {
  std::ofstream(pnpLogFile(), std::ios::app) << what << ' ' << instanceId << '\n';
}

// These words become the first word of the lines pnpLog() returns, so changing one changes the
// log's format.
const char* stateName(uint32_t state) {
  switch (state) {
    case dics::kEnable:
      return "enable";
    case dics::kDisable:
      return "disable";
    case dics::kPropChange:
      return "restart";
    case dics::kStart:
      return "start";
    case dics::kStop:
      return "stop";
    default:
      return "state";
  }
}

// Reads the registry form of a GUID: 36 characters and two braces make 38. The length is checked
// as well because sscanf ignores trailing text and accepts shorter digit groups. On failure *out
// is left untouched.
bool parseGuid(const std::string& text, Guid* out) {
  unsigned v[11];
  if (text.size() != 38 || std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &v[0], &v[1], &v[2],
                                       &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10]) != 11)
    return false;
  out->data1 = v[0];
  out->data2 = static_cast<uint16_t>(v[1]);
  out->data3 = static_cast<uint16_t>(v[2]);
  // The last two groups are plain bytes in written order: v[3] goes to data4[0] and v[10] to
  // data4[7].
  for (int i = 0; i < 8; ++i)
    out->data4[i] = static_cast<uint8_t>(v[3 + i]);
  return true;
}

// Reads the class from the registry at each call. A missing or malformed "ClassGUID" leaves the
// Guid as it was default-constructed.
Guid classOf(const Device& d) {
  Guid g;
  RegKey k;
  if (k.open(HKEY_LOCAL_MACHINE, d.key) == err::kSuccess)
    if (auto text = k.readString("ClassGUID"))
      (void)parseGuid(*text, &g);
  return g;
}

// The registry value behind a property number and how it is read.
struct PropertyValue {
  const char* name;
  // Decides whether the value is read as one string or a list, and is also the type reported to
  // the caller.
  uint32_t type;
};

// The enumerator name is missing here because it is cut from the instance id instead of being read
// from a value.
std::optional<PropertyValue> propertyValue(uint32_t property) {
  switch (property) {
    case spdrp::kDeviceDesc:
      return PropertyValue{"DeviceDesc", reg::kSz};
    case spdrp::kHardwareId:
      return PropertyValue{"HardwareID", reg::kMultiSz};
    case spdrp::kCompatibleIds:
      return PropertyValue{"CompatibleIDs", reg::kMultiSz};
    case spdrp::kService:
      return PropertyValue{"Service", reg::kSz};
    case spdrp::kClass:
      return PropertyValue{"Class", reg::kSz};
    case spdrp::kClassGuid:
      return PropertyValue{"ClassGUID", reg::kSz};
    case spdrp::kDriver:
      return PropertyValue{"Driver", reg::kSz};
    case spdrp::kMfg:
      return PropertyValue{"Mfg", reg::kSz};
    case spdrp::kFriendlyName:
      return PropertyValue{"FriendlyName", reg::kSz};
    default:
      return std::nullopt;
  }
}

// The device of a list that devInfo names; null (with the last error) for none.
const Device* deviceOf(DeviceList& list, const SpDevinfoData* devInfo) {
  // The size is checked before the other fields are read, since a caller's structure of another
  // size may not contain them.
  if (!devInfo || devInfo->cbSize != sizeof(SpDevinfoData)) {
    setLastError(devInfo ? kErrorInvalidUserBuffer : err::kInvalidParameter);
    return nullptr;
  }
  // "reserved" holds the device's index plus one, so 0 marks a structure that was not filled in.
  // With three devices, 1 to 3 are accepted.
  if (!list.ofDevices || devInfo->reserved == 0 || devInfo->reserved > list.devices.size()) {
    setLastError(err::kInvalidParameter);
    return nullptr;
  }
  // The pointer refers into the list's vector: it is good while the list is held and until a
  // device is appended.
  return &list.devices[devInfo->reserved - 1];
}

// The caller must have checked the index and cbSize. The structure refers to the list by position,
// so entries must not be moved or erased afterwards.
void fill(DeviceList& list, size_t index, SpDevinfoData* devInfo) {
  const Device& d = list.devices[index];
  devInfo->classGuid = classOf(d);
  devInfo->devInst = deviceNode(d.instanceId);
  devInfo->reserved = index + 1;
}

// Deletes a device's interface keys (those whose "DeviceInstance" is the device).
void removeInterfaces(const std::string& instanceId) {
  RegKey classes;
  const char* root = Machine::current().windowsVersion().isNT() ? kNtDeviceClasses : k9xDeviceClasses;
  if (classes.open(HKEY_LOCAL_MACHINE, root) != err::kSuccess)
    return;
  for (const std::string& cls : classes.subKeyNames()) {
    RegKey c;
    if (c.open(classes.get(), cls) != err::kSuccess)
      continue;
    for (const std::string& name : c.subKeyNames()) {
      RegKey iface;
      if (iface.open(c.get(), name) != err::kSuccess)
        continue;
      const auto of = iface.readString("DeviceInstance");
      // Closed before the tree is deleted, so that this function holds no handle on the key it is
      // about to remove.
      iface.close();
      // Interface keys without a "DeviceInstance" value belong to no known device and stay.
      if (of && equalNoCase(*of, instanceId))
        (void)usbreg::deleteTree(c.get(), name);
    }
  }
}

// Guards g_nodes. A node number is a position in that vector, so entries are appended and not
// erased or reordered; otherwise numbers already handed out would name other devices.
std::mutex g_nodeLock;
std::vector<std::string> g_nodes;  // node n is g_nodes[n - 1]

// The driver key of a device as the machine's family places it; empty without a "Driver".
std::string driverKeyOf(const Device& d) {
  RegKey k;
  if (k.open(HKEY_LOCAL_MACHINE, d.key) != err::kSuccess)
    return {};
  const auto driver = k.readString("Driver");
  if (!driver || driver->empty())
    return {};
  // On the 9x family a "Driver" of "USB\0000" gives
  // "System\CurrentControlSet\Services\Class\USB\0000".
  return (Machine::current().windowsVersion().isNT() ? std::string(kNtClassRoot) : std::string(kClassRoot)) + *driver;
}

}  // namespace

// Makes the lookup available outside the unnamed namespace.
std::string deviceDriverKey(const Device& d) { return driverKeyOf(d); }

// The NT family keeps the device tree under the control set, the 9x family directly under the
// local machine key.
std::string enumRoot() {
  return Machine::current().windowsVersion().isNT() ? "SYSTEM\\CurrentControlSet\\Enum" : "Enum";
}

// Walks the three levels enumerator, device id and instance, and reads the registry afresh at each
// call. Keys that cannot be opened are skipped, and a missing root gives an empty list.
std::vector<Device> allDevices() {
  std::vector<Device> out;
  const std::string root = enumRoot();
  RegKey r;
  if (r.open(HKEY_LOCAL_MACHINE, root) != err::kSuccess)
    return out;
  for (const std::string& enumerator : r.subKeyNames()) {
    RegKey e;
    if (e.open(r.get(), enumerator) != err::kSuccess)
      continue;
    for (const std::string& id : e.subKeyNames()) {
      RegKey device;
      if (device.open(e.get(), id) != err::kSuccess)
        continue;
      for (const std::string& instance : device.subKeyNames()) {
        RegKey inst;
        if (inst.open(device.get(), instance) != err::kSuccess)
          continue;
        // The id is upper-cased so that it matches the spelling in the node table. The key path
        // beside it keeps the registry's own spelling.
        const std::string instanceId = toUpperAscii(enumerator + "\\" + id + "\\" + instance);
        // A device without a recorded parent gets an empty parentId, which makes it a child of the
        // root.
        out.push_back({instanceId, root + "\\" + enumerator + "\\" + id + "\\" + instance,
                       toUpperAscii(inst.readString(usbreg::kParentIdValue).value_or(""))});
      }
    }
  }
  return out;
}

// Scans the entire tree for each lookup and returns a copy, so the result shows the device as it
// was at that moment.
std::optional<Device> findDevice(const std::string& instanceId) {
  for (Device& d : allDevices())
    if (equalNoCase(d.instanceId, instanceId))
      return d;
  return std::nullopt;
}

HDEVINFO deviceList(const Guid* classGuid, uint32_t flags) {
  // A missing class is acceptable just when all classes are asked for; the comparison in the loop
  // below relies on this when it dereferences classGuid.
  if (!classGuid && !(flags & digcf::kAllClasses)) {
    setLastError(err::kInvalidParameter);
    return kInvalidDevInfo;
  }
  DeviceList list;
  list.ofDevices = true;
  // The list is a snapshot: devices that appear later join it just through SetupDiOpenDeviceInfoA.
  for (Device& d : allDevices())
    if ((flags & digcf::kAllClasses) || classOf(d) == *classGuid)
      list.devices.push_back(std::move(d));
  // Kept even when the flags ask for all classes and the class did not filter anything.
  if (classGuid)
    list.classGuid = *classGuid;
  HDEVINFO h = lists().add(std::move(list));
  setLastError(err::kSuccess);
  return h;
}

// Gives the number of an id and assigns the next one on first use. With the root and one device
// known, a new id gets 3. The device itself need not exist.
uint32_t deviceNode(const std::string& instanceId) {
  const std::string id = toUpperAscii(instanceId);
  std::lock_guard g(g_nodeLock);
  // The root must take the first position, which makes it node 1.
  if (g_nodes.empty())
    g_nodes.push_back(kRootDeviceId);
  for (size_t i = 0; i < g_nodes.size(); ++i)
    if (g_nodes[i] == id)
      return static_cast<uint32_t>(i + 1);
  g_nodes.push_back(id);
  return static_cast<uint32_t>(g_nodes.size());
}

std::optional<std::string> deviceNodeId(uint32_t node) {
  std::lock_guard g(g_nodeLock);
  // Seeded here too, so that node 1 resolves even if no number was asked for before.
  if (g_nodes.empty())
    g_nodes.push_back(kRootDeviceId);
  if (node == 0 || node > g_nodes.size())
    return std::nullopt;
  return g_nodes[node - 1];
}

// Deletes the driver key, the interface keys and then the instance key, and logs the removal once
// that last deletion succeeded. False means the instance key could not be opened or deleted.
bool removeDevice(const Device& device) {
  RegKey inst;
  if (inst.open(HKEY_LOCAL_MACHINE, device.key) != err::kSuccess)
    return false;
  inst.close();
  // Must precede the deletion of the instance key, because the path comes from that key's "Driver"
  // value. A device without a driver key is still removed.
  if (const std::string driver = driverKeyOf(device); !driver.empty())
    (void)usbreg::deleteTree(HKEY_LOCAL_MACHINE, driver);
  removeInterfaces(device.instanceId);
  if (!usbreg::deleteTree(HKEY_LOCAL_MACHINE, device.key))
    return false;
  // The device id's key goes with its last instance.
  const std::string parent = device.key.substr(0, device.key.rfind('\\'));
  RegKey p;
  // The parent goes just when no sibling instance is left; its handle is closed first, as with the
  // instance key.
  if (p.open(HKEY_LOCAL_MACHINE, parent) == err::kSuccess && p.subKeyNames().empty()) {
    p.close();
    (void)usbreg::deleteTree(HKEY_LOCAL_MACHINE, parent);
  }
  record("remove", device.instanceId);
  return true;
}

// Enable and disable are stored in the registry; the other states, such as restart or stop, leave
// just a line in the log.
void changeState(const Device& device, uint32_t state) {
  RegKey inst;
  if (inst.open(HKEY_LOCAL_MACHINE, device.key, access::kKeyAllAccess) == err::kSuccess &&
      (state == dics::kEnable || state == dics::kDisable)) {
    uint32_t flags = inst.readDword("ConfigFlags").value_or(0);
    // With flags 0x4, disabling gives 0x5 and enabling again gives 0x4. A missing value counts as
    // 0.
    flags = state == dics::kDisable ? (flags | kConfigFlagDisabled) : (flags & ~kConfigFlagDisabled);
    (void)inst.writeDword("ConfigFlags", flags);
  }
  record(stateName(state), device.instanceId);
}

namespace {

// The device a list names, copied out so that the list is not locked while others run.
std::optional<Device> listedDevice(HDEVINFO handle, const SpDevinfoData* devInfo) {
  // There are two levels of result: an empty outer one means an unknown handle, an empty inner one
  // means that deviceOf refused devInfo and has already set the last error.
  auto r = lists().with(handle, [&](DeviceList& list) -> std::optional<Device> {
    const Device* d = deviceOf(list, devInfo);
    return d ? std::optional<Device>(*d) : std::nullopt;
  });
  if (!r) {
    setLastError(err::kInvalidHandle);
    return std::nullopt;
  }
  return *r;
}

// The values come from the device's driver key, except mfg, which comes from the device's own key.
struct SelectedDriver {
  std::string description, provider, mfg, infPath, section, hardwareId;
};

// A device counts as having a driver when its driver key exists and names an INF. Otherwise the
// callers report kErrorNoDriverSelected.
std::optional<SelectedDriver> selectedDriver(const Device& d) {
  const std::string key = driverKeyOf(d);
  RegKey k;
  if (key.empty() || k.open(HKEY_LOCAL_MACHINE, key) != err::kSuccess)
    return std::nullopt;
  SelectedDriver out;
  out.infPath = k.readString("InfPath").value_or("");
  if (out.infPath.empty())
    return std::nullopt;
  // A bare INF name is one of the system's INF folder; a path stays as it is.
  if (out.infPath.find_first_of("\\:/") == std::string::npos)
    out.infPath = "C:\\WINDOWS\\INF\\" + out.infPath;
  // The remaining values are optional and become empty strings when missing.
  out.description = k.readString("DriverDesc").value_or("");
  out.provider = k.readString("ProviderName").value_or("");
  out.section = k.readString("InfSection").value_or("");
  out.hardwareId = k.readString("MatchingDeviceId").value_or("");
  RegKey dev;
  if (dev.open(HKEY_LOCAL_MACHINE, d.key) == err::kSuccess)
    out.mfg = dev.readString("Mfg").value_or("");
  return out;
}

// Cuts blanks and tabs at both ends and keeps inner ones: in " a b " the bounds are 1 and 3,
// giving the three characters "a b". Text of blanks alone becomes empty.
std::string trimAscii(std::string text) {
  const size_t a = text.find_first_not_of(" \t");
  const size_t b = text.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
}

// Cuts text that is too long and always terminates it. The capacity must be at least 1, as 0 would
// wrap around in the subtraction.
void copyText(char* to, size_t capacity, const std::string& text) {
  const size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(to, text.data(), n);
  to[n] = '\0';
}

// Keeps one co-installer across both passes. Both calls receive the same context, so what the
// co-installer stores there in the first pass is available in the second.
struct CoInstaller {
  HMODULE module = nullptr;
  CoInstallerFn entry = nullptr;
  CoInstallerContextData context;
  bool postProcessing = false;
};

// DIF_INSTALLDEVICE: the co-installers around the class installer's install.
int32_t installDevice(HDEVINFO handle, SpDevinfoData* devInfo) {
  // Works on a copy of the device, because co-installers receive the handle and may call back into
  // functions that need the list.
  const auto d = listedDevice(handle, devInfo);
  if (!d)
    return 0;
  std::vector<CoInstaller> coInstallers;
  {
    // The inner scope closes the driver key before a co-installer runs.
    RegKey k;
    const std::string key = driverKeyOf(*d);
    if (!key.empty() && k.open(HKEY_LOCAL_MACHINE, key) == err::kSuccess)
      for (const std::string& line : k.readMultiString("CoInstallers32").value_or(std::vector<std::string>{})) {
        // An entry is "library, function". For "my.dll, Setup" the parts are "my.dll" and "Setup";
        // without a comma the whole line is the library and the default function name applies.
        const size_t comma = line.find(',');
        std::string library = trimAscii(line.substr(0, comma));
        std::string entry = comma == std::string::npos ? "CoDeviceInstall" : trimAscii(line.substr(comma + 1));
        if (library.empty() || entry.empty())
          continue;
        CoInstaller c;
        // A library that does not load, or lacks the function, is passed over and does not fail
        // the install.
        c.module = LoadLibrary(library.c_str());
        if (!c.module)
          continue;
        c.entry = procAddress<CoInstallerFn>(c.module, entry.c_str());
        if (!c.entry) {
          // Not yet in the vector, so the clean-up below would not release it.
          FreeLibrary(c.module);
          continue;
        }
        coInstallers.push_back(c);
      }
  }
  // Releases the libraries on every way out from here. This happens after the second pass, which
  // still calls into them.
  struct Unload {
    std::vector<CoInstaller>& all;
    ~Unload() {
      for (const CoInstaller& c : all)
        FreeLibrary(c.module);
    }
  } unload{coInstallers};

  uint32_t result = err::kSuccess;
  for (CoInstaller& c : coInstallers) {
    const uint32_t r = c.entry(dif::kInstallDevice, handle, devInfo, &c.context);
    // This code is a success that also asks for a second call once the install is done.
    if (r == kErrorDiPostprocessingRequired) {
      c.postProcessing = true;
    } else if (r != err::kSuccess) {
      // Another error stops the pass: later co-installers are not called, but earlier ones that
      // asked for post-processing still get their second call and see the error.
      result = r;
      break;
    }
  }
  if (result == err::kSuccess)
    record("install", d->instanceId);
  // The second pass runs in reverse: if A and then B asked for it, B is called before A.
  for (auto c = coInstallers.rbegin(); c != coInstallers.rend(); ++c) {
    if (!c->postProcessing)
      continue;
    c->context.postProcessing = 1;
    // The result is handed along the chain. What B returns is what A finds in installResult, and
    // the last return value decides the outcome, so a co-installer can replace an earlier result.
    c->context.installResult = result;
    result = c->entry(dif::kInstallDevice, handle, devInfo, &c->context);
  }
  if (result != err::kSuccess) {
    setLastError(result);
    return 0;
  }
  return 1;
}

}  // namespace

}  // namespace setupapi_detail

// Returns the lines in the order they were recorded, or nothing when the log does not exist yet.
std::vector<std::string> pnpLog() {
  std::vector<std::string> out;
  std::ifstream in(setupapi_detail::pnpLogFile());
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

// The file's existence is the signal that CMP_WaitNoPendingInstallEvents tests; its text is not
// read. Clearing a state that is not set does no harm.
void setDeviceInstallPending(bool pending) {
  if (pending)
    std::ofstream(setupapi_detail::pendingFile()) << "pending\n";
  else
    std::filesystem::remove(setupapi_detail::pendingFile());
}

}  // namespace plat

using namespace plat;
using namespace plat::setupapi_detail;

extern "C" {

int32_t SetupDiEnumDeviceInfo(HDEVINFO handle, uint32_t index, SpDevinfoData* devInfo) {
  return withList(handle, [&](DeviceList& list) -> int32_t {
    if (!devInfo) {
      setLastError(err::kInvalidParameter);
      return 0;
    }
    if (devInfo->cbSize != sizeof(SpDevinfoData)) {
      setLastError(kErrorInvalidUserBuffer);
      return 0;
    }
    if (!list.ofDevices || index >= list.devices.size()) {
      setLastError(err::kNoMoreItems);
      return 0;
    }
    fill(list, index, devInfo);
    return 1;
  });
}

int32_t SetupDiOpenDeviceInfoA(HDEVINFO handle, const char* instanceId, void* hwndParent, uint32_t flags,
                               SpDevinfoData* devInfo) {
  (void)hwndParent;
  (void)flags;
  return withList(handle, [&](DeviceList& list) -> int32_t {
    if (!instanceId || !list.ofDevices) {
      setLastError(err::kInvalidParameter);
      return 0;
    }
    size_t at = list.devices.size();
    for (size_t i = 0; i < list.devices.size(); ++i)
      if (equalNoCase(list.devices[i].instanceId, instanceId))
        at = i;
    if (at == list.devices.size()) {
      auto found = findDevice(instanceId);
      if (!found) {
        setLastError(kErrorNoSuchDevinst);
        return 0;
      }
      list.devices.push_back(std::move(*found));
    }
    if (devInfo) {
      if (devInfo->cbSize != sizeof(SpDevinfoData)) {
        setLastError(kErrorInvalidUserBuffer);
        return 0;
      }
      fill(list, at, devInfo);
    }
    return 1;
  });
}

int32_t SetupDiGetDeviceRegistryPropertyA(HDEVINFO handle, SpDevinfoData* devInfo, uint32_t property, uint32_t* regType,
                                          uint8_t* buffer, uint32_t size, uint32_t* requiredSize) {
  return withList(handle, [&](DeviceList& list) -> int32_t {
    const Device* d = deviceOf(list, devInfo);
    if (!d)
      return 0;
    if (property == spdrp::kEnumeratorName) {
      const std::string name = d->instanceId.substr(0, d->instanceId.find('\\'));
      if (regType)
        *regType = reg::kSz;
      if (requiredSize)
        *requiredSize = static_cast<uint32_t>(name.size() + 1);
      if (!buffer || size < name.size() + 1) {
        setLastError(err::kInsufficientBuffer);
        return 0;
      }
      std::memcpy(buffer, name.c_str(), name.size() + 1);
      return 1;
    }
    const auto which = propertyValue(property);
    if (!which) {
      setLastError(err::kInvalidParameter);
      return 0;
    }
    RegKey k;
    if (k.open(HKEY_LOCAL_MACHINE, d->key) != err::kSuccess) {
      setLastError(kErrorNoSuchDevinst);
      return 0;
    }
    std::vector<uint8_t> data;
    if (which->type == reg::kMultiSz) {
      const auto texts = k.readMultiString(which->name);
      if (!texts) {
        setLastError(err::kInvalidData);
        return 0;
      }
      for (const std::string& t : *texts) {
        data.insert(data.end(), t.begin(), t.end());
        data.push_back(0);
      }
      data.push_back(0);
    } else {
      const auto text = k.readString(which->name);
      if (!text) {
        setLastError(err::kInvalidData);
        return 0;
      }
      data.assign(text->begin(), text->end());
      data.push_back(0);
    }
    if (regType)
      *regType = which->type;
    if (requiredSize)
      *requiredSize = static_cast<uint32_t>(data.size());
    if (!buffer || size < data.size()) {
      setLastError(err::kInsufficientBuffer);
      return 0;
    }
    std::memcpy(buffer, data.data(), data.size());
    return 1;
  });
}

int32_t SetupDiSetClassInstallParamsA(HDEVINFO handle, SpDevinfoData* devInfo, const uint8_t* params, uint32_t size) {
  return withList(handle, [&](DeviceList& list) -> int32_t {
    uintptr_t slot = 0;
    if (devInfo) {
      if (!deviceOf(list, devInfo))
        return 0;
      slot = devInfo->reserved;
    }
    if (!params) {
      list.installParams.erase(slot);
      return 1;
    }
    // The class-install header: u32 its size (8), u32 the install function.
    if (size < kClassInstallHeaderSize || loadLe32(params) != kClassInstallHeaderSize) {
      setLastError(err::kInvalidParameter);
      return 0;
    }
    list.installParams[slot].assign(params, params + size);
    return 1;
  });
}

int32_t SetupDiCallClassInstaller(uint32_t installFunction, HDEVINFO handle, SpDevinfoData* devInfo) {
  if (installFunction == dif::kInstallDevice)
    return guardWin32Export(0, [&] { return installDevice(handle, devInfo); });
  return withList(handle, [&](DeviceList& list) -> int32_t {
    const Device* d = deviceOf(list, devInfo);
    if (!d)
      return 0;
    switch (installFunction) {
      case dif::kRemove:
        if (!removeDevice(*d)) {
          setLastError(kErrorNoSuchDevinst);
          return 0;
        }
        return 1;
      case dif::kPropertyChange: {
        // The change the parameters set for the device (or for the list) ask for: u32 header
        // size, u32 function, u32 state, u32 scope, u32 hardware profile.
        auto p = list.installParams.find(devInfo->reserved);
        if (p == list.installParams.end())
          p = list.installParams.find(0);
        if (p == list.installParams.end() || p->second.size() < kPropChangeParamsSize ||
            loadLe32(p->second, 4) != dif::kPropertyChange) {
          setLastError(err::kInvalidParameter);
          return 0;
        }
        changeState(*d, loadLe32(p->second, 8));
        return 1;
      }
      default:
        setLastError(kErrorDiDoDefault);
        return 0;
    }
  });
}

int32_t SetupDiRemoveDevice(HDEVINFO handle, SpDevinfoData* devInfo) {
  return SetupDiCallClassInstaller(dif::kRemove, handle, devInfo);
}

int32_t SetupDiDeleteDevRegKey(HDEVINFO handle, SpDevinfoData* devInfo, uint32_t scope, uint32_t hwProfile,
                               uint32_t keyType) {
  (void)scope;
  (void)hwProfile;
  return withList(handle, [&](DeviceList& list) -> int32_t {
    const Device* d = deviceOf(list, devInfo);
    if (!d)
      return 0;
    bool any = false;
    if (keyType == diregKey::kDev || keyType == diregKey::kBoth)
      any |= usbreg::deleteTree(HKEY_LOCAL_MACHINE, d->key + "\\Device Parameters");
    if (keyType == diregKey::kDrv || keyType == diregKey::kBoth) {
      if (const std::string driver = driverKeyOf(*d); !driver.empty())
        any |= usbreg::deleteTree(HKEY_LOCAL_MACHINE, driver);
    }
    if (!any) {
      setLastError(err::kInvalidParameter);
      return 0;
    }
    return 1;
  });
}

int32_t SetupDiGetSelectedDriverA(HDEVINFO handle, SpDevinfoData* devInfo, SpDrvinfoDataA* driver) {
  return guardWin32Export(0, [&]() -> int32_t {
    const auto d = listedDevice(handle, devInfo);
    if (!d)
      return 0;
    if (!driver || driver->cbSize != sizeof(SpDrvinfoDataA)) {
      setLastError(driver ? kErrorInvalidUserBuffer : err::kInvalidParameter);
      return 0;
    }
    // Read from the registry at the time of the call, so no earlier selection step is needed.
    const auto sel = selectedDriver(*d);
    if (!sel) {
      setLastError(kErrorNoDriverSelected);
      return 0;
    }
    // Names longer than the fixed fields are cut to fit, with the terminator kept.
    copyText(driver->description, sizeof driver->description, sel->description);
    copyText(driver->mfgName, sizeof driver->mfgName, sel->mfg);
    copyText(driver->providerName, sizeof driver->providerName, sel->provider);
    return 1;
  });
}

int32_t SetupDiGetDriverInfoDetailA(HDEVINFO handle, SpDevinfoData* devInfo, SpDrvinfoDataA* driver,
                                    SpDrvinfoDetailDataA* detail, uint32_t detailSize, uint32_t* requiredSize) {
  return guardWin32Export(0, [&]() -> int32_t {
    const auto d = listedDevice(handle, devInfo);
    if (!d)
      return 0;
    const auto sel = selectedDriver(*d);
    if (!sel) {
      setLastError(kErrorNoDriverSelected);
      return 0;
    }
    (void)driver;
    // The hardware id and an empty compatible-id list after it.
    const auto needed = static_cast<uint32_t>(offsetof(SpDrvinfoDetailDataA, hardwareId) + sel->hardwareId.size() + 2);
    if (requiredSize)
      *requiredSize = needed;
    // cbSize must be that of the fixed part, while detailSize covers the whole buffer including
    // the id. Without a buffer this check is skipped and the call reports the size needed.
    if (detail && detail->cbSize != kDrvinfoDetailFixedSize) {
      setLastError(kErrorInvalidUserBuffer);
      return 0;
    }
    if (!detail || detailSize < needed) {
      setLastError(err::kInsufficientBuffer);
      return 0;
    }
    detail->infDate = 0;
    detail->compatIdsOffset = 0;
    detail->compatIdsLength = 0;
    detail->reserved = 0;
    copyText(detail->sectionName, sizeof detail->sectionName, sel->section);
    copyText(detail->infFileName, sizeof detail->infFileName, sel->infPath);
    copyText(detail->drvDescription, sizeof detail->drvDescription, sel->description);
    char* id = detail->hardwareId;
    // The size check above guarantees room for the id, its terminator and the second NUL, so this
    // copy does not cut the text as the fixed fields do.
    std::memcpy(id, sel->hardwareId.c_str(), sel->hardwareId.size() + 1);
    id[sel->hardwareId.size() + 1] = '\0';
    return 1;
  });
}

// Answers at once from the marker file that setDeviceInstallPending writes.
uint32_t CMP_WaitNoPendingInstallEvents(uint32_t timeoutMs) {
  (void)timeoutMs;  // nothing on the machine installs devices in the background
  // With an error code, exists() reports trouble by returning false instead of throwing out of a C
  // function; such a failure counts as nothing pending.
  std::error_code ec;
  return std::filesystem::exists(setupapi_detail::pendingFile(), ec) ? kWaitTimeout : kWaitObject0;
}

}  // extern "C"
