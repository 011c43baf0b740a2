// Windows and messages between processes: finds, posts, sends both ways, a dying peer, an
// endpoint that is not the process its directory entry names, and a peer reached at exit.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/machine.h"
#include "plat/win32.h"
#include "plat/window.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

using namespace plat;

constexpr UINT kAdd = wm::kUser + 1;          // answers wParam + lParam
constexpr UINT kRecord = wm::kUser + 2;       // posted: remembers wParam in order
constexpr UINT kReport = wm::kUser + 3;       // answers how many were recorded in order, -1 on a gap
constexpr UINT kCallBack = wm::kUser + 4;     // sends kAdd to the window in wParam, answers that + 1
constexpr UINT kDie = wm::kUser + 5;          // ends the process inside the procedure
constexpr UINT kThreadCount = wm::kUser + 6;  // answers how many thread messages arrived
constexpr UINT kSender = wm::kUser + 7;       // answers GetSendingProcessId; posted, remembers it

// Sends `m` until its answer is `enough` (bounded: posted messages of another process are still
// on their way); the last answer.
template <class F>
LRESULT askUntil(HWND h, UINT m, WPARAM w, LPARAM l, F enough) {
  LRESULT answer = 0;
  (void)svtest::eventually(
      [&] {
        answer = SendMessage(h, m, w, l);
        return enough(answer);
      },
      10000, 1);
  return answer;
}

int g_threadMessages = 0;

// The child: one window of class args[0], pumping until the quit request.
SV_CHILD(window_server) {
  static WPARAM expected = 0;
  static bool inOrder = true;
  WndClass wc;
  wc.className = args.at(0);
  wc.proc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    switch (m) {
      case kAdd:
        return static_cast<LRESULT>(w) + l;
      case kRecord:
        inOrder = inOrder && w == expected;
        ++expected;
        return 0;
      case kReport:
        return inOrder ? static_cast<LRESULT>(expected) : -1;
      case kCallBack:
        return SendMessage(static_cast<HWND>(w), kAdd, 20, 1) + 1;
      case kDie:
        _exit(9);
      case wm::kCopyData: {
        // Answers the record's word plus the sum of its bytes and their count.
        const auto* cd = reinterpret_cast<const CopyDataStruct*>(l);
        LRESULT sum = static_cast<LRESULT>(cd->dwData) + cd->cbData * 1000;
        for (uint32_t i = 0; i < cd->cbData; ++i)
          sum += static_cast<const uint8_t*>(cd->lpData)[i];
        return sum;
      }
      case kThreadCount:
        return g_threadMessages;
      case kSender: {
        static LRESULT posted = -1;
        if (w == 1)
          posted = GetSendingProcessId();
        return w == 1 ? 0 : (l == 1 ? posted : GetSendingProcessId());
      }
      case wm::kDestroy:
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProc(h, m, w, l);
    }
  };
  RegisterClass(wc);
  HWND h = CreateWindowEx(0, args.at(0), "Child", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  if (!h)
    return 2;
  MSG msg;
  while (GetMessage(&msg, 0, 0, 0) > 0) {
    if (msg.hwnd == 0 && msg.message == kRecord)
      ++g_threadMessages;
    DispatchMessage(&msg);
  }
  return 0;
}

// The child: reaches the window args[0] names while it runs, then again from an exit handler and
// from a static destructor, when the main thread's own state is already gone. Each reach posts
// its number and sends kAdd; a failed or wrong one ends the process with a code of its own.
HWND g_exitTarget = 0;

void reachAtExit(WPARAM n) {
  if (!PostMessage(g_exitTarget, kRecord, n, 0))
    _exit(3);
  uintptr_t sum = 0;
  if (!SendMessageTimeout(g_exitTarget, kAdd, n, 100, kSmtoNormal, 20000, &sum) || sum != n + 100)
    _exit(4);
}

struct ReachesWhenDestroyed {
  ~ReachesWhenDestroyed() { reachAtExit(2); }
};

SV_CHILD(exit_poster) {
  g_exitTarget = static_cast<HWND>(std::stoul(args.at(0)));
  // A window of its own gives the thread a queue as well as its connection and known windows.
  WndClass wc{0, [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT { return DefWindowProc(h, m, w, l); }, "Poster"};
  RegisterClass(wc);
  if (!CreateWindowEx(0, "Poster", "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr))
    return 2;
  reachAtExit(0);
  // Destroyed after the handler registered below has run.
  static ReachesWhenDestroyed last;
  std::atexit([] { reachAtExit(1); });
  return 0;
}

// The child: as exit_poster, but the window is another thread's of the same process, which keeps
// pumping while the main thread runs its exit handlers. The posts made there go through the
// thread's endpoint, after the one made in memory while the main thread's state was still there.
SV_CHILD(exit_poster_in_process) {
  std::atomic<HWND> target{0};
  std::thread([&target] {
    static WPARAM expected = 0;
    WndClass wc{0,
                [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                  if (m == kRecord) {
                    if (w != expected)
                      _exit(5);
                    ++expected;
                    return 0;
                  }
                  if (m == kReport)
                    return static_cast<LRESULT>(expected);
                  return m == kAdd ? static_cast<LRESULT>(w) + l : DefWindowProc(h, m, w, l);
                },
                "InProcessTarget"};
    RegisterClass(wc);
    HWND h = CreateWindowEx(0, "InProcessTarget", "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
    if (!h)
      _exit(2);
    target = h;
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0) > 0)
      DispatchMessage(&msg);
  }).detach();
  while (!target)
    std::this_thread::yield();
  g_exitTarget = target;
  WndClass wc{0, [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT { return DefWindowProc(h, m, w, l); }, "Poster"};
  RegisterClass(wc);
  if (!CreateWindowEx(0, "Poster", "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr))
    return 2;
  // Destroyed last of all: every post arrived, in order (sent messages overtake posted ones).
  struct CountsWhenDestroyed {
    ~CountsWhenDestroyed() {
      if (askUntil(g_exitTarget, kReport, 0, 0, [](LRESULT n) { return n >= 3; }) != 3)
        _exit(6);
    }
  };
  static CountsWhenDestroyed counts;
  reachAtExit(0);
  static ReachesWhenDestroyed last;
  std::atexit([] { reachAtExit(1); });
  return 0;
}

class CrossProcessWindowTest : public svtest::MachineFixture {
 protected:
  // Waits (bounded) for the child's window to appear.
  HWND waitForWindow(const char* cls) {
    HWND h = 0;
    (void)svtest::eventually([&] { return (h = FindWindow(cls, nullptr)) != 0; }, 10000, 2);
    return h;
  }
};

TEST_F(CrossProcessWindowTest, SendAndPostReachAWindowOfAnotherProcess) {
  auto child = svtest::ChildProcess::start("window_server", {"SvsDeviceComp"});
  HWND h = waitForWindow("SvsDeviceComp");
  ASSERT_NE(h, 0u);
  EXPECT_TRUE(IsWindow(h));
  uint32_t pid = 0;
  EXPECT_NE(GetWindowThreadProcessId(h, &pid), 0u);
  EXPECT_EQ(pid, static_cast<uint32_t>(child.pid()));
  EXPECT_EQ(GetWindowText(h), "Child");

  EXPECT_EQ(SendMessage(h, kAdd, 40, 2), 42);
  // The receiver learns who sent, and that a posted message has no sender to answer.
  EXPECT_EQ(SendMessage(h, kSender, 0, 0), static_cast<LRESULT>(getpid()));
  ASSERT_TRUE(PostMessage(h, kSender, 1, 0));
  EXPECT_EQ(askUntil(h, kSender, 0, 1, [](LRESULT r) { return r != -1; }), 0);
  EXPECT_EQ(GetSendingProcessId(), 0u) << "outside a window procedure";
  for (WPARAM i = 0; i < 5000; ++i)
    ASSERT_TRUE(PostMessage(h, kRecord, i, 0));
  // Sent messages overtake posted ones, so the count is asked until the posts are through.
  EXPECT_EQ(askUntil(h, kReport, 0, 0, [](LRESULT n) { return n < 0 || n >= 5000; }), 5000);

  // Thread messages reach the window's thread in the other process too.
  uint32_t tid = GetWindowThreadProcessId(h, nullptr);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(PostThreadMessage(tid, kRecord, 0, 0));
  EXPECT_EQ(askUntil(h, kThreadCount, 0, 0, [](LRESULT n) { return n >= 3; }), 3);

  // The child sends back to our window while we wait for its answer.
  WndClass wc{0,
              [](HWND hh, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                return m == kAdd ? static_cast<LRESULT>(w) + l : DefWindowProc(hh, m, w, l);
              },
              "Parent"};
  RegisterClass(wc);
  HWND mine = CreateWindowEx(0, "Parent", "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  EXPECT_EQ(SendMessage(h, kCallBack, mine, 0), 22);

  // The destroy message from another process makes the child leave its loop.
  SendMessage(h, wm::kDestroy, 0, 0);
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(FindWindow("SvsDeviceComp", nullptr), 0u);
}

// A copy-data record reaches another process as a copy of its bytes; its file goes with the
// send, and a record too large is refused before anything is sent.
TEST_F(CrossProcessWindowTest, CopyDataCarriesItsBytesToAnotherProcess) {
  auto child = svtest::ChildProcess::start("window_server", {"SvsCopyData"});
  HWND h = waitForWindow("SvsCopyData");
  ASSERT_NE(h, 0u);
  const uint8_t bytes[] = {1, 2, 3, 250};
  CopyDataStruct cd{7, sizeof bytes, bytes};
  EXPECT_EQ(SendMessage(h, wm::kCopyData, 0, reinterpret_cast<LPARAM>(&cd)), 7 + 4000 + 256);
  CopyDataStruct empty{5, 0, nullptr};
  EXPECT_EQ(SendMessage(h, wm::kCopyData, 0, reinterpret_cast<LPARAM>(&empty)), 5);
  std::vector<uint8_t> large(kMaxCopyData + 1);
  CopyDataStruct tooLarge{0, uint32_t(large.size()), large.data()};
  setLastError(0xDEADBEEF);
  EXPECT_EQ(SendMessage(h, wm::kCopyData, 0, reinterpret_cast<LPARAM>(&tooLarge)), 0);
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(machine().runDir() / "copydata", ec));
  // The registered message's number is the name's own, whatever its case.
  EXPECT_EQ(RegisterWindowMessage("TaskbarCreated"), RegisterWindowMessage("TASKBARCREATED"));
  EXPECT_GE(RegisterWindowMessage("TaskbarCreated"), 0xC000u);
  EXPECT_EQ(RegisterWindowMessage(""), 0u);
  SendMessage(h, wm::kDestroy, 0, 0);
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(CrossProcessWindowTest, ADeadProcessLeavesNothingStuck) {
  auto killed = svtest::ChildProcess::start("window_server", {"Killed"});
  HWND k = waitForWindow("Killed");
  ASSERT_NE(k, 0u);
  killed.kill();
  EXPECT_EQ(FindWindow("Killed", nullptr), 0u);
  EXPECT_FALSE(IsWindow(k));
  setLastError(0);
  EXPECT_EQ(SendMessage(k, kAdd, 1, 1), 0);
  EXPECT_EQ(lastError(), err::kInvalidWindowHandle);
  EXPECT_FALSE(PostMessage(k, kRecord, 0, 0));

  // A process that dies while our send is pending: the send fails at once.
  auto dying = svtest::ChildProcess::start("window_server", {"Dying"});
  HWND d = waitForWindow("Dying");
  ASSERT_NE(d, 0u);
  EXPECT_EQ(SendMessage(d, kAdd, 1, 1), 2);
  setLastError(0);
  EXPECT_EQ(SendMessage(d, kDie, 0, 0), 0);
  EXPECT_EQ(lastError(), err::kInvalidWindowHandle);
  EXPECT_EQ(dying.wait(), 9);
  EXPECT_EQ(FindWindow("Dying", nullptr), 0u);
}

TEST_F(CrossProcessWindowTest, AnEndpointOfAnotherProcessThanTheEntryNamesIsRefused) {
  auto child = svtest::ChildProcess::start("window_server", {"Real"});
  HWND real = waitForWindow("Real");
  ASSERT_NE(real, 0u);
  std::string entry;
  {
    char name[16];
    std::snprintf(name, sizeof name, "w%08x", real);
    std::ifstream in(machine().runDir() / "windows" / name);
    entry.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A thread of ours listens; an entry claims the child's process but names our thread.
  std::atomic<uint32_t> tid{0};
  std::atomic<bool> done{false};
  std::atomic<int> received{0};
  std::thread listener([&] {
    MSG msg;
    PeekMessage(&msg, 0, 0, 0, kPmNoRemove);
    tid = GetCurrentThreadId();
    while (!done) {
      if (PeekMessage(&msg, 0, 0, 0, kPmRemove))
        ++received;
      std::this_thread::yield();
    }
  });
  while (!tid)
    std::this_thread::yield();
  size_t at = entry.find("tid=");
  ASSERT_NE(at, std::string::npos);
  std::string forged = entry.substr(0, at) + "tid=" + std::to_string(tid.load()) + entry.substr(entry.find('\n', at));
  HWND fake = 0x7FFFFF00;
  {
    char name[16];
    std::snprintf(name, sizeof name, "w%08x", fake);
    std::ofstream(machine().runDir() / "windows" / name) << forged;
  }
  EXPECT_FALSE(PostMessage(fake, kRecord, 0, 0));
  EXPECT_EQ(SendMessage(fake, kAdd, 1, 1), 0);
  done = true;
  listener.join();
  EXPECT_EQ(received.load(), 0);
  SendMessage(real, wm::kDestroy, 0, 0);
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(CrossProcessWindowTest, BroadcastReachesWindowsOfEveryProcess) {
  auto child = svtest::ChildProcess::start("window_server", {"Far"});
  ASSERT_NE(waitForWindow("Far"), 0u);
  WndClass wc{0, [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT { return DefWindowProc(h, m, w, l); }, "Near"};
  RegisterClass(wc);
  ASSERT_NE(CreateWindowEx(0, "Near", "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr), 0u);
  auto answers = BroadcastSystemMessage(wm::kQueryEndSession, 0, 0);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].second, 1);
  EXPECT_EQ(answers[1].second, 1);
  SendMessage(FindWindow("Far", nullptr), wm::kDestroy, 0, 0);
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(CrossProcessWindowTest, PostsAndSendsStillWorkFromExitHandlersAndStaticDestructors) {
  auto server = svtest::ChildProcess::start("window_server", {"ExitTarget"});
  HWND h = waitForWindow("ExitTarget");
  ASSERT_NE(h, 0u);
  auto poster = svtest::ChildProcess::start("exit_poster", {std::to_string(h)});
  EXPECT_EQ(poster.wait(), 0);
  // Each of the three posts arrived, in order.
  EXPECT_EQ(askUntil(h, kReport, 0, 0, [](LRESULT n) { return n < 0 || n >= 3; }), 3);
  EXPECT_EQ(FindWindow("Poster", nullptr), 0u);
  SendMessage(h, wm::kDestroy, 0, 0);
  EXPECT_EQ(server.wait(), 0);
}

TEST_F(CrossProcessWindowTest, PostsAndSendsToAThreadOfTheSameProcessStillWorkFromExitHandlers) {
  auto poster = svtest::ChildProcess::start("exit_poster_in_process", {});
  EXPECT_EQ(poster.wait(), 0);
}

// The child: as many connections to a thread's endpoint as args[1] says; the exit code is how
// many of them the endpoint ended (past its cap), up to 250.
SV_CHILD(endpoint_flood) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, args.at(0).c_str(), sizeof a.sun_path - 1);
  std::vector<int> fds;
  for (int i = 0; i < std::stoi(args.at(1)); ++i) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      return 251;
    fds.push_back(fd);
  }
  // Looked at some twenty times before the count is taken, so that the endpoint has ended all it
  // will end.
  int ended = 0;
  int round = 0;
  (void)svtest::eventually(
      [&] {
        ended = 0;
        for (int fd : fds) {
          pollfd p{fd, POLLIN, 0};
          char b;
          if (poll(&p, 1, 0) > 0 && recv(fd, &b, 1, MSG_DONTWAIT) == 0)
            ++ended;
        }
        return ended > 0 && round++ > 20;
      },
      3000, 10);
  for (int fd : fds)
    close(fd);
  return std::min(ended, 250);
}

TEST_F(CrossProcessWindowTest, AThreadsEndpointKeepsABoundedNumberOfConnections) {
  WndClass wc{0, [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT { return DefWindowProc(h, m, w, l); }, "Flooded"};
  RegisterClass(wc);
  ASSERT_NE(CreateWindowEx(0, "Flooded", "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr), 0u);
  const std::string endpoint =
      (Machine::current().runDir() / "windows" / ("t" + std::to_string(GetCurrentThreadId()) + ".sock")).string();
  auto child = svtest::ChildProcess::start("endpoint_flood", {endpoint, "1100"});
  std::optional<int> ended;
  while (!(ended = child.wait(10))) {
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, kPmRemove))
      DispatchMessage(&msg);
  }
  EXPECT_EQ(*ended, 1100 - 1024);
}

// The child: args[0] threads, each with a window of class "Many<i>" that counts the kRecord
// posts of its thread and answers the count to kReport; a window "ManyMain" whose destroy
// ends the process.
thread_local LRESULT t_recorded = 0;

SV_CHILD(many_windows) {
  const int n = std::stoi(args.at(0));
  std::atomic<int> ready{0};
  for (int i = 0; i < n; ++i) {
    std::thread([i, &ready] {
      const std::string cls = "Many" + std::to_string(i);
      WndClass wc{0,
                  [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                    if (m == kRecord) {
                      ++t_recorded;
                      return 0;
                    }
                    return m == kReport ? t_recorded : DefWindowProc(h, m, w, l);
                  },
                  cls};
      RegisterClass(wc);
      if (!CreateWindowEx(0, cls, "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr))
        _exit(2);
      ++ready;
      MSG msg;
      while (GetMessage(&msg, 0, 0, 0) > 0)
        DispatchMessage(&msg);
    }).detach();
  }
  while (ready < n)
    std::this_thread::yield();
  WndClass wc{0,
              [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                if (m == wm::kDestroy)
                  PostQuitMessage(0);
                return DefWindowProc(h, m, w, l);
              },
              "ManyMain"};
  RegisterClass(wc);
  if (!CreateWindowEx(0, "ManyMain", "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr))
    return 2;
  MSG msg;
  while (GetMessage(&msg, 0, 0, 0) > 0)
    DispatchMessage(&msg);
  _exit(0);  // the window threads still pump
}

size_t openDescriptors() {
  return static_cast<size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

// A thread that posts to many processes over its life (a server and its clients) keeps no
// descriptor for a peer that has ended, and at most its cache of connections for live peers;
// a peer whose connection went is reached again.
TEST_F(CrossProcessWindowTest, ConnectionsToEndedPeersGoAndTheRestAreBounded) {
  size_t served = 0;  // after the first peer, whose connection and the window layer's own are open
  for (int i = 0; i < 9; ++i) {
    auto child = svtest::ChildProcess::start("window_server", {"Served"});
    HWND h = waitForWindow("Served");
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(PostMessage(h, kRecord, 0, 0));
    EXPECT_EQ(SendMessage(h, kAdd, 1, 2), 3);
    SendMessage(h, wm::kDestroy, 0, 0);
    EXPECT_EQ(child.wait(), 0);
    if (i == 0)
      served = openDescriptors();
  }
  EXPECT_LE(openDescriptors(), served);  // only the last peer's, until the next connection

  constexpr int kPeers = 100;
  auto child = svtest::ChildProcess::start("many_windows", {std::to_string(kPeers)});
  ASSERT_NE(waitForWindow("ManyMain"), 0u);
  std::vector<HWND> peers;
  for (int i = 0; i < kPeers; ++i) {
    peers.push_back(FindWindow(("Many" + std::to_string(i)).c_str(), nullptr));
    ASSERT_NE(peers.back(), 0u);
  }
  const size_t live = openDescriptors();
  for (int round = 0; round < 2; ++round)
    for (HWND h : peers)
      ASSERT_TRUE(PostMessage(h, kRecord, 0, 0));
  EXPECT_LE(openDescriptors(), live + 64);
  for (HWND h : peers) {
    EXPECT_EQ(askUntil(h, kReport, 0, 0, [](LRESULT n) { return n >= 2; }), 2);
  }
  SendMessage(FindWindow("ManyMain", nullptr), wm::kDestroy, 0, 0);
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
