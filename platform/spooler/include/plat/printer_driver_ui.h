// The printer driver's user-interface library (the driver's configuration file): the entries the
// spooler and the common property sheet calls find in it by name, and the forms of the spooler.
// The library is loaded from the machine's driver folder only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "plat/module.h"
#include "plat/printer_driver.h"
#include "plat/result.h"
#include "plat/spooler.h"

namespace plat::ui {
class Dialog;
struct DialogTemplate;
struct Notification;
}  // namespace plat::ui

namespace plat::ddi {

// DocumentProperties / DrvDocumentPropertySheets modes.
inline constexpr uint32_t kDmUpdate = 1;  // DM_UPDATE
inline constexpr uint32_t kDmCopy = 2;    // DM_COPY, DM_OUT_BUFFER
inline constexpr uint32_t kDmPrompt = 4;  // DM_PROMPT, DM_IN_PROMPT
inline constexpr uint32_t kDmModify = 8;  // DM_MODIFY, DM_IN_BUFFER
inline constexpr int32_t kIdOk = 1, kIdCancel = 2;
// The common sheet's Help button: its press reaches the current page's procedure as a kCommand
// notification with this id.
inline constexpr int kIdHelp = 9;

// DrvDeviceCapabilities capabilities.
inline constexpr uint16_t kDcFields = 1, kDcPapers = 2, kDcPaperSize = 3, kDcBins = 6, kDcDuplex = 7, kDcSize = 8,
                          kDcExtra = 9, kDcVersion = 10, kDcDriver = 11, kDcBinNames = 12, kDcEnumResolutions = 13,
                          kDcFileDependencies = 14, kDcTrueType = 15, kDcPaperNames = 16, kDcOrientation = 17,
                          kDcCopies = 18;

// DrvConvertDevMode modes.
inline constexpr uint32_t kCdmConvert = 1, kCdmConvert351 = 2, kCdmDriverDefault = 4;

// DrvPrinterEvent events.
inline constexpr int32_t kPrinterEventInitialize = 3, kPrinterEventDelete = 4, kPrinterEventCacheRefresh = 5;

// The plain document-properties call (DrvDocumentPropertySheets without a sheet, and the
// parameter of the sheet's calls).
struct DocumentPropertyHeader {
  uint16_t cbSize;
  uint16_t reserved;
  HPRINTER printer;
  const char16_t* printerName;
  const uint8_t* devModeIn;  // may be null
  uint8_t* devModeOut;       // may be null
  uint32_t devModeOutSize;   // in: the out buffer's size; out: the size written or needed
  uint32_t mode;
};

struct DevicePropertyHeader {
  uint16_t cbSize;
  uint16_t flags;
  HPRINTER printer;
  const char16_t* printerName;
};

// ---- The common property sheet calls ----
//
// A sheet is built by calling the driver's sheet function with reasons: init (the driver adds its
// pages through pfnComPropSheet), get info header (the sheet's title), then, once the user ended
// the sheet, set result (the result in the info's result, with the Apply result), and destroy.
inline constexpr uint32_t kReasonInit = 0, kReasonGetInfoHeader = 1, kReasonDestroy = 2, kReasonSetResult = 3;
// pfnComPropSheet functions.
inline constexpr uint32_t kCpsFuncAddPropSheetPage = 1;  // lParam1: a PropSheetPage; the page's handle
inline constexpr uint32_t kCpsFuncGetPageCount = 8;
inline constexpr uint32_t kCpsFuncSetResult = 9;  // lParam1: a page handle, lParam2: the result

using HComPropSheet = void*;
using ComPropSheetFn = intptr_t (*)(HComPropSheet sheet, uint32_t function, intptr_t lParam1, intptr_t lParam2);

struct PropSheetUiInfo {
  uint16_t cbSize;
  uint16_t version;
  uint16_t flags;
  uint16_t reason;
  HComPropSheet hComPropSheet;
  ComPropSheetFn pfnComPropSheet;
  intptr_t lParamInit;  // the caller's parameter (a DocumentPropertyHeader, a DevicePropertyHeader)
  intptr_t userData;    // the driver's, kept between reasons
  intptr_t result;
};

struct PropSheetUiInfoHeader {
  uint16_t cbSize;
  uint16_t flags;
  const char16_t* caption;
};

struct SetResultInfo {
  uint16_t cbSize;
  uint16_t reserved;
  intptr_t result;  // kIdOk or kIdCancel
};

// A page of the driver: its dialog in the user interface model and its procedure, which gets
// every notification of the page with the page's lParam. It answers true when it took the
// notification (kSetActive, kKillActive and kApply answer with it, as ui::Handler).
using PageProc = bool (*)(ui::Dialog& page, const ui::Notification& notification, intptr_t lParam);
struct PropSheetPage {
  uint32_t size;
  const ui::DialogTemplate* dialog;  // copied when the page is added
  PageProc proc;
  intptr_t lParam;
};

// The sheet functions (DrvDocumentPropertySheets, DrvDevicePropertySheets): with info null, the
// plain call on the header in lParam.
using PropSheetFn = intptr_t (*)(PropSheetUiInfo* info, intptr_t lParam);
using DrvDeviceCapabilitiesFn = uint32_t (*)(HPRINTER printer, const char16_t* deviceName, uint16_t capability,
                                             void* output, const uint8_t* devMode);
using DrvConvertDevModeFn = int32_t (*)(const char16_t* printerName, const uint8_t* devModeIn, uint8_t* devModeOut,
                                        uint32_t* size, uint32_t mode);
using DrvPrinterEventFn = int32_t (*)(const char16_t* printerName, int32_t event, uint32_t flags, intptr_t lParam);
struct DriverUpgradeInfo1 {
  const char* printerName;
  const char* oldDriverDirectory;
};
using DrvUpgradePrinterFn = int32_t (*)(uint32_t level, const uint8_t* info);
// DevQueryPrintEx's query: the job's printer and DEVMODE (null: none), and room for a text.
struct DevQueryPrintInfo {
  uint16_t cbSize;
  uint16_t level;
  HPRINTER printer;
  const uint8_t* devMode;
  char16_t* errorText;
  uint32_t errorTextSize;  // characters
  uint32_t needed;
};
using DevQueryPrintExFn = int32_t (*)(DevQueryPrintInfo* info);

}  // namespace plat::ddi

namespace plat {

// ---- Forms ----

// A form at level 1: sizes in thousandths of a millimetre.
inline constexpr uint32_t kFormUser = 0, kFormBuiltin = 1;
struct FormInfo1 {
  uint32_t flags = kFormUser;
  std::string name;  // at most 31 characters
  ddi::SizeL size{};
  ddi::RectL imageableArea{};
};

// The forms of the machine: the built-in forms in paper-size order (form n is paper size n + 1)
// then the added ones in name order.
bool EnumForms(HPRINTER printer, std::vector<FormInfo1>* forms);
// Adds a user form: ERROR_FILE_EXISTS for a name in use (case ignored), ERROR_INVALID_PARAMETER
// for an empty name or one of more than 31 characters, a size not above 0 or an imageable area
// outside the form.
bool AddForm(HPRINTER printer, const FormInfo1& form);

// ---- The driver's user interface, without a sheet ----

// DrvDeviceCapabilities of the printer's driver; -1 (as uint32_t) with the last error when the
// driver's configuration file cannot be had or the DEVMODE is refused (ERROR_INVALID_PARAMETER).
uint32_t DeviceCapabilities(const char* printerName, const char* port, uint16_t capability, void* output,
                            std::span<const uint8_t> devMode);
// DrvConvertDevMode of the printer's driver.
bool ConvertDevMode(const char* printerName, std::span<const uint8_t> devModeIn, uint8_t* devModeOut, uint32_t* size,
                    uint32_t mode);

namespace spool {
// Loads a library of the machine's driver folder by its file name (with LoadLibrary; FreeLibrary
// ends it). ERROR_INVALID_PARAMETER for a name that is not a plain file name of at most 259
// characters (no folder, drive or ".."), ERROR_MOD_NOT_FOUND when the driver folder does not hold it.
Result<HMODULE> loadDriverLibrary(std::string_view fileName);
// A value of the printer's driver record ("Driver", "Configuration File", ...); empty when the
// printer or its driver is not installed.
std::string driverValueOf(std::string_view printerName, const char* value);
// The per-user DEVMODE of a printer (the user's printing preferences): empty when none is kept.
std::vector<uint8_t> userDevMode(std::string_view printerName);
bool setUserDevMode(std::string_view printerName, std::span<const uint8_t> devMode);
}  // namespace spool

}  // namespace plat
