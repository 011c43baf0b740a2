// Read-attribute requests through the whole request server (session manager, request queue,
// workers, processor, reply) on loopback TCP, beside the raw frame round trip of the session
// layer in the same run.
//
// Both sides move the same bytes: the client sends a 33-byte read-attribute request (one record
// of two value bytes) in one frame and waits for a 27-byte answer. The raw round trip's peer is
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
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "fake_objects.h"
#include "plat/machine.h"
#include "server.h"
#include "svs_raw_client.h"
#include "svtest/machine.h"

namespace {

using namespace svrequesttest;
using svstest::RawClient;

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

// --- The raw frame round trip: an echoing peer on the object service's name ---

struct Echo {
  std::vector<uint64_t> inStorage = std::vector<uint64_t>((sizeof(Bcb) + sizeof(NetFragment)) / 8 + 1);
  std::vector<uint64_t> outStorage = std::vector<uint64_t>((sizeof(Bcb) + sizeof(NetFragment)) / 8 + 1);
  std::vector<uint8_t> in = std::vector<uint8_t>(NET_DEFAULT_MAX_PACKET);
  std::vector<uint8_t> out = std::vector<uint8_t>(kReplyBytes, 0x11);
  std::binary_semaphore received{0};
  std::counting_semaphore<1 << 20> accepted{0};
  NetConnection* connection = nullptr;
  Bcb* inBcb() { return reinterpret_cast<Bcb*>(inStorage.data()); }
  Bcb* outBcb() { return reinterpret_cast<Bcb*>(outStorage.data()); }
};
Echo* g_echo = nullptr;

void BM_RawFrameRoundTrip(benchmark::State& state) {
  benchMachine();
  Echo echo;
  g_echo = &echo;
  echo.inBcb()->FragmentCount = 1;
  echo.inBcb()->fragments[0] = NetFragment{echo.in.data(), uint16_t(echo.in.size())};
  echo.inBcb()->completion = [](Bcb*) { g_echo->received.release(); };
  echo.outBcb()->FragmentCount = 1;
  echo.outBcb()->fragments[0] = NetFragment{echo.out.data(), kReplyBytes};
  if (NetInitialize() != 0 || NetEstablishService(svs::kObjectServiceName, [](NetConnection* c) {
                                g_echo->connection = c;
                                g_echo->accepted.release();
                              }) != 0) {
    state.SkipWithError("the session layer did not start");
    return;
  }
  {
    RawClient client;
    if (!client.connect()) {
      state.SkipWithError("no connection");
      return;
    }
    echo.accepted.acquire();
    std::atomic<bool> stop{false};
    std::thread peer([&] {
      while (!stop) {
        if (NetListen(echo.connection, echo.inBcb()) != 0)
          return;
        echo.received.acquire();
        if (echo.inBcb()->status != NETBCB_OK || NetSend(echo.connection, echo.outBcb()) != 0)
          return;
      }
    });
    const auto request = readAttrRequest(1);
    for (auto _ : state) {
      auto reply = client.call(request);
      if (!reply || reply->size() != kReplyBytes) {
        state.SkipWithError("round trip failed");
        break;
      }
    }
    stop = true;
    client.drop();
    peer.join();
    NetTerminateConnection(echo.connection);
  }
  NetEstablishService(svs::kObjectServiceName, nullptr);
  NetShutdown();
  g_echo = nullptr;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawFrameRoundTrip)->UseRealTime();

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
BENCHMARK(BM_ReadAttributeRateProcesses)->Arg(4)->Arg(8)->UseRealTime()->Iterations(3);

}  // namespace
