// The scheduler evaluating every job of the outbox (SchedInitialize: each job's attributes read
// through the database server, its new state worked out, its slip put into the queue by creation
// time), beside the same state rules and the same queue over a plain in-memory vector of the
// jobs' attributes. The per-job cost is reported for 100, 1,000 and 10,000 jobs, where it stays
// flat (no scan of the lists per job), and the ratio of the two at 1,000 jobs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "fax_database.h"
#include "fax_sched.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/window.h"
#include "sched_rules.h"
#include "svbench_database.h"
#include "svbench_world.h"
#include "svdbapi.h"
#include "svtest/folder_record.h"
#include "svtest/machine.h"

namespace {

namespace fs = std::filesystem;
using namespace svfax;

constexpr char kCommonKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Common";
constexpr char kRootName[] = "Sorvana Documents";

// A machine of its own with the database server in its program folder and a root with an
// outbox; main() ends the server and removes the folder.
struct BenchMachine {
  svtest::TemporaryMachine temporary{"bench-sched"};
  uint32_t outbox = 0;
  size_t jobs = 0;
  plat::HMODULE db = nullptr;
  BenchMachine() {
    temporary.installPrograms();
    plat::RegKey common, data;
    common.create(plat::HKEY_LOCAL_MACHINE, kCommonKey);
    common.writeString("ProgramFolder", plat::Machine::current().programDir().string());
    data.create(plat::HKEY_LOCAL_MACHINE, std::string(kCommonKey) + "\\My Sorvana");
    data.writeString("Path", (plat::Machine::current().dataDir() / "My Sorvana").string());
    data.writeString("FolderName", kRootName);
    uint32_t root = 0;
    (void)SVDBCreateObject(257, kDatabaseTop, &root, svtest::folderRecord(257, kRootName).data());
    (void)SVDBCreateObject(259, root, &outbox, svtest::folderRecord(259, "Outbox").data());
    db = plat::LoadLibrary("svdbapi.DLL");
  }
  ~BenchMachine() {
    plat::FreeLibrary(db);
    svbench::endDatabaseServer();
  }
  // The outbox holds exactly n jobs (only ever grown: the benchmarks run in growing sizes, and a
  // smaller size after a larger one measures the larger).
  void fill(size_t n) {
    FaxJobRecord job;
    job.deviceKey = "T1";
    job.name = "Recipient";
    job.faxNumber = "0123456";
    job.requiredAction = 1;
    job.pageCount = 1;
    for (; jobs < n; ++jobs)
      (void)createObject(outbox, job);  // a job not made shows as a smaller count
  }
};

svbench::LateWorld<BenchMachine> g_machine;

BenchMachine& machine() { return g_machine.get(); }

// The attributes the scheduler reads of a job, and the vector's evaluation of them.
struct Attributes {
  uint32_t id, jobType, action, state, pageCount;
  SvTime16 created;
};

std::vector<Attributes> plainJobs(size_t n) {
  std::vector<Attributes> jobs(n);
  for (size_t i = 0; i < n; ++i)
    jobs[i] = {static_cast<uint32_t>(i + 1),
               kJobTypeFax,
               1,
               0,
               1,
               SvTime16{2026, 12, 28, 10, static_cast<uint16_t>(i / 60 % 60), static_cast<uint16_t>(i % 60)}};
  return jobs;
}

size_t evaluateVector(std::vector<Attributes>& jobs) {
  std::multimap<uint64_t, uint32_t> queued;
  for (Attributes& a : jobs) {
    a.state = isHostJobType(a.jobType) ? sched::rescheduleInactiveHostJob(a.state, a.action)
                                       : sched::rescheduleInactiveDeviceJob(a.state, a.pageCount);
    if (jobState(a.state) == JSTATE_QUEUED)
      queued.emplace(sched::timeKey(a.created), a.id);
  }
  return queued.size();
}

double schedulerSeconds() {
  const auto start = std::chrono::steady_clock::now();
  SCHED_HANDLE h = nullptr;
  if (SchedInitialize(&h, machine().db, nullptr) == 0)
    (void)SchedShutdown(h);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SchedulerEvaluatesTheOutbox(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  machine().fill(n);
  for (auto _ : state)
    benchmark::DoNotOptimize(schedulerSeconds());
  state.counters["per_job"] = benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// The outbox only grows: 100 jobs, then the ratio at 1,000 (below), then 1,000 and 10,000.
BENCHMARK(BM_SchedulerEvaluatesTheOutbox)->Arg(100)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RulesOverAVector(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    std::vector<Attributes> jobs = plainJobs(n);
    benchmark::DoNotOptimize(evaluateVector(jobs));
  }
  state.counters["per_job"] = benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RulesOverAVector)->Arg(100)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Both on 1,000 jobs in one run: the scheduler's time over the vector's.
void BM_RatioAt1000Jobs(benchmark::State& state) {
  machine().fill(1000);
  double scheduler = 0, plain = 0;
  for (auto _ : state) {
    scheduler += schedulerSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::vector<Attributes> jobs = plainJobs(1000);
    benchmark::DoNotOptimize(evaluateVector(jobs));
    plain += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["ratio"] = plain > 0 ? scheduler / plain : 0;
}
BENCHMARK(BM_RatioAt1000Jobs)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SchedulerEvaluatesTheOutbox)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_machine.end();
  return 0;
}
