// The WSOCK32 stand-in over the host's sockets: Winsock 1.1 calls on IPv4 TCP and UDP sockets,
// and the asynchronous select, whose events become window messages. A socket selected for a
// window of the calling thread is watched by that thread's own message waits (an epoll set of
// the thread, plat::WatchDescriptor), so that its events are posted on the thread that takes
// them, with no other thread woken on the way; a socket selected for a window of another thread
// or process is watched by one poller thread per process, which posts its events.
//
// Event delivery follows the platform's re-enabling rule: an event is posted once and then waits
// until the call that consumes it (recv or recvfrom for read, accept for accept, a send that
// would block for write) or a new WSAAsyncSelect enables it again. The close event is posted only
// once no received bytes are left to read, so that a peer's last frame is never lost behind it.
// Stream sockets are bound with address reuse, as the platform rebinds a listening port that
// still has connections in their closing wait.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "plat/ascii.h"
#include "plat/network.h"
#include "plat/tcp_owner.h"
#include "wsock_impl.h"

namespace plat::wsock {
namespace {

// The epoll set of one thread's message waits. Shared by the thread and the sockets it watches,
// so that a socket closed after the thread ended still finds a live descriptor.
struct WaitSet {
  int epoll = -1;
  ~WaitSet() {
    if (epoll >= 0)
      ::close(epoll);
  }
};

struct Entry {
  int fd = -1;
  int32_t type = kSockStream;
  bool nonBlocking = false;
  bool listening = false;
  bool connecting = false;
  HWND window = 0;
  UINT message = 0;
  int32_t events = 0;       // as selected
  int32_t armed = 0;        // the events that may be posted now
  uint32_t registered = 0;  // the epoll interest enabled now, 0 for none
  bool inSet = false;       // in the watching set (enabled or not)
  // A thread of the process waits for the socket's bytes itself (wsClaimRead): its set does not
  // watch for them meanwhile, and a close waits for the claim's end.
  bool claimed = false;
  bool closeOnRelease = false;
  // Sends under way on other threads, outside the lock: a close waits for them as for a claim.
  int sending = 0;
  std::shared_ptr<WaitSet> waitSet;  // the window's thread watches it; null: the poller does
};

struct Post {
  HWND window;
  UINT message;
  WPARAM socket;
  LPARAM event;
};

struct State {
  std::mutex lock;
  std::unordered_map<SOCKET, Entry> sockets;
  SOCKET next = 4;  // socket numbers are never reused, so a late event finds no socket
  int epoll = -1;
  int wake = -1;  // an eventfd in the poller's set that ends it
  std::thread poller;
  int startups = 0;
};

// The calling thread's wait set, once one of its sockets was selected for its own window.
thread_local std::shared_ptr<WaitSet> t_waitSet;

State& state() {
  static State* s = new State;  // the poller, when one runs, is ended by the last WSACleanup
  return *s;
}

thread_local int32_t t_lastError = 0;

int32_t fail(int32_t error) {
  t_lastError = error;
  return kSocketError;
}

net::TcpEnd endOf(const sockaddr_in& a) {
  net::TcpEnd e;
  std::memcpy(e.address.data(), &a.sin_addr, 4);
  e.port = ntohs(a.sin_port);
  return e;
}

// Whether the Unix user at the other end of a connected TCP socket is this process's own. The
// machine belongs to one user: a loopback peer of another user is refused at both ends, the
// server's (at accept) and the client's (before it sends). A peer on another host is the session
// layer's to judge.
bool peerIsOwnUser(int fd) {
  sockaddr_in own{}, peer{};
  socklen_t ownLength = sizeof own, peerLength = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 || own.sin_family != AF_INET)
    return false;
  const net::TcpEnd them = endOf(peer);
  if (!net::isLoopback(them.address))
    return true;
  const auto owner = net::connectedOwner(them, endOf(own));
  return owner && *owner == ::geteuid();
}

int32_t wsaFromErrno(int e) {
  switch (e) {
    case EAGAIN:
    case EINPROGRESS:
      return kWsaeWouldBlock;
    case ECONNREFUSED:
      return kWsaeConnRefused;
    case ECONNRESET:
    case EPIPE:
      return kWsaeConnReset;
    case ECONNABORTED:
      return kWsaeConnAborted;
    case ENOTCONN:
      return kWsaeNotConn;
    case EADDRINUSE:
      return kWsaeAddrInUse;
    case EADDRNOTAVAIL:
      return kWsaeAddrNotAvail;
    case ENETUNREACH:
      return kWsaeNetUnreach;
    case EHOSTUNREACH:
      return kWsaeHostUnreach;
    case ETIMEDOUT:
      return kWsaeTimedOut;
    case EMSGSIZE:
      return kWsaeMsgSize;
    case EMFILE:
    case ENFILE:
      return kWsaeMFile;
    case ENOBUFS:
    case ENOMEM:
      return kWsaeNoBufs;
    default:
      return kWsaeInval;
  }
}

sockaddr_in toHost(const void* address) {
  SockAddrIn in{};
  std::memcpy(&in, address, sizeof in);
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = in.port;  // both hold the port in network order
  std::memcpy(&out.sin_addr, in.address, 4);
  return out;
}

void fromHost(const sockaddr_in& in, void* address, int32_t* length) {
  if (!address || !length || *length < static_cast<int32_t>(sizeof(SockAddrIn)))
    return;
  SockAddrIn out{};
  out.family = kAfInet;
  out.port = in.sin_port;
  std::memcpy(out.address, &in.sin_addr, 4);
  std::memcpy(address, &out, sizeof out);
  *length = sizeof out;
}

constexpr uint32_t kIn = EPOLLIN, kOut = EPOLLOUT, kRdHup = EPOLLRDHUP;

uint32_t interestOf(const Entry& e) {
  if (!e.window || e.closeOnRelease)
    return 0;
  if (e.connecting)
    return (e.armed & (kFdConnect | kFdWrite)) ? kOut : 0;
  if (e.listening)
    return (e.armed & kFdAccept) ? kIn : 0;
  uint32_t out = 0;
  if (e.claimed)
    ;  // the claimant reads; the end of the stream shows once the claim ends
  else if (e.armed & kFdRead)
    out |= kIn | (e.type == kSockStream ? kRdHup : 0);
  else if (e.type == kSockStream && (e.armed & kFdClose) && !(e.events & kFdRead))
    out |= kRdHup;
  if (e.armed & kFdWrite)
    out |= kOut;
  return out;
}

// The epoll set that watches the socket: its window thread's, or the poller's (-1 when neither
// runs).
int epollOf(const State& st, const Entry& e) { return e.waitSet ? e.waitSet->epoll : st.epoll; }

// Brings the watching set's interest in the socket in line with what may be posted now. The
// interest is one-shot: a report disables it (handleReady), and it is enabled again only when
// something may be posted, so that posting an event and re-enabling it cost one call of the set
// and the socket stays in it meanwhile.
void updateInterest(State& st, SOCKET s, Entry& e) {
  const bool watched = e.waitSet ? st.startups > 0 : st.epoll >= 0;
  const uint32_t want = watched ? interestOf(e) : 0;
  if (want == e.registered)
    return;
  epoll_event ev{};
  ev.events = want ? want | EPOLLONESHOT : 0;
  ev.data.u64 = s;
  if (e.inSet || want)
    ::epoll_ctl(epollOf(st, e), e.inSet ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, e.fd, &ev);
  e.inSet = e.inSet || want;
  e.registered = want;
}

// Takes the socket out of its watching set (before it moves to another one, or the set goes).
void leaveSet(State& st, Entry& e) {
  if (e.inSet)
    ::epoll_ctl(epollOf(st, e), EPOLL_CTL_DEL, e.fd, nullptr);
  e.inSet = false;
  e.registered = 0;
}

LPARAM eventParam(int32_t event, int32_t error) {
  return static_cast<LPARAM>(static_cast<uint32_t>(event) | (static_cast<uint32_t>(error) << 16));
}

void handleReady(State& st, SOCKET s, Entry& e, uint32_t ready, std::vector<Post>& posts) {
  e.registered = 0;  // the report disabled the one-shot interest
  auto post = [&](int32_t event, int32_t error) {
    posts.push_back({e.window, e.message, s, eventParam(event, error)});
    e.armed &= ~event;
  };
  if (e.connecting) {
    int soError = 0;
    socklen_t len = sizeof soError;
    ::getsockopt(e.fd, SOL_SOCKET, SO_ERROR, &soError, &len);
    e.connecting = false;
    if (!soError && e.type == kSockStream && !peerIsOwnUser(e.fd)) {
      ::shutdown(e.fd, SHUT_RDWR);  // nothing goes to a listener of another user
      soError = ECONNREFUSED;
    }
    if (e.armed & kFdConnect)
      post(kFdConnect, soError ? wsaFromErrno(soError) : 0);
    if (!soError && (e.armed & kFdWrite))
      post(kFdWrite, 0);
  } else if (e.listening) {
    if ((ready & EPOLLIN) && (e.armed & kFdAccept))
      post(kFdAccept, 0);
  } else if (e.claimed) {
    // Reported before the claim took the interest away: the claimant takes the bytes.
    if ((ready & EPOLLOUT) && (e.armed & kFdWrite))
      post(kFdWrite, 0);
  } else {
    const bool ended = e.type == kSockStream && (ready & (EPOLLRDHUP | EPOLLHUP | EPOLLERR));
    // A stream socket that is readable and not ended has bytes waiting: the count is asked for
    // only when the peer's end may have come with them.
    int waiting = e.type == kSockStream && !ended && (ready & EPOLLIN) ? 1 : 0;
    if (ended)
      ::ioctl(e.fd, FIONREAD, &waiting);
    if (waiting > 0 && (e.armed & kFdRead) && (ready & EPOLLIN)) {
      post(kFdRead, 0);
    } else if (e.type == kSockDgram && (ready & EPOLLIN) && (e.armed & kFdRead)) {
      post(kFdRead, 0);  // an empty datagram
    } else if (waiting == 0 && ended && (e.armed & kFdClose)) {
      int soError = 0;
      socklen_t len = sizeof soError;
      ::getsockopt(e.fd, SOL_SOCKET, SO_ERROR, &soError, &len);
      post(kFdClose, soError ? wsaFromErrno(soError) : 0);
      e.armed &= ~kFdRead;
    } else if (ended && !(e.armed & kFdClose)) {
      e.armed &= ~kFdRead;  // nothing more will come; stop watching
    }
    if ((ready & EPOLLOUT) && (e.armed & kFdWrite))
      post(kFdWrite, 0);
  }
  updateInterest(st, s, e);
}

// On a thread whose wait set is readable, inside its message wait: the events of its sockets,
// posted to its own windows (which takes them into its queue at once).
void runWaitSet(const std::shared_ptr<WaitSet>& set) {
  State& st = state();
  epoll_event ready[64];
  const int n = ::epoll_wait(set->epoll, ready, 64, 0);
  if (n <= 0)
    return;
  std::vector<Post> posts;
  {
    std::lock_guard lock(st.lock);
    for (int i = 0; i < n; ++i) {
      const auto s = static_cast<SOCKET>(ready[i].data.u64);
      auto it = st.sockets.find(s);
      if (it != st.sockets.end() && it->second.waitSet == set)
        handleReady(st, s, it->second, ready[i].events, posts);
    }
  }
  for (const Post& p : posts)
    (void)PostMessage(p.window, p.message, p.socket, p.event);
}

// The calling thread's wait set, made and handed to its message waits on first use; null when
// the window is not the calling thread's or the set could not be made (the poller then serves).
std::shared_ptr<WaitSet> waitSetFor(HWND window) {
  uint32_t pid = 0;
  if (!window || GetWindowThreadProcessId(window, &pid) != GetCurrentThreadId() ||
      pid != static_cast<uint32_t>(::getpid()))
    return nullptr;
  auto set = t_waitSet;
  if (!set) {
    set = std::make_shared<WaitSet>();
    set->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (set->epoll < 0)
      return nullptr;
  }
  // Handed over again each time: the thread's queue is made anew on another machine.
  if (!WatchDescriptor(set->epoll, [set] { runWaitSet(set); }))
    return nullptr;
  t_waitSet = set;
  return set;
}

void pollerLoop() {
  State& st = state();
  epoll_event ready[64];
  for (;;) {
    const int n = ::epoll_wait(st.epoll, ready, 64, -1);
    if (n < 0)
      continue;
    std::vector<Post> posts;
    {
      std::lock_guard lock(st.lock);
      for (int i = 0; i < n; ++i) {
        if (ready[i].data.u64 == 0)
          return;  // the last WSACleanup
        const auto s = static_cast<SOCKET>(ready[i].data.u64);
        auto it = st.sockets.find(s);
        if (it != st.sockets.end())
          handleReady(st, s, it->second, ready[i].events, posts);
      }
    }
    for (const Post& p : posts)
      (void)PostMessage(p.window, p.message, p.socket, p.event);  // a window gone takes nothing
  }
}

// The socket's entry, under the state lock; null sets WSAENOTSOCK.
Entry* find(State& st, SOCKET s) {
  auto it = st.sockets.find(s);
  if (it == st.sockets.end() || it->second.closeOnRelease) {
    t_lastError = kWsaeNotSock;
    return nullptr;
  }
  return &it->second;
}

void rearm(State& st, SOCKET s, Entry& e, int32_t event) {
  if (e.events & event) {
    e.armed |= event;
    updateInterest(st, s, e);
  }
}

int rawFd(State& st, SOCKET s, Entry** out) {
  std::lock_guard lock(st.lock);
  Entry* e = find(st, s);
  if (out)
    *out = e;
  return e ? e->fd : -1;
}

// The descriptor of a socket for a call that takes an address; -1 once the call has failed (no
// such socket, or no address of SOCKADDR_IN's size).
int addressedFd(SOCKET s, const void* address, int32_t length, Entry** out) {
  const int fd = rawFd(state(), s, out);
  if (fd < 0)
    return -1;
  if (!address || length < static_cast<int32_t>(sizeof(SockAddrIn))) {
    fail(kWsaeInval);
    return -1;
  }
  return fd;
}

}  // namespace

SOCKET wsSocket(int32_t family, int32_t type, int32_t protocol) {
  (void)protocol;
  if (family != kAfInet || (type != kSockStream && type != kSockDgram)) {
    t_lastError = kWsaeInval;
    return kInvalidSocket;
  }
  const int fd = ::socket(AF_INET, (type == kSockStream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    t_lastError = wsaFromErrno(errno);
    return kInvalidSocket;
  }
  State& st = state();
  std::lock_guard lock(st.lock);
  const SOCKET s = st.next;
  st.next += 4;
  Entry e;
  e.fd = fd;
  e.type = type;
  st.sockets.emplace(s, e);
  return s;
}

int32_t wsBind(SOCKET s, const void* address, int32_t length) {
  Entry* e = nullptr;
  const int fd = addressedFd(s, address, length, &e);
  if (fd < 0)
    return kSocketError;
  if (e->type == kSockStream) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  const sockaddr_in in = toHost(address);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&in), sizeof in) != 0)
    return fail(wsaFromErrno(errno));
  return 0;
}

int32_t wsListen(SOCKET s, int32_t backlog) {
  State& st = state();
  std::lock_guard lock(st.lock);
  Entry* e = find(st, s);
  if (!e)
    return kSocketError;
  if (::listen(e->fd, backlog) != 0)
    return fail(wsaFromErrno(errno));
  e->listening = true;
  updateInterest(st, s, *e);
  return 0;
}

SOCKET wsAccept(SOCKET s, void* address, int32_t* length) {
  State& st = state();
  std::lock_guard lock(st.lock);
  Entry* e = find(st, s);
  if (!e)
    return kInvalidSocket;
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  const int fd =
      ::accept4(e->fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | (e->nonBlocking ? SOCK_NONBLOCK : 0));
  const int saved = errno;
  rearm(st, s, *e, kFdAccept);
  if (fd < 0) {
    t_lastError = wsaFromErrno(saved);
    return kInvalidSocket;
  }
  if (!peerIsOwnUser(fd)) {
    ::close(fd);
    t_lastError = kWsaeConnReset;  // as for a connection its peer ended before the accept
    return kInvalidSocket;
  }
  fromHost(peer, address, length);
  // The accepted socket takes over the listening socket's selection, as on the platform.
  Entry a;
  a.fd = fd;
  a.nonBlocking = e->nonBlocking;
  a.window = e->window;
  a.message = e->message;
  a.events = e->events;
  a.armed = e->events;
  a.waitSet = e->waitSet;
  const SOCKET n = st.next;
  st.next += 4;
  auto& added = st.sockets.emplace(n, a).first->second;
  updateInterest(st, n, added);
  return n;
}

int32_t wsCloseSocket(SOCKET s) {
  State& st = state();
  std::lock_guard lock(st.lock);
  Entry* e = find(st, s);
  if (!e)
    return kSocketError;
  leaveSet(st, *e);
  if (e->claimed || e->sending) {
    // The claimant's wait (or the send) ends at once; the descriptor goes when its claim or the
    // send ends, so that its number is not reused under them.
    ::shutdown(e->fd, SHUT_RDWR);
    e->closeOnRelease = true;
    return 0;
  }
  ::close(e->fd);
  st.sockets.erase(s);
  return 0;
}

int32_t wsConnect(SOCKET s, const void* address, int32_t length) {
  Entry* e = nullptr;
  const int fd = addressedFd(s, address, length, &e);
  if (fd < 0)
    return kSocketError;
  const sockaddr_in in = toHost(address);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&in), sizeof in) == 0) {
    if (e->type == kSockStream && !peerIsOwnUser(fd)) {
      ::shutdown(fd, SHUT_RDWR);  // nothing goes to a listener of another user
      return fail(kWsaeConnRefused);
    }
    State& st = state();
    std::lock_guard lock(st.lock);
    if (Entry* again = find(st, s); again && (again->events & kFdConnect)) {
      again->connecting = true;  // the poller posts the completion at once
      updateInterest(st, s, *again);
    }
    return 0;
  }
  const int saved = errno;
  if (saved == EINPROGRESS) {
    State& st = state();
    std::lock_guard lock(st.lock);
    if (Entry* again = find(st, s)) {
      again->connecting = true;
      updateInterest(st, s, *again);
    }
  }
  return fail(wsaFromErrno(saved));
}

int32_t wsIoctlSocket(SOCKET s, uint32_t command, uint32_t* argument) {
  State& st = state();
  std::lock_guard lock(st.lock);
  Entry* e = find(st, s);
  if (!e)
    return kSocketError;
  if (!argument)
    return fail(kWsaeInval);
  if (command == kFionRead) {
    int waiting = 0;
    if (::ioctl(e->fd, FIONREAD, &waiting) != 0)
      return fail(wsaFromErrno(errno));
    *argument = static_cast<uint32_t>(waiting);
    return 0;
  }
  if (command == kFionBio) {
    const int flags = ::fcntl(e->fd, F_GETFL);
    ::fcntl(e->fd, F_SETFL, *argument ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
    e->nonBlocking = *argument != 0;
    return 0;
  }
  return fail(kWsaeInval);
}

int32_t wsGetSockOpt(SOCKET s, int32_t level, int32_t option, char* value, int32_t* length) {
  const int fd = rawFd(state(), s, nullptr);
  if (fd < 0)
    return kSocketError;
  if (!value || !length || *length < 4)
    return fail(kWsaeInval);
  int v = 0;
  socklen_t len = sizeof v;
  if (level == kIpProtoTcp && option == kTcpNoDelay)
    ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &len);
  else if (level == kSolSocket && option == kSoReuseAddr)
    ::getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &v, &len);
  else
    return fail(kWsaeNoProtoOpt);
  const int32_t out = v;
  std::memcpy(value, &out, 4);
  *length = 4;
  return 0;
}

int32_t wsSetSockOpt(SOCKET s, int32_t level, int32_t option, const char* value, int32_t length) {
  const int fd = rawFd(state(), s, nullptr);
  if (fd < 0)
    return kSocketError;
  if (!value || length < 1)
    return fail(kWsaeInval);
  int32_t v = 0;
  std::memcpy(&v, value, length >= 4 ? 4 : static_cast<size_t>(length));
  const int on = v != 0;
  int rc;
  if (level == kIpProtoTcp && option == kTcpNoDelay)
    rc = ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  else if (level == kSolSocket && option == kSoReuseAddr)
    rc = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  else
    return fail(kWsaeNoProtoOpt);
  return rc == 0 ? 0 : fail(wsaFromErrno(errno));
}

int32_t wsRecv(SOCKET s, char* buffer, int32_t length, int32_t flags) {
  (void)flags;
  State& st = state();
  Entry* e = nullptr;
  const int fd = rawFd(st, s, &e);
  if (fd < 0)
    return kSocketError;
  if (!buffer || length < 0)
    return fail(kWsaeInval);
  const ssize_t n = ::recv(fd, buffer, static_cast<size_t>(length), 0);
  const int saved = errno;
  {
    std::lock_guard lock(st.lock);
    if (Entry* again = find(st, s))
      rearm(st, s, *again, kFdRead);
  }
  return n < 0 ? fail(wsaFromErrno(saved)) : static_cast<int32_t>(n);
}

int32_t wsRecvFrom(SOCKET s, char* buffer, int32_t length, int32_t flags, void* from, int32_t* fromLength) {
  (void)flags;
  State& st = state();
  const int fd = rawFd(st, s, nullptr);
  if (fd < 0)
    return kSocketError;
  if (!buffer || length < 0)
    return fail(kWsaeInval);
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  const ssize_t n =
      ::recvfrom(fd, buffer, static_cast<size_t>(length), MSG_TRUNC, reinterpret_cast<sockaddr*>(&peer), &len);
  const int saved = errno;
  {
    std::lock_guard lock(st.lock);
    if (Entry* again = find(st, s))
      rearm(st, s, *again, kFdRead);
  }
  if (n < 0)
    return fail(wsaFromErrno(saved));
  fromHost(peer, from, fromLength);
  if (n > length)
    return fail(kWsaeMsgSize);  // the platform keeps the first bytes and refuses the rest
  return static_cast<int32_t>(n);
}

int32_t wsSend(SOCKET s, const char* data, int32_t length, int32_t flags) {
  (void)flags;
  State& st = state();
  int fd = -1;
  {
    std::lock_guard lock(st.lock);
    Entry* e = find(st, s);
    if (!e)
      return fail(kWsaeNotSock);
    if (!data || length < 0)
      return fail(kWsaeInval);
    fd = e->fd;
    ++e->sending;
  }
  const ssize_t n = ::send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
  const int saved = errno;
  std::lock_guard lock(st.lock);
  auto it = st.sockets.find(s);
  if (it != st.sockets.end()) {
    Entry& e = it->second;
    --e.sending;
    if (e.closeOnRelease) {
      if (e.sending == 0 && !e.claimed) {
        ::close(e.fd);
        st.sockets.erase(it);
      }
    } else if (n < 0 && saved == EAGAIN) {
      rearm(st, s, e, kFdWrite);
    }
  }
  if (n >= 0)
    return static_cast<int32_t>(n);
  return fail(wsaFromErrno(saved));
}

int32_t wsSendTo(SOCKET s, const char* data, int32_t length, int32_t flags, const void* to, int32_t toLength) {
  (void)flags;
  const int fd = rawFd(state(), s, nullptr);
  if (fd < 0)
    return kSocketError;
  if (!data || length < 0 || !to || toLength < static_cast<int32_t>(sizeof(SockAddrIn)))
    return fail(kWsaeInval);
  const sockaddr_in in = toHost(to);
  const ssize_t n =
      ::sendto(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&in), sizeof in);
  return n < 0 ? fail(wsaFromErrno(errno)) : static_cast<int32_t>(n);
}

HostEnt* wsGetHostByName(const char* name) {
  struct Storage {
    std::string name;
    char address[4];
    char* addresses[2];
    char* aliases[1];
    HostEnt entry;
  };
  thread_local Storage t;
  const auto found = name ? net::resolveHost(name) : std::nullopt;
  if (!found) {
    t_lastError = kWsaHostNotFound;
    return nullptr;
  }
  t.name = name;
  std::memcpy(t.address, found->data(), 4);
  t.addresses[0] = t.address;
  t.addresses[1] = nullptr;
  t.aliases[0] = nullptr;
  t.entry = HostEnt{t.name.data(), t.aliases, kAfInet, 4, t.addresses};
  return &t.entry;
}

int32_t wsGetHostName(char* buffer, int32_t length) {
  const std::string name = net::computerName();
  if (!buffer || length <= static_cast<int32_t>(name.size()))
    return fail(kWsaeInval);
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return 0;
}

int32_t wsStartup(uint16_t version, void* data) {
  (void)data;
  // Version 1.1 or later is served; the data record is not filled.
  if ((version & 0xFF) < 1)
    return 10092;
  State& st = state();
  std::lock_guard lock(st.lock);
  ++st.startups;
  return 0;
}

// The last cleanup of the process stops the watching: its sockets leave the wait sets, the
// calling thread's waits let go of its set, and the poller thread ends (joined, so that no event
// of it is still on its way when the caller goes on).
int32_t wsCleanup() {
  State& st = state();
  std::thread poller;
  {
    std::lock_guard lock(st.lock);
    if (st.startups == 0)
      return fail(10093);
    if (--st.startups > 0)
      return 0;
    for (auto& [s, e] : st.sockets)
      if (e.waitSet)
        leaveSet(st, e);
    if (t_waitSet) {
      (void)WatchDescriptor(-1, nullptr);
      t_waitSet.reset();
    }
    if (!st.poller.joinable())
      return 0;
    const uint64_t one = 1;
    if (::write(st.wake, &one, sizeof one) != sizeof one)
      return 0;
    poller = std::move(st.poller);
  }
  poller.join();
  std::lock_guard lock(st.lock);
  ::close(st.wake);
  ::close(st.epoll);
  st.wake = st.epoll = -1;
  for (auto& [s, e] : st.sockets)
    if (!e.waitSet) {
      e.registered = 0;
      e.inSet = false;
    }
  return 0;
}

int32_t wsGetLastError() { return t_lastError; }

int32_t wsClaimRead(SOCKET s, uint32_t ms) {
  State& st = state();
  int fd = -1;
  {
    std::lock_guard lock(st.lock);
    Entry* e = find(st, s);
    // A read event already posted is the window's to take.
    if (!e || e->type != kSockStream || e->claimed || e->listening || e->connecting || !(e->armed & kFdRead))
      return -1;
    e->claimed = true;
    updateInterest(st, s, *e);
    fd = e->fd;
  }
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  const int r = ::poll(&p, 1, ms > INT32_MAX ? -1 : static_cast<int>(ms));
  if (r > 0)
    return 1;
  wsReleaseRead(s);
  return 0;
}

void wsReleaseRead(SOCKET s) {
  State& st = state();
  std::lock_guard lock(st.lock);
  auto it = st.sockets.find(s);
  if (it == st.sockets.end() || !it->second.claimed)
    return;
  Entry& e = it->second;
  e.claimed = false;
  if (e.closeOnRelease && e.sending == 0) {
    ::close(e.fd);
    st.sockets.erase(it);
    return;
  }
  updateInterest(st, s, e);
}

int32_t wsAsyncSelect(SOCKET s, HWND window, UINT message, int32_t events) {
  State& st = state();
  std::lock_guard lock(st.lock);
  Entry* e = find(st, s);
  if (!e)
    return kSocketError;
  // A new selection may move the socket to another watching set: it leaves the old one first.
  e->armed = 0;
  leaveSet(st, *e);
  e->waitSet = events ? waitSetFor(window) : nullptr;
  if (events && !e->waitSet && !st.poller.joinable()) {
    st.epoll = ::epoll_create1(EPOLL_CLOEXEC);
    st.wake = ::eventfd(0, EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;
    if (st.epoll < 0 || st.wake < 0 || ::epoll_ctl(st.epoll, EPOLL_CTL_ADD, st.wake, &ev) != 0) {
      if (st.epoll >= 0)
        ::close(st.epoll);
      if (st.wake >= 0)
        ::close(st.wake);
      st.epoll = st.wake = -1;
      return fail(kWsaeNoBufs);
    }
    st.poller = std::thread(pollerLoop);
  }
  const int flags = ::fcntl(e->fd, F_GETFL);
  ::fcntl(e->fd, F_SETFL, flags | O_NONBLOCK);
  e->nonBlocking = true;
  e->window = events ? window : 0;
  e->message = message;
  e->events = events;
  e->armed = events;
  updateInterest(st, s, *e);
  return 0;
}

}  // namespace plat::wsock
