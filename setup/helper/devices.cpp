// Device ids and device presence through the device-link libraries, and the removal and state
// changes of plug and play devices through SetupAPI and the configuration manager, each loaded
// by name at the call.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "helper_internal.h"
#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/cfgmgr32.h"
#include "plat/export_guard.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/setupapi.h"
#include "plat/ui.h"
#include "plat/win32.h"
#include "svsetuphelp.h"

namespace {

using plat::HMODULE;

// The device-link entries as the libraries export them.
using OpenPortFn = uint16_t (*)(const char*, uint32_t, uint16_t*, char*, void**, int32_t*);
using ClosePortFn = uint16_t (*)(void*);
using GetDeviceIdFn = uint16_t (*)(void*, void*, uint32_t, uint32_t*);
using InitializeFn = uint16_t (*)();
using EnumDeviceFn = uint16_t (*)(void*, uint32_t*, uint32_t);

// Finds which device answers on a port, and removes plug and play devices or changes their state,
// for a setup script. The port exports share a module handle that travels as a 32-bit number:
// ihSvLinkInitialize returns it, the two device-id exports hand it to elicit, and ihSvLinkShutdown
// must come last because it frees the module. Removal by property and state changes both run
// through walkDevices, which looks at present devices only. Composite removal instead recurses
// down the device tree, using the entry points gathered in PnpCalls.
constexpr size_t kDeviceIdBufferSize = 256;
constexpr size_t kDeviceNameSize = 128;
constexpr size_t kEnumRecordSize = 230;
// The name field ends at 34 + 64 = 98, inside the 230 bytes of a record.
constexpr size_t kEnumRecordNameAt = 34;
constexpr size_t kEnumRecordNameSize = 64;
constexpr uint32_t kEnumCapacity = 10;

// svlink's open statuses as this library reads them.
constexpr uint16_t kOpened = 0;
constexpr uint16_t kOpenedUsb = 1;
constexpr uint16_t kNoDevice = 3;
constexpr uint16_t kOpenedNoId = 4;
constexpr uint16_t kOpenedUnnamed = 5;

// Undoes the narrowing done in ihSvLinkInitialize. Zero becomes a null module, which the callers
// test for.
HMODULE moduleOf(uint32_t handle) { return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(handle)); }

// Has no trailing backslash, so callers add one before a file name.
std::string systemFolder() { return "C:\\WINDOWS\\SYSTEM"; }

// Changes the caller's buffer in place and accepts null. The cast to unsigned char is needed
// because toupper is undefined for negative values, which bytes above 127 can be where char is
// signed.
void upperInPlace(char* text) {
  for (; text && *text; ++text)
    *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

// The port's open, its id (when `readId`) and its close, as the two device-id exports share
// them. `name` is the device-name buffer passed to the open.
int32_t elicit(uint32_t svlink, char* port, bool readId, char (&name)[kDeviceNameSize], char (&id)[kDeviceIdBufferSize],
               uint32_t* idLength) {
  HMODULE m = moduleOf(svlink);
  auto openPort = m ? plat::procAddress<OpenPortFn>(m, "SvLinkOpenPort") : nullptr;
  auto closePort = m ? plat::procAddress<ClosePortFn>(m, "SvLinkClosePort") : nullptr;
  // The id entry is required only when an id is wanted, so ihElicitMDL works without it.
  auto getId = m ? plat::procAddress<GetDeviceIdFn>(m, "SvLinkGetDeviceId") : nullptr;
  if (!openPort || !closePort || (readId && !getId))
    return -4;
  // The id and its length are cleared before the open, so a path that reads no id reports an empty
  // one.
  std::memset(id, 0, sizeof id);
  *idLength = 0;
  // Upper case comes first because strstr is case-sensitive: "lpt1" would otherwise not count as
  // parallel. The caller's port text stays changed.
  upperInPlace(port);
  const bool parallel = port && std::strstr(port, "LPT") != nullptr;

  uint16_t type = 0;
  void* handle = nullptr;
  int32_t created = 0;
  const uint16_t opened = openPort(port ? port : "", 0, &type, name, &handle, &created);
  int32_t result = 0;
  bool keepName = false;
  switch (opened) {
    case kOpened:
    case kOpenedNoId:
      // Only these two statuses keep the name that the open filled in; it is wiped for the others
      // that reach the end of the switch.
      keepName = true;
      if (readId) {
        uint32_t length = 0;
        const uint16_t got = getId(handle, id, sizeof id, &length);
        // The reported length is capped at the buffer: 300 becomes 256.
        if (got == 0)
          *idLength = std::min<uint32_t>(length, sizeof id);
        else if (got != 7 && got != 21)
          result = -2;
        // A failed read may have filled part of the buffer. Its length is still 0 here, because
        // only success sets it.
        if (got != 0)
          std::memset(id, 0, sizeof id);
      }
      break;
    case kOpenedUsb:
      if (parallel)
        return -1;
      break;
    // Neither status is an error: the result stays 0, and the caller can tell only by the empty
    // name or id.
    case kOpenedUnnamed:
    case kNoDevice:
      break;
    default:
      return -1;
  }
  if (!keepName)
    std::memset(name, 0, sizeof name);
  if (handle) {
    const uint16_t closed = closePort(handle);
    // Close status 1 is accepted only for a port that is not parallel. A bad close replaces an
    // earlier result, so an id failure of -2 followed by close status 2 ends as -3.
    if (!(closed == 0 || closed == 3 || closed == 7 || closed == 21 || (closed == 1 && !parallel)))
      result = -3;
  }
  return result;
}

// Loads a system library by name for one call; freed when the holder goes.
struct Library {
  // Null when the load failed. get then returns null for every entry, so callers need to check
  // only the entries.
  HMODULE m;
  explicit Library(const char* name) : m(plat::LoadLibrary(name)) {}
  ~Library() {
    if (m)
      plat::FreeLibrary(m);
  }
  // A copy would free the same module twice.
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  template <class Fn>
  Fn get(const char* entry) const {
    // The pointer is usable only while this holder lives, so the holder must outlast every call
    // made through it.
    return m ? plat::procAddress<Fn>(m, entry) : nullptr;
  }
};

using GetClassDevsFn = decltype(&SetupDiGetClassDevsA);
using EnumDeviceInfoFn = decltype(&SetupDiEnumDeviceInfo);
using GetPropertyFn = decltype(&SetupDiGetDeviceRegistryPropertyA);
using CallClassInstallerFn = decltype(&SetupDiCallClassInstaller);
using DestroyListFn = decltype(&SetupDiDestroyDeviceInfoList);
using SetInstallParamsFn = decltype(&SetupDiSetClassInstallParamsA);
using OpenDeviceInfoFn = decltype(&SetupDiOpenDeviceInfoA);
using RemoveDeviceFn = decltype(&SetupDiRemoveDevice);
using DeleteDevRegKeyFn = decltype(&SetupDiDeleteDevRegKey);
using WaitNoPendingFn = decltype(&CMP_WaitNoPendingInstallEvents);
using LocateFn = decltype(&CM_Locate_DevNodeA);
using ChildFn = decltype(&CM_Get_Child);
using SiblingFn = decltype(&CM_Get_Sibling);
using DeviceIdFn = decltype(&CM_Get_Device_IDA);
using DisableFn = decltype(&CM_Disable_DevNode);

// Lays out SP_PROPCHANGE_PARAMS by hand as five 32-bit little-endian fields: header size, install
// function, state change, scope and hardware profile. The size field covers the header alone, not
// the whole structure; SetupAPI relies on this. The state is passed on unchecked.
std::vector<uint8_t> propChangeParams(uint32_t state) {
  std::vector<uint8_t> p(plat::kPropChangeParamsSize, 0);
  plat::storeLe32(p, 0, plat::kClassInstallHeaderSize);
  plat::storeLe32(p, 4, plat::dif::kPropertyChange);
  plat::storeLe32(p, 8, state);
  plat::storeLe32(p, 12, plat::dics::kFlagGlobal);
  plat::storeLe32(p, 16, 0);
  return p;
}

// The strings of a property's bytes: a multi-string, or for SPDRP_SERVICE one string.
std::vector<std::string> propertyStrings(const std::vector<uint8_t>& data, uint32_t property) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < data.size()) {
    // Without a terminator the search stops at the end of the data. The last string then runs to
    // that end, and the next position lies past it, which ends the loop.
    const size_t end = std::find(data.begin() + static_cast<std::ptrdiff_t>(at), data.end(), uint8_t{0}) - data.begin();
    // An empty string closes a multi-string: the bytes "A", 0, "B", 0, 0 give "A" and "B". The
    // result therefore never holds an empty string.
    if (end == at)
      break;
    out.emplace_back(reinterpret_cast<const char*>(data.data() + at), end - at);
    if (property == plat::spdrp::kService)
      break;
    at = end + 1;
  }
  return out;
}

// Walks every device; on the first string of `property` equal to `value`, removes the device
// or changes its state.
uint32_t walkDevices(uint32_t property, const char* value, bool remove, uint32_t state = 0) {
  Library setup("setupapi.dll");
  auto getDevs = setup.get<GetClassDevsFn>("SetupDiGetClassDevsA");
  auto enumInfo = setup.get<EnumDeviceInfoFn>("SetupDiEnumDeviceInfo");
  auto getProp = setup.get<GetPropertyFn>("SetupDiGetDeviceRegistryPropertyA");
  auto call = setup.get<CallClassInstallerFn>("SetupDiCallClassInstaller");
  auto destroy = setup.get<DestroyListFn>("SetupDiDestroyDeviceInfoList");
  auto setParams = setup.get<SetInstallParamsFn>("SetupDiSetClassInstallParamsA");
  // The parameter entry is needed only for a state change, so a removal goes ahead without it.
  if (!getDevs || !enumInfo || !getProp || !call || !destroy || (!remove && !setParams))
    return 1;
  plat::HDEVINFO list = getDevs(nullptr, nullptr, nullptr, plat::digcf::kAllClasses | plat::digcf::kPresent);
  if (list == plat::kInvalidDevInfo)
    return 1;
  // propertyStrings yields no empty strings, so an empty value matches no device.
  const std::string wanted = value ? value : "";
  std::vector<uint8_t> buffer(256);
  uint32_t error = plat::err::kNoMoreItems;
  plat::SpDevinfoData info;
  for (uint32_t index = 0; enumInfo(list, index, &info); ++index) {
    uint32_t type = 0, needed = 0;
    bool read = getProp(list, &info, property, &type, buffer.data(), static_cast<uint32_t>(buffer.size()), &needed);
    // The buffer grows to the size asked for and the read is tried once more. It keeps that size
    // for the devices that follow.
    if (!read && plat::lastError() == plat::err::kInsufficientBuffer && needed > buffer.size()) {
      buffer.resize(needed);
      read = getProp(list, &info, property, &type, buffer.data(), static_cast<uint32_t>(buffer.size()), &needed);
    }
    if (!read) {
      // SetupAPI reports invalid data when a device lacks the property, which is common across all
      // classes. Such a device is skipped; any other error ends the walk.
      if (plat::lastError() == plat::err::kInvalidData)
        continue;
      // Saved before the list is destroyed, since that call may set the last error itself.
      error = plat::lastError();
      destroy(list);
      return error;
    }
    // Cut to this device's own length. The buffer is reused, so bytes of a longer value from an
    // earlier device may still follow.
    const std::vector<uint8_t> data(buffer.begin(), buffer.begin() + std::min<size_t>(needed, buffer.size()));
    for (const std::string& s : propertyStrings(data, property)) {
      if (!plat::equalNoCase(s, wanted))
        continue;
      if (remove) {
        (void)call(plat::dif::kRemove, list, &info);
      } else {
        // The parameters must be attached to the device first, because the class installer reads
        // the requested state from there.
        const auto p = propChangeParams(state);
        if (setParams(list, &info, p.data(), static_cast<uint32_t>(p.size())))
          (void)call(plat::dif::kPropertyChange, list, &info);
      }
      // Leaves only the string loop, so a device is acted on once even if several of its strings
      // match. The walk goes on to the next device.
      break;
    }
  }
  // The loop ends when the enumeration fails, and this is that failure's code. A full walk thus
  // returns ERROR_NO_MORE_ITEMS rather than 0, whether or not a device matched.
  error = plat::lastError();
  destroy(list);
  return error;
}

// The composite removal's libraries and entries.
struct PnpCalls {
  // Members are initialised in the order declared, so both libraries must stay above the pointers
  // looked up in them.
  Library cfg{"cfgmgr32.dll"};
  Library setup{"setupapi.dll"};
  LocateFn locate = cfg.get<LocateFn>("CM_Locate_DevNodeA");
  ChildFn child = cfg.get<ChildFn>("CM_Get_Child");
  SiblingFn sibling = cfg.get<SiblingFn>("CM_Get_Sibling");
  DeviceIdFn deviceId = cfg.get<DeviceIdFn>("CM_Get_Device_IDA");
  DisableFn disable = cfg.get<DisableFn>("CM_Disable_DevNode");
  GetClassDevsFn getDevs = setup.get<GetClassDevsFn>("SetupDiGetClassDevsA");
  OpenDeviceInfoFn openInfo = setup.get<OpenDeviceInfoFn>("SetupDiOpenDeviceInfoA");
  GetPropertyFn getProp = setup.get<GetPropertyFn>("SetupDiGetDeviceRegistryPropertyA");
  CallClassInstallerFn call = setup.get<CallClassInstallerFn>("SetupDiCallClassInstaller");
  SetInstallParamsFn setParams = setup.get<SetInstallParamsFn>("SetupDiSetClassInstallParamsA");
  RemoveDeviceFn remove = setup.get<RemoveDeviceFn>("SetupDiRemoveDevice");
  DeleteDevRegKeyFn deleteKey = setup.get<DeleteDevRegKeyFn>("SetupDiDeleteDevRegKey");
  DestroyListFn destroy = setup.get<DestroyListFn>("SetupDiDestroyDeviceInfoList");

  // Checked once before the recursion starts, because removeComposite calls the entries without
  // testing them.
  bool complete() const {
    return locate && child && sibling && deviceId && disable && getDevs && openInfo && getProp && call && setParams &&
           remove && deleteKey && destroy;
  }
  std::string idOf(uint32_t node) const {
    char id[512] = {};
    return deviceId(node, id, sizeof id, 0) == plat::cr::kSuccess ? id : "";
  }
};

// Removes a device and, first, every device below it. The siblings of the device are not its
// part: they stay.
int32_t removeComposite(PnpCalls& pnp, const std::string& instanceId, bool nt, int depth = 0) {
  uint32_t node = 0;
  // On NT a phantom lookup also finds devices that are configured but not plugged in. Elsewhere
  // only a present device is located.
  const uint32_t flags = nt ? plat::cm::kLocateDevNodePhantom : plat::cm::kLocateDevNodeNormal;
  if (pnp.locate(&node, instanceId.c_str(), flags) != plat::cr::kSuccess)
    return nt ? 1 : 0;
  constexpr int kMaxDepth = 16;  // the device tree is never deeper
  uint32_t c = 0;
  // At the depth limit the children are no longer visited, but the device itself is still removed.
  if (depth < kMaxDepth && pnp.child(&c, node, 0) == plat::cr::kSuccess) {
    // All ids are collected before the first removal, because removing a child could break the
    // sibling chain this loop follows.
    std::vector<std::string> children{pnp.idOf(c)};
    for (uint32_t s = 0; pnp.sibling(&s, c, 0) == plat::cr::kSuccess; c = s)
      children.push_back(pnp.idOf(s));
    // Children go before their parent. A child's result is ignored, so the other children and the
    // device itself are still tried.
    for (const std::string& id : children) {
      if (nt)
        svsetup::debugLine("Remove child function - in");
      svsetup::debugLine(id.c_str());
      (void)removeComposite(pnp, id, nt, depth + 1);
      if (nt)
        svsetup::debugLine("Remove child function - out");
    }
  }
  // Unlike walkDevices, this does not ask for present devices only, so a device that is unplugged
  // can be opened by its id.
  plat::HDEVINFO list = pnp.getDevs(nullptr, nullptr, nullptr, plat::digcf::kAllClasses);
  if (list == plat::kInvalidDevInfo) {
    if (!nt)
      return 1;
    plat::MessageBox(0, "SetupDiGetClassDevs -- failed", "Error", plat::mb::kOk);
    return 0;
  }
  plat::SpDevinfoData info;
  const bool found = pnp.openInfo(list, instanceId.c_str(), nullptr, 0, &info);
  if (found && nt) {
    // On NT the device is disabled through its class installer before the removal request is sent.
    const auto p = propChangeParams(plat::dics::kDisable);
    if (pnp.setParams(list, &info, p.data(), static_cast<uint32_t>(p.size())))
      (void)pnp.call(plat::dif::kPropertyChange, list, &info);
    (void)pnp.call(plat::dif::kRemove, list, &info);
  } else if (found) {
    (void)pnp.disable(node, 0);
    char driver[256] = {};
    uint32_t type = 0, needed = 0;
    // One byte is held back from the read, so the zeroed buffer always ends in a terminator.
    const bool hasDriver = pnp.getProp(list, &info, plat::spdrp::kDriver, &type, reinterpret_cast<uint8_t*>(driver),
                                       sizeof driver - 1, &needed);
    // The driver key is read before the device (and its key) goes.
    (void)pnp.remove(list, &info);
    (void)pnp.deleteKey(list, &info, plat::dics::kFlagGlobal, 0, plat::diregKey::kBoth);
    // The driver value has the form class\number, so "USB\0003" deletes only that device's key.
    // Without the backslash the path would name the key of a whole class.
    if (hasDriver && std::strchr(driver, '\\')) {
      const std::string key = std::string("System\\CurrentControlSet\\Services\\Class\\") + driver;
      (void)plat::RegDeleteKey(plat::HKEY_LOCAL_MACHINE, key.c_str());
    }
  }
  pnp.destroy(list);
  // On NT the result tells whether the device could be opened; on other systems it is 1 once this
  // point is reached.
  return nt ? (found ? 1 : 0) : 1;
}

}  // namespace

extern "C" {

// Returns 0 when the library cannot be loaded and 0xFFFFFFFF when its initialisation is missing or
// fails. Otherwise it returns the handle that the other port exports take.
uint32_t ihSvLinkInitialize() {
  return plat::guardExport(0u, [&]() -> uint32_t {
    HMODULE m = plat::LoadLibrary((systemFolder() + "\\SVLINK.DLL").c_str());
    if (!m)
      return 0;
    auto init = plat::procAddress<InitializeFn>(m, "SvLinkInitialize");
    if (!init || init() != 0) {
      // The script receives no handle on this path, so the module has to be released here.
      plat::FreeLibrary(m);
      return 0xFFFFFFFFu;
    }
    // The script keeps the module as a 32-bit number: module handles of this system are small
    // numbers handed out once.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m));
  });
}

uint16_t ihSvLinkShutdown(uint32_t svlink) {
  return plat::guardExport(uint16_t{1}, [&]() -> uint16_t {
    HMODULE m = moduleOf(svlink);
    // The shutdown entry must run before the module is freed, since its code lives there. A
    // missing entry does not prevent the freeing.
    if (auto shutdown = m ? plat::procAddress<InitializeFn>(m, "SvLinkShutdown") : nullptr)
      (void)shutdown();
    if (m)
      plat::FreeLibrary(m);
    return 1;
  });
}

// Writes the id text without its length prefix. The out buffer needs room for 255 bytes: at most
// 254 of text and the terminator.
int32_t _ihElicitDeviceID_12(uint32_t svlink, char* port, char* out) {
  return plat::guardExport(-1, [&]() -> int32_t {
    char name[kDeviceNameSize] = {};
    char id[kDeviceIdBufferSize] = {};
    uint32_t length = 0;
    const int32_t result = elicit(svlink, port, true, name, id, &length);
    // These two results leave the output untouched. After -2 or -3 it is still written: -2 gives
    // an empty text, while -3 can come with a valid id.
    if (result == -4 || result == -1)
      return result;
    if (out) {
      out[0] = 0;
      // The text follows the two-byte length; at most the reported length less one of it.
      if (length > 2 && id[2]) {
        const size_t n = strnlen(id + 2, std::min<size_t>(length - 1, sizeof id - 2));
        std::memcpy(out, id + 2, n);
        out[n] = 0;
      }
    }
    return result;
  });
}

// The name buffer is both input and output and must hold 128 bytes. What it contains is offered to
// the open, and it comes back empty when elicit wiped the name.
int32_t ihElicitMDL(uint32_t svlink, char* port, char* deviceName) {
  return plat::guardExport(-1, [&]() -> int32_t {
    char name[kDeviceNameSize] = {};
    // At most 127 bytes are copied into the zeroed array, so it stays terminated.
    if (deviceName)
      std::memcpy(name, deviceName, strnlen(deviceName, kDeviceNameSize - 1));
    char id[kDeviceIdBufferSize] = {};
    uint32_t length = 0;
    const int32_t result = elicit(svlink, port, false, name, id, &length);
    if (result == -4 || result == -1)
      return result;
    if (deviceName) {
      deviceName[0] = 0;
      if (name[0])
        std::memcpy(deviceName, name, strnlen(name, kDeviceNameSize - 1) + 1);
    }
    return result;
  });
}

// A result of 0 does not mean that the device was found. For selectors 1 and 2 the caller must
// look at the name, which is kept on a match and emptied otherwise.
int32_t ihCheckConnectDevice(const char* folder, uint32_t selector, char* deviceName) {
  return plat::guardExport(-1, [&]() -> int32_t {
    std::string path = folder && *folder ? folder : systemFolder();
    // The path is never empty here, as back() requires, because an empty folder was replaced by
    // the system folder.
    if (path.back() != '\\')
      path += '\\';
    path += "SVDISCOVER.DLL";
    // Any other selector returns before the library is loaded and leaves the name as it was.
    if (selector != 1 && selector != 2)
      return 0;
    HMODULE m = plat::LoadLibrary(path.c_str());
    if (!m) {
      char text[512];
      std::snprintf(text, sizeof text, svsetup::stringResource(2147), path.c_str());
      plat::MessageBox(0, text, "ihIsConnectDevice Error", plat::mb::kOk);
      return -1;
    }
    auto enumerate = plat::procAddress<EnumDeviceFn>(m, "SvLinkEnumDevice");
    if (!enumerate) {
      plat::MessageBox(0, "cannot find the specific function.", "ihIsConnectDevice Error", plat::mb::kOk);
      plat::FreeLibrary(m);
      return -1;
    }
    std::vector<uint8_t> records(kEnumCapacity * kEnumRecordSize, 0);
    // Goes in as the room available and comes back as the number of records.
    uint32_t count = kEnumCapacity;
    const uint32_t flags = selector == 1 ? 0x10001u : 0x20002u;
    if (enumerate(records.data(), &count, flags) != 0)
      return -1;
    const std::string wanted = deviceName ? deviceName : "";
    bool found = false;
    // The returned count is capped at ten, so a larger one cannot lead past the 2300 bytes
    // allocated.
    for (uint32_t i = 0; i < std::min(count, kEnumCapacity) && !found; ++i) {
      // For record 1 the name starts at 230 + 34 = 264.
      const char* name = reinterpret_cast<const char*>(records.data() + i * kEnumRecordSize + kEnumRecordNameAt);
      // The length is bounded because a name may fill all 64 bytes without a terminator.
      found = plat::equalNoCase(std::string(name, strnlen(name, kEnumRecordNameSize)), wanted);
    }
    if (!found && deviceName)
      deviceName[0] = 0;
    return 0;  // the library stays loaded
  });
}

// Returns the code of walkDevices: 1 when SetupAPI or its device list is unavailable, otherwise
// the error that ended the walk.
uint32_t ihRemoveDeviceByProperty(uint32_t property, const char* value) {
  return plat::guardExport(1u, [&] { return walkDevices(property, value, true); });
}

// The value must equal one of the device's hardware ids in full, ignoring case; a prefix does not
// match.
uint32_t ihRemoveVendorDevice(const char* value) { return ihRemoveDeviceByProperty(plat::spdrp::kHardwareId, value); }

uint32_t ihRemoveServiceRelatedDevice(const char* service) {
  return ihRemoveDeviceByProperty(plat::spdrp::kService, service);
}

// The state is a DICS code such as enable or disable, and it applies to every present device with
// this hardware id.
uint32_t ihChangeDeviceState(const char* hardwareId, uint32_t state) {
  return plat::guardExport(1u, [&] { return walkDevices(plat::spdrp::kHardwareId, hardwareId, false, state); });
}

uint32_t ihRemoveCompositeDevice(const char* instanceId) {
  return plat::guardExport(0u, [&]() -> uint32_t {
    PnpCalls pnp;
    if (!pnp.complete() || !instanceId)
      return 0;
    // ihOSDetection gives 1 or 2 for systems not based on NT, and 10 to 12 for NT ones, which
    // selects the removal path.
    const uint16_t os = ihOSDetection();
    return static_cast<uint32_t>(removeComposite(pnp, instanceId, os != 1 && os != 2));
  });
}

uint32_t ihIsDeviceInstallInProgress() {
  return plat::guardExport(0u, [&]() -> uint32_t {
    Library setup("setupapi.dll");
    auto wait = setup.get<WaitNoPendingFn>("CMP_WaitNoPendingInstallEvents");
    if (!wait)
      return 0;
    // A timeout of zero makes this a poll. The wait returns 0 when no installation is pending, so
    // any other value, a timeout included, is reported as in progress.
    return wait(0) != 0 ? 1 : 0;
  });
}

}  // extern "C"
