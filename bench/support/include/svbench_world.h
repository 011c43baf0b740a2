// The world of a benchmark program (a machine, its device and its services), made by the first
// benchmark that asks for it and ended by main() while the process still runs: ended from a
// static destructor, it would go after the statics of the libraries it runs on and after the
// main thread's own state. The user links svtest's support library.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <utility>

#include "svbench.h"
#include "svtest/child_process.h"
#include "svtest/machine.h"

namespace svbench {

template <class World>
class LateWorld {
 public:
  // The world, made with `args` at the first call.
  template <class... Args>
  World& get(Args&&... args) {
    if (!m_world)
      m_world = std::make_unique<World>(std::forward<Args>(args)...);
    return *m_world;
  }
  void end() { m_world.reset(); }
  // The world for a benchmark, of a kind that says ready() and failure(): null, with the benchmark
  // skipped for the failure, when it is not ready.
  World* readyFor(benchmark::State& state) {
    World& w = get();
    if (w.ready())
      return &w;
    state.SkipWithError(w.failure().c_str());
    return nullptr;
  }

  // The program's main(): the benchmarks as runMain runs them, then the world ended.
  int run(int argc, char** argv) {
    const int code = runMain(argc, argv);
    end();
    return code;
  }
  // The same with the machine worked as its administrator, who may start the server's service.
  int runAsAdministrator(int argc, char** argv) {
    svtest::runAsMachineAdministrator();
    return run(argc, argv);
  }

 private:
  std::unique_ptr<World> m_world;
};

// The main() of a program whose world starts copies of it as child processes: a child runs its
// part; the program itself runs the benchmarks as runPlain does. Returns the exit code.
inline int runPlainUnlessChild(int argc, char** argv) {
  if (auto code = svtest::runChildFromCommandLine(argc, argv))
    return *code;
  return runPlain(argc, argv);
}

}  // namespace svbench
