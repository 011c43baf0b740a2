// The printer user interface calls: document properties (printing preferences), printer
// properties and the common property sheet call that shows a driver's pages as a property sheet
// of the user interface model (a window of the display front end when there is one).
#pragma once

#include <cstdint>
#include <span>

#include "plat/printer_driver_ui.h"
#include "plat/window.h"

namespace plat {

// Builds the sheet from the driver's sheet function (init, info header), runs it modally, then
// gives the driver the result and destroys it. The sheet's result (ddi::kIdOk or kIdCancel) in
// *result; -1 with the last error when the driver refuses to build it or adds no page.
int32_t CommonPropertySheetUI(HWND owner, ddi::PropSheetFn sheetFn, intptr_t lParam, uint32_t* result);

// The printer driver's document properties. Mode 0 (or no output): the size of the driver's
// DEVMODE. Otherwise kDmModify merges devModeIn, kDmPrompt shows the driver's sheet and kDmCopy
// writes the result to devModeOut; ddi::kIdOk or kIdCancel. -1 with ERROR_INVALID_PARAMETER for
// a devModeIn whose sizes do not hold or an output smaller than the driver's DEVMODE, or with the
// error that kept the driver's user interface from loading.
int32_t DocumentProperties(HWND owner, HPRINTER printer, const char* deviceName, std::span<uint8_t> devModeOut,
                           std::span<const uint8_t> devModeIn, uint32_t mode);
// The printing preferences sheet: document properties shown on the user's preferences (or the
// printer's default); on OK the result becomes the user's preferences, which the next document
// of this user on the printer takes. ddi::kIdOk, kIdCancel or -1 as DocumentProperties.
int32_t PrintingPreferences(HWND owner, const char* printerName);
// The driver's device properties sheet; false with the last error when it cannot be shown.
bool PrinterProperties(HWND owner, HPRINTER printer);

}  // namespace plat
