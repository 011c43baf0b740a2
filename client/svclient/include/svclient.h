// svclient: the library through which the desktop components reach the device server. A caller
// initialises the library, opens one client object per device and purpose, calls operations on
// the object's handle and closes it again. Every function returns a Win32 error number.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* SVSIF_HANDLE;

/* Client ids of SvsifOpenDevice. */
#define SVSIF_CLIENT_PRINT 1
#define SVSIF_CLIENT_PRINT_2 2
#define SVSIF_CLIENT_SCAN 3
#define SVSIF_CLIENT_FAX_TX 4
#define SVSIF_CLIENT_FAX_RX 5
#define SVSIF_CLIENT_MNGMT 6
#define SVSIF_CLIENT_MON 7
#define SVSIF_CLIENT_FAX_LOG 8

uint32_t SvsifInitialize(void);
uint32_t SvsifShutdown(void);
uint32_t SvsifOpenDevice(uint16_t clientId, const char* deviceName, SVSIF_HANDLE* handle);
uint32_t SvsifCloseDevice(SVSIF_HANDLE handle);
uint32_t SvsifGetDeviceData(SVSIF_HANDLE handle, uint16_t attributeId, uint8_t valueType, uint16_t length, void* value);
uint32_t SvsifSetDeviceData(SVSIF_HANDLE handle, uint16_t attributeId, uint8_t valueType, uint16_t length,
                            const void* value);

#ifdef __cplusplus
}
#endif
