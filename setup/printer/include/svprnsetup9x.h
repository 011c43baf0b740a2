// svprnsetup9x: the suite's printer drivers installed on Windows 95 and 98 from a Windows 9x
// printer INF: argument checks, a status window, the files copied disk by disk (LZ-expanded where
// the disk holds the "_" form), the driver, the language monitor and the printer, the WIN.INI
// default. Problems are shown in message boxes; results are small integers.
#pragma once

#include <cstdint>

extern "C" {

// 1 the printer was created; 0 failed (after a box). *restart (when given): 1 when a file in use
// is replaced at the next start.
int32_t InstallPrinter(uintptr_t owner, const char* model, const char* printerName, const char* port,
                       const char* pnpKey, const char* infPath, const char* manufacturer, int32_t makeDefault,
                       int32_t* restart);
// Driver, monitor, printer, default and printer ids: 1 the printer was added, 0 not.
int32_t AddDLPrinterInfo(const char* model, const char* printerName, const char* port, const char* pnpKey,
                         const char* infPath, const char* manufacturer, int32_t makeDefault);
// Copies the model's files disk by disk: 1 when at least one is replaced at the next start.
int32_t TransferFiles(uintptr_t owner, const char* model, const char* infPath, const char* manufacturer);
// The files of a disk as two double-zero-ended lists (sources with their sub-folder; destination
// folders, "DUP" for the previous one's): their number; 0 a file missing from SourceDisksFiles;
// -1 model not found; -2 no CopyFiles. The lists must hold what comes.
int32_t GetCopyFiles(int32_t disk, const char* manufacturer, const char* model, char* sources, int32_t sourcesSize,
                     char* folders, int32_t foldersSize, const char* infPath);
// The descriptions of the disks (0: of all) as a double-zero-ended list; the number of disks.
int32_t GetDisksNames(int32_t disk, char* list, int32_t size, const char* infPath);
// Copies one file from the source folder to the destination folder, expanding its "_" form: 1
// copied, 0 or -1 failed; *restart 1 when the copy waits for the next start.
int32_t MSExpandFileCopy(const char* sourceName, const char* sourceFolder, const char* destinationFolder,
                         int32_t* restart);
// Applies the model's AddReg lines (root, key, value name, flags, value; flags 0 a string): the
// number of lines read (the profile calls leave comment lines out); -1 model not found; -2 no
// AddReg.
int32_t InfAddRegs(const char* manufacturer, const char* model, const char* infPath);
// The section's lines as a double-zero-ended list: a quoted model name without its quotes, any
// other line whole, comment lines left out. The list must hold what comes.
void GetPrinterInf(const char* infPath, const char* section, char* list);
// Loads the library and calls its vendor setup entry (window `first`, this library's instance,
// command line `third`, SW_SHOWNORMAL), then frees it: the result of the freeing, 0 when the
// library cannot be loaded. A missing entry is not called.
int32_t CallVendorSetup(const char* library, const char* entryName, uintptr_t first, const char* third);
// The manufacturer and model from the IEEE 1284 device id of the port device ("\\.\LPT1"): 1
// both found, 0 not, -1 the port cannot be opened. The outputs must hold 260 bytes.
int32_t GetDeviceID(const char* portDevice, char* manufacturer, char* model);
// The status window of the process, its text, hiding it.
uintptr_t CreateDriverStatusWindow(uintptr_t owner);
void UpdateDriverStatusWindow(const char* text);
void HideDriverStatusWindow();
}
