/* svoutput: the print API between the language monitor and a device. The monitor opens one
 * object per port, starts a job per document, writes the document's data, asks for the job's
 * status at its end and closes the object. Every function but SvOutputOpenDevice returns 1
 * when the call's SvOutputError is 0 and 0 otherwise, and writes that code into *error (when
 * error is given); a call on no object, or on a value that SvOutputOpenDevice did not return,
 * gives 0 with SVOUTPUT_ERROR_NO_OBJECT. Exported by name and under ordinals 110 to 200. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* SVOUTPUT_DEVICE;

/* SvOutputError: the print API's error codes. */
#define SVOUTPUT_ERROR_NONE 0
#define SVOUTPUT_ERROR_CLIENT 1             /* a svclient result not listed below */
#define SVOUTPUT_ERROR_INTERNAL 4           /* svclient 1359 */
#define SVOUTPUT_ERROR_PARAMETER 5          /* svclient 87 */
#define SVOUTPUT_ERROR_NO_NAME 6            /* open without port or printer name */
#define SVOUTPUT_ERROR_NO_MEMORY 10         /* no memory for the object; svclient 995 */
#define SVOUTPUT_ERROR_NOT_AVAILABLE 12     /* the operation is not available (reading) */
#define SVOUTPUT_ERROR_NO_OBJECT 13         /* no object given; svclient 6 */
#define SVOUTPUT_ERROR_NO_DEVICE 14         /* no device at job start, or no paper state */
#define SVOUTPUT_ERROR_ABORTED 16           /* the job was aborted (user, device, failed query) */
#define SVOUTPUT_ERROR_CLIENT_MEMORY 0x8002 /* svclient 14 */
#define SVOUTPUT_ERROR_BUSY 0x8009          /* svclient 1121 */
#define SVOUTPUT_ERROR_DEVICE 0x800B        /* svclient 110 */
#define SVOUTPUT_ERROR_NO_CONTACT 0x800F    /* svclient 55 */

/* Job statuses of SvOutputJobStatus. */
#define SVOUTPUT_JOB_PRINTING 0
#define SVOUTPUT_JOB_COMPLETE 11
#define SVOUTPUT_JOB_STOPPED 14 /* stopped by the device */
#define SVOUTPUT_JOB_PAPER_JAM 15
#define SVOUTPUT_JOB_ABORTED 16 /* aborted or failed */

/* svclient's SvsifInitialize; 1 whatever its result. */
uint32_t SvOutputInitialize(void);
/* svclient's SvsifShutdown; 1. */
uint32_t SvOutputShutdown(void);
/* An object for the port and the printer (names cut to 63 and 127 characters); nothing is
 * opened yet. Null with error 6 when a name is missing, 10 without memory. */
SVOUTPUT_DEVICE SvOutputOpenDevice(const char* portName, const char* printerName, uint32_t* error);
/* Closes the device's print object and destroys the object; 1 (the error tells a failed close). */
uint32_t SvOutputCloseDevice(SVOUTPUT_DEVICE device, uint32_t* error);
/* Clears the state of the last job; the device job starts with the first write. */
uint32_t SvOutputStartJob(SVOUTPUT_DEVICE device, uint32_t* error);
/* Ends the device job; the end's own result does not change the error. */
uint32_t SvOutputEndJob(SVOUTPUT_DEVICE device, uint32_t* error);
/* Writes data to the device in pieces of at most 32,768 bytes; *written gets the bytes the
 * device took (the caller offers the rest again). The first write of a job opens the device:
 * when it cannot be reached the user is told and the result is 0 with error 0. An aborted
 * job, or one the device stopped, takes nothing. */
uint32_t SvOutputDataWrite(SVOUTPUT_DEVICE device, const void* data, uint32_t length, uint32_t* written,
                           uint32_t* error);
/* Reading is not available: *read 0, error 12. */
uint32_t SvOutputDataRead(SVOUTPUT_DEVICE device, void* buffer, uint32_t size, uint32_t* read, uint32_t* error);
/* Aborts the device job when one was started. */
uint32_t SvOutputJobAbort(SVOUTPUT_DEVICE device, uint32_t* error);
/* Looks at the device and the job (asking the user where the device needs paper, a closed
 * cover or ink) and gives the job status (SVOUTPUT_JOB_*). */
uint32_t SvOutputJobStatus(SVOUTPUT_DEVICE device, uint32_t* status, uint32_t* error);

#ifdef __cplusplus
}
#endif
