// The message queue of a thread: its endpoint, what arrives on it, and the calls that take
// messages from it and run them.
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "copydata.h"
#include "plat/clock.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/thread_state.h"
#include "plat/win32.h"
#include "window_state.h"

namespace plat {

namespace window_detail {

namespace {

constexpr timespec kNoWait{0, 0};

// The calling thread's queue, destroyed with the thread (for the main thread, when exit begins).
struct QueueState {
  std::unique_ptr<ThreadQueue> queue;
};

bool matches(const MSG& m, HWND hwnd, UINT lo, UINT hi) {
  if (hwnd != 0 && m.hwnd != hwnd)
    return false;
  if (lo == 0 && hi == 0)
    return true;
  return m.message >= lo && m.message <= hi;
}

bool descriptorReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ppoll(&p, 1, &kNoWait, nullptr) > 0;
}

}  // namespace

namespace {
// Counts the forks this process came from: a child's one thread finds its cached ids stale.
std::atomic<uint32_t> g_forkGeneration{0};
[[maybe_unused]] const bool g_forkHandler = [] {
  return pthread_atfork(nullptr, nullptr, [] { g_forkGeneration.fetch_add(1, std::memory_order_relaxed); }) == 0;
}();

struct Ids {
  uint32_t generation = UINT32_MAX;
  uint32_t tid = 0;
  uint32_t pid = 0;
};
thread_local Ids t_ids;

const Ids& ids() {
  const uint32_t generation = g_forkGeneration.load(std::memory_order_relaxed);
  if (t_ids.generation != generation) {
    t_ids.tid = static_cast<uint32_t>(syscall(SYS_gettid));
    t_ids.pid = static_cast<uint32_t>(getpid());
    t_ids.generation = generation;
  }
  return t_ids;
}
}  // namespace

uint32_t currentTid() { return ids().tid; }
uint32_t currentPid() { return ids().pid; }

int pollUntil(std::vector<pollfd>& fds, uint64_t deadlineMs) {
  auto slice = Clock::instance().realSlice(deadlineMs);
  timespec ts{static_cast<time_t>(slice.count() / 1000000000), static_cast<long>(slice.count() % 1000000000)};
  int r = ppoll(fds.data(), fds.size(), &ts, nullptr);
  return r < 0 && errno == EINTR ? 0 : r;
}

InConn::~InConn() {
  if (fd >= 0)
    close(fd);
}

void LocalSend::finish(int outcome, LRESULT r) {
  result = r;
  state.store(outcome);
  // A sender still spinning sees the state; one that went to sleep first is woken.
  if (senderAsleep.load())
    senderWake->signal();
}

bool Inbox::open() {
  wakeFd.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  return wakeFd.valid();
}

void Inbox::signal() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wakeFd.get(), &one, sizeof one);
}

void Inbox::clear() {
  uint64_t count;
  [[maybe_unused]] ssize_t n = read(wakeFd.get(), &count, sizeof count);  // an eventfd read resets it
}

Inbox::Handed Inbox::hand(Incoming in) {
  bool first = false;
  {
    std::lock_guard g(lock);
    if (closed)
      return Handed::Closed;
    if (items.size() >= kMaxItems)
      return Handed::Full;
    first = items.empty();
    items.push_back(std::move(in));
    count.store(items.size());
  }
  // Items already waiting have been signalled and not yet taken: the signal still stands. An
  // owner that is awake looks at the count before it sleeps.
  if (first && asleep.load())
    signal();
  return Handed::Queued;
}

std::deque<Incoming> Inbox::take() {
  std::deque<Incoming> taken;
  std::lock_guard g(lock);
  taken.swap(items);
  count.store(0);
  return taken;
}

std::deque<Incoming> Inbox::close() {
  std::lock_guard g(lock);
  closed = true;
  count.store(0);
  return std::move(items);
}

bool ThreadQueue::open() {
  tid = currentTid();
  root = Machine::current().root().string();
  if (directoryFd() < 0)
    return false;
  listenFd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  inbox = std::make_shared<Inbox>();
  if (listenFd < 0 || !inbox->open())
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

ThreadQueue::~ThreadQueue() {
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
  // Sends of this process still waiting here fail at once, as those on a closed endpoint do.
  std::deque<Incoming> left = inbox ? inbox->close() : std::deque<Incoming>{};
  for (auto* list : {&left, &sent})
    for (auto& in : *list)
      if (in.local)
        in.local->finish(LocalSend::kFailed, 0);
}

void ThreadQueue::wake() { inbox->signal(); }

void ThreadQueue::addPollFds(std::vector<pollfd>& fds) {
  fds.push_back({listenFd, POLLIN, 0});
  fds.push_back({wakeFd(), POLLIN, 0});
  if (watchFd >= 0)
    fds.push_back({watchFd, POLLIN, 0});
  polled.clear();
  for (const auto& c : conns) {
    fds.push_back({c->fd, POLLIN, 0});
    polled.push_back(c->fd);
  }
}

void ThreadQueue::drain(bool look) {
  drainEndpoint(look);
  // The inbox after the endpoint: a sender that went over to the endpoint (its thread state
  // gone) did so after everything it handed over in memory.
  if (inbox->count.load() == 0)
    return;
  for (auto& in : inbox->take())
    accept(std::move(in));
  lastFromInbox = true;
}

void ThreadQueue::drainEndpoint(bool look) {
  justWaited = haveReady && readyFromWait;
  readyFromWait = false;
  if (!haveReady) {
    if (!look)
      return;
    std::vector<pollfd> fds;
    addPollFds(fds);
    if (ppoll(fds.data(), fds.size(), &kNoWait, nullptr) <= 0)
      return;
    noteReady(fds);
  }
  haveReady = false;
  if (isReady(listenFd))
    acceptAll();
  if (isReady(wakeFd()))
    inbox->clear();
  if (watchFd >= 0 && isReady(watchFd)) {
    const auto run = onWatch;  // it may replace itself
    run();
    // What it posted came from a descriptor, not from a running thread of this process: no
    // hand-over is under way, so the next wait sleeps at once.
    lastFromInbox = false;
  }
  for (size_t i = 0; i < conns.size();) {
    if (!isReady(conns[i]->fd)) {
      ++i;
      continue;
    }
    // Up to a batch of packets in one call; what is left shows as ready at the next look.
    constexpr unsigned kBatch = 64;
    PacketBytes bufs[kBatch];
    iovec iov[kBatch];
    mmsghdr msgs[kBatch];
    for (unsigned k = 0; k < kBatch; ++k) {
      iov[k] = {bufs[k].data(), kPacket};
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
      if (msgs[k].msg_len == kPacket) {
        accept(conns[i], decode(bufs[k]));  // anything else is not one of ours: ignored
        lastFromInbox = false;
      }
    }
    if (gone)
      conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
    else
      ++i;
  }
  ready.clear();
}

void ThreadQueue::acceptAll() {
  for (;;) {
    // Out of descriptors, a waiting connection is shed rather than left to keep the
    // endpoint ready (which would make every wait of this thread spin).
    int fd = acceptOrShed(listenFd, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
      break;
    ucred cred{};
    socklen_t len = sizeof cred;
    // Only processes of the machine's own user may queue messages here, and only so many.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid() ||
        conns.size() >= kMaxConnections) {
      close(fd);
      continue;
    }
    auto c = std::make_shared<InConn>();
    c->fd = fd;
    c->pid = cred.pid;
    conns.push_back(std::move(c));
  }
}

void ThreadQueue::noteReady(const std::vector<pollfd>& fds) {
  ready.clear();
  for (const auto& p : fds)
    if (p.revents)
      ready.push_back(p.fd);
  haveReady = true;
}

bool ThreadQueue::isReady(int fd) const {
  return std::find(ready.begin(), ready.end(), fd) != ready.end() || !polledFd(fd);
}

bool ThreadQueue::polledFd(int fd) const {
  return fd == listenFd || fd == wakeFd() || fd == watchFd ||
         std::find(polled.begin(), polled.end(), fd) != polled.end();
}

void ThreadQueue::accept(const std::shared_ptr<InConn>& from, const Packet& pk) { accept(Incoming{from, nullptr, pk}); }

void ThreadQueue::accept(Incoming in) {
  const Packet& pk = in.pk;
  if (pk.kind == kKindPost) {
    posted.push_back(MSG{pk.hwnd, pk.msg, static_cast<WPARAM>(pk.wParam), static_cast<LPARAM>(pk.lParam),
                         Clock::instance().tickCount()});
  } else if (pk.kind == kKindSend) {
    sent.push_back(std::move(in));
  }
}

void ThreadQueue::waitInput(uint64_t deadlineMs, int extraFd, short extraEvents, bool* extraReady) {
  std::vector<pollfd> fds;
  if (extraFd >= 0)
    fds.push_back({extraFd, extraEvents, 0});
  addPollFds(fds);
  // Senders of this process signal only an owner that may sleep: it says so first, then looks.
  inbox->asleep.store(true);
  if (inbox->count.load() == 0)
    pollUntil(fds, deadlineMs);
  inbox->asleep.store(false);
  if (extraReady)
    *extraReady = extraFd >= 0 && fds[0].revents != 0;
  noteReady(fds);
  readyFromWait = true;
}

void ThreadQueue::runSent() {
  while (!sent.empty()) {
    Incoming in = std::move(sent.front());
    sent.pop_front();
    const uint32_t sender = in.from ? static_cast<uint32_t>(in.from->pid) : currentPid();
    LRESULT r = 0;
    if (in.from && in.pk.msg == wm::kCopyData) {
      // The record's bytes came ahead in a file; a send whose file is not there is answered 0.
      if (auto arrived = copyDataArrived(sender, in.pk.lParam))
        r = callProcFrom(sender, in.pk.hwnd, in.pk.msg, static_cast<WPARAM>(in.pk.wParam),
                         reinterpret_cast<LPARAM>(&arrived->record));
    } else {
      r = callProcFrom(sender, in.pk.hwnd, in.pk.msg, static_cast<WPARAM>(in.pk.wParam),
                       static_cast<LPARAM>(in.pk.lParam));
    }
    if (in.local)
      in.local->finish(LocalSend::kAnswered, r);
    if (!in.from)
      continue;
    PacketBytes buf = encode(Packet{kKindAnswer, in.pk.id, in.pk.hwnd, in.pk.msg, 0, static_cast<uint64_t>(r)});
    // The sender reads its connection while it waits, so there is room; a sender that has
    // gone meanwhile simply loses its answer.
    send(in.from->fd, buf.data(), buf.size(), MSG_NOSIGNAL);
  }
}

ThreadQueue* currentQueue(bool create) {
  // A thread whose queue has gone with its state (the main thread in an exit handler) gets no
  // new one: nothing would remove its endpoint and windows again.
  QueueState* s = threadState<QueueState>();
  if (!s)
    return nullptr;
  if (s->queue && s->queue->root != Machine::current().root().string())
    s->queue.reset();
  if (!s->queue && create) {
    auto q = std::make_unique<ThreadQueue>();
    if (!q->open())
      return nullptr;
    s->queue = std::move(q);
  }
  return s->queue.get();
}

namespace {
// The sender of the message the thread's window procedure runs now (GetSendingProcessId).
thread_local uint32_t t_sender = 0;
}  // namespace

LRESULT callProcFrom(uint32_t sender, HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  const uint32_t outer = t_sender;
  t_sender = sender;
  struct Restore {
    uint32_t value;
    ~Restore() { t_sender = value; }
  } restore{outer};
  return callProc(hwnd, msg, w, l);
}

uint32_t sendingProcess() { return t_sender; }

LRESULT callProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  auto win = localWindow(hwnd);
  if (!win || win->tid != currentTid())
    return 0;
  WindowProc procCopy = win->proc;  // the window may be destroyed inside its own procedure
  return procCopy(hwnd, msg, w, l);
}

// The message hooks of the process: each with its thread, in the order installed. Most
// processes have none, so a taken message costs one load to learn it.
struct Hooks {
  std::mutex lock;
  std::vector<std::tuple<HHOOK, uint32_t, std::shared_ptr<HookProc>>> hooks;
  std::atomic<size_t> count{0};
  HHOOK next = 1;
};
Hooks& hooks() {
  static Hooks h;
  return h;
}

// The thread's hooks from `after` on (0: from the newest), newest first.
std::vector<std::pair<HHOOK, std::shared_ptr<HookProc>>> threadHooks(uint32_t tid, HHOOK after) {
  Hooks& h = hooks();
  std::vector<std::pair<HHOOK, std::shared_ptr<HookProc>>> out;
  std::lock_guard g(h.lock);
  bool past = after == 0;
  for (auto it = h.hooks.rbegin(); it != h.hooks.rend(); ++it) {
    if (std::get<1>(*it) != tid)
      continue;
    if (past)
      out.emplace_back(std::get<0>(*it), std::get<2>(*it));
    past = past || std::get<0>(*it) == after;
  }
  return out;
}

LRESULT callHooks(HHOOK after, int code, WPARAM wParam, LPARAM lParam) {
  const auto chain = threadHooks(currentTid(), after);
  return chain.empty() ? 0 : (*chain.front().second)(code, wParam, lParam);
}

int takeMessage(ThreadQueue& q, MSG* out, HWND hwnd, UINT lo, UINT hi, bool remove, bool look) {
  q.drain(look);
  q.runSent();
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (matches(*it, hwnd, lo, hi)) {
      *out = *it;
      if (remove)
        q.posted.erase(it);
      if (hooks().count.load(std::memory_order_relaxed) != 0 && out->message != wm::kQuit)
        (void)callHooks(0, kHcAction, remove ? kPmRemove : kPmNoRemove, reinterpret_cast<LPARAM>(out));
      return out->message == wm::kQuit ? 0 : 1;
    }
  }
  if (!look)
    return -1;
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

}  // namespace window_detail

using namespace window_detail;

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
  // Right after a wait whose findings were all taken in, the first look is left to the next
  // wait: it returns at once when anything has arrived since, and a message call costs one system
  // call fewer.
  bool look = !q->justWaited;
  q->justWaited = false;
  for (;;) {
    int r = takeMessage(*q, msg, hwnd, filterMin, filterMax, true, look);
    look = true;
    if (r >= 0)
      return r;
    // The spin looks at the watched descriptor too, now and then (a look is a system call).
    unsigned looks = 0;
    if (q->lastFromInbox && spinBriefly([q, &looks] {
          return q->inbox->count.load(std::memory_order_relaxed) > 0 ||
                 (q->watchFd >= 0 && ++looks % 16 == 0 && descriptorReadable(q->watchFd));
        }))
      continue;
    // A quit not yet taken (the call did not look) comes after what has arrived: the wait
    // does not block then, nor for a timer that is due.
    q->waitInput(q->quit ? 0 : nextTimerDue(*q));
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
  return callProcFrom(0, msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int exitCode) {
  if (ThreadQueue* q = currentQueue(true)) {
    q->quit = true;
    q->quitCode = exitCode;
  }
}

uint32_t GetCurrentThreadId() { return currentTid(); }

HHOOK SetWindowsHookEx(int idHook, HookProc proc, void*, uint32_t threadId) {
  if (idHook != kWhGetMessage || !proc || (threadId != 0 && threadId != currentTid())) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  Hooks& h = hooks();
  std::lock_guard g(h.lock);
  const HHOOK hook = h.next++;
  h.hooks.emplace_back(hook, currentTid(), std::make_shared<HookProc>(std::move(proc)));
  h.count = h.hooks.size();
  return hook;
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
  Hooks& h = hooks();
  std::lock_guard g(h.lock);
  const size_t before = h.hooks.size();
  std::erase_if(h.hooks, [hook](const auto& entry) { return std::get<0>(entry) == hook; });
  h.count = h.hooks.size();
  if (h.hooks.size() == before) {
    setLastError(err::kInvalidHookHandle);
    return 0;
  }
  return 1;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
  return callHooks(hook, code, wParam, lParam);
}

BOOL WatchDescriptor(int fd, std::function<void()> onReady) {
  ThreadQueue* q = currentQueue(true);
  if (!q)
    return 0;
  q->watchFd = onReady ? fd : -1;
  q->onWatch = q->watchFd >= 0 ? std::move(onReady) : nullptr;
  return 1;
}

uint32_t GetSendingProcessId() { return sendingProcess(); }

}  // namespace plat
