// The device-installation queries of the "Image" setup class over the machine's registry, and
// the machine set-up that lays out the registry entries of the simulated USB devices.
//
// The queries are exported by name so that a caller may also reach them through
// LoadLibrary("SetupApi.dll") and GetProcAddress. A device-information list is an object of the
// calling process; its handle is refused, never dereferenced, once destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace plat {

// A class or interface id in its in-process form.
struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
  friend bool operator==(const Guid&, const Guid&) = default;
};

// The "Image" setup class {6BDD1FC6-810F-11D0-BEC7-08002BE2092F}; the USB device driver's
// interfaces are registered under it.
inline constexpr Guid kImageClassGuid{0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
// The USB device interface class {A5DCBF10-6530-11D2-901F-00C04FB951ED} (Windows 98 and ME).
inline constexpr Guid kUsbDeviceInterfaceGuid{
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}" (upper case) or the lower-case form.
std::string guidText(const Guid& guid, bool upperCase = true);

using HDEVINFO = void*;
inline HDEVINFO const kInvalidDevInfo = reinterpret_cast<HDEVINFO>(~uintptr_t{0});

// Flags of SetupDiGetClassDevsA.
namespace digcf {
inline constexpr uint32_t kDefault = 0x01;
inline constexpr uint32_t kPresent = 0x02;
inline constexpr uint32_t kAllClasses = 0x04;
inline constexpr uint32_t kProfile = 0x08;
inline constexpr uint32_t kDeviceInterface = 0x10;
}  // namespace digcf

// Device registry properties (SPDRP_*).
namespace spdrp {
inline constexpr uint32_t kDeviceDesc = 0;
inline constexpr uint32_t kHardwareId = 1;
inline constexpr uint32_t kCompatibleIds = 2;
inline constexpr uint32_t kService = 4;
inline constexpr uint32_t kClass = 7;
inline constexpr uint32_t kClassGuid = 8;
inline constexpr uint32_t kDriver = 9;
inline constexpr uint32_t kMfg = 11;
inline constexpr uint32_t kFriendlyName = 12;
inline constexpr uint32_t kEnumeratorName = 22;  // the instance id's first part ("USB")
}  // namespace spdrp

// Install functions of the class installer (DIF_*).
namespace dif {
inline constexpr uint32_t kInstallDevice = 0x02;
inline constexpr uint32_t kRemove = 0x05;
inline constexpr uint32_t kPropertyChange = 0x12;
}  // namespace dif

// State changes of DIF_PROPERTYCHANGE (DICS_*) and their scopes.
namespace dics {
inline constexpr uint32_t kEnable = 1;
inline constexpr uint32_t kDisable = 2;
inline constexpr uint32_t kPropChange = 3;
inline constexpr uint32_t kStart = 4;
inline constexpr uint32_t kStop = 5;
inline constexpr uint32_t kFlagGlobal = 1;
inline constexpr uint32_t kFlagConfigSpecific = 2;
}  // namespace dics

// Keys of SetupDiDeleteDevRegKey (DIREG_*).
namespace diregKey {
inline constexpr uint32_t kDev = 1;
inline constexpr uint32_t kDrv = 2;
inline constexpr uint32_t kBoth = 4;
}  // namespace diregKey

// The class-install parameters as bytes, little-endian: the header (u32 its size 8, u32 the
// install function) and, for DIF_PROPERTYCHANGE, u32 state change, u32 scope, u32 hardware
// profile.
inline constexpr uint32_t kClassInstallHeaderSize = 8;
inline constexpr uint32_t kPropChangeParamsSize = 20;

// The set-up class installer's errors.
inline constexpr uint32_t kErrorNoSuchDevinst = 0xE000020B;
inline constexpr uint32_t kErrorDiDoDefault = 0xE000020E;
inline constexpr uint32_t kErrorNoDriverSelected = 0xE0000203;
inline constexpr uint32_t kErrorDiPostprocessingRequired = 0xE0000226;

// What a co-installer is told of the install it takes part in (COINSTALLER_CONTEXT_DATA).
struct CoInstallerContextData {
  int32_t postProcessing = 0;   // non-zero: the class installer has run
  uint32_t installResult = 0;   // then: the result of the install so far
  void* privateData = nullptr;  // what the co-installer left in its first call
};
struct SpDevinfoData;
// A co-installer entry: install function, list, device, context. Returns 0 (NO_ERROR),
// kErrorDiPostprocessingRequired to be called again after the class installer, or an error that
// fails the install.
using CoInstallerFn = uint32_t (*)(uint32_t installFunction, void* list, SpDevinfoData* devInfo,
                                   CoInstallerContextData* context);

// A driver of a device (SP_DRVINFO_DATA_V2): cbSize must be sizeof(SpDrvinfoDataA).
struct SpDrvinfoDataA {
  uint32_t cbSize = sizeof(SpDrvinfoDataA);
  uint32_t driverType = 2;  // SPDIT_COMPATDRIVER
  uintptr_t reserved = 0;
  char description[256] = {};
  char mfgName[256] = {};
  char providerName[256] = {};
  uint64_t driverDate = 0;
  uint64_t driverVersion = 0;
};
// A driver's detail (SP_DRVINFO_DETAIL_DATA_A): cbSize must be kDrvinfoDetailFixedSize; the
// hardware id follows at hardwareId in a block the caller allocates.
struct SpDrvinfoDetailDataA {
  uint32_t cbSize;
  uint64_t infDate;
  uint32_t compatIdsOffset;
  uint32_t compatIdsLength;
  uintptr_t reserved;
  char sectionName[256];
  char infFileName[260];
  char drvDescription[256];
  char hardwareId[1];
};
inline constexpr uint32_t kDrvinfoDetailFixedSize = offsetof(SpDrvinfoDetailDataA, hardwareId) + 1;

// One device interface of a list. cbSize must be sizeof(SpDeviceInterfaceData).
struct SpDeviceInterfaceData {
  uint32_t cbSize = sizeof(SpDeviceInterfaceData);
  Guid interfaceClassGuid;
  uint32_t flags = 0;  // 1 active
  uintptr_t reserved = 0;
};

// One device of a list. cbSize must be sizeof(SpDevinfoData).
struct SpDevinfoData {
  uint32_t cbSize = sizeof(SpDevinfoData);
  Guid classGuid;
  uint32_t devInst = 0;
  uintptr_t reserved = 0;
};

// The device path of an interface, in a block the caller allocates: cbSize must be
// kDeviceInterfaceDetailFixedSize, the path follows at devicePath.
struct SpDeviceInterfaceDetailDataA {
  uint32_t cbSize;
  char devicePath[1];
};
inline constexpr uint32_t kDeviceInterfaceDetailFixedSize = sizeof(SpDeviceInterfaceDetailDataA);

// ---------------------------------------------------------------------------------------------
// The simulated USB devices of a machine.

// One [USBn] section of hardware.ini (format in platform/setupapi/README.md).
struct UsbAttachment {
  unsigned number = 0;       // n of [USBn], 1-based
  uint16_t deviceType = 22;  // 22..27, picks the product id of the instance id
  std::string model;         // model name of the simulated device
  std::string manufacturer = "Tarvex";
  std::string deviceId;     // the whole IEEE 1284 device id text; empty: the simulator's default
  std::string description;  // the device description; empty: "<manufacturer> <model>"
  std::string serial;       // the instance part of the device's ids
  bool plugged = true;      // attached when the machine starts

  std::string descriptionText() const;
  // "USB\VID_5A1C&PID_7C40" and the like: the instance id up to the instance part, or empty for
  // a device type outside 22..27.
  std::string hardwareId() const;
  // "USB\VID_5A1C&PID_7C40\<serial>": the instance id that the device-installation queries give.
  std::string instanceId() const;
  // "\\.\usb#vid_5a1c&pid_7c40#<serial>#{6bdd1fc6-810f-11d0-bec7-08002be2092f}": the file name
  // of the device interface that the USB device driver serves.
  std::string devicePath() const;
};

// The [USB1] .. [USB8] sections of a hardware.ini that name a model; a missing file gives none.
std::vector<UsbAttachment> readUsbAttachments(const std::filesystem::path& hardwareIni);

// Lays out, in HKEY_LOCAL_MACHINE of the current machine, the device entries of the machine's
// Windows family for every attachment of its hardware.ini: the enumeration keys, the driver keys
// and the device-interface keys (Windows 2000/XP under "SYSTEM\CurrentControlSet", Windows 98 and
// ME under "Enum\USB" and "System\CurrentControlSet"). Entries of devices no longer attached are
// removed first. False when a key cannot be written.
bool layOutUsbDeviceRegistry();

// What plug and play did to the machine's devices, one line each ("remove <instance id>",
// "disable ...", "enable ...", "restart ...", "start ...", "stop ..."), in order.
std::vector<std::string> pnpLog();
// Makes the machine report device installations in progress (or none) to
// CMP_WaitNoPendingInstallEvents.
void setDeviceInstallPending(bool pending);

// Marks the interface of an attachment as present or gone ("Linked" of its interface key), as
// plug and play does when the device is plugged in or pulled out.
bool setUsbDeviceLinked(const UsbAttachment& device, bool linked);

}  // namespace plat

// ---------------------------------------------------------------------------------------------
// The device-installation queries. Each returns non-zero on success and zero with the last error
// set on failure.
extern "C" {

// The interfaces of class `classGuid` (with digcf::kDeviceInterface; kPresent keeps only those
// whose device is attached). Enumerators and the parent window are ignored. kInvalidDevInfo with
// ERROR_INVALID_PARAMETER for a null class or flags without kDeviceInterface.
plat::HDEVINFO SetupDiGetClassDevsA(const plat::Guid* classGuid, const char* enumerator, void* hwndParent,
                                    uint32_t flags);
// Interface number memberIndex of the list whose class is interfaceClassGuid. ERROR_NO_MORE_ITEMS
// past the last; ERROR_INVALID_HANDLE for an unknown list; ERROR_INVALID_USER_BUFFER for a wrong
// cbSize.
int32_t SetupDiEnumDeviceInterfaces(plat::HDEVINFO list, plat::SpDevinfoData* devInfo,
                                    const plat::Guid* interfaceClassGuid, uint32_t memberIndex,
                                    plat::SpDeviceInterfaceData* interfaceData);
// The device path of an interface. With no detail block (size 0) ERROR_INSUFFICIENT_BUFFER and
// *requiredSize the size needed; a block too small gives the same. devInfo, when given, receives
// the interface's device.
int32_t SetupDiGetDeviceInterfaceDetailA(plat::HDEVINFO list, plat::SpDeviceInterfaceData* interfaceData,
                                         plat::SpDeviceInterfaceDetailDataA* detail, uint32_t detailSize,
                                         uint32_t* requiredSize, plat::SpDevinfoData* devInfo);
// The device instance id (upper case) of a device of the list; ERROR_INSUFFICIENT_BUFFER with
// *requiredSize (terminator included) when it does not fit.
int32_t SetupDiGetDeviceInstanceIdA(plat::HDEVINFO list, plat::SpDevinfoData* devInfo, char* instanceId, uint32_t size,
                                    uint32_t* requiredSize);
// Frees a list; ERROR_INVALID_HANDLE for an unknown one.
int32_t SetupDiDestroyDeviceInfoList(plat::HDEVINFO list);

// Device lists (SetupDiGetClassDevsA without digcf::kDeviceInterface: every device of the
// machine's device tree with digcf::kAllClasses, else those whose ClassGUID is classGuid).
// Device number `index` of a list; ERROR_NO_MORE_ITEMS past the last.
int32_t SetupDiEnumDeviceInfo(plat::HDEVINFO list, uint32_t index, plat::SpDevinfoData* devInfo);
// The device of an instance id, added to the list when it is not in it; ERROR_NO_SUCH_DEVINST
// for none.
int32_t SetupDiOpenDeviceInfoA(plat::HDEVINFO list, const char* instanceId, void* hwndParent, uint32_t flags,
                               plat::SpDevinfoData* devInfo);
// A registry property of a device (spdrp::*): REG_SZ or REG_MULTI_SZ bytes with their
// terminators. ERROR_INVALID_DATA for a device without it; ERROR_INSUFFICIENT_BUFFER with
// *requiredSize when it does not fit.
int32_t SetupDiGetDeviceRegistryPropertyA(plat::HDEVINFO list, plat::SpDevinfoData* devInfo, uint32_t property,
                                          uint32_t* regType, uint8_t* buffer, uint32_t size, uint32_t* requiredSize);
// Class-install parameters for a device (or, with no device, for the list); null clears them.
int32_t SetupDiSetClassInstallParamsA(plat::HDEVINFO list, plat::SpDevinfoData* devInfo, const uint8_t* params,
                                      uint32_t size);
// The class installer: dif::kRemove removes the device (its enumeration key, its driver key and
// its interfaces; not its children), dif::kPropertyChange applies the state change of the
// parameters set before, dif::kInstallDevice installs the device with the co-installers of its
// driver key (below). Other functions: ERROR_DI_DO_DEFAULT.
//
// dif::kInstallDevice: the driver key's "CoInstallers32" (REG_MULTI_SZ, "library.dll,Entry",
// the entry CoDeviceInstall when none is named) are loaded by name (program folder, then system
// folder) and called in order; then the device is installed ("install <instance id>" in the
// machine's record of plug and play); then each co-installer that asked for it is called again,
// last first, with the post-processing flag and the result so far, which its answer replaces. A
// co-installer that is not found is passed over; one that fails its first call fails the
// install with its error.
int32_t SetupDiCallClassInstaller(uint32_t installFunction, plat::HDEVINFO list, plat::SpDevinfoData* devInfo);
int32_t SetupDiRemoveDevice(plat::HDEVINFO list, plat::SpDevinfoData* devInfo);
// Deletes a device's hardware key ("Device Parameters"), its driver key, or both.
int32_t SetupDiDeleteDevRegKey(plat::HDEVINFO list, plat::SpDevinfoData* devInfo, uint32_t scope, uint32_t hwProfile,
                               uint32_t keyType);
// The driver selected for a device: the one its driver key names ("DriverDesc", "ProviderName",
// "InfPath", "InfSection", "MatchingDeviceId"; the key of the machine's family, "Driver" below
// SYSTEM\CurrentControlSet\Control\Class on the NT family, System\CurrentControlSet\Services\Class
// on Windows 9x). ERROR_NO_DRIVER_SELECTED for a device without one.
int32_t SetupDiGetSelectedDriverA(plat::HDEVINFO list, plat::SpDevinfoData* devInfo, plat::SpDrvinfoDataA* driver);
// The detail of the selected driver: the INF file ("InfPath": a Windows path as it stands, a
// bare name in C:\WINDOWS\INF), the section, the description and the hardware id. A block too
// small (or none) gives ERROR_INSUFFICIENT_BUFFER and *requiredSize.
int32_t SetupDiGetDriverInfoDetailA(plat::HDEVINFO list, plat::SpDevinfoData* devInfo, plat::SpDrvinfoDataA* driver,
                                    plat::SpDrvinfoDetailDataA* detail, uint32_t detailSize, uint32_t* requiredSize);
// 0 (WAIT_OBJECT_0) when no device installation is in progress, 258 (WAIT_TIMEOUT) otherwise.
uint32_t CMP_WaitNoPendingInstallEvents(uint32_t timeoutMs);

}  // extern "C"
