// The Winsock 1.1 interface as the session layer and the network directory bind it: the types,
// numbers and the 19 entry points, looked up by name in "WSOCK32.DLL" (our stand-in over the
// host's sockets) or in "SVSOCKEMU.DLL" (the socket emulation). Both libraries export the same
// names with these signatures; callers never link them, they load them (the names clash with the
// host's own socket calls, so the libraries must stay out of the process's global symbol scope).
#pragma once

#include <cstdint>

#include "plat/module.h"
#include "plat/window.h"

namespace plat::winsock {

using SOCKET = uint32_t;
inline constexpr SOCKET kInvalidSocket = 0xFFFFFFFFu;
inline constexpr int32_t kSocketError = -1;

inline constexpr int32_t kAfInet = 2;
inline constexpr int32_t kSockStream = 1;
inline constexpr int32_t kSockDgram = 2;
inline constexpr int32_t kIpProtoTcp = 6;
inline constexpr int32_t kTcpNoDelay = 1;
inline constexpr int32_t kSolSocket = 0xFFFF;
inline constexpr int32_t kSoReuseAddr = 0x0004;
inline constexpr uint32_t kFionRead = 0x4004667F;
inline constexpr uint32_t kFionBio = 0x8004667E;

// Asynchronous-select events: the low word of lParam; the high word carries an error number.
inline constexpr int32_t kFdRead = 0x01;
inline constexpr int32_t kFdWrite = 0x02;
inline constexpr int32_t kFdOob = 0x04;
inline constexpr int32_t kFdAccept = 0x08;
inline constexpr int32_t kFdConnect = 0x10;
inline constexpr int32_t kFdClose = 0x20;

// Winsock error numbers (WSAGetLastError).
inline constexpr int32_t kWsaeInval = 10022;
inline constexpr int32_t kWsaeWouldBlock = 10035;
inline constexpr int32_t kWsaeNotSock = 10038;
inline constexpr int32_t kWsaeMsgSize = 10040;
inline constexpr int32_t kWsaeNoProtoOpt = 10042;
inline constexpr int32_t kWsaeAddrInUse = 10048;
inline constexpr int32_t kWsaeAddrNotAvail = 10049;
inline constexpr int32_t kWsaeNetUnreach = 10051;
inline constexpr int32_t kWsaeConnAborted = 10053;
inline constexpr int32_t kWsaeConnReset = 10054;
inline constexpr int32_t kWsaeNotConn = 10057;
inline constexpr int32_t kWsaeTimedOut = 10060;
inline constexpr int32_t kWsaeConnRefused = 10061;
inline constexpr int32_t kWsaeHostUnreach = 10065;
inline constexpr int32_t kWsaeNoBufs = 10055;
inline constexpr int32_t kWsaeMFile = 10024;
inline constexpr int32_t kWsaHostNotFound = 11001;

// The 16-byte Internet socket address as callers pass it. `port` holds the port in network byte
// order (the session layer stores 9119 in the machine's order there, which is port 40739 on the
// wire); `address` is the IPv4 address in network order.
struct SockAddrIn {
  int16_t family;
  uint16_t port;
  uint8_t address[4];
  uint8_t zero[8];
};
static_assert(sizeof(SockAddrIn) == 16);

// What gethostbyname returns; the storage belongs to the library and stays valid until the next
// call on the same thread.
struct HostEnt {
  char* name;
  char** aliases;
  int16_t addressType;
  int16_t length;
  char** addresses;
};

using AcceptFn = SOCKET (*)(SOCKET s, void* address, int32_t* length);
using BindFn = int32_t (*)(SOCKET s, const void* address, int32_t length);
using CloseSocketFn = int32_t (*)(SOCKET s);
using ConnectFn = int32_t (*)(SOCKET s, const void* address, int32_t length);
using IoctlSocketFn = int32_t (*)(SOCKET s, uint32_t command, uint32_t* argument);
using GetSockOptFn = int32_t (*)(SOCKET s, int32_t level, int32_t option, char* value, int32_t* length);
using ListenFn = int32_t (*)(SOCKET s, int32_t backlog);
using RecvFromFn = int32_t (*)(SOCKET s, char* buffer, int32_t length, int32_t flags, void* from, int32_t* fromLength);
using RecvFn = int32_t (*)(SOCKET s, char* buffer, int32_t length, int32_t flags);
using SendFn = int32_t (*)(SOCKET s, const char* data, int32_t length, int32_t flags);
using SendToFn = int32_t (*)(SOCKET s, const char* data, int32_t length, int32_t flags, const void* to,
                             int32_t toLength);
using SetSockOptFn = int32_t (*)(SOCKET s, int32_t level, int32_t option, const char* value, int32_t length);
using SocketFn = SOCKET (*)(int32_t family, int32_t type, int32_t protocol);
using GetHostByNameFn = HostEnt* (*)(const char* name);
using GetHostNameFn = int32_t (*)(char* buffer, int32_t length);
using WsaStartupFn = int32_t (*)(uint16_t version, void* data);
using WsaCleanupFn = int32_t (*)();
using WsaGetLastErrorFn = int32_t (*)();
using WsaAsyncSelectFn = int32_t (*)(SOCKET s, HWND window, UINT message, int32_t events);
using ClaimReadFn = int32_t (*)(SOCKET s, uint32_t ms);
using ReleaseReadFn = void (*)(SOCKET s);

// The entry points of a bound socket library.
struct Api {
  AcceptFn accept = nullptr;
  BindFn bind = nullptr;
  CloseSocketFn closesocket = nullptr;
  ConnectFn connect = nullptr;
  IoctlSocketFn ioctlsocket = nullptr;
  GetSockOptFn getsockopt = nullptr;
  ListenFn listen = nullptr;
  RecvFromFn recvfrom = nullptr;
  RecvFn recv = nullptr;
  SendFn send = nullptr;
  SendToFn sendto = nullptr;
  SetSockOptFn setsockopt = nullptr;
  SocketFn socket = nullptr;
  GetHostByNameFn gethostbyname = nullptr;
  GetHostNameFn gethostname = nullptr;
  WsaStartupFn WSAStartup = nullptr;
  WsaCleanupFn WSACleanup = nullptr;
  WsaGetLastErrorFn WSAGetLastError = nullptr;
  WsaAsyncSelectFn WSAAsyncSelect = nullptr;
  // The host sockets' own calls for a thread that reads a connection's bytes itself (null in the
  // emulation, which has none).
  ClaimReadFn claimRead = nullptr;
  ReleaseReadFn releaseRead = nullptr;

  // True when a socket call's result names no socket: Winsock's INVALID_SOCKET, or the
  // emulation's 0.
  static bool failed(SOCKET s) { return s == kInvalidSocket || s == 0; }
};

// Looks up the 19 entries in a loaded library. False when one is missing (the others may be set).
// The claim calls are looked up too, and may be missing.
inline bool bindApi(HMODULE module, Api* api) {
  bool complete = true;
  auto get = [&](auto& slot, const char* name) {
    slot = procAddress<std::remove_reference_t<decltype(slot)>>(module, name);
    complete = complete && slot != nullptr;
  };
  get(api->accept, "accept");
  get(api->bind, "bind");
  get(api->closesocket, "closesocket");
  get(api->connect, "connect");
  get(api->ioctlsocket, "ioctlsocket");
  get(api->getsockopt, "getsockopt");
  get(api->listen, "listen");
  get(api->recvfrom, "recvfrom");
  get(api->recv, "recv");
  get(api->send, "send");
  get(api->sendto, "sendto");
  get(api->setsockopt, "setsockopt");
  get(api->socket, "socket");
  get(api->gethostbyname, "gethostbyname");
  get(api->gethostname, "gethostname");
  get(api->WSAStartup, "WSAStartup");
  get(api->WSACleanup, "WSACleanup");
  get(api->WSAGetLastError, "WSAGetLastError");
  get(api->WSAAsyncSelect, "WSAAsyncSelect");
  api->claimRead = procAddress<ClaimReadFn>(module, "SvClaimRead");
  api->releaseRead = procAddress<ReleaseReadFn>(module, "SvReleaseRead");
  if (!api->claimRead || !api->releaseRead)
    api->claimRead = nullptr, api->releaseRead = nullptr;
  return complete;
}

}  // namespace plat::winsock
