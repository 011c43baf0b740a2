// The socket thread: the hidden window's procedure, the work the exports hand to it, and the
// handling of socket events (connect completion, received frames, closes).
#include <cstring>

#include "plat/module.h"
#include "session_state.h"
#include "svbase_trace.h"
#include "svsession_block.h"

namespace svsession {
namespace {

using namespace plat::winsock;

constexpr uint16_t kTrace = SVBASE_TRACE_SVSESSION;

// The reader's view of a connection's socket during one event. The readable bytes are counted
// once; bytes that arrive after the count come with an event of their own (the read that takes
// the counted ones enables it again), so they are left for that one. Over the host's sockets the
// count is the read itself: one read asks for all the room there is, and a read that fills less
// than that took everything that had arrived.
class SocketSource : public ByteSource {
 public:
  SocketSource(const Api& api, SOCKET s, bool hostSockets) : m_api(api), m_socket(s), m_hostSockets(hostSockets) {}
  int32_t readArrived(uint8_t* to, uint32_t most) override {
    if (!m_hostSockets)
      return ByteSource::readArrived(to, most);
    if (m_drained)
      return 0;
    const int32_t n = m_api.recv(m_socket, reinterpret_cast<char*>(to), static_cast<int32_t>(most), 0);
    if (n < 0 && m_api.WSAGetLastError() != kWsaeWouldBlock)
      return -1;
    // Nothing, or the peer's end (its close event follows).
    if (n <= 0 || static_cast<uint32_t>(n) < most)
      m_drained = true;
    if (n > 0)
      m_taken += static_cast<uint32_t>(n);
    return n < 0 ? 0 : n;
  }
  bool drained() const { return m_drained; }
  uint32_t taken() const { return m_taken; }
  uint32_t waiting() override {
    if (!m_counted) {
      m_counted = true;
      if (m_api.ioctlsocket(m_socket, kFionRead, &m_left) != 0)
        m_left = 0;
    }
    return m_left;
  }
  int32_t read(uint8_t* to, uint32_t count) override {
    m_left = count < m_left ? m_left - count : 0;
    uint32_t got = 0;
    while (got < count) {
      const int32_t n = m_api.recv(m_socket, reinterpret_cast<char*>(to + got), static_cast<int32_t>(count - got), 0);
      if (n <= 0)
        return got ? static_cast<int32_t>(got) : n;
      got += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(got);
  }

 private:
  const Api& m_api;
  SOCKET m_socket;
  bool m_hostSockets;
  bool m_drained = false;
  uint32_t m_taken = 0;
  bool m_counted = false;
  uint32_t m_left = 0;
};

void flushSend(State& st, NetConnection* c, Deferred& later);

void unlink(State& st, NetConnection* c) {
  st.connections.remove_if([c](const auto& p) { return p.get() == c; });
}

// A connection's end, by the peer or by bytes that are no frame. Under the list mutex.
void closeConnection(State& st, NetConnection* c, Deferred& later) {
  if (c->state >= kDropped)
    return;
  const SOCKET s = c->socket;
  c->socket = 0;
  if (s)
    st.sockets.closesocket(s);
  if (st.openConnections)
    --st.openConnections;
  failQueued(*c, later);
  if (c->state == kConnected) {
    c->state = kDropped;
    if (NetDropRoutine drop = c->drop)
      later.push_back([drop, c] { drop(c); });
    return;
  }
  c->state = kDropped;
  if (c->kind == 1 && c->connect) {
    NetConnectRoutine routine = c->connect;
    later.push_back([routine] { routine(nullptr); });
  }
  unlink(st, c);
}

void receive(State& st, NetConnection* c, Deferred& later) {
  if (c->state != kConnected)
    return;
  SocketSource source(st.sockets, c->socket, st.serverMode);
  for (;;) {
    Bcb* b = c->receiveQueue.empty() ? nullptr : c->receiveQueue.front();
    switch (c->reader.step(source, c->maxPacketLength, b)) {
      case ReadStep::Wait:
        c->parked = false;
        return;
      case ReadStep::Parked:
        c->parked = true;
        return;
      case ReadStep::Delivered:
        c->parked = false;
        c->receiveQueue.pop_front();
        completeBcb(b, NETBCB_OK, 0, later);
        continue;
      case ReadStep::Malformed:
        SV_TRACE(kTrace, 1, "connection %p: bytes that are no frame, closing\n", static_cast<void*>(c));
        closeConnection(st, c, later);
        return;
    }
  }
}

void connectCompleted(State& st, NetConnection* c, uint16_t error, Deferred& later) {
  if (c->state != kConnecting)
    return;
  if (error) {
    SV_TRACE(kTrace, 1, "connect failed with %u\n", error);
    closeConnection(st, c, later);
    return;
  }
  c->state = kConnected;
  if (NetConnectRoutine routine = c->connect)
    later.push_back([routine, c] { routine(c); });
  if (st.sockets.WSAAsyncSelect(c->socket, st.window, kWmSocketEvent, kConnectionEvents) != 0)
    closeConnection(st, c, later);
}

plat::LRESULT socketEvent(State& st, SOCKET s, int32_t event, uint16_t error) {
  DeliveryScope delivering(st);
  Deferred later;
  {
    std::lock_guard lock(st.list);
    NetConnection* owner = nullptr;
    for (const auto& c : st.connections)
      if (c->socket == s && c->state < kDropped) {
        owner = c.get();
        break;
      }
    if (owner) {
      switch (event) {
        case kFdConnect:
          connectCompleted(st, owner, error, later);
          break;
        case kFdRead:
        case kFdOob:
          receive(st, owner, later);
          break;
        case kFdClose:
          // What arrived before the close is still delivered.
          receive(st, owner, later);
          closeConnection(st, owner, later);
          break;
        case kFdWrite:
          flushSend(st, owner, later);
          break;
        default:
          break;
      }
    } else {
      NetService* service = nullptr;
      for (const auto& v : st.services)
        if (v->streamSocket == s || v->datagramSocket == s)
          service = v.get();
      if (service)
        handleServiceEvent(st, *service, s, event, later);
      else if (event == kFdConnect)
        st.sockets.closesocket(s);
    }
  }
  runDeferred(later);
  return event == kFdOob ? kAliveAnswer : 0;
}

uint16_t doInit(State& st) {
  st.library = plat::LoadLibrary(st.serverMode ? "WSOCK32.DLL" : "SVSOCKEMU.DLL");
  if (!st.library)
    return NETERR_STARTUP_FAILURE;
  if (!bindApi(st.library, &st.sockets))
    return NETERR_INVALID_PARAMETER;
  uint8_t data[400] = {};
  if (st.sockets.WSAStartup(0x0101, data) != 0)
    return NETERR_STARTUP_FAILURE;
  return 0;
}

uint16_t doConnect(State& st, NetConnection* c) {
  std::lock_guard lock(st.list);
  if (!findConnection(st, c))
    return NETERR_INTERNAL_FAULT;
  if (!localAddress(st, &c->ownAddress))
    SV_TRACE(kTrace, 1, "connect: the local host's address is unknown\n");
  const SOCKET s = st.sockets.socket(kAfInet, kSockStream, 0);
  if (Api::failed(s)) {
    c->state = kDropped;
    return NETERR_CONNECT_FAILURE;
  }
  uint32_t on = 1;
  const int32_t noDelay = 1;
  c->socket = s;
  if (st.sockets.ioctlsocket(s, kFionBio, &on) != 0 ||
      st.sockets.WSAAsyncSelect(s, st.window, kWmSocketEvent, kFdConnect) != 0) {
    st.sockets.closesocket(s);
    c->socket = 0;
    c->state = kDropped;
    return NETERR_CONNECT_FAILURE;
  }
  st.sockets.setsockopt(s, kIpProtoTcp, kTcpNoDelay, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  if (st.sockets.connect(s, &c->peerAddress, sizeof c->peerAddress) != 0 &&
      st.sockets.WSAGetLastError() != kWsaeWouldBlock) {
    st.sockets.closesocket(s);
    c->socket = 0;
    c->state = kDropped;
    return NETERR_CONNECT_FAILURE;
  }
  ++st.openConnections;
  return 0;
}

// A failed send ends the connection, so that a frame is either delivered whole or the connection
// is gone. Under the list mutex, on the socket thread.
void flushSend(State& st, NetConnection* c, Deferred& later) {
  if (c->state != kConnected || c->sendQueue.empty() || c->sending)
    return;
  if (sendPending(st, *c, later) == SendProgress::Failed) {
    SV_TRACE(kTrace, 1, "send of %u bytes failed, closing\n", c->pendingLength);
    closeConnection(st, c, later);
  }
}

uint16_t doSend(State& st, NetConnection* connection) {
  DeliveryScope delivering(st);
  Deferred later;
  uint16_t result = 0;
  {
    std::lock_guard lock(st.list);
    NetConnection* c = findConnection(st, connection);
    if (!c)
      return NETERR_INVALID_CONN_HANDLE;
    flushSend(st, c, later);
    if (c->state != kConnected)
      result = NETERR_INTERNAL_FAULT;  // the send failed, and the connection with it
  }
  runDeferred(later);
  return result;
}

// A waiting thread's read of its own receive `bcb`, the first of the connection's, under the
// list mutex with the socket's bytes claimed. What only the socket thread does (a frame for
// another block, bytes that are no frame, the end of the connection) is left to it: Handed means
// it must be told, Nothing that nothing could be read here.
enum class OwnRead { Done, Handed, Nothing };
OwnRead receiveOwn(State& st, NetConnection& c, Bcb* bcb, Deferred& later) {
  if (c.state != kConnected || c.parked || c.receiveQueue.empty() || c.receiveQueue.front() != bcb)
    return OwnRead::Handed;
  SocketSource source(st.sockets, c.socket, true);
  switch (c.reader.step(source, c.maxPacketLength, bcb)) {
    case ReadStep::Delivered:
      c.receiveQueue.pop_front();
      completeBcb(bcb, NETBCB_OK, 0, later);
      // The start of a next frame, read with this one, comes with no event of its own.
      return c.reader.holdsBytes() ? OwnRead::Handed : OwnRead::Done;
    case ReadStep::Wait:
      return source.taken() ? OwnRead::Done : OwnRead::Nothing;
    case ReadStep::Parked:
    case ReadStep::Malformed:
      break;
  }
  return OwnRead::Handed;
}

}  // namespace

ReceiveWait awaitReceive(Bcb* bcb, uint32_t ms) {
  State& st = state();
  NetConnection* c = nullptr;
  SOCKET s = 0;
  ClaimReadFn claim = nullptr;
  ReleaseReadFn release = nullptr;
  {
    std::lock_guard lock(st.list);
    if (!bcb || !st.serverMode || !st.sockets.claimRead)
      return ReceiveWait::Unsupported;
    for (const auto& p : st.connections)
      if (p->state == kConnected && !p->parked && !p->receiveQueue.empty() && p->receiveQueue.front() == bcb) {
        c = p.get();
        break;
      }
    if (!c)
      return ReceiveWait::Unsupported;
    s = c->socket;
    claim = st.sockets.claimRead;
    release = st.sockets.releaseRead;
    std::lock_guard l(st.deliveryMutex);
    ++st.claimants;
  }
  struct Claimant {
    State& st;
    ~Claimant() {
      std::lock_guard l(st.deliveryMutex);
      if (--st.claimants == 0)
        st.deliveryIdle.notify_all();
    }
  } claimant{st};
  const int32_t claimed = claim(s, ms);
  if (claimed < 0)
    return ReceiveWait::Unsupported;
  if (claimed == 0)
    return ReceiveWait::Waited;
  OwnRead read = OwnRead::Handed;
  Deferred later;
  {
    DeliveryScope delivering(st, false);
    {
      std::lock_guard lock(st.list);
      NetConnection* again = findConnection(st, c);
      if (again && again->socket == s)
        read = receiveOwn(st, *again, bcb, later);
    }
    release(s);
    runDeferred(later);
  }
  if (read == OwnRead::Handed)
    (void)plat::PostMessage(st.window, kWmSocketEvent, s, kFdRead);  // our own window lives
  return read == OwnRead::Nothing ? ReceiveWait::Unsupported : ReceiveWait::Waited;
}

// Sends what the peer takes of the queued frame. A frame the peer's window cannot take now is
// kept and sent on as the peer reads (the write event). Under the list mutex, on any thread.
SendProgress sendPending(State& st, NetConnection& c, Deferred& later) {
  while (c.pendingSent < c.pendingLength) {
    const int32_t sent = st.sockets.send(c.socket, reinterpret_cast<const char*>(c.pendingFrame + c.pendingSent),
                                         c.pendingLength - c.pendingSent, 0);
    if (sent > 0) {
      c.pendingSent = static_cast<uint16_t>(c.pendingSent + sent);
      continue;
    }
    if (sent < 0 && st.sockets.WSAGetLastError() == kWsaeWouldBlock) {
      if (c.pendingFrame != c.unsent.data()) {
        c.unsent.assign(c.pendingFrame, c.pendingFrame + c.pendingLength);
        c.pendingFrame = c.unsent.data();
      }
      return SendProgress::Waiting;
    }
    return SendProgress::Failed;
  }
  Bcb* b = c.sendQueue.front();
  b->ActLen = c.pendingLength;
  c.sendQueue.pop_front();
  c.pendingFrame = nullptr;
  c.unsent.clear();
  completeBcb(b, NETBCB_OK, 0, later);
  return SendProgress::Sent;
}

plat::LRESULT socketWindowProc(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam) {
  State& st = state();
  switch (message) {
    case kWmSocketEvent:
      return socketEvent(st, static_cast<SOCKET>(wParam), static_cast<int32_t>(lParam & 0xFFFF),
                         static_cast<uint16_t>((static_cast<uint32_t>(lParam) >> 16) & 0xFFFF));
    case kWmDoInit:
      return doInit(st);
    case kWmDoShutdown:
      plat::DestroyWindow(window);
      plat::UnregisterClass("svhidden");
      if (st.library) {
        st.sockets.WSACleanup();
        plat::FreeLibrary(st.library);
        st.library = nullptr;
        st.sockets = Api{};
      }
      return 0;
    case kWmDoConnect:
      return doConnect(st, reinterpret_cast<NetConnection*>(lParam));
    case kWmDoDisconnect:
      if (wParam)
        st.sockets.closesocket(static_cast<SOCKET>(wParam));
      return 0;
    case kWmDoListen: {
      std::lock_guard lock(st.list);
      return openServiceSockets(st, *reinterpret_cast<NetService*>(lParam));
    }
    case plat::wm::kDestroy:
      plat::PostQuitMessage(0);
      return 0;
    case kWmDoSend:
      return doSend(st, reinterpret_cast<NetConnection*>(lParam));
    default:
      return plat::DefWindowProc(window, message, wParam, lParam);
  }
}

}  // namespace svsession
