// The client objects: `SvsifDevice`, the base of every kind, whose operations the exported
// functions call once the handle and the server were checked. Each operation returns a Win32
// error number; the base versions do nothing and return ERROR_CALL_NOT_IMPLEMENTED.
#pragma once

#include <cstdint>
#include <memory>

#include "plat/result.h"
#include "svclient.h"

namespace svclient {

inline constexpr uint32_t kWin32NotImplemented = 120;

// A step of a client object: nothing, or the Win32 error that stopped it; the exports answer
// its error() (0 for success) as they are.
using Status = plat::Result<void>;
inline uint32_t win32Of(const Status& s) { return s.error(); }
inline uint32_t win32Of(uint32_t win32) { return win32; }

class SvsifDevice {
 public:
  virtual ~SvsifDevice() = default;
  SvsifDevice() = default;
  SvsifDevice(const SvsifDevice&) = delete;
  SvsifDevice& operator=(const SvsifDevice&) = delete;

  virtual Status OpenDevice(const char* /*deviceName*/) { return plat::fail(kWin32NotImplemented); }
  virtual Status CloseDevice(bool /*serverAlive*/) { return plat::fail(kWin32NotImplemented); }
  virtual Status GetDeviceData(uint16_t /*id*/, uint8_t /*type*/, uint16_t /*length*/, void* /*value*/) {
    return plat::fail(kWin32NotImplemented);
  }
  virtual Status SetDeviceData(uint16_t /*id*/, uint8_t /*type*/, uint16_t /*length*/, const void* /*value*/) {
    return plat::fail(kWin32NotImplemented);
  }
  virtual Status UpLoadDevice(uint32_t /*option*/) { return plat::fail(kWin32NotImplemented); }
  virtual Status DownLoadDevice(uint32_t /*option*/) { return plat::fail(kWin32NotImplemented); }
  virtual Status JobStart(void* /*parameters*/, SvsifJobStatus* /*status*/) { return plat::fail(kWin32NotImplemented); }
  virtual Status JobEnd() { return plat::fail(kWin32NotImplemented); }
  virtual Status JobWrite(const void* /*data*/, uint32_t /*length*/, uint32_t* /*taken*/, uint16_t /*flag*/) {
    return plat::fail(kWin32NotImplemented);
  }
  virtual Status JobRead(void* /*buffer*/, uint32_t /*size*/, uint32_t* /*read*/, uint16_t* /*flag*/) {
    return plat::fail(kWin32NotImplemented);
  }
  virtual Status JobAbort() { return plat::fail(kWin32NotImplemented); }
  virtual Status GetJobStatus(SvsifJobStatus* /*status*/) { return plat::fail(kWin32NotImplemented); }
  virtual Status RegisterEventMsg(uint32_t /*window*/, uint32_t /*message*/) {
    return plat::fail(kWin32NotImplemented);
  }
  virtual Status UnregisterEvent() { return plat::fail(kWin32NotImplemented); }
  virtual Status GetFaxLogInfo(uint16_t* /*count*/, void* /*records*/) { return plat::fail(kWin32NotImplemented); }
};

// The objects of client ids 1 to 8 (devices.cpp); null for other ids.
std::unique_ptr<SvsifDevice> createServerDevice(uint16_t clientId);

}  // namespace svclient
