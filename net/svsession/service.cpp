// Named services: the listening and discovery sockets, the accept path and the discovery answer.
//
// Discovery probe and answer, datagrams on the service port:
//
// | datagram | bytes | content |
// |---|---|---|
// | probe | 7 to 100 | begins with "NPKT"; the rest is free |
// | answer | probe + 1 | "1" in server mode (real sockets), "0" otherwise; then the probe |
//
// The service listens on the local host's address, which is the machine's loopback address,
// unless the setting "OpenToNetwork" of the profile section "Session" is 1; then it listens on
// every address of the host. While it listens on loopback only, probes from other addresses are
// not answered. A connection from another host is taken only while the service is open to the
// network and only from an address that the setting "RemoteClients" of the same section lists
// (dotted addresses separated by commas or blanks). On loopback the socket library refuses a peer
// of another Unix user; a service whose address another user holds says who it is.
#include <cstring>
#include <string>
#include <string_view>

#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/export_guard.h"
#include "plat/tcp_owner.h"
#include "session_state.h"
#include "svbase.h"
#include "svbase_trace.h"
#include "svnetdir.h"

namespace svsession {
namespace {

using namespace plat::winsock;

constexpr uint16_t kTrace = SVBASE_TRACE_SVSESSION;
constexpr size_t kMaxProbe = 100;
constexpr size_t kMinProbe = 7;

bool openToNetwork() { return SvBaseReadProfileInt("Session", "OpenToNetwork", 0) == 1; }

// Whether a peer at this address may connect: loopback always (the socket library checks its
// user), another host only when the service is open to the network and the address is listed.
bool peerAllowed(const uint8_t (&address)[4]) {
  if (address[0] == 127)
    return true;
  if (!openToNetwork())
    return false;
  char list[512] = {};
  SvBaseReadProfileStr("Session", "RemoteClients", list, sizeof list, "");
  const std::string peer = std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
                           std::to_string(address[2]) + "." + std::to_string(address[3]);
  std::string_view rest(list);
  while (!rest.empty()) {
    const size_t end = rest.find_first_of(", \t");
    if (rest.substr(0, end) == peer)
      return true;
    if (end == std::string_view::npos)
      break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

plat::net::TcpEnd endOf(const SockAddrIn& address) {
  plat::net::TcpEnd end;
  std::memcpy(end.address.data(), address.address, 4);
  uint8_t port[2];
  std::memcpy(port, &address.port, 2);  // kept in network order
  end.port = plat::loadBe16(port);
  return end;
}

void acceptConnection(State& st, NetService& service, Deferred& later) {
  SockAddrIn peer{};
  int32_t length = sizeof peer;
  const SOCKET s = st.sockets.accept(service.streamSocket, &peer, &length);
  if (Api::failed(s)) {
    SV_TRACE(kTrace, 1, "accept on service \"%s\" failed\n", service.name.c_str());
    return;
  }
  if (st.serverMode && !peerAllowed(peer.address)) {  // the emulation's ends have no addresses
    SV_TRACE(kTrace, 1, "service \"%s\": a client of %u.%u.%u.%u refused\n", service.name.c_str(), peer.address[0],
             peer.address[1], peer.address[2], peer.address[3]);
    st.sockets.closesocket(s);
    return;
  }
  const int32_t noDelay = 1;
  st.sockets.setsockopt(s, kIpProtoTcp, kTcpNoDelay, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  auto c = std::make_unique<NetConnection>();
  c->socket = s;
  c->peerAddress = peer;
  if (!localAddress(st, &c->ownAddress) ||
      st.sockets.WSAAsyncSelect(s, st.window, kWmSocketEvent, kConnectionEvents) != 0) {
    SV_TRACE(kTrace, 1, "accept on service \"%s\": address or selection failed\n", service.name.c_str());
    st.sockets.closesocket(s);
    return;
  }
  c->state = kConnected;
  c->kind = 0;
  NetConnection* added = c.get();
  st.connections.push_back(std::move(c));
  ++st.openConnections;
  if (NetAcceptRoutine routine = service.accept)
    later.push_back([routine, added] { routine(added); });
}

void answerProbe(State& st, NetService& service) {
  uint8_t probe[128];
  SockAddrIn from{};
  int32_t fromLength = sizeof from;
  const int32_t n =
      st.sockets.recvfrom(service.datagramSocket, reinterpret_cast<char*>(probe), sizeof probe, 0, &from, &fromLength);
  if (n <= 0)
    return;
  if (static_cast<size_t>(n) < kMinProbe || static_cast<size_t>(n) > kMaxProbe || std::memcmp(probe, "NPKT", 4) != 0) {
    SV_TRACE(kTrace, 2, "discovery: dropped a datagram of %d bytes\n", n);
    return;
  }
  if (st.serverMode && !openToNetwork() && from.address[0] != 127) {
    SV_TRACE(kTrace, 1, "discovery: probe from outside the loopback network dropped\n");
    return;
  }
  uint8_t answer[kMaxProbe + 1];
  answer[0] = st.serverMode ? '1' : '0';
  std::memcpy(answer + 1, probe, static_cast<size_t>(n));
  const int32_t sent =
      st.sockets.sendto(service.datagramSocket, reinterpret_cast<const char*>(answer), n + 1, 0, &from, sizeof from);
  if (sent != n + 1)
    SV_TRACE(kTrace, 1, "discovery: answer of %d bytes sent %d\n", n + 1, sent);
}

NetService* findService(State& st, const char* name) {
  for (const auto& s : st.services)
    if (plat::equalNoCase(s->name, name))
      return s.get();
  return nullptr;
}

}  // namespace

uint16_t openServiceSockets(State& st, NetService& service) {
  const Api& api = st.sockets;
  const SOCKET stream = api.socket(kAfInet, kSockStream, 0);
  const SOCKET datagram = api.socket(kAfInet, kSockDgram, 0);
  service.streamSocket = Api::failed(stream) ? 0 : stream;
  service.datagramSocket = Api::failed(datagram) ? 0 : datagram;
  auto ok = [&]() {
    if (!service.streamSocket || !service.datagramSocket)
      return false;
    uint32_t on = 1;
    if (api.ioctlsocket(stream, kFionBio, &on) != 0 || api.ioctlsocket(datagram, kFionBio, &on) != 0)
      return false;
    SockAddrIn address{};
    if (!localAddress(st, &address))
      return false;
    if (st.serverMode && openToNetwork())
      std::memset(address.address, 0, 4);
    if (api.bind(stream, &address, sizeof address) != 0 || api.bind(datagram, &address, sizeof address) != 0) {
      if (st.serverMode) {
        const auto end = endOf(address);
        const auto holder = plat::net::listenerOwner(end);
        SV_TRACE(kTrace, 1, "service \"%s\": %u.%u.%u.%u port %u is held by %s\n", service.name.c_str(), end.address[0],
                 end.address[1], end.address[2], end.address[3], end.port,
                 holder ? plat::net::describeUser(*holder).c_str() : "another program");
      }
      return false;
    }
    if (api.WSAAsyncSelect(stream, st.window, kWmSocketEvent, kFdAccept) != 0 ||
        api.WSAAsyncSelect(datagram, st.window, kWmSocketEvent, kFdRead) != 0)
      return false;
    const int32_t noDelay = 1;
    api.setsockopt(stream, kIpProtoTcp, kTcpNoDelay, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    return api.listen(stream, 5) == 0;
  }();
  if (ok)
    return 0;
  SV_TRACE(kTrace, 1, "service \"%s\": the sockets could not be opened\n", service.name.c_str());
  closeServiceSockets(st, service);
  return NETERR_CONNECT_FAILURE;
}

void closeServiceSockets(State& st, NetService& service) {
  if (service.streamSocket)
    st.sockets.closesocket(service.streamSocket);
  if (service.datagramSocket)
    st.sockets.closesocket(service.datagramSocket);
  service.streamSocket = 0;
  service.datagramSocket = 0;
}

void handleServiceEvent(State& st, NetService& service, SOCKET s, int32_t event, Deferred& later) {
  if (s == service.streamSocket) {
    if (event == kFdAccept)
      acceptConnection(st, service, later);
    return;
  }
  answerProbe(st, service);
}

uint16_t withdrawService(State& st, const char* name) {
  std::unique_ptr<NetService> gone;
  {
    std::lock_guard lock(st.list);
    for (auto it = st.services.begin(); it != st.services.end(); ++it)
      if (plat::equalNoCase((*it)->name, name)) {
        gone = std::move(*it);
        st.services.erase(it);
        break;
      }
  }
  if (!gone)
    return NETERR_SERVICE_NOT_IN_USE;
  if (gone->streamSocket)
    plat::SendMessage(st.window, kWmDoDisconnect, gone->streamSocket, 0);
  if (gone->datagramSocket)
    plat::SendMessage(st.window, kWmDoDisconnect, gone->datagramSocket, 0);
  return 0;
}

namespace {

uint16_t establish(const char* name, NetAcceptRoutine routine) {
  State& st = state();
  std::lock_guard lock(st.api);
  if (st.useCount == 0) {
    SV_TRACE(kTrace, 1, "NetEstablishService called before NetInitialize\n");
    return 0;
  }
  if (!name || std::strlen(name) >= 32)
    return NETERR_NAME_TOO_LONG;
  if (!routine)
    return withdrawService(st, name);
  NetService* service;
  {
    std::lock_guard l(st.list);
    if (findService(st, name))
      return NETERR_SERVICE_IN_USE;
    auto record = std::make_unique<NetService>();
    record->name = name;
    record->accept = routine;
    service = record.get();
    st.services.push_front(std::move(record));
  }
  if (plat::SendMessage(st.window, kWmDoListen, 0, reinterpret_cast<plat::LPARAM>(service)) != 0)
    return NETERR_NETWORK_FAILURE;  // listed without sockets until the caller withdraws it
  (void)NosRefreshServerList();     // always 0
  return 0;
}

}  // namespace
}  // namespace svsession

extern "C" {

uint16_t NetEstablishService(const char* serviceName, NetAcceptRoutine routine) {
  return plat::guardExport<uint16_t>(NETERR_NETWORK_FAILURE, NETERR_OUT_OF_MEMORY,
                                     [&] { return svsession::establish(serviceName, routine); });
}

uint16_t NetEstablishServiceByName(const char* serviceName, NetAcceptRoutine routine) {
  return plat::guardExport<uint16_t>(NETERR_NETWORK_FAILURE, NETERR_OUT_OF_MEMORY,
                                     [&] { return svsession::establish(serviceName, routine); });
}

}  // extern "C"
