// dlsetup: the vendor setup of the inkjet printer drivers on Windows 9x. After the printer
// install it repairs the device's registry entries when the new printer belongs to the device,
// else starts the CD's setup program; three more entries serve an installer script.
#pragma once

#include <cstdint>

extern "C" {

// "<device key> [folder]": the vendor setup entry (window, instance and show state ignored).
void TDLInstall(void* window, void* instance, const char* commandLine, int show);
// The parallel ports ("<name> <description>" each, zero-terminated, and one more zero byte) in
// `out`, which must hold 2 bytes more than the ports' text; the number of ports listed.
// Null `out` lists nothing and only counts.
uint32_t DLL_GetPrinterPorts(char* out);
// 1 when no local printer has that name (case ignored), else 0.
uint32_t DLL_PrinterNameUnused(const char* printerName);
// Loads `library`, calls `entry` as a vendor setup entry (a, a, b, SW_SHOWNORMAL) and frees it;
// the result of freeing (0 when nothing was loaded).
int32_t DLL_CallVendorSetup(const char* library, const char* entry, void* a, const char* b);

}  // extern "C"
