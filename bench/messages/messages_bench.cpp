// Message passing between two processes of one machine and between two threads of one process:
// a send with its result, posts, and a raw sequenced-packet ping-pong as the floor the
// cross-process figures are measured against. The window procedure and the loop that pumps it
// are the same on both sides; only where the window lives differs.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "plat/machine.h"
#include "plat/window.h"

namespace {

using namespace plat;

constexpr UINT kEcho = wm::kUser + 1;
constexpr UINT kCount = wm::kUser + 2;
constexpr UINT kTotal = wm::kUser + 3;

// One machine folder for the whole run.
struct BenchMachine {
  std::filesystem::path root;
  BenchMachine() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sorvana-bench-messages-XXXXXX").string();
    root = mkdtemp(tmpl.data());
    Machine::setCurrent(root);
    Machine::current().ensureLayout();
  }
  ~BenchMachine() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

BenchMachine& benchMachine() {
  static BenchMachine m;
  return m;
}

// A window that answers kEcho and counts kCount posts, pumped until it is destroyed.
void runWindowServer(const char* cls) {
  static std::atomic<uint64_t> counted{0};
  counted = 0;
  WndClass wc{0,
              [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                if (m == kEcho)
                  return static_cast<LRESULT>(w) + 1;
                if (m == kCount) {
                  counted.fetch_add(1, std::memory_order_relaxed);
                  return 0;
                }
                if (m == kTotal)
                  return static_cast<LRESULT>(counted.load());
                if (m == wm::kDestroy)
                  PostQuitMessage(0);
                return DefWindowProc(h, m, w, l);
              },
              cls};
  RegisterClass(wc);
  CreateWindowEx(0, cls, "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  MSG msg;
  while (GetMessage(&msg, 0, 0, 0) > 0)
    DispatchMessage(&msg);
}

// A child process with the window.
pid_t startWindowServer(const char* cls) {
  benchMachine();
  pid_t pid = fork();
  if (pid == 0) {
    runWindowServer(cls);
    _exit(0);
  }
  return pid;
}

HWND waitForServer(const char* cls) {
  for (;;) {
    if (HWND h = FindWindow(cls, nullptr))
      return h;
    usleep(1000);
  }
}

void stopServer(HWND h, pid_t pid) {
  SendMessage(h, wm::kDestroy, 0, 0);
  waitpid(pid, nullptr, 0);
}

// Another thread of this process with the window.
struct ThreadServer {
  std::thread thread;
  HWND h = 0;
  explicit ThreadServer(const char* cls) {
    benchMachine();
    thread = std::thread(runWindowServer, cls);
    h = waitForServer(cls);
  }
  ~ThreadServer() {
    SendMessage(h, wm::kDestroy, 0, 0);
    thread.join();
  }
};

// Sends kEcho and checks each answer.
void sendEchoes(benchmark::State& state, HWND h) {
  SendMessage(h, kEcho, 0, 0);  // a connection is made outside the timing
  WPARAM i = 0;
  for (auto _ : state) {
    LRESULT r = SendMessage(h, kEcho, i, 0);
    if (r != static_cast<LRESULT>(i) + 1)
      state.SkipWithError("wrong answer");
    ++i;
  }
}

// Posts kCount, then waits until the window has counted every post.
void postCounts(benchmark::State& state, HWND h) {
  SendMessage(h, kEcho, 0, 0);
  uint64_t posted = 0;
  for (auto _ : state) {
    PostMessage(h, kCount, 0, 0);
    ++posted;
  }
  // Sent messages overtake posted ones: the count is asked until every post is through.
  uint64_t counted = 0;
  for (int i = 0; i < 100000 && (counted = static_cast<uint64_t>(SendMessage(h, kTotal, 0, 0))) < posted; ++i)
    usleep(100);
  if (counted != posted)
    state.SkipWithError("posts lost");
  state.SetItemsProcessed(static_cast<int64_t>(posted));
}

void BM_RawSocketPingPong(benchmark::State& state) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv);
  pid_t pid = fork();
  if (pid == 0) {
    close(sv[0]);
    char buf[32];
    for (;;) {
      ssize_t n = recv(sv[1], buf, sizeof buf, 0);
      if (n <= 0)
        _exit(0);
      send(sv[1], buf, static_cast<size_t>(n), 0);
    }
  }
  close(sv[1]);
  char buf[32] = {};
  for (auto _ : state) {
    send(sv[0], buf, sizeof buf, 0);
    recv(sv[0], buf, sizeof buf, 0);
  }
  close(sv[0]);
  waitpid(pid, nullptr, 0);
}
BENCHMARK(BM_RawSocketPingPong);

// `exchange` with a window server in a process of its own, started for the benchmark (its window
// of class `cls`) and stopped after it.
void withProcessServer(benchmark::State& state, const char* cls, void (*exchange)(benchmark::State&, HWND)) {
  pid_t pid = startWindowServer(cls);
  HWND h = waitForServer(cls);
  exchange(state, h);
  stopServer(h, pid);
}

void BM_CrossProcessSend(benchmark::State& state) { withProcessServer(state, "BenchSend", sendEchoes); }
BENCHMARK(BM_CrossProcessSend)->UseRealTime();

void BM_CrossProcessPost(benchmark::State& state) { withProcessServer(state, "BenchPost", postCounts); }
BENCHMARK(BM_CrossProcessPost)->UseRealTime();

void BM_InProcessSend(benchmark::State& state) {
  ThreadServer server("BenchThreadSend");
  sendEchoes(state, server.h);
}
BENCHMARK(BM_InProcessSend)->UseRealTime();

void BM_InProcessPost(benchmark::State& state) {
  ThreadServer server("BenchThreadPost");
  postCounts(state, server.h);
}
BENCHMARK(BM_InProcessPost)->UseRealTime();

}  // namespace
