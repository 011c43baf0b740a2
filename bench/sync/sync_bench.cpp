// Costs of the synchronisation objects and of mailslot messages.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/machine.h"
#include "plat/mailslot.h"
#include "plat/sync.h"

namespace {

using namespace plat;

// A machine folder of its own for the run, removed at the end.
struct BenchMachine {
  std::filesystem::path root;
  BenchMachine() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sorvana-bench-sync-XXXXXX").string();
    if (mkdtemp(tmpl.data()))
      root = tmpl;
    Machine::setCurrent(root);
    Machine::current().ensureLayout();
  }
  ~BenchMachine() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

void ensureMachine() { static BenchMachine machine; }

// An uncontended take and release of a mutex; the argument chooses in-process (0) or named (1).
void BM_MutexTakeRelease(benchmark::State& state) {
  ensureMachine();
  Handle m = createMutex(InitialOwner::No, state.range(0) ? "BenchMutex" : "");
  for (auto _ : state) {
    waitForSingleObject(m, kInfinite);
    releaseMutex(m);
  }
}
BENCHMARK(BM_MutexTakeRelease)->Arg(0)->Arg(1);

// One thread sets an auto-reset event, another waits for it and answers on a second one.
void BM_EventPingPong(benchmark::State& state) {
  ensureMachine();
  bool named = state.range(0) != 0;
  Handle ping = createEvent(EventReset::Auto, EventState::Reset, named ? "BenchPing" : "");
  Handle pong = createEvent(EventReset::Auto, EventState::Reset, named ? "BenchPong" : "");
  Handle stop = createEvent(EventReset::Manual, EventState::Reset);
  Handle peer = createThread([&]() -> uint32_t {
    std::vector<Handle> list{stop, ping};
    while (waitForMultipleObjects(list, WaitFor::Any, kInfinite) == wait::kObject0 + 1)
      setEvent(pong);
    return 0;
  });
  for (auto _ : state) {
    setEvent(ping);
    waitForSingleObject(pong, kInfinite);
  }
  setEvent(stop);
  waitForSingleObject(peer, kInfinite);
}
BENCHMARK(BM_EventPingPong)->Arg(0)->Arg(1)->UseRealTime();

// A message of the given size written and read back in one process.
void BM_MailslotRoundTrip(benchmark::State& state) {
  ensureMachine();
  Handle r = createMailslot("\\\\.\\mailslot\\bench", 0, kMailslotWaitForever, MailslotAccess::Everyone);
  Handle w = openMailslot("\\\\.\\mailslot\\bench");
  std::vector<uint8_t> message(static_cast<size_t>(state.range(0)), 0x5A), buffer(message.size());
  uint32_t n = 0;
  for (auto _ : state) {
    writeMailslot(w, message);
    readMailslot(r, buffer, &n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MailslotRoundTrip)->Arg(8)->Arg(1024)->UseRealTime();

}  // namespace
