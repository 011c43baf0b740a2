// Windows, message queues, posts and sends across processes, and window timers.
//
// Every thread that has a message queue listens on its own endpoint, a Unix sequenced-packet
// socket run/windows/t<tid>.sock. A thread that posts or sends to another thread connects to
// that endpoint once and keeps the connection; requests travel one way on it and the answers
// to sends come back the other way. A thread reads its endpoint only inside the message calls
// (and while it waits for an answer or for room to post), so a message is handled on the thread
// that owns the window, as the platform does it.
//
// Packets are 32 bytes, little-endian:
//   0  u32 kind (1 post, 2 send, 3 answer)   4  u32 request id (send and answer)
//   8  u32 window handle (0: thread message) 12 u32 message number
//   16 u64 wParam                            24 u64 lParam (an answer: the result)
#include "plat/window.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "directory.h"
#include "plat/ascii.h"
#include "plat/clock.h"
#include "plat/machine.h"
#include "plat/win32.h"

namespace plat {

using namespace window_detail;

namespace {

constexpr uint32_t kKindPost = 1;
constexpr uint32_t kKindSend = 2;
constexpr uint32_t kKindAnswer = 3;
constexpr size_t kPacket = 32;
constexpr timespec kNoWait{0, 0};

struct Packet {
  uint32_t kind = 0;
  uint32_t id = 0;
  uint32_t hwnd = 0;
  uint32_t msg = 0;
  uint64_t wParam = 0;
  uint64_t lParam = 0;
};

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | p[i];
  return v;
}
uint64_t get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i)
    v = (v << 8) | p[i];
  return v;
}

void encode(const Packet& pk, uint8_t* b) {
  put32(b, pk.kind);
  put32(b + 4, pk.id);
  put32(b + 8, pk.hwnd);
  put32(b + 12, pk.msg);
  put64(b + 16, pk.wParam);
  put64(b + 24, pk.lParam);
}

Packet decode(const uint8_t* b) {
  return Packet{get32(b), get32(b + 4), get32(b + 8), get32(b + 12), get64(b + 16), get64(b + 24)};
}

uint32_t currentTid() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

std::string lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

sockaddr_un endpointAddress(uint32_t tid, socklen_t* len) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string p = shortPath(endpointName(tid));
  std::strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::strlen(a.sun_path) + 1);
  return a;
}

// Waits on native descriptors for at most the slice the machine clock allows before the
// deadline, so that manual time and scaled time both hold.
int pollUntil(std::vector<pollfd>& fds, uint64_t deadlineMs) {
  auto slice = Clock::instance().realSlice(deadlineMs);
  timespec ts{static_cast<time_t>(slice.count() / 1000000000), static_cast<long>(slice.count() % 1000000000)};
  int r = ppoll(fds.data(), fds.size(), &ts, nullptr);
  return r < 0 && errno == EINTR ? 0 : r;
}

// ---- windows and classes of this process ----

struct Window {
  HWND hwnd = 0;
  uint32_t tid = 0;
  std::string className;
  std::string title;
  uint32_t style = 0;
  WindowProc proc;
  bool destroying = false;  // guarded by the process lock
};

struct ClassRecord {
  WndClass wc;
  uint16_t atom = 0;
  int windows = 0;
};

struct Timer {
  HWND hwnd;
  uintptr_t id;
  uint32_t period;
  uint64_t due;
  TimerProc proc;
};

struct ThreadQueue;

struct ProcessState {
  std::mutex lock;
  std::string root;  // the machine the windows below were made on
  std::map<std::string, ClassRecord> classes;  // by lower-case name
  uint16_t nextAtom = 0xC000;
  std::unordered_map<HWND, std::shared_ptr<Window>> windows;
  std::unordered_map<uint32_t, ThreadQueue*> queues;
  uintptr_t nextThreadTimer = 0x7F00;

  // A change of machine (tests make one per case) forgets what belonged to the old one.
  void checkMachine() {
    std::string r = Machine::current().root().string();
    if (r != root) {
      root = r;
      windows.clear();
      for (auto& [name, c] : classes)
        c.windows = 0;
    }
  }

  // The class registered under a name, in any case; null when there is none.
  ClassRecord* findClass(const std::string& name) {
    auto it = classes.find(lower(name));
    return it == classes.end() ? nullptr : &it->second;
  }

  // The class a call needs: null with ERROR_CLASS_DOES_NOT_EXIST when there is none.
  ClassRecord* neededClass(const std::string& name) {
    ClassRecord* c = findClass(name);
    if (!c)
      setLastError(err::kClassDoesNotExist);
    return c;
  }

  // A window of the class is gone; a class no longer registered is left alone.
  void windowGone(const std::string& className) {
    if (ClassRecord* c = findClass(className))
      --c->windows;
  }
};

ProcessState& proc() {
  static ProcessState* p = new ProcessState;  // outlives the thread queues' destructors
  return *p;
}

std::shared_ptr<Window> localWindow(HWND hwnd) {
  auto& p = proc();
  std::lock_guard g(p.lock);
  p.checkMachine();
  auto it = p.windows.find(hwnd);
  return it == p.windows.end() ? nullptr : it->second;
}

// ---- connections ----

// An accepted connection on a thread's endpoint; shared with the sends read from it, so that
// the answer goes to the right peer even after the connection has been dropped.
struct InConn {
  int fd = -1;
  ~InConn() {
    if (fd >= 0)
      close(fd);
  }
};

struct Incoming {
  std::shared_ptr<InConn> from;  // null for a send made on this thread itself
  Packet pk;
};

// The queue of a thread: its endpoint, what has arrived, its timers and the quit request.
struct ThreadQueue {
  uint32_t tid = 0;
  std::string root;
  int listenFd = -1;
  int wakeFd = -1;
  std::vector<std::shared_ptr<InConn>> conns;
  std::deque<MSG> posted;
  std::deque<Incoming> sent;
  std::mutex timerLock;  // timers may be set from other threads of the process
  std::vector<Timer> timers;
  bool quit = false;
  int quitCode = 0;
  // What the last wait found ready, for the drain that follows it.
  std::vector<int> ready;
  std::vector<int> polled;
  bool haveReady = false;

  bool open() {
    tid = currentTid();
    root = Machine::current().root().string();
    if (directoryFd() < 0)
      return false;
    listenFd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (listenFd < 0 || wakeFd < 0)
      return false;
    socklen_t len = 0;
    sockaddr_un a = endpointAddress(tid, &len);
    // A thread id is reused by the host after its thread ended; its old endpoint is stale.
    unlinkat(directoryFd(), endpointName(tid).c_str(), 0);
    if (bind(listenFd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(listenFd, 64) != 0)
      return false;
    fchmodat(directoryFd(), endpointName(tid).c_str(), 0600, 0);
    auto& p = proc();
    std::lock_guard g(p.lock);
    p.queues[tid] = this;
    return true;
  }

  ~ThreadQueue() {
    auto& p = proc();
    std::vector<HWND> mine;
    {
      std::lock_guard g(p.lock);
      p.queues.erase(tid);
      if (root == p.root) {
        for (auto it = p.windows.begin(); it != p.windows.end();) {
          if (it->second->tid == tid) {
            mine.push_back(it->first);
            p.windowGone(it->second->className);
            it = p.windows.erase(it);
          } else {
            ++it;
          }
        }
      }
    }
    // The windows of a thread go with it, as they do on the platform.
    if (root == Machine::current().root().string()) {
      for (HWND h : mine)
        removeEntry(h);
      if (listenFd >= 0)
        unlinkat(directoryFd(), endpointName(tid).c_str(), 0);
    }
    if (listenFd >= 0)
      close(listenFd);
    if (wakeFd >= 0)
      close(wakeFd);
  }

  void wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wakeFd, &one, sizeof one);
  }

  void addPollFds(std::vector<pollfd>& fds) {
    fds.push_back({listenFd, POLLIN, 0});
    fds.push_back({wakeFd, POLLIN, 0});
    polled.clear();
    for (const auto& c : conns) {
      fds.push_back({c->fd, POLLIN, 0});
      polled.push_back(c->fd);
    }
  }

  // Takes in everything that has arrived, without running anything. After a wait, only the
  // descriptors the wait found ready are read; otherwise one look without waiting finds them.
  void drain() {
    if (!haveReady) {
      std::vector<pollfd> fds;
      addPollFds(fds);
      if (ppoll(fds.data(), fds.size(), &kNoWait, nullptr) <= 0)
        return;
      noteReady(fds);
    }
    haveReady = false;
    if (isReady(listenFd))
      acceptAll();
    if (isReady(wakeFd)) {
      uint64_t count;
      while (read(wakeFd, &count, sizeof count) > 0) {
      }
    }
    for (size_t i = 0; i < conns.size();) {
      if (!isReady(conns[i]->fd)) {
        ++i;
        continue;
      }
      // Up to a batch of packets in one call; what is left shows as ready at the next look.
      constexpr unsigned kBatch = 64;
      uint8_t bufs[kBatch][kPacket];
      iovec iov[kBatch];
      mmsghdr msgs[kBatch];
      for (unsigned k = 0; k < kBatch; ++k) {
        iov[k] = {bufs[k], kPacket};
        msgs[k] = {};
        msgs[k].msg_hdr.msg_iov = &iov[k];
        msgs[k].msg_hdr.msg_iovlen = 1;
      }
      int n = recvmmsg(conns[i]->fd, msgs, kBatch, MSG_DONTWAIT, nullptr);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        ++i;
        continue;
      }
      bool gone = n <= 0;
      for (int k = 0; k < n; ++k) {
        if (msgs[k].msg_len == 0) {
          gone = true;  // the end of the connection
          break;
        }
        if (msgs[k].msg_len == kPacket)
          accept(conns[i], decode(bufs[k]));  // anything else is not one of ours: ignored
      }
      if (gone)
        conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
      else
        ++i;
    }
    ready.clear();
  }

  void acceptAll() {
    for (;;) {
      int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0)
        break;
      ucred cred{};
      socklen_t len = sizeof cred;
      // Only processes of the machine's own user may queue messages here.
      if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
        close(fd);
        continue;
      }
      auto c = std::make_shared<InConn>();
      c->fd = fd;
      conns.push_back(std::move(c));
    }
  }

  void noteReady(const std::vector<pollfd>& fds) {
    ready.clear();
    for (const auto& p : fds)
      if (p.revents)
        ready.push_back(p.fd);
    haveReady = true;
  }
  // A descriptor the last look did not cover (a connection accepted since) counts as ready.
  bool isReady(int fd) const {
    return std::find(ready.begin(), ready.end(), fd) != ready.end() || !polledFd(fd);
  }
  bool polledFd(int fd) const { return fd == listenFd || fd == wakeFd || std::find(polled.begin(), polled.end(), fd) != polled.end(); }

  void accept(const std::shared_ptr<InConn>& from, const Packet& pk) {
    if (pk.kind == kKindPost) {
      posted.push_back(MSG{pk.hwnd, pk.msg, static_cast<WPARAM>(pk.wParam), static_cast<LPARAM>(pk.lParam),
                           Clock::instance().tickCount()});
    } else if (pk.kind == kKindSend) {
      sent.push_back(Incoming{from, pk});
    }
  }

  // Runs the messages sent to this thread's windows and answers them.
  void runSent();

  // Reads what arrives until the deadline or something arrives.
  void waitInput(uint64_t deadlineMs, int extraFd = -1, short extraEvents = 0, bool* extraReady = nullptr) {
    std::vector<pollfd> fds;
    if (extraFd >= 0)
      fds.push_back({extraFd, extraEvents, 0});
    addPollFds(fds);
    pollUntil(fds, deadlineMs);
    if (extraReady)
      *extraReady = extraFd >= 0 && fds[0].revents != 0;
    noteReady(fds);
  }
};

thread_local std::unique_ptr<ThreadQueue> t_queue;

ThreadQueue* currentQueue(bool create) {
  if (t_queue && t_queue->root != Machine::current().root().string())
    t_queue.reset();
  if (!t_queue && create) {
    auto q = std::make_unique<ThreadQueue>();
    if (!q->open())
      return nullptr;
    t_queue = std::move(q);
  }
  return t_queue.get();
}

// A connection of this thread to another thread's endpoint.
struct OutConn {
  int fd = -1;
  uint64_t serial = 0;  // tells a connection apart from a later one at the same address
  uint32_t nextId = 1;
  std::map<uint32_t, int64_t> early;  // answers read while waiting for another one
  ~OutConn() {
    if (fd >= 0)
      close(fd);
  }
};

thread_local std::unordered_map<uint32_t, std::unique_ptr<OutConn>> t_out;
thread_local uint64_t t_outSerial = 0;
thread_local std::string t_outRoot;

// Connects to a thread's endpoint and makes sure the listener is the process the directory
// names: a stale or planted endpoint of another process or user is refused.
OutConn* connectTo(uint32_t tid, pid_t expectedPid) {
  std::string root = Machine::current().root().string();
  if (t_outRoot != root) {
    t_out.clear();
    t_outRoot = root;
  }
  auto it = t_out.find(tid);
  if (it != t_out.end())
    return it->second.get();
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return nullptr;
  socklen_t len = 0;
  sockaddr_un a = endpointAddress(tid, &len);
  ucred cred{};
  socklen_t clen = sizeof cred;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &clen) != 0 || cred.pid != expectedPid ||
      cred.uid != geteuid()) {
    close(fd);
    return nullptr;
  }
  int size = 1 << 20;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  auto c = std::make_unique<OutConn>();
  c->fd = fd;
  c->serial = ++t_outSerial;
  return t_out.emplace(tid, std::move(c)).first->second.get();
}

void dropConn(uint32_t tid) { t_out.erase(tid); }

// Where a window's messages go: its thread, and the process that thread belongs to.
struct Target {
  uint32_t tid = 0;
  pid_t pid = 0;
};

// Windows of other processes this thread has reached before. Handles are never reused, so a
// known window only needs its entry to be still there; a process that died without removing
// its entries shows when its endpoint refuses or drops the connection.
thread_local std::unordered_map<HWND, Target> t_known;
thread_local std::string t_knownRoot;

std::optional<Target> targetOf(HWND hwnd) {
  if (hwnd == 0)
    return std::nullopt;
  if (auto w = localWindow(hwnd))
    return Target{w->tid, getpid()};
  std::string root = Machine::current().root().string();
  if (t_knownRoot != root) {
    t_known.clear();
    t_knownRoot = root;
  }
  auto it = t_known.find(hwnd);
  if (it != t_known.end()) {
    if (entryExists(hwnd))
      return it->second;
    t_known.erase(it);
    return std::nullopt;
  }
  auto e = readEntry(hwnd);
  if (!e || !processAlive(e->pid, e->start))
    return std::nullopt;
  if (t_known.size() > 4096)
    t_known.clear();
  return t_known[hwnd] = Target{e->tid, e->pid};
}

// Writes one packet, waiting for room while still taking in what arrives for this thread, so
// that two threads flooding each other cannot block for ever.
bool writePacket(OutConn& c, const Packet& pk, uint64_t deadlineMs) {
  uint8_t buf[kPacket];
  encode(pk, buf);
  for (;;) {
    ssize_t n = send(c.fd, buf, sizeof buf, MSG_DONTWAIT | MSG_NOSIGNAL);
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

bool postTo(const Target& t, HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (t.tid == currentTid() && t.pid == getpid()) {
    ThreadQueue* q = currentQueue(true);
    if (!q)
      return false;
    q->posted.push_back(MSG{hwnd, msg, w, l, Clock::instance().tickCount()});
    return true;
  }
  OutConn* c = connectTo(t.tid, t.pid);
  if (!c)
    return false;
  Packet pk{kKindPost, 0, hwnd, msg, static_cast<uint64_t>(w), static_cast<uint64_t>(l)};
  if (!writePacket(*c, pk, UINT64_MAX)) {
    dropConn(t.tid);
    return false;
  }
  return true;
}

enum class SendOutcome { Answered, Failed, TimedOut };

// A send to another thread: the caller waits for the answer and runs, meanwhile, what others
// send to its own windows.
SendOutcome sendTo(const Target& t, HWND hwnd, UINT msg, WPARAM w, LPARAM l, uint64_t deadlineMs, LRESULT* result) {
  OutConn* c = connectTo(t.tid, t.pid);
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
      auto it = t_out.find(t.tid);
      if (it == t_out.end() || it->second->serial != serial)
        return SendOutcome::Failed;
    } else {
      std::vector<pollfd> fds{{fd, POLLIN, 0}};
      pollUntil(fds, deadlineMs);
      readable = fds[0].revents != 0;
    }
    if (readable) {
      uint8_t buf[kPacket];
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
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

LRESULT callProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  auto win = localWindow(hwnd);
  if (!win || win->tid != currentTid())
    return 0;
  WindowProc procCopy = win->proc;  // the window may be destroyed inside its own procedure
  return procCopy(hwnd, msg, w, l);
}

void ThreadQueue::runSent() {
  while (!sent.empty()) {
    Incoming in = std::move(sent.front());
    sent.pop_front();
    LRESULT r = callProc(in.pk.hwnd, in.pk.msg, static_cast<WPARAM>(in.pk.wParam), static_cast<LPARAM>(in.pk.lParam));
    if (!in.from)
      continue;
    Packet a{kKindAnswer, in.pk.id, in.pk.hwnd, in.pk.msg, 0, static_cast<uint64_t>(r)};
    uint8_t buf[kPacket];
    encode(a, buf);
    // The sender reads its connection while it waits, so there is room; a sender that has
    // gone meanwhile simply loses its answer.
    send(in.from->fd, buf, sizeof buf, MSG_NOSIGNAL);
  }
}

bool matches(const MSG& m, HWND hwnd, UINT lo, UINT hi) {
  if (hwnd != 0 && m.hwnd != hwnd)
    return false;
  if (lo == 0 && hi == 0)
    return true;
  return m.message >= lo && m.message <= hi;
}

// One look at the queue: sent messages run, then a posted message, the quit request, a due
// timer. Returns 1 for a message, 0 for the quit request, -1 for nothing.
int takeMessage(ThreadQueue& q, MSG* out, HWND hwnd, UINT lo, UINT hi, bool remove) {
  q.drain();
  q.runSent();
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (matches(*it, hwnd, lo, hi)) {
      *out = *it;
      if (remove)
        q.posted.erase(it);
      return out->message == wm::kQuit ? 0 : 1;
    }
  }
  if (q.quit) {
    *out = MSG{0, wm::kQuit, static_cast<WPARAM>(q.quitCode), 0, Clock::instance().tickCount()};
    if (remove)
      q.quit = false;
    return 0;
  }
  uint64_t now = Clock::instance().nowMs();
  std::lock_guard g(q.timerLock);
  for (auto& t : q.timers) {
    if (t.due <= now && matches(MSG{t.hwnd, wm::kTimer, 0, 0, 0}, hwnd, lo, hi)) {
      *out = MSG{t.hwnd, wm::kTimer, t.id, static_cast<LPARAM>(reinterpret_cast<uintptr_t>(t.proc)),
                 static_cast<uint32_t>(now)};
      // Periods missed while the thread was busy give one timer message, not a burst.
      if (remove)
        t.due = now + t.period;
      return 1;
    }
  }
  return -1;
}

uint64_t nextTimerDue(ThreadQueue& q) {
  std::lock_guard g(q.timerLock);
  uint64_t due = UINT64_MAX;
  for (const auto& t : q.timers)
    due = std::min(due, t.due);
  return due;
}

}  // namespace

uint16_t RegisterClass(const WndClass& wc) {
  if (!wc.proc || wc.className.empty()) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  auto& p = proc();
  std::lock_guard g(p.lock);
  p.checkMachine();
  std::string key = lower(wc.className);
  if (p.classes.count(key)) {
    setLastError(err::kClassAlreadyExists);
    return 0;
  }
  ClassRecord r{wc, p.nextAtom++, 0};
  p.classes.emplace(key, r);
  return r.atom;
}

BOOL UnregisterClass(const std::string& className) {
  auto& p = proc();
  std::lock_guard g(p.lock);
  p.checkMachine();
  ClassRecord* c = p.neededClass(className);
  if (!c)
    return 0;
  if (c->windows > 0) {
    setLastError(err::kClassHasWindows);
    return 0;
  }
  p.classes.erase(lower(className));
  return 1;
}

HWND CreateWindowEx(uint32_t exStyle, const std::string& className, const std::string& windowName, uint32_t style,
                    int32_t, int32_t, int32_t, int32_t, HWND parent, uintptr_t, void*, void* param) {
  ThreadQueue* q = currentQueue(true);
  if (!q) {
    setLastError(err::kNotEnoughMemory);
    return 0;
  }
  auto win = std::make_shared<Window>();
  {
    auto& p = proc();
    std::lock_guard g(p.lock);
    p.checkMachine();
    ClassRecord* c = p.neededClass(className);
    if (!c)
      return 0;
    win->className = c->wc.className;
    win->proc = c->wc.proc;
  }
  win->tid = q->tid;
  win->title = windowName;
  win->style = style;
  win->hwnd = allocateHandle();
  auto start = processStart(getpid());
  if (win->hwnd == 0 || !start) {
    setLastError(err::kNotEnoughMemory);
    return 0;
  }
  {
    auto& p = proc();
    std::lock_guard g(p.lock);
    p.windows[win->hwnd] = win;
    p.classes[lower(className)].windows++;
  }
  CreateStruct cs{param, parent, style, exStyle, windowName, win->className};
  auto fail = [&](uint32_t error) -> HWND {
    auto& p = proc();
    {
      std::lock_guard g(p.lock);
      p.windows.erase(win->hwnd);
      p.windowGone(className);
    }
    setLastError(error);
    return 0;
  };
  if (win->proc(win->hwnd, wm::kNcCreate, 0, reinterpret_cast<LPARAM>(&cs)) == 0)
    return fail(err::kInvalidParameter);
  // The window is visible to finders from here on, so that its kCreate handler may already be
  // found and messaged, as on the platform.
  if (!writeEntry(Entry{win->hwnd, getpid(), *start, q->tid, win->className, windowName}))
    return fail(err::kNotEnoughMemory);
  if (win->proc(win->hwnd, wm::kCreate, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    removeEntry(win->hwnd);
    return fail(err::kInvalidParameter);
  }
  return win->hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
  auto win = localWindow(hwnd);
  if (!win) {
    setLastError(err::kInvalidWindowHandle);
    return 0;
  }
  if (win->tid != currentTid()) {
    setLastError(err::kAccessDenied);
    return 0;
  }
  {
    std::lock_guard g(proc().lock);
    if (win->destroying)
      return 1;  // destroyed again from inside its own kDestroy handling
    win->destroying = true;
  }
  WindowProc procCopy = win->proc;
  procCopy(hwnd, wm::kDestroy, 0, 0);
  procCopy(hwnd, wm::kNcDestroy, 0, 0);
  auto& p = proc();
  {
    std::lock_guard g(p.lock);
    if (p.windows.erase(hwnd) == 0)
      return 1;
    p.windowGone(win->className);
  }
  removeEntry(hwnd);
  if (ThreadQueue* q = currentQueue(false)) {
    {
      std::lock_guard g(q->timerLock);
      std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd; });
    }
    std::erase_if(q->posted, [&](const MSG& m) { return m.hwnd == hwnd; });
  }
  return 1;
}

BOOL IsWindow(HWND hwnd) {
  if (localWindow(hwnd))
    return 1;
  auto e = readEntry(hwnd);
  return e && processAlive(e->pid, e->start) ? 1 : 0;
}

uint32_t GetWindowThreadProcessId(HWND hwnd, uint32_t* pid) {
  if (auto w = localWindow(hwnd)) {
    if (pid)
      *pid = static_cast<uint32_t>(getpid());
    return w->tid;
  }
  auto e = readEntry(hwnd);
  if (!e || !processAlive(e->pid, e->start)) {
    setLastError(err::kInvalidWindowHandle);
    return 0;
  }
  if (pid)
    *pid = static_cast<uint32_t>(e->pid);
  return e->tid;
}

std::string GetWindowText(HWND hwnd) {
  if (auto w = localWindow(hwnd)) {
    std::lock_guard g(proc().lock);
    return w->title;
  }
  auto e = readEntry(hwnd);
  return e ? e->title : std::string();
}

std::string GetClassName(HWND hwnd) {
  if (auto w = localWindow(hwnd))
    return w->className;
  auto e = readEntry(hwnd);
  return e ? e->className : std::string();
}

BOOL SetWindowText(HWND hwnd, const std::string& text) {
  auto w = localWindow(hwnd);
  auto start = processStart(getpid());
  if (!w || !start) {
    setLastError(err::kInvalidWindowHandle);
    return 0;
  }
  {
    std::lock_guard g(proc().lock);
    w->title = text;
  }
  return writeEntry(Entry{hwnd, getpid(), *start, w->tid, w->className, text}) ? 1 : 0;
}

BOOL ShowWindow(HWND hwnd, int) { return IsWindow(hwnd); }
BOOL UpdateWindow(HWND hwnd) { return IsWindow(hwnd); }
BOOL IsIconic(HWND) { return 0; }
BOOL SetForegroundWindow(HWND hwnd) { return IsWindow(hwnd); }

HWND FindWindowEx(HWND parent, HWND after, const char* className, const char* windowName) {
  if (parent != 0) {
    setLastError(err::kInvalidWindowHandle);
    return 0;
  }
  bool passed = after == 0;
  for (const auto& e : liveEntries()) {
    if (!passed) {
      passed = e.hwnd == after;
      continue;
    }
    if (className && !equalNoCase(e.className, className))
      continue;
    if (windowName && !equalNoCase(e.title, windowName))
      continue;
    return e.hwnd;
  }
  return 0;
}

HWND FindWindow(const char* className, const char* windowName) {
  return FindWindowEx(0, 0, className, windowName);
}

BOOL EnumWindows(const std::function<bool(HWND)>& fn) {
  for (const auto& e : liveEntries())
    if (!fn(e.hwnd))
      break;
  return 1;
}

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
    t = Target{threadId, getpid()};
  } else if (auto pid = threadProcess(threadId); pid && directoryFd() >= 0 &&
                                                faccessat(directoryFd(), endpointName(threadId).c_str(), F_OK, 0) == 0) {
    t = Target{threadId, *pid};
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

LRESULT SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT, UINT timeoutMs,
                           uintptr_t* result) {
  if (result)
    *result = 0;
  auto t = targetOf(hwnd);
  if (!t) {
    setLastError(err::kInvalidWindowHandle);
    return 0;
  }
  LRESULT r = 0;
  if (t->tid == currentTid() && t->pid == getpid()) {
    r = callProc(hwnd, msg, wParam, lParam);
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

BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!msg || (hwnd != 0 && !localWindow(hwnd))) {
    setLastError(msg ? err::kInvalidWindowHandle : err::kInvalidParameter);
    return -1;
  }
  ThreadQueue* q = currentQueue(true);
  if (!q) {
    setLastError(err::kNotEnoughMemory);
    return -1;
  }
  for (;;) {
    int r = takeMessage(*q, msg, hwnd, filterMin, filterMax, true);
    if (r >= 0)
      return r;
    q->waitInput(nextTimerDue(*q));
  }
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (!msg)
    return 0;
  ThreadQueue* q = currentQueue(true);
  if (!q)
    return 0;
  return takeMessage(*q, msg, hwnd, filterMin, filterMax, (removeFlags & kPmRemove) != 0) >= 0 ? 1 : 0;
}

BOOL TranslateMessage(const MSG*) { return 0; }

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg)
    return 0;
  if (msg->message == wm::kTimer && msg->lParam != 0) {
    auto fn = reinterpret_cast<TimerProc>(static_cast<uintptr_t>(msg->lParam));
    fn(msg->hwnd, msg->message, msg->wParam, Clock::instance().tickCount());
    return 0;
  }
  if (msg->hwnd == 0)
    return 0;
  return callProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int exitCode) {
  if (ThreadQueue* q = currentQueue(true)) {
    q->quit = true;
    q->quitCode = exitCode;
  }
}

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
  switch (msg) {
    case wm::kClose:
      DestroyWindow(hwnd);
      return 0;
    case wm::kNcCreate:
    case wm::kQueryEndSession:
      return 1;
    default:
      return 0;
  }
}

uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT elapseMs, TimerProc timerProc) {
  ThreadQueue* q = nullptr;
  auto& p = proc();
  if (hwnd == 0) {
    q = currentQueue(true);
    std::lock_guard g(p.lock);
    id = ++p.nextThreadTimer;
  } else {
    auto w = localWindow(hwnd);
    if (!w) {
      setLastError(err::kInvalidWindowHandle);
      return 0;
    }
    std::lock_guard g(p.lock);
    auto it = p.queues.find(w->tid);
    q = it == p.queues.end() ? nullptr : it->second;
    if (q) {
      std::lock_guard tg(q->timerLock);
      std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
      q->timers.push_back(Timer{hwnd, id, elapseMs, Clock::instance().nowMs() + elapseMs, timerProc});
      q->wake();
      return id == 0 ? 1 : id;
    }
  }
  if (!q) {
    setLastError(err::kInvalidWindowHandle);
    return 0;
  }
  std::lock_guard tg(q->timerLock);
  q->timers.push_back(Timer{0, id, elapseMs, Clock::instance().nowMs() + elapseMs, timerProc});
  return id;
}

BOOL KillTimer(HWND hwnd, uintptr_t id) {
  auto& p = proc();
  ThreadQueue* q = nullptr;
  std::lock_guard g(p.lock);
  if (hwnd == 0) {
    auto it = p.queues.find(currentTid());
    q = it == p.queues.end() ? nullptr : it->second;
  } else {
    auto w = p.windows.find(hwnd);
    if (w != p.windows.end()) {
      auto it = p.queues.find(w->second->tid);
      q = it == p.queues.end() ? nullptr : it->second;
    }
  }
  if (!q) {
    setLastError(err::kInvalidWindowHandle);
    return 0;
  }
  std::lock_guard tg(q->timerLock);
  size_t removed = std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  return removed ? 1 : 0;
}

uint32_t GetCurrentThreadId() { return currentTid(); }

LRESULT DeliverSystemMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return SendMessage(hwnd, msg, wParam, lParam);
}

std::vector<std::pair<HWND, LRESULT>> BroadcastSystemMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  std::vector<std::pair<HWND, LRESULT>> answers;
  bool query = msg == wm::kQueryEndSession ||
               (msg == wm::kPowerBroadcast && (wParam == pbt::kApmQuerySuspend || wParam == pbt::kApmQueryStandby));
  for (const auto& e : liveEntries()) {
    uintptr_t r = 0;
    if (!SendMessageTimeout(e.hwnd, msg, wParam, lParam, kSmtoNormal, kInfinite, &r))
      continue;
    answers.emplace_back(e.hwnd, static_cast<LRESULT>(r));
    LRESULT v = static_cast<LRESULT>(r);
    if (query && ((msg == wm::kQueryEndSession && v == 0) || (msg == wm::kPowerBroadcast && v == pbt::kBroadcastQueryDeny)))
      break;
  }
  return answers;
}

}  // namespace plat
