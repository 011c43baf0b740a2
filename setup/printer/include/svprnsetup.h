// svprnsetup2k and svprnsetupnt: printer drivers installed from a printer INF without a dialog
// of their own (svprnsetupnt, the NT 4 build, has the first two exports only). Failures are
// shown in message boxes; the results are small integers.
#pragma once

#include <cstdint>

extern "C" {

// Copies the install section's files (and, 2000/XP, those of "<section>.CoInstallers"): 1, or 0
// after a box.
int32_t InstallDriverByInf(uintptr_t owner, const char* installSection, const char* infPath);
// Installs the model of the manufacturer section on the port: monitor, print processor (2000/XP),
// driver and printer, made the default. 1 installed; 0 failed (after a box); -1 the model is not
// in the section; -2 a required INF key is missing or empty.
int32_t NoUISetupPrinter(const char* infPath, const char* portName, const char* manufacturer, const char* model);
// Copies the INF into the system's INF folder (SetupCopyOEMInfA's result); the Ex form writes the
// copy's full name into `fullName` (260 bytes). The first argument is not used.
int32_t InstallInf(uintptr_t unused, const char* infPath);
int32_t InstallInfEx(uintptr_t unused, const char* infPath, char* fullName);
// Updates the driver of the plug and play devices of the model's hardware id (without its
// enumerator prefix) from the INF: non-zero on success, 0 on failure or without the model line.
int32_t UpdatePnPDriver(const char* infPath, const char* manufacturer, const char* model);
// The same for a hardware id as given: 0 on success, else the Win32 error. The model is not used.
int32_t MyUpdateDriverForPlugAndPlayDevices(const char* infPath, const char* model, const char* hardwareId);
// Comments out the vendor setup entry of the UTF-16 INF copies in the INF folder; always 1.
int32_t UpdatePrinterInfOnHDD();
// DeletePrinterDriverEx with the same arguments.
int32_t MyDeletePrinterDriverEx(const char* server, const char* environment, const char* driverName,
                                uint32_t deleteFlags, uint32_t version);
}
