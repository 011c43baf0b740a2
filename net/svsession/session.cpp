// The session layer's exports: start and stop, connections, sends, receives and cancels. Each
// runs under the API mutex and hands its socket work to the socket thread.
#include <cstring>
#include <span>
#include <vector>

#include "plat/export_guard.h"
#include "plat/machine.h"
#include "session_state.h"
#include "svbase.h"
#include "svbase_trace.h"
#include "svnetdir.h"

namespace svsession {
namespace {

using namespace plat::winsock;

// Most exports here follow one pattern: take the API mutex, look the handle up in the connection
// list, change the record under the list mutex, then pass socket work to a hidden window.
// SendMessage returns only when the window procedure on the socket thread has answered, so the
// hand-over is synchronous. The list mutex is the inner lock, and it is released before such a
// message because the window procedure takes it too. Completions are collected in a Deferred list
// under that mutex and run after it is released. NetInitialize has to succeed first, and the
// NetShutdown that brings the use count to 0 ends the connections, services and thread.
constexpr uint16_t kTrace = SVBASE_TRACE_SVSESSION;

// The new thread creates the window itself, because Windows delivers a window's messages to the
// thread that created it. The starter waits on the event and then reads `st.window` to learn how
// it went.
uint16_t startSocketThread(State& st) {
  plat::Handle ready = plat::createEvent(plat::EventReset::Manual, plat::EventState::Reset);
  if (!ready)
    return NETERR_STARTUP_FAILURE;
  // Cleared first, so that a nonzero value after the event can only be the window this thread
  // made.
  st.window = 0;
  st.thread = std::thread([&st, ready]() -> uint32_t {
    plat::WndClass wc;
    wc.proc = socketWindowProc;
    wc.className = "svhidden";
    if (plat::RegisterClass(wc))
      st.window = plat::CreateWindowEx(0, "svhidden", "sv_hidden", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
    // Signalled on failure too, so that the starter does not sit out the ten seconds. It comes
    // after the store to `st.window`, which the starter reads next.
    plat::setEvent(ready);
    if (!st.window) {
      plat::UnregisterClass("svhidden");
      return 1;
    }
    plat::MSG msg;
    // GetMessage gives 0 for the quit message, which the window's destroy handler posts, and -1
    // for an error; both end the loop.
    while (plat::GetMessage(&msg, 0, 0, 0) > 0)
      plat::DispatchMessage(&msg);
    return 0;
  });
  if (plat::waitForSingleObject(ready, 10000) != plat::wait::kObject0 || !st.window) {
    st.thread.join();
    return NETERR_STARTUP_FAILURE;
  }
  return 0;
}

void stopSocketThread(State& st) {
  // The handler destroys the window, which posts the quit message that ends the thread's loop.
  // Without this step the join below would never return.
  plat::SendMessage(st.window, kWmDoShutdown, 0, 0);
  st.thread.join();
  st.window = 0;
}

// Closes and frees the connection from a caller's thread (terminate and shutdown).
void terminate(State& st, NetConnection* c) {
  Deferred later;
  SOCKET s = 0;
  bool open = false;
  {
    std::lock_guard lock(st.list);
    // States 1 to 3 are the ones counted as open. A connection the peer closed is already kDropped
    // and was taken off the count then, so it is not subtracted twice.
    open = c->state >= kConnecting && c->state <= kConnected;
    s = c->socket;
    c->state = kDropped;
    // With the socket cleared and the state dropped, a socket event still on its way matches no
    // record and cannot touch this one.
    c->socket = 0;
    if (open && st.openConnections)
      --st.openConnections;
    failQueued(*c, later);
  }
  if (open && s)
    plat::SendMessage(st.window, kWmDoDisconnect, s, 0);
  runDeferred(later);
  std::lock_guard lock(st.list);
  // Erasing the list entry frees the record, so `c` is dangling from here on and a later lookup of
  // the handle fails.
  st.connections.remove_if([c](const auto& p) { return p.get() == c; });
}

// A return of 0 means only that the connect is under way. The routine hears the outcome later: the
// connection on success, null on failure. `busyResult` is what the export reports at the limit,
// and the two exports pass different codes.
uint16_t connectTo(State& st, NetConnectRoutine routine, const uint8_t (&address)[16], uint16_t busyResult) {
  if (!routine)
    return NETERR_INVALID_PARAMETER;
  NetConnection* c;
  {
    std::lock_guard lock(st.list);
    // The count is raised by the socket thread once the connect has started, not here. With 24
    // open, the 25th is refused.
    if (st.openConnections >= kMaxOpenConnections) {
      SV_TRACE(kTrace, 1, "connect refused: %u connections open\n", st.openConnections);
      return busyResult;
    }
    auto record = std::make_unique<NetConnection>();
    record->state = kConnecting;
    record->kind = 1;
    record->connect = routine;
    std::memcpy(&record->peerAddress, address, sizeof record->peerAddress);
    c = record.get();
    st.connections.push_back(std::move(record));
  }
  // The list owns the record by now, so the socket thread finds the pointer when it looks it up.
  // The list mutex must be free here, since that handler locks it.
  if (plat::SendMessage(st.window, kWmDoConnect, 0, reinterpret_cast<plat::LPARAM>(c)) != 0) {
    std::lock_guard lock(st.list);
    // A refused connect was never added to `openConnections`, so unlinking the record is all there
    // is to undo.
    st.connections.remove_if([c](const auto& p) { return p.get() == c; });
    return NETERR_CONNECT_FAILURE;
  }
  return 0;
}

bool notStarted(State& st, const char* call) {
  if (st.useCount > 0)
    return false;
  SV_TRACE(kTrace, 1, "%s called before NetInitialize\n", call);
  return true;
}

}  // namespace

State& state() {
  static State* s = new State;  // the socket thread may still read it while the process ends
  return *s;
}

// A connection dropped by the peer is still found, because its record stays listed until it is
// terminated. Callers that need a live one must check the state themselves.
NetConnection* findConnection(State& st, const NetConnection* handle) {
  if (!handle)
    return nullptr;
  for (const auto& c : st.connections)
    if (c.get() == handle)
      return c->magic == kConnectionMagic ? c.get() : nullptr;
  return nullptr;
}

namespace {

// Runs `use` on the open connection under the list lock (the caller holds the API lock); 7 when
// the handle names no open connection.
template <class Use>
uint16_t onConnection(State& st, NetConnection* connection, Use&& use) {
  std::lock_guard l(st.list);
  NetConnection* c = findConnection(st, connection);
  if (!c)
    return uint16_t{NETERR_INVALID_CONN_HANDLE};
  return use(*c);
}

// The block is queued: pending, with no error yet.
void markQueued(Bcb* bcb) {
  bcb->flags = NETBCB_QUEUED;
  bcb->status = NETBCB_PENDING;
  bcb->error = 0;
}

}  // namespace

// The queues are left alone: the caller takes the block out of its queue itself.
void completeBcb(Bcb* bcb, uint16_t status, uint16_t error, Deferred& later) {
  // A block with flags 0 is refused by NetCancel, so a finished block cannot be cancelled.
  bcb->flags = 0;
  bcb->status = status;
  bcb->error = error;
  // Only the pointer is captured, so the block must stay valid until runDeferred has run its
  // routine.
  if (bcb->completion)
    later.push_back([bcb] { bcb->completion(bcb); });
}

void failQueued(NetConnection& c, Deferred& later) {
  for (Bcb* b : c.sendQueue)
    completeBcb(b, NETBCB_FAILED, NETERR_CONNECTION_TERMINATED, later);
  // The queues hold plain pointers; clearing them drops the links, while the blocks stay the
  // callers' own.
  c.sendQueue.clear();
  for (Bcb* b : c.receiveQueue)
    completeBcb(b, NETBCB_FAILED, NETERR_CONNECTION_TERMINATED, later);
  c.receiveQueue.clear();
}

DeliveryScope::DeliveryScope(State& st, bool socketThread) : m_state(st) {
  std::lock_guard l(st.deliveryMutex);
  ++st.deliveries;
  // Recorded so that awaitDeliveries can recognise a routine calling from the socket thread.
  if (socketThread)
    st.deliverer = std::this_thread::get_id();
}

DeliveryScope::~DeliveryScope() {
  std::lock_guard l(m_state.deliveryMutex);
  if (--m_state.deliveries == 0) {
    ++m_state.deliveryRounds;
    m_state.deliveryIdle.notify_all();
  }
}

void awaitDeliveries(State& st) {
  std::unique_lock l(st.deliveryMutex);
  // A routine on the socket thread is itself part of the delivery counted here, so waiting for it
  // to end would never finish.
  if (st.deliveries == 0 || st.deliverer == std::this_thread::get_id())
    return;
  // Waiting for the round to change, not for `deliveries` to be 0, catches an idle moment that has
  // already passed. If the round is 7 and the count goes 1, 0, 1 before this thread wakes, the
  // round is 8 and the wait still ends.
  const uint64_t round = st.deliveryRounds;
  st.deliveryIdle.wait(l, [&] { return st.deliveryRounds != round; });
}

void runDeferred(Deferred& later) {
  // Routines run in the order they were added, so after failQueued the sends are reported before
  // the receives.
  for (auto& f : later)
    f();
  later.clear();
}

bool localAddress(State& st, SockAddrIn* out) {
  char host[64] = {};
  if (st.sockets.gethostname(host, sizeof host) != 0)
    return false;
  HostEnt* h = st.sockets.gethostbyname(host);
  // Only a 4-byte (IPv4) address is accepted, and the first one listed is used. `*out` is not
  // written until every check has passed.
  if (!h || h->length != 4 || !h->addresses || !h->addresses[0])
    return false;
  *out = SockAddrIn{};
  out->family = kAfInet;
  out->port = NET_SERVICE_PORT;
  std::memcpy(out->address, h->addresses[0], 4);
  return true;
}

}  // namespace svsession

using namespace svsession;

extern "C" {

uint16_t NetInitialize(void) {
  return plat::guardExport<uint16_t>(NETERR_STARTUP_FAILURE, NETERR_OUT_OF_MEMORY, [] {
    State& st = state();
    std::lock_guard lock(st.api);
    // Later calls only raise the count, and each needs a NetShutdown of its own.
    if (st.useCount > 0) {
      ++st.useCount;
      return uint16_t{0};
    }
    // Set before the init message, whose handler picks the socket library to load by this flag.
    st.serverMode = plat::Machine::current().windowsVersion().release == plat::WindowsVersion::Release::XP;
    st.sendBuffer.assign(kNpktHeaderSize + NET_DEFAULT_MAX_PACKET, 0);
    if (uint16_t rc = startSocketThread(st))
      return rc;
    if (plat::SendMessage(st.window, kWmDoInit, 0, 0) != 0) {
      stopSocketThread(st);
      return uint16_t{NETERR_STARTUP_FAILURE};
    }
    // Raised only after every step has succeeded, so a failed start leaves the count at 0 and the
    // next call tries again from the beginning.
    st.useCount = 1;
    return uint16_t{0};
  });
}

uint16_t NetShutdown(void) {
  return plat::guardExport<uint16_t>(NETERR_INTERNAL_FAULT, [] {
    State& st = state();
    std::lock_guard lock(st.api);
    if (notStarted(st, "NetShutdown"))
      return uint16_t{0};
    if (--st.useCount > 0)
      return uint16_t{0};
    for (;;) {
      // The front is fetched anew on each pass, because terminate unlinks the record it is given.
      NetConnection* c = nullptr;
      {
        std::lock_guard l(st.list);
        if (!st.connections.empty())
          c = st.connections.front().get();
      }
      if (!c)
        break;
      terminate(st, c);
    }
    for (;;) {
      std::string name;
      {
        std::lock_guard l(st.list);
        if (st.services.empty())
          break;
        // Copied under the mutex, so that the name does not depend on the service record once the
        // mutex is released.
        name = st.services.front()->name;
      }
      (void)withdrawService(st, name.c_str());  // the name is listed, so the withdrawal succeeds
    }
    {
      // The threads reading their own receives have seen their connections end.
      std::unique_lock l(st.deliveryMutex);
      // This has to come before the thread is stopped. A thread in awaitReceive calls functions of
      // the socket library and posts to the window until it leaves the claimant count, and
      // stopping frees that library.
      st.deliveryIdle.wait(l, [&] { return st.claimants == 0; });
    }
    stopSocketThread(st);
    st.sendBuffer.clear();
    st.sendBuffer.shrink_to_fit();
    st.openConnections = 0;
    return uint16_t{0};
  });
}

// The name plays no part in the choice: the connection goes to the server the directory lookup
// returns.
uint16_t NetConnectToService(const char* serviceName, NetConnectRoutine routine) {
  (void)serviceName;
  return plat::guardExport<uint16_t>(NETERR_INTERNAL_FAULT, NETERR_OUT_OF_MEMORY, [&] {
    State& st = state();
    std::lock_guard lock(st.api);
    if (notStarted(st, "NetConnectToService"))
      return uint16_t{0};
    if (!routine)
      return uint16_t{NETERR_INVALID_PARAMETER};
    {
      std::lock_guard l(st.list);
      // Tested before the directory is asked, to spare the lookup. connectTo tests again, as the
      // list mutex is released in between.
      if (st.openConnections >= kMaxOpenConnections)
        return uint16_t{NETERR_OUT_OF_MEMORY};
    }
    NosHandle* dir = nullptr;
    if (NosInitialize(&dir) != 0)
      return uint16_t{NETERR_INTERNAL_FAULT};
    uint8_t record[NOS_SERVER_RECORD_SIZE] = {};
    uint16_t count = 0;
    const uint16_t rc = NosGetServers(dir, record, 1, &count);
    (void)NosShutdown(dir);  // the handle was just made; its shutdown cannot fail
    if (rc != 0 || count == 0)
      return uint16_t{NETERR_INTERNAL_FAULT};
    uint8_t address[16];
    // Bytes 50 to 65 of the server record are the socket address, in the raw form connectTo copies
    // into the connection.
    std::memcpy(address, record + 50, 16);
    return connectTo(st, routine, address, NETERR_OUT_OF_MEMORY);
  });
}

uint16_t NetConnectToServiceByAddress(NetConnectRoutine routine, const NetAddressRecord* address) {
  return plat::guardExport<uint16_t>(NETERR_INTERNAL_FAULT, NETERR_OUT_OF_MEMORY, [&] {
    State& st = state();
    std::lock_guard lock(st.api);
    if (notStarted(st, "NetConnectToServiceByAddress"))
      return uint16_t{0};
    if (!address)
      return uint16_t{NETERR_INVALID_PARAMETER};
    return connectTo(st, routine, address->address, NETERR_INTERNAL_FAULT);
  });
}

uint16_t NetTerminateConnection(NetConnection* connection) {
  return plat::guardExport<uint16_t>(NETERR_INTERNAL_FAULT, [&] {
    State& st = state();
    {
      std::lock_guard lock(st.api);
      {
        std::lock_guard l(st.list);
        // A handle that was already terminated is no longer listed, so a second termination ends
        // here.
        if (!findConnection(st, connection)) {
          SV_TRACE(kTrace, 1, "NetTerminateConnection: bad handle %p\n", static_cast<void*>(connection));
          return uint16_t{NETERR_INVALID_CONN_HANDLE};
        }
      }
      terminate(st, connection);
    }
    // Routines of this connection the socket thread took before the termination may still run;
    // the caller frees the blocks once this returns. Waited for outside the API mutex, which a
    // routine may need.
    awaitDeliveries(st);
    return uint16_t{0};
  });
}

uint16_t NetRegisterDropCallback(NetConnection* connection, NetDropRoutine routine) {
  return plat::guardExport<uint16_t>(NETERR_INTERNAL_FAULT, [&] {
    State& st = state();
    std::lock_guard lock(st.api);
    bool dropped = false;
    const uint16_t rc = onConnection(st, connection, [&](NetConnection& c) {
      c.drop = routine;
      dropped = c.state == kDropped;
      return uint16_t{0};
    });
    if (rc != 0)
      return rc;
    if (dropped && routine)
      routine(connection);
    return uint16_t{0};
  });
}

uint16_t NetGetMaxPacketLen(NetConnection* connection) {
  return plat::guardExport<uint16_t>(0, [&] {
    State& st = state();
    std::lock_guard lock(st.api);
    std::lock_guard l(st.list);
    NetConnection* c = findConnection(st, connection);
    // There is no error code here; an unknown handle shows as a length of 0.
    return c ? c->maxPacketLength : uint16_t{0};
  });
}

uint16_t NetSetMaxPacketLen(NetConnection* connection, uint16_t length) {
  return plat::guardExport<uint16_t>(NETERR_INTERNAL_FAULT, NETERR_OUT_OF_MEMORY, [&] {
    State& st = state();
    std::lock_guard lock(st.api);
    return onConnection(st, connection, [&](NetConnection& c) {
      if (length > c.maxPacketLength) {
        // Grown only: another connection may use a larger maximum.
        const size_t want = kNpktHeaderSize + size_t{length} + 100;
        if (want > st.sendBuffer.size())
          st.sendBuffer.resize(want);  // bad_alloc leaves the old buffer and gives 8
      }
      c.maxPacketLength = length;
      return uint16_t{0};
    });
  });
}

namespace {

// Sends the frame of `bcb` on the caller's thread, over the host's sockets, with neither the
// API mutex nor the list mutex held during the socket call, so that the sends of several
// connections and the socket thread's reads go on side by side. The connection is marked as
// sending meanwhile: another NetSend of it waits, and the socket thread leaves its send alone.
// The end of the connection meanwhile completes the block as usual (error 10).
uint16_t sendDirect(State& st, std::unique_lock<std::mutex>& api, NetConnection* connection, Bcb* bcb,
                    plat::winsock::SOCKET s, std::span<const uint8_t> frame) {
  {
    std::lock_guard l(st.deliveryMutex);
    ++st.claimants;  // the layer stops once the send is done
  }
  api.unlock();
  size_t sent = 0;
  SendProgress progress = SendProgress::Sent;
  while (sent < frame.size()) {
    const int32_t n = st.sockets.send(s, reinterpret_cast<const char*>(frame.data() + sent),
                                      static_cast<int32_t>(frame.size() - sent), 0);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    progress = n < 0 && st.sockets.WSAGetLastError() == plat::winsock::kWsaeWouldBlock ? SendProgress::Waiting
                                                                                       : SendProgress::Failed;
    break;
  }
  bool handOver = false;
  {
    DeliveryScope delivering(st, false);
    Deferred later;
    {
      std::lock_guard l(st.list);
      NetConnection* c = findConnection(st, connection);
      if (c)
        c->sending = false;
      // Otherwise the connection ended meanwhile, and its end completed the block.
      if (c && c->state == kConnected && !c->sendQueue.empty() && c->sendQueue.front() == bcb) {
        c->pendingSent = static_cast<uint16_t>(sent);
        if (progress == SendProgress::Sent) {
          bcb->ActLen = static_cast<uint16_t>(frame.size());
          c->sendQueue.pop_front();
          c->pendingFrame = nullptr;
          c->unsent.clear();
          completeBcb(bcb, NETBCB_OK, 0, later);
        } else {
          c->unsent.assign(frame.begin(), frame.end());
          c->pendingFrame = c->unsent.data();
          // The rest goes out from the socket thread: on a write event, which may have come
          // while the connection was marked, so one is posted; a failure ends the connection.
          handOver = progress == SendProgress::Failed;
          if (!handOver)
            (void)plat::PostMessage(st.window, kWmSocketEvent, s, plat::winsock::kFdWrite);
        }
      }
    }
    st.sendIdle.notify_all();
    runDeferred(later);
  }
  {
    std::lock_guard l(st.deliveryMutex);
    if (--st.claimants == 0)
      st.deliveryIdle.notify_all();
  }
  if (handOver)
    return static_cast<uint16_t>(
        plat::SendMessage(st.window, kWmDoSend, 0, reinterpret_cast<plat::LPARAM>(connection)));
  return 0;
}

}  // namespace

uint16_t NetSend(NetConnection* connection, Bcb* bcb) {
  return plat::guardExport<uint16_t>(NETERR_INTERNAL_FAULT, NETERR_OUT_OF_MEMORY, [&] {
    State& st = state();
    std::unique_lock api(st.api);
    Deferred later;
    bool terminated = false;
    bool direct = false;
    plat::winsock::SOCKET s = 0;
    // Over the host's sockets each sending thread builds its frame in a buffer of its own.
    thread_local std::vector<uint8_t> t_frame;
    std::vector<uint8_t>& frame = st.serverMode ? t_frame : st.sendBuffer;
    size_t length = 0;
    {
      std::unique_lock l(st.list);
      NetConnection* c = findConnection(st, connection);
      if (!c || !bcb)
        return uint16_t{NETERR_INVALID_CONN_HANDLE};
      if (c->sending) {
        // Another thread's frame of the connection is on its way out: it goes first.
        st.sendIdle.wait(l, [&] {
          c = findConnection(st, connection);
          return !c || !c->sending;
        });
        if (!c)
          return uint16_t{NETERR_INVALID_CONN_HANDLE};
      }
      if (!c->sendQueue.empty()) {
        // An earlier frame still waits for the peer to read: one frame is sent at a time.
        SV_TRACE(kTrace, 1, "NetSend: a send still waits on connection %p\n", static_cast<void*>(c));
        return uint16_t{NETERR_INTERNAL_FAULT};
      }
      if (frame.size() != st.sendBuffer.size())
        frame.resize(st.sendBuffer.size());
      length = buildFrame(frame, std::span<const NetFragment>(bcb->fragments, bcb->FragmentCount));
      markQueued(bcb);
      c->sendQueue.push_back(bcb);
      if (c->state != kConnected) {
        c->sendQueue.pop_back();
        completeBcb(bcb, NETBCB_FAILED, NETERR_CONNECTION_TERMINATED, later);
        terminated = true;
      } else {
        c->pendingFrame = frame.data();
        c->pendingLength = static_cast<uint16_t>(length);
        c->pendingSent = 0;
        // Over the host's sockets the frame is sent here, on the caller's thread, so that a
        // frame the peer takes at once costs no hand-over; a failed send is handed to the socket
        // thread, which ends the connection. The emulation stays on the socket thread: its send
        // may deliver a close to our own window, which waits for the list mutex held here.
        if (st.serverMode) {
          c->sending = true;
          s = c->socket;
          direct = true;
        }
      }
    }
    if (terminated) {
      runDeferred(later);
      return uint16_t{NETERR_CONNECTION_TERMINATED};
    }
    if (direct)
      return sendDirect(st, api, connection, bcb, s, std::span<const uint8_t>(frame.data(), length));
    return static_cast<uint16_t>(
        plat::SendMessage(st.window, kWmDoSend, 0, reinterpret_cast<plat::LPARAM>(connection)));
  });
}

uint16_t NetListen(NetConnection* connection, Bcb* bcb) {
  return plat::guardExport<uint16_t>(NETERR_INTERNAL_FAULT, NETERR_OUT_OF_MEMORY, [&] {
    State& st = state();
    std::lock_guard lock(st.api);
    Deferred later;
    bool wake = false;
    SOCKET s = 0;
    const uint16_t rc = onConnection(st, connection, [&](NetConnection& c) {
      if (!bcb)
        return uint16_t{NETERR_INVALID_CONN_HANDLE};
      markQueued(bcb);
      bcb->ActLen = 0;
      if (c.state != kConnected) {
        completeBcb(bcb, NETBCB_FAILED, NETERR_CONNECTION_TERMINATED, later);
      } else {
        c.receiveQueue.push_back(bcb);
        wake = c.parked;
        s = c.socket;
      }
      return uint16_t{0};
    });
    if (rc != 0)
      return rc;
    runDeferred(later);
    // A whole frame waits for this block: let the socket thread deliver it.
    if (wake)
      (void)plat::PostMessage(st.window, kWmSocketEvent, s, kFdRead);  // our own window lives
    return uint16_t{0};
  });
}

uint16_t NetCancel(NetConnection* connection, Bcb* bcb) {
  return plat::guardExport<uint16_t>(NETERR_INTERNAL_FAULT, [&] {
    State& st = state();
    std::lock_guard lock(st.api);
    Deferred later;
    const uint16_t rc = onConnection(st, connection, [&](NetConnection& c) {
      auto take = [&](std::list<Bcb*>& q) {
        for (auto it = q.begin(); it != q.end(); ++it)
          if (*it == bcb) {
            q.erase(it);
            return true;
          }
        return false;
      };
      // A frame that went out in part can no longer be taken back without breaking the stream.
      const bool sending = !c.sendQueue.empty() && c.sendQueue.front() == bcb && (c.pendingSent > 0 || c.sending);
      if (!bcb || !(bcb->flags & 1) || sending || !(take(c.receiveQueue) || take(c.sendQueue)))
        return uint16_t{NETERR_CANCEL_FAILED};
      if (c.sendQueue.empty()) {
        c.pendingFrame = nullptr;
        c.unsent.clear();
      }
      completeBcb(bcb, NETBCB_FAILED, NETERR_CANCELLED, later);
      return uint16_t{0};
    });
    if (rc != 0)
      return rc;
    runDeferred(later);
    return uint16_t{0};
  });
}

uint16_t NetGetIPByConnHandle(NetConnection* connection, uint32_t* peerAddress, uint32_t* ownAddress) {
  return plat::guardExport<uint16_t>(NETERR_INTERNAL_FAULT, [&] {
    State& st = state();
    std::lock_guard lock(st.api);
    return onConnection(st, connection, [&](NetConnection& c) {
      if (peerAddress)
        std::memcpy(peerAddress, c.peerAddress.address, 4);
      if (ownAddress)
        std::memcpy(ownAddress, c.ownAddress.address, 4);
      return uint16_t{0};
    });
  });
}

uint16_t NetCopyBcb(void* any) {
  (void)any;
  return 0;
}

}  // extern "C"
