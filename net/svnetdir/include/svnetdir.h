/* svnetdir: the network directory. Which device servers exist and how they are reached, and the
 * local host's name. Windows XP keeps a list of servers (the local host and the servers of the
 * network drives connected to a share "TARVEX_WRK") over the system's Winsock; every other
 * system has the local host alone, over the socket emulation.
 *
 * Results are 16-bit, 0 for success: 1 null or bad handle or null argument; 2 a library or
 * entry point missing, or the socket library or host name failed at initialisation; 3 not
 * initialised; 5 no memory; 7 domain information not available; 8 the local address could not be
 * found; 12 no more connections; 14 the host name could not be read; 16 administrator test not
 * available; 18 no (more) servers. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NosHandle NosHandle;

/* NosServerRecord, 66 bytes, little-endian:
 * | 0 | 48 | server name, zero-terminated |
 * | 48 | 2 | address length, 16 |
 * | 50 | 2 | address family, 2 |
 * | 52 | 2 | port field: 9119 in the machine's byte order (port 40739) |
 * | 54 | 4 | IPv4 address (zero under the socket emulation) |
 * | 58 | 8 | zero | */
#define NOS_SERVER_RECORD_SIZE 66
#define NOS_SERVER_NAME_SIZE 48
typedef struct NosServerRecord {
  uint8_t bytes[NOS_SERVER_RECORD_SIZE];
} NosServerRecord;

/* NosConnectionRecord, 130 bytes:
 * | 0 | 64 | server name |
 * | 64 | 64 | user name ("Sorvana" in single-user mode) |
 * | 128 | 2 | logged-in flag, 1 | */
#define NOS_CONNECTION_RECORD_SIZE 130
typedef struct NosConnectionRecord {
  uint8_t bytes[NOS_CONNECTION_RECORD_SIZE];
} NosConnectionRecord;

uint16_t NosInitialize(NosHandle** handle);
uint16_t NosShutdown(NosHandle* handle);
/* Copies the first `capacity` servers into `records` (66 bytes each). */
uint16_t NosGetServers(NosHandle* handle, void* records, uint16_t capacity, uint16_t* count);
uint16_t NosGetFirstServer(NosHandle* handle, char* name);
uint16_t NosGetNextServer(NosHandle* handle, char* name);
uint16_t NosGetFirstConnection(NosHandle* handle, NosConnectionRecord* record);
uint16_t NosGetNextConnection(NosHandle* handle, NosConnectionRecord* record);
uint16_t NosGetLocalHostName(NosHandle* handle, char* text, uint16_t size);
/* On Windows XP rebuilds the server list at once; elsewhere nothing. Always 0. */
uint16_t NosRefreshServerList(void);
uint16_t NosGetServerVersion(NosHandle* handle, const char* server, uint16_t* version);
uint16_t NosLogin(NosHandle* handle, const char* server, const char* user, const char* password);
uint16_t NosLogOut(NosHandle* handle, const char* server);
uint16_t NosMapShare(uint32_t unused, uint32_t ownerWindow);
uint16_t NosShareDirectory(NosHandle* handle, const char* folder, const char* shareName, const char* remark);
uint16_t NosUnShareDirectory(NosHandle* handle, const char* shareName);
uint16_t NosIsUserLocalAdmin(NosHandle* handle, char* logonServer, char* userName, uint32_t* isAdmin);
uint16_t NosGetDomainInfo(NosHandle* handle, char* logonDomain, char* logonServer, char* user, char* hostName,
                          uint32_t* isDomainController, uint32_t* isAdmin);

#ifdef __cplusplus
}
#endif
