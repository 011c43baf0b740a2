// Frames through the session layer, over loopback TCP (Windows XP) and over the socket emulation
// (Windows 2000), beside a ping-pong of the same frames over plain POSIX sockets written here.
//
// Every benchmark moves the same bytes: a 6-byte "NPKT" header and a payload of 64 or 4,096
// bytes, written in one send and read whole by the other side, which answers with the same frame
// (round trip) or only counts it (rate). Both ends live in this process: the client on the
// benchmark's thread, the echoing end on a thread of its own, each waiting for its frames as the
// layer's callers do (svsession::WaitableBcb). The plain ping-pong uses blocking
// POSIX sockets: loopback TCP with TCP_NODELAY on both ends as the session layer sets it, and a
// Unix stream socket pair.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "plat/machine.h"
#include "plat/window.h"
#include "svbench.h"
#include "svbench_sockets.h"
#include "svnetdir.h"
#include "svsession.h"
#include "svsession_block.h"
#include "svtest/machine.h"

namespace {

svtest::TemporaryMachine& benchMachine() {
  static svtest::TemporaryMachine m("bench-net");
  static const bool installed = (m.installPrograms(), true);
  (void)installed;
  return m;
}

// A Bcb with one fragment of the largest packet, waited for as the layer's callers wait for
// theirs (the client library among them).
struct Block {
  Block() : buffer(NET_DEFAULT_MAX_PACKET), bcb(waitable.bcb()) { arm(); }
  void arm() { waitable.arm(buffer.data(), buffer.size()); }
  bool wait() { return waitable.wait(std::chrono::milliseconds(15000)); }
  std::vector<uint8_t> buffer;
  svsession::WaitableBcb waitable;
  Bcb* bcb;
};

std::counting_semaphore<1 << 20> g_accepted{0};
std::binary_semaphore g_connected{0};
NetConnection* g_server = nullptr;
NetConnection* g_client = nullptr;

void onAccept(NetConnection* c) {
  g_server = c;
  g_accepted.release();
}
void onConnect(NetConnection* c) {
  g_client = c;
  g_connected.release();
}

// The session layer on a machine of the given release, with one connection to its own service.
class SessionPair {
 public:
  SessionPair(const char* release, bool echo) {
    benchMachine();
    plat::WindowsVersion v;
    plat::WindowsVersion::fromName(release, &v);
    plat::Machine::current().setWindowsVersion(v);
    m_ok = NetInitialize() == 0 && NetEstablishService("Sorvana Object API", onAccept) == 0 &&
           NetConnectToService("Sorvana Object API", onConnect) == 0;
    if (!m_ok)
      return;
    g_accepted.acquire();
    g_connected.acquire();
    m_server = std::thread([this, echo] { serve(echo); });
  }
  ~SessionPair() {
    if (m_ok) {
      NetTerminateConnection(g_client);
      m_server.join();
      NetTerminateConnection(g_server);
    }
    NetShutdown();
  }
  bool ok() const { return m_ok; }

  bool roundTrip(Bcb* out) {
    m_clientIn.arm();
    if (NetListen(g_client, m_clientIn.bcb) != 0 || NetSend(g_client, out) != 0)
      return false;
    return m_clientIn.wait() && m_clientIn.bcb->status == NETBCB_OK;
  }
  bool sendOnly(Bcb* out) { return NetSend(g_client, out) == 0; }
  // Waits until the server has counted `frames` frames.
  void waitFor(uint64_t frames) {
    while (m_received.load() < frames)
      std::this_thread::yield();
  }

 private:
  void serve(bool echo) {
    Block reply;
    for (;;) {
      m_serverIn.arm();
      if (NetListen(g_server, m_serverIn.bcb) != 0)
        return;
      if (!m_serverIn.wait() || m_serverIn.bcb->status != NETBCB_OK)
        return;
      m_received.fetch_add(1);
      if (echo) {
        reply.bcb->fragments[0] = NetFragment{m_serverIn.buffer.data(), m_serverIn.bcb->ActLen};
        if (NetSend(g_server, reply.bcb) != 0)
          return;
      }
    }
  }

  bool m_ok = false;
  Block m_clientIn, m_serverIn;
  std::thread m_server;
  std::atomic<uint64_t> m_received{0};
};

std::unique_ptr<Block> frameOf(size_t payload) {
  auto b = std::make_unique<Block>();
  for (size_t i = 0; i < payload; ++i)
    b->buffer[i] = static_cast<uint8_t>(i);
  b->bcb->fragments[0].Length = static_cast<uint16_t>(payload);
  return b;
}

void sessionRoundTrip(benchmark::State& state, const char* release) {
  SessionPair pair(release, true);
  if (!pair.ok()) {
    state.SkipWithError("the session layer did not start");
    return;
  }
  const size_t payload = static_cast<size_t>(state.range(0));
  auto out = frameOf(payload);
  for (auto _ : state)
    if (!pair.roundTrip(out->bcb)) {
      state.SkipWithError("round trip failed");
      break;
    }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(2 * (payload + 6)));
}

void sessionRate(benchmark::State& state, const char* release) {
  SessionPair pair(release, false);
  if (!pair.ok()) {
    state.SkipWithError("the session layer did not start");
    return;
  }
  const size_t payload = static_cast<size_t>(state.range(0));
  auto out = frameOf(payload);
  uint64_t sent = 0;
  for (auto _ : state) {
    // One frame in flight at a time: the emulation holds one send per direction, and the session
    // layer's receiver takes one frame ahead of its posted block.
    if (!pair.sendOnly(out->bcb)) {
      state.SkipWithError("send failed");
      break;
    }
    pair.waitFor(++sent);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(payload + 6));
}

std::vector<char> rawFrame(size_t payload) {
  std::vector<char> f(6 + payload);
  std::memcpy(f.data(), "NPKT", 4);
  f[4] = char(payload & 0xFF);
  f[5] = char(payload >> 8);
  for (size_t i = 0; i < payload; ++i)
    f[6 + i] = char(i);
  return f;
}

using svbench::Plain;
using svbench::PlainPair;

void plainRoundTrip(benchmark::State& state, Plain kind) {
  PlainPair plain(kind);
  if (!plain.ok()) {
    state.SkipWithError("no connection");
    return;
  }
  plain.startServer(svbench::Serve::Echo);
  const size_t payload = static_cast<size_t>(state.range(0));
  const std::vector<char> frame = rawFrame(payload);
  std::vector<char> in(6 + 0x8400);
  for (auto _ : state) {
    if (!PlainPair::sendAll(plain.m_client, frame.data(), frame.size()) ||
        PlainPair::readFrame(plain.m_client, in) != frame.size()) {
      state.SkipWithError("ping-pong failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(2 * frame.size()));
}

void plainRate(benchmark::State& state, Plain kind) {
  PlainPair plain(kind);
  if (!plain.ok()) {
    state.SkipWithError("no connection");
    return;
  }
  plain.startServer(svbench::Serve::Count);
  const std::vector<char> frame = rawFrame(static_cast<size_t>(state.range(0)));
  uint64_t sent = 0;
  for (auto _ : state) {
    // One frame in flight at a time, as the session layer's rate is measured.
    if (!PlainPair::sendAll(plain.m_client, frame.data(), frame.size())) {
      state.SkipWithError("send failed");
      break;
    }
    ++sent;
    while (plain.m_received.load() < sent)
      std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(frame.size()));
}

void BM_PosixTcpRoundTrip(benchmark::State& state) { plainRoundTrip(state, Plain::Tcp); }
void BM_UnixStreamRoundTrip(benchmark::State& state) { plainRoundTrip(state, Plain::Unix); }
void BM_PosixTcpRate(benchmark::State& state) { plainRate(state, Plain::Tcp); }
void BM_UnixStreamRate(benchmark::State& state) { plainRate(state, Plain::Unix); }

void BM_SessionTcpRoundTrip(benchmark::State& state) { sessionRoundTrip(state, "XP"); }
void BM_SessionEmulationRoundTrip(benchmark::State& state) { sessionRoundTrip(state, "2000"); }
void BM_SessionTcpRate(benchmark::State& state) { sessionRate(state, "XP"); }
void BM_SessionEmulationRate(benchmark::State& state) { sessionRate(state, "2000"); }

// What the session layer's marshalling costs by itself: a message sent from this thread to a
// window of another thread of the process, and answered (as NetSend hands its frame over).
void BM_WindowSendToAnotherThread(benchmark::State& state) {
  benchMachine();
  std::atomic<plat::HWND> window{0};
  std::thread owner([&] {
    plat::WndClass wc;
    wc.proc = [](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) -> plat::LRESULT {
      if (m == plat::wm::kDestroy) {
        plat::PostQuitMessage(0);
        return 0;
      }
      return m == plat::wm::kUser ? 1 : plat::DefWindowProc(h, m, w, l);
    };
    wc.className = "benchnet";
    plat::RegisterClass(wc);
    window = plat::CreateWindowEx(0, "benchnet", "b", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
    plat::MSG msg;
    while (plat::GetMessage(&msg, 0, 0, 0) > 0)
      plat::DispatchMessage(&msg);
    plat::UnregisterClass("benchnet");
  });
  while (!window.load())
    std::this_thread::yield();
  for (auto _ : state)
    if (plat::SendMessage(window, plat::wm::kUser, 0, 0) != 1) {
      state.SkipWithError("send failed");
      break;
    }
  plat::PostMessage(window, plat::wm::kClose, 0, 0);
  owner.join();
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_WindowSendToAnotherThread)->UseRealTime();
BENCHMARK(BM_PosixTcpRoundTrip)->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK(BM_UnixStreamRoundTrip)->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK(BM_SessionTcpRoundTrip)->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK(BM_SessionEmulationRoundTrip)->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK(BM_PosixTcpRate)->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK(BM_UnixStreamRate)->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK(BM_SessionTcpRate)->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK(BM_SessionEmulationRate)->Arg(64)->Arg(4096)->UseRealTime();

SVBENCH_COMPARE("BM_SessionTcpRoundTrip", "BM_PosixTcpRoundTrip");
SVBENCH_COMPARE("BM_SessionTcpRoundTrip", "BM_UnixStreamRoundTrip");
SVBENCH_COMPARE("BM_SessionEmulationRoundTrip", "BM_PosixTcpRoundTrip");
SVBENCH_COMPARE("BM_SessionEmulationRoundTrip", "BM_UnixStreamRoundTrip");
SVBENCH_COMPARE("BM_SessionTcpRate", "BM_PosixTcpRate");
SVBENCH_COMPARE("BM_SessionTcpRate", "BM_UnixStreamRate");
SVBENCH_COMPARE("BM_SessionEmulationRate", "BM_PosixTcpRate");
SVBENCH_COMPARE("BM_SessionEmulationRate", "BM_UnixStreamRate");

}  // namespace
