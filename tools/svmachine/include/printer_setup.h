// The lay-out step of the suite's printers: installed by the suite's own installer libraries, so
// that a fresh machine has what the installers make.
#pragma once

#include <vector>

#include "machine_setup.h"

namespace svmachine {

// The printer of the suite's default model.
inline constexpr char kPrinterName[] = "Sorvana SV-5100";
// The fax printer, and the name of its driver that the devices' "FaxDriver" value gives.
inline constexpr char kFaxPrinterName[] = "Tarvex Sorvana Fax";
// The machine's PDF printer and its port.
inline constexpr char kPdfPrinterName[] = "Sorvana PDF";
inline constexpr char kPdfPort[] = "C:/Printed/printed.pdf";

// printers (480), after the devices: the system's local port monitor "Local Port" and its ports
// LPT1: to LPT3: where missing; then, on the NT family, the printer of the device on LPT1 of
// hardware.ini installed from the suite's printer INF (laid out in the folder "Printer" of
// "C:\Program Files\Sorvana", its copy in the INF folder) through svsetuphelp's ihNoUISetupPrinter and the printer
// install library of the system, and named in the device's key (PrinterDriver, InfFile). A
// printer already there stays. A Windows 9x machine gets the ports only.
// fax printer (485), on the NT family: the fax printer "Tarvex Sorvana Fax" with its driver of the
// same name (the program folder's faxdrvgfx and faxdrvui) on the local port FILE:.
// pdf printer (487): the printer "Sorvana PDF" with the machine's PDF driver of the same name (the
// program folder's svpdf) on the local file port "C:/Printed/printed.pdf", which each document
// replaces, and its [devices] entry in WIN.INI, on the NT family.
std::vector<LayoutStep> printerSteps();

}  // namespace svmachine
