// The device client library's entry points, loaded by name and bound in their order: the one
// binding that the transports over svclient share.
#pragma once

#include <cstdint>

#include "plat/module.h"
#include "svclient.h"

namespace devintf {

struct SvclientApi {
  using Initialize = uint32_t (*)();
  using Shutdown = uint32_t (*)();
  using OpenDevice = uint32_t (*)(uint16_t, const char*, SVSIF_HANDLE*);
  using CloseDevice = uint32_t (*)(SVSIF_HANDLE);
  using GetDeviceData = uint32_t (*)(SVSIF_HANDLE, uint16_t, uint8_t, uint16_t, void*);
  using SetDeviceData = uint32_t (*)(SVSIF_HANDLE, uint16_t, uint8_t, uint16_t, const void*);
  using UpDown = uint32_t (*)(SVSIF_HANDLE, uint32_t);
  using JobStart = uint32_t (*)(SVSIF_HANDLE, void*, SvsifJobStatus*);
  using JobEnd = uint32_t (*)(SVSIF_HANDLE);
  using JobWrite = uint32_t (*)(SVSIF_HANDLE, const void*, uint32_t, uint32_t*, uint16_t);
  using JobRead = uint32_t (*)(SVSIF_HANDLE, void*, uint32_t, uint32_t*, uint16_t*);
  using JobAbort = uint32_t (*)(SVSIF_HANDLE);
  using GetJobStatus = uint32_t (*)(SVSIF_HANDLE, SvsifJobStatus*);
  using RegisterEventMsg = uint32_t (*)(SVSIF_HANDLE, uint32_t, uint32_t);
  using UnregisterEvent = uint32_t (*)(SVSIF_HANDLE);

  plat::HMODULE library = nullptr;
  Initialize initialize = nullptr;
  Shutdown shutdown = nullptr;
  OpenDevice openDevice = nullptr;
  CloseDevice closeDevice = nullptr;
  GetDeviceData getDeviceData = nullptr;
  SetDeviceData setDeviceData = nullptr;
  UpDown upLoad = nullptr;
  UpDown downLoad = nullptr;
  JobStart jobStart = nullptr;
  JobEnd jobEnd = nullptr;
  JobWrite jobWrite = nullptr;
  JobRead jobRead = nullptr;
  JobAbort jobAbort = nullptr;
  GetJobStatus getJobStatus = nullptr;
  RegisterEventMsg registerEventMsg = nullptr;
  UnregisterEvent unregisterEvent = nullptr;

  // Binds every entry in its order; false at the first one missing.
  bool bind() {
    return get(initialize, "SvsifInitialize") && get(shutdown, "SvsifShutdown") && get(openDevice, "SvsifOpenDevice") &&
           get(closeDevice, "SvsifCloseDevice") && get(getDeviceData, "SvsifGetDeviceData") &&
           get(setDeviceData, "SvsifSetDeviceData") && get(upLoad, "SvsifUpLoadDevice") &&
           get(downLoad, "SvsifDownLoadDevice") && get(jobStart, "SvsifJobStart") && get(jobEnd, "SvsifJobEnd") &&
           get(jobWrite, "SvsifJobWrite") && get(jobRead, "SvsifJobRead") && get(jobAbort, "SvsifJobAbort") &&
           get(getJobStatus, "SvsifGetJobStatus") && get(registerEventMsg, "SvsifRegisterEventMsg") &&
           get(unregisterEvent, "SvsifUnregisterEvent");
  }
  template <typename Fn>
  bool get(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(plat::GetProcAddress(library, name));
    return fn != nullptr;
  }
};

}  // namespace devintf
