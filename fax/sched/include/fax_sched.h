/* sched, the fax job scheduler: moves the fax jobs of the outbox through their states, hands
 * due jobs to the registered clients and sends them to the device. All exports run on the
 * redirector's scheduler thread and answer Win32 error numbers (0 success).
 * (The header is fax_sched.h: a sched.h would stand in for the C library's <sched.h>.) */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SchedObject* SCHED_HANDLE;

/* The client record of SchedRegisterClient. */
typedef struct SchedClientInfo {
  uint32_t clientType; /* 1 device client, 5 document router */
  uint32_t address;
} SchedClientInfo;

#define SCHED_CLIENT_DEVICE 1
#define SCHED_CLIENT_DOC_ROUTER 5

/* The bits of the redirector's control word that sched reads and clears. */
#define SCHED_REEVALUATE 0x1u
#define SCHED_DELETE_FAX_LOG 0x2u
#define SCHED_SUSPENDED 0x100u
#define SCHED_RUNNING 0x80000000u

/* 87 NULL out, 14 no memory, 100 lock not created; evaluates the outbox once. */
uint32_t SchedInitialize(SCHED_HANDLE* handle, void* dbModule, void* clientModule);
/* Frees every slip and client record without writing anything; 87 for NULL. */
uint32_t SchedShutdown(SCHED_HANDLE handle);
/* Marks old fax-log entries for deletion ("FaxLogRemove" months); 87 when either is 0. */
uint32_t SchedDeleteFaxLog(SCHED_HANDLE handle, uint32_t window);
/* Evaluates one job with the caller as client, or every job of the outbox for id 0; 6 when the
 * window is not registered, 87 for a 0 handle or window. */
uint32_t SchedForwardJob(SCHED_HANDLE handle, uint32_t window, uint32_t jobId);
/* The next queued job for this client (0 when none); 6 unregistered, 87 for a missing argument. */
uint32_t SchedGetNextJob(SCHED_HANDLE handle, uint32_t window, uint32_t typeMask, uint32_t* jobId,
                         uint32_t* controlWord);
/* Sends the job to its device and records the outcome in the job; 6 unregistered, 87 for a
 * missing argument. */
uint32_t SchedSendFaxToDevice(SCHED_HANDLE handle, uint32_t window, uint32_t jobId, uint32_t* controlWord);
/* 14 no memory, 87 for a missing argument. */
uint32_t SchedRegisterClient(SCHED_HANDLE handle, uint32_t window, const SchedClientInfo* info);
/* The client's active jobs become queued again; 6 unregistered, 87 for a 0 handle or window. */
uint32_t SchedUnregisterClient(SCHED_HANDLE handle, uint32_t window);
/* 0 when a client of this type and address is registered, else 1168; 87 for NULL. */
uint32_t SchedFindClientByIPAddress(SCHED_HANDLE handle, uint32_t reserved, uint32_t clientType, uint32_t address);

#ifdef __cplusplus
}
#endif
