// The socket emulation's calls, behind the exports of exports.cpp.
#pragma once

#include "plat/winsock.h"

namespace svsockemu {

using namespace plat::winsock;

// Declares the calls of a socket emulation whose sockets are numbered slots in a section shared
// between processes: a service binds and listens, a client connects to its port, and accept
// returns the server end.
SOCKET emuAccept(SOCKET s, void* address, int32_t* length);
int32_t emuBind(SOCKET s, const void* address, int32_t length);
int32_t emuCloseSocket(SOCKET s);
int32_t emuConnect(SOCKET s, const void* address, int32_t length);
int32_t emuIoctlSocket(SOCKET s, uint32_t command, uint32_t* argument);
int32_t emuListen(SOCKET s, int32_t backlog);
int32_t emuRecvFrom(SOCKET s, char* buffer, int32_t length, void* from, int32_t* fromLength);
int32_t emuRecv(SOCKET s, char* buffer, int32_t length);
int32_t emuSend(SOCKET s, const char* data, int32_t length);
int32_t emuSendTo(SOCKET s, const char* data, int32_t length, const void* to, int32_t toLength);
// Slot numbers count from 1, so 0 means that no slot could be had.
SOCKET emuSocket(int32_t family, int32_t type, int32_t protocol);
HostEnt* emuGetHostByName(const char* name);
int32_t emuGetHostName(char* buffer, int32_t length);
int32_t emuAsyncSelect(SOCKET s, plat::HWND window, plat::UINT message, int32_t events);
// Command 5 is the ioctl call: FIONREAD with 3 bytes waiting puts 3 in value6 and in the result's
// upper half. An unknown command, such as 77, returns -1 with 911 in value4.
int64_t emuHelper16(int32_t* command, SOCKET* socket, void* address, int32_t* value4, void* buffer, int32_t* value6);

}  // namespace svsockemu
