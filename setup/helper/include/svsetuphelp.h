// svsetuphelp: the exports the outside setup script calls while the suite is installed or
// removed. Results marked 16-bit are read by the script as 16-bit numbers (1/0, -1 as 0xFFFF).
#pragma once

#include <cstdint>

extern "C" {

// ---- Settings profile, install.ini, strings, support folders ----
uint16_t ihReadProfileStr(const char* section, const char* key, char* buffer);
uint16_t ihWriteProfileStr(const char* section, const char* key, const char* value);
uint16_t ihDeleteProfileStr(const char* section, const char* key);
uint16_t ihProfileKeyExist(const char* section, const char* key);
uint16_t ihProcessInstallIni(const char* path, const char* section, uint32_t number);
uint32_t ihLoadString(uint32_t id, char* buffer);
uint16_t ihSetSupportDir(const char* first, const char* second);
uint16_t ihSetTimer(uint32_t window, uint16_t controlId, int16_t intervalMs);
uint16_t ihKillTimer();
void ihTimerProc(uint32_t window, uint32_t message, uintptr_t timerId, uint32_t time);

// ---- Services, drivers, event-log source ----
uint16_t ihRegisterServiceEx(const char* name, const char* displayName, const char* imagePath, const char* dependencies,
                             uint32_t kind, uint32_t startFlag, uint32_t reserved, uint32_t* error);
uint16_t ihRegisterService(const char* name, const char* imagePath, const char* dependencies, uint32_t* error);
uint16_t ihRegisterDriver(const char* name, const char* imagePath, const char* dependencies, uint32_t* error);
uint32_t ihStartService(const char* name, const char* argument, uint32_t* error);
uint32_t _ihStopService_8(const char* name, uint32_t* error);  // exported as "_ihStopService@8"
uint32_t ihControlService(const char* name, uint32_t code, uint32_t* error);
uint32_t ihRemoveService(const char* name, uint32_t* error);
uint32_t ihUnRegisterServiceEx(const char* name, uint32_t removeFlag, uint32_t* error);
uint32_t ihUnRegisterService(const char* name, uint32_t* error);
uint16_t ihExistService(const char* name, uint32_t* error);
uint16_t ihRegisterEventLogging(const char* messageFile, uint32_t categoryCount);

// ---- System checks and file utilities ----
uint16_t ihOSDetection();
uint16_t ihOSDetectionEx();
uint16_t ihDetectXPSuite();
uint32_t ihIsWindowsReady();
uint32_t ihChkService();
uint32_t ihCheckMailslotCanBeUsed();
uint32_t ihLoadUserHive(const char* sid);
uint32_t ihUnLoadUserHive(const char* sid);
uint32_t ihSetHivePrivilege(const char* privilege, uint32_t enable);
uint16_t ihGetShortPathName(char* path);
uint32_t ihHex2DWORD(const char* text);
uint16_t ihVerInstallFile(const char* sourceFolder, const char* sourceName, const char* targetFolder,
                          const char* targetName, char* message);
uint16_t ihRemoveDirectory(const char* folder);

// ---- Device ids, device presence, plug and play removal ----
uint32_t ihSvLinkInitialize();
uint16_t ihSvLinkShutdown(uint32_t svlink);
int32_t _ihElicitDeviceID_12(uint32_t svlink, char* port, char* out);  // exported as "_ihElicitDeviceID@12"
int32_t ihElicitMDL(uint32_t svlink, char* port, char* deviceName);
int32_t ihCheckConnectDevice(const char* folder, uint32_t selector, char* deviceName);
uint32_t ihRemoveDeviceByProperty(uint32_t property, const char* value);
uint32_t ihRemoveVendorDevice(const char* value);
uint32_t ihRemoveServiceRelatedDevice(const char* service);
uint32_t ihRemoveCompositeDevice(const char* instanceId);
uint32_t ihChangeDeviceState(const char* hardwareId, uint32_t state);
uint32_t ihIsDeviceInstallInProgress();

// ---- Printer installation (results 1 installed, 0 failed, unless noted) ----
uint32_t ihNoUIAddNTPrinter(const char* sourceFolder, const char* printerName, const char* portName, uint16_t kind,
                            const char* dataFileName, uint16_t keepDefault);
uint16_t ihNoUIAdd9xFaxEntry(const char* driverFile, const char* printerName, const char* portName);
// The printer install library's entry's result; 0 when the library or the entry is missing.
uint16_t ihInstallInf(const char* infPath, const char* installSection);
uint16_t ihNoUISetupPrinter(const char* infPath, const char* portName, const char* manufacturer, const char* model);
uint16_t ihUpdatePrinterInfOnHDD();
// Always 0: no printer install library has the entry.
uint16_t ihCreateRegAppFlag(uint32_t first, uint32_t second);

// ---- Printer removal and pending file deletions ----
// 1 done, 0 stopped by a failure.
uint32_t ihNoUIDelPrinter(const char* driverName, uint16_t kind);
// 1 recorded or the file is not there; 0 no path or the list cannot be written.
uint32_t ihDeleteFileOnReboot(const char* path, uint32_t unused);
// 1 done; 0 the list is missing or unreadable.
uint32_t ihDoMyDeletePendingFiles();

// ---- The USB port monitor, ports and printer queries ----
// 1 done, else the Windows error code.
uint32_t ihAddUSBPortMonitor();
uint32_t ihDelUSBPortMonitor();
uint32_t ihAddUSBPort();
uint32_t ihDelUSBPort(const char* portName);
// 1 installed, 0 not.
uint32_t ihIsExistUSBPortMonitor();
// 0 enumerated, else the Windows error code.
uint32_t ihEnumPorts();
// 16-bit: 0 found, -1 not found or failure.
uint16_t ihFindUSBPort(const char* portName);
// 16-bit: 1 the port is used by a printer of neither driver (its name into printerName when
// given), 0 not, -1 failure.
uint16_t ihCheckUSBPortInvalidUse(const char* driver1, const char* driver2, const char* portName, char* printerName);
// 1 another driver names the monitor, 0 not.
uint32_t ihIsMonitorInUse(const char* monitorName, const char* driverName);
// 1 the printer exists and is not being deleted, 0 not.
uint32_t ihIsPrinterExist(const char* printerName);
// 0 a job remains, 1 none remains, -1 no printer of the driver or a failure.
uint32_t ihIsRemainPrintJob(const char* driverName);
// 1, with every printer of the driver online.
uint32_t ihSetPrinterOffline2Online(const char* driverName);
}
