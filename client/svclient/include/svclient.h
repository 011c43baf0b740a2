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
#define SVSIF_CLIENT_FAX_EVENT 9
#define SVSIF_CLIENT_SCAN_EVENT 10

/* The two status words of a job: the job status and the job error. */
typedef struct SvsifJobStatus {
  uint16_t status;
  uint16_t error;
} SvsifJobStatus;

/* Byte records of the fax objects, read and written at these offsets. */
#define SVSIF_SEND_PARAMS_SIZE 232   /* SvsifSendParams, given to JobStart of a fax send object */
#define SVSIF_SEND_INFO_SIZE 18      /* SvsifSendInfo, attribute 1341 of a fax send object */
#define SVSIF_RECIP_INFO_SIZE 230    /* SvsifRecipInfo, attribute 1340 of a fax receive object */
#define SVSIF_FAXRX_JOB_INFO_SIZE 12 /* SvsifFaxRxJobInfo: resolution, data format, fixed pages */
#define SVSIF_SCAN_PARAMS_SIZE 48    /* ScanJobParameterBlock: 12 u32 */
#define SVSIF_FAXLOG_ENTRY_SIZE 195

uint32_t SvsifInitialize(void);
uint32_t SvsifShutdown(void);
uint32_t SvsifOpenDevice(uint16_t clientId, const char* deviceName, SVSIF_HANDLE* handle);
uint32_t SvsifCloseDevice(SVSIF_HANDLE handle);
uint32_t SvsifGetDeviceData(SVSIF_HANDLE handle, uint16_t attributeId, uint8_t valueType, uint16_t length, void* value);
uint32_t SvsifSetDeviceData(SVSIF_HANDLE handle, uint16_t attributeId, uint8_t valueType, uint16_t length,
                            const void* value);
uint32_t SvsifUpLoadDevice(SVSIF_HANDLE handle, uint32_t option);
uint32_t SvsifDownLoadDevice(SVSIF_HANDLE handle, uint32_t option);
uint32_t SvsifJobStart(SVSIF_HANDLE handle, void* jobParameters, SvsifJobStatus* status);
uint32_t SvsifJobEnd(SVSIF_HANDLE handle);
uint32_t SvsifJobWrite(SVSIF_HANDLE handle, const void* data, uint32_t length, uint32_t* taken, uint16_t dataFlag);
uint32_t SvsifJobRead(SVSIF_HANDLE handle, void* buffer, uint32_t size, uint32_t* read, uint16_t* dataFlag);
uint32_t SvsifJobAbort(SVSIF_HANDLE handle);
uint32_t SvsifGetJobStatus(SVSIF_HANDLE handle, SvsifJobStatus* status);
uint32_t SvsifRegisterEventMsg(SVSIF_HANDLE handle, uint32_t window, uint32_t message);
uint32_t SvsifUnregisterEvent(SVSIF_HANDLE handle);
uint32_t SvsifGetFaxLogInfo(SVSIF_HANDLE handle, uint16_t* count, void* records);

#ifdef __cplusplus
}
#endif
