// Read-attribute requests through the whole request server (session manager, request queue,
// workers, processor, reply) on loopback TCP, beside a round trip of the same frames over plain
// POSIX sockets (loopback TCP and a Unix stream pair) in the same run.
//
// Both sides move the same bytes: the client sends a 33-byte read-attribute request (one record
// of two value bytes) in one frame and waits for a 27-byte answer. The plain round trip's peer is
// a thread of this process that answers each frame at once with a frame of 27 bytes; the request
// server answers with the read-attribute reply, its object manager a double that fills the value
// (no device behind it: what is measured is the server). Rates use several clients, each on its
// own connection, one request in flight per client as the client library sends: on threads of
// this process (which then share its session layer with the server), and in processes of their
// own, as the server's clients are.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "plat/machine.h"
#include "server.h"
#include "svbench.h"
#include "svbench_sockets.h"
#include "svtest/fake_objects.h"
#include "svtest/machine.h"
#include "svtest/raw_client.h"

namespace {

using namespace svtest;
using svtest::RawClient;

constexpr uint16_t kReplyBytes = 27;

svtest::TemporaryMachine& benchMachine() {
  static svtest::TemporaryMachine m("bench-server");
  static const bool installed = [] {
    m.installPrograms();
    plat::WindowsVersion v;
    plat::WindowsVersion::fromName("XP", &v);
    plat::Machine::current().setWindowsVersion(v);
    return true;
  }();
  (void)installed;
  return m;
}

std::vector<uint8_t> readAttrRequest(uint32_t handle) {
  return RawClient::request(svs::SVREQ_READ_ATTRIBUTE, attrBody(handle, {{1045, 2}}));
}

// --- The plain round trip: the same request and answer frames over plain POSIX sockets ---

// The request as the session layer frames it on the wire: "NPKT", the length, the message.
std::vector<char> framed(const std::vector<uint8_t>& message) {
  std::vector<char> f(6 + message.size());
  std::memcpy(f.data(), "NPKT", 4);
  f[4] = char(message.size() & 0xFF);
  f[5] = char(message.size() >> 8);
  std::memcpy(f.data() + 6, message.data(), message.size());
  return f;
}

void plainRoundTrip(benchmark::State& state, svbench::Plain kind) {
  svbench::PlainPair plain(kind);
  if (!plain.ok()) {
    state.SkipWithError("no connection");
    return;
  }
  plain.startServer(svbench::Serve::Answer, framed(std::vector<uint8_t>(kReplyBytes, 0x11)));
  const std::vector<char> request = framed(readAttrRequest(1));
  std::vector<char> in(6 + 0x10000);
  for (auto _ : state) {
    if (!svbench::PlainPair::sendAll(plain.m_client, request.data(), request.size()) ||
        svbench::PlainPair::readFrame(plain.m_client, in) != 6 + kReplyBytes) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_PosixTcpRoundTrip(benchmark::State& state) { plainRoundTrip(state, svbench::Plain::Tcp); }
void BM_UnixStreamRoundTrip(benchmark::State& state) { plainRoundTrip(state, svbench::Plain::Unix); }
BENCHMARK(BM_PosixTcpRoundTrip)->UseRealTime();
BENCHMARK(BM_UnixStreamRoundTrip)->UseRealTime();

// --- The request server ---

// Starts the request server once for the rest of the run. It stops at the program's end before
// the double of the object manager and the machine go (both made before the handler is
// registered, so destroyed after it runs): connections that clients dropped just before are
// destroyed, and their objects closed, by then.
bool serverUp() {
  static const bool up = [] {
    benchMachine();
    Fake::get();
    if (svrequests::initialize(fakeApi()) != 0)
      return false;
    std::atexit([] { (void)svrequests::shutdown(1); });  // nobody reads a status at the end
    return true;
  }();
  return up;
}

uint32_t openObject(RawClient& client) {
  auto reply = client.call(RawClient::request(svs::SVREQ_OPEN_OBJECT, openBody(SVS_OBJ_PRINT, "LPT1")));
  return reply && RawClient::status(*reply) == 0 ? plat::loadLe32(reply->data() + 16) : 0;
}

void BM_ReadAttributeRoundTrip(benchmark::State& state) {
  if (!serverUp()) {
    state.SkipWithError("the request server did not start");
    return;
  }
  RawClient client;
  const uint32_t handle = client.connect() ? openObject(client) : 0;
  if (!handle) {
    state.SkipWithError("no object");
    return;
  }
  const auto request = readAttrRequest(handle);
  for (auto _ : state) {
    auto reply = client.call(request);
    if (!reply || reply->size() != kReplyBytes || RawClient::status(*reply) != 0) {
      state.SkipWithError("request failed");
      break;
    }
  }
  client.call(RawClient::request(svs::SVREQ_CLOSE_OBJECT, handleBody(handle)));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadAttributeRoundTrip)->UseRealTime();

// Several clients at once; each iteration is 100 requests of every client.
void BM_ReadAttributeRate(benchmark::State& state) {
  if (!serverUp()) {
    state.SkipWithError("the request server did not start");
    return;
  }
  const int clients = static_cast<int>(state.range(0));
  constexpr int kBatch = 100;
  std::vector<std::unique_ptr<RawClient>> pool;
  std::vector<uint32_t> handles;
  for (int i = 0; i < clients; ++i) {
    pool.push_back(std::make_unique<RawClient>());
    handles.push_back(pool.back()->connect() ? openObject(*pool.back()) : 0);
    if (!handles.back()) {
      state.SkipWithError("no object");
      return;
    }
  }
  std::atomic<int> failures{0};
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
      threads.emplace_back([&, i] {
        const auto request = readAttrRequest(handles[i]);
        for (int n = 0; n < kBatch; ++n) {
          auto reply = pool[i]->call(request);
          if (!reply || RawClient::status(*reply) != 0)
            ++failures;
        }
      });
    for (auto& t : threads)
      t.join();
  }
  if (failures)
    state.SkipWithError("requests failed");
  for (int i = 0; i < clients; ++i)
    pool[i]->call(RawClient::request(svs::SVREQ_CLOSE_OBJECT, handleBody(handles[i])));
  state.SetItemsProcessed(state.iterations() * clients * kBatch);
}
BENCHMARK(BM_ReadAttributeRate)->Arg(1)->Arg(4)->Arg(8)->UseRealTime();

// A client process: this program started again with SV_BENCH_CLIENT=<requests>; it connects,
// opens an object, sends the read-attribute requests, closes and ends (0 when all were answered).
[[maybe_unused]] const bool g_clientProcess = [] {
  const char* requests = std::getenv("SV_BENCH_CLIENT");
  if (!requests)
    return false;
  int code = 1;
  {
    RawClient client;
    const uint32_t handle = client.connect() ? openObject(client) : 0;
    if (handle) {
      code = 0;
      const auto request = readAttrRequest(handle);
      for (int n = std::atoi(requests); n > 0; --n) {
        auto reply = client.call(request);
        if (!reply || RawClient::status(*reply) != 0) {
          code = 2;
          break;
        }
      }
      client.call(RawClient::request(svs::SVREQ_CLOSE_OBJECT, handleBody(handle)));
    }
  }
  std::_Exit(code);
}();

// Several client processes at once; each iteration starts them and waits for them (their start
// and connect are timed too, a few milliseconds beside 2,000 requests each).
void BM_ReadAttributeRateProcesses(benchmark::State& state) {
  if (!serverUp()) {
    state.SkipWithError("the request server did not start");
    return;
  }
  const int clients = static_cast<int>(state.range(0));
  constexpr int kRequests = 2000;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    env.emplace_back(*e);
  env.push_back("SV_BENCH_CLIENT=" + std::to_string(kRequests));
  std::vector<char*> envp;
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  bool failed = false;
  for (auto _ : state) {
    std::vector<pid_t> pids;
    for (int i = 0; i < clients; ++i) {
      pid_t pid = 0;
      if (posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()) == 0)
        pids.push_back(pid);
      else
        failed = true;
    }
    for (pid_t pid : pids) {
      int status = 0;
      if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        failed = true;
    }
  }
  if (failed)
    state.SkipWithError("a client failed");
  state.SetItemsProcessed(state.iterations() * clients * kRequests);
}
BENCHMARK(BM_ReadAttributeRateProcesses)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Arg(64)->UseRealTime()->Iterations(3);

SVBENCH_COMPARE("BM_ReadAttributeRoundTrip", "BM_PosixTcpRoundTrip");
SVBENCH_COMPARE("BM_ReadAttributeRoundTrip", "BM_UnixStreamRoundTrip");

}  // namespace
