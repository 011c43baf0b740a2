// faxdrvui, the fax printer driver's user-interface library (the driver's configuration file):
// device capabilities, DEVMODE conversion, printer events, the pre-print check, driver upgrade and
// the plain document-properties call. DEVMODEs that come without a size are read for the size
// their own dmSize and dmDriverExtra give.
#pragma once

#include <stdint.h>

#include "plat/printer_driver_ui.h"

extern "C" {

// The module's entry: on attach (reason 1) keeps the module and one more load of its own file,
// released on detach (reason 0); always 1.
int32_t DllInitialize(void* module, uint32_t reason);
// The device properties sheet: one page, "Device Settings", with nothing to change; -1 without
// the sheet information or for a reason it does not know.
intptr_t DrvDevicePropertySheets(plat::ddi::PropSheetUiInfo* info, intptr_t lParam);
uint32_t DrvDeviceCapabilities(plat::HPRINTER printer, const char16_t* deviceName, uint16_t capability, void* output,
                               const uint8_t* devMode);
intptr_t DrvDocumentPropertySheets(plat::ddi::PropSheetUiInfo* info, intptr_t lParam);
int32_t DrvConvertDevMode(const char16_t* printerName, const uint8_t* devModeIn, uint8_t* devModeOut, uint32_t* size,
                          uint32_t mode);
// Initialise and cache refresh write the printer data of the spooler component and the graphics
// driver (the refresh as the spooler itself, through "spoolss.dll": false when it or its two
// functions are missing); other events answer 1.
int32_t DrvPrinterEvent(const char16_t* printerName, int32_t event, uint32_t flags, intptr_t lParam);
int32_t DevQueryPrintEx(plat::ddi::DevQueryPrintInfo* info);
int32_t DrvUpgradePrinter(uint32_t level, const uint8_t* info);

}  // extern "C"
