// Posts and sends to the queue of another thread, of this process or of another one of the
// machine: the connections to other threads' endpoints and the windows reached through them.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "copydata.h"
#include "plat/clock.h"
#include "plat/machine.h"
#include "plat/thread_state.h"
#include "plat/win32.h"
#include "window_state.h"

namespace plat {

namespace window_detail {

namespace {

// The connections a thread keeps to other threads' endpoints: enough for the peers a busy
// server talks to at once. Past it the one used longest ago is closed, and opened again when it
// is needed; a connection whose peer has ended is closed before a new one is kept.
constexpr size_t kKeptConnections = 64;

// A connection of this thread to another thread's endpoint. A call holds its own reference
// while it uses the connection, so that dropping it from the thread's cache (by the call or
// by one nested in it) never closes it under the call.
struct OutConn {
  int fd = -1;
  uint64_t serial = 0;   // tells a connection apart from a later one at the same address
  uint64_t lastUse = 0;  // the thread's count of connection uses when it was last used
  uint32_t nextId = 1;
  std::map<uint32_t, int64_t> early;  // answers read while waiting for another one
  ~OutConn() {
    if (fd >= 0)
      close(fd);
  }
};

// What a thread keeps between its posts and sends: its connections to other threads' endpoints,
// and the windows of other processes it has reached before. Handles are never reused, so a
// known window only needs its entry to be still there; a process that died without removing
// its entries shows when its endpoint refuses or drops the connection.
struct RemoteState {
  std::unordered_map<uint32_t, std::shared_ptr<OutConn>> out;
  uint64_t outSerial = 0;
  uint64_t outUses = 0;
  std::string outRoot;
  std::unordered_map<HWND, Target> known;
  std::string knownRoot;
  // What an in-process send of a thread without a queue waits on for its answer.
  std::shared_ptr<Inbox> ownWake;
};

// Connects to a thread's endpoint and makes sure the listener is the process the directory
// names: a stale or planted endpoint of another process or user is refused.
std::shared_ptr<OutConn> openConn(uint32_t tid, pid_t expectedPid) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return nullptr;
  socklen_t len = 0;
  sockaddr_un a = endpointAddress(tid, &len);
  ucred cred{};
  socklen_t clen = sizeof cred;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &clen) != 0 || cred.pid != expectedPid || cred.uid != geteuid()) {
    close(fd);
    return nullptr;
  }
  int size = 1 << 20;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  auto c = std::make_shared<OutConn>();
  c->fd = fd;
  return c;
}

// Whether the peer of a connection has closed it (its thread or its process ended).
bool peerGone(int fd) {
  pollfd p{fd, 0, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Makes room for one more kept connection: those whose peer has ended go, then, while the cache
// is full, the one used longest ago. A connection that a call of this thread holds stays.
void keepRoom(RemoteState& st) {
  std::erase_if(st.out, [](const auto& e) { return e.second.use_count() == 1 && peerGone(e.second->fd); });
  while (st.out.size() >= kKeptConnections) {
    auto oldest = st.out.end();
    for (auto it = st.out.begin(); it != st.out.end(); ++it)
      if (it->second.use_count() == 1 && (oldest == st.out.end() || it->second->lastUse < oldest->second->lastUse))
        oldest = it;
    if (oldest == st.out.end())
      return;
    st.out.erase(oldest);
  }
}

// The calling thread's connection to a thread's endpoint, kept for its later calls. Once the
// thread's state is gone (a post from an exit handler), the connection is one of the call's
// own, closed when the call ends.
std::shared_ptr<OutConn> connectTo(uint32_t tid, pid_t expectedPid) {
  RemoteState* st = threadState<RemoteState>();
  if (!st)
    return openConn(tid, expectedPid);
  std::string root = Machine::current().root().string();
  if (st->outRoot != root) {
    st->out.clear();
    st->outRoot = root;
  }
  auto it = st->out.find(tid);
  if (it != st->out.end()) {
    it->second->lastUse = ++st->outUses;
    return it->second;
  }
  keepRoom(*st);
  auto c = openConn(tid, expectedPid);
  if (!c)
    return nullptr;
  c->serial = ++st->outSerial;
  c->lastUse = ++st->outUses;
  st->out.emplace(tid, c);
  return c;
}

void dropConn(uint32_t tid) {
  if (RemoteState* st = threadState<RemoteState>())
    st->out.erase(tid);
}

// Whether the thread's kept connection to a thread is still the one a call started on.
bool stillConnected(uint32_t tid, uint64_t serial) {
  RemoteState* st = threadState<RemoteState>();
  if (!st)
    return true;  // the call's own connection: nothing else can drop it
  auto it = st->out.find(tid);
  return it != st->out.end() && it->second->serial == serial;
}

// Writes one packet, waiting for room while still taking in what arrives for this thread, so
// that two threads flooding each other cannot block for ever.
bool writePacket(OutConn& c, const Packet& pk, uint64_t deadlineMs) {
  PacketBytes buf = encode(pk);
  for (;;) {
    ssize_t n = send(c.fd, buf.data(), buf.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(kPacket))
      return true;
    if (n < 0 && errno == EINTR)
      continue;
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
      return false;
    if (deadlineMs != UINT64_MAX && Clock::instance().nowMs() >= deadlineMs)
      return false;
    ThreadQueue* q = currentQueue(false);
    if (q) {
      q->waitInput(deadlineMs, c.fd, POLLOUT);
      q->drain();
    } else {
      std::vector<pollfd> fds{{c.fd, POLLOUT, 0}};
      pollUntil(fds, deadlineMs);
    }
  }
}

// The inbox of a thread of this process with a queue on the current machine; null when the
// message has to go through the endpoint (another process, no queue there, or the calling
// thread's state already gone).
std::shared_ptr<Inbox> localInbox(const Target& t) {
  if (t.pid != static_cast<pid_t>(currentPid()) || !threadState<RemoteState>())
    return nullptr;
  if (t.inbox)
    return t.inbox;
  std::string root = Machine::current().root().string();
  auto& p = proc();
  std::lock_guard g(p.lock);
  ThreadQueue* q = p.queueOf(t.tid);
  if (!q || q->root != root)
    return nullptr;
  return q->inbox;
}

// Hands a post or a send to an inbox, waiting for room as a write to a full endpoint does
// (taking in, meanwhile, what arrives for this thread). False when the target's queue has gone
// or the deadline passed first.
bool handTo(Inbox& to, Incoming in, uint64_t deadlineMs) {
  for (;;) {
    switch (to.hand(std::move(in))) {
      case Inbox::Handed::Queued:
        return true;
      case Inbox::Handed::Closed:
        return false;
      case Inbox::Handed::Full:
        break;
    }
    uint64_t now = Clock::instance().nowMs();
    if (deadlineMs != UINT64_MAX && now >= deadlineMs)
      return false;
    // The target signals no room: look again after a millisecond.
    uint64_t until = std::min(deadlineMs, now + 1);
    if (ThreadQueue* q = currentQueue(false)) {
      q->waitInput(until);
      q->drain();
    } else {
      std::vector<pollfd> none;
      pollUntil(none, until);
    }
  }
}

// A send to a thread of this process: handed over in memory, answered in memory.
SendOutcome sendLocal(Inbox& to, HWND hwnd, UINT msg, WPARAM w, LPARAM l, uint64_t deadlineMs, LRESULT* result) {
  ThreadQueue* q = currentQueue(false);
  auto call = std::make_shared<LocalSend>();
  if (q) {
    call->senderWake = q->inbox;
  } else {
    RemoteState* st = threadState<RemoteState>();
    if (!st)
      return SendOutcome::Failed;
    if (!st->ownWake) {
      auto wake = std::make_shared<Inbox>();
      if (!wake->open())
        return SendOutcome::Failed;
      st->ownWake = std::move(wake);
    }
    call->senderWake = st->ownWake;
  }
  Packet pk{kKindSend, 0, hwnd, msg, static_cast<uint64_t>(w), static_cast<uint64_t>(l)};
  if (!handTo(to, Incoming{nullptr, call, pk}, deadlineMs))
    return SendOutcome::Failed;
  spinBriefly([&] {
    return call->state.load(std::memory_order_relaxed) != LocalSend::kWaiting ||
           (q && q->inbox->count.load(std::memory_order_relaxed) > 0);
  });
  call->senderAsleep.store(true);  // from here on the answer is signalled; the state is read after
  for (;;) {
    switch (call->state.load()) {
      case LocalSend::kAnswered:
        *result = call->result;
        return SendOutcome::Answered;
      case LocalSend::kFailed:
        return SendOutcome::Failed;
      default:
        break;
    }
    if (deadlineMs != UINT64_MAX && Clock::instance().nowMs() >= deadlineMs)
      return SendOutcome::TimedOut;
    if (q) {
      q->waitInput(deadlineMs);
      q->drain();
      q->runSent();
    } else {
      std::vector<pollfd> fds{{call->senderWake->wakeFd.get(), POLLIN, 0}};
      if (pollUntil(fds, deadlineMs) > 0)
        call->senderWake->clear();
    }
  }
}

}  // namespace

std::optional<Target> targetOf(HWND hwnd) {
  if (hwnd == 0)
    return std::nullopt;
  {
    // A window of this process, and the inbox of its thread, in one look.
    auto& p = proc();
    std::lock_guard g(p.lock);
    p.checkMachine();
    auto w = p.windows.find(hwnd);
    if (w != p.windows.end()) {
      Target t{w->second->tid, static_cast<pid_t>(currentPid()), nullptr};
      ThreadQueue* q = t.tid == currentTid() ? nullptr : p.queueOf(t.tid);
      if (q && q->root == p.root)
        t.inbox = q->inbox;
      return t;
    }
  }
  RemoteState* st = threadState<RemoteState>();
  if (st) {
    std::string root = Machine::current().root().string();
    if (st->knownRoot != root) {
      st->known.clear();
      st->knownRoot = root;
    }
    auto it = st->known.find(hwnd);
    if (it != st->known.end()) {
      if (entryExists(hwnd))
        return it->second;
      st->known.erase(it);
      return std::nullopt;
    }
  }
  auto e = readEntry(hwnd);
  if (!e || !processAlive(e->pid, e->start))
    return std::nullopt;
  Target t{e->tid, e->pid, nullptr};
  if (st) {
    if (st->known.size() > 4096)
      st->known.clear();
    st->known[hwnd] = t;
  }
  return t;
}

bool postTo(const Target& t, HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (t.tid == currentTid() && t.pid == static_cast<pid_t>(currentPid())) {
    ThreadQueue* q = currentQueue(true);
    if (!q)
      return false;
    q->posted.push_back(MSG{hwnd, msg, w, l, Clock::instance().tickCount()});
    return true;
  }
  if (auto inbox = localInbox(t)) {
    Packet pk{kKindPost, 0, hwnd, msg, static_cast<uint64_t>(w), static_cast<uint64_t>(l)};
    return handTo(*inbox, Incoming{nullptr, nullptr, pk}, UINT64_MAX);
  }
  std::shared_ptr<OutConn> c = connectTo(t.tid, t.pid);
  if (!c)
    return false;
  Packet pk{kKindPost, 0, hwnd, msg, static_cast<uint64_t>(w), static_cast<uint64_t>(l)};
  if (!writePacket(*c, pk, UINT64_MAX)) {
    dropConn(t.tid);
    return false;
  }
  return true;
}

SendOutcome sendTo(const Target& t, HWND hwnd, UINT msg, WPARAM w, LPARAM l, uint64_t deadlineMs, LRESULT* result) {
  if (auto inbox = localInbox(t))
    return sendLocal(*inbox, hwnd, msg, w, l, deadlineMs, result);
  std::shared_ptr<OutConn> c = connectTo(t.tid, t.pid);
  if (!c)
    return SendOutcome::Failed;
  uint32_t id = c->nextId++;
  if (c->nextId == 0)
    c->nextId = 1;
  Packet pk{kKindSend, id, hwnd, msg, static_cast<uint64_t>(w), static_cast<uint64_t>(l)};
  if (!writePacket(*c, pk, deadlineMs)) {
    dropConn(t.tid);
    return SendOutcome::Failed;
  }
  int fd = c->fd;
  uint64_t serial = c->serial;
  for (;;) {
    // A nested send on the same connection may have read this answer for us.
    auto early = c->early.find(id);
    if (early != c->early.end()) {
      *result = static_cast<LRESULT>(early->second);
      c->early.erase(early);
      return SendOutcome::Answered;
    }
    bool readable = false;
    ThreadQueue* q = currentQueue(false);
    if (q) {
      q->waitInput(deadlineMs, fd, POLLIN, &readable);
      q->drain();
      q->runSent();
      // Running a sent message may have dropped and replaced this connection.
      if (!stillConnected(t.tid, serial))
        return SendOutcome::Failed;
    } else {
      std::vector<pollfd> fds{{fd, POLLIN, 0}};
      pollUntil(fds, deadlineMs);
      readable = fds[0].revents != 0;
    }
    if (readable) {
      PacketBytes buf;
      ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n == static_cast<ssize_t>(kPacket)) {
        Packet a = decode(buf);
        if (a.kind == kKindAnswer && a.id == id) {
          *result = static_cast<LRESULT>(a.lParam);
          return SendOutcome::Answered;
        }
        if (a.kind == kKindAnswer)
          c->early[a.id] = static_cast<int64_t>(a.lParam);
        continue;
      }
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        // The target's thread or process ended: nothing will answer.
        dropConn(t.tid);
        return SendOutcome::Failed;
      }
    }
    if (deadlineMs != UINT64_MAX && Clock::instance().nowMs() >= deadlineMs)
      return SendOutcome::TimedOut;
  }
}

}  // namespace window_detail

using namespace window_detail;

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto t = targetOf(hwnd);
  if (!t || !postTo(*t, hwnd, msg, wParam, lParam)) {
    setLastError(err::kInvalidWindowHandle);
    return 0;
  }
  return 1;
}

BOOL PostThreadMessage(uint32_t threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::optional<Target> t;
  if (threadId == currentTid()) {
    t = Target{threadId, static_cast<pid_t>(currentPid()), nullptr};
  } else if (auto pid = threadProcess(threadId);
             pid && directoryFd() >= 0 && faccessat(directoryFd(), endpointName(threadId).c_str(), F_OK, 0) == 0) {
    t = Target{threadId, *pid, nullptr};
  }
  if (!t || !postTo(*t, 0, msg, wParam, lParam)) {
    setLastError(err::kInvalidThreadId);
    return 0;
  }
  return 1;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  uintptr_t result = 0;
  SendMessageTimeout(hwnd, msg, wParam, lParam, kSmtoNormal, kInfinite, &result);
  return static_cast<LRESULT>(result);
}

LRESULT SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT, UINT timeoutMs, uintptr_t* result) {
  if (result)
    *result = 0;
  auto t = targetOf(hwnd);
  if (!t) {
    setLastError(err::kInvalidWindowHandle);
    return 0;
  }
  LRESULT r = 0;
  // A copy-data record for another process: its bytes go ahead in a file that the receiver
  // reads back (copyDataArrived) and removes; the packet carries the file's number.
  std::optional<CopyDataFile> copyData;
  if (msg == wm::kCopyData && t->pid != static_cast<pid_t>(currentPid())) {
    copyData = CopyDataFile::write(reinterpret_cast<const CopyDataStruct*>(lParam));
    if (!copyData) {
      setLastError(err::kInvalidParameter);
      return 0;
    }
    lParam = static_cast<LPARAM>(copyData->token());
  }
  if (t->tid == currentTid() && t->pid == static_cast<pid_t>(currentPid())) {
    r = callProcFrom(currentPid(), hwnd, msg, wParam, lParam);
  } else {
    switch (sendTo(*t, hwnd, msg, wParam, lParam, Clock::instance().deadline(timeoutMs), &r)) {
      case SendOutcome::Answered:
        break;
      case SendOutcome::Failed:
        setLastError(err::kInvalidWindowHandle);
        return 0;
      case SendOutcome::TimedOut:
        setLastError(err::kTimeout);
        return 0;
    }
  }
  if (result)
    *result = static_cast<uintptr_t>(r);
  return 1;
}

}  // namespace plat
