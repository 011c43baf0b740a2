// The entries of the simulated flatbed library, as the library itself declares them (a driver
// binds them by name, with the types of svplanolib.h).
#pragma once

#include <cstdint>

extern "C" {
int TerminateDriver();
int InitializeDriver();
int InitializeScanner();
int GetScannerStatusEx(uint32_t* status);
int GetScannerStatus(uint32_t* status);
int GetScannerAbility(uint8_t* record, uint32_t size);
int GetScannerAbilityEx(uint8_t* record, uint32_t size);
int InitialButton();
int ResetPushButton();
int ReadPushButton(uint8_t* record, uint32_t size);
int CheckPushButton(uint32_t* value);
int SetGammaTable(uint32_t channel, const uint8_t* table, uint32_t entries);
int StartScan();
int ReadScan(uint8_t* buffer, uint32_t lines);
int StopScan();
int SetScanParameter(const uint8_t* block, uint32_t size);
int DoCalibration(uint32_t mode, uint32_t passes, uint32_t lines);
int LampOnEx();
int LampOffEx();
int GetCalibrationStatus(uint8_t* result, uint32_t size);
int WriteGammaShadingTable(const uint8_t* data, uint32_t size);
int ReadGammaShadingTable(uint8_t* data, uint32_t size);
int ReadLampOnOffData(uint8_t* data, uint32_t size);
int WriteLampOnOffData(const uint8_t* data, uint32_t size);
int FindScannerEx(const char* portName);
void PlanoSimPressButton(uint8_t button);
void PlanoSimFailInitialize(uint32_t times, uint32_t status);
void PlanoSimCancelFromRead(uint32_t read);
int PlanoSimGammaTable(uint32_t channel, uint8_t* out);
}
