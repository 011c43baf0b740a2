/* svsession: the session layer. Connections that carry whole packets framed as "NPKT", a 16-bit
 * length and the payload; buffer control blocks (Bcb) that the caller posts for sends and
 * receives; named services that listen and answer discovery probes. Socket events arrive on the
 * layer's socket thread (a hidden window, class "svhidden", title "sv_hidden"); on Windows XP
 * over "WSOCK32.DLL", elsewhere over the socket emulation "SVSOCKEMU.DLL". On Windows XP NetSend
 * sends the frame on the caller's thread; what the peer cannot take at once goes on from the
 * socket thread as the peer reads. Every other socket call runs on the socket thread.
 *
 * Routines given by callers (connect, drop, accept, Bcb completion) run on the socket thread,
 * except a completion done inside NetSend, NetListen or NetCancel (error 10 or 22, or on Windows
 * XP a send that went out whole at once), which runs on the caller's thread before the call
 * returns. They must not call the layer; they record the event and return.
 *
 * Results are 16-bit, 0 for success; the NETERR_ codes below. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NETERR_INVALID_CONN_HANDLE 1
#define NETERR_INVALID_PARAMETER 2
#define NETERR_STARTUP_FAILURE 3
#define NETERR_SERVICE_IN_USE 5
#define NETERR_SERVICE_NOT_IN_USE 6
#define NETERR_OUT_OF_MEMORY 8
#define NETERR_INTERNAL_FAULT 9
#define NETERR_CONNECTION_TERMINATED 10
#define NETERR_CANCEL_FAILED 17
#define NETERR_NAME_TOO_LONG 18
#define NETERR_NETWORK_FAILURE 19
#define NETERR_CONNECT_FAILURE 20
#define NETERR_CANCELLED 22

/* Bcb status and flags. */
#define NETBCB_PENDING 0
#define NETBCB_OK 1
#define NETBCB_FAILED 2
#define NETBCB_QUEUED 3

/* The session layer's service port field: 9119 in the machine's byte order (TCP and UDP port
 * 40739 on the network). */
#define NET_SERVICE_PORT 9119
#define NET_DEFAULT_MAX_PACKET 0x8400

typedef struct NetConnection NetConnection;
typedef struct NetService NetService;
typedef struct Bcb Bcb;

typedef void (*NetConnectRoutine)(NetConnection* connection); /* null: the attempt failed */
typedef void (*NetDropRoutine)(NetConnection* connection);
typedef void (*NetAcceptRoutine)(NetConnection* connection);
typedef void (*NetBcbRoutine)(Bcb* bcb);

typedef struct NetFragment {
  void* buffer;
  uint16_t Length;
} NetFragment;

/* The buffer control block, owned by the caller (the layer never frees one). Callers allocate
 * room for FragmentCount fragments and may keep fields of their own after them. */
struct Bcb {
  Bcb* next;
  Bcb* previous;
  uint16_t flags;  /* NETBCB_QUEUED while queued, 0 after completion */
  uint16_t status; /* NETBCB_PENDING, NETBCB_OK, NETBCB_FAILED */
  uint16_t error;  /* 0, NETERR_CONNECTION_TERMINATED, NETERR_CANCELLED */
  NetBcbRoutine completion;
  uint16_t FragmentCount;
  uint16_t ActLen; /* payload bytes received, or the whole frame's bytes sent */
  NetFragment fragments[];
};

/* NetConnectToServiceByAddress's address: 16, then a 16-byte Internet socket address. */
typedef struct NetAddressRecord {
  uint16_t length;
  uint8_t address[16];
} NetAddressRecord;

/* Starts the layer on the first call, counts further ones. 3: thread, window or socket library
 * could not be started; 8 no memory. */
uint16_t NetInitialize(void);
/* Counts down; the last call ends every connection and service and the socket thread. */
uint16_t NetShutdown(void);
/* Connects to the first server of the network directory. 0 started (the routine reports the
 * outcome); 2 no routine; 8 no memory or 24 connections open; 9 no server; 20 connect failed. */
uint16_t NetConnectToService(const char* serviceName, NetConnectRoutine routine);
/* As NetConnectToService to the given address; 9 when 24 connections are open. */
uint16_t NetConnectToServiceByAddress(NetConnectRoutine routine, const NetAddressRecord* address);
/* Closes and frees the connection; queued Bcbs complete with error 10. 1 for a bad handle. */
uint16_t NetTerminateConnection(NetConnection* connection);
/* Sets the drop routine; runs it at once when the connection already dropped. */
uint16_t NetRegisterDropCallback(NetConnection* connection, NetDropRoutine routine);
/* The connection's maximum packet length, 0 for a bad handle. */
uint16_t NetGetMaxPacketLen(NetConnection* connection);
/* Sets it; a length above the previous maximum grows the send buffer to length + 100 payload
 * bytes (8: no memory, the old buffer stays). 1 for a bad handle. */
uint16_t NetSetMaxPacketLen(NetConnection* connection, uint16_t length);
/* Sends the fragments as one frame in one send. 0 sent (the Bcb completed, ActLen the frame's
 * bytes); 9 the frame could not be sent whole, or an earlier one failed and still waits (the
 * Bcb is then not taken); 10 not connected (the Bcb completed with error 10); 1 bad handle. */
uint16_t NetSend(NetConnection* connection, Bcb* bcb);
/* Posts the Bcb for the next received packet; completes it at once with error 10 when the
 * connection is not connected. */
uint16_t NetListen(NetConnection* connection, Bcb* bcb);
/* Completes a queued Bcb with error 22; 17 when it is not queued. */
uint16_t NetCancel(NetConnection* connection, Bcb* bcb);
/* The peer's and the own IPv4 address (network order as stored). 1 for a bad handle. */
uint16_t NetGetIPByConnHandle(NetConnection* connection, uint32_t* peerAddress, uint32_t* ownAddress);
/* Does nothing: received data is already in the caller's fragments. */
uint16_t NetCopyBcb(void* any);

/* With a routine: establishes the named service (listening socket and discovery socket on the
 * service port); with null: withdraws it. 0; 5 the name is in use; 6 no such service; 8 no
 * memory; 18 a name of 32 or more characters; 19 the sockets could not be opened. */
uint16_t NetEstablishService(const char* serviceName, NetAcceptRoutine routine);
uint16_t NetEstablishServiceByName(const char* serviceName, NetAcceptRoutine routine);

#ifdef __cplusplus
}
#endif
