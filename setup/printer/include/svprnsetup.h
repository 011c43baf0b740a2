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
// Comments out the vendor setup entry of the UTF-16 INF copies in the INF folder; always 1.
int32_t UpdatePrinterInfOnHDD();
// DeletePrinterDriverEx with the same arguments.
int32_t MyDeletePrinterDriverEx(const char* server, const char* environment, const char* driverName,
                                uint32_t deleteFlags, uint32_t version);
}
