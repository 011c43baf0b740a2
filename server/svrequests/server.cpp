// The session manager and the request workers. The session layer's routines (accept, receive
// and reply completion, drop) run on its socket thread and never call it back: they queue or
// signal, and hand the destruction of a connection to a thread of its own.
#include "server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/export_guard.h"
#include "plat/ini.h"
#include "plat/machine.h"
#include "svbase.h"
#include "svbase_trace.h"
#include "svrequests.h"
#include "svs_protocol.h"
#include "svsession.h"
#include "svsession_block.h"

namespace svrequests {

namespace {

constexpr uint32_t kTrace = 0x10;
constexpr size_t kMaxConnections = 105;
constexpr int kReceiveBuffers = 4;
constexpr uint16_t kQueueEntries = 316;
constexpr int kWorkers = 3;
// A worker whose connection may send again soon waits this long (real milliseconds) for that
// connection's next request itself; at most this many workers wait so at a time, so that the
// others keep taking the queue.
constexpr uint32_t kOwnWaitMs = 1;
constexpr int kOwnWaiters = kWorkers - 1;
constexpr auto kStopWait = std::chrono::milliseconds(30000);
constexpr auto kReplyWait = std::chrono::milliseconds(30000);
constexpr auto kReplyLockWait = std::chrono::milliseconds(60000);
// A connection that has sent nothing for this long and holds no object is closed, so that idle
// peers cannot keep the connection limit to themselves. One that holds objects stays: the client
// library keeps a connection per open object, idle while its object waits for events.
constexpr uint32_t kIdleTimeout = 120000;
constexpr uint32_t kIdleSweep = kIdleTimeout / 4;
constexpr uint16_t kEntryRequest = 0;
constexpr uint16_t kEntryStop = 1;

using svsession::BcbBlock;

struct Connection;

struct Receive {
  Receive(Connection* c, uint16_t length) : connection(c), buffer(length), block(1, this) {
    block.bcb()->fragments[0] = NetFragment{buffer.data(), length};
  }
  Connection* connection;
  std::vector<uint8_t> buffer;
  BcbBlock block;
};

// A one-shot signal set by a completion routine.
class Signal {
 public:
  void set() {
    std::lock_guard l(m_mutex);
    m_set = true;
    m_cv.notify_all();
  }
  void clear() {
    std::lock_guard l(m_mutex);
    m_set = false;
  }
  // Whether the signal came within the time, in machine milliseconds.
  bool wait(std::chrono::milliseconds timeout) {
    std::unique_lock l(m_mutex);
    return plat::Clock::instance().waitFor(m_cv, l, static_cast<uint32_t>(timeout.count()), [this] { return m_set; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_set = false;
};

struct Connection {
  NetConnection* net = nullptr;
  ConnectionId id = 0;
  uint16_t maxPacket = 0;
  std::vector<std::unique_ptr<Receive>> receives;
  std::timed_mutex replyLock;
  BcbBlock reply{1, this};
  Signal replyDone;
  std::atomic<uint32_t> lastActivity{0};
  // Requests queued or being served, and whether the connection is being destroyed: the
  // destruction waits until none is in flight.
  std::mutex mutex;
  std::condition_variable idle;
  int inFlight = 0;
  bool closing = false;
  // The receive buffers posted to the session layer, oldest first: the next request arrives in
  // the front one.
  std::deque<Receive*> posted;
};

// Entries of the connection thread.
struct Control {
  enum Kind { kStop, kNew, kRefuse, kRepost } kind;
  NetConnection* net = nullptr;
  Receive* receive = nullptr;
};

struct State {
  std::mutex lifecycle;
  const ObjectApi* api = nullptr;
  std::unique_ptr<RequestProcessor> processor;
  // Read by the workers at each request; a worker the stop left running reads it after the stop.
  std::atomic<SvBaseQueue*> requests{nullptr};
  std::vector<std::thread> workers;
  std::mutex stoppedMutex;
  std::condition_variable stoppedCv;
  int runningWorkers = 0;
  // Requests in the queue, workers waiting for their own connection's next request, and
  // whether the workers are being stopped.
  std::atomic<int> queued{0};
  std::atomic<int> ownWaiters{0};
  std::atomic<bool> stopping{false};

  // Connections: the records by the session layer's handle, and the count of records that
  // exist (set up, or being destroyed).
  std::mutex connections;
  std::map<NetConnection*, std::unique_ptr<Connection>> open;
  std::atomic<size_t> count{0};
  std::atomic<ConnectionId> nextId{1};
  std::mutex destroyersMutex;
  std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> destroyers;

  std::mutex controlMutex;
  std::condition_variable controlCv;
  std::deque<Control> control;
  size_t queuedNew = 0;
  std::thread controlThread;

  bool netUp = false;
  bool serviceUp = false;
};

State& state() {
  static State* s = new State;  // outlives every thread that may still call in at exit
  return *s;
}

// A worker waiting for its own connection's next request: the connection, and the request once
// its receive completed on this thread.
thread_local Connection* t_waitingOn = nullptr;
thread_local Receive* t_own = nullptr;

void postControl(Control entry) {
  State& st = state();
  std::lock_guard l(st.controlMutex);
  st.control.push_back(entry);
  st.controlCv.notify_one();
}

void finishRequest(Connection& c) {
  std::lock_guard l(c.mutex);
  --c.inFlight;
  c.idle.notify_all();
}

void joinFinishedDestroyers(bool all) {
  State& st = state();
  std::vector<std::thread> done;
  {
    std::lock_guard l(st.destroyersMutex);
    for (auto it = st.destroyers.begin(); it != st.destroyers.end();) {
      if (all || it->second->load()) {
        done.push_back(std::move(it->first));
        it = st.destroyers.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& t : done)
    t.join();
}

// Destroys a record already taken out of the list: waits for its requests, drops its handles
// (closing their objects), ends the session layer's connection and uncounts it.
void destroy(std::unique_ptr<Connection> c) {
  State& st = state();
  {
    std::unique_lock l(c->mutex);
    c->closing = true;
    c->idle.wait(l, [&] { return c->inFlight == 0; });
  }
  if (st.processor)
    st.processor->connectionDropped(c->id);
  NetTerminateConnection(c->net);
  c.reset();
  --st.count;
}

// Closes the connection if it is still listed; safe from any thread, the socket thread included.
void closeConnection(NetConnection* net) {
  State& st = state();
  std::unique_ptr<Connection> c;
  {
    std::lock_guard l(st.connections);
    auto it = st.open.find(net);
    if (it == st.open.end())
      return;
    c = std::move(it->second);
    st.open.erase(it);
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([c = std::move(c), done]() mutable {
    destroy(std::move(c));
    done->store(true);
  });
  std::lock_guard l(st.destroyersMutex);
  st.destroyers.emplace_back(std::move(t), std::move(done));
}

void onDrop(NetConnection* net) { closeConnection(net); }

void onReceive(Bcb* bcb) {
  State& st = state();
  Receive* r = BcbBlock::user<Receive>(bcb);
  Connection& c = *r->connection;
  if (bcb->status != NETBCB_OK) {
    closeConnection(c.net);
    return;
  }
  c.lastActivity = SvBaseGetTime();
  {
    std::lock_guard l(c.mutex);
    std::erase(c.posted, r);
    if (c.closing)
      return;
    ++c.inFlight;
  }
  // Read by the worker waiting for it: that worker serves it.
  if (t_waitingOn == &c && !t_own) {
    t_own = r;
    return;
  }
  // A full queue drops the request; its buffer is posted again from the connection thread.
  ++st.queued;
  if (SvBaseQueuePut(st.requests, kEntryRequest, 0, reinterpret_cast<uintptr_t>(r)) != 0) {
    --st.queued;
    postControl({Control::kRepost, nullptr, r});
  }
}

void onReplyDone(Bcb* bcb) {
  Connection* c = BcbBlock::user<Connection>(bcb);
  c->replyDone.set();
  if (bcb->status != NETBCB_OK)
    closeConnection(c->net);
}

void onAccept(NetConnection* net) {
  State& st = state();
  std::lock_guard l(st.controlMutex);
  const bool room = net && st.count.load() + st.queuedNew < kMaxConnections;
  if (!net)
    return;
  // A connection refused at the limit is ended by the connection thread, so that its client
  // learns it at once instead of waiting for answers that never come.
  st.control.push_back({room ? Control::kNew : Control::kRefuse, net, nullptr});
  if (room)
    ++st.queuedNew;
  st.controlCv.notify_one();
}

// Posts a receive buffer, unless the connection is going away.
void post(Receive& r) {
  Connection& c = *r.connection;
  {
    std::lock_guard l(c.mutex);
    if (c.closing)
      return;
    c.posted.push_back(&r);
  }
  SV_TRACE(kTrace, 1, "RpSys..SMReleaseRequest(Call NetListen(%p)).\n", static_cast<void*>(c.net));
  if (NetListen(c.net, r.block.bcb()) != 0) {
    std::lock_guard l(c.mutex);
    std::erase(c.posted, &r);
  }
}

// Posts the receive buffer again, unless the connection is going away; then the request is done.
void release(Receive& r) {
  post(r);
  finishRequest(*r.connection);
}

bool setUp(NetConnection* net) {
  State& st = state();
  auto c = std::make_unique<Connection>();
  c->net = net;
  c->id = st.nextId++;
  c->maxPacket = NetGetMaxPacketLen(net);
  c->lastActivity = SvBaseGetTime();
  if (c->maxPacket == 0) {
    --st.count;  // counted when it was taken from the queue
    return false;
  }
  for (int i = 0; i < kReceiveBuffers; ++i) {
    c->receives.push_back(std::make_unique<Receive>(c.get(), c->maxPacket));
    c->receives.back()->block.bcb()->completion = onReceive;
  }
  c->inFlight = 1;  // the set-up itself, so that a drop meanwhile waits for it
  Connection* record = c.get();
  {
    std::lock_guard l(st.connections);
    st.open.emplace(net, std::move(c));
  }
  if (NetRegisterDropCallback(net, onDrop) != 0) {
    closeConnection(net);
    finishRequest(*record);
    return true;
  }
  for (auto& r : record->receives) {
    SV_TRACE(kTrace, 1, "RpSys..Call NetListen(%p).\n", static_cast<void*>(net));
    {
      std::lock_guard l(record->mutex);
      record->posted.push_back(r.get());
    }
    if (NetListen(net, r->block.bcb()) != 0) {
      closeConnection(net);
      break;
    }
  }
  finishRequest(*record);
  return true;
}

// Closes the connections idle past the time-out (machine time).
void closeIdleConnections() {
  State& st = state();
  const uint32_t now = SvBaseGetTime();
  std::vector<NetConnection*> idle;
  {
    std::lock_guard l(st.connections);
    for (auto& [net, c] : st.open) {
      if (now - c->lastActivity.load() < kIdleTimeout)
        continue;
      {
        std::lock_guard busy(c->mutex);
        if (c->inFlight != 0)
          continue;
      }
      if (st.processor && st.processor->handlesOf(c->id) != 0)
        continue;
      idle.push_back(net);
    }
  }
  for (NetConnection* net : idle) {
    SV_TRACE(kTrace, 1, "RpSys..connection %p idle, closed.\n", static_cast<void*>(net));
    closeConnection(net);
  }
}

void controlThread() {
  State& st = state();
  plat::Clock& clock = plat::Clock::instance();
  uint64_t nextSweep = clock.nowMs() + kIdleSweep;
  for (;;) {
    Control entry;
    {
      std::unique_lock l(st.controlMutex);
      const uint64_t now = clock.nowMs();
      const auto wait = static_cast<uint32_t>(nextSweep > now ? nextSweep - now : 0);
      const bool taken = clock.waitFor(st.controlCv, l, wait, [&] { return !st.control.empty(); });
      if (clock.nowMs() >= nextSweep) {
        l.unlock();
        closeIdleConnections();
        joinFinishedDestroyers(false);
        nextSweep = clock.nowMs() + kIdleSweep;
        continue;
      }
      if (!taken)
        continue;
      entry = st.control.front();
      st.control.pop_front();
      // A new connection moves from the queued ones to the counted ones under the lock the
      // accept judges the room by, so that no accept meanwhile sees a place that is taken.
      if (entry.kind == Control::kNew) {
        --st.queuedNew;
        ++st.count;
      }
    }
    joinFinishedDestroyers(false);
    switch (entry.kind) {
      case Control::kStop:
        return;
      case Control::kNew:
        if (!setUp(entry.net))
          NetTerminateConnection(entry.net);
        break;
      case Control::kRefuse:
        NetTerminateConnection(entry.net);
        break;
      case Control::kRepost:
        release(*entry.receive);
        break;
    }
  }
}

void sendReply(Connection& c, std::vector<uint8_t>& reply) {
  std::unique_lock lock(c.replyLock, kReplyLockWait);
  if (!lock)
    return;
  Bcb* bcb = c.reply.bcb();
  bcb->fragments[0] = NetFragment{reply.data(), static_cast<uint16_t>(reply.size())};
  bcb->completion = onReplyDone;
  bcb->status = NETBCB_PENDING;
  c.replyDone.clear();
  SV_TRACE(kTrace, 1, "RpSys..Call NetSend(%p).\n", static_cast<void*>(c.net));
  if (NetSend(c.net, bcb) != 0)
    return;
  if (!c.replyDone.wait(kReplyWait)) {
    SV_TRACE(kTrace, 1, "RpSys..SMSendReply(SvBaseSemTake(ERROR(%d))).\n", 10);
    if (bcb->status != NETBCB_OK)
      SV_TRACE(kTrace, 1, "RpSys..SMSendReply(ReplyBcb.Status != NETBCB_OK).\n");
    // A peer that does not read its reply in time loses the connection rather than keeping a
    // connection whose replies can no longer go out.
    closeConnection(c.net);
  }
}

// Waits a little for the next request of `r`'s connection on this thread, when nothing is queued
// for the workers and not too many of them wait so already: a client that sends its next
// request as soon as it has its reply then has it read and served here, without the hops
// through the session layer's socket thread and the queue. Otherwise, and when nothing came,
// the connection's requests go through the queue as always. The request `r` stays in flight
// meanwhile, so that the connection outlives the wait. Returns the request that came.
Receive* awaitOwnRequest(Receive& r) {
  State& st = state();
  Connection& c = *r.connection;
  if (st.stopping.load() || st.queued.load() != 0)
    return nullptr;
  if (st.ownWaiters.fetch_add(1) >= kOwnWaiters) {
    --st.ownWaiters;
    return nullptr;
  }
  Bcb* next = nullptr;
  {
    std::lock_guard l(c.mutex);
    if (!c.closing && !c.posted.empty())
      next = c.posted.front()->block.bcb();
  }
  t_waitingOn = &c;
  t_own = nullptr;
  if (next)
    (void)svsession::awaitReceive(next, kOwnWaitMs);
  Receive* own = t_own;
  t_waitingOn = nullptr;
  t_own = nullptr;
  --st.ownWaiters;
  return own;
}

// Serves a request, then the requests of its connection that this worker reads itself.
void serve(Receive* r, std::vector<uint8_t>& reply) {
  State& st = state();
  while (r) {
    Connection& c = *r->connection;
    const size_t length = std::min<size_t>(r->block.bcb()->ActLen, r->buffer.size());
    SV_TRACE(kTrace, 1, "RpSys..SMGetRequestBfr(BufLen=%d).\n", static_cast<int>(length));
    if (st.processor->handle(std::span(r->buffer.data(), length), c.id, reply, c.maxPacket))
      sendReply(c, reply);
    post(*r);
    Receive* next = awaitOwnRequest(*r);
    finishRequest(c);
    r = next;
  }
}

void workerThread() {
  State& st = state();
  std::vector<uint8_t> reply;
  for (;;) {
    SvBaseQueueEntry entry{};
    if (SvBaseQueueGet(st.requests, &entry, SVBASE_INFINITE) != 0 || entry.first == kEntryStop)
      break;
    --st.queued;
    serve(reinterpret_cast<Receive*>(entry.value), reply);
  }
  std::lock_guard l(st.stoppedMutex);
  --st.runningWorkers;
  st.stoppedCv.notify_all();
}

// Ends every connection, then the session layer and the connection thread.
void stopSessions() {
  State& st = state();
  if (st.serviceUp) {
    NetEstablishService(svs::kObjectServiceName, nullptr);
    st.serviceUp = false;
  }
  // Until every record is gone: requests still queued are served by nobody now (one that
  // arrives before its connection is closed is taken out too, or its connection's destruction
  // would wait for it for ever), and a connection that the connection thread set up from an
  // accept of before the withdrawal is closed as well.
  for (;;) {
    SvBaseQueueEntry entry{};
    while (st.requests && SvBaseQueueGet(st.requests, &entry, 0) == 0)
      if (entry.first == kEntryRequest) {
        --st.queued;
        finishRequest(*reinterpret_cast<Receive*>(entry.value)->connection);
      }
    std::vector<NetConnection*> nets;
    {
      std::lock_guard l(st.connections);
      for (auto& [net, c] : st.open)
        nets.push_back(net);
    }
    for (NetConnection* net : nets)
      closeConnection(net);
    bool accepting;
    {
      std::lock_guard l(st.controlMutex);
      accepting = st.queuedNew != 0;
    }
    if (st.count.load() == 0 && !accepting)
      break;
    plat::Clock::instance().sleep(1);
  }
  joinFinishedDestroyers(true);
  if (st.netUp) {
    NetShutdown();
    st.netUp = false;
  }
  if (st.controlThread.joinable()) {
    postControl({Control::kStop});
    st.controlThread.join();
  }
  std::lock_guard l(st.controlMutex);
  st.control.clear();
  st.queuedNew = 0;
}

uint16_t startSessions() {
  State& st = state();
  try {
    st.controlThread = std::thread(controlThread);
  } catch (const std::system_error&) {
    return 4;
  }
  if (NetInitialize() != 0)
    return 9;
  st.netUp = true;
  NosHandle* directory = nullptr;
  char host[svs::kHostNameLength] = {};
  if (st.api->nosInitialize(&directory) != 0)
    return 9;
  const uint16_t named = st.api->nosGetLocalHostName(directory, host, sizeof host);
  st.api->nosShutdown(directory);
  if (named != 0 || NetEstablishServiceByName(svs::kObjectServiceName, onAccept) != 0)
    return 9;
  st.serviceUp = true;
  return 0;
}

uint16_t stopWorkers() {
  State& st = state();
  uint16_t result = 0;
  st.stopping = true;
  for (size_t i = 0; i < st.workers.size(); ++i)
    SvBaseQueuePut(st.requests, kEntryStop, 0, 0);
  {
    std::unique_lock l(st.stoppedMutex);
    if (!plat::Clock::instance().waitFor(st.stoppedCv, l, static_cast<uint32_t>(kStopWait.count()),
                                         [&] { return st.runningWorkers == 0; }))
      result = 5;
  }
  for (auto& t : st.workers) {
    if (result == 0)
      t.join();
    else
      t.detach();  // still blocked in the object manager; it ends when that call returns
  }
  st.workers.clear();
  return result;
}

uint16_t shutdownLocked(uint16_t full) {
  State& st = state();
  uint16_t result = stopWorkers();
  // The object manager's stop closes the objects; their handles go first.
  if (st.processor)
    st.processor->forgetAll();
  if (st.api)
    st.api->shutdown(full);
  if (full == 0)
    return result;
  stopSessions();
  st.processor.reset();
  if (st.requests) {
    // A worker left running in the object manager takes its next entry once its call returns:
    // the queue then stays (the worker finds none and ends) rather than going under it.
    if (result == 0)
      SvBaseQueueDestroy(st.requests);
    st.requests = nullptr;
  }
  return result;
}

}  // namespace

uint16_t initialize(const ObjectApi& api) {
  State& st = state();
  std::lock_guard lock(st.lifecycle);
  SvBaseDebugInitialize(0x389F, "SvService");
  SV_TRACE(kTrace, 1, "RpSys...RPSInitialize()...START\n");
  if (!st.workers.empty())
    return 3;
  if (st.requests)
    return 4;
  st.api = &api;
  st.stopping = false;
  st.queued = 0;
  st.requests = SvBaseQueueCreate(kQueueEntries);
  if (!st.requests)
    return 2;
  for (int i = 0; i < kWorkers; ++i) {
    SV_TRACE(kTrace, 1, "RpSys...RequestWorkerThread()...\n");
    try {
      st.workers.emplace_back(workerThread);
      std::lock_guard l(st.stoppedMutex);
      ++st.runningWorkers;
    } catch (const std::system_error&) {
      SV_TRACE(kTrace, 1, "RpSys...RequestWorkerThread()...NG!\n");
      shutdownLocked(1);
      return 2;
    }
  }
  SV_TRACE(kTrace, 1, "RpSys...InitializeHandleFuncs()...Step1.\n");
  const std::string settings = plat::Machine::current().settingsFile().string();
  st.processor = std::make_unique<RequestProcessor>(
      api, plat::GetPrivateProfileInt("DeviceServer", "ObjectsPerConnection",
                                      static_cast<int32_t>(kDefaultObjectsPerConnection), settings.c_str()));
  if (!st.processor->ready()) {
    SV_TRACE(kTrace, 1, "RpSys...SvBaseInitializeHandleFuncs()...NG!.\n");
    shutdownLocked(1);
    return 3;
  }
  SV_TRACE(kTrace, 1, "RpSys...SMInitialize()...Step2.\n");
  if (startSessions() != 0) {
    SV_TRACE(kTrace, 1, "RpSys...SMInitialize()...NG!.\n");
    shutdownLocked(1);
    return 3;
  }
  SV_TRACE(kTrace, 1, "RpSys...SvsInitialize()...Step3.\n");
  if (api.initialize() != 0) {
    SV_TRACE(kTrace, 1, "RpSys...SvsInitialize()...NG!.\n");
    shutdownLocked(1);
    return 3;
  }
  SV_TRACE(kTrace, 1, "RpSys...RPSInitialize()...END\n");
  return 0;
}

uint16_t shutdown(uint16_t full) {
  State& st = state();
  std::lock_guard lock(st.lifecycle);
  return shutdownLocked(full);
}

ServerCounts counts() {
  State& st = state();
  ServerCounts out;
  out.connections = st.count.load();
  std::lock_guard lock(st.lifecycle);
  out.handles = st.processor ? st.processor->openHandles() : 0;
  return out;
}

}  // namespace svrequests

extern "C" uint16_t RpsInitialize(void) {
  return plat::guardExport<uint16_t>(3, 2, [] { return svrequests::initialize(svrequests::realObjectApi()); });
}

extern "C" uint16_t RpsShutdown(uint16_t full) {
  return plat::guardExport<uint16_t>(5, [&] { return svrequests::shutdown(full); });
}
