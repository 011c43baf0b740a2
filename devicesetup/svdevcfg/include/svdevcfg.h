// svdevcfg: the one entry point of the device setup. Given the key of an installed device (the
// registry key Devices\<device key>), it loads the device family's setup library named by its
// "DeviceSetupDll" value from the program folder and calls its SvDevCfgDlg with the device's
// "MDL" name.
#pragma once

#include <cstdint>

extern "C" {
// The sheet on the Preferences page. Makes the program folder the working directory for the
// call. 0 on success; 87 for no device key, 1011 when a registry value is missing, 1157 when the
// library cannot be loaded, 126 when it lacks SvDevCfgDlg, else SvDevCfgDlg's result.
uint32_t SvDevCfgMain(const char* deviceKey);
// The same sheet on the Receive Fax page; the working directory is left alone.
uint32_t SetRecvModeMain(const char* deviceKey);
}
