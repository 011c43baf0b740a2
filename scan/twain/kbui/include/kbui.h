// The scanner settings panels, built once per device family (KAUI, KB2UI, KC2UI, KDUI and KBUI,
// lib<build>.so): the halftone panel and the main panel that a TWAIN source's window shows,
// keeping the user's choices under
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
  // The record of the last failure (kErrorInfoSize bytes): its text, zero-terminated, from byte
  // kErrorTextAt. 0 when filled.
  virtual int32_t GetLastErrorInfo(uint8_t* record, uint32_t size) = 0;
};
inline constexpr uint32_t kErrorTextAt = 25, kErrorInfoSize = kErrorTextAt + 256;

// The panels' dialogs and controls.
inline constexpr int kHalftonePanel = 0, kMainPanel = 1, kPanelCount = 2;
namespace id {
inline constexpr int kPaperSize = 1003, kDiagnostics = 1008, kHalftoneList = 1009, kThresholdEdit = 1019,
                     kThresholdSlider = 1020, kImageSource = 1021, kFilmTypeLabel = 1027, kFilmType = 1028,
                     kNegativeTypeLabel = 1029, kNegativeType = 1030, kAutoThreshold = 1053, kDescreen = 1054,
                     kPreview = 1023, kVersion = 1060, kModel = 1061, kVersionLine = 1062, kScsiAdapter = 1063,
                     kScsiId = 1064, kUnsharp = 1065;
// The film dialog ("Custom Film Types").
inline constexpr int kFilmName = 1201, kFilmList = 1202, kFilmType1 = 1203 /* to 1206: types 1-4 */, kFilmAdd = 1207,
                     kFilmReplace = 1208, kFilmRemove = 1209, kHelp = 9;
// The diagnostics dialog ("Scanner Diagnostics"); Close is kIdCancel.
inline constexpr int kTestLabel = 1301, kTestStatus = 1302, kTestStart = 1303;
}  // namespace id
// Messages between the source's window (the host) and the panels.
namespace msg {
inline constexpr unsigned kShowError = 1125, kNextTabStop = 1134, kHostWindow = 1135, kDiagnosticsClosed = 1136,
                          kPaperSizes = 1144, kPaperNames = 1145, kSourceNames = 1146, kSourceNumbers = 1147,
                          kHalftoneOff = 1148, kHalftoneOn = 1149, kDescreenChanged = 1150, kUnsharpAvailable = 1151;
// WM_COMMAND ids the diagnostics dialog sends the host when it opens and closes.
inline constexpr unsigned kDiagnosticsOpened = 0x8101, kDiagnosticsEnded = 0x8102;
}  // namespace msg
inline constexpr char kFilmDialogCaption[] = "Custom Film Types", kDiagnosticsCaption[] = "Scanner Diagnostics";
inline constexpr char kNegativeTypesKey[] = "NegativeTypes";
inline constexpr uint32_t kBuiltInFilm = 0x8000;
inline constexpr char kCaption[] = "Ravelin";
inline constexpr char kPanelKey[] = "Software\\Tarvex\\Sorvana4\\Ravelin\\5.5\\Devices";

}  // namespace kbui

extern "C" {
// The panel (0 halftone, 1 main) as a modeless child dialog of the parent, filling its client
// area, with its controls' tips (a parent of 0 leaves it top-level), or null for another
// device than the build's family id, "QJ-52175B       " and "QJ-57245C       ", or another panel
// index. The families KD and KB take no start value (the panels get 0). A panel made again replaces the old one.
plat::HWND CreateUserInterface(plat::HWND parent, int32_t panel, kbui::ScannerInterface* scanner, uint32_t start);
// Saves the settings and destroys both panels (the library's detach).
void DestroyUserInterface();
}
