// The host-socket side of the WSOCK32 stand-in, in a library of its own (sv_plat_network) so that
// its calls to the host's socket functions never meet the stand-in's exports of the same names.
#pragma once

#include "plat/winsock.h"

namespace plat::wsock {

using namespace plat::winsock;

SOCKET wsAccept(SOCKET s, void* address, int32_t* length);
int32_t wsBind(SOCKET s, const void* address, int32_t length);
int32_t wsCloseSocket(SOCKET s);
int32_t wsConnect(SOCKET s, const void* address, int32_t length);
int32_t wsIoctlSocket(SOCKET s, uint32_t command, uint32_t* argument);
int32_t wsGetSockOpt(SOCKET s, int32_t level, int32_t option, char* value, int32_t* length);
int32_t wsListen(SOCKET s, int32_t backlog);
int32_t wsRecvFrom(SOCKET s, char* buffer, int32_t length, int32_t flags, void* from, int32_t* fromLength);
int32_t wsRecv(SOCKET s, char* buffer, int32_t length, int32_t flags);
int32_t wsSend(SOCKET s, const char* data, int32_t length, int32_t flags);
int32_t wsSendTo(SOCKET s, const char* data, int32_t length, int32_t flags, const void* to, int32_t toLength);
int32_t wsSetSockOpt(SOCKET s, int32_t level, int32_t option, const char* value, int32_t length);
SOCKET wsSocket(int32_t family, int32_t type, int32_t protocol);
HostEnt* wsGetHostByName(const char* name);
int32_t wsGetHostName(char* buffer, int32_t length);
int32_t wsStartup(uint16_t version, void* data);
int32_t wsCleanup();
int32_t wsGetLastError();
int32_t wsAsyncSelect(SOCKET s, HWND window, UINT message, int32_t events);
// Lets the calling thread wait for a selected stream socket's bytes itself, for at most `ms` real
// milliseconds: 1 when they are there (the claim then holds until wsReleaseRead, and the
// window's thread is not told of them), 0 when none came (the claim is over), -1 when the socket
// cannot be claimed now (its read event is already on its way to the window, or it is no
// connected stream socket).
int32_t wsClaimRead(SOCKET s, uint32_t ms);
void wsReleaseRead(SOCKET s);

}  // namespace plat::wsock
