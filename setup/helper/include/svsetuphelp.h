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
}
