// SVSOCKEMU.DLL (and SVSOCKOLD.DLL): the Winsock 1.1 names over the socket emulation, and the
// dispatcher for 16-bit callers. WSAGetLastError is always 0; WSAStartup, WSACleanup, getsockopt
// and setsockopt do nothing.
#include <cstdio>
#include <cstring>

#include "plat/export_guard.h"
#include "plat/ui.h"
#include "sockemu.h"
#include "svbase_trace.h"

using namespace svsockemu;

namespace svsockemu {

// Runs one socket call chosen by *command, with arguments passed through pointers whose meaning
// changes by case. The four pointers read here must not be null; address and buffer may be, since
// the called functions or the case itself check them. Results widen to 64 bits with their sign, so
// an error stays negative; command 5 packs its result instead.
int64_t emuHelper16(int32_t* command, SOCKET* socket, void* address, int32_t* value4, void* buffer, int32_t* value6) {
  if (!command || !socket || !value4 || !value6)
    return -1;
  char* bytes = static_cast<char*>(buffer);
  switch (*command) {
    case 2:
      return emuBind(*socket, address, *value6);
    case 3:
      return emuCloseSocket(*socket);
    // No length comes with this call, so 16 is given, the least emuConnect accepts.
    case 4:
      return emuConnect(*socket, address, 16);
    case 5: {
      uint32_t value = static_cast<uint32_t>(*value6);
      const int32_t rc = emuIoctlSocket(*socket, static_cast<uint32_t>(*value4), &value);
      *value6 = static_cast<int32_t>(value);
      // The argument goes in the high half and the return code in the low half: 300 waiting bytes
      // with code 0 give 0x0000012C00000000. The unsigned cast keeps a negative code from
      // spreading into the high half.
      return static_cast<int64_t>((uint64_t{value} << 32) | static_cast<uint32_t>(rc));
    }
    case 8:
      return emuRecvFrom(*socket, bytes, *value6, address, nullptr);
    case 9:
      return emuSend(*socket, bytes, *value6);
    case 10:
      return emuRecv(*socket, bytes, *value6);
    case 11:
      return emuSendTo(*socket, bytes, *value6, address, 16);
    // Here *socket holds the socket type, not a socket number, and *value6 the protocol.
    case 13:
      return emuSocket(kAfInet, static_cast<int32_t>(*socket), *value6);
    case 14:
      return emuGetHostName(bytes, *value6);
    // The message number arrives as four bytes in buffer; a null buffer leaves it 0.
    case 19: {
      uint32_t message = 0;
      if (buffer)
        std::memcpy(&message, buffer, 4);
      return emuAsyncSelect(*socket, static_cast<plat::HWND>(*value4), message, *value6);
    }
    default: {
      char text[120];
      std::snprintf(text, sizeof text, "In svsockold wsockHelper16 great !!!, command %d is not supported yet !!!! \n",
                    *command);
      SV_TRACE(SVBASE_TRACE_SVSOCKEMU, 1, "%s", text);
      plat::MessageBox(0, text, "Socket emulation", 0);
      *value4 = 911;
      return -1;
    }
  }
}

}  // namespace svsockemu

// Failure is 0, not kSocketError, because socket numbers start at 1. With no connection waiting,
// emuAccept returns 0 at once.
extern "C" SOCKET accept(SOCKET s, void* a, int32_t* l) {
  return plat::guardExport(SOCKET{0}, [&] { return emuAccept(s, a, l); });
}
extern "C" int32_t bind(SOCKET s, const void* a, int32_t l) {
  return plat::guardExport(kSocketError, [&] { return emuBind(s, a, l); });
}
// A connected peer with a window is sent its close event after the lock is released and before
// this returns, so its handler can make socket calls.
extern "C" int32_t closesocket(SOCKET s) {
  return plat::guardExport(kSocketError, [&] { return emuCloseSocket(s); });
}
extern "C" int32_t connect(SOCKET s, const void* a, int32_t l) {
  return plat::guardExport(kSocketError, [&] { return emuConnect(s, a, l); });
}
extern "C" int32_t ioctlsocket(SOCKET s, uint32_t c, uint32_t* a) {
  return plat::guardExport(kSocketError, [&] { return emuIoctlSocket(s, c, a); });
}
extern "C" int32_t getsockopt(SOCKET, int32_t, int32_t, char*, int32_t*) { return 0; }
extern "C" int32_t listen(SOCKET s, int32_t b) {
  return plat::guardExport(kSocketError, [&] { return emuListen(s, b); });
}
extern "C" int32_t recvfrom(SOCKET s, char* b, int32_t l, int32_t, void* from, int32_t* fl) {
  return plat::guardExport(kSocketError, [&] { return emuRecvFrom(s, b, l, from, fl); });
}
// The flags are dropped, so a read that asks only to peek still consumes the bytes.
extern "C" int32_t recv(SOCKET s, char* b, int32_t l, int32_t) {
  return plat::guardExport(kSocketError, [&] { return emuRecv(s, b, l); });
}
// Takes the whole length or fails; unread bytes plus new ones must fit the peer's buffer.
extern "C" int32_t send(SOCKET s, const char* d, int32_t l, int32_t) {
  return plat::guardExport(kSocketError, [&] { return emuSend(s, d, l); });
}
extern "C" int32_t sendto(SOCKET s, const char* d, int32_t l, int32_t, const void* to, int32_t tl) {
  return plat::guardExport(kSocketError, [&] { return emuSendTo(s, d, l, to, tl); });
}
extern "C" int32_t setsockopt(SOCKET, int32_t, int32_t, const char*, int32_t) { return 0; }
extern "C" SOCKET socket(int32_t f, int32_t t, int32_t p) {
  return plat::guardExport(SOCKET{0}, [&] { return emuSocket(f, t, p); });
}
// Each call returns the same static entry whatever the name, so callers must not free it.
// Connecting still works, as emuConnect matches on the port alone.
extern "C" HostEnt* gethostbyname(const char* n) { return emuGetHostByName(n); }
extern "C" int32_t gethostname(char* b, int32_t l) {
  return plat::guardExport(kSocketError, [&] { return emuGetHostName(b, l); });
}
extern "C" int32_t WSAStartup(uint16_t, void*) { return 0; }
extern "C" int32_t WSACleanup() { return 0; }
extern "C" int32_t WSAGetLastError() { return 0; }
// Data already waiting triggers a read event at once; the mask is stored but does not filter
// events.
extern "C" int32_t WSAAsyncSelect(SOCKET s, plat::HWND w, plat::UINT m, int32_t e) {
  return plat::guardExport(kSocketError, [&] { return emuAsyncSelect(s, w, m, e); });
}
extern "C" int64_t wsockHelper16(int32_t* command, SOCKET* s, void* address, int32_t* value4, void* buffer,
                                 int32_t* value6) {
  return plat::guardExport(int64_t{-1}, [&] { return emuHelper16(command, s, address, value4, buffer, value6); });
}
