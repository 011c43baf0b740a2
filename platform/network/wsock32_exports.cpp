// WSOCK32.DLL of the machine: the Winsock 1.1 exports, each a guarded call into sv_plat_network.
#include "plat/export_guard.h"
#include "wsock_impl.h"

using namespace plat::wsock;

// A loopback peer of another Unix user is closed and shows up here as kInvalidSocket with a reset
// error, so one failed accept says nothing against the listening socket.
extern "C" SOCKET accept(SOCKET s, void* a, int32_t* l) {
  return plat::guardExport(kInvalidSocket, [&] { return wsAccept(s, a, l); });
}
extern "C" int32_t bind(SOCKET s, const void* a, int32_t l) {
  return plat::guardExport(kSocketError, [&] { return wsBind(s, a, l); });
}
// While a read claim is held, the socket number dies at once but the descriptor stays open until
// SvReleaseRead.
extern "C" int32_t closesocket(SOCKET s) {
  return plat::guardExport(kSocketError, [&] { return wsCloseSocket(s); });
}
extern "C" int32_t connect(SOCKET s, const void* a, int32_t l) {
  return plat::guardExport(kSocketError, [&] { return wsConnect(s, a, l); });
}
extern "C" int32_t ioctlsocket(SOCKET s, uint32_t c, uint32_t* a) {
  return plat::guardExport(kSocketError, [&] { return wsIoctlSocket(s, c, a); });
}
extern "C" int32_t getsockopt(SOCKET s, int32_t lv, int32_t o, char* v, int32_t* l) {
  return plat::guardExport(kSocketError, [&] { return wsGetSockOpt(s, lv, o, v, l); });
}
extern "C" int32_t listen(SOCKET s, int32_t b) {
  return plat::guardExport(kSocketError, [&] { return wsListen(s, b); });
}
// A datagram longer than the buffer fails with the message-size error, yet the buffer is filled:
// 100 bytes into 60 leaves the first 60 there.
extern "C" int32_t recvfrom(SOCKET s, char* b, int32_t l, int32_t f, void* from, int32_t* fl) {
  return plat::guardExport(kSocketError, [&] { return wsRecvFrom(s, b, l, f, from, fl); });
}
extern "C" int32_t recv(SOCKET s, char* b, int32_t l, int32_t f) {
  return plat::guardExport(kSocketError, [&] { return wsRecv(s, b, l, f); });
}
// May return less than l on a non-blocking socket; only a send that would block enables the write
// event again.
extern "C" int32_t send(SOCKET s, const char* d, int32_t l, int32_t f) {
  return plat::guardExport(kSocketError, [&] { return wsSend(s, d, l, f); });
}
extern "C" int32_t sendto(SOCKET s, const char* d, int32_t l, int32_t f, const void* to, int32_t tl) {
  return plat::guardExport(kSocketError, [&] { return wsSendTo(s, d, l, f, to, tl); });
}
extern "C" int32_t setsockopt(SOCKET s, int32_t lv, int32_t o, const char* v, int32_t l) {
  return plat::guardExport(kSocketError, [&] { return wsSetSockOpt(s, lv, o, v, l); });
}
extern "C" SOCKET socket(int32_t f, int32_t t, int32_t p) {
  return plat::guardExport(kInvalidSocket, [&] { return wsSocket(f, t, p); });
}
// The result lives in storage of the calling thread, and that thread's next successful lookup
// overwrites it.
extern "C" HostEnt* gethostbyname(const char* n) {
  return plat::guardExport(static_cast<HostEnt*>(nullptr), [&] { return wsGetHostByName(n); });
}
// The length must leave room for the terminating zero: a name of 8 characters needs at least 9.
extern "C" int32_t gethostname(char* b, int32_t l) {
  return plat::guardExport(kSocketError, [&] { return wsGetHostName(b, l); });
}
// Returns the error code itself, not kSocketError. The low byte of the version is tested, so
// 0x0101 passes and 0x0100 gives 10092.
extern "C" int32_t WSAStartup(uint16_t v, void* d) {
  return plat::guardExport(int32_t{10091}, [&] { return wsStartup(v, d); });
}
extern "C" int32_t WSACleanup() {
  return plat::guardExport(kSocketError, [&] { return wsCleanup(); });
}
// The code is kept per thread and success does not clear it, so read it right after a failure, on
// the same thread.
extern "C" int32_t WSAGetLastError() {
  return plat::guardExport(int32_t{0}, [&] { return wsGetLastError(); });
}
// Leaves the socket non-blocking, even when e is 0 and the selection is cancelled.
extern "C" int32_t WSAAsyncSelect(SOCKET s, plat::HWND w, plat::UINT m, int32_t e) {
  return plat::guardExport(kSocketError, [&] { return wsAsyncSelect(s, w, m, e); });
}
// Not Winsock: a thread that waits for a connection's bytes reads them itself (the session layer).
extern "C" int32_t SvClaimRead(SOCKET s, uint32_t ms) {
  // Only a result of 1 leaves a claim to release; after -1 another thread may hold it, and a
  // release would end that one.
  return plat::guardExport(int32_t{-1}, [&] { return wsClaimRead(s, ms); });
}
// Call it after the bytes are read: it hands reading back to the window's events, or completes a
// close that waited.
extern "C" void SvReleaseRead(SOCKET s) {
  plat::guardExportVoid([&] { wsReleaseRead(s); });
}
