// qrvpar over the simulated IEEE 1284 chipset and peripheral: 64 KB written (compatibility or
// ECP forward) and read (nibble or ECP reverse) per iteration, with the register accesses per
// byte; and one short command (GetActivityId, 10 bytes out, 8 back) per iteration over qrvpar on
// each port set-up and over the port request executor, from the same block and with the same
// reply checked.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "plat/kernel.h"
#include "plat/machine.h"
#include "prbwire.h"
#include "qrvpar.h"
#include "sim/hardware.h"
#include "svbench_port_requests.h"
#include "svtest/machine.h"

namespace {

using svbench::Bytes;
using svbench::commandBlock;
constexpr uint16_t kBig = svbench::kSystemDataBytes;

// Ecp keeps the simulated chipset's default, NoEcp writes Chipset=Standard into the hardware file,
// and Executor attaches the port request executor in place of the chipset and qrvpar.
enum class Port { Ecp, NoEcp, Executor };

// A machine of its own with the device on LPT1, the driver loaded and the port open.
class World {
 public:
  explicit World(Port port) {
    const auto ini = plat::Machine::current().hardwareIni();
    std::ofstream(ini) << "[LPT1]\nModel=SV-3000\n" << (port == Port::NoEcp ? "Chipset=Standard\n" : "");
    m_kernel = std::make_shared<plat::kernel::Kernel>();
    if (port == Port::Executor) {
      sim::attachExecutor(*m_kernel, ini);
    } else {
      m_ports = sim::attachHardware(*m_kernel, ini);
      if (qrvpar::load(*m_kernel) != 0)
        return;
    }
    plat::kernel::useInProcessKernel(m_kernel);
    m_handle = plat::kernel::createFile(prbwire::kDeviceName, 0, 0, 3, 0);
    m_ok = m_handle != plat::kernel::kInvalidHandle && svbench::openPort(m_handle);
  }
  ~World() {
    if (m_handle != plat::kernel::kInvalidHandle)
      plat::kernel::closeHandle(m_handle);
    plat::kernel::useInProcessKernel(nullptr);
    m_kernel.reset();
  }
  bool ok() const { return m_ok; }
  sim::ieee1284::Chipset* chipset() const { return m_ports ? m_ports->chipset(0) : nullptr; }

  // One command as the QBRI layer sends it, its whole reply read.
  bool command(const std::vector<Bytes*>& writes, Bytes& read) {
    const auto got = svbench::runCommand(m_handle, writes, read);
    return got && *got == read.size();
  }

 private:
  svtest::TemporaryMachine m_machine{"bench-qrvpar"};
  std::shared_ptr<plat::kernel::Kernel> m_kernel;
  std::shared_ptr<sim::ParallelPorts> m_ports;
  plat::kernel::Handle m_handle = plat::kernel::kInvalidHandle;
  bool m_ok = false;
};

// One command of 64 KB of data an iteration (`writes` sent, `read` filled), with the register
// accesses per byte of the chipset.
void transferRate(benchmark::State& state, World& w, const std::vector<Bytes*>& writes, Bytes& read) {
  w.chipset()->resetCounters();
  for (auto _ : state)
    if (!w.command(writes, read)) {
      state.SkipWithError("command failed");
      break;
    }
  const uint64_t bytes = state.iterations() * uint64_t{kBig};
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  const sim::ieee1284::Counters c = w.chipset()->counters();
  state.counters["registers_per_byte"] =
      benchmark::Counter(bytes ? double(c.registerReads + c.registerWrites) / double(bytes) : 0.0);
}

// 64 KB of parameter data to the device per iteration (and its 2-byte response).
void forward(benchmark::State& state, Port port) {
  World w(port);
  if (!w.ok()) {
    state.SkipWithError("no driver");
    return;
  }
  Bytes data = svbench::systemData();
  Bytes block = commandBlock(nexa::Op::TransferSystemData, nexa::unit::kSystem, kBig + 2, kBig);
  Bytes response(2);
  transferRate(state, w, {&block, &data}, response);
}

// A 64 KB reply from the device per iteration.
void reverse(benchmark::State& state, Port port) {
  World w(port);
  Bytes data = svbench::systemData();
  Bytes writeBlock = commandBlock(nexa::Op::TransferSystemData, nexa::unit::kSystem, kBig + 2, kBig);
  Bytes response(2);
  if (!w.ok() || !w.command({&writeBlock, &data}, response)) {
    state.SkipWithError("no driver");
    return;
  }
  Bytes block = commandBlock(nexa::Op::RequestSystemData, nexa::unit::kSystem, 6 + kBig);
  Bytes reply(2 + 6 + kBig);
  transferRate(state, w, {&block}, reply);
}

void commandRate(benchmark::State& state, Port port) {
  World w(port);
  svbench::activityIdCommands(state, w, "no driver");
}

BENCHMARK_CAPTURE(forward, ecp, Port::Ecp);
BENCHMARK_CAPTURE(forward, compatibility, Port::NoEcp);
BENCHMARK_CAPTURE(reverse, ecp, Port::Ecp);
BENCHMARK_CAPTURE(reverse, nibble, Port::NoEcp);
BENCHMARK_CAPTURE(commandRate, qrvpar_ecp, Port::Ecp);
BENCHMARK_CAPTURE(commandRate, qrvpar_compatibility_nibble, Port::NoEcp);
// The executor appears only here, because forward and reverse read chipset counters that it does
// not have.
BENCHMARK_CAPTURE(commandRate, executor, Port::Executor);

}  // namespace
