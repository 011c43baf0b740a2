// The still-image interfaces of the machine: a driver's IStiUSD, the service's IStiDeviceControl
// that it hands the driver, and the status, capability and notification records between them.
// Declared in their published slot orders over the COM layer (platform/com).
#pragma once

#include <cstdint>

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

}  // namespace plat::sti
