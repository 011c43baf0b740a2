// What the pieces of the window library share: this process's classes and windows, the message
// queue of a thread, and the calls one piece makes into another. Each piece includes this
// header (and the directory's and the packet's below it) and no other piece.
//
//   windows.cpp  classes, windows and finds; the process state
//   queue.cpp    a thread's queue and endpoint, GetMessage/PeekMessage/DispatchMessage
//   remote.cpp   posts and sends to another thread, in this process or another
//   timers.cpp   window and thread timers, the system broadcasts
//
// Every thread that has a message queue listens on its own endpoint, a Unix sequenced-packet
// socket run/windows/t<tid>.sock. A thread that posts or sends to another thread connects to
// that endpoint once and keeps the connection; requests travel one way on it and the answers
// to sends come back the other way (packet.h). A thread reads its endpoint only inside the
// message calls (and while it waits for an answer or for room to post), so a message is handled
// on the thread that owns the window, as the platform does it.
//
// Between two threads of the same process the endpoint is skipped: the sender hands the post or
// send to the target queue's inbox (a locked list in memory, in the order the senders made
// them) and signals the queue's wake-up descriptor, which every wait of that thread polls. The
// sender of a send waits on its own wake-up for the answer, running meanwhile what is sent to
// its own windows, and takes the answer from memory. Once the sender's thread state is gone
// (exit handlers, static destructors) it goes through the endpoint as a thread of another
// process would.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "directory.h"
#include "packet.h"
#include "plat/ascii.h"
#include "plat/files.h"
#include "plat/window.h"

namespace plat::window_detail {

// The calling thread's and process's ids, asked of the host once per thread (and again in a child
// after a fork): every message call compares them.
uint32_t currentTid();
uint32_t currentPid();

// Waits on native descriptors for at most the slice the machine clock allows before the
// deadline, so that manual time and scaled time both hold.
int pollUntil(std::vector<pollfd>& fds, uint64_t deadlineMs);

// ---- windows and classes of this process (windows.cpp) ----

struct Window {
  HWND hwnd = 0;
  uint32_t tid = 0;
  std::string className;
  std::string title;
  uint32_t style = 0;
  HWND parent = 0;         // a child window's parent; guarded by the process lock
  uint32_t controlId = 0;  // a child window's id (CreateWindowEx's menu)
  // When it became a child (ProcessState::childStamps): EnumChildWindows walks the children of
  // a level in this order. A window's whole tree belongs to one thread, so one process's
  // stamps order it. Guarded by the process lock.
  uint64_t childOrder = 0;
  HWND owner = 0;  // a top-level window's owner, fixed at its creation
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
  std::string root;                                        // the machine the windows below were made on
  std::map<std::string, ClassRecord, LessNoCase> classes;  // names compared without case
  uint16_t nextAtom = 0xC000;
  std::unordered_map<HWND, std::shared_ptr<Window>> windows;
  std::unordered_map<uint32_t, ThreadQueue*> queues;
  uintptr_t nextThreadTimer = 0x7F00;
  uint64_t childStamps = 0;  // the last Window::childOrder handed out
  // Held while a window's entry is rewritten, so that of two rewrites the later record is the
  // one left in the directory. Taken before the process lock.
  std::mutex entryLock;

  // A change of machine (tests make one per case) forgets what belonged to the old one.
  void checkMachine();
  // The class registered under a name, in any case; null when there is none.
  ClassRecord* findClass(const std::string& name);
  // The class a call needs: null with ERROR_CLASS_DOES_NOT_EXIST when there is none.
  ClassRecord* neededClass(const std::string& name);
  // A window of the class is gone; a class no longer registered is left alone.
  void windowGone(const std::string& className);
  // The queue of a thread of this process; null when it has none. Called under the lock.
  ThreadQueue* queueOf(uint32_t tid);
};

ProcessState& proc();
// A window of this process (on the current machine); null for any other.
std::shared_ptr<Window> localWindow(HWND hwnd);
// Writes the directory entry of a window of this process from its record; false when the
// window is gone or the entry could not be written.
bool publishEntry(const Window& w);

// ---- the queue of a thread (queue.cpp) ----

// An accepted connection on a thread's endpoint; shared with the sends read from it, so that
// the answer goes to the right peer even after the connection has been dropped.
struct InConn {
  int fd = -1;
  pid_t pid = 0;  // the connecting process, from the socket's peer credentials
  ~InConn();
};

struct Inbox;

// An in-process send: the sender waits until the state leaves kWaiting, the answerer signals the
// sender's wake-up. Shared, so that an answer after the sender gave up (a time-out) is harmless.
struct LocalSend {
  static constexpr int kWaiting = 0;
  static constexpr int kAnswered = 1;
  static constexpr int kFailed = 2;  // the target thread ended before running it
  std::atomic<int> state{kWaiting};
  // Set by the sender before it sleeps; until then it spins and needs no signal.
  std::atomic<bool> senderAsleep{false};
  LRESULT result = 0;
  std::shared_ptr<Inbox> senderWake;
  void finish(int outcome, LRESULT r);
};

struct Incoming {
  std::shared_ptr<InConn> from;      // the connection a send came on; null for one from this process
  std::shared_ptr<LocalSend> local;  // an in-process send, answered in memory
  Packet pk;
};

// What the other threads of the process hand to a thread's queue, and the thread's wake-up (an
// eventfd its waits poll). Shared with the senders that hold it, so that it outlives the queue:
// once closed, nothing more is taken.
struct Inbox {
  // What may wait in an inbox before the senders wait for room, as they do on a full endpoint.
  static constexpr size_t kMaxItems = 8192;
  enum class Handed { Queued, Closed, Full };

  std::mutex lock;
  bool closed = false;
  std::deque<Incoming> items;
  std::atomic<size_t> count{0};    // items.size(), for the owner to look at without the lock
  std::atomic<bool> asleep{true};  // the owner may be inside a wait: a new item is signalled
  UniqueFd wakeFd;

  bool open();
  void signal();
  // Clears the signal; called before the items are taken, so that none is missed.
  void clear();
  Handed hand(Incoming in);
  // Takes everything the inbox holds.
  std::deque<Incoming> take();
  // Closes the inbox and gives back what it still held.
  std::deque<Incoming> close();
};

// Spins for a moment on a condition that another running thread of the process is about to make
// true, before the caller sleeps in a wait: a hand-over between two running threads then costs
// no wake-up. True when the condition came true.
template <class Ready>
bool spinBriefly(Ready ready) {
  constexpr auto kSpin = std::chrono::microseconds(50);
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (unsigned i = 1;; ++i) {
    if (ready())
      return true;
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until)
      return false;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

// The queue of a thread: its endpoint, what has arrived, its timers and the quit request.
struct ThreadQueue {
  uint32_t tid = 0;
  std::string root;
  int listenFd = -1;
  std::shared_ptr<Inbox> inbox;  // also holds the wake-up descriptor
  std::vector<std::shared_ptr<InConn>> conns;
  // Connections a thread's endpoint keeps at once; past them a new one is ended at once, and its
  // sender's post or send fails as for a window that is gone.
  static constexpr size_t kMaxConnections = 1024;
  std::deque<MSG> posted;
  std::deque<Incoming> sent;
  std::mutex timerLock;  // timers may be set from other threads of the process
  std::vector<Timer> timers;
  bool quit = false;
  int quitCode = 0;
  // Whether the last message taken in came from another thread of this process: GetMessage then
  // spins a moment for the next one before it sleeps. Events of the watched descriptor clear it.
  bool lastFromInbox = false;
  // What the last wait found ready, for the drain that follows it.
  std::vector<int> ready;
  std::vector<int> polled;
  bool haveReady = false;
  // Whether the last drain read what a wait had found ready (not what a look found): until
  // something else looks, a GetMessage that finds nothing posted may go to its wait without a
  // look of its own first, since the wait sees whatever arrived meanwhile.
  bool readyFromWait = false;
  bool justWaited = false;
  // The descriptor of WatchDescriptor, and what runs when it is readable.
  int watchFd = -1;
  std::function<void()> onWatch;

  bool open();
  ~ThreadQueue();
  void wake();
  // Takes in everything that has arrived, without running anything. After a wait, only the
  // descriptors the wait found ready are read; otherwise one look without waiting finds them.
  // Without `look`, only what a wait found ready is read (nothing when no wait came before).
  void drain(bool look = true);
  // Runs the messages sent to this thread's windows and answers them.
  void runSent();
  // Reads what arrives until the deadline or something arrives; an extra descriptor (the
  // connection a post or send waits on) is watched too, and extraReady says whether it woke.
  void waitInput(uint64_t deadlineMs, int extraFd = -1, short extraEvents = 0, bool* extraReady = nullptr);

 private:
  void drainEndpoint(bool look);
  void addPollFds(std::vector<pollfd>& fds);
  void acceptAll();
  void noteReady(const std::vector<pollfd>& fds);
  // A descriptor the last look did not cover (a connection accepted since) counts as ready.
  bool isReady(int fd) const;
  bool polledFd(int fd) const;
  void accept(const std::shared_ptr<InConn>& from, const Packet& pk);
  void accept(Incoming in);
  int wakeFd() const { return inbox->wakeFd.get(); }
};

// The calling thread's queue on the current machine, made when asked for and missing; null when
// none could be made.
ThreadQueue* currentQueue(bool create);

// Runs a window procedure of the calling thread; 0 for a window that is not the thread's.
LRESULT callProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
// callProc for a message sent by `sender` (0: a posted message), which GetSendingProcessId
// reports while the procedure runs.
LRESULT callProcFrom(uint32_t sender, HWND hwnd, UINT msg, WPARAM w, LPARAM l);
uint32_t sendingProcess();

// One look at the queue: sent messages run, then a posted message, the quit request, a due
// timer. Returns 1 for a message, 0 for the quit request, -1 for nothing.
// Without `look`, nothing is looked for on the endpoint (see drain) and the quit and the timers
// wait for the next call with one, so that they never pass messages that have arrived.
int takeMessage(ThreadQueue& q, MSG* out, HWND hwnd, UINT lo, UINT hi, bool remove, bool look = true);

// ---- posts and sends to other threads (remote.cpp) ----

// Where a window's messages go: its thread, and the process that thread belongs to.
struct Target {
  uint32_t tid = 0;
  pid_t pid = 0;
  std::shared_ptr<Inbox> inbox;  // a window of another thread of this process: its queue's inbox
};

std::optional<Target> targetOf(HWND hwnd);
bool postTo(const Target& t, HWND hwnd, UINT msg, WPARAM w, LPARAM l);

enum class SendOutcome { Answered, Failed, TimedOut };

// A send to another thread: the caller waits for the answer and runs, meanwhile, what others
// send to its own windows.
SendOutcome sendTo(const Target& t, HWND hwnd, UINT msg, WPARAM w, LPARAM l, uint64_t deadlineMs, LRESULT* result);

// ---- timers (timers.cpp) ----

// When the thread's next timer is due, in machine milliseconds; UINT64_MAX without timers.
uint64_t nextTimerDue(ThreadQueue& q);

}  // namespace plat::window_detail
