// What the transports over svclient share: the device client library's entry points, loaded by
// name and bound in their order, and the hidden window that takes svclient's scan-button
// messages.
#pragma once

#include <cstdint>
#include <string>

#include "plat/module.h"
#include "plat/sync.h"
#include "plat/window.h"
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
  bool initialised = false;

  // Loads, binds and initialises svclient once: 0, or the failure's code (`lastErrorFirst`: the
  // thread's last error before a failed binding's or initialisation's own).
  uint32_t load(bool lastErrorFirst);
  // Shuts svclient down when it was initialised and frees it; the binding is empty after.
  void unload();
  // Unregisters the event device object `device` and closes it; kNone after.
  void closeEventDevice(SVSIF_HANDLE& device);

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

// The hidden window of svclient's scan-button messages, run on the calling thread until it is
// destroyed: registered as `className` (a class an earlier window left serves as well), made as
// `title` with `style`, handed to `created` and announced by `ready`. A button press (message
// kButtonMessage, wParam 3) runs `pressed`; the class goes with the window when `unregister`. Answers the
// last message's wParam.
inline constexpr uint32_t kButtonMessage = 0x500;
struct ButtonWindow {
  std::string className, title;
  uint32_t style = 0;
  void (*pressed)() = nullptr;
  bool unregister = false;
};
uint32_t runButtonWindow(const ButtonWindow& window, const plat::Handle& ready, plat::HWND* created);
// Marks the button record of a device object pressed and sets the event it names.
void markButtonRecord(uint8_t* record);

}  // namespace devintf
