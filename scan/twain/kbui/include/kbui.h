// KBUI, the scanner settings panels of device family KB (libkbui.so, "KBUI.DLL"): the halftone
// panel and the main panel that a TWAIN source's window shows, keeping the user's choices under
// HKEY_CURRENT_USER "Software\Tarvex\Sorvana4\Ravelin\5.5\Devices\<device key>" and setting the
// scanner's capabilities through the source's ScannerInterface.
#pragma once

#include <cstdint>

#include "plat/window.h"

namespace kbui {

// What the panels ask of the scanner (the source's side). Results: 0 (or non-negative) success.
class ScannerInterface {
 public:
  virtual ~ScannerInterface() = default;
  // The 16-character product id and a zero, at most *size bytes.
  virtual int32_t GetDeviceName(char* name, uint32_t* size) = 0;
  // The device key: the name of the settings subkey.
  virtual const char* GetKeyName() = 0;
  virtual const char* GetDriverName() = 0;
  // 5: the 43-byte identity record into out; 4: the self-test.
  virtual int32_t DeviceControl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize) = 0;
  // 0 when the capability took the value.
  virtual int32_t SetCapability(uint32_t id, uint32_t value) = 0;
  // The capability's current value; false when it has none.
  virtual bool GetCapabilityCurrent(uint32_t id, uint32_t* value) = 0;
};

// The panels' dialogs and controls.
inline constexpr int kHalftonePanel = 0, kMainPanel = 1, kPanelCount = 2;
namespace id {
inline constexpr int kPaperSize = 1003, kHalftoneList = 1009, kThresholdEdit = 1019, kThresholdSlider = 1020,
                     kImageSource = 1021, kAutoThreshold = 1053, kDescreen = 1054, kVersion = 1060, kModel = 1061;
}
inline constexpr char kCaption[] = "Ravelin";
inline constexpr char kPanelKey[] = "Software\\Tarvex\\Sorvana4\\Ravelin\\5.5\\Devices";

}  // namespace kbui

extern "C" {
// The panel (0 halftone, 1 main) as a modeless dialog owned by the parent, or null for another
// device than "QX-KB           " or another panel index. A panel made again replaces the old one.
plat::HWND CreateUserInterface(plat::HWND parent, int32_t panel, kbui::ScannerInterface* scanner, uint32_t start);
// Saves the settings and destroys both panels (the library's detach).
void DestroyUserInterface();
}
