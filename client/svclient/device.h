// The client objects: `SvsifDevice`, the base of every kind, whose operations the exported
// functions call once the handle and the server were checked. Each operation returns a Win32
// error number; the base versions do nothing and return ERROR_CALL_NOT_IMPLEMENTED.
#pragma once

#include <cstdint>
#include <memory>

#include "svclient.h"

namespace svclient {

inline constexpr uint32_t kWin32NotImplemented = 120;

class SvsifDevice {
 public:
  virtual ~SvsifDevice() = default;
  SvsifDevice() = default;
  SvsifDevice(const SvsifDevice&) = delete;
  SvsifDevice& operator=(const SvsifDevice&) = delete;

  virtual uint32_t OpenDevice(const char* /*deviceName*/) { return kWin32NotImplemented; }
  virtual uint32_t CloseDevice(bool /*serverAlive*/) { return kWin32NotImplemented; }
  virtual uint32_t GetDeviceData(uint16_t /*id*/, uint8_t /*type*/, uint16_t /*length*/, void* /*value*/) {
    return kWin32NotImplemented;
  }
  virtual uint32_t SetDeviceData(uint16_t /*id*/, uint8_t /*type*/, uint16_t /*length*/, const void* /*value*/) {
    return kWin32NotImplemented;
  }
  virtual uint32_t UpLoadDevice(uint32_t /*option*/) { return kWin32NotImplemented; }
  virtual uint32_t DownLoadDevice(uint32_t /*option*/) { return kWin32NotImplemented; }
  virtual uint32_t JobStart(void* /*parameters*/, SvsifJobStatus* /*status*/) { return kWin32NotImplemented; }
  virtual uint32_t JobEnd() { return kWin32NotImplemented; }
  virtual uint32_t JobWrite(const void* /*data*/, uint32_t /*length*/, uint32_t* /*taken*/, uint16_t /*flag*/) {
    return kWin32NotImplemented;
  }
  virtual uint32_t JobRead(void* /*buffer*/, uint32_t /*size*/, uint32_t* /*read*/, uint16_t* /*flag*/) {
    return kWin32NotImplemented;
  }
  virtual uint32_t JobAbort() { return kWin32NotImplemented; }
  virtual uint32_t GetJobStatus(SvsifJobStatus* /*status*/) { return kWin32NotImplemented; }
  virtual uint32_t RegisterEventMsg(uint32_t /*window*/, uint32_t /*message*/) { return kWin32NotImplemented; }
  virtual uint32_t UnregisterEvent() { return kWin32NotImplemented; }
  virtual uint32_t GetFaxLogInfo(uint16_t* /*count*/, void* /*records*/) { return kWin32NotImplemented; }
};

// The objects of client ids 1 to 8 (devices.cpp); null for other ids.
std::unique_ptr<SvsifDevice> createServerDevice(uint16_t clientId);

}  // namespace svclient
