// The still-image service of the machine (STI.DLL, file libsti.so): a driver's IStiUSD, the
// service's IStiDeviceControl that it hands the driver, the records between them, the
// application's IStillImage and IStiDevice, and the watch of device events. Declared in their
// published slot orders over the COM layer (platform/com); texts of IStillImage are UTF-16.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "plat/com.h"
#include "plat/registry.h"

namespace plat::sti {

using com::GUID;
using com::HRESULT;
using com::IID;
using com::IUnknown;

inline constexpr uint32_t STI_VERSION = 0x00000002;

// Our own numbers for the interface ids.
constexpr IID IID_IStiUSD = {0x0C9BB460, 0x51AC, 0x11D0, {0x90, 0xEA, 0x00, 0xAA, 0x00, 0x60, 0xF8, 0x6C}};
constexpr IID IID_IStiDeviceControl = {0x128A9860, 0x52DC, 0x11D0, {0x9E, 0xDF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

inline constexpr uint32_t STI_GENCAP_NOTIFICATIONS = 0x00000001;
inline constexpr uint32_t STI_DEVSTATUS_ONLINE_STATE = 0x0001;
inline constexpr uint32_t STI_DEVSTATUS_EVENTS_STATE = 0x0002;
inline constexpr uint32_t STI_ONLINESTATE_OPERATIONAL = 0x00000001;
inline constexpr uint32_t STI_ONLINESTATE_ERROR = 0x00000004;
inline constexpr uint32_t STI_ONLINESTATE_OFFLINE = 0x00000040;
inline constexpr uint32_t STI_ONLINESTATE_BUSY = 0x00000100;
inline constexpr uint32_t STI_ONLINESTATE_TRANSFERRING = 0x00000200;
inline constexpr uint32_t STI_EVENTHANDLING_ENABLED = 0x00000001;
inline constexpr uint32_t STI_EVENTHANDLING_POLLING = 0x00000002;
inline constexpr uint32_t STI_EVENTHANDLING_PENDING = 0x00000004;
inline constexpr HRESULT STIERR_NOEVENTS = com::hr(0x80070103);

struct STI_USD_CAPS {
  uint32_t dwVersion;
  uint32_t dwGenericCaps;
};

struct STI_DEVICE_STATUS {
  uint32_t dwSize;
  uint32_t StatusMask;
  uint32_t dwOnlineState;
  uint32_t dwHardwareStatusCode;
  uint32_t dwEventHandlingState;
  uint32_t dwPollingInterval;
};

struct STI_ERROR_INFO {
  uint32_t dwSize;
  uint32_t dwGenericError;
  uint32_t dwVendorError;
  char16_t szExtendedErrorText[255];
};

struct STI_DIAG {
  uint32_t dwSize;
  uint32_t dwBasicDiagCode;
  uint32_t dwVendorDiagCode;
  uint32_t dwStatusMask;
  STI_ERROR_INFO sErrorInfo;
};

// dwSize is 84 for the records drivers fill (the published size: 4 + 16 + 64 data bytes).
struct STINOTIFY {
  uint32_t dwSize;
  GUID guidNotificationCode;
  uint8_t abNotificationData[64];
};

// The parameters key of a device, and a raw handle of platform/sync (plat::makeRaw).
using HKEY = plat::HKEY;
using HANDLE = void*;

struct IStiDeviceControl : IUnknown {
  virtual HRESULT Initialize(uint32_t deviceType, uint32_t mode, const char16_t* portName, uint32_t flags) = 0;
  virtual HRESULT RawReadData(void* buffer, uint32_t* size, void* overlapped) = 0;
  virtual HRESULT RawWriteData(const void* buffer, uint32_t size, void* overlapped) = 0;
  virtual HRESULT RawReadCommand(void* buffer, uint32_t* size, void* overlapped) = 0;
  virtual HRESULT RawWriteCommand(const void* buffer, uint32_t size, void* overlapped) = 0;
  virtual HRESULT RawDeviceControl(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                                   uint32_t* actual) = 0;
  virtual HRESULT GetLastError(uint32_t* error) = 0;
  // The port name in UTF-16, at most size characters with the terminator.
  virtual HRESULT GetMyDevicePortName(char16_t* name, uint32_t size) = 0;
  virtual HRESULT GetMyDeviceHandle(HANDLE* handle) = 0;
  virtual HRESULT GetMyDeviceOpenMode(uint32_t* mode) = 0;
  virtual HRESULT WriteToErrorLog(uint32_t type, const char16_t* message, HRESULT error) = 0;
};

// A device control over a port name, all a driver of ours takes of it: no raw transfers, no
// handle, no error and no open mode. How the name is written out and where the log goes are the
// subclass's (a `Self`).
template <class Self>
class PortDeviceControl : public com::RefCounted<Self, IStiDeviceControl, IID_IStiDeviceControl> {
 public:
  explicit PortDeviceControl(std::string port) : m_port(std::move(port)) {}
  HRESULT Initialize(uint32_t, uint32_t, const char16_t*, uint32_t) override { return com::S_OK; }
  HRESULT RawReadData(void*, uint32_t*, void*) override { return com::E_NOTIMPL; }
  HRESULT RawWriteData(const void*, uint32_t, void*) override { return com::E_NOTIMPL; }
  HRESULT RawReadCommand(void*, uint32_t*, void*) override { return com::E_NOTIMPL; }
  HRESULT RawWriteCommand(const void*, uint32_t, void*) override { return com::E_NOTIMPL; }
  HRESULT RawDeviceControl(uint32_t, void*, uint32_t, void*, uint32_t, uint32_t*) override { return com::E_NOTIMPL; }
  HRESULT GetLastError(uint32_t* error) override { return cleared(error, 0u); }
  HRESULT GetMyDeviceHandle(HANDLE* handle) override { return cleared(handle, HANDLE{}); }
  HRESULT GetMyDeviceOpenMode(uint32_t* mode) override { return cleared(mode, 0u); }

 protected:
  const std::string& port() const { return m_port; }

 private:
  template <class T>
  static HRESULT cleared(T* out, T none) {
    if (!out)
      return com::E_POINTER;
    *out = none;
    return com::S_OK;
  }
  std::string m_port;
};

struct IStiUSD : IUnknown {
  virtual HRESULT Initialize(IStiDeviceControl* control, uint32_t stiVersion, HKEY parameters) = 0;
  virtual HRESULT GetCapabilities(STI_USD_CAPS* caps) = 0;
  virtual HRESULT GetStatus(STI_DEVICE_STATUS* status) = 0;
  virtual HRESULT DeviceReset() = 0;
  virtual HRESULT Diagnostic(STI_DIAG* diag) = 0;
  virtual HRESULT Escape(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize, uint32_t* actual) = 0;
  virtual HRESULT GetLastError(uint32_t* error) = 0;
  virtual HRESULT LockDevice() = 0;
  virtual HRESULT UnLockDevice() = 0;
  virtual HRESULT RawReadData(void* buffer, uint32_t* size, void* overlapped) = 0;
  virtual HRESULT RawWriteData(const void* buffer, uint32_t size, void* overlapped) = 0;
  virtual HRESULT RawReadCommand(void* buffer, uint32_t* size, void* overlapped) = 0;
  virtual HRESULT RawWriteCommand(const void* buffer, uint32_t size, void* overlapped) = 0;
  // A handle of platform/sync's events; null or INVALID_HANDLE_VALUE stops notifications.
  virtual HRESULT SetNotificationHandle(HANDLE event) = 0;
  virtual HRESULT GetNotificationData(STINOTIFY* notify) = 0;
  virtual HRESULT GetLastErrorInfo(STI_ERROR_INFO* info) = 0;
};

// --- The still-image service: IStillImage and IStiDevice ---

// What GetDeviceList and GetDeviceInfo give for a device (our own layout: fixed text fields, so
// that a list is one task-allocator block the caller frees with CoTaskMemFree).
struct STI_DEVICE_INFORMATION {
  uint32_t dwSize;
  uint32_t DeviceType;  // 1: scanner
  char16_t szDeviceInternalName[128];
  STI_USD_CAPS DeviceCapabilities;
  uint32_t dwHardwareConfiguration;
  char16_t szVendorDescription[64];
  char16_t szDeviceDescription[128];
  char16_t szPortName[128];
  char16_t szLocalName[128];
};
inline constexpr uint32_t StiDeviceTypeDefault = 0;
inline constexpr uint32_t StiDeviceTypeScanner = 1;
inline constexpr uint32_t STI_DEVICE_CREATE_STATUS = 0x00000001;
inline constexpr uint32_t STI_DEVICE_CREATE_DATA = 0x00000002;
inline constexpr uint32_t STI_DEVICE_CREATE_BOTH = 0x00000003;
inline constexpr uint32_t STI_MAX_INTERNAL_NAME_LENGTH = 128;
inline constexpr uint32_t STI_TRACE_ERROR = 0x00000004;
inline constexpr HRESULT STIERR_INVALID_DEVICE_NAME = com::hr(0x8007007B);
inline constexpr HRESULT STIERR_GENERIC = com::E_FAIL;
// The device the service reports when no launch information is there.
inline constexpr HRESULT STIERR_NOT_LAUNCHED = com::hr(0x80070490);  // ERROR_NOT_FOUND

// A device of the service, over its driver's IStiUSD.
struct IStiDevice : IUnknown {
  virtual HRESULT Initialize(void* instance, const char16_t* deviceName, uint32_t version, uint32_t mode) = 0;
  virtual HRESULT GetCapabilities(STI_USD_CAPS* caps) = 0;
  virtual HRESULT GetStatus(STI_DEVICE_STATUS* status) = 0;
  virtual HRESULT DeviceReset() = 0;
  virtual HRESULT Diagnostic(STI_DIAG* diag) = 0;
  virtual HRESULT Escape(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize, uint32_t* actual) = 0;
  virtual HRESULT GetLastError(uint32_t* error) = 0;
  virtual HRESULT LockDevice(uint32_t timeoutMs) = 0;
  virtual HRESULT UnLockDevice() = 0;
  virtual HRESULT RawReadData(void* buffer, uint32_t* size, void* overlapped) = 0;
  virtual HRESULT RawWriteData(const void* buffer, uint32_t size, void* overlapped) = 0;
  virtual HRESULT RawReadCommand(void* buffer, uint32_t* size, void* overlapped) = 0;
  virtual HRESULT RawWriteCommand(const void* buffer, uint32_t size, void* overlapped) = 0;
  // An event (a raw handle of platform/sync) set when the device reports an event.
  virtual HRESULT Subscribe(HANDLE event) = 0;
  virtual HRESULT GetLastNotificationData(STINOTIFY* notify) = 0;
  virtual HRESULT UnSubscribe() = 0;
  virtual HRESULT GetLastErrorInfo(STI_ERROR_INFO* info) = 0;
};

struct IStillImage : IUnknown {
  virtual HRESULT Initialize(void* instance, uint32_t version) = 0;
  // A task-allocator block of *count records; the caller frees it with CoTaskMemFree.
  virtual HRESULT GetDeviceList(uint32_t type, uint32_t flags, uint32_t* count, void** buffer) = 0;
  virtual HRESULT GetDeviceInfo(const char16_t* deviceName, void** buffer) = 0;
  virtual HRESULT CreateDevice(const char16_t* deviceName, uint32_t mode, IStiDevice** device, IUnknown* outer) = 0;
  // A value of the device's "DeviceData" key: REG_SZ texts as UTF-16, DWORDs as 4 bytes.
  virtual HRESULT GetDeviceValue(const char16_t* deviceName, const char16_t* valueName, uint32_t* type, uint8_t* data,
                                 uint32_t* size) = 0;
  virtual HRESULT SetDeviceValue(const char16_t* deviceName, const char16_t* valueName, uint32_t type,
                                 const uint8_t* data, uint32_t size) = 0;
  // In a program the service started for an event: the device (128 characters) and the event's
  // GUID and its text (64 characters). STIERR_NOT_LAUNCHED in any other program.
  virtual HRESULT GetSTILaunchInformation(char16_t* deviceName, uint32_t* eventCode, char16_t* eventName) = 0;
  virtual HRESULT RegisterLaunchApplication(const char16_t* appName, const char16_t* commandLine) = 0;
  virtual HRESULT UnregisterLaunchApplication(const char16_t* appName) = 0;
  virtual HRESULT EnableHwNotifications(const char16_t* deviceName, bool enable) = 0;
  virtual HRESULT GetHwNotificationState(const char16_t* deviceName, bool* enabled) = 0;
  virtual HRESULT RefreshDeviceBus(const char16_t* deviceName) = 0;
  virtual HRESULT LaunchApplicationForDevice(const char16_t* deviceName, const char16_t* appName,
                                             STINOTIFY* notify) = 0;
  virtual HRESULT SetupDeviceParameters(STI_DEVICE_INFORMATION* info) = 0;
  virtual HRESULT WriteToErrorLog(uint32_t type, const char16_t* message) = 0;
};

// HKLM: the launch applications, value name the application's name, data its command line.
inline constexpr char kRegisteredApplicationsKey[] = "Software\\StillImage\\Registered Applications";
// The file of the machine's windows folder that WriteToErrorLog appends to.
inline constexpr char kErrorLogName[] = "sti_trace.log";

// The events of the machine's still-image devices, as the service watches them: each device's
// driver asked to notify, and a device event starting its launch application with the launch
// information (one registered application: that one; several: the one the user picks in the
// chooser dialog "Still Image Event", list 100, OK 1).
class EventMonitor {
 public:
  EventMonitor();
  ~EventMonitor();
  EventMonitor(const EventMonitor&) = delete;
  EventMonitor& operator=(const EventMonitor&) = delete;

  // Opens every still-image device of the machine and subscribes to it; the number watched.
  size_t start();
  // Handles the events that came, on the calling thread (the chooser is a dialog of its
  // thread): waits up to ms machine milliseconds for the first. The number of programs started.
  size_t dispatch(uint32_t ms);

  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

}  // namespace plat::sti

extern "C" {
// The service's entry (STI.DLL): a new IStillImage for version 2 (or lower); no aggregation.
plat::com::HRESULT StiCreateInstance(void* instance, uint32_t version, plat::sti::IStillImage** out,
                                     plat::com::IUnknown* outer);
}
