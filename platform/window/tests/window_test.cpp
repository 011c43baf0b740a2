// Windows and messages inside one process: classes, finds, queues, sends between threads,
// timers and the quit request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/win32.h"
#include "plat/window.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

using namespace plat;

class WindowTest : public svtest::MachineFixture {};

LRESULT plainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

// The result of RegisterClass is dropped, so a second call with a class name already registered
// still makes a window, but one that runs the first call's procedure, and p goes unused. A test
// that needs its own procedure must therefore pick a class name not in use yet.
HWND makeWindow(const char* cls, const char* title, WindowProc p = plainProc) {
  WndClass wc;
  wc.className = cls;
  wc.proc = std::move(p);
  RegisterClass(wc);
  return CreateWindowEx(0, cls, title, kWsOverlapped, kCwUseDefault, 0, kCwUseDefault, 0, 0, 0, nullptr, nullptr);
}

// A thread that owns one window and pumps its messages until the quit request.
class WindowThread {
 public:
  // Returns once the worker has stored its window and thread id. Both are plain fields written
  // before the atomic m_ready is set, so after the constructor any thread may read them. A window
  // that could not be created shows as hwnd() == 0.
  WindowThread(const char* cls, WindowProc p) {
    // The thread starts in the body, when every member has its initial value. Started from
    // m_thread's own initializer, it could set m_ready before that later member is initialised to
    // false, and the wait below might never end.
    m_thread = std::thread([this, cls = std::string(cls), p = std::move(p)] {
      m_hwnd = makeWindow(cls.c_str(), "worker", p);
      m_tid = GetCurrentThreadId();
      m_ready = true;
      MSG msg;
      while (GetMessage(&msg, 0, 0, 0) > 0)
        DispatchMessage(&msg);
      // Done here and not in the destructor, because a window can be destroyed only by the thread
      // that owns it.
      DestroyWindow(m_hwnd);
    });
    while (!m_ready)
      std::this_thread::yield();
  }
  // The quit request goes to the thread, not the window, and ends the GetMessage loop. The join
  // then waits for the procedure to return, so a test whose procedure spins on a flag must set
  // that flag before this object leaves scope. Variables the procedure captures by reference must
  // be declared before the object, to outlive it.
  ~WindowThread() {
    PostThreadMessage(m_tid, wm::kQuit, 0, 0);
    m_thread.join();
  }
  HWND hwnd() const { return m_hwnd; }
  uint32_t tid() const { return m_tid; }

 private:
  std::thread m_thread;
  std::atomic<bool> m_ready{false};
  HWND m_hwnd = 0;
  uint32_t m_tid = 0;
};

TEST_F(WindowTest, ClassRegistrationRefusesDuplicatesAndBusyClasses) {
  WndClass wc{0, plainProc, "ClassA"};
  EXPECT_NE(RegisterClass(wc), 0);
  wc.className = "CLASSA";
  // Cleared first, so that a code left by an earlier call cannot satisfy the check on lastError()
  // below.
  setLastError(0);
  EXPECT_EQ(RegisterClass(wc), 0);
  EXPECT_EQ(lastError(), err::kClassAlreadyExists);
  EXPECT_EQ(RegisterClass(WndClass{0, nullptr, "NoProc"}), 0);
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  EXPECT_EQ(CreateWindowEx(0, "Missing", "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(lastError(), err::kClassDoesNotExist);

  // Made through yet another spelling of the name, which shows that creation ignores case as
  // registration does. While this window lives the class cannot be unregistered; once it is
  // destroyed the same call succeeds, and a second one finds no class.
  HWND h = CreateWindowEx(0, "classa", "t", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(UnregisterClass("ClassA"), 0);
  EXPECT_EQ(lastError(), err::kClassHasWindows);
  EXPECT_TRUE(DestroyWindow(h));
  EXPECT_TRUE(UnregisterClass("ClassA"));
  EXPECT_FALSE(UnregisterClass("ClassA"));
  EXPECT_EQ(lastError(), err::kClassDoesNotExist);
}

TEST_F(WindowTest, CreationMessagesCanRefuseTheWindow) {
  std::vector<UINT> seen;
  HWND ok = makeWindow("Seen", "x", [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    seen.push_back(m);
    if (m == wm::kCreate) {
      auto* cs = reinterpret_cast<CreateStruct*>(l);
      EXPECT_EQ(cs->windowName, "x");
      // Compared with the procedure's own h, since ok has no value until makeWindow returns.
      EXPECT_EQ(FindWindow("Seen", nullptr), h);  // findable while it is being created
    }
    return DefWindowProc(h, m, w, l);
  });
  ASSERT_NE(ok, 0u);
  DestroyWindow(ok);
  // The exact list matters: it fixes the order of the four messages and shows that creating and
  // destroying a window sends its procedure nothing else.
  EXPECT_EQ(seen, (std::vector<UINT>{wm::kNcCreate, wm::kCreate, wm::kDestroy, wm::kNcDestroy}));

  // The refusing answer differs by message: 0 refuses at kNcCreate, -1 refuses at kCreate. The
  // cases use two class names because makeWindow would keep the first case's procedure if the name
  // were repeated.
  struct Case {
    UINT refusing;
    LRESULT answer;
  } cases[] = {{wm::kNcCreate, 0}, {wm::kCreate, -1}};
  for (const auto& c : cases) {
    HWND h = makeWindow(c.refusing == wm::kCreate ? "RefuseCreate" : "RefuseNc", "r",
                        [c](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                          return m == c.refusing ? c.answer : DefWindowProc(h, m, w, l);
                        });
    EXPECT_EQ(h, 0u) << c.refusing;
    // A window is findable during kCreate, so a refusal there has to take it out of the search
    // again.
    EXPECT_EQ(FindWindow(c.refusing == wm::kCreate ? "RefuseCreate" : "RefuseNc", nullptr), 0u);
  }
}

TEST_F(WindowTest, FindMatchesClassAndTitleWithoutCaseNewestFirst) {
  HWND a = makeWindow("SvsDeviceComp", "Server");
  HWND b = CreateWindowEx(0, "SvsDeviceComp", "Other", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  HWND c = makeWindow("Elsewhere", "Server");
  ASSERT_TRUE(a && b && c);
  // Both a and b have this class; b was created later and wins. Adding the title in the next check
  // leaves only a, and a null class lets c, newer than a, win by title alone.
  EXPECT_EQ(FindWindow("svsdevicecomp", nullptr), b);
  EXPECT_EQ(FindWindow("SVSDEVICECOMP", "server"), a);
  EXPECT_EQ(FindWindow(nullptr, "Server"), c);
  EXPECT_EQ(FindWindow("SvsDeviceComp", "None"), 0u);
  // The search goes on after the window given, from newer to older: after b comes a, and after a
  // nothing of this class is left.
  EXPECT_EQ(FindWindowEx(0, b, "SvsDeviceComp", nullptr), a);
  EXPECT_EQ(FindWindowEx(0, a, "SvsDeviceComp", nullptr), 0u);

  std::vector<HWND> all;
  EnumWindows([&](HWND h) {
    all.push_back(h);
    return true;
  });
  EXPECT_EQ(all, (std::vector<HWND>{c, b, a}));

  EXPECT_TRUE(SetWindowText(a, "Renamed"));
  EXPECT_EQ(FindWindow("SvsDeviceComp", "Renamed"), a);
  EXPECT_EQ(GetWindowText(a), "Renamed");
  EXPECT_EQ(GetClassName(a), "SvsDeviceComp");

  EXPECT_TRUE(DestroyWindow(b));
  EXPECT_FALSE(IsWindow(b));
  EXPECT_EQ(FindWindow("SvsDeviceComp", nullptr), a);
  // A handle is never handed out again.
  HWND d = CreateWindowEx(0, "SvsDeviceComp", "New", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  EXPECT_GT(d, c);
}

TEST_F(WindowTest, PostedMessagesArriveInOrderAndQuitComesLast) {
  std::vector<WPARAM> got;
  HWND h = makeWindow("Order", "o", [&](HWND hh, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == wm::kUser)
      got.push_back(w);
    return DefWindowProc(hh, m, w, l);
  });
  // Posted from another thread and joined before the loop starts, so all 2000 messages are waiting
  // by the time the quit request is made.
  std::thread poster([h] {
    for (WPARAM i = 0; i < 2000; ++i)
      ASSERT_TRUE(PostMessage(h, wm::kUser, i, 0));
  });
  poster.join();
  EXPECT_TRUE(PostThreadMessage(GetCurrentThreadId(), wm::kUser + 1, 7, 8));
  // Made before a single message is taken. GetMessage must still hand out the 2000 window messages
  // and the thread message first, and only then return 0 with the exit code 3 in wParam.
  PostQuitMessage(3);
  MSG msg;
  int threadMessages = 0;
  BOOL r;
  while ((r = GetMessage(&msg, 0, 0, 0)) > 0) {
    // A message posted to a thread has no window, so no procedure would count it; the loop has to
    // recognise it by hwnd 0 before dispatching.
    if (msg.hwnd == 0 && msg.message == wm::kUser + 1)
      ++threadMessages;
    DispatchMessage(&msg);
  }
  EXPECT_EQ(r, 0);
  EXPECT_EQ(msg.message, wm::kQuit);
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_EQ(threadMessages, 1);
  ASSERT_EQ(got.size(), 2000u);
  for (WPARAM i = 0; i < got.size(); ++i)
    ASSERT_EQ(got[i], i);
}

TEST_F(WindowTest, PeekFiltersAndLeavesMessagesWhenAsked) {
  HWND h = makeWindow("Peek", "p");
  PostMessage(h, wm::kUser + 5, 1, 0);
  PostMessage(h, wm::kUser + 1, 2, 0);
  MSG msg;
  // The range skips the older message, kUser + 5, and finds kUser + 1 behind it. As it is not
  // removed, the unfiltered peeks below still return 1 and then 2, in the order posted.
  ASSERT_TRUE(PeekMessage(&msg, 0, wm::kUser, wm::kUser + 2, kPmNoRemove));
  EXPECT_EQ(msg.wParam, 2u);
  ASSERT_TRUE(PeekMessage(&msg, h, 0, 0, kPmRemove));
  EXPECT_EQ(msg.wParam, 1u);
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, kPmRemove));
  EXPECT_EQ(msg.wParam, 2u);
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, kPmRemove));
  // An unknown window gives -1, not 0, which is why the pump loops test for > 0: a plain truth
  // test would go on forever on this error.
  EXPECT_EQ(GetMessage(&msg, 0x7FFFFFF0, 0, 0), -1);
}

TEST_F(WindowTest, MessageHooksSeeTakenMessagesNewestFirstAndPassThemOn) {
  HWND h = makeWindow("Hooked", "h");
  std::vector<std::string> seen;
  // Captured by reference, since each hook needs its own handle for CallNextHookEx and that handle
  // exists only after SetWindowsHookEx has returned.
  HHOOK first = 0, second = 0;
  first = SetWindowsHookEx(
      kWhGetMessage,
      [&](int code, WPARAM w, LPARAM l) {
        seen.push_back("first " + std::to_string(reinterpret_cast<MSG*>(l)->wParam) + (w == kPmRemove ? " taken" : ""));
        return CallNextHookEx(first, code, w, l);
      },
      nullptr, 0);
  second = SetWindowsHookEx(
      kWhGetMessage,
      [&](int code, WPARAM w, LPARAM l) {
        auto* m = reinterpret_cast<MSG*>(l);
        seen.push_back("second " + std::to_string(m->wParam));
        m->wParam += 10;  // a hook may change what the caller gets
        return CallNextHookEx(second, code, w, l);
      },
      nullptr, GetCurrentThreadId());
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  PostMessage(h, wm::kUser, 1, 0);
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, kPmNoRemove));
  ASSERT_TRUE(GetMessage(&msg, 0, 0, 0));
  EXPECT_EQ(msg.wParam, 11u);
  // The newer hook runs first and turns 1 into 11 before passing it on. The peek leaves the
  // message queued, and the change touched only what that caller got: GetMessage starts from 1
  // again, not 11, and ends at 11, not 21.
  EXPECT_EQ(seen, (std::vector<std::string>{"second 1", "first 11", "second 1", "first 11 taken"}));

  // Gone hooks see nothing; a hook of another thread or kind is refused.
  EXPECT_TRUE(UnhookWindowsHookEx(second));
  EXPECT_FALSE(UnhookWindowsHookEx(second));
  EXPECT_EQ(lastError(), err::kInvalidHookHandle);
  EXPECT_TRUE(UnhookWindowsHookEx(first));
  seen.clear();
  PostMessage(h, wm::kUser, 2, 0);
  ASSERT_TRUE(GetMessage(&msg, 0, 0, 0));
  EXPECT_TRUE(seen.empty());
  // The thread id is not the caller's own, so the hook is refused; the next call fails for its
  // kind instead, and the error checked afterwards belongs to that one.
  EXPECT_EQ(SetWindowsHookEx(
                kWhGetMessage, [](int, WPARAM, LPARAM) { return LRESULT{0}; }, nullptr, GetCurrentThreadId() + 1),
            0u);
  EXPECT_EQ(SetWindowsHookEx(
                kWhGetMessage + 1, [](int, WPARAM, LPARAM) { return LRESULT{0}; }, nullptr, 0),
            0u);
  EXPECT_EQ(lastError(), err::kInvalidParameter);
}

TEST_F(WindowTest, BadHandlesFailWithTheirErrors) {
  setLastError(0);
  EXPECT_FALSE(PostMessage(0x7FFFFFF0, wm::kUser, 0, 0));
  EXPECT_EQ(lastError(), err::kInvalidWindowHandle);
  setLastError(0);
  EXPECT_EQ(SendMessage(0x7FFFFFF0, wm::kUser, 0, 0), 0);
  EXPECT_EQ(lastError(), err::kInvalidWindowHandle);
  EXPECT_FALSE(DestroyWindow(0x7FFFFFF0));
  EXPECT_EQ(SetTimer(0x7FFFFFF0, 1, 10, nullptr), 0u);
  // A thread that never asked for a message has no queue.
  std::atomic<uint32_t> tid{0};
  std::atomic<bool> done{false};
  // The thread is kept alive through the post, so the failure comes from its missing queue and not
  // from its having ended.
  std::thread t([&] {
    tid = GetCurrentThreadId();
    while (!done)
      std::this_thread::yield();
  });
  while (!tid)
    std::this_thread::yield();
  EXPECT_FALSE(PostThreadMessage(tid, wm::kUser, 0, 0));
  EXPECT_EQ(lastError(), err::kInvalidThreadId);
  done = true;
  t.join();
}

TEST_F(WindowTest, SendBetweenThreadsRunsOnTheOwnerAndServesNestedSends) {
  HWND mine = makeWindow("Mine", "m", [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    return m == wm::kUser + 2 ? static_cast<LRESULT>(w * 10) : DefWindowProc(h, m, w, l);
  });
  uint32_t mainTid = GetCurrentThreadId();
  std::atomic<uint32_t> ranOn{0};
  WindowThread worker("Worker", [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == wm::kUser) {
      ranOn = GetCurrentThreadId();
      // Sent back to the waiting sender's window: it must run there while the sender waits.
      return SendMessage(mine, wm::kUser + 2, w, 0) + 1;
    }
    return DefWindowProc(h, m, w, l);
  });
  // Worker receives 4 and sends it on to mine, which answers 40; worker adds 1, giving 41. This
  // thread runs no message loop meanwhile, so the nested send can be served only from inside this
  // SendMessage; otherwise both threads would wait for each other.
  EXPECT_EQ(SendMessage(worker.hwnd(), wm::kUser, 4, 0), 41);
  EXPECT_EQ(ranOn.load(), worker.tid());
  EXPECT_NE(ranOn.load(), mainTid);
  uint32_t pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(worker.hwnd(), &pid), worker.tid());
  EXPECT_EQ(pid, static_cast<uint32_t>(getpid()));
  // Only the owner destroys a window.
  EXPECT_FALSE(DestroyWindow(worker.hwnd()));
  EXPECT_EQ(lastError(), err::kAccessDenied);
}

TEST_F(WindowTest, SendTimeoutGivesUpOnABusyThread) {
  // From here time moves only by advance(), so the time-out of 1000 ms is reached when the test
  // says so, however slow the machine is.
  Clock::instance().setManual();
  std::atomic<bool> release{false};
  std::atomic<bool> inside{false};
  WindowThread busy("Busy", [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == wm::kUser) {
      inside = true;
      while (!release)
        std::this_thread::yield();
      return 5;
    }
    return DefWindowProc(h, m, w, l);
  });
  // A post and not a send, because a send would hold this thread until release is set. Waiting for
  // inside makes sure that the timed send below meets a worker that cannot serve it.
  PostMessage(busy.hwnd(), wm::kUser, 0, 0);  // keeps the worker inside its procedure
  while (!inside)
    std::this_thread::yield();
  std::atomic<int> outcome{-1};
  std::atomic<uint32_t> error{0};
  std::atomic<bool> started{false};
  std::thread sender([&] {
    uintptr_t r = 99;
    started = true;
    outcome = static_cast<int>(SendMessageTimeout(busy.hwnd(), wm::kUser + 1, 0, 0, kSmtoNormal, 1000, &r));
    error = lastError();
  });
  while (!started)
    std::this_thread::yield();
  // The clock is stopped: real time lets the sender enter its wait, and an end it should not
  // reach yet is looked for a while.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Clock::instance().advance(999);
  (void)svtest::eventually([&] { return outcome >= 0; }, 20, 1);
  EXPECT_EQ(outcome.load(), -1);  // still waiting below its time-out
  // One more millisecond ends it; should the sender have read the clock late, further steps do.
  EXPECT_TRUE(svtest::eventually(
      [&] {
        // A sender that reads the clock only after the advance above starts at 999 and ends at
        // 1999, not 1000. Stepping by 1 ms until the outcome appears covers both cases.
        if (outcome >= 0)
          return true;
        Clock::instance().advance(1);
        return false;
      },
      20000, 1));
  sender.join();
  EXPECT_EQ(outcome.load(), 0);
  EXPECT_EQ(error.load(), err::kTimeout);
  // Must come before busy is destroyed: its destructor joins a thread that is still spinning in
  // the procedure.
  release = true;
}

TEST_F(WindowTest, TimersFollowTheMachineClock) {
  Clock::instance().setManual();
  std::vector<uintptr_t> fired;
  HWND h = makeWindow("Timed", "t", [&](HWND hh, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == wm::kTimer)
      fired.push_back(w);
    return DefWindowProc(hh, m, w, l);
  });
  ASSERT_EQ(SetTimer(h, 1152, 2000, nullptr), 1152u);
  MSG msg;
  // Peeks, so it returns when nothing is due. GetMessage would wait here, and with the clock
  // stopped by this same thread nothing would wake it.
  auto pump = [&] {
    while (PeekMessage(&msg, 0, 0, 0, kPmRemove))
      DispatchMessage(&msg);
  };
  Clock::instance().advance(1999);
  pump();
  EXPECT_TRUE(fired.empty());
  Clock::instance().advance(1);
  pump();
  EXPECT_EQ(fired, (std::vector<uintptr_t>{1152}));
  // Periods missed while nobody looked give one message.
  Clock::instance().advance(10000);
  // The 10000 ms hold five periods of 2000 ms, yet the count rises by one, from 1 to 2.
  pump();
  EXPECT_EQ(fired.size(), 2u);
  // Setting the same id again restarts it.
  Clock::instance().advance(1500);
  SetTimer(h, 1152, 2000, nullptr);
  // 3000 ms have passed since the last message, more than a period, but only 1500 since the timer
  // was set again, so nothing is due yet.
  Clock::instance().advance(1500);
  pump();
  EXPECT_EQ(fired.size(), 2u);
  EXPECT_TRUE(KillTimer(h, 1152));
  EXPECT_FALSE(KillTimer(h, 1152));
  Clock::instance().advance(5000);
  pump();
  EXPECT_EQ(fired.size(), 2u);
}

TEST_F(WindowTest, GetMessageWakesForATimerSetByAnotherThread) {
  Clock::instance().setManual();
  std::atomic<HWND> h{0};
  std::atomic<bool> gotTimer{false};
  std::thread owner([&] {
    h = makeWindow("Wake", "w");
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0) > 0) {
      if (msg.message == wm::kTimer) {
        gotTimer = true;
        KillTimer(msg.hwnd, msg.wParam);
        PostQuitMessage(0);
      }
    }
  });
  while (!h)
    std::this_thread::yield();
  EXPECT_EQ(SetTimer(h, 9, 500, nullptr), 9u);
  // The owner may already be asleep in GetMessage, where no timer existed when it went in. Setting
  // the timer and moving the clock must both reach that wait, or the join below never returns.
  Clock::instance().advance(500);
  owner.join();
  EXPECT_TRUE(gotTimer);
}

TEST_F(WindowTest, SystemBroadcastStopsAtTheFirstRefusal) {
  // Builds a procedure with fixed answers to the suspend and end-session questions, and leaves
  // other messages to DefWindowProc.
  auto answering = [](LRESULT power, LRESULT endSession) {
    return [=](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      if (m == wm::kPowerBroadcast && w == pbt::kApmQuerySuspend)
        return power;
      if (m == wm::kQueryEndSession)
        return endSession;
      return DefWindowProc(h, m, w, l);
    };
  };
  HWND older = makeWindow("Agreeing", "a", answering(1, 1));
  HWND refusing = makeWindow("Refusing", "r", answering(pbt::kBroadcastQueryDeny, 0));
  HWND newest = makeWindow("Agreeing2", "a", answering(1, 1));
  EXPECT_EQ(DeliverSystemMessage(refusing, wm::kPowerBroadcast, pbt::kApmQuerySuspend, 0), pbt::kBroadcastQueryDeny);
  auto answers = BroadcastSystemMessage(wm::kQueryEndSession, 0, 0);
  // Asked from newest to oldest: newest answers 1, refusing answers 0, and older is not asked. The
  // refusal itself is part of the list, hence two entries. The kEndSession broadcast below is not
  // cut short and lists three.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], std::make_pair(newest, LRESULT{1}));
  EXPECT_EQ(answers[1], std::make_pair(refusing, LRESULT{0}));
  EXPECT_EQ(BroadcastSystemMessage(wm::kEndSession, 1, 0).size(), 3u);
  (void)older;
}

// Two threads post and send to a third: each one's posts arrive in the order made, and a send
// finds every post its sender made before it already queued.
TEST_F(WindowTest, PostsAndSendsOfTwoThreadsKeepEachSendersOrder) {
  constexpr WPARAM kPosts = 700;
  // The next number expected from each sender, indexed by the sender's number in wParam. Only the
  // worker's procedure touches it, so it needs no lock; the senders learn its value through the
  // answers to their sends.
  std::array<LPARAM, 2> next{};
  std::atomic<bool> wrongSender{false};
  WindowThread worker("Ordered", [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == wm::kUser) {
      if (l != next.at(w))
        return 0;  // out of order: the count stops, and the sender sees it
      ++next.at(w);
      // A posted message reports sender 0, while a sent one reports this process's id even though
      // the sender is merely another thread of it.
      wrongSender = wrongSender || GetSendingProcessId() != 0;
      return 0;
    }
    if (m == wm::kUser + 1) {
      wrongSender = wrongSender || GetSendingProcessId() != static_cast<uint32_t>(getpid());
      MSG msg;
      // Sent messages overtake posted ones, so the queue is emptied here before counting. Whatever
      // the sender posted before this send must already be in it. Posts of the other sender may be
      // run as well, which the separate counts allow.
      while (PeekMessage(&msg, 0, 0, 0, kPmRemove))
        DispatchMessage(&msg);
      return next.at(w);
    }
    return DefWindowProc(h, m, w, l);
  });
  auto sender = [&](WPARAM index) {
    for (LPARAM i = 0; i < static_cast<LPARAM>(kPosts); ++i) {
      ASSERT_TRUE(PostMessage(worker.hwnd(), wm::kUser, index, i));
      // Every seventh post is followed by a send: after i = 6 seven posts were made and the answer
      // must be 7. As 699 % 7 is 6, the last post is checked too.
      if (i % 7 == 6) {
        ASSERT_EQ(SendMessage(worker.hwnd(), wm::kUser + 1, index, 0), i + 1) << index;
      }
    }
  };
  std::thread a(sender, 0);
  std::thread b(sender, 1);
  a.join();
  b.join();
  EXPECT_FALSE(wrongSender);
}

// A send that waits runs what others send to its own windows, however deep the calls go.
TEST_F(WindowTest, SendsNestBackAndForthBetweenTwoThreads) {
  constexpr UINT kDown = wm::kUser + 3;
  // Filled in after worker exists. The procedure of mine needs it, but mine must be created first
  // because worker's procedure refers to mine.
  std::atomic<HWND> workerWindow{0};
  HWND mine = makeWindow("NestMain", "n", [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    return m == kDown ? (w == 0 ? 0 : SendMessage(workerWindow, kDown, w - 1, 0) + 10) : DefWindowProc(h, m, w, l);
  });
  WindowThread worker("NestWorker", [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    return m == kDown ? (w == 0 ? 0 : SendMessage(mine, kDown, w - 1, 0) + 1) : DefWindowProc(h, m, w, l);
  });
  workerWindow = worker.hwnd();
  // Worker handles 7, 5, 3 and 1 and adds 1 for each; this thread handles 6, 4 and 2 and adds 10
  // for each, then answers 0 for 0. That makes 34, with eight procedure calls nested at the
  // deepest point.
  EXPECT_EQ(SendMessage(worker.hwnd(), kDown, 7, 0), 1 + 10 + 1 + 10 + 1 + 10 + 1);
  // A thread without a queue of its own waits for its answer as well.
  std::atomic<LRESULT> got{-1};
  std::thread plain([&] { got = SendMessage(worker.hwnd(), kDown, 2, 0); });
  // This thread is not inside a send now, so it must look at its queue for the worker's nested
  // send to mine to run. The result is 1 from the worker for 2, 10 from here for 1 and 0 from the
  // worker: 11, which also ends the loop as it is no longer negative.
  while (got < 0) {
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, kPmRemove))
      DispatchMessage(&msg);
    std::this_thread::yield();
  }
  plain.join();
  EXPECT_EQ(got.load(), 11);
}

// The owner of a window ends while a send to it waits unrun: the send fails, and so does any
// later post or send.
TEST_F(WindowTest, ASendToAThreadThatEndsFails) {
  std::atomic<HWND> h{0};
  std::atomic<bool> inside{false};
  std::atomic<bool> leave{false};
  std::thread owner([&] {
    h = makeWindow("Leaving", "l", [&](HWND hh, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      if (m == wm::kUser) {
        inside = true;
        while (!leave)
          std::this_thread::yield();
        return 0;
      }
      return m == wm::kUser + 1 ? 7 : DefWindowProc(hh, m, w, l);
    });
    MSG msg;
    // Takes exactly one message, the kUser post. The sender starts only after inside is set, when
    // this call has already returned, so its send cannot be served here.
    if (GetMessage(&msg, 0, 0, 0) > 0)
      DispatchMessage(&msg);
    // Ends without looking at its queue again.
  });
  while (!h)
    std::this_thread::yield();
  ASSERT_TRUE(PostMessage(h, wm::kUser, 0, 0));
  while (!inside)
    std::this_thread::yield();
  std::atomic<int> outcome{-1};
  std::atomic<uint32_t> error{0};
  std::atomic<HWND> senderWindow{0};
  std::thread sender([&] {
    // A window of the sender's own: what is sent to it runs only while the sender waits for
    // the answer to its own send, which is queued by then.
    senderWindow = makeWindow("LeavingSender", "s", [](HWND hh, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      return m == wm::kUser + 2 ? 5 : DefWindowProc(hh, m, w, l);
    });
    uintptr_t r = 99;
    // With no time limit, nothing but the end of the owner thread can finish this wait; a lost
    // wake-up would show as a hang and not as a time-out.
    outcome = static_cast<int>(SendMessageTimeout(h, wm::kUser + 1, 0, 0, kSmtoNormal, kInfinite, &r));
    error = lastError();
  });
  while (!senderWindow)
    std::this_thread::yield();
  EXPECT_EQ(SendMessage(senderWindow, wm::kUser + 2, 0, 0), 5);  // the sender waits: its send is queued
  leave = true;
  owner.join();
  sender.join();
  EXPECT_EQ(outcome.load(), 0);
  EXPECT_EQ(error.load(), err::kInvalidWindowHandle);
  uintptr_t r = 99;
  EXPECT_EQ(SendMessageTimeout(h, wm::kUser + 1, 0, 0, kSmtoNormal, kInfinite, &r), 0);
  // A failed send overwrites the result with 0, so the 99 does not survive.
  EXPECT_EQ(r, 0u);
  EXPECT_FALSE(PostMessage(h, wm::kUser, 0, 0));
}

// A send that timed out is still run later, but its answer is no one's: the next send gets its own.
TEST_F(WindowTest, ATimedOutSendLeavesNoAnswerBehind) {
  Clock::instance().setManual();
  std::atomic<bool> release{false};
  std::atomic<bool> inside{false};
  WindowThread busy("Late", [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == wm::kUser) {
      inside = true;
      while (!release)
        std::this_thread::yield();
      return 0;
    }
    return m == wm::kUser + 1 ? static_cast<LRESULT>(w * 2) : DefWindowProc(h, m, w, l);
  });
  makeWindow("LateSender", "s");  // the waiting thread has a queue of its own
  PostMessage(busy.hwnd(), wm::kUser, 0, 0);
  while (!inside)
    std::this_thread::yield();
  std::atomic<bool> returned{false};
  // The main thread is blocked in its send below and cannot move the stopped clock itself, so this
  // thread advances it by 10 ms at a time until the send has returned.
  std::thread ticker([&] {
    while (!returned) {
      Clock::instance().advance(10);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const uint64_t before = Clock::instance().nowMs();
  uintptr_t r = 99;
  EXPECT_EQ(SendMessageTimeout(busy.hwnd(), wm::kUser + 1, 3, 0, kSmtoNormal, 500, &r), 0);
  EXPECT_EQ(lastError(), err::kTimeout);
  EXPECT_GE(Clock::instance().nowMs() - before, 500u);
  returned = true;
  ticker.join();
  release = true;
  // The timed-out send of 3 would answer 6 once the worker is released. The result checked below
  // must be 8, the answer to 4, and not that late 6.
  EXPECT_EQ(SendMessageTimeout(busy.hwnd(), wm::kUser + 1, 4, 0, kSmtoNormal, kInfinite, &r), 1);
  EXPECT_EQ(r, 8u);
}

// A thread's waits watch a descriptor given to them: its readiness runs the handler there, and
// a handler removed runs no more.
TEST_F(WindowTest, AThreadsWaitsRunTheHandlerOfAWatchedDescriptor) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  std::atomic<uint32_t> ranOn{0};
  std::atomic<HWND> window{0};
  std::thread owner([&] {
    WndClass wc;
    wc.className = "watchtest";
    wc.proc = [](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); };
    RegisterClass(wc);
    const HWND h = CreateWindowEx(0, "watchtest", "w", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
    // Registered on the owner thread before window is published. The test writes to the pipe only
    // after seeing window, so the handler is in place by then.
    EXPECT_TRUE(WatchDescriptor(pipeFds[0], [&] {
      char c;
      EXPECT_EQ(::read(pipeFds[0], &c, 1), 1);
      ranOn = GetCurrentThreadId();
      WatchDescriptor(-1, nullptr);  // a handler may remove itself
      // Gives the loop below a message of its own to end on: running the handler does not make
      // GetMessage return.
      PostMessage(h, wm::kUser, 1, 0);
    }));
    window = h;
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0) > 0)
      if (msg.message == wm::kUser)
        PostQuitMessage(0);
    DestroyWindow(h);
    UnregisterClass("watchtest");
  });
  while (!window)
    std::this_thread::yield();
  // Read before the write, because the write lets the owner finish and destroy the window, after
  // which its thread could no longer be looked up.
  const uint32_t ownerId = GetWindowThreadProcessId(window, nullptr);
  ASSERT_EQ(::write(pipeFds[1], "x", 1), 1);
  owner.join();
  EXPECT_EQ(ranOn.load(), ownerId);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

}  // namespace

TEST_F(WindowTest, ChildWindowsLiveInsideTheirParent) {
  HWND sheet = makeWindow("#32770", "Options");
  ASSERT_NE(sheet, 0u);
  std::vector<std::pair<HWND, UINT>> gone;
  WndClass wc;
  wc.className = "Page";
  wc.proc = [&](HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == wm::kDestroy || m == wm::kNcDestroy)
      gone.push_back({h, m});
    return DefWindowProc(h, m, w, l);
  };
  RegisterClass(wc);
  HWND general = CreateWindowEx(0, "Page", "General", kWsChild, 0, 0, 0, 0, sheet, 0, nullptr, nullptr);
  HWND fax = CreateWindowEx(0, "Page", "Fax", kWsChild, 0, 0, 0, 0, sheet, 0, nullptr, nullptr);
  HWND inner = CreateWindowEx(0, "Page", "Inner", kWsChild, 0, 0, 0, 0, fax, 0, nullptr, nullptr);
  ASSERT_TRUE(general && fax && inner);
  EXPECT_EQ(GetParent(fax), sheet);
  EXPECT_EQ(GetParent(sheet), 0u);
  // A top-level window given a parent is owned by it, and is no child of it.
  HWND owned = CreateWindowEx(0, "Page", "Owned", 0, 0, 0, 0, 0, sheet, 0, nullptr, nullptr);
  ASSERT_NE(owned, 0u);
  EXPECT_EQ(GetWindow(owned, kGwOwner), sheet);
  EXPECT_EQ(GetParent(owned), 0u);
  EXPECT_EQ(GetWindow(fax, kGwOwner), 0u);
  EXPECT_EQ(GetWindow(sheet, kGwOwner), 0u);
  EXPECT_EQ(GetWindow(owned, 5), 0u);
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  EXPECT_TRUE(DestroyWindow(owned));
  // Drops the two messages of owned, so that the count at the end covers only the children.
  gone.clear();
  // Children are found below their parent, never among the top-level windows.
  EXPECT_EQ(FindWindow(nullptr, "General"), 0u);
  EXPECT_EQ(FindWindowEx(sheet, 0, nullptr, "General"), general);
  EXPECT_EQ(FindWindowEx(sheet, 0, "page", nullptr), fax);
  // FindWindowEx looks at direct children alone: Inner lies below fax and is found there, whereas
  // EnumChildWindows further down reaches it from the sheet.
  EXPECT_EQ(FindWindowEx(sheet, 0, nullptr, "Inner"), 0u);
  EXPECT_EQ(FindWindowEx(fax, 0, nullptr, "Inner"), inner);
  std::vector<HWND> top, below;
  EnumWindows([&](HWND h) {
    top.push_back(h);
    return true;
  });
  EXPECT_EQ(top, (std::vector<HWND>{sheet}));
  EnumChildWindows(sheet, [&](HWND h) {
    below.push_back(h);
    return true;
  });
  EXPECT_EQ(below, (std::vector<HWND>{general, fax, inner}));  // children first, in the order they came
  // A child of no window, or of a window of another thread, is refused.
  EXPECT_EQ(CreateWindowEx(0, "Page", "Lost", kWsChild, 0, 0, 0, 0, 0, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(lastError(), err::kInvalidWindowHandle);
  {
    WindowThread other("Elsewhere", plainProc);
    EXPECT_EQ(CreateWindowEx(0, "Page", "Lost", kWsChild, 0, 0, 0, 0, other.hwnd(), 0, nullptr, nullptr), 0u);
  }
  // The children go with their parent, after its kDestroy.
  EXPECT_TRUE(DestroyWindow(sheet));
  EXPECT_FALSE(IsWindow(general));
  EXPECT_FALSE(IsWindow(inner));
  // Three children, general, fax and inner, with kDestroy and kNcDestroy each. The sheet has
  // plainProc, which records nothing.
  EXPECT_EQ(gone.size(), 6u);
  EXPECT_EQ(FindWindowEx(sheet, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(lastError(), err::kInvalidWindowHandle);
}

TEST_F(WindowTest, SetParentMovesAWindowWithItsChildrenAndRefusesLoopsDeadWindowsAndOtherThreads) {
  HWND sheet = makeWindow("#32770", "Options");
  HWND loose = makeWindow("#32770", "Loose");
  RegisterClass(WndClass{0, plainProc, "Pane"});
  auto child = [](const char* title, HWND parent) {
    return CreateWindowEx(0, "Pane", title, kWsChild, 0, 0, 0, 0, parent, 0, nullptr, nullptr);
  };
  HWND a = child("A", sheet), b = child("B", sheet), a1 = child("A1", a);
  ASSERT_TRUE(sheet && loose && a && b && a1);
  auto below = [](HWND parent) {
    std::vector<HWND> seen;
    EnumChildWindows(parent, [&](HWND h) {
      seen.push_back(h);
      return true;
    });
    return seen;
  };

  // A top-level window had no parent: 0, told from a failure by the last error.
  setLastError(err::kInvalidParameter);
  EXPECT_EQ(SetParent(loose, sheet), 0u);
  EXPECT_EQ(lastError(), err::kSuccess);
  EXPECT_EQ(GetParent(loose), sheet);
  EXPECT_EQ(FindWindow(nullptr, "Loose"), 0u);
  EXPECT_EQ(FindWindowEx(sheet, 0, nullptr, "Loose"), loose);
  // A moved window comes last among its new siblings, and its children go along.
  EXPECT_EQ(SetParent(a, b), sheet);
  // The walk goes level by level: b and loose directly below the sheet, then a below b, then a1
  // below a.
  EXPECT_EQ(below(sheet), (std::vector<HWND>{b, loose, a, a1}));
  EXPECT_EQ(GetParent(a1), a);

  HWND gone = child("Gone", sheet);
  ASSERT_TRUE(DestroyWindow(gone));
  WindowThread worker("Elsewhere", plainProc);
  // The same foreign window gives different errors by role: as the child to move it is
  // kAccessDenied, as the new parent kInvalidWindowHandle, the code a destroyed window gives in
  // either role.
  struct {
    HWND child, parent;
    uint32_t error;
  } refused[] = {
      {b, b, err::kInvalidParameter},   // itself
      {b, a1, err::kInvalidParameter},  // its own grandchild
      {gone, sheet, err::kInvalidWindowHandle},
      {b, gone, err::kInvalidWindowHandle},
      {worker.hwnd(), sheet, err::kAccessDenied},
      {b, worker.hwnd(), err::kInvalidWindowHandle},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(SetParent(r.child, r.parent), 0u);
    EXPECT_EQ(lastError(), r.error) << r.child << " " << r.parent;
  }
  // None of the six refusals may have moved anything, so the tree is the same as before them.
  EXPECT_EQ(below(sheet), (std::vector<HWND>{b, loose, a, a1}));

  // Back to the top level; the windows still below the sheet go with it.
  EXPECT_EQ(SetParent(loose, 0), sheet);
  EXPECT_EQ(FindWindow(nullptr, "Loose"), loose);
  EXPECT_TRUE(DestroyWindow(sheet));
  EXPECT_FALSE(IsWindow(a1));
  EXPECT_FALSE(IsWindow(b));
  // It left the sheet before the sheet was destroyed, so it survives; b and a1, still below it, do
  // not.
  EXPECT_TRUE(IsWindow(loose));
  EXPECT_TRUE(DestroyWindow(loose));
}
